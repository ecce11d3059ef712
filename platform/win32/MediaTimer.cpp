// winmm's multimedia timers over the clock's host callbacks: a one-shot timer cancels itself
// after its call.
#include <map>
#include <mutex>

#include <windows.h>
#include <wdk/hxkernel.h>

namespace hx::win32::mmtimer_detail {

// Turns a timer request into a repeating clock callback and keeps the link from id to cookie that
// decides whether a tick still reaches the program. timeSetEvent registers the callback and then
// stores its cookie; timeKillEvent removes the entry and cancels the callback. A tick checks both
// maps under the lock but calls the program without it, so the program can set or kill timers from
// its callback.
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
    // Milliseconds become units of 100 ns: a delay of 5 gives 50000.
    const ULONG cookie = HxClockCallEvery(LONGLONG(delay) * 10000, [=] {
        {
            std::lock_guard hold(Mt().lock);
            if (!Mt().cookies.count(id) || (!periodic && Mt().fired[id]))
                return;
            // The clock call repeats, so this mark lets just the first tick of a one-shot timer
            // through.
            if (!periodic)
                Mt().fired[id] = true;
        }
        callback(id, 0, user, 0, 0);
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
    HxClockCancelCallback(cookie);
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
    return period ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
MMRESULT timeEndPeriod(UINT period) {
    return period ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
