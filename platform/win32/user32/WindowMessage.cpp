// The default window procedure, messages sent and posted, translation and dispatch, registered
// messages and timers.
#include <algorithm>

#include <windows.h>

#include "platform/win32/user32/WindowInternal.h"

using namespace hx::win32;
using namespace hx::win32::window_detail;

// The lock is a plain mutex, so a case that reads or changes the record does that in a short block
// and lets go before it paints or sends. Each case looks the handle up anew and copes with a
// window that has gone.
LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(h);
            return 0;
        case WM_CANCELMODE:
            // A window that is disabled (a modal window opening over it) lets the mouse go.
            if (GetCapture() == h)
                ReleaseCapture();
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a WM_SYSCOMMAND wp belong to the system, so they are masked off
            // first: 0xF063 still counts as SC_CLOSE, 0xF060.
            if ((wp & 0xFFF0) == SC_CLOSE)
                Send(h, WM_CLOSE);
            else if ((wp & 0xFFF0) == SC_MINIMIZE)
                ShowWindow(h, SW_MINIMIZE);
            else if ((wp & 0xFFF0) == SC_RESTORE)
                ShowWindow(h, SW_RESTORE);
            return 0;
        case WM_NCHITTEST: {
            std::lock_guard hold(Lock());
            auto w = Find(h);
            if (!w)
                return HTNOWHERE;
            // A disabled window (an owner under its modal window) takes no mouse input.
            if (w->style & WS_DISABLED)
                return HTERROR;
            // lp holds screen coordinates. With the window's origin at (100, 50), a point at (110,
            // 60) becomes (10, 10), which is above kCaption (22) and so in the caption bar if the
            // window has one.
            const POINT o = ScreenOrigin(*w);
            const int x = GET_X_LPARAM(lp) - o.x;
            const int y = GET_Y_LPARAM(lp) - o.y;
            if (!HasCaption(*w) || y >= kCaption)
                return HTCLIENT;
            const CaptionBoxes b = CaptionLayout(w->style, w->rect.right - w->rect.left);
            // The boxes lie inside the caption bar, so they must be tested before the point is
            // given to HTCAPTION, or a click on them would start a drag.
            if (InBox(b.close, x, y))
                return HTCLOSE;
            if (InBox(b.minimize, x, y))
                return HTMINBUTTON;
            return HTCAPTION;
        }
        case WM_NCLBUTTONDOWN:
            // Only the caption acts on the press, by entering the move loop. A press on a box does
            // nothing yet; WM_NCLBUTTONUP acts on it.
            if (wp == HTCAPTION)
                CaptionDrag(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return 0;
        // The close box goes through WM_SYSCOMMAND, then WM_CLOSE, then DestroyWindow, so the
        // window's own procedure can step in at either message, for instance to ask about unsaved
        // work.
        case WM_NCLBUTTONUP:
            // A click on a caption box: the button went down and comes up on it.
            if (wp == HTCLOSE)
                Send(h, WM_SYSCOMMAND, SC_CLOSE, lp);
            else if (wp == HTMINBUTTON)
                Send(h, WM_SYSCOMMAND, SC_MINIMIZE, lp);
            return 0;
        case WM_NCPAINT: {
            bool active;
            {
                std::lock_guard hold(Lock());
                auto w = Find(h);
                // A window that is gone counts as inactive.
                active = w && w->ncActive;
            }
            PaintNonClient(h, active);
            return 0;
        }
        // The state is kept in the record because later WM_NCPAINT and WM_SETTEXT messages redraw
        // the caption from it. TRUE lets the change of activation go ahead.
        case WM_NCACTIVATE: {
            {
                std::lock_guard hold(Lock());
                if (auto w = Find(h))
                    w->ncActive = wp != FALSE;
            }
            PaintNonClient(h, wp != FALSE);
            return TRUE;
        }
        case WM_MOUSEACTIVATE:
            return MA_ACTIVATE;
        case WM_INPUTLANGCHANGEREQUEST:
            ActivateKeyboardLayout(reinterpret_cast<HKL>(lp), 0);
            return 0;
        case WM_SETREDRAW: {
            // Off, nothing in the window is marked for painting; on again, what changed
            // meanwhile is drawn once something invalidates it.
            std::lock_guard hold(Lock());
            if (auto w = Find(h))
                w->noRedraw = wp == FALSE;
            return 0;
        }
        // The previous icon goes back to the sender and is not destroyed here.
        case WM_SETICON: {
            std::lock_guard hold(Lock());
            auto w = Find(h);
            if (!w)
                return 0;
            HICON old = w->icon;
            w->icon = reinterpret_cast<HICON>(lp);
            return reinterpret_cast<LRESULT>(old);
        }
        // The text is copied, so the sender may free its buffer afterwards. Only a visible caption
        // is redrawn, once the lock is released.
        case WM_SETTEXT: {
            bool active = false, caption = false;
            {
                std::lock_guard hold(Lock());
                if (auto w = Find(h)) {
                    w->text = std::u16string(View(reinterpret_cast<LPCWSTR>(lp)));
                    caption = HasCaption(*w) && (w->style & WS_VISIBLE);
                    active = w->ncActive;
                }
            }
            if (caption)
                PaintNonClient(h, active);
            return TRUE;
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard hold(Lock());
            auto w = Find(h);
            return w ? LRESULT(w->text.size()) : 0;
        }
        case WM_GETTEXT: {
            std::lock_guard hold(Lock());
            auto w = Find(h);
            auto* out = reinterpret_cast<LPWSTR>(lp);
            if (!w || !out || wp == 0)
                return 0;
            // wp counts the terminator too: with wp 4 and the text "Notepad", three characters are
            // copied, out[3] becomes zero and 3 is returned. The test for wp 0 above keeps wp - 1
            // from wrapping round to a huge count.
            const size_t n = std::min<size_t>(w->text.size(), wp - 1);
            std::copy_n(w->text.data(), n, out);
            out[n] = 0;
            return LRESULT(n);
        }
        case WM_ERASEBKGND: {
            HBRUSH brush;
            {
                std::lock_guard hold(Lock());
                auto w = Find(h);
                brush = w && w->cls ? w->cls->background : nullptr;
            }
            // Answering 0 tells BeginPaint that nothing was erased, and it then sets fErase for
            // the painter.
            if (!brush)
                return 0;
            RECT rc;
            GetClientRect(h, &rc);
            FillRect(reinterpret_cast<HDC>(wp), &rc, brush);
            return 1;
        }
        // Even with nothing to draw the pair is needed: BeginPaint clears needsPaint and has the
        // background erased, and EndPaint releases the DC.
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(h, &ps);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_QUERYENDSESSION:
            return TRUE;
        default:
            return 0;
    }
}

// A null procedure answers 0; it does not fall back to DefWindowProcW as DispatchMessageW does.
LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return proc ? proc(h, msg, wp, lp) : 0;
}

BOOL PostMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (!h)
        return PostThreadMessageW(GetCurrentThreadId(), msg, wp, lp);
    {
        std::lock_guard hold(Lock());
        if (h == HWND_BROADCAST) {
            // Posting runs no window procedure, so the list can be walked in place under the lock.
            // It holds top-level windows only; children get no broadcast.
            for (HWND t : D().z)
                if (auto w = Find(t))
                    PostLocked(t, *w, msg, wp, lp);
        } else {
            auto w = Find(h);
            if (!w)
                return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
            PostLocked(h, *w, msg, wp, lp);
        }
    }
    return TRUE;
}

LRESULT SendMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (h == HWND_BROADCAST) {
        std::vector<HWND> all;
        {
            std::lock_guard hold(Lock());
            // The list is copied because the lock may not be held while procedures run, and a
            // procedure may create, destroy or reorder windows during the walk.
            all = D().z;
        }
        for (HWND t : all)
            Send(t, msg, wp, lp);
        return 0;
    }
    bool ok = false;
    LRESULT r = Deliver(h, msg, wp, lp, INFINITE, &ok);
    if (!ok)
        SetError(ERROR_INVALID_WINDOW_HANDLE);
    return r;
}

LRESULT SendMessageTimeoutW(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT, UINT timeout,
                            PDWORD_PTR result) {
    if (h == HWND_BROADCAST) {
        std::vector<HWND> all;
        {
            std::lock_guard hold(Lock());
            all = D().z;
        }
        // The timeout applies to each window in turn: three windows that do not answer within 1000
        // ms can hold the caller for about three seconds.
        for (HWND t : all)
            Deliver(t, msg, wp, lp, timeout, nullptr);
        if (result)
            *result = 0;
        return TRUE;
    }
    bool ok = false;
    LRESULT r = Deliver(h, msg, wp, lp, timeout, &ok);
    // Whatever kept the send from being answered is reported as a timeout, and *result is left as
    // it was.
    if (!ok)
        return Fail<LRESULT>(ERROR_TIMEOUT, 0);
    if (result)
        *result = DWORD_PTR(r);
    return TRUE;
}

BOOL TranslateMessage(const MSG* m) {
    if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN))
        return FALSE;
    const UINT vk = UINT(m->wParam);
    char16_t c = 0;
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    // Letter key codes equal upper-case ASCII, so without Shift 'B' (0x42) becomes 0x42 - 0x41 +
    // 0x61 = 0x62, 'b'.
    if (vk >= 'A' && vk <= 'Z')
        c = shift ? char16_t(vk) : char16_t(vk - 'A' + 'a');
    else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK ||
             vk == VK_TAB || vk == VK_ESCAPE)
        c = char16_t(vk);
    if (!c)
        return FALSE;
    std::lock_guard hold(Lock());
    auto w = Find(m->hwnd);
    if (!w)
        return FALSE;
    MSG ch = *m;
    ch.message = m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    ch.wParam = c;
    // The character goes to the front of the queue, so it is taken before input already waiting
    // there and typed text keeps its order.
    w->thread->queue->posted.push_front(ch);
    WakeThread(w->thread);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* m) {
    if (!m)
        return 0;
    // A timer set with a procedure carries it in lParam. It is called directly, before the window
    // checks, so it also works for timers without a window.
    if (m->message == WM_TIMER && m->lParam) {
        reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, UINT(m->wParam), m->time);
        return 0;
    }
    if (!m->hwnd)
        return 0;
    auto w = FindLocked(m->hwnd);
    if (!w)
        return Fail<LRESULT>(ERROR_INVALID_WINDOW_HANDLE, 0);
    // A window procedure runs only on the thread that owns the window.
    if (w->thread != CurrentThread())
        return Fail<LRESULT>(ERROR_MESSAGE_SYNC_ONLY, 0);
    if (m->message == WM_PAINT)
        NcPaintIfDue(m->hwnd);
    // The lock is not held here, so the procedure can call back into the window routines. The
    // shared pointer w keeps the record alive even if the window is destroyed meanwhile.
    const LRESULT r = w->proc ? w->proc(m->hwnd, m->message, m->wParam, m->lParam)
                              : DefWindowProcW(m->hwnd, m->message, m->wParam, m->lParam);
    if (m->message == WM_PAINT) {
        std::lock_guard hold(Lock());
        // Looked up again, since the procedure may have destroyed the window.
        if (auto pw = Find(m->hwnd))
            pw->needsPaint = false;  // a procedure that did not validate gets no second WM_PAINT
    }
    return r;
}

BOOL InSendMessage() {
    return FALSE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
    if (!name || !name[0])
        return Fail<UINT>(ERROR_INVALID_PARAMETER, 0);
    std::lock_guard hold(Lock());
    auto& d = D();
    // Names are compared in upper case, so "MyMessage" and "MYMESSAGE" share one number.
    const std::u16string key = Upcase(View(name));
    auto it = d.registered.find(key);
    if (it != d.registered.end())
        return it->second;
    // Numbers run from 0xC000 to 0xFFFF, which leaves room for 16384 names. Names already
    // registered are still found when the range is used up.
    if (d.nextRegistered > 0xFFFF)
        return Fail<UINT>(ERROR_NOT_ENOUGH_MEMORY, 0);
    return d.registered[key] = d.nextRegistered++;
}

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::lock_guard hold(Lock());
    ThreadRecord* self = CurrentThread();
    if (h) {
        auto w = Find(h);
        if (!w)
            return Fail<UINT_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
        if (w->thread != self)
            return Fail<UINT_PTR>(ERROR_ACCESS_DENIED, 0);
    }
    // Timers live in the calling thread's queue, which is created here if the thread has none yet.
    if (!self->queue)
        self->queue = std::make_unique<MessageQueue>();
    auto& timers = self->queue->timers;
    // Without a window the id passed in is replaced by a fresh one, the first being 0x7FF1. The
    // lock guards the counter.
    if (!h) {
        static UINT_PTR next = 0x7FF0;
        id = ++next;
    }
    // An interval of 0 becomes 10 ms, so a timer cannot be due again at once without end.
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
    // Setting a timer again for the same window and id restarts it from now with the new interval
    // and procedure, and adds no second one.
    for (TimerRecord& t : timers) {
        if (t.hwnd == h && t.id == id) {
            t.elapse = elapse;
            t.due = ClockMilliseconds() + elapse;
            t.proc = proc;
            return h ? id : t.id;
        }
    }
    timers.push_back(TimerRecord{h, id, elapse, ClockMilliseconds() + elapse, proc});
    // Zero would mean failure, so a new window timer with id 0 answers 1. The record keeps id 0,
    // which is what KillTimer must be given.
    return h ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
    std::lock_guard hold(Lock());
    ThreadRecord* self = CurrentThread();
    if (!self->queue)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    auto& t = self->queue->timers;
    const size_t before = t.size();
    t.erase(std::remove_if(t.begin(), t.end(),
                           [&](const TimerRecord& r) { return r.hwnd == h && r.id == id; }),
            t.end());
    // WM_TIMER messages already queued go as well, or the timer could still fire after it was
    // killed.
    auto& p = self->queue->posted;
    p.erase(std::remove_if(p.begin(), p.end(),
                           [&](const MSG& m) {
                               return m.message == WM_TIMER && m.hwnd == h && m.wParam == id;
                           }),
            p.end());
    return t.size() != before ? TRUE : Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
}
