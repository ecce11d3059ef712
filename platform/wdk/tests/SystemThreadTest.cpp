// System threads and non-paged lookaside lists.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

namespace {

// Checks a system thread's start level, priority and object lifetime, and how a non-paged
// lookaside list accounts for its blocks in the pool. Routine records its IRQL and then waits on
// an event, which holds the thread alive while the test changes its priority and closes the
// handle. The lookaside tests share this tag, by which the pool counts their blocks.
constexpr ULONG kLookasideTestTag = HX_TAG("tLka");

struct SThreadWork {
    KEVENT go;
    std::atomic<int> ran{0};
    // Starts at a level the test does not expect, so PASSIVE_LEVEL can only come from the routine
    // itself.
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
    // KeSetPriorityThread returns the previous priority: first the initial 8, then the
    // HIGH_PRIORITY just set.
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
    // Dropped last, because the polling above still reads the thread object.
    ObDereferenceObject(thread);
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
    // Freed blocks must leave the tag's count, though the list itself still exists.
    EXPECT_EQ(HxPoolBlocksByTag(kLookasideTestTag), 0u);
    ExDeleteNPagedLookasideList(&list);
}

TEST(LookasideDeathTest, DeletingAListWithBlocksOutIsAVerifierStop) {
    // The statement runs in a child process, so the block left out there does not count as a leak
    // in this one.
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
