// System threads and non-paged lookaside lists.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

namespace {

constexpr ULONG kLookasideTestTag = HX_TAG("tLka");

struct SThreadWork {
    KEVENT go;
    std::atomic<int> ran{0};
    std::atomic<KIRQL> irql{HIGH_LEVEL};
};

void Routine(PVOID context) {
    auto* work = static_cast<SThreadWork*>(context);
    work->irql = KeGetCurrentIrql();
    KeWaitForSingleObject(&work->go, Executive, KernelMode, FALSE, nullptr);
    ++work->ran;
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST(SystemThread, RunsAtPassiveLevelAndItsObjectOutlivesTheHandle) {
    SThreadWork work;
    KeInitializeEvent(&work.go, NotificationEvent, FALSE);
    HANDLE handle = nullptr;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Routine, &work),
        STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &object, nullptr),
              STATUS_SUCCESS);
    auto* thread = static_cast<PKTHREAD>(object);
    EXPECT_EQ(KeSetPriorityThread(thread, HIGH_PRIORITY), 8);
    EXPECT_EQ(KeSetPriorityThread(thread, 24), HIGH_PRIORITY);
    EXPECT_EQ(KeQueryPriorityThread(thread), 24);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_FALSE(HxSystemThreadEnded(thread));
    KeSetEvent(&work.go, 0, FALSE);
    for (int i = 0; i < 5000 && !HxSystemThreadEnded(thread); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(HxSystemThreadEnded(thread));
    EXPECT_EQ(work.ran.load(), 1);
    EXPECT_EQ(work.irql.load(), PASSIVE_LEVEL);
    ObDereferenceObject(thread);
}

// Two system threads in a chain of hand-offs, each slow to run: a periodic timer wakes the
// first, which works a while in real time and wakes the second, which counts. An advance of the
// manual clock returns only once both wait again, so every period is counted by then.
struct SHandOff {
    KTIMER tick;
    KEVENT passed;  // first to second
    KEVENT stop;
    std::atomic<int> counted{0};
};

void HandOff(SHandOff* chain, PVOID own, bool counts) {
    for (;;) {
        PVOID objects[2] = {own, &chain->stop};
        if (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                     nullptr) != STATUS_WAIT_0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (counts)
            ++chain->counted;
        else
            KeSetEvent(&chain->passed, 0, FALSE);
    }
}

TEST(SystemThread, AClockAdvanceReturnsOnceTheThreadsItWokeWaitAgain) {
    HxClockSetManual(true);
    SHandOff chain;
    KeInitializeTimerEx(&chain.tick, SynchronizationTimer);
    KeInitializeEvent(&chain.passed, SynchronizationEvent, FALSE);
    KeInitializeEvent(&chain.stop, NotificationEvent, FALSE);
    PKTHREAD threads[2] = {};
    for (int i = 0; i < 2; ++i) {
        HANDLE handle = nullptr;
        ASSERT_EQ(PsCreateSystemThread(
                      &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                      i == 0 ? PKSTART_ROUTINE([](PVOID c) {
                          HandOff(static_cast<SHandOff*>(c), &static_cast<SHandOff*>(c)->tick,
                                  false);
                      })
                             : PKSTART_ROUTINE([](PVOID c) {
                                   HandOff(static_cast<SHandOff*>(c),
                                           &static_cast<SHandOff*>(c)->passed, true);
                               }),
                      &chain),
                  STATUS_SUCCESS);
        PVOID object = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                            &object, nullptr),
                  STATUS_SUCCESS);
        threads[i] = static_cast<PKTHREAD>(object);
        ZwClose(handle);
    }
    LARGE_INTEGER due;
    due.QuadPart = -10000;  // 1 ms, then every millisecond
    KeSetTimerEx(&chain.tick, due, 1, nullptr);
    HxClockAdvance(10 * 10000);
    EXPECT_EQ(chain.counted.load(), 10);
    HxClockAdvance(5 * 10000);
    EXPECT_EQ(chain.counted.load(), 15);
    KeCancelTimer(&chain.tick);
    KeSetEvent(&chain.stop, 0, FALSE);
    for (PKTHREAD thread : threads) {
        for (int i = 0; i < 5000 && !HxSystemThreadEnded(thread); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(HxSystemThreadEnded(thread));
        ObDereferenceObject(thread);
    }
}

// A host thread that holds HxClockFollowsThread is waited for as a system thread is: an
// advance returns once it waits, and no longer once it has let go.
TEST(SystemThread, AClockAdvanceWaitsForAFollowedHostThreadToWait) {
    HxClockSetManual(true);
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    std::atomic<bool> waiting{false};
    std::atomic<bool> followed{false};
    std::thread host([&] {
        HxClockFollowsThread follow;
        followed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiting = true;
        KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
    });
    while (!followed)
        std::this_thread::yield();
    HxClockAdvance(0);
    EXPECT_TRUE(waiting.load());
    KeSetEvent(&go, 0, FALSE);
    host.join();
    HxClockAdvance(10000);  // nothing left to wait for
}

TEST(Lookaside, BlocksComeFromThePoolUnderTheListsTag) {
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 200, kLookasideTestTag, 0);
    PVOID a = ExAllocateFromNPagedLookasideList(&list);
    PVOID b = ExAllocateFromNPagedLookasideList(&list);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(HxPoolBlocksByTag(kLookasideTestTag), 2u);
    ExFreeToNPagedLookasideList(&list, a);
    ExFreeToNPagedLookasideList(&list, b);
    EXPECT_EQ(HxPoolBlocksByTag(kLookasideTestTag), 0u);
    ExDeleteNPagedLookasideList(&list);
}

TEST(LookasideDeathTest, DeletingAListWithBlocksOutIsAVerifierStop) {
    EXPECT_DEATH(
        {
            NPAGED_LOOKASIDE_LIST list;
            ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 64, kLookasideTestTag, 0);
            ExAllocateFromNPagedLookasideList(&list);
            ExDeleteNPagedLookasideList(&list);
        },
        "blocks still out");
}

}  // namespace
