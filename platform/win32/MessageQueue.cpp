// Thread message queues without windows: posted messages, WM_QUIT, and waits that end when a
// message arrives. A queue is made on a thread's first message call.
#include <windows.h>

#include "platform/wdk/KernelInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace queue_detail {

// The calling thread's queue, made on first use (dispatcher lock held).
MessageQueue& OwnQueue(ThreadRecord* self) {
    if (!self->queue)
        self->queue = std::make_unique<MessageQueue>();
    return *self->queue;
}

// Both bounds are inclusive, and 0 with 0 means no filter. With low 0x100 and high 0x108, message
// 0x100 passes and 0x200 does not.
bool InRange(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0)
        return true;
    return message >= low && message <= high;
}

// Takes (or reads) the first message in the range; WM_QUIT comes when no other one matches.
bool Next(ThreadRecord* self, LPMSG msg, UINT low, UINT high, bool remove) {
    MessageQueue& q = OwnQueue(self);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        // Messages outside the range stay queued, in their order, for a later call.
        if (!InRange(it->message, low, high))
            continue;
        *msg = *it;
        if (remove)
            q.posted.erase(it);
        return true;
    }
    // Quit is a flag and not a queue entry, so it surfaces only after the loop above found no
    // match, and the filter applies to it as well.
    if (q.quit && InRange(WM_QUIT, low, high)) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = WPARAM(q.quitCode);
        msg->time = DWORD(ClockMilliseconds());
        if (remove)
            q.quit = false;
        return true;
    }
    return false;
}

// No window, or the -1 that asks for thread messages; PeekMessageW and GetMessageW refuse other
// handles.
bool Windowless(HWND hWnd) {
    return hWnd == nullptr || hWnd == reinterpret_cast<HWND>(LONG_PTR(-1));
}

}  // namespace queue_detail
}  // namespace hx::win32

using namespace hx::win32;
using namespace hx::win32::queue_detail;

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto target = FindThread(idThread);
    if (!target)
        return Fail<BOOL>(ERROR_INVALID_THREAD_ID, FALSE);
    {
        // The check of queue and done and the push share one lock hold, so the thread cannot be
        // marked done in between.
        std::lock_guard hold(hx::kernel::DispatcherLock());
        if (!target->queue || target->done)
            return Fail<BOOL>(ERROR_INVALID_THREAD_ID, FALSE);  // no queue yet, as on Windows
        MSG m{};
        m.message = Msg;
        m.wParam = wParam;
        m.lParam = lParam;
        m.time = DWORD(ClockMilliseconds());
        target->queue->posted.push_back(m);
    }
    WakeAll();
    return TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                  UINT wRemoveMsg) {
    if (!lpMsg)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!Windowless(hWnd))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    ThreadRecord* self = CurrentThread();
    std::lock_guard hold(hx::kernel::DispatcherLock());
    return Next(self, lpMsg, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE
                                                                                          : FALSE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, -1);
    if (!Windowless(hWnd))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, -1);
    ThreadRecord* self = CurrentThread();
    std::unique_lock lock(hx::kernel::DispatcherLock());
    // The predicate itself takes the message while the lock is held; a wake-up without a matching
    // message just goes back to waiting.
    hx::kernel::DispatcherWake().wait(
        lock, [&] { return Next(self, lpMsg, wMsgFilterMin, wMsgFilterMax, true); });
    // FALSE also comes for a WM_QUIT that was posted as an ordinary message, since just the
    // message number is tested.
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
    ThreadRecord* self = CurrentThread();
    std::unique_lock lock(hx::kernel::DispatcherLock());
    MessageQueue& q = OwnQueue(self);
    // Leaves the message in place, and returns at once when one is already queued.
    hx::kernel::DispatcherWake().wait(lock, [&] { return !q.posted.empty() || q.quit; });
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                DWORD dwMilliseconds, DWORD dwWakeMask) {
    // One slot is kept for the queue: with MAXIMUM_WAIT_OBJECTS at 64, at most 63 handles are
    // accepted.
    if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount && !pHandles))
        return Fail<DWORD>(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    // Shared pointers keep the objects alive through the wait even if a handle is closed
    // meanwhile.
    std::vector<std::shared_ptr<WaitObject>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto o = LookupHandle(pHandles[i]);
        if (!o || !o->Waitable())
            return Fail<DWORD>(ERROR_INVALID_HANDLE, WAIT_FAILED);
        objects.push_back(std::static_pointer_cast<WaitObject>(o));
    }
    ThreadRecord* self = CurrentThread();
    {
        std::lock_guard hold(hx::kernel::DispatcherLock());
        // PostThreadMessageW refuses a thread without a queue, so one is made before the wait
        // begins.
        OwnQueue(self);
    }
    const bool messages = (dwWakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
    // With nothing to wait for, this is a plain sleep until the time-out.
    if (objects.empty() && !messages)
        return WaitOn({}, false, dwMilliseconds, false);
    return WaitOn(objects, fWaitAll != FALSE, dwMilliseconds, messages);
}

void PostQuitMessage(int nExitCode) {
    ThreadRecord* self = CurrentThread();
    {
        std::lock_guard hold(hx::kernel::DispatcherLock());
        MessageQueue& q = OwnQueue(self);
        // A second call before the quit is taken just replaces the exit code.
        q.quit = true;
        q.quitCode = nExitCode;
    }
    WakeAll();
}

DWORD GetQueueStatus(UINT flags) {
    ThreadRecord* self = CurrentThread();
    std::lock_guard hold(hx::kernel::DispatcherLock());
    MessageQueue& q = OwnQueue(self);
    const DWORD posted = (!q.posted.empty() || q.quit) ? QS_POSTMESSAGE : 0;
    // The same bits go in both words: QS_POSTMESSAGE (8) gives 0x00080008 when it was asked for.
    return (posted & flags) | ((posted & flags) << 16);
}
