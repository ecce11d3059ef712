// Thread priorities: recorded per thread and answered back. The simulated computer schedules
// every thread alike, so a priority changes no timing.
#include <map>
#include <memory>
#include <mutex>

#include <windows.h>

#include "platform/win32/Win32Internal.h"

namespace hx::win32::thread_priority_detail {

// Keeps the last priority set for each thread in one map and answers normal for a thread with no
// entry. Both calls first turn the handle into a thread record, then hold the one lock while they
// use the map. The keys are weak pointers ordered by owner, so an entry keeps no thread alive and
// its place in the map stays valid after the record has gone.
struct Priorities {
    std::mutex lock;
    std::map<std::weak_ptr<ThreadRecord>, int, std::owner_less<std::weak_ptr<ThreadRecord>>> values;
};

Priorities& P() {
    // Never deleted, so a thread still running while statics are destroyed finds a live lock and
    // map.
    static auto* p = new Priorities;
    return *p;
}

std::shared_ptr<ThreadRecord> ThreadOf(HANDLE h) {
    // The pseudo handle is a constant that means the caller, so it is resolved by thread id
    // instead of by handle lookup.
    if (h == GetCurrentThread())
        return FindThread(GetCurrentThreadId());
    return LookupAs<ThreadRecord>(h, Kind::Thread);
}

bool Valid(int priority) {
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace hx::win32::thread_priority_detail

using namespace hx::win32;
using namespace hx::win32::thread_priority_detail;

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    auto t = ThreadOf(hThread);
    if (!t)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!Valid(nPriority))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard hold(P().lock);
    // Each set sweeps out ended threads, which bounds the map; erase returns the next iterator,
    // hence no increment in the loop header.
    for (auto it = P().values.begin(); it != P().values.end();)
        it = it->first.expired() ? P().values.erase(it) : std::next(it);
    P().values[t] = nPriority;
    return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
    auto t = ThreadOf(hThread);
    if (!t)
        return Fail<int>(ERROR_INVALID_HANDLE, THREAD_PRIORITY_ERROR_RETURN);
    std::lock_guard hold(P().lock);
    auto it = P().values.find(t);
    return it == P().values.end() ? THREAD_PRIORITY_NORMAL : it->second;
}
