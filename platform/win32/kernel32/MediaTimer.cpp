// winmm's multimedia timers over the clock's host callbacks: a one-shot timer cancels itself
// after its call. The callbacks run on the timers' own thread, as winmm's do; the clock's call
// waits for each, so manual time stays deterministic and a killed timer's callback has ended
// when timeKillEvent returns.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>
#include <wdk/hxkernel.h>

namespace hx::win32::mmtimer_detail {

struct MediaTimers {
    std::mutex lock;
    std::map<UINT, ULONG> cookies;  // timer id -> clock callback
    std::map<UINT, bool> fired;     // one-shot timers that ran
    UINT next = 1;
};

MediaTimers& Mt() {
    static MediaTimers t;
    return t;
}

// The one thread the callbacks run on; it lives as long as the process (never freed, so that
// no static destructor pulls its state away under it).
struct TimerThread {
    std::mutex dispatch;  // one callback at a time
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    bool pending = false;
    bool started = false;
    std::thread::id id;
    // Clock callbacks of timers killed on the timer thread: the clock's caller cancels them
    // once the callback is over (cancelling there would wait for the very call that waits).
    std::vector<ULONG> deferred;
};

TimerThread& Tt() {
    static TimerThread* t = new TimerThread;
    return *t;
}

void TimerThreadMain() {
    TimerThread& t = Tt();
    std::unique_lock hold(t.lock);
    for (;;) {
        t.wake.wait(hold, [&] { return t.pending && t.job; });
        std::function<void()> job = std::move(t.job);
        t.job = nullptr;
        hold.unlock();
        job();
        hold.lock();
        t.pending = false;
        t.wake.notify_all();
    }
}

bool OnTimerThread() {
    TimerThread& t = Tt();
    std::lock_guard hold(t.lock);
    return t.started && t.id == std::this_thread::get_id();
}

// Runs the call on the timer thread and waits for it; then cancels what it killed.
void RunOnTimerThread(std::function<void()> call) {
    TimerThread& t = Tt();
    std::vector<ULONG> cancel;
    {
        std::lock_guard one(t.dispatch);
        std::unique_lock hold(t.lock);
        if (!t.started) {
            t.started = true;
            std::thread worker(TimerThreadMain);
            t.id = worker.get_id();
            worker.detach();
        }
        t.job = std::move(call);
        t.pending = true;
        t.wake.notify_all();
        t.wake.wait(hold, [&] { return !t.pending; });
        cancel.swap(t.deferred);
    }
    for (ULONG cookie : cancel)
        HxClockCancelCallback(cookie);
}

}  // namespace hx::win32::mmtimer_detail

using namespace hx::win32::mmtimer_detail;

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    if (!callback || delay == 0 || delay > 1000000)
        return 0;
    UINT id;
    {
        std::lock_guard hold(Mt().lock);
        id = Mt().next++;
    }
    const bool periodic = (flags & TIME_PERIODIC) != 0;
    const ULONG cookie = HxClockCallEvery(LONGLONG(delay) * 10000, [=] {
        {
            std::lock_guard hold(Mt().lock);
            if (!Mt().cookies.count(id) || (!periodic && Mt().fired[id]))
                return;
            if (!periodic)
                Mt().fired[id] = true;
        }
        RunOnTimerThread([=] {
            {
                // Killed while the call was on its way.
                std::lock_guard hold(Mt().lock);
                if (!Mt().cookies.count(id))
                    return;
            }
            callback(id, 0, user, 0, 0);
        });
    });
    if (!cookie)
        return 0;
    std::lock_guard hold(Mt().lock);
    Mt().cookies[id] = cookie;
    return id;
}

MMRESULT timeKillEvent(UINT id) {
    ULONG cookie;
    {
        std::lock_guard hold(Mt().lock);
        auto it = Mt().cookies.find(id);
        if (it == Mt().cookies.end())
            return 96;  // MMSYSERR_INVALPARAM
        cookie = it->second;
        Mt().cookies.erase(it);
        Mt().fired.erase(id);
    }
    if (OnTimerThread()) {
        std::lock_guard hold(Tt().lock);
        Tt().deferred.push_back(cookie);
        return TIMERR_NOERROR;
    }
    HxClockCancelCallback(cookie);
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
    return period ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
MMRESULT timeEndPeriod(UINT period) {
    return period ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
