// Dispatcher objects (events, mutexes, semaphores) and waits on them. Each object's state lives
// in its own header, so objects need no resources of their own and are never destroyed. A
// waiting thread links one wait block per object into a table keyed by the object's address
// and sleeps on its own wake; the blocks live on its stack and are unlinked before the wait
// returns. One lock guards the objects, the table and every thread's wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include <wdk/hxkernel.h>
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

using hx::kernel::BugCheck;

using namespace hx::kernel::dispatcher_type;

constexpr ULONG kMaximumWaitObjects = 64;
constexpr LONGLONG kLongestSleep = 36000000000LL;  // an hour, in 100 ns units
constexpr ULONG kThreadWaitObjects = 3;            // waits on more need a caller's wait block array

// The lock is never destroyed: detached host threads may still end (and wake waiters) while
// the program's statics are being torn down at exit.
std::mutex& DispatcherLockObject() {
    static auto* lock = new std::mutex;
    return *lock;
}

// One object of one wait.
struct WaitBlock {
    const void* object;
    hx::kernel::Waiter* waiter;
    WaitBlock* prev;
    WaitBlock* next;
};

// Wait blocks by object address (dispatcher lock held); a bucket holds the blocks of every
// object that hashes to it.
constexpr size_t kWaitBuckets = 512;
WaitBlock* g_waitBuckets[kWaitBuckets];
hx::kernel::Waiter* g_waiters;  // every linked wait

// Drops the low three bits, which alignment tends to leave at zero, and folds in the bits from 12
// up. For address 0x12340 that is 0x2468 ^ 0x12 = 0x247A, and modulo 512 gives bucket 122.
size_t BucketOf(const void* object) {
    const auto a = reinterpret_cast<uintptr_t>(object);
    return (a >> 3 ^ a >> 12) % kWaitBuckets;
}

void LinkBlock(WaitBlock& b) {
    WaitBlock*& head = g_waitBuckets[BucketOf(b.object)];
    b.prev = nullptr;
    b.next = head;
    if (head != nullptr) {
        head->prev = &b;
    }
    head = &b;
}

void UnlinkBlock(WaitBlock& b) {
    if (b.prev != nullptr) {
        b.prev->next = b.next;
    } else {
        g_waitBuckets[BucketOf(b.object)] = b.next;
    }
    if (b.next != nullptr) {
        b.next->prev = b.prev;
    }
}

// --- Activity ---------------------------------------------------------------------------------
constexpr auto kIdlePatience = std::chrono::seconds(60);

// Counts the threads and queued routines that keep the simulated computer busy; WaitUntilIdle
// sleeps on idle until the count reaches zero. The lock exists for that sleep, not for the count.
struct Activity {
    std::atomic<long> count{0};
    std::mutex lock;
    std::condition_variable idle;
};

Activity& TheActivity() {
    static auto* a = new Activity;
    return *a;
}

// Whether this thread holds one unit of the activity count. LinkWaiter copies it into the wait,
// because the thread that wakes the waiter cannot read it.
thread_local bool t_counted = false;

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
    // A mutex held by the caller has a SignalState of 0 or less, yet the caller may take it again,
    // so the owner decides instead of the state.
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
                // Noted for the first acquisition only, to match KeReleaseMutex, which notes the
                // release when the recursion count is back at zero.
                hx::kernel::NoteLockAcquired();
            }
            ++m->RecursionCount;
            // 1 when free, 0 when held once, -1 when held twice.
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
    // Without this, waiting for all of nothing would count as satisfied at once.
    if (count == 0) {
        return -1;
    }
    // Check all before taking any: a wait for all must not hold some objects while it sleeps for
    // the rest, and Satisfy cannot be undone.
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
    // At DISPATCH_LEVEL a thread may not sleep, so a zero time-out, which only polls, is the one
    // form let through; null means wait forever and is refused too.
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
    // A negative time-out is relative, in 100 ns units, so subtracting it adds: at interrupt time
    // 1000, -500 gives a deadline of 1500. A positive one already is an absolute system time.
    if (relative && __builtin_sub_overflow(hx::kernel::InterruptTimeNow(), t, &deadline)) {
        deadline = LLONG_MAX;  // further than the clock will ever run
    }

    std::unique_lock lock(DispatcherLockObject());
    LONG index = TrySatisfy(count, objects, type, self);
    if (index >= 0) {
        return STATUS_WAIT_0 + index;
    }
    if (bounded && t == 0) {
        return STATUS_TIMEOUT;
    }
    hx::kernel::Waiter w;
    // LLONG_MAX marks a wait without a deadline, which NextWaitDeadline skips.
    w.deadline = bounded ? deadline : LLONG_MAX;
    w.systemTime = bounded && !relative;
    WaitBlock blocks[kMaximumWaitObjects];
    for (ULONG i = 0; i < count; ++i) {
        blocks[i] = WaitBlock{objects[i], &w, nullptr, nullptr};
        // The lock has been held since the first try, so no signal can fall between the test and
        // the linking.
        LinkBlock(blocks[i]);
    }
    hx::kernel::LinkWaiter(w);
    NTSTATUS status;
    for (;;) {
        // Being woken is only a hint. Every waiter on the object is woken, the first to get the
        // lock may take it, and the others can find it gone and sleep again. Testing the objects
        // before the deadline lets a signal win over a time-out that falls due at the same moment.
        index = TrySatisfy(count, objects, type, self);
        if (index >= 0) {
            status = STATUS_WAIT_0 + index;
            break;
        }
        // Negative tells Block to sleep until woken.
        LONGLONG slice = -1;
        if (bounded) {
            const LONGLONG now =
                relative ? hx::kernel::InterruptTimeNow() : hx::kernel::SystemTimeNow();
            const LONGLONG remaining = deadline - now;
            if (remaining <= 0) {
                status = STATUS_TIMEOUT;
                break;
            }
            // In manual time the clock's advance wakes us at the deadline; in real time we
            // sleep in slices, so that a far deadline cannot overflow the library's arithmetic.
            if (!hx::kernel::ClockIsManual()) {
                // A remaining 54000000000 (90 minutes) is slept as 36000000000 and then about
                // 18000000000, the loop working out the rest each time.
                slice = std::min(remaining, kLongestSleep);
            }
        }
        hx::kernel::Block(lock, w, slice);
    }
    // The waiter and the blocks are on this stack frame, so they have to leave the shared lists
    // before the return releases the lock.
    hx::kernel::UnlinkWaiter(w);
    for (ULONG i = 0; i < count; ++i) {
        UnlinkBlock(blocks[i]);
    }
    return status;
}

}  // namespace

namespace hx::kernel {

std::mutex& DispatcherLock() {
    return DispatcherLockObject();
}

void LinkWaiter(Waiter& w) {
    w.counted = t_counted;
    w.blocked = false;
    w.prev = nullptr;
    w.next = g_waiters;
    if (g_waiters != nullptr) {
        g_waiters->prev = &w;
    }
    g_waiters = &w;
}

void UnlinkWaiter(Waiter& w) {
    if (w.prev != nullptr) {
        w.prev->next = w.next;
    } else {
        g_waiters = w.next;
    }
    if (w.next != nullptr) {
        w.next->prev = w.prev;
    }
}

// Sleeps until Wake clears blocked or the slice, in 100 ns units, runs out; a slice of 10000000 is
// one second. The caller holds the lock, which is released during the sleep and held again on
// return.
void Block(std::unique_lock<std::mutex>& lock, Waiter& w, LONGLONG slice) {
    w.blocked = true;
    // A sleeping thread gives up its activity unit, so that WaitUntilIdle can see the computer as
    // idle while threads wait.
    if (w.counted) {
        ActivityEnd();
    }
    if (slice < 0) {
        w.wake.wait(lock, [&] { return !w.blocked; });
        return;
    }
    w.wake.wait_for(lock, std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>(slice),
                    [&] { return !w.blocked; });
    if (w.blocked) {  // timed out: nobody counted us running again
        w.blocked = false;
        if (w.counted) {
            ActivityBegin();
        }
    }
}

void Wake(Waiter& w) {
    // A waiter can be woken through several objects before it runs; only the first call may count
    // it as running again, or the activity would never return to zero.
    if (!w.blocked) {
        return;
    }
    w.blocked = false;
    if (w.counted) {
        ActivityBegin();  // before the waker can block: the activity never falls to zero between
    }
    w.wake.notify_one();
}

void WakeUserWaitersLocked() {
    for (Waiter* w = g_waiters; w != nullptr; w = w->next) {
        if (w->user) {
            Wake(*w);
        }
    }
}

void WakeObjectWaiters(const void* header) {
    // Needs the dispatcher lock held, which also keeps the list still: woken threads cannot unlink
    // their blocks until it is released.
    for (WaitBlock* b = g_waitBuckets[BucketOf(header)]; b != nullptr; b = b->next) {
        if (b->object == header) {
            Wake(*b->waiter);
        }
    }
}

void WakeWaiters() {
    std::lock_guard guard(DispatcherLockObject());
    for (Waiter* w = g_waiters; w != nullptr; w = w->next) {
        Wake(*w);
    }
}

void WakeDueWaiters() {
    std::lock_guard guard(DispatcherLockObject());
    if (g_waiters == nullptr) {
        return;
    }
    const LONGLONG interrupt = InterruptTimeNow();
    const LONGLONG system = SystemTimeNow();
    for (Waiter* w = g_waiters; w != nullptr; w = w->next) {
        // Each deadline is compared with the clock it was given in; waits without one hold
        // LLONG_MAX and do not fall due.
        if (w->deadline <= (w->systemTime ? system : interrupt)) {
            Wake(*w);
        }
    }
}

LONGLONG NextWaitDeadline() {
    std::lock_guard guard(DispatcherLockObject());
    LONGLONG next = LLONG_MAX;
    if (g_waiters == nullptr) {
        return next;
    }
    const LONGLONG interrupt = InterruptTimeNow();
    // Moves system-time deadlines onto the interrupt clock: with interrupt time 1000 and system
    // time 5000 the offset is 4000, so a system deadline of 5600 becomes 1600.
    const LONGLONG offset = SystemTimeNow() - interrupt;
    for (Waiter* w = g_waiters; w != nullptr; w = w->next) {
        if (w->deadline == LLONG_MAX) {
            continue;
        }
        LONGLONG at = w->deadline;
        if (w->systemTime && __builtin_sub_overflow(w->deadline, offset, &at)) {
            continue;
        }
        // Deadlines already reached are left to WakeDueWaiters; the result is strictly in the
        // future, or LLONG_MAX when there is none.
        if (at > interrupt) {
            next = std::min(next, at);
        }
    }
    return next;
}

void ActivityBegin() {
    TheActivity().count.fetch_add(1);
}

void ActivityEnd() {
    Activity& a = TheActivity();
    // fetch_sub gives the old value, so 1 means the count just reached zero. Taking and dropping
    // the lock makes sure WaitUntilIdle is not between testing the count and falling asleep, where
    // it would miss the notification.
    if (a.count.fetch_sub(1) == 1) {
        { std::lock_guard guard(a.lock); }
        a.idle.notify_all();
    }
}

bool ThreadIsCounted() {
    return t_counted;
}

// Just marks the thread. The ActivityBegin that the destructor balances has to be made separately,
// and making it before the thread starts keeps the count from touching zero in between.
CountedThread::CountedThread() {
    t_counted = true;
}

CountedThread::~CountedThread() {
    t_counted = false;
    ActivityEnd();
}

bool WaitUntilIdle() {
    Activity& a = TheActivity();
    std::unique_lock lock(a.lock);
    // Gives up after 60 seconds of real time, so a stuck thread delays the caller but does not
    // hang it.
    if (a.idle.wait_for(lock, kIdlePatience, [&] { return a.count.load() <= 0; })) {
        return true;
    }
    std::fprintf(stderr,
                 "kernel: the simulated computer did not settle within %lld s of real time "
                 "(%ld threads or queued routines still running); the clock moves on\n",
                 static_cast<long long>(kIdlePatience.count()), a.count.load());
    return false;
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
        // Wakes all waiters whatever the event type; the limit of one per synchronization event
        // comes from Satisfy, which clears the state for the next in line.
        hx::kernel::WakeObjectWaiters(&Event->Header);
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
        // The state before the release: 0 if this was the last hold, lower if the thread had taken
        // it more than once.
        previous = Mutex->Header.SignalState;
        if (--Mutex->RecursionCount == 0) {
            Mutex->OwnerThread = 0;
            Mutex->Header.SignalState = 1;
            freed = true;
            hx::kernel::WakeObjectWaiters(&Mutex->Header);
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
        // Written as a subtraction so that a large Adjustment cannot overflow the sum. With a
        // limit of 5 and a count of 3, releasing 2 passes (3 > 3 is false) and releasing 3 fails
        // (3 > 2).
        if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
            lock.unlock();
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1001, Address(Semaphore),
                     ULONG_PTR(Adjustment), ULONG_PTR(previous),
                     "semaphore released beyond its limit");
        }
        Semaphore->Header.SignalState = previous + Adjustment;
        hx::kernel::WakeObjectWaiters(&Semaphore->Header);
    }
    return previous;
}

bool HxWaitUntilIdle() {
    return hx::kernel::WaitUntilIdle();
}

// Call before starting the host thread whose HxCountedHostThread will give the unit back.
void HxCountHostThread() {
    hx::kernel::ActivityBegin();
}

HxCountedHostThread::HxCountedHostThread() {
    t_counted = true;
}

HxCountedHostThread::~HxCountedHostThread() {
    t_counted = false;
    hx::kernel::ActivityEnd();
}

// Gives up the thread's unit while it waits on something outside the dispatcher. Clearing
// t_counted as well keeps a kernel wait made in between from giving it up twice, and makes a
// nested HxHostWait do nothing.
HxHostWait::HxHostWait() : m_bCounted(t_counted) {
    if (m_bCounted) {
        t_counted = false;
        hx::kernel::ActivityEnd();
    }
}

HxHostWait::~HxHostWait() {
    if (m_bCounted) {
        hx::kernel::ActivityBegin();
        t_counted = true;
    }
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
    // Up to three objects need no array and a fourth does, though the array is only tested for
    // null, as the wait keeps its blocks on its own stack.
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
    // With no objects there is nothing to satisfy, so the wait can end only by the clock; its
    // STATUS_TIMEOUT is the normal outcome and is not passed on.
    Wait(0, nullptr, WaitAny, Interval);
    return STATUS_SUCCESS;
}
