// Shared state of the kernel stand-in's own files; not part of the driver-facing interface.
#pragma once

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

// The dispatcher lock that serves every wait; whatever can satisfy a wait or end one (signals,
// clock changes) notifies the condition variable while holding the lock, or after taking it.
std::mutex& DispatcherLock();
std::condition_variable& DispatcherWake();
void WakeWaiters();  // takes the dispatcher lock, then notifies every waiter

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
