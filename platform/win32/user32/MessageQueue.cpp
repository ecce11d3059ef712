// Thread message queues: posted messages, sent ones from other threads, WM_QUIT, WM_PAINT,
// timers, and waits that end when a message arrives. A queue is made on a thread's first message
// call.
#include <algorithm>
#include <chrono>

#include <hxuser.h>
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

bool InRange(UINT message, UINT low, UINT high) {
    // Two zeros mean no filter at all, not the single message 0.
    if (low == 0 && high == 0)
        return true;
    return message >= low && message <= high;
}

// Takes (or reads) the first message in the range for the window filter, in Windows' order:
// posted messages (input included), WM_QUIT, WM_PAINT, then due timers.
bool Next(ThreadRecord* self, LPMSG msg, HWND filter, UINT low, UINT high, bool remove) {
    MessageQueue& q = OwnQueue(self);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!InRange(it->message, low, high) || !WindowPassesFilter(filter, it->hwnd))
            continue;
        *msg = *it;
        // The erase invalidates the iterator, which is harmless only because the function returns
        // right after it.
        if (remove)
            q.posted.erase(it);
        return true;
    }
    // Quit is a flag rather than a queued message, so it shows only when no posted message
    // matches. The window filter is not applied to it.
    if (q.quit && InRange(WM_QUIT, low, high)) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = WPARAM(q.quitCode);
        msg->time = DWORD(ClockMilliseconds());
        if (remove)
            q.quit = false;
        return true;
    }
    // `remove` plays no part here: as on Windows, retrieving a WM_PAINT does not use it up.
    if (InRange(WM_PAINT, low, high) && NextPaint(self, filter, msg))
        return true;
    if (InRange(WM_TIMER, low, high)) {
        const ULONGLONG now = ClockMilliseconds();
        for (TimerRecord& t : q.timers) {
            if (t.due > now || !WindowPassesFilter(filter, t.hwnd))
                continue;
            *msg = MSG{};
            msg->hwnd = t.hwnd;
            msg->message = WM_TIMER;
            msg->wParam = t.id;
            msg->lParam = reinterpret_cast<LPARAM>(t.proc);
            msg->time = DWORD(now);
            // The next due time counts from now, not from the old one, so missed periods merge
            // into one message: a 100 ms timer due at 1000 and taken at 1350 is due next at 1450.
            if (remove)
                t.due = now + t.elapse;
            return true;
        }
    }
    return false;
}

// The earliest timer's due time, for a wait in real time.
ULONGLONG NextTimerDue(ThreadRecord* self) {
    // The largest value stands for "no timer"; GetMessageW tests for it.
    ULONGLONG due = ~0ull;
    for (const TimerRecord& t : OwnQueue(self).timers)
        due = std::min(due, t.due);
    return due;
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
        std::lock_guard hold(hx::kernel::DispatcherLock());
        if (!target->queue || target->done)
            return Fail<BOOL>(ERROR_INVALID_THREAD_ID, FALSE);  // no queue yet, as on Windows
        MSG m{};
        m.message = Msg;
        m.wParam = wParam;
        m.lParam = lParam;
        m.time = DWORD(ClockMilliseconds());
        // Pushing and waking happen under one hold of the dispatcher lock, which GetMessageW also
        // holds while it looks through the queue and prepares to sleep.
        target->queue->posted.push_back(m);
        WakeThread(target.get());
    }
    return TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    ThreadRecord* self = CurrentThread();
    std::unique_lock lock(hx::kernel::DispatcherLock());
    // Messages sent by other threads are delivered first, even when the peek then finds nothing.
    DeliverSends(lock, self);
    return Next(self, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, -1);
    ThreadRecord* self = CurrentThread();
    std::unique_lock lock(hx::kernel::DispatcherLock());
    UserWait wait(self);
    for (;;) {
        DeliverSends(lock, self);
        if (Next(self, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true))
            break;
        // Worked out again on each pass, since messages handled in between may have added or
        // removed timers.
        const ULONGLONG due = NextTimerDue(self);
        wait.SetDeadline(due);  // the manual clock wakes us when the first timer is due
        // Read by HxThreadWaitsForInput, under the same lock.
        self->messageWait = true;
        if (due != ~0ull && !hx::kernel::ClockIsManual()) {
            const ULONGLONG now = ClockMilliseconds();
            // Sleeps between 1 and 50 ms at a time: a timer 120 ms away takes sleeps of about 50,
            // 50 and 20. The 1 covers a timer that is due but shut out by the filter, which would
            // otherwise make the loop spin.
            wait.Sleep(lock, due > now ? LONGLONG(std::min<ULONGLONG>(due - now, 50)) : 1);
        } else {
            wait.Sleep(lock);
        }
        self->messageWait = false;
    }
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
    ThreadRecord* self = CurrentThread();
    std::unique_lock lock(hx::kernel::DispatcherLock());
    MessageQueue& q = OwnQueue(self);
    UserWait wait(self);
    for (;;) {
        DeliverSends(lock, self);
        MSG probe;
        // Next is called without removing, so the message stays for the caller's own GetMessageW
        // or PeekMessageW.
        if (!q.posted.empty() || q.quit || Next(self, &probe, nullptr, 0, 0, false))
            return TRUE;
        wait.SetDeadline(NextTimerDue(self));
        wait.Sleep(lock);
    }
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                DWORD dwMilliseconds, DWORD dwWakeMask) {
    // One handle fewer than the general limit, 63 instead of 64, as on Windows.
    if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount && !pHandles))
        return Fail<DWORD>(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    std::vector<std::shared_ptr<WaitObject>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto o = LookupHandle(pHandles[i]);
        if (!o || !o->Waitable())
            return Fail<DWORD>(ERROR_INVALID_HANDLE, WAIT_FAILED);
        // The shared pointers keep the objects alive for the whole wait, even if another thread
        // closes a handle.
        objects.push_back(std::static_pointer_cast<WaitObject>(o));
    }
    ThreadRecord* self = CurrentThread();
    {
        std::lock_guard hold(hx::kernel::DispatcherLock());
        // The queue has to exist before the wait, because PostThreadMessageW refuses a thread
        // without one.
        OwnQueue(self);
    }
    // Either of these two bits lets messages end the wait; a mask with neither waits for the
    // handles alone.
    const bool messages = (dwWakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
    if (objects.empty() && !messages)
        return WaitOn({}, false, dwMilliseconds, false);
    return WaitOn(objects, fWaitAll != FALSE, dwMilliseconds, messages);
}

void PostQuitMessage(int nExitCode) {
    ThreadRecord* self = CurrentThread();
    std::lock_guard hold(hx::kernel::DispatcherLock());
    MessageQueue& q = OwnQueue(self);
    // Nothing is pushed, so messages already posted are still handed out first. A second call
    // before the quit is taken replaces the exit code.
    q.quit = true;
    q.quitCode = nExitCode;
}

bool HxThreadWaitsForInput(DWORD threadId) {
    auto thread = FindThread(threadId);
    if (!thread)
        return false;
    std::lock_guard hold(hx::kernel::DispatcherLock());
    const MessageQueue* q = thread->queue.get();
    // messageWait stays set until the thread runs again, so the queue is tested too: a thread that
    // has been posted to but has not woken yet does not count as waiting.
    return thread->messageWait && q && q->posted.empty() && q->sends.empty() && !q->quit;
}

DWORD GetQueueStatus(UINT flags) {
    ThreadRecord* self = CurrentThread();
    std::lock_guard hold(hx::kernel::DispatcherLock());
    MessageQueue& q = OwnQueue(self);
    const DWORD posted = (!q.posted.empty() || q.quit) ? QS_POSTMESSAGE : 0;
    // The same bits go into both words: with a message posted and QS_POSTMESSAGE (8) asked for,
    // the result is 0x00080008.
    return (posted & flags) | ((posted & flags) << 16);
}
