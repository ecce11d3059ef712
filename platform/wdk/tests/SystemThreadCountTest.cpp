// System threads as the verifier counts them: running from creation until their routine ends,
// whether it returns or calls PsTerminateSystemThread; the priority is kept per thread.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdm.h>

namespace {

// Checks that the count of running system threads rises on creation and falls back once the
// routine ends, by return or by explicit termination. WaitThenEnd blocks on Go, so the test can
// inspect a live thread, then takes the ending chosen by Terminate. The context lives on the
// test's stack, so it must outlast the thread.
struct SThreadContext {
    KEVENT Go;
    bool Terminate;
};

void WaitThenEnd(PVOID Context) {
    auto* c = static_cast<SThreadContext*>(Context);
    KeWaitForSingleObject(&c->Go, Executive, KernelMode, FALSE, nullptr);
    if (c->Terminate)
        PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST(SystemThreadCount, AThreadCountsUntilItsRoutineEnds) {
    for (bool terminate : {false, true}) {
        SThreadContext context;
        KeInitializeEvent(&context.Go, NotificationEvent, FALSE);
        context.Terminate = terminate;
        const size_t before = HxSystemThreadsRunning();
        HANDLE handle = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       WaitThenEnd, &context),
                  STATUS_SUCCESS);
        PVOID object = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                            &object, nullptr),
                  STATUS_SUCCESS);
        // The reference taken above keeps the thread object usable after its handle is closed,
        // until ObDereferenceObject at the end of the pass.
        ZwClose(handle);
        auto* thread = static_cast<PKTHREAD>(object);
        KeSetPriorityThread(thread, 24);
        EXPECT_EQ(KeQueryPriorityThread(thread), 24);
        // This holds without a race because the thread cannot end before Go is set.
        EXPECT_EQ(HxSystemThreadsRunning(), before + 1);
        KeSetEvent(&context.Go, 0, FALSE);
        // Polls for 20000 sleeps of 50 microseconds, at least one second in all, before giving up.
        for (int i = 0; i < 20000 && !HxSystemThreadEnded(thread); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        EXPECT_TRUE(HxSystemThreadEnded(thread));
        for (int i = 0; i < 20000 && HxSystemThreadsRunning() != before; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        EXPECT_EQ(HxSystemThreadsRunning(), before);
        ObDereferenceObject(thread);
    }
}

}  // namespace
