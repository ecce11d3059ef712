// How the host schedules the threads that stand for the platform's. On the platform the clock
// interrupt preempts everything, DISPATCH_LEVEL (every DPC, and any thread holding a spin lock)
// preempts every thread, and threads of the real-time priority class (16 to 31) preempt every
// ordinary one. In real time the host follows that order with real-time policies where it grants
// them (root or CAP_SYS_NICE), so that a busy or loaded host delays neither a DPC, nor a spin
// lock's holder that a DPC waits for, nor a real-time thread's work past what the platform would;
// a host that runs the machine in real time for someone asks for that
// (HxFollowPlatformPriorities); in manual time nothing waits on the host's time and every thread
// is an ordinary one.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <wdk/hxkernel.h>

#include "platform/wdk/KernelInternal.h"

namespace hx::kernel {

// One host thread's place in the order.
struct HostThread {
    HostThread() : tid(gettid()) {}
    ~HostThread();

    pid_t tid;
    std::atomic<int> base{kOrdinaryLevel};     // its own level
    std::atomic<bool> raised{false};           // at DISPATCH_LEVEL or above
    std::atomic<int> applied{kOrdinaryLevel};  // the level the host runs it at

    int Level() const {
        return std::max<int>(base, raised ? kDispatchThreadLevel : kOrdinaryLevel);
    }
};

}  // namespace hx::kernel

namespace {

using hx::kernel::HostThread;

constexpr int kFifoPriority[] = {0, 1, 2, 3};  // per level, above the ordinary

struct Registry {
    std::mutex lock;
    std::set<HostThread*> above;  // the threads with a level above the ordinary, or run so
    bool realTime = !hx::kernel::ClockIsManual();
    bool followed = false;  // a host asked for the platform's order
    bool refused = false;   // the host refused a real-time policy once: it is not asked again
};

Registry& TheRegistry() {
    static auto* r = new Registry;  // threads may end while the process's statics go
    return *r;
}

// Whether threads run at their levels now: asked for, real time, and not refused.
std::atomic<bool> g_active{false};

thread_local HostThread t_self;

void SetPolicy(HostThread& t, int level) {
    sched_param param{};
    param.sched_priority = kFifoPriority[level];
    // The threads it starts begin as ordinary ones, whatever it runs at then; those that stand
    // for the platform's take their own level.
    const int policy = (level ? SCHED_FIFO : SCHED_OTHER) | SCHED_RESET_ON_FORK;
    if (sched_setscheduler(t.tid, policy, &param) == 0) {
        t.applied = level;
    }
}

// The level the host should run t at now.
int Desired(const HostThread& t) {
    return g_active ? t.Level() : hx::kernel::kOrdinaryLevel;
}

// Caller holds r.lock.
void ApplyLocked(Registry& r, HostThread& t) {
    const int level = Desired(t);
    if (level != t.applied) {
        SetPolicy(t, level);
        if (level != hx::kernel::kOrdinaryLevel && t.applied != level) {
            // Refused: every thread goes back to the ordinary policy and stays there.
            r.refused = true;
            g_active = false;
            for (HostThread* other : r.above) {
                SetPolicy(*other, hx::kernel::kOrdinaryLevel);
            }
            r.above.clear();
            SetPolicy(t, hx::kernel::kOrdinaryLevel);
        }
    }
    if (t.Level() != hx::kernel::kOrdinaryLevel || t.applied != hx::kernel::kOrdinaryLevel) {
        r.above.insert(&t);
    } else {
        r.above.erase(&t);
    }
}

// Caller holds r.lock.
void UpdateLocked(Registry& r) {
    const bool active = r.followed && r.realTime && !r.refused;
    if (active == g_active) {
        return;
    }
    g_active = active;
    const std::set<HostThread*> above = r.above;
    for (HostThread* t : above) {
        ApplyLocked(r, *t);
    }
}

void Apply(HostThread& t) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    ApplyLocked(r, t);
}

}  // namespace

namespace hx::kernel {

HostThread::~HostThread() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.above.erase(this);
}

HostThread* CurrentHostThread() {
    return &t_self;
}

void SetCurrentThreadLevel(int level) {
    t_self.base = level;
    Apply(t_self);
}

namespace {

int LevelOfPriority(KPRIORITY priority) {
    return priority >= LOW_REALTIME_PRIORITY ? kRealTimeClassLevel : kOrdinaryLevel;
}

}  // namespace

void AttachSystemThread(HostThread** slot, const std::atomic<KPRIORITY>& priority) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    *slot = &t_self;
    t_self.base = LevelOfPriority(priority);
    ApplyLocked(r, t_self);
}

void DetachSystemThread(HostThread** slot) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    *slot = nullptr;
}

void SystemThreadPriorityChanged(HostThread* const* slot, KPRIORITY priority) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    if (*slot != nullptr) {
        (*slot)->base = LevelOfPriority(priority);
        ApplyLocked(r, **slot);
    }
}

void EnterDispatchLevel() {
    HostThread& t = t_self;
    t.raised = true;
    if (Desired(t) != t.applied) {
        Apply(t);
    }
}

void LeaveDispatchLevel() {
    HostThread& t = t_self;
    t.raised = false;
    if (Desired(t) != t.applied) {
        Apply(t);
    }
}

void HostSchedulingFollowsClock() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.realTime = !ClockIsManual();
    UpdateLocked(r);
}

}  // namespace hx::kernel

void HxFollowPlatformPriorities(bool follow) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.followed = follow;
    UpdateLocked(r);
}

bool HxPlatformPrioritiesFollowed() {
    return g_active;
}

HxRealTimeClass::HxRealTimeClass() : m_Previous(hx::kernel::CurrentHostThread()->base) {
    hx::kernel::SetCurrentThreadLevel(std::max<int>(m_Previous, hx::kernel::kRealTimeClassLevel));
}

HxRealTimeClass::~HxRealTimeClass() {
    hx::kernel::SetCurrentThreadLevel(m_Previous);
}
