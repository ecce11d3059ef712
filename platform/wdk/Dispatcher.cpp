// Dispatcher objects (events, mutexes, semaphores, timers) and waits on them. Each object's
// state lives in its own header; one lock serves every wait. A waiting thread has its own wait
// block, registered on each object it waits for (in a table beside the objects, so that they need
// no resources of their own and are never destroyed) and, with a time-out, in the list of timed
// waits. Whoever signals an object satisfies the waits registered on it in the order they began,
// as the object's kind allows (a notification event every one, a synchronization event or timer
// one, a semaphore as many as its count, a mutex one owner), and wakes only those; a clock change
// wakes only the timed waits, a manual advance only those whose deadline it passed. The table
// also counts the system threads and those of them blocked in a wait nothing has satisfied yet,
// so that a manual clock advance can let them catch up before it returns.
#include <algorithm>
#include <climits>
#include <thread>
#include <unordered_map>
#include <vector>

#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

using hx::kernel::BugCheck;

using namespace hx::kernel::dispatcher_type;

constexpr ULONG kMaximumWaitObjects = 64;
constexpr LONGLONG kLongestSleep = 36000000000LL;  // an hour, in 100 ns units
constexpr ULONG kThreadWaitObjects = 3;            // waits on more need a caller's wait block array

// One blocked wait, on its thread's stack; every field is under the dispatcher lock.
struct WaitBlock {
    std::condition_variable wake;
    ULONG count = 0;
    DISPATCHER_HEADER* const* objects = nullptr;
    WAIT_TYPE type = WaitAny;
    ULONG_PTR thread = 0;
    bool timed = false;
    bool relative = false;  // the deadline is interrupt time, else system time
    LONGLONG deadline = 0;
    LONG satisfied = -1;  // the index a signaller satisfied the wait with
    ULONG mutexesTaken = 0;  // mutexes the signaller made the waiting thread own
    bool passiveWorker = false;  // a clock advance does not wait for work blocked here
    bool systemThread = false;
    bool idle = false;  // a system thread's wait, blocked and not woken yet: counted in the table
};

struct WaitTable {
    std::unordered_map<const DISPATCHER_HEADER*, std::vector<WaitBlock*>> byObject;
    std::vector<WaitBlock*> timed;
    size_t blocked = 0;
    size_t systemThreads = 0;      // started and not ended
    size_t idleSystemThreads = 0;  // of them, blocked with nothing to wake them yet
};

// The lock, the table and the process-wide wake are never destroyed: detached host threads may
// still end (and wake waiters) while the program's statics are being torn down at exit.
std::mutex& DispatcherLockObject() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::condition_variable& DispatcherWakeObject() {
    static auto* wake = new std::condition_variable;
    return *wake;
}
WaitTable& Waits() {
    static auto* table = new WaitTable;
    return *table;
}
// Notified when a system thread blocks or ends, for the clock's advance.
std::condition_variable& SystemThreadsIdle() {
    static auto* idle = new std::condition_variable;
    return *idle;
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

// Whether the thread could take the object now (dispatcher lock held).
bool Signaled(const DISPATCHER_HEADER* h, ULONG_PTR thread) {
    if (h->Type == kMutex) {
        auto* m = reinterpret_cast<const KMUTEX*>(h);
        return m->OwnerThread == 0 || m->OwnerThread == thread;
    }
    return h->SignalState > 0;
}

// Takes the object for the thread (dispatcher lock held, object signaled); true when the
// thread became a mutex's owner, which its own lock accounting must note.
bool Satisfy(DISPATCHER_HEADER* h, ULONG_PTR thread) {
    bool owned = false;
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
                m->OwnerThread = thread;
                owned = true;
            }
            ++m->RecursionCount;
            h->SignalState = 1 - m->RecursionCount;
            break;
        }
        default:
            break;  // notification events and timers stay signaled
    }
    return owned;
}

// The index satisfied, or -1 (dispatcher lock held); counts the mutexes newly owned.
LONG TrySatisfy(ULONG count, DISPATCHER_HEADER* const* objects, WAIT_TYPE type, ULONG_PTR thread,
                ULONG* mutexesTaken) {
    if (type == WaitAny) {
        for (ULONG i = 0; i < count; ++i) {
            if (Signaled(objects[i], thread)) {
                *mutexesTaken += Satisfy(objects[i], thread) ? 1 : 0;
                return LONG(i);
            }
        }
        return -1;
    }
    if (count == 0) {
        return -1;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (!Signaled(objects[i], thread)) {
            return -1;
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        *mutexesTaken += Satisfy(objects[i], thread) ? 1 : 0;
    }
    return 0;
}

// Dispatcher lock held for the rest of this file's helpers.
void Register(WaitBlock& block) {
    WaitTable& table = Waits();
    for (ULONG i = 0; i < block.count; ++i) {
        std::vector<WaitBlock*>& list = table.byObject[block.objects[i]];
        if (std::find(list.begin(), list.end(), &block) == list.end()) {
            list.push_back(&block);  // an object named twice in one wait is listed once
        }
    }
    if (block.timed) {
        table.timed.push_back(&block);
    }
    ++table.blocked;
}

void Unregister(WaitBlock& block) {
    WaitTable& table = Waits();
    for (ULONG i = 0; i < block.count; ++i) {
        auto it = table.byObject.find(block.objects[i]);
        if (it == table.byObject.end()) {
            continue;
        }
        std::vector<WaitBlock*>& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), &block), list.end());
        if (list.empty()) {
            table.byObject.erase(it);
        }
    }
    if (block.timed) {
        table.timed.erase(std::remove(table.timed.begin(), table.timed.end(), &block),
                          table.timed.end());
    }
    --table.blocked;
}

// Wakes a blocked wait; the passive-level worker counts as running again from here, so that an
// advance that satisfied its wait waits for it.
void WakeBlock(WaitBlock& block) {
    if (block.passiveWorker) {
        hx::kernel::PassiveWorkBlocked(false);
    }
    if (block.idle) {
        block.idle = false;
        --Waits().idleSystemThreads;
    }
    block.wake.notify_one();
}

// Blocks on the wait block (for at most *slice, in 100 ns units, when given).
void WaitOnBlock(WaitBlock& block, std::unique_lock<std::mutex>& lock, const LONGLONG* slice) {
    if (block.passiveWorker) {
        hx::kernel::PassiveWorkBlocked(true);
    }
    if (block.systemThread) {
        block.idle = true;
        ++Waits().idleSystemThreads;
        SystemThreadsIdle().notify_all();
    }
    if (slice == nullptr) {
        block.wake.wait(lock);
    } else {
        block.wake.wait_for(lock, std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>(*slice));
    }
    if (block.idle) {  // a real-time slice ran out, or a spurious wake
        block.idle = false;
        --Waits().idleSystemThreads;
    }
    if (block.passiveWorker) {
        hx::kernel::PassiveWorkBlocked(false);
    }
}

// The object became signaled: satisfies the waits on it, oldest first, while it stays
// signaled for the next one, and wakes each satisfied waiter.
void SatisfyWaiters(const DISPATCHER_HEADER* h) {
    WaitTable& table = Waits();
    auto it = table.byObject.find(h);
    if (it == table.byObject.end()) {
        return;
    }
    const std::vector<WaitBlock*> waiting = it->second;  // satisfied waits leave the list
    for (WaitBlock* block : waiting) {
        if (!Signaled(h, block->thread)) {
            if (h->Type == kMutex) {
                continue;  // owned now; another waiter may be its owner already
            }
            break;
        }
        ULONG taken = 0;
        const LONG index =
            TrySatisfy(block->count, block->objects, block->type, block->thread, &taken);
        if (index < 0) {
            continue;  // a wait for all whose other objects are not signaled yet
        }
        block->satisfied = index;
        block->mutexesTaken = taken;
        Unregister(*block);
        WakeBlock(*block);
    }
}

// Wakes the timed waits to look at the clock again: all of them, or only those whose deadline
// has passed.
void WakeTimed(bool onlyDue) {
    WaitTable& table = Waits();
    if (table.timed.empty()) {
        return;
    }
    LONGLONG interrupt = 0;
    LONGLONG system = 0;
    if (onlyDue) {
        interrupt = hx::kernel::InterruptTimeNow();
        system = hx::kernel::SystemTimeNow();
    }
    for (WaitBlock* block : table.timed) {
        if (!onlyDue || block->deadline <= (block->relative ? interrupt : system)) {
            WakeBlock(*block);
        }
    }
}

void NoteMutexesTaken(ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        hx::kernel::NoteLockAcquired();
    }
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
    ULONG taken = 0;
    LONG index = TrySatisfy(count, objects, type, self, &taken);
    if (index >= 0) {
        NoteMutexesTaken(taken);
        return STATUS_WAIT_0 + index;
    }
    if (bounded && t == 0) {
        return STATUS_TIMEOUT;
    }
    WaitBlock block;
    block.count = count;
    block.objects = objects;
    block.type = type;
    block.thread = self;
    block.timed = bounded;
    block.relative = relative;
    block.deadline = deadline;
    Register(block);
    block.passiveWorker = hx::kernel::OnPassiveWorker();
    block.systemThread = hx::kernel::OnSystemThread();
    for (;;) {
        if (block.satisfied >= 0) {
            NoteMutexesTaken(block.mutexesTaken);
            return STATUS_WAIT_0 + block.satisfied;
        }
        if (bounded) {
            const LONGLONG now =
                relative ? hx::kernel::InterruptTimeNow() : hx::kernel::SystemTimeNow();
            const LONGLONG remaining = deadline - now;
            if (remaining <= 0) {
                Unregister(block);
                return STATUS_TIMEOUT;
            }
            if (!hx::kernel::ClockIsManual()) {
                // In slices, so that a far deadline cannot overflow the library's time arithmetic.
                const LONGLONG slice = std::min(remaining, kLongestSleep);
                WaitOnBlock(block, lock, &slice);
                continue;
            }
        }
        // A signal of one of the objects, or the clock's move past the deadline, wakes us.
        WaitOnBlock(block, lock, nullptr);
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
    {
        std::lock_guard guard(DispatcherLockObject());
        WakeTimed(false);
    }
    DispatcherWakeObject().notify_all();
}

void WakeDueWaiters() {
    {
        std::lock_guard guard(DispatcherLockObject());
        WakeTimed(true);
    }
    DispatcherWakeObject().notify_all();
}

void SignalObject(DISPATCHER_HEADER* object) {
    SatisfyWaiters(object);
}

size_t KernelWaitsBlocked() {
    std::lock_guard guard(DispatcherLockObject());
    return Waits().blocked;
}

void SystemThreadStarted() {
    std::lock_guard guard(DispatcherLockObject());
    ++Waits().systemThreads;
}

void SystemThreadEnded() {
    {
        std::lock_guard guard(DispatcherLockObject());
        --Waits().systemThreads;
    }
    SystemThreadsIdle().notify_all();
}

bool SettleSystemThreads() {
    // Long enough for any thread of a loaded machine to be scheduled and do a round of work; a
    // thread still running after it waits for something else (a host lock the advancing thread
    // holds, say), and holding the advance on it would never end.
    constexpr auto kBound = std::chrono::seconds(10);
    WaitTable& table = Waits();
    const size_t self = OnSystemThread() ? 1 : 0;
    std::unique_lock lock(DispatcherLockObject());
    return SystemThreadsIdle().wait_for(lock, kBound, [&] {
        return table.idleSystemThreads + self >= table.systemThreads;
    });
}

}  // namespace hx::kernel

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    std::lock_guard guard(DispatcherLockObject());
    Event->Header = DISPATCHER_HEADER{};
    Event->Header.Type = Type == NotificationEvent ? kNotificationEvent : kSynchronizationEvent;
    Event->Header.SignalState = State ? 1 : 0;
    SatisfyWaiters(&Event->Header);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    CheckEvent(Event);
    LONG previous;
    {
        std::lock_guard guard(DispatcherLockObject());
        previous = Event->Header.SignalState;
        Event->Header.SignalState = 1;
        SatisfyWaiters(&Event->Header);
    }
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
            SatisfyWaiters(&Mutex->Header);
        } else {
            Mutex->Header.SignalState = 1 - Mutex->RecursionCount;
        }
    }
    if (freed) {
        hx::kernel::NoteLockReleased();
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
        SatisfyWaiters(&Semaphore->Header);
    }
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
