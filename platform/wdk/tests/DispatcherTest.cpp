// Events, mutexes, semaphores and spin locks across threads, and waits that end by the manual
// clock. Nothing here depends on the machine's speed: every time-out is passed by hand.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

namespace {

// Exercises dispatcher objects by having worker threads wait on, set and release them while the
// test thread checks statuses and signal states. Wait and WaitForever wrap KeWaitForSingleObject;
// time-outs are in 100 ns units, where a negative value is relative to now, a positive one is an
// absolute system time and zero polls without blocking. Tests of elapsed time make the clock
// manual and move it with HxClockAdvance, directly or from ClockDriver's thread. Workers are
// joined before the objects they use go out of scope, except in the exit test, which keeps them on
// the heap.
constexpr LONGLONG kMs = 10000;  // 100 ns units

// Negated because a relative interval is given as a negative number: 200 * kMs becomes -2,000,000,
// which is 200 ms from now.
LARGE_INTEGER Relative(LONGLONG units) {
    LARGE_INTEGER t;
    t.QuadPart = -units;
    return t;
}

// The value is passed on unchanged, so the caller picks relative, absolute or poll by its sign.
NTSTATUS Wait(PVOID object, LONGLONG timeout) {
    LARGE_INTEGER t;
    t.QuadPart = timeout;
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &t);
}

NTSTATUS WaitForever(PVOID object) {
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
}

// Advances the manual clock in small steps until told to stop, as a host's timer would.
class ClockDriver {
public:
    ClockDriver()
        : thread_([this] {
              while (!stop_.load()) {
                  HxClockAdvance(kMs);
                  std::this_thread::yield();
              }
          }) {}
    // The flag must be set before the join, or the loop would never end and the join would block
    // for good.
    ~ClockDriver() {
        stop_.store(true);
        thread_.join();
    }

private:
    // Declared before thread_ because members are initialized in declaration order: the thread
    // reads this flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Event, NotificationReleasesEveryWaiterAndStaysSignaled) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitForever(&event), STATUS_SUCCESS);
            ++woken;
        });
    }
    // Returns the previous state, 0. The set may come before some workers have begun to wait,
    // which is harmless here because a notification event stays signaled for late arrivals.
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(Wait(&event, 0), STATUS_SUCCESS);
    EXPECT_EQ(KeResetEvent(&event), 1);
    EXPECT_EQ(Wait(&event, 0), STATUS_TIMEOUT);
}

TEST(Event, SynchronizationReleasesOneWaiterPerSet) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    EXPECT_EQ(Wait(&event, 0), STATUS_SUCCESS);
    EXPECT_EQ(Wait(&event, 0), STATUS_TIMEOUT);  // the first wait consumed the signal
    EXPECT_EQ(KeReadStateEvent(&event), 0);

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitForever(&event), STATUS_SUCCESS);
            ++woken;
        });
    }
    for (int set = 1; set <= 3; ++set) {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        // Each set must be consumed before the next. The event holds a single signal, so two sets
        // in a row could merge into one and leave a worker waiting forever.
        while (woken.load() < set) {
            std::this_thread::yield();
        }
        EXPECT_EQ(woken.load(), set);
    }
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(KeReadStateEvent(&event), 0);
}

TEST(Event, SetByAnotherThreadEndsABoundedWait) {
    // Time-outs that cannot pass while the test runs: the manual clock, or one too far off to
    // reach (which must not overflow on the way).
    const struct {
        bool manual;
        // The first case is a relative second on a clock that nobody advances. LLONG_MIN is a
        // relative value whose negation does not fit in a LONGLONG, and LLONG_MAX is an absolute
        // time at the far end of the range.
        LONGLONG timeout;
    } cases[] = {{true, -1000 * kMs}, {false, LLONG_MIN}, {false, LLONG_MAX}};
    for (const auto& c : cases) {
        HxClockSetManual(c.manual);
        KEVENT event;
        KeInitializeEvent(&event, SynchronizationEvent, FALSE);
        // The set may land before or after the wait begins; the event keeps the signal until a
        // wait takes it, so both orders succeed.
        std::thread setter([&] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
        EXPECT_EQ(Wait(&event, c.timeout), STATUS_SUCCESS) << c.timeout;
        setter.join();
    }
}

TEST(Clock, RelativeTimeoutEndsWhenAnotherThreadAdvancesTheClock) {
    HxClockSetManual(true);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    const ULONGLONG start = KeQueryInterruptTime();
    {
        // The inner scope bounds the driver's life: both waits below need it to move the clock,
        // and its destructor stops the thread at the closing brace.
        ClockDriver driver;
        EXPECT_EQ(Wait(&event, -500 * kMs), STATUS_TIMEOUT);
        // Only a lower bound can be checked, since the driver keeps stepping the clock between the
        // end of the wait and this reading.
        EXPECT_GE(KeQueryInterruptTime() - start, ULONGLONG(500 * kMs));
        LARGE_INTEGER delay = Relative(200 * kMs);
        const ULONGLONG before = KeQueryInterruptTime();
        EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
        EXPECT_GE(KeQueryInterruptTime() - before, ULONGLONG(200 * kMs));
    }
}

TEST(Clock, AbsoluteTimeoutFollowsSystemTime) {
    HxClockSetManual(true);
    HxClockSetSystemTime(130000000000000000LL);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Atomic because the test thread reads it while the waiter may be storing its status.
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    // The deadline is absolute, so it does not matter when this thread really starts: beginning
    // late, even after the clock has passed the deadline, it still times out.
    std::thread waiter([&] { result = Wait(&event, 130000000000000000LL + 1000 * kMs); });
    HxClockAdvance(999 * kMs);
    EXPECT_EQ(result.load(), STATUS_PENDING);  // a second has not passed yet
    HxClockAdvance(1 * kMs);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
}

TEST(Clock, ManualTimeMovesOnlyByHandAndReachesTheSharedPage) {
    HxClockSetManual(true);
    HxClockSetSystemTime(132000000000000000LL);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    EXPECT_EQ(now.QuadPart, 132000000000000000LL);
    const ULONGLONG interrupt = KeQueryInterruptTime();
    HxClockAdvance(0x100000000LL);  // carries into the high part
    KeQuerySystemTime(&now);
    EXPECT_EQ(now.QuadPart, 132000000000000000LL + 0x100000000LL);
    EXPECT_EQ(KeQueryInterruptTime(), interrupt + 0x100000000ULL);

    const volatile KUSER_SHARED_DATA* page = SharedUserData;
    // The 64-bit time is put together from the page's two halves, the high one shifted up by 32
    // bits. Equal High1Time and High2Time mark a reading that was not caught in the middle of an
    // update.
    const LONGLONG shared =
        (LONGLONG(page->SystemTime.High1Time) << 32) | LONGLONG(page->SystemTime.LowPart);
    EXPECT_EQ(page->SystemTime.High1Time, page->SystemTime.High2Time);
    EXPECT_EQ(shared, now.QuadPart);

    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    // Ticks are whole increments of interrupt time, rounded down. The manual clock stands still
    // between the calls, so the two sides can be compared exactly.
    EXPECT_EQ(ULONGLONG(ticks.QuadPart), KeQueryInterruptTime() / KeQueryTimeIncrement());
}

TEST(Mutex, RecursiveOwnershipAndTryLockFromAnotherThread) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    ASSERT_EQ(WaitForever(&mutex), STATUS_SUCCESS);
    ASSERT_EQ(Wait(&mutex, 0), STATUS_SUCCESS);  // the owner takes it again at once
    // The state is 1 minus the number of times the mutex is held: 1 when free, 0 when held once
    // and -1 when held twice.
    EXPECT_EQ(KeReadStateMutex(&mutex), -1);

    // A separate thread is needed because the owner would simply take the mutex again. If the try
    // succeeds, that same thread must release it, as ownership belongs to the thread; the join
    // makes status ready to read.
    auto tryFromOther = [&] {
        NTSTATUS status = STATUS_PENDING;
        std::thread([&] {
            status = Wait(&mutex, 0);
            if (status == STATUS_SUCCESS) {
                KeReleaseMutex(&mutex, FALSE);
            }
        }).join();
        return status;
    };
    EXPECT_EQ(tryFromOther(), STATUS_TIMEOUT);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(tryFromOther(), STATUS_TIMEOUT);  // still owned once
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    EXPECT_EQ(tryFromOther(), STATUS_SUCCESS);
}

// Four threads add to a plain counter under the lock; any lapse in exclusion loses updates.
template <typename Lock, typename Unlock>
long CountUnderLock(Lock lock, Unlock unlock) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                lock();
                counter = counter + 1;
                unlock();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    return counter;
}

TEST(Locks, ExcludeOtherThreads) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(CountUnderLock([&] { WaitForever(&mutex); }, [&] { KeReleaseMutex(&mutex, FALSE); }),
              80000);

    KSPIN_LOCK spin;
    KeInitializeSpinLock(&spin);
    // One handle per thread: the two lambdas are shared by four threads, and each waiter needs its
    // own queue entry. A thread_local is not captured, so the name refers to the running thread's
    // copy.
    thread_local KLOCK_QUEUE_HANDLE handle;
    EXPECT_EQ(CountUnderLock(
                  [&] {
                      KeAcquireInStackQueuedSpinLock(&spin, &handle);
                      EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
                  },
                  [&] { KeReleaseInStackQueuedSpinLock(&handle); }),
              80000);
    // The lock word is back to zero once the last holder has released it.
    EXPECT_EQ(spin, 0u);

    KIRQL old;
    KeAcquireSpinLock(&spin, &old);
    // Starts true so that the expected false can only come from the failed try.
    bool taken = true;
    std::thread([&] {
        // The AtDpcLevel form does not raise the level itself, so the thread does it first and
        // lowers it again before it ends.
        KeRaiseIrqlToDpcLevel();
        taken = KeTryToAcquireSpinLockAtDpcLevel(&spin);
        KeLowerIrql(PASSIVE_LEVEL);
    }).join();
    EXPECT_FALSE(taken);
    KeReleaseSpinLock(&spin, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Wait, MultipleObjectsAnyAndAll) {
    KEVENT a;
    KEVENT b;
    KSEMAPHORE semaphore;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, TRUE);
    KeInitializeSemaphore(&semaphore, 0, 2);
    PVOID objects[] = {&a, &b, &semaphore};
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    auto wait = [&](WAIT_TYPE type) {
        return KeWaitForMultipleObjects(3, objects, type, Executive, KernelMode, FALSE, &zero,
                                        nullptr);
    };
    EXPECT_EQ(wait(WaitAll), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&b), 1);  // a failed wait-all takes nothing
    // Only b is signaled, so its index 1 is returned. The wait consumes that signal, which is why
    // the same call then times out.
    EXPECT_EQ(wait(WaitAny), STATUS_WAIT_0 + 1);
    EXPECT_EQ(wait(WaitAny), STATUS_TIMEOUT);

    // Raises the count from 0 to its limit of 2 and returns the old count. The next WaitAny takes
    // one unit, and the other is left for the WaitAll below, which would time out without it.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 2, FALSE), 0);
    EXPECT_EQ(wait(WaitAny), STATUS_WAIT_0 + 2);
    KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(wait(WaitAll), STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&a), 1);
    EXPECT_EQ(KeReadStateEvent(&b), 0);
    EXPECT_EQ(wait(WaitAny), STATUS_WAIT_0);  // a notification event stays signaled
}

TEST(Wait, ThreadsStillWakingAndWaitingWhenTheProgramExits) {
    // Detached threads keep setting and waiting on events while the program's statics are torn
    // down at exit: the dispatcher's lock and wake must outlive them, and exit must be clean.
    EXPECT_EXIT(
        {
            HxClockSetManual(false);
            auto* event = new KEVENT;  // left for the threads, which outlive main
            KeInitializeEvent(event, SynchronizationEvent, FALSE);
            auto* rounds = new std::atomic<int>{0};
            std::thread([event, rounds] {
                for (;;) {
                    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
                    rounds->fetch_add(1);
                }
            }).detach();
            std::thread([event, rounds] {
                for (;;) {
                    // The time-out is a relative 1 ms, and the status is ignored: the loop goes
                    // round whether the event or the time-out ended the wait, so wakes and
                    // time-outs can both be in progress at exit.
                    Wait(event, -kMs);
                    rounds->fetch_add(1);
                }
            }).detach();
            while (rounds->load() < 1000) {
                // Both threads add to the same count, so 1000 rounds show that the dispatcher is
                // busy, not that each thread did half.
                std::this_thread::yield();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
