// The stand-in's one clock: real time by default, moved only by hand in manual mode. Every time
// query and every wait time-out reads it.
#include <chrono>
#include <climits>
#include <mutex>

#include <wdk/hxkernel.h>
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kUnixEpochAs1601 = 116444736000000000LL;
constexpr ULONG kTimeIncrement = 156250;  // 15.625 ms ticks

LONGLONG SteadyNow() {
    using namespace std::chrono;
    return duration_cast<duration<LONGLONG, std::ratio<1, 10000000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}

LONGLONG WallNow() {
    using namespace std::chrono;
    return duration_cast<duration<LONGLONG, std::ratio<1, 10000000>>>(
               system_clock::now().time_since_epoch())
               .count() +
           kUnixEpochAs1601;
}

struct Clock {
    std::mutex lock;
    bool manual = false;
    LONGLONG steadyStart = SteadyNow();
    LONGLONG bias = 0;          // keeps interrupt time continuous across mode changes
    LONGLONG manualNow = 0;     // interrupt time in manual mode
    LONGLONG systemOffset = 0;  // system time minus interrupt time

    Clock() { systemOffset = WallNow(); }  // interrupt time starts at zero

    LONGLONG InterruptLocked() const {
        return manual ? manualNow : SteadyNow() - steadyStart + bias;
    }
};

Clock& TheClock() {
    static Clock clock;
    return clock;
}

}  // namespace

namespace hx::kernel {

LONGLONG InterruptTimeNow() {
    Clock& c = TheClock();
    std::lock_guard guard(c.lock);
    return c.InterruptLocked();
}

LONGLONG SystemTimeNow() {
    Clock& c = TheClock();
    std::lock_guard guard(c.lock);
    return c.InterruptLocked() + c.systemOffset;
}

bool ClockIsManual() {
    Clock& c = TheClock();
    std::lock_guard guard(c.lock);
    return c.manual;
}

void SetManualTime(LONGLONG interruptTime) {
    Clock& c = TheClock();
    {
        std::lock_guard guard(c.lock);
        if (c.manual && interruptTime > c.manualNow) {
            c.manualNow = interruptTime;
        }
    }
    WakeDueWaiters();
}

}  // namespace hx::kernel

void HxClockSetManual(bool manual) {
    Clock& c = TheClock();
    {
        std::lock_guard guard(c.lock);
        const LONGLONG now = c.InterruptLocked();
        if (manual && !c.manual) {
            c.manualNow = now;
        } else if (!manual && c.manual) {
            c.bias = now - (SteadyNow() - c.steadyStart);
        }
        if (!manual) {
            c.systemOffset = WallNow() - now;  // real time is the machine's time again
        }
        c.manual = manual;
    }
    hx::kernel::HostSchedulingFollowsClock();
    hx::kernel::WakeWaiters();
    hx::kernel::TimersClockChanged();
}

bool HxClockIsManual() {
    return hx::kernel::ClockIsManual();
}

void HxClockAdvance(LONGLONG hundredNanoseconds) {
    if (hundredNanoseconds < 0) {
        return;  // time never runs backwards
    }
    Clock& c = TheClock();
    LONGLONG target = 0;
    bool manual;
    {
        std::lock_guard guard(c.lock);
        manual = c.manual;
        if (manual) {
            if (__builtin_add_overflow(c.manualNow, hundredNanoseconds, &target)) {
                target = LLONG_MAX;
            }
        } else {
            c.bias += hundredNanoseconds;
        }
    }
    if (manual) {
        // Every timer due on the way fires at its own time; the DPCs have run on return.
        const KIRQL irql = KeGetCurrentIrql();
        if (irql != PASSIVE_LEVEL) {
            hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0,
                                 "HxClockAdvance above PASSIVE_LEVEL");
        }
        hx::kernel::RunTimersUntil(target);
    } else {
        hx::kernel::WakeWaiters();
        hx::kernel::TimersClockChanged();
    }
}

void HxClockSetSystemTime(LONGLONG systemTime100ns) {
    Clock& c = TheClock();
    {
        std::lock_guard guard(c.lock);
        c.systemOffset = systemTime100ns - c.InterruptLocked();
    }
    hx::kernel::WakeWaiters();
    hx::kernel::TimersClockChanged();
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = hx::kernel::SystemTimeNow();
}

ULONGLONG KeQueryInterruptTime() {
    return ULONGLONG(hx::kernel::InterruptTimeNow());
}

void KeQueryTickCount(PLARGE_INTEGER TickCount) {
    TickCount->QuadPart = hx::kernel::InterruptTimeNow() / kTimeIncrement;
}

ULONG KeQueryTimeIncrement() {
    return kTimeIncrement;
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    if (PerformanceFrequency != nullptr) {
        PerformanceFrequency->QuadPart = 10000000;  // the clock's own 100 ns resolution
    }
    LARGE_INTEGER counter;
    counter.QuadPart = hx::kernel::InterruptTimeNow();
    return counter;
}

void KeStallExecutionProcessor(ULONG MicroSeconds) {
    // A busy wait on the machine's time: stalls are short and do not move the manual clock.
    const LONGLONG end = SteadyNow() + LONGLONG(MicroSeconds) * 10;
    while (SteadyNow() < end) {
    }
}

namespace {

void StoreSystemTime(volatile KSYSTEM_TIME& t, LONGLONG value) {
    // Readers take High1Time, LowPart, High2Time and retry while the highs differ, so the
    // writer stores them in the opposite order.
    t.High2Time = LONG(value >> 32);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    t.LowPart = ULONG(value);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    t.High1Time = LONG(value >> 32);
}

}  // namespace

const volatile KUSER_SHARED_DATA* HxSharedUserData() {
    static KUSER_SHARED_DATA page{};
    static std::mutex writer;
    std::lock_guard guard(writer);
    LONGLONG interrupt;
    LONGLONG system;
    {
        Clock& c = TheClock();
        std::lock_guard clockGuard(c.lock);
        interrupt = c.InterruptLocked();
        system = interrupt + c.systemOffset;
    }
    volatile KUSER_SHARED_DATA& p = page;
    p.TickCountMultiplier = ULONG((ULONGLONG(kTimeIncrement) << 24) / 10000);
    p.TickCountLowDeprecated = ULONG(interrupt / kTimeIncrement);
    StoreSystemTime(p.InterruptTime, interrupt);
    StoreSystemTime(p.SystemTime, system);
    StoreSystemTime(p.TimeZoneBias, 0);
    return &page;
}
