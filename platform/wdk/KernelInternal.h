// Shared state of the kernel stand-in's own files; not part of the driver-facing interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <wdk/ke.h>

namespace hx::kernel {

// A non-zero identity for the calling thread, never reused within the process; spin lock words
// and mutex owners hold it.
ULONG_PTR CurrentThreadId();

// Bug check with a reason line for the report.
[[noreturn]] void BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                           const char* reason);

// Lock accounting of the calling thread, for the verifier's end-of-test check.
void NoteLockAcquired();
void NoteLockReleased();

// DISPATCHER_HEADER::Type values. Timers are waited on as events of their kind: whoever
// signals one sets SignalState under the dispatcher lock and wakes the waiters.
namespace dispatcher_type {
enum : UCHAR {
    kNotificationEvent = 1,
    kSynchronizationEvent = 2,
    kMutex = 3,
    kSemaphore = 4,
    kNotificationTimer = 8,
    kSynchronizationTimer = 9,
};
}  // namespace dispatcher_type

// The dispatcher lock guards every wait's state (the kernel's dispatcher objects and the Win32
// stand-in's objects and queues). Each waiting thread sleeps on its own wake (a Waiter): a
// signal wakes the threads waiting on that object, the manual clock wakes those whose
// deadline it passed.
std::mutex& DispatcherLock();

// One thread's wait; on the waiting thread's stack, linked (dispatcher lock held) while the
// wait lasts.
struct Waiter {
    std::condition_variable wake;
    LONGLONG deadline = 0x7FFFFFFFFFFFFFFFLL;  // the manual clock ends the wait here; max: never
    bool systemTime = false;                   // deadline in system time, not interrupt time
    bool user = false;     // a Win32 wait: woken by the Win32 stand-in's own broadcasts
    bool counted = false;  // the thread counts toward the computer's activity (below)
    bool blocked = false;  // asleep with no wake pending
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
};

// All with the dispatcher lock held.
void LinkWaiter(Waiter& w);
void UnlinkWaiter(Waiter& w);
// Sleeps until woken, or for at most `slice` (100 ns units) when slice >= 0.
void Block(std::unique_lock<std::mutex>& lock, Waiter& w, LONGLONG slice);
void Wake(Waiter& w);
void WakeUserWaitersLocked();
void WakeObjectWaiters(const void* header);  // the threads waiting on one dispatcher object

void WakeWaiters();     // takes the dispatcher lock, then wakes every waiting thread
void WakeDueWaiters();  // takes the dispatcher lock, wakes the waits whose deadline passed
// The earliest deadline (interrupt time) of the waits still to come, LLONG_MAX for none; a manual
// advance stops there as at a timer's due time. Takes the dispatcher lock.
LONGLONG NextWaitDeadline();

// The simulated computer's activity: threads the stand-ins started that are running (not
// blocked in one of their waits), DPCs and passive-level work queued or running. A manual
// clock advance lets it fall to zero before the clock moves on, so that every consequence of
// one expiry is done before the next one is due, however slow the machine.
void ActivityBegin();
void ActivityEnd();
bool ThreadIsCounted();
// Counts the calling thread toward the activity while it lives (system threads, Win32 threads);
// whoever made the thread called ActivityBegin() for it before starting it, so that a thread not
// yet running is counted too.
class CountedThread {
public:
    CountedThread();
    ~CountedThread();
    CountedThread(const CountedThread&) = delete;
    CountedThread& operator=(const CountedThread&) = delete;
};
// Waits until the activity is zero; false when it was not within the safety limit.
bool WaitUntilIdle();

// The clock (Clock.cpp), in 100 ns units.
LONGLONG InterruptTimeNow();  // since start
LONGLONG SystemTimeNow();     // since 1601-01-01
bool ClockIsManual();
void SetManualTime(LONGLONG interruptTime);  // manual mode only; never backwards

// Timers (TimerQueue.cpp): in manual time, fires every timer due up to `target` in time order,
// moving the clock to each due time and draining the DPC queue, then moves the clock to target.
void RunTimersUntil(LONGLONG target);
void TimersClockChanged();  // the clock's mode or offset changed: the clock thread re-reads it
// A bug check when a set timer or a queued DPC lies in memory about to be freed.
void CheckFreedMemory(const void* begin, size_t size);
// Mdl.cpp: a bug check when memory about to be freed is mapped into a user process, and when
// a process ends with a mapping still in it.
void CheckFreedMapping(const void* begin, size_t size);
void CheckProcessEnded(struct _EPROCESS* process);
void ResetTimerResolution();

// The host's scheduling (HostScheduling.cpp): each thread's level in the platform's order, which
// the host follows in real time once asked (HxFollowPlatformPriorities). A thread's level is the
// higher of its own and, while it is at DISPATCH_LEVEL or above, that of the DPCs.
enum : int {
    kOrdinaryLevel = 0,
    kRealTimeClassLevel = 1,   // system threads of priority 16 to 31, the audio engine's threads
    kDispatchThreadLevel = 2,  // the DPC thread, and any thread at DISPATCH_LEVEL
    kClockThreadLevel = 3,     // the clock's thread
};
struct HostThread;
HostThread* CurrentHostThread();
void SetCurrentThreadLevel(int level);
void EnterDispatchLevel();          // the calling thread rises to DISPATCH_LEVEL from below
void LeaveDispatchLevel();          // and goes below it again
void HostSchedulingFollowsClock();  // the clock's mode changed
// A system thread's place, held in its thread object for KeSetPriorityThread from other threads:
// set by the thread as it starts (its level from its priority then) and cleared as it ends.
void AttachSystemThread(HostThread** slot, const std::atomic<KPRIORITY>& priority);
void DetachSystemThread(HostThread** slot);
void SystemThreadPriorityChanged(HostThread* const* slot, KPRIORITY priority);

// Work that must run at PASSIVE_LEVEL but arose at DISPATCH_LEVEL (the last reference to a file
// or device object dropped in a DPC): a worker thread runs it in the order posted. A manual
// clock advance returns only when it is done, as with the DPC queue.
void PostPassiveWork(void (*routine)(void*), void* context);
void DrainPassiveWork();

// Appends to the debug output sink only (no echo to standard error).
void DebugAppend(const char* text);

// Failure injection (Verifier.cpp): whether this allocation is to be refused.
bool PoolShouldFail(ULONG tag);

}  // namespace hx::kernel
