// Timers and DPCs in manual time: periodic timers run their DPCs at DISPATCH_LEVEL as the clock
// passes each due time, cancelled timers stay quiet, synchronization timers wake one waiter, and
// KeFlushQueuedDpcs waits for a running DPC.
#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wdm.h>

namespace timer_dpc_test {

using testing::ElementsAre;

// Drives timers and DPCs by moving a manual clock and compares what ran, when and at which IRQL.
// Times are in units of 100 ns, so 10000 of them make one millisecond. RecordTick appends to the
// Ticks passed as its context, and the fixture's start_ turns the clock readings into offsets.
// Tests about running DPCs use spinning routines and atomic flags instead, and one test goes back
// to real time. Objects on a test's stack must be out of the timer and DPC queues before the test
// returns.
constexpr LONGLONG kMs = 10000;

struct Ticks {
    std::vector<LONGLONG> times;  // interrupt time each DPC saw, in ms
    std::vector<KIRQL> levels;
};

// Adds one entry to each vector per run, so the number of times is also the number of DPC runs.
void RecordTick(PKDPC, PVOID context, PVOID, PVOID) {
    auto* t = static_cast<Ticks*>(context);
    t->times.push_back(LONGLONG(KeQueryInterruptTime()) / kMs);
    t->levels.push_back(KeGetCurrentIrql());
}

class TimerDpc : public testing::Test {
protected:
    void SetUp() override {
        HxClockSetManual(true);
        // Interrupt time need not be zero when a test begins, so expected times are written
        // relative to this.
        start_ = LONGLONG(KeQueryInterruptTime()) / kMs;
    }
    void TearDown() override { HxClockSetManual(false); }
    LONGLONG start_ = 0;
};

TEST_F(TimerDpc, PeriodicTimerRunsFiveDpcsInTenMilliseconds) {
    Ticks ticks;
    KDPC dpc;
    KTIMER timer;
    KeInitializeDpc(&dpc, RecordTick, &ticks);
    KeInitializeTimerEx(&timer, NotificationTimer);
    LARGE_INTEGER due;
    // A negative due time is relative to now. The period passed below is in whole milliseconds
    // instead, so this timer first expires after 2 ms and then every 2 ms.
    due.QuadPart = -2 * kMs;
    EXPECT_FALSE(KeSetTimerEx(&timer, due, 2, &dpc));
    HxClockAdvance(10 * kMs);
    EXPECT_THAT(ticks.times,
                ElementsAre(start_ + 2, start_ + 4, start_ + 6, start_ + 8, start_ + 10));
    EXPECT_THAT(ticks.levels, testing::Each(KIRQL(DISPATCH_LEVEL)));
    // A notification timer stays signalled after it expires; no wait is needed to see it and none
    // resets it.
    EXPECT_TRUE(KeReadStateTimer(&timer));
    EXPECT_TRUE(KeCancelTimer(&timer));  // it was still set, for its next period
    HxClockAdvance(10 * kMs);
    EXPECT_EQ(ticks.times.size(), 5u);

    // A zero due time expires at the next tick of the clock; setting again reports the first.
    due.QuadPart = 0;
    // FALSE because the cancel above took the timer out; a period of 0 makes it fire once.
    EXPECT_FALSE(KeSetTimerEx(&timer, due, 0, &dpc));
    EXPECT_TRUE(KeSetTimerEx(&timer, due, 0, &dpc));
    HxClockAdvance(0);
    // Setting the timer twice moved one expiry rather than adding another, so only one DPC is
    // added to the five.
    EXPECT_EQ(ticks.times.size(), 6u);
    // An absolute due time, in system time.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // A positive value is an absolute time, so it must be built from the current system time.
    due.QuadPart = now.QuadPart + 3 * kMs;
    KeSetTimer(&timer, due, &dpc);
    HxClockAdvance(2 * kMs);
    EXPECT_EQ(ticks.times.size(), 6u);
    HxClockAdvance(1 * kMs);
    ASSERT_EQ(ticks.times.size(), 7u);
    // The clock has moved 10 + 10 + 0 + 2 + 1 ms since the start, which gives 23.
    EXPECT_EQ(ticks.times.back(), start_ + 23);
}

TEST_F(TimerDpc, CancelledTimersAndRemovedDpcsDoNotRun) {
    Ticks ticks;
    KDPC dpc;
    KTIMER timer;
    KeInitializeDpc(&dpc, RecordTick, &ticks);
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    due.QuadPart = -5 * kMs;
    KeSetTimer(&timer, due, &dpc);
    HxClockAdvance(4 * kMs);
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    // Carries the clock to 8 ms, past the cancelled due time of 5 ms.
    HxClockAdvance(4 * kMs);
    EXPECT_TRUE(ticks.times.empty());
    EXPECT_FALSE(KeReadStateTimer(&timer));

    // A DPC queued while its predecessor runs can be taken out again; queued twice runs once.
    std::atomic<bool> release{false};
    KDPC blocker;
    KeInitializeDpc(
        &blocker,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            // Spins to keep the DPC queue busy, so that the second DPC stays queued long enough to
            // be removed.
            while (!static_cast<std::atomic<bool>*>(context)->load()) {
            }
        },
        &release);
    EXPECT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // A DPC object can be in the queue only once, so the second insert reports FALSE and a single
    // removal empties it.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    // Must come before the flush, which would otherwise wait for the spinning DPC without end.
    release = true;
    KeFlushQueuedDpcs();
    EXPECT_TRUE(ticks.times.empty());
}

TEST_F(TimerDpc, SynchronizationTimerWakesOneWaiter) {
    KTIMER timer;
    KEVENT quit;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    KeInitializeEvent(&quit, NotificationEvent, FALSE);
    std::atomic<int> byTimer{0};
    std::atomic<int> byEvent{0};
    std::atomic<int> waiting{0};
    auto waiter = [&] {
        PVOID objects[2] = {&timer, &quit};
        ++waiting;
        // The timer is object 0, so STATUS_WAIT_0 means the timer woke this thread; otherwise the
        // event did.
        const NTSTATUS s = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode,
                                                    FALSE, nullptr, nullptr);
        (s == STATUS_WAIT_0 ? byTimer : byEvent)++;
    };
    std::thread a(waiter);
    std::thread b(waiter);
    // Both threads are at least about to wait. One that arrives late still finds the timer, which
    // stays signalled until a wait takes it.
    while (waiting.load() < 2) {
        std::this_thread::yield();
    }
    LARGE_INTEGER due;
    due.QuadPart = -1 * kMs;
    KeSetTimer(&timer, due, nullptr);
    HxClockAdvance(1 * kMs);
    // The event may be set only after one thread has taken the timer; set earlier, it could
    // release both and leave byTimer at 0.
    while (byTimer.load() == 0) {
        std::this_thread::yield();
    }
    // Releases the thread that did not get the timer, so that both joins return.
    KeSetEvent(&quit, IO_NO_INCREMENT, FALSE);
    a.join();
    b.join();
    EXPECT_EQ(byTimer.load(), 1);
    EXPECT_EQ(byEvent.load(), 1);
    EXPECT_FALSE(KeReadStateTimer(&timer));  // taken by the one it woke
}

TEST_F(TimerDpc, FlushWaitsForARunningDpc) {
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    // A DPC routine gets one context pointer and its lambda can capture nothing, so both flags
    // travel in this struct.
    struct Flags {
        std::atomic<bool>* running;
        std::atomic<bool>* release;
    } flags{&running, &release};
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* f = static_cast<Flags*>(context);
            *f->running = true;
            while (!f->release->load()) {
            }
        },
        &flags);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // The flush must meet a DPC that is already running, so the flusher starts only after this.
    while (!running.load()) {
        std::this_thread::yield();
    }
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        KeFlushQueuedDpcs();
        flushed = true;
    });
    // Gives the flusher many chances to return too early before the flag is checked.
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(flushed.load());
    release = true;
    flusher.join();
    EXPECT_TRUE(flushed.load());
}

TEST_F(TimerDpc, HostCallbacksRunAtPassiveLevelInTimeOrderWithTimers) {
    Ticks ticks;
    KDPC dpc;
    KTIMER timer;
    KeInitializeDpc(&dpc, RecordTick, &ticks);
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    due.QuadPart = -3 * kMs;
    KeSetTimerEx(&timer, due, 3, &dpc);
    std::vector<std::pair<LONGLONG, size_t>> calls;  // time, DPCs seen by then
    std::vector<KIRQL> levels;
    const ULONG cookie = HxClockCallEvery(5 * kMs, [&] {
        // Records the offset from the start with the number of DPCs run so far, which shows the
        // order of callbacks and timers.
        calls.emplace_back(LONGLONG(KeQueryInterruptTime()) / kMs - start_, ticks.times.size());
        levels.push_back(KeGetCurrentIrql());
    });
    ASSERT_NE(cookie, 0u);
    HxClockAdvance(10 * kMs);
    // DPCs at 3, 6, 9; callbacks at 5 (after one DPC) and 10 (after three).
    EXPECT_THAT(calls,
                ElementsAre(std::pair(LONGLONG(5), size_t(1)), std::pair(LONGLONG(10), size_t(3))));
    EXPECT_THAT(levels, testing::Each(KIRQL(PASSIVE_LEVEL)));
    HxClockCancelCallback(cookie);
    KeCancelTimer(&timer);
    HxClockAdvance(10 * kMs);
    EXPECT_EQ(calls.size(), 2u);
    // An interval of zero is refused, and 0 is the cookie that stands for no registration.
    EXPECT_EQ(HxClockCallEvery(0, [] {}), 0u);
}

TEST(TimerResolution, RequestsAreCountedAndGivenBack) {
    EXPECT_EQ(HxTimerResolutionRequests(), 0u);
    EXPECT_EQ(ExSetTimerResolution(10000, TRUE), 10000u);
    EXPECT_EQ(HxTimerResolution(), 10000u);
    // The finer request wins: asking for 2 ms while 1 ms is held leaves the resolution at 1 ms.
    EXPECT_EQ(ExSetTimerResolution(20000, TRUE), 10000u);
    EXPECT_EQ(HxTimerResolutionRequests(), 2u);
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), 10000u);
    // Giving back the last request restores the default of 156250 units, or 15.625 ms.
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), 156250u);
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), 156250u);  // nothing left to give back
    EXPECT_EQ(HxTimerResolutionRequests(), 0u);
}

TEST(TimerRealTime, TheClockThreadFiresTimersInRealTime) {
    HxClockSetManual(false);
    struct Count {
        std::atomic<int> ticks{0};
        KEVENT third;
    } count;
    KeInitializeEvent(&count.third, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* c = static_cast<Count*>(context);
            // Testing for equality sets the event once, though the periodic timer may go on
            // ticking; hence the final check allows more than 3.
            if (++c->ticks == 3) {
                KeSetEvent(&c->third, IO_NO_INCREMENT, FALSE);
            }
        },
        &count);
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    due.QuadPart = -kMs;
    KeSetTimerEx(&timer, due, 1, &dpc);
    LARGE_INTEGER limit;
    limit.QuadPart = -50000000;  // 5 s: far beyond the 3 ms it takes
    EXPECT_EQ(KeWaitForSingleObject(&count.third, Executive, KernelMode, FALSE, &limit),
              STATUS_SUCCESS);
    // Cancelling first stops new DPCs, and the flush then waits for those already queued, so none
    // can touch the locals after the test returns.
    KeCancelTimer(&timer);
    KeFlushQueuedDpcs();
    EXPECT_GE(count.ticks.load(), 3);
}

using TimerDpcDeathTest = TimerDpc;

// The block is freed while its timer is still set, which would leave the timer queue pointing into
// freed pool.
TEST_F(TimerDpcDeathTest, FreeingASetTimerStopsTheRun) {
    EXPECT_DEATH(
        {
            auto* timer = static_cast<PKTIMER>(
                ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KTIMER), HX_TAG("Test")));
            KeInitializeTimer(timer);
            LARGE_INTEGER due;
            due.QuadPart = -kMs;
            KeSetTimer(timer, due, nullptr);
            ExFreePool(timer);
        },
        "TIMER_OR_DPC_INVALID");
}

}  // namespace timer_dpc_test
