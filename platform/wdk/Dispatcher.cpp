// Dispatcher objects (events, mutexes, semaphores) and waits on them. Each object's state lives
// in its own header; one lock and one condition variable serve every wait, so objects need no
// resources of their own and are never destroyed.
#include <algorithm>
#include <climits>
#include <thread>

#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

using hx::kernel::BugCheck;

using namespace hx::kernel::dispatcher_type;

constexpr ULONG kMaximumWaitObjects = 64;
constexpr LONGLONG kLongestSleep = 36000000000LL;  // an hour, in 100 ns units
constexpr ULONG kThreadWaitObjects = 3;            // waits on more need a caller's wait block array

// The lock and the wake are never destroyed: detached host threads may still end (and wake
// waiters) while the program's statics are being torn down at exit.
std::mutex& DispatcherLockObject() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::condition_variable& DispatcherWakeObject() {
    static auto* wake = new std::condition_variable;
    return *wake;
}

ULONG_PTR Address(const void* p) {
    return reinterpret_cast<ULONG_PTR>(p);
}

[[noreturn]] void BadObject(const void* object, const char* reason) {
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1000, Address(object), 0, 0, reason);
}

DISPATCHER_HEADER* Header(PVOID object) {
    auto* h = static_cast<DISPATCHER_HEADER*>(object);
    if (h == nullptr || !((h->Type >= kNotificationEvent && h->Type <= kSemaphore) ||
                          h->Type == kNotificationTimer || h->Type == kSynchronizationTimer)) {
        BadObject(object, "wait on an object that is not an initialised dispatcher object");
    }
    return h;
}

void CheckEvent(PRKEVENT e) {
    if (e == nullptr ||
        (e->Header.Type != kNotificationEvent && e->Header.Type != kSynchronizationEvent)) {
        BadObject(e, "event call on an object that is not an initialised event");
    }
}

// Whether the calling thread could take the object now (dispatcher lock held).
bool Signaled(const DISPATCHER_HEADER* h, ULONG_PTR self) {
    if (h->Type == kMutex) {
        auto* m = reinterpret_cast<const KMUTEX*>(h);
        return m->OwnerThread == 0 || m->OwnerThread == self;
    }
    return h->SignalState > 0;
}

// Takes the object for the calling thread (dispatcher lock held, object signaled).
void Satisfy(DISPATCHER_HEADER* h, ULONG_PTR self) {
    switch (h->Type) {
        case kSynchronizationEvent:
        case kSynchronizationTimer:
            h->SignalState = 0;  // releases exactly one waiter
            break;
        case kSemaphore:
            --h->SignalState;
            break;
        case kMutex: {
            auto* m = reinterpret_cast<KMUTEX*>(h);
            if (m->OwnerThread == 0) {
                m->OwnerThread = self;
                hx::kernel::NoteLockAcquired();
            }
            ++m->RecursionCount;
            h->SignalState = 1 - m->RecursionCount;
            break;
        }
        default:
            break;  // notification events and timers stay signaled
    }
}

// The index satisfied, or -1 (dispatcher lock held).
LONG TrySatisfy(ULONG count, DISPATCHER_HEADER* const* objects, WAIT_TYPE type, ULONG_PTR self) {
    if (type == WaitAny) {
        for (ULONG i = 0; i < count; ++i) {
            if (Signaled(objects[i], self)) {
                Satisfy(objects[i], self);
                return LONG(i);
            }
        }
        return -1;
    }
    if (count == 0) {
        return -1;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (!Signaled(objects[i], self)) {
            return -1;
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        Satisfy(objects[i], self);
    }
    return 0;
}

void CheckWaitLevel(PLARGE_INTEGER timeout, const char* what) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, DISPATCH_LEVEL, 0, 0, what);
    }
    if (irql == DISPATCH_LEVEL && (timeout == nullptr || timeout->QuadPart != 0)) {
        BugCheck(ATTEMPTED_SWITCH_FROM_DPC, irql, timeout == nullptr ? 0 : 1, 0, 0, what);
    }
}

// Waits on `count` objects (none: a plain delay); the time-out as for KeWaitForSingleObject.
NTSTATUS Wait(ULONG count, DISPATCHER_HEADER* const* objects, WAIT_TYPE type,
              PLARGE_INTEGER timeout) {
    const ULONG_PTR self = hx::kernel::CurrentThreadId();
    const bool bounded = timeout != nullptr;
    const LONGLONG t = bounded ? timeout->QuadPart : 0;
    const bool relative = t < 0;
    LONGLONG deadline = t;
    if (relative && __builtin_sub_overflow(hx::kernel::InterruptTimeNow(), t, &deadline)) {
        deadline = LLONG_MAX;  // further than the clock will ever run
    }

    std::unique_lock lock(DispatcherLockObject());
    for (;;) {
        const LONG index = TrySatisfy(count, objects, type, self);
        if (index >= 0) {
            return STATUS_WAIT_0 + index;
        }
        if (bounded && t == 0) {
            return STATUS_TIMEOUT;
        }
        if (!bounded) {
            DispatcherWakeObject().wait(lock);
            continue;
        }
        const LONGLONG now =
            relative ? hx::kernel::InterruptTimeNow() : hx::kernel::SystemTimeNow();
        const LONGLONG remaining = deadline - now;
        if (remaining <= 0) {
            return STATUS_TIMEOUT;
        }
        if (hx::kernel::ClockIsManual()) {
            DispatcherWakeObject().wait(lock);  // the clock moves only by HxClockAdvance, which wakes us
        } else {
            // In slices, so that a far deadline cannot overflow the library's time arithmetic.
            DispatcherWakeObject().wait_for(lock, std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>(
                                      std::min(remaining, kLongestSleep)));
        }
    }
}

}  // namespace

namespace hx::kernel {

std::mutex& DispatcherLock() {
    return DispatcherLockObject();
}
std::condition_variable& DispatcherWake() {
    return DispatcherWakeObject();
}

void WakeWaiters() {
    { std::lock_guard guard(DispatcherLockObject()); }
    DispatcherWakeObject().notify_all();
}

}  // namespace hx::kernel

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    std::lock_guard guard(DispatcherLockObject());
    Event->Header = DISPATCHER_HEADER{};
    Event->Header.Type = Type == NotificationEvent ? kNotificationEvent : kSynchronizationEvent;
    Event->Header.SignalState = State ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    CheckEvent(Event);
    LONG previous;
    {
        std::lock_guard guard(DispatcherLockObject());
        previous = Event->Header.SignalState;
        Event->Header.SignalState = 1;
    }
    DispatcherWakeObject().notify_all();
    return previous;
}

void KeClearEvent(PRKEVENT Event) {
    KeResetEvent(Event);
}

LONG KeResetEvent(PRKEVENT Event) {
    CheckEvent(Event);
    std::lock_guard guard(DispatcherLockObject());
    const LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PRKEVENT Event) {
    CheckEvent(Event);
    std::lock_guard guard(DispatcherLockObject());
    return Event->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    std::lock_guard guard(DispatcherLockObject());
    Mutex->Header = DISPATCHER_HEADER{};
    Mutex->Header.Type = kMutex;
    Mutex->Header.SignalState = 1;
    Mutex->OwnerThread = 0;
    Mutex->RecursionCount = 0;
    Mutex->Level = Level;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    if (Mutex == nullptr || Mutex->Header.Type != kMutex) {
        BadObject(Mutex, "KeReleaseMutex on an object that is not an initialised mutex");
    }
    const ULONG_PTR self = hx::kernel::CurrentThreadId();
    LONG previous;
    bool freed = false;
    {
        std::unique_lock lock(DispatcherLockObject());
        if (Mutex->OwnerThread != self) {
            const ULONG_PTR owner = Mutex->OwnerThread;
            lock.unlock();
            BugCheck(THREAD_NOT_MUTEX_OWNER, Address(Mutex), owner, self, 0,
                     owner == 0 ? "mutex released while not owned"
                                : "mutex released by a thread that does not own it");
        }
        previous = Mutex->Header.SignalState;
        if (--Mutex->RecursionCount == 0) {
            Mutex->OwnerThread = 0;
            Mutex->Header.SignalState = 1;
            freed = true;
        } else {
            Mutex->Header.SignalState = 1 - Mutex->RecursionCount;
        }
    }
    if (freed) {
        hx::kernel::NoteLockReleased();
        DispatcherWakeObject().notify_all();
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
    std::lock_guard guard(DispatcherLockObject());
    return Mutex->Header.SignalState;
}

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    std::lock_guard guard(DispatcherLockObject());
    Semaphore->Header = DISPATCHER_HEADER{};
    Semaphore->Header.Type = kSemaphore;
    Semaphore->Header.SignalState = Count;
    Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment,
                        BOOLEAN Wait) {
    if (Semaphore == nullptr || Semaphore->Header.Type != kSemaphore) {
        BadObject(Semaphore,
                  "KeReleaseSemaphore on an object that is not an initialised semaphore");
    }
    LONG previous;
    {
        std::unique_lock lock(DispatcherLockObject());
        previous = Semaphore->Header.SignalState;
        if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
            lock.unlock();
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1001, Address(Semaphore),
                     ULONG_PTR(Adjustment), ULONG_PTR(previous),
                     "semaphore released beyond its limit");
        }
        Semaphore->Header.SignalState = previous + Adjustment;
    }
    DispatcherWakeObject().notify_all();
    return previous;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    CheckWaitLevel(Timeout, "KeWaitForSingleObject with a non-zero time-out at DISPATCH_LEVEL");
    DISPATCHER_HEADER* h = Header(Object);
    return Wait(1, &h, WaitAny, Timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout, PVOID WaitBlockArray) {
    CheckWaitLevel(Timeout, "KeWaitForMultipleObjects with a non-zero time-out at DISPATCH_LEVEL");
    if (Count == 0 || Count > kMaximumWaitObjects ||
        (Count > kThreadWaitObjects && WaitBlockArray == nullptr)) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1002, Count, Address(WaitBlockArray), 0,
                 "KeWaitForMultipleObjects with a bad object count or no wait block array");
    }
    DISPATCHER_HEADER* headers[kMaximumWaitObjects];
    for (ULONG i = 0; i < Count; ++i) {
        headers[i] = Header(Object[i]);
    }
    return Wait(Count, headers, WaitType, Timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL) {
        BugCheck(ATTEMPTED_SWITCH_FROM_DPC, irql, APC_LEVEL, 0, 0,
                 "KeDelayExecutionThread above APC_LEVEL");
    }
    if (Interval == nullptr) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1003, 0, 0, 0,
                 "KeDelayExecutionThread without an interval");
    }
    if (Interval->QuadPart == 0) {
        std::this_thread::yield();
        return STATUS_SUCCESS;
    }
    Wait(0, nullptr, WaitAny, Interval);
    return STATUS_SUCCESS;
}
