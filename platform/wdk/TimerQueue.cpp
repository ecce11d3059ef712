// DPCs and timers. One DPC thread runs queued DPCs at DISPATCH_LEVEL in the order queued. Set
// timers wait in one queue ordered by due time (interrupt time); in real time a clock thread
// fires them, in manual time HxClockAdvance does, one at a time with the clock standing at each
// one's due time, draining the DPC queue after each so that DPCs see the time they were due.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <wdk/ex.h>
#include <wdk/hxkernel.h>
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

using hx::kernel::BugCheck;
using namespace hx::kernel::dispatcher_type;

constexpr UCHAR kDpcObjectType = 19;
constexpr size_t kSpareTimerNodes = 64;
constexpr ULONG kDefaultResolution = 156250;  // 15.625 ms
constexpr ULONG kFinestResolution = 5000;     // 0.5 ms
PVOID const kQueuedMark = reinterpret_cast<PVOID>(1);

// A first-in first-out queue in one ring that grows: unlike a deque, which allocates and frees
// blocks as its ends move on, it allocates only when it holds more than ever before, so that a
// computer running in real time allocates nothing per tick for its queues.
template <typename T>
class Ring {
public:
    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }
    T& operator[](size_t i) { return m_slots[(m_first + i) % m_slots.size()]; }
    T& front() { return (*this)[0]; }
    void push_back(T value) {
        Grow();
        m_slots[(m_first + m_count) % m_slots.size()] = std::move(value);
        ++m_count;
    }
    void push_front(T value) {
        Grow();
        m_first = (m_first + m_slots.size() - 1) % m_slots.size();
        m_slots[m_first] = std::move(value);
        ++m_count;
    }
    void pop_front() {
        m_slots[m_first] = T{};
        m_first = (m_first + 1) % m_slots.size();
        --m_count;
    }
    void erase(size_t i) {
        for (; i + 1 < m_count; ++i) {
            (*this)[i] = std::move((*this)[i + 1]);
        }
        (*this)[m_count - 1] = T{};
        --m_count;
    }

private:
    void Grow() {
        if (m_count < m_slots.size()) {
            return;
        }
        std::vector<T> bigger(std::max<size_t>(16, m_slots.size() * 2));
        for (size_t i = 0; i < m_count; ++i) {
            bigger[i] = std::move((*this)[i]);
        }
        m_slots.swap(bigger);
        m_first = 0;
    }

    std::vector<T> m_slots;
    size_t m_first = 0;
    size_t m_count = 0;
};

std::atomic<HxKernelTraceHook> g_traceHook{nullptr};

void TraceKernel(char kind, LONGLONG ref) {
    if (HxKernelTraceHook hook = g_traceHook.load(std::memory_order_relaxed)) {
        hook(kind, ref);
    }
}

// --- DPC queue --------------------------------------------------------------------------------
struct DpcQueue {
    std::mutex lock;
    std::condition_variable work;     // the DPC thread waits for DPCs
    std::condition_variable drained;  // flushers wait for an empty, idle queue
    Ring<PKDPC> queue;
    bool running = false;
    ULONG_PTR threadId = 0;
    bool started = false;
};

DpcQueue& TheDpcQueue() {
    static DpcQueue* q = new DpcQueue;  // its thread runs to the end of the process
    return *q;
}

void DpcThreadMain() {
    hx::kernel::SetCurrentThreadLevel(hx::kernel::kDispatchThreadLevel);
    DpcQueue& q = TheDpcQueue();
    std::unique_lock lock(q.lock);
    q.threadId = hx::kernel::CurrentThreadId();
    for (;;) {
        q.work.wait(lock, [&] { return !q.queue.empty(); });
        PKDPC dpc = q.queue.front();
        q.queue.pop_front();
        TraceKernel('Q', 0);
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID context = dpc->DeferredContext;
        PVOID a1 = dpc->SystemArgument1;
        PVOID a2 = dpc->SystemArgument2;
        dpc->DpcData = nullptr;  // it may be queued again from here on
        q.running = true;
        lock.unlock();
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        routine(dpc, context, a1, a2);
        TraceKernel('R', 0);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
            BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), DISPATCH_LEVEL,
                     reinterpret_cast<ULONG_PTR>(routine), 0,
                     "a DPC routine returned at another IRQL than DISPATCH_LEVEL");
        }
        if (HxLocksHeldByCurrentThread() != 0) {
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1010,
                     reinterpret_cast<ULONG_PTR>(routine), HxLocksHeldByCurrentThread(), 0,
                     "a DPC routine returned holding a lock");
        }
        KeLowerIrql(old);
        lock.lock();
        q.running = false;
        if (q.queue.empty()) {
            q.drained.notify_all();
        }
        hx::kernel::ActivityEnd();  // after what the routine queued or woke is counted
    }
}

// Caller holds q.lock.
void StartDpcThread(DpcQueue& q) {
    if (!q.started) {
        q.started = true;
        std::thread(DpcThreadMain).detach();
    }
}

void CheckDpc(PRKDPC dpc, const char* what) {
    if (dpc == nullptr || dpc->Type != kDpcObjectType || dpc->DeferredRoutine == nullptr) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1011, reinterpret_cast<ULONG_PTR>(dpc), 0, 0,
                 what);
    }
}

bool QueueDpc(PRKDPC dpc, PVOID a1, PVOID a2) {
    DpcQueue& q = TheDpcQueue();
    std::lock_guard guard(q.lock);
    if (dpc->DpcData != nullptr) {
        return false;
    }
    dpc->DpcData = kQueuedMark;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    hx::kernel::ActivityBegin();
    if (dpc->Importance == HighImportance) {
        q.queue.push_front(dpc);
    } else {
        q.queue.push_back(dpc);
    }
    StartDpcThread(q);
    q.work.notify_one();
    return true;
}

// Waits until the DPC queue is empty and no DPC runs.
void DrainDpcs(const char* what) {
    DpcQueue& q = TheDpcQueue();
    std::unique_lock lock(q.lock);
    if (q.started && q.threadId == hx::kernel::CurrentThreadId()) {
        lock.unlock();
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1012, 0, 0, 0, what);
    }
    q.drained.wait(lock, [&] { return q.queue.empty() && !q.running; });
}

// --- Timer queue ------------------------------------------------------------------------------
struct TimerKey {
    LONGLONG due;
    ULONGLONG sequence;  // equal due times fire in the order set
    bool operator<(const TimerKey& o) const {
        return due != o.due ? due < o.due : sequence < o.sequence;
    }
};

struct HostTimer {
    KTIMER timer;  // its place in the queue
    LONGLONG period = 0;
    HxClockCallback callback;
    std::atomic<int> running{0};
    std::atomic<ULONG_PTR> runner{0};
    bool cancelled = false;  // under the queue's lock
};

struct TimerQueue {
    TimerQueue() {
        spareDue.reserve(kSpareTimerNodes);
        spareSet.reserve(kSpareTimerNodes);
    }
    std::mutex lock;
    std::unordered_map<PKTIMER, std::shared_ptr<HostTimer>> hostTimers;
    std::map<ULONG, std::shared_ptr<HostTimer>> hostByCookie;
    ULONG nextCookie = 1;
    std::condition_variable changed;  // the clock thread re-reads the queue
    std::map<TimerKey, PKTIMER> byDue;
    // Changed under both locks, read under either: a pool free checks it under setLock alone,
    // since the clock thread holds `lock` for its whole pass (the dispatcher lock, the DPCs it
    // queues), and a free in a DPC would wait out that pass, or a core the host held during it.
    std::mutex setLock;
    std::unordered_map<PKTIMER, TimerKey> set;
    // Nodes of the two indexes that timers' expiries and cancels gave back, for the next timers
    // set: a timer set again and again (a periodic one, a driver's tick) allocates nothing.
    std::vector<std::map<TimerKey, PKTIMER>::node_type> spareDue;
    std::vector<std::unordered_map<PKTIMER, TimerKey>::node_type> spareSet;
    ULONGLONG sequence = 0;
    bool threadStarted = false;
    std::mutex advanceLock;  // one manual advance at a time
    std::atomic<ULONG_PTR> advancingThread{0};
    std::multiset<ULONG> resolutionRequests;
    std::vector<ULONG> resolutionOrder;
};

TimerQueue& TheTimerQueue() {
    static TimerQueue* q = new TimerQueue;
    return *q;
}

void CheckTimer(PKTIMER timer, const char* what) {
    if (timer == nullptr ||
        (timer->Header.Type != kNotificationTimer && timer->Header.Type != kSynchronizationTimer)) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1013, reinterpret_cast<ULONG_PTR>(timer), 0,
                 0, what);
    }
}

// Caller holds q.lock; the timer is not set.
void InsertTimerLocked(TimerQueue& q, PKTIMER timer, LONGLONG due) {
    const TimerKey key{due, q.sequence++};
    if (q.spareDue.empty()) {
        q.byDue.emplace(key, timer);
    } else {
        auto node = std::move(q.spareDue.back());
        q.spareDue.pop_back();
        node.key() = key;
        node.mapped() = timer;
        q.byDue.insert(std::move(node));
    }
    std::lock_guard guard(q.setLock);
    if (q.spareSet.empty()) {
        q.set.emplace(timer, key);
    } else {
        auto node = std::move(q.spareSet.back());
        q.spareSet.pop_back();
        node.key() = timer;
        node.mapped() = key;
        q.set.insert(std::move(node));
    }
    timer->DueTime.QuadPart = ULONGLONG(due);
}

// Caller holds q.lock; `it` is the timer's entry in q.set.
void UnsetTimerLocked(TimerQueue& q, std::unordered_map<PKTIMER, TimerKey>::iterator it) {
    auto due = q.byDue.extract(it->second);
    std::unique_lock guard(q.setLock);
    auto set = q.set.extract(it);
    guard.unlock();
    if (q.spareDue.size() < kSpareTimerNodes) {
        q.spareDue.push_back(std::move(due));
    }
    if (q.spareSet.size() < kSpareTimerNodes) {
        q.spareSet.push_back(std::move(set));
    }
}

// Caller holds q.lock. True when the timer was set.
bool RemoveTimerLocked(TimerQueue& q, PKTIMER timer) {
    auto it = q.set.find(timer);
    if (it == q.set.end()) {
        return false;
    }
    UnsetTimerLocked(q, it);
    return true;
}

// Takes the first timer due at or before `limit` out of the queue (setting a periodic one
// again); null when none is. Caller holds q.lock.
PKTIMER PopDueLocked(TimerQueue& q, LONGLONG limit, LONGLONG* due) {
    if (q.byDue.empty() || q.byDue.begin()->first.due > limit) {
        return nullptr;
    }
    auto first = q.byDue.begin();
    PKTIMER timer = first->second;
    *due = first->first.due;
    UnsetTimerLocked(q, q.set.find(timer));
    auto host = q.hostTimers.find(timer);
    if (host != q.hostTimers.end()) {
        if (!host->second->cancelled) {
            InsertTimerLocked(q, timer, *due + host->second->period);
        }
    } else if (timer->Period > 0) {
        InsertTimerLocked(q, timer, *due + LONGLONG(timer->Period) * 10000);
    }
    return timer;
}

// Signals an expired timer and queues its DPC.
void Expire(PKTIMER timer, PKDPC dpc) {
    {
        std::lock_guard guard(hx::kernel::DispatcherLock());
        timer->Header.SignalState = 1;
        hx::kernel::WakeObjectWaiters(&timer->Header);
    }
    if (dpc != nullptr) {
        QueueDpc(dpc, reinterpret_cast<PVOID>(ULONG_PTR(timer->DueTime.QuadPart)), nullptr);
    }
}

void CallHost(HostTimer& h) {
    ++h.running;
    h.runner = hx::kernel::CurrentThreadId();
    h.callback();
    h.runner = 0;
    --h.running;
}

// The posted work holds the host timer, so that a cancel meanwhile does not free it.
void CallHostFromWorker(void* context) {
    auto* h = static_cast<HostTimer*>(context);
    bool cancelled;
    {
        std::lock_guard guard(TheTimerQueue().lock);
        cancelled = h->cancelled;
    }
    if (!cancelled) {
        CallHost(*h);
    }
}

// The real-time clock thread.
void ClockThreadMain() {
    hx::kernel::SetCurrentThreadLevel(hx::kernel::kClockThreadLevel);
    TimerQueue& q = TheTimerQueue();
    std::unique_lock lock(q.lock);
    for (;;) {
        if (hx::kernel::ClockIsManual() || q.byDue.empty()) {
            q.changed.wait(lock);
            continue;
        }
        const LONGLONG now = hx::kernel::InterruptTimeNow();
        LONGLONG due;
        PKTIMER timer = PopDueLocked(q, now, &due);
        if (timer == nullptr) {
            const LONGLONG wait = q.byDue.begin()->first.due - now;
            TraceKernel('w', q.byDue.begin()->first.due);
            q.changed.wait_for(lock, std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>(
                                         std::min<LONGLONG>(wait, 10000000)));
            continue;
        }
        auto host = q.hostTimers.find(timer);
        if (host != q.hostTimers.end()) {
            hx::kernel::PostPassiveWork(CallHostFromWorker, host->second.get(), host->second);
            continue;
        }
        // Under the queue's lock, so that a timer cancelled meanwhile is not touched after.
        TraceKernel('T', due);
        Expire(timer, timer->Dpc);
        TraceKernel('X', due);
    }
}

LONGLONG DueFrom(LARGE_INTEGER dueTime) {
    const LONGLONG now = hx::kernel::InterruptTimeNow();
    if (dueTime.QuadPart < 0) {
        LONGLONG due;
        return __builtin_sub_overflow(now, dueTime.QuadPart, &due) ? LLONG_MAX : due;
    }
    if (dueTime.QuadPart == 0) {
        return now;
    }
    // An absolute system time, as interrupt time.
    const LONGLONG offset = hx::kernel::SystemTimeNow() - now;
    return std::max(now, dueTime.QuadPart - offset);
}

// --- Passive-level work ------------------------------------------------------------------------
struct PassiveItem {
    void (*routine)(void*) = nullptr;
    void* context = nullptr;
    std::shared_ptr<void> hold;  // what the context lives in, kept until the routine has run
};

struct PassiveWork {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable drained;
    Ring<PassiveItem> queue;
    bool running = false;
    bool started = false;
    ULONG_PTR threadId = 0;
};

PassiveWork& ThePassiveWork() {
    static PassiveWork* w = new PassiveWork;
    return *w;
}

void PassiveThreadMain() {
    PassiveWork& w = ThePassiveWork();
    std::unique_lock lock(w.lock);
    w.threadId = hx::kernel::CurrentThreadId();
    for (;;) {
        w.work.wait(lock, [&] { return !w.queue.empty(); });
        PassiveItem item = std::move(w.queue.front());
        w.queue.pop_front();
        w.running = true;
        lock.unlock();
        item.routine(item.context);
        item.hold.reset();
        lock.lock();
        w.running = false;
        if (w.queue.empty()) {
            w.drained.notify_all();
        }
        hx::kernel::ActivityEnd();
    }
}

}  // namespace

namespace hx::kernel {

void PostPassiveWork(void (*routine)(void*), void* context, std::shared_ptr<void> hold) {
    PassiveWork& w = ThePassiveWork();
    std::lock_guard guard(w.lock);
    w.queue.push_back(PassiveItem{routine, context, std::move(hold)});
    ActivityBegin();
    if (!w.started) {
        w.started = true;
        std::thread(PassiveThreadMain).detach();
    }
    w.work.notify_one();
}

void DrainPassiveWork() {
    PassiveWork& w = ThePassiveWork();
    std::unique_lock lock(w.lock);
    if (w.started && w.threadId == CurrentThreadId()) {
        return;  // work posted by work: it runs next
    }
    w.drained.wait(lock, [&] { return w.queue.empty() && !w.running; });
}

// What one expiry set going is done: the DPCs and passive work it queued, and the threads it
// woke (a pipe's thread handing the bus its next transfer) are blocked again.
void Settle() {
    DrainDpcs("the clock advanced from a DPC");
    DrainPassiveWork();
    WaitUntilIdle();
}

void RunTimersUntil(LONGLONG target) {
    TimerQueue& q = TheTimerQueue();
    if (q.advancingThread.load() == CurrentThreadId()) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1015, 0, 0, 0,
                 "the clock advanced from a routine the clock is calling");
    }
    // A counted thread that advances the clock does not hold the computer busy meanwhile.
    struct Uncounted {
        bool counted = ThreadIsCounted();
        Uncounted() {
            if (counted) {
                ActivityEnd();
            }
        }
        ~Uncounted() {
            if (counted) {
                ActivityBegin();
            }
        }
    } uncounted;
    std::lock_guard advance(q.advanceLock);
    q.advancingThread = CurrentThreadId();
    struct Done {
        TimerQueue& q;
        ~Done() { q.advancingThread = 0; }
    } done{q};
    Settle();  // what the host started before the advance (a stream request) goes first
    for (;;) {
        LONGLONG due = 0;
        std::shared_ptr<HostTimer> host;
        // A wait's deadline before the next timer is a stop of its own: a thread that sleeps in
        // a loop sees each of its periods.
        const LONGLONG wake = NextWaitDeadline();
        bool waitFirst = false;
        {
            std::lock_guard guard(q.lock);
            waitFirst = wake <= target && (q.byDue.empty() || q.byDue.begin()->first.due > wake);
        }
        if (waitFirst) {
            SetManualTime(wake);
            Settle();
            continue;
        }
        {
            std::lock_guard guard(q.lock);
            PKTIMER timer = PopDueLocked(q, target, &due);
            if (timer == nullptr) {
                break;
            }
            if (due > InterruptTimeNow()) {
                SetManualTime(due);
            }
            auto h = q.hostTimers.find(timer);
            if (h != q.hostTimers.end()) {
                host = h->second;
            } else {
                Expire(timer, timer->Dpc);
            }
        }
        if (host) {
            CallHost(*host);
        }
        Settle();
    }
    if (target > InterruptTimeNow()) {
        SetManualTime(target);
    }
    Settle();
}

void TimersClockChanged() {
    TimerQueue& q = TheTimerQueue();
    { std::lock_guard guard(q.lock); }
    q.changed.notify_all();
}

void CheckFreedMemory(const void* begin, size_t size) {
    const auto* lo = static_cast<const UCHAR*>(begin);
    const auto* hi = lo + size;
    auto inside = [&](const void* p) {
        const auto* b = static_cast<const UCHAR*>(p);
        return b >= lo && b < hi;
    };
    {
        TimerQueue& q = TheTimerQueue();
        std::unique_lock lock(q.setLock);
        for (const auto& [timer, key] : q.set) {
            if (inside(timer)) {
                lock.unlock();
                BugCheck(TIMER_OR_DPC_INVALID, 0, reinterpret_cast<ULONG_PTR>(timer),
                         reinterpret_cast<ULONG_PTR>(begin), size,
                         "pool freed with a timer in it still set");
            }
        }
    }
    DpcQueue& d = TheDpcQueue();
    std::unique_lock lock(d.lock);
    for (size_t i = 0; i < d.queue.size(); ++i) {
        PKDPC dpc = d.queue[i];
        if (inside(dpc)) {
            lock.unlock();
            BugCheck(TIMER_OR_DPC_INVALID, 1, reinterpret_cast<ULONG_PTR>(dpc),
                     reinterpret_cast<ULONG_PTR>(begin), size,
                     "pool freed with a DPC in it still queued");
        }
    }
}

void ResetTimerResolution() {
    TimerQueue& q = TheTimerQueue();
    std::lock_guard guard(q.lock);
    q.resolutionRequests.clear();
    q.resolutionOrder.clear();
}

}  // namespace hx::kernel

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    *Dpc = KDPC{};
    Dpc->Type = kDpcObjectType;
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance) {
    Dpc->Importance = UCHAR(Importance);
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    CheckDpc(Dpc, "KeInsertQueueDpc on a DPC that is not initialised");
    return QueueDpc(Dpc, SystemArgument1, SystemArgument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    CheckDpc(Dpc, "KeRemoveQueueDpc on a DPC that is not initialised");
    DpcQueue& q = TheDpcQueue();
    std::lock_guard guard(q.lock);
    if (Dpc->DpcData == nullptr) {
        return FALSE;
    }
    for (size_t i = 0; i < q.queue.size(); ++i) {
        if (q.queue[i] == Dpc) {
            q.queue.erase(i);
            break;
        }
    }
    Dpc->DpcData = nullptr;
    if (q.queue.empty() && !q.running) {
        q.drained.notify_all();
    }
    hx::kernel::ActivityEnd();
    return TRUE;
}

void KeFlushQueuedDpcs() {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0,
                 "KeFlushQueuedDpcs above PASSIVE_LEVEL");
    }
    DrainDpcs("KeFlushQueuedDpcs from a DPC");
}

void KeInitializeTimer(PKTIMER Timer) {
    KeInitializeTimerEx(Timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    {
        // A timer initialised again while set is taken out of the queue first.
        TimerQueue& q = TheTimerQueue();
        std::lock_guard guard(q.lock);
        RemoveTimerLocked(q, Timer);
    }
    std::lock_guard guard(hx::kernel::DispatcherLock());
    *Timer = KTIMER{};
    Timer->Header.Type = Type == NotificationTimer ? kNotificationTimer : kSynchronizationTimer;
    Timer->Header.SignalState = 0;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    CheckTimer(Timer, "KeSetTimerEx on a timer that is not initialised");
    if (Period < 0) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1014, reinterpret_cast<ULONG_PTR>(Timer),
                 ULONG_PTR(LONG_PTR(Period)), 0, "KeSetTimerEx with a negative period");
    }
    if (Dpc != nullptr) {
        CheckDpc(Dpc, "KeSetTimerEx with a DPC that is not initialised");
    }
    const LONGLONG due = DueFrom(DueTime);
    {
        std::lock_guard guard(hx::kernel::DispatcherLock());
        Timer->Header.SignalState = 0;
    }
    TimerQueue& q = TheTimerQueue();
    bool wasSet;
    {
        std::lock_guard guard(q.lock);
        wasSet = RemoveTimerLocked(q, Timer);
        Timer->Dpc = Dpc;
        Timer->Period = Period;
        InsertTimerLocked(q, Timer, due);
        if (!q.threadStarted) {
            q.threadStarted = true;
            std::thread(ClockThreadMain).detach();
        }
    }
    q.changed.notify_all();
    return wasSet ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    CheckTimer(Timer, "KeCancelTimer on a timer that is not initialised");
    TimerQueue& q = TheTimerQueue();
    std::lock_guard guard(q.lock);
    return RemoveTimerLocked(q, Timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    CheckTimer(Timer, "KeReadStateTimer on a timer that is not initialised");
    std::lock_guard guard(hx::kernel::DispatcherLock());
    return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}

ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) {
    TimerQueue& q = TheTimerQueue();
    std::lock_guard guard(q.lock);
    if (SetResolution) {
        const ULONG wanted = std::clamp(DesiredTime, kFinestResolution, kDefaultResolution);
        q.resolutionRequests.insert(wanted);
        q.resolutionOrder.push_back(wanted);
    } else if (!q.resolutionOrder.empty()) {
        // Gives back the caller's latest request; with none outstanding nothing changes.
        const ULONG last = q.resolutionOrder.back();
        q.resolutionOrder.pop_back();
        q.resolutionRequests.erase(q.resolutionRequests.find(last));
    }
    return q.resolutionRequests.empty() ? kDefaultResolution : *q.resolutionRequests.begin();
}

ULONG HxTimerResolution() {
    TimerQueue& q = TheTimerQueue();
    std::lock_guard guard(q.lock);
    return q.resolutionRequests.empty() ? kDefaultResolution : *q.resolutionRequests.begin();
}

size_t HxTimerResolutionRequests() {
    TimerQueue& q = TheTimerQueue();
    std::lock_guard guard(q.lock);
    return q.resolutionRequests.size();
}

ULONG HxClockCallEvery(LONGLONG period, HxClockCallback callback) {
    if (period <= 0 || !callback) {
        return 0;
    }
    auto host = std::make_shared<HostTimer>();
    host->period = period;
    host->callback = std::move(callback);
    host->timer.Header.Type = kNotificationTimer;
    TimerQueue& q = TheTimerQueue();
    ULONG cookie;
    {
        std::lock_guard guard(q.lock);
        cookie = q.nextCookie++;
        q.hostTimers[&host->timer] = host;
        q.hostByCookie[cookie] = host;
        LONGLONG due;
        if (__builtin_add_overflow(hx::kernel::InterruptTimeNow(), period, &due)) {
            due = LLONG_MAX;
        }
        InsertTimerLocked(q, &host->timer, due);
        if (!q.threadStarted) {
            q.threadStarted = true;
            std::thread(ClockThreadMain).detach();
        }
    }
    q.changed.notify_all();
    return cookie;
}

void HxClockCancelCallback(ULONG cookie) {
    TimerQueue& q = TheTimerQueue();
    std::shared_ptr<HostTimer> host;
    {
        std::lock_guard guard(q.lock);
        auto it = q.hostByCookie.find(cookie);
        if (it == q.hostByCookie.end()) {
            return;
        }
        host = it->second;
        host->cancelled = true;
        RemoveTimerLocked(q, &host->timer);
        q.hostTimers.erase(&host->timer);
        q.hostByCookie.erase(it);
    }
    while (host->running.load() != 0 && host->runner.load() != hx::kernel::CurrentThreadId()) {
        std::this_thread::yield();
    }
}

void HxSetKernelTraceHook(HxKernelTraceHook hook) {
    g_traceHook = hook;
}
