// A manual advance lets the threads each expiry wakes finish before the clock moves on: a system
// thread that re-arms its own wake-up (a timer's DPC setting its event, the timer itself, a
// delay) sees every period of one long advance, exactly, however loaded the machine. Without
// that, the thread re-arms after the clock has run past and sees fewer.
#include <atomic>

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

namespace settle_test {

constexpr LONGLONG kMs = 10000;

enum class EWake { TimerDpcSetsEvent, TimerObject, Delay };

struct SLoop {
    EWake wake;
    KEVENT event;
    KTIMER timer;
    KDPC dpc;
    KEVENT stopped;
    std::atomic<bool> stop{false};
    std::atomic<int> periods{0};
    LONGLONG last = 0;  // interrupt time of the last period, in ms
};

void SetEvent(PKDPC, PVOID context, PVOID, PVOID) {
    KeSetEvent(&static_cast<SLoop*>(context)->event, IO_NO_INCREMENT, FALSE);
}

void Arm(SLoop& l) {
    LARGE_INTEGER due;
    due.QuadPart = -kMs;
    KeSetTimer(&l.timer, due, l.wake == EWake::TimerDpcSetsEvent ? &l.dpc : nullptr);
}

// Waits one millisecond by its kind of wake, counts it, and goes again until told to stop.
void LoopRoutine(PVOID context) {
    auto& l = *static_cast<SLoop*>(context);
    while (!l.stop) {
        if (l.wake == EWake::Delay) {
            LARGE_INTEGER interval;
            interval.QuadPart = -kMs;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        } else {
            Arm(l);
            KeWaitForSingleObject(l.wake == EWake::TimerObject ? static_cast<PVOID>(&l.timer)
                                                               : static_cast<PVOID>(&l.event),
                                  Executive, KernelMode, FALSE, nullptr);
        }
        l.last = LONGLONG(KeQueryInterruptTime()) / kMs;
        ++l.periods;
    }
    KeSetEvent(&l.stopped, IO_NO_INCREMENT, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST(Settle, AThreadThatRearmsItsWakeSeesEveryPeriodOfOneAdvance) {
    const struct {
        EWake wake;
        const char* name;
    } cases[] = {{EWake::TimerDpcSetsEvent, "a timer's DPC sets the thread's event"},
                 {EWake::TimerObject, "the thread waits on the timer"},
                 {EWake::Delay, "the thread delays itself"}};
    HxClockSetManual(true);
    for (const auto& c : cases) {
        SLoop l;
        l.wake = c.wake;
        KeInitializeEvent(&l.event, SynchronizationEvent, FALSE);
        KeInitializeEvent(&l.stopped, NotificationEvent, FALSE);
        KeInitializeTimerEx(&l.timer, SynchronizationTimer);
        KeInitializeDpc(&l.dpc, SetEvent, &l);
        HANDLE thread = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       LoopRoutine, &l),
                  STATUS_SUCCESS);
        ZwClose(thread);
        EXPECT_TRUE(HxWaitUntilIdle()) << c.name;  // the thread has armed its first wake
        const LONGLONG start = LONGLONG(KeQueryInterruptTime()) / kMs;
        HxClockAdvance(20 * kMs);
        EXPECT_EQ(l.periods.load(), 20) << c.name;
        EXPECT_EQ(l.last, start + 20) << c.name;
        l.stop = true;
        HxClockAdvance(kMs);
        KeWaitForSingleObject(&l.stopped, Executive, KernelMode, FALSE, nullptr);
        KeCancelTimer(&l.timer);
        KeFlushQueuedDpcs();
        EXPECT_TRUE(HxWaitUntilIdle()) << c.name;  // the thread has ended
    }
    HxClockSetManual(false);
}

}  // namespace settle_test
