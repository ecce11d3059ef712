// Events, mutexes, semaphores and waits on them, critical sections, sleeps and time. Every
// time-out is measured on the kernel stand-in's clock: in manual time a wait ends only when a
// test advances the clock past it.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <thread>

#include <hxwin32.h>
#include <mmsystem.h>
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace sync_detail {

// Runs Win32 waits under one dispatcher lock. A create call builds an object and gives it a
// handle, sharing it by name if it has one; a wait call resolves its handles and ends in WaitOn,
// which tries to take the objects, links itself to them and sleeps. The calls that signal change
// an object's state and wake its linked waits under that same lock, and a woken wait simply tries
// again. Critical sections stay outside this scheme, with a mutex and condition variable of their
// own, but report to the kernel when their sleepers stop and resume. Tick and performance counters
// read the clock that the deadlines use.
constexpr LONGLONG kUnitsPerMs = 10000;
// Upper bound for one timed sleep in WaitOn; a longer wait loops and works out what remains after
// each slice.
constexpr LONGLONG kLongestSlice = 36000000000LL;  // an hour, in 100 ns units

// Named objects belong to the simulated computer and live while a handle is open.
std::mutex& NamesLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Guarded by NamesLock. The map holds weak references, so a name does not keep its object alive;
// the handles do. Map and lock are allocated once and not destroyed, so threads still running at
// exit can use them.
std::map<std::u16string, std::weak_ptr<WaitObject>>& Names() {
    static auto* names = new std::map<std::u16string, std::weak_ptr<WaitObject>>;
    return *names;
}

// Finds a live object of the name, or registers `made` under it. Sets *existed.
std::shared_ptr<WaitObject> FindOrRegister(std::u16string_view name,
                                           const std::shared_ptr<WaitObject>& made,
                                           bool* existed) {
    std::lock_guard hold(NamesLock());
    auto& names = Names();
    const std::u16string key(name);  // names are case-sensitive, as Windows' object names
    auto it = names.find(key);
    if (it != names.end()) {
        // An entry can outlive its object. When lock() yields null the name counts as free, and
        // the code below replaces the entry if there is something to register.
        if (auto live = it->second.lock()) {
            *existed = true;
            return live;
        }
    }
    *existed = false;
    // OpenNamed passes null here: it only wants to look, and a null entry must not take the name.
    if (made)
        names[key] = made;
    // Drop entries whose objects are gone, so the table does not grow without bound.
    for (auto e = names.begin(); e != names.end();)
        e = e->second.expired() ? names.erase(e) : std::next(e);
    return made;
}

// Inserts a handle to the new object, or to the live one that already has the name; in that case
// `made` is dropped, and with it the initial state the caller put in it. A null or empty name
// gives an unnamed object that cannot be opened by name.
HANDLE CreateNamed(LPCWSTR name, std::shared_ptr<WaitObject> made, Kind kind) {
    if (!name || !*name) {
        SetError(ERROR_SUCCESS);
        return InsertHandle(std::move(made));
    }
    bool existed = false;
    auto object = FindOrRegister(name, made, &existed);
    // All kinds share one name table, so creating a mutex under the name of a live event fails
    // instead of returning a handle of the wrong kind.
    if (existed && object->GetKind() != kind)
        return Fail<HANDLE>(ERROR_INVALID_HANDLE, nullptr);
    HANDLE h = InsertHandle(object);
    // Set last, because the caller learns from the last error whether the object is new;
    // CreateMutexW relies on it too.
    SetError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenNamed(LPCWSTR name, Kind kind) {
    if (!name)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    bool existed = false;
    auto object = FindOrRegister(name, nullptr, &existed);
    if (!existed)
        return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, nullptr);
    if (object->GetKind() != kind)
        return Fail<HANDLE>(ERROR_INVALID_HANDLE, nullptr);
    return InsertHandle(object);
}

// The index satisfied (abandoned ones + WAIT_ABANDONED_0), or -1; dispatcher lock held.
LONG TryTake(const std::vector<std::shared_ptr<WaitObject>>& objects, bool all,
             ThreadRecord* self) {
    if (!all) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->Signaled(self))
                return LONG(i) + (objects[i]->Acquire(self) ? WAIT_ABANDONED_0 : 0);
        }
        return -1;
    }
    // Without this test an empty wait for all would fall through both loops and count as
    // satisfied.
    if (objects.empty())
        return -1;
    // Look at all objects before acquiring one. A wait for all must not hold some of them while it
    // sleeps for the rest.
    for (const auto& o : objects) {
        if (!o->Signaled(self))
            return -1;
    }
    bool abandoned = false;
    for (const auto& o : objects)
        abandoned = o->Acquire(self) || abandoned;
    return abandoned ? WAIT_ABANDONED_0 : 0;
}

// A wait linked to each of its objects while it lasts, so that their signals wake it
// (dispatcher lock held throughout).
class ObjectLinks {
public:
    ObjectLinks(const std::vector<std::shared_ptr<WaitObject>>& objects, UserWait* wait)
        : objects_(objects), wait_(wait) {
        for (const auto& o : objects_)
            o->waits.push_back(wait_);
    }
    // Removes one link per listed object, which matches the constructor even if the same object is
    // listed twice.
    ~ObjectLinks() {
        for (const auto& o : objects_)
            o->waits.erase(std::find(o->waits.begin(), o->waits.end(), wait_));
    }
    ObjectLinks(const ObjectLinks&) = delete;
    ObjectLinks& operator=(const ObjectLinks&) = delete;

private:
    const std::vector<std::shared_ptr<WaitObject>>& objects_;
    UserWait* wait_;
};

// Threads blocked in a wait now (dispatcher lock).
size_t g_blocked = 0;

// A quit request and a message sent by another thread count as well as posted ones. A thread
// without a queue has nothing to wake for.
bool QueueHasMessage(ThreadRecord* self) {
    return self->queue &&
           (!self->queue->posted.empty() || self->queue->quit || !self->queue->sends.empty());
}

}  // namespace sync_detail

using namespace sync_detail;

// Returns whether the previous owner ended without releasing the mutex, and clears that mark, so
// just one wait reports it. The owner may acquire again; each time adds one to `recursion` and
// needs its own ReleaseMutex. The mutex joins the thread's `owned` list only when ownership
// changes, so that AbandonOwnedMutexes can find it.
bool MutexObject::Acquire(ThreadRecord* self) {
    if (owner != self) {
        owner = self;
        self->owned.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    }
    ++recursion;
    const bool was = abandoned;
    abandoned = false;
    return was;
}

void AbandonOwnedMutexes(ThreadRecord* thread) {
    for (auto& weak : thread->owned) {
        if (auto m = weak.lock()) {
            // The list can still name mutexes that were released since, or that belong to another
            // thread by now. Only those still owned by this thread are abandoned.
            if (m->owner == thread) {
                m->owner = nullptr;
                m->recursion = 0;
                m->abandoned = true;
            }
        }
    }
    thread->owned.clear();
}

// Takes the dispatcher lock itself, unlike WakeObjectWaits, which SetEvent, ReleaseMutex and
// ReleaseSemaphore call with the lock already held.
void WakeAll() {
    std::lock_guard hold(hx::kernel::DispatcherLock());
    hx::kernel::WakeUserWaitersLocked();
}

void WakeThread(ThreadRecord* thread) {
    if (thread && thread->wait)
        thread->wait->Wake();
}

// Wakes all linked waits, not just one: which of them can proceed depends on their other objects
// and on who gets there first. The losers fail in TryTake and sleep again.
void WakeObjectWaits(WaitObject& object) {
    for (UserWait* w : object.waits)
        w->Wake();
}

ULONGLONG ClockMilliseconds() { return ULONGLONG(hx::kernel::InterruptTimeNow() / kUnitsPerMs); }

// Returns the WAIT_ value of the object taken, WAIT_OBJECT_0 plus the object count when
// `wakeOnMessage` is set and a message is there, or WAIT_TIMEOUT. Objects are tried before
// messages, and messages before the deadline, so a time-out of 0 still takes what is ready. An
// empty list can end only by message or deadline.
DWORD WaitOn(const std::vector<std::shared_ptr<WaitObject>>& objects, bool all, DWORD ms,
             bool wakeOnMessage) {
    ThreadRecord* self = CurrentThread();
    const bool bounded = ms != INFINITE;
    LONGLONG deadline = LLONG_MAX;
    // The cast comes before the multiplication: in 32 bits, any time-out above 429496 ms would
    // overflow.
    if (bounded)
        deadline = hx::kernel::InterruptTimeNow() + LONGLONG(ms) * kUnitsPerMs;
    std::unique_lock lock(hx::kernel::DispatcherLock());
    // Fast path: an object that is ready is taken without setting up a wait or its links.
    const LONG first = TryTake(objects, all, self);
    if (first >= 0)
        return DWORD(first);
    UserWait wait(self);
    if (bounded)
        wait.SetDeadline100ns(deadline);
    // Declared after `lock` and `wait`, so on every return the links are removed first, while the
    // lock is held and the wait they point to still exists.
    const ObjectLinks links(objects, &wait);
    for (;;) {
        const LONG taken = TryTake(objects, all, self);
        if (taken >= 0)
            return DWORD(taken);
        if (wakeOnMessage && QueueHasMessage(self))
            return WAIT_OBJECT_0 + DWORD(objects.size());
        // A slice of -1 sets no time limit on the sleep. That is also used for bounded waits in
        // manual time, where real time must not end the wait.
        LONGLONG slice = -1;
        if (bounded) {
            const LONGLONG remaining = deadline - hx::kernel::InterruptTimeNow();
            if (remaining <= 0)
                return WAIT_TIMEOUT;
            if (!hx::kernel::ClockIsManual())
                slice = std::min(remaining, kLongestSlice);
        }
        ++g_blocked;
        wait.Sleep100ns(lock, slice);  // a signal or the clock passing the deadline wakes us
        --g_blocked;
    }
}

}  // namespace hx::win32

using namespace hx::win32;

namespace {

// The shared pointers in `objects` keep the objects alive for the whole wait, even if another
// thread closes the handles meanwhile. One bad handle fails the call before anything is acquired.
DWORD WaitHandles(DWORD count, const HANDLE* handles, bool all, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return Fail<DWORD>(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    std::vector<std::shared_ptr<WaitObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto o = LookupHandle(handles[i]);
        if (!o || !o->Waitable())
            return Fail<DWORD>(ERROR_INVALID_HANDLE, WAIT_FAILED);
        objects.push_back(std::static_pointer_cast<WaitObject>(o));
    }
    return WaitOn(objects, all, ms, false);
}

}  // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitHandles(1, &hHandle, false, dwMilliseconds);
}
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL) {
    return WaitHandles(1, &hHandle, false, dwMilliseconds);
}
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    return WaitHandles(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
    auto e = std::make_shared<EventObject>();
    e->manual = bManualReset != FALSE;
    e->state = bInitialState != FALSE;
    return hx::win32::sync_detail::CreateNamed(lpName, e, Kind::Event);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
    return hx::win32::sync_detail::OpenNamed(lpName, Kind::Event);
}

BOOL SetEvent(HANDLE hEvent) {
    auto e = LookupAs<EventObject>(hEvent, Kind::Event);
    if (!e)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // State and wake-up change under one hold of the lock. A thread about to wait has either
    // linked itself already and is woken, or tries the event later and finds it set, so no signal
    // is lost.
    std::lock_guard hold(hx::kernel::DispatcherLock());
    e->state = true;
    WakeObjectWaits(*e);
    return TRUE;
}

// Wakes nobody, since clearing an event cannot satisfy a wait.
BOOL ResetEvent(HANDLE hEvent) {
    auto e = LookupAs<EventObject>(hEvent, Kind::Event);
    if (!e)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard hold(hx::kernel::DispatcherLock());
    e->state = false;
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    auto m = std::make_shared<MutexObject>();
    HANDLE h = hx::win32::sync_detail::CreateNamed(lpName, m, Kind::Mutex);
    // If the name already existed, `h` refers to the other object, not to `m`. The request for
    // initial ownership is then ignored, and the caller has to wait for the mutex.
    if (h && bInitialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::lock_guard hold(hx::kernel::DispatcherLock());
        m->Acquire(CurrentThread());
    }
    return h;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
    return hx::win32::sync_detail::OpenNamed(lpName, Kind::Mutex);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    auto m = LookupAs<MutexObject>(hMutex, Kind::Mutex);
    if (!m)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    ThreadRecord* self = CurrentThread();
    std::lock_guard hold(hx::kernel::DispatcherLock());
    if (m->owner != self)
        return Fail<BOOL>(ERROR_NOT_OWNER, FALSE);
    // Only the release that matches the first acquisition frees the mutex: taken three times, it
    // stays owned through two releases.
    if (--m->recursion > 0)
        return TRUE;
    m->owner = nullptr;
    WakeObjectWaits(*m);
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    auto s = std::make_shared<SemaphoreObject>();
    s->count = lInitialCount;
    s->maximum = lMaximumCount;
    return hx::win32::sync_detail::CreateNamed(lpName, s, Kind::Semaphore);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto s = LookupAs<SemaphoreObject>(hSemaphore, Kind::Semaphore);
    if (!s)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard hold(hx::kernel::DispatcherLock());
    // Written as a subtraction so that it cannot overflow, as count + release could. With a
    // maximum of 5 and a count of 3, releasing 3 fails because 3 > 2, and the count stays at 3;
    // releasing 2 passes.
    if (lReleaseCount <= 0 || s->count > s->maximum - lReleaseCount)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);  // ERROR_TOO_MANY_POSTS on Windows
    if (lpPreviousCount)
        *lpPreviousCount = s->count;
    s->count += lReleaseCount;
    WakeObjectWaits(*s);
    return TRUE;
}

// --- Critical sections: the state lives behind DebugInfo --------------------------------------
namespace {

struct SectionState {
    std::mutex lock;
    std::condition_variable free;
    ThreadRecord* owner = nullptr;
    LONG recursion = 0;
    // Counted threads asleep here; the leaving owner counts them running again before it wakes
    // them, so that a clock advance never finds the computer idle while one is about to run.
    LONG counted = 0;
    // Goes up by one at each final leave. Sleepers wait for it to change rather than for a free
    // section.
    ULONGLONG releases = 0;
};

SectionState* State(LPCRITICAL_SECTION cs) { return static_cast<SectionState*>(cs->DebugInfo); }

// Copies the state into the public fields for programs that read them; the code here decides by
// SectionState alone. Called with the section's lock held. LockCount is 0 while owned and -1 while
// free, whatever the recursion or the number of sleepers.
void PublishOwner(LPCRITICAL_SECTION cs, SectionState* s) {
    cs->RecursionCount = s->recursion;
    cs->OwningThread = s->owner ? reinterpret_cast<HANDLE>(ULONG_PTR(s->owner->id)) : nullptr;
    cs->LockCount = s->owner ? 0 : -1;
}

}  // namespace

// Must come before any other call on the section, since the others follow DebugInfo without a
// check. The state lives until DeleteCriticalSection.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    *lpCriticalSection = CRITICAL_SECTION{};
    lpCriticalSection->DebugInfo = new SectionState;
    lpCriticalSection->LockCount = -1;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                           DWORD dwSpinCount) {
    InitializeCriticalSection(lpCriticalSection);
    // Set after the initialization, which clears the whole structure. The value is only recorded;
    // EnterCriticalSection goes straight to sleep when the section is taken.
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    SectionState* s = State(lpCriticalSection);
    ThreadRecord* self = CurrentThread();
    std::unique_lock lock(s->lock);
    while (s->owner != nullptr && s->owner != self) {
        const bool counted = hx::kernel::ThreadIsCounted();
        if (counted) {
            ++s->counted;
            // Tells the kernel that this thread no longer runs. The `counted` entry made with it
            // obliges the leaving owner to call ActivityBegin for it.
            hx::kernel::ActivityEnd();
        }
        const ULONGLONG seen = s->releases;
        // Waits for a release, not for `owner` to be null. The leaving owner has counted this
        // thread as running again, so it must wake even if another thread took the section first;
        // it then loops, signs off once more and sleeps until the next release.
        s->free.wait(lock, [&] { return s->releases != seen; });
    }
    s->owner = self;
    ++s->recursion;
    PublishOwner(lpCriticalSection, s);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    SectionState* s = State(lpCriticalSection);
    ThreadRecord* self = CurrentThread();
    std::lock_guard lock(s->lock);
    if (s->owner != nullptr && s->owner != self)
        return FALSE;
    s->owner = self;
    ++s->recursion;
    PublishOwner(lpCriticalSection, s);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    SectionState* s = State(lpCriticalSection);
    {
        std::lock_guard lock(s->lock);
        if (s->owner != CurrentThread() || s->recursion <= 0)
            return;  // not the owner: Windows' behaviour is undefined; nothing changes here
        if (--s->recursion == 0) {
            s->owner = nullptr;
            ++s->releases;
            // With two counted sleepers this calls ActivityBegin twice and leaves `counted` at 0.
            // It happens under the lock, before the sleepers can run.
            for (; s->counted > 0; --s->counted)
                hx::kernel::ActivityBegin();
        }
        PublishOwner(lpCriticalSection, s);
    }
    // Has to wake all of them, since all were just counted as running. After an inner leave
    // `releases` is unchanged, so the sleepers stay in their wait.
    s->free.notify_all();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    delete State(lpCriticalSection);
    lpCriticalSection->DebugInfo = nullptr;
}

// --- Sleeps and time --------------------------------------------------------------------------
size_t HxBlockedWaits() {
    std::lock_guard hold(hx::kernel::DispatcherLock());
    return hx::win32::sync_detail::g_blocked;
}

void Sleep(DWORD dwMilliseconds) { SleepEx(dwMilliseconds, FALSE); }

DWORD SleepEx(DWORD dwMilliseconds, BOOL) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return 0;
    }
    // A wait on no objects ends only at its deadline, so INFINITE does not return. In manual time
    // the sleep lasts until the clock is advanced far enough.
    WaitOn({}, false, dwMilliseconds, false);
    return 0;
}

// The 32-bit counters wrap to 0 after 2^32 ms, about 49.7 days; GetTickCount64 does not. All three
// share one clock, so their values can be compared.
DWORD GetTickCount() { return DWORD(ClockMilliseconds()); }
ULONGLONG GetTickCount64() { return ClockMilliseconds(); }
DWORD timeGetTime() { return DWORD(ClockMilliseconds()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Raw clock units, which fit the fixed frequency below: a difference of 25000 is 2.5 ms.
    lpPerformanceCount->QuadPart = hx::kernel::InterruptTimeNow();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    lpFrequency->QuadPart = 10000000;  // the clock's 100 ns units
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    const ULONGLONG t = ULONGLONG(hx::kernel::SystemTimeNow());
    lpSystemTimeAsFileTime->dwLowDateTime = DWORD(t);
    lpSystemTimeAsFileTime->dwHighDateTime = DWORD(t >> 32);
}

// Splits the 100 ns count since 1601-01-01 into days and a rest within the day, then turns the
// days into a date. Fractions of a millisecond are cut off. For 116444736000000000 this gives
// 134774 days and no rest, which is 1970-01-01 00:00.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (!lpFileTime || !lpSystemTime)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const ULONGLONG t =
        (ULONGLONG(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    // Values with the top bit set are refused, as a FILETIME is read as a signed count.
    if (t >= 0x8000000000000000ULL)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    ULONGLONG ms = t / 10000;
    ULONGLONG days = ms / 86400000ULL;
    const ULONGLONG rest = ms % 86400000ULL;
    lpSystemTime->wMilliseconds = WORD(rest % 1000);
    lpSystemTime->wSecond = WORD(rest / 1000 % 60);
    lpSystemTime->wMinute = WORD(rest / 60000 % 60);
    lpSystemTime->wHour = WORD(rest / 3600000);
    // Taken before the loops below use up `days`. For 134774 days, 134775 % 7 is 4, a Thursday.
    lpSystemTime->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
    // Civil date from days since 1601-01-01 (a 400-year cycle start).
    ULONGLONG year = 1601 + 400 * (days / 146097);
    // 146097 is the length of 400 Gregorian years (400 * 365 + 97 leap days). Whole cycles are
    // skipped by division, so the loop steps through 399 years at most.
    days %= 146097;
    auto leap = [](ULONGLONG y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    for (;;) {
        const ULONGLONG len = leap(year) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        ++year;
    }
    static const int kMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    // `days` is now less than the length of the year, so the loop stops within the twelve months.
    // Day index 59 is 1 March in a common year (59 - 31 - 28 = 0) and 29 February in a leap year
    // (28 < 29).
    for (;; ++month) {
        const ULONGLONG len = ULONGLONG(kMonth[month] + (month == 1 && leap(year) ? 1 : 0));
        if (days < len)
            break;
        days -= len;
    }
    lpSystemTime->wYear = WORD(year);
    lpSystemTime->wMonth = WORD(month + 1);
    lpSystemTime->wDay = WORD(days + 1);
    return TRUE;
}

// The inverse of FileTimeToSystemTime: whole years, whole months and days are added up, then the
// time of day. wDayOfWeek is not read. 1601-01-02 00:00:01 is 1 day, 86401000 ms, and so
// 864010000000 units.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME lpFileTime) {
    if (!st || !lpFileTime || st->wYear < 1601 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > 31 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
        st->wMilliseconds > 999)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    auto leap = [](ULONGLONG y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static const int kMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ULONGLONG days = 0;
    for (ULONGLONG y = 1601; y < st->wYear; ++y)
        days += leap(y) ? 366 : 365;
    // Adds the months before the given one: for March 2000 that is 31 + 29 = 60 days, and for
    // January none.
    for (int m = 0; m + 1 < st->wMonth; ++m)
        days += ULONGLONG(kMonth[m] + (m == 1 && leap(st->wYear) ? 1 : 0));
    days += st->wDay - 1u;
    const ULONGLONG ms = days * 86400000ULL + st->wHour * 3600000ULL + st->wMinute * 60000ULL +
                         st->wSecond * 1000ULL + st->wMilliseconds;
    const ULONGLONG t = ms * 10000;
    lpFileTime->dwLowDateTime = DWORD(t);
    lpFileTime->dwHighDateTime = DWORD(t >> 32);
    return TRUE;
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, lpSystemTime);
}

// Local time is system time here; no zone offset is applied.
void GetLocalTime(LPSYSTEMTIME lpSystemTime) { GetSystemTime(lpSystemTime); }
