// user32's windows: the desktop that holds the classes, the window tree and z-order, and the
// routines the window files share (WindowInternal.h): sends and posts, invalidation, activation
// and focus changes, hit testing and mouse routing. The window files take the parts of the
// interface: classes (WindowClass.cpp), creation and destruction (WindowCreate.cpp), window
// procedures and messages (WindowMessage.cpp), geometry (WindowGeometry.cpp), activation, focus,
// capture and keys (WindowFocus.cpp), painting (WindowPaint.cpp) and the host's view
// (WindowHost.cpp). Window state lives under the dispatcher lock, which is never held while a
// window procedure runs.
#include <algorithm>

#include <windows.h>

#include "platform/wdk/KernelInternal.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/user32/WindowInternal.h"

namespace hx::win32 {
namespace window_detail {

Desktop& D() {
    static Desktop d;
    return d;
}

std::mutex& Lock() {
    return hx::kernel::DispatcherLock();
}

std::shared_ptr<WindowRecord> Find(HWND h) {
    auto& d = D();
    auto it = d.windows.find(h);
    return it == d.windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRecord> FindLocked(HWND h) {
    std::lock_guard hold(Lock());
    return Find(h);
}

bool IsTopLevel(const WindowRecord& w) {
    return (w.style & WS_CHILD) == 0 || !w.parent;
}

bool HasCaption(const WindowRecord& w) {
    return (w.style & WS_CAPTION) == WS_CAPTION;
}

CaptionBoxes CaptionLayout(DWORD style, int cx) {
    CaptionBoxes b;
    int right = cx - 1;
    if (style & WS_SYSMENU) {
        b.close = RECT{right - kCaptionBox, 1, right, kCaption};
        right -= kCaptionBox;
        if (style & WS_MINIMIZEBOX) {
            b.minimize = RECT{right - kCaptionBox, 1, right, kCaption};
            right -= kCaptionBox;
        }
    }
    b.text = RECT{kCaptionTextInset, 1, std::max(kCaptionTextInset, right - 4), kCaption};
    return b;
}

bool InBox(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A window's top-left on the screen (lock held).
POINT ScreenOrigin(const WindowRecord& w) {
    POINT p{w.rect.left, w.rect.top};
    HWND parent = IsTopLevel(w) ? nullptr : w.parent;
    while (parent) {
        auto pw = Find(parent);
        if (!pw)
            break;
        p.x += pw->rect.left;
        p.y += pw->rect.top + (HasCaption(*pw) ? kCaption : 0);
        parent = IsTopLevel(*pw) ? nullptr : pw->parent;
    }
    return p;
}

POINT ClientOrigin(const WindowRecord& w) {
    POINT p = ScreenOrigin(w);
    if (HasCaption(w))
        p.y += kCaption;
    return p;
}

HWND RootOf(HWND h) {
    for (;;) {
        auto w = Find(h);
        if (!w || IsTopLevel(*w))
            return h;
        h = w->parent;
    }
}

bool IsDescendant(HWND ancestor, HWND h) {
    while (h) {
        if (h == ancestor)
            return true;
        auto w = Find(h);
        if (!w || IsTopLevel(*w))
            return false;
        h = w->parent;
    }
    return false;
}

// The top-level window's surface matches its size (lock held).
void EnsureSurface(WindowRecord& w) {
    const int cx = std::max<LONG>(1, w.rect.right - w.rect.left);
    const int cy = std::max<LONG>(1, w.rect.bottom - w.rect.top);
    if (w.surface && w.surface->Width() == cx && w.surface->Height() == cy)
        return;
    auto s = gfx::Surface::Create(cx, cy);
    if (s && w.surface) {
        w.surface->Flush();
        for (int y = 0; y < std::min(cy, w.surface->Height()); ++y)
            for (int x = 0; x < std::min(cx, w.surface->Width()); ++x)
                s->SetPixel(x, y, w.surface->Pixel(x, y));
        s->MarkDirty();
    }
    w.surface = s;
}

void PlaceInZ(HWND h, HWND after) {
    auto& d = D();
    auto w = Find(h);
    d.z.erase(std::remove(d.z.begin(), d.z.end(), h), d.z.end());
    const bool topmost = w && (w->exStyle & WS_EX_TOPMOST);
    auto firstNonTop = std::find_if(d.z.begin(), d.z.end(), [](HWND o) {
        auto ow = Find(o);
        return !ow || !(ow->exStyle & WS_EX_TOPMOST);
    });
    if (after == HWND_BOTTOM) {
        d.z.push_back(h);
        return;
    }
    d.z.insert(topmost ? d.z.begin() : firstNonTop, h);
    KeepOwnedAbove(h);
}

// The windows a window owns stay above it, in their own order, and theirs above them; those
// among the topmost keep their place there.
void KeepOwnedAbove(HWND owner) {
    auto& z = D().z;
    auto ow = Find(owner);
    const bool ownerTopmost = ow && (ow->exStyle & WS_EX_TOPMOST);
    std::vector<HWND> owned;
    for (HWND o : z)
        if (auto w = Find(o);
            w && o != owner && w->owner == owner && (ownerTopmost || !(w->exStyle & WS_EX_TOPMOST)))
            owned.push_back(o);
    if (owned.empty())
        return;
    for (HWND o : owned)
        z.erase(std::remove(z.begin(), z.end(), o), z.end());
    z.insert(std::find(z.begin(), z.end(), owner), owned.begin(), owned.end());
    for (HWND o : owned)
        KeepOwnedAbove(o);
}

namespace {

// Hands `rec` to `target`'s queue and waits for its answer, answering sends made to this thread
// meanwhile (lock held on entry and on return); false once `target` ended or the time ran out.
bool SendAndWait(std::unique_lock<std::mutex>& lock, ThreadRecord* self, ThreadRecord* target,
                 const std::shared_ptr<SendRecord>& rec, DWORD timeoutMs) {
    if (target->done || !target->queue)
        return false;
    rec->sender = std::static_pointer_cast<ThreadRecord>(self->shared_from_this());
    target->queue->sends.push_back(rec);
    WakeThread(target);
    const ULONGLONG deadline =
        timeoutMs == INFINITE ? ~0ull : ClockMilliseconds() + ULONGLONG(timeoutMs);
    UserWait wait(self, deadline);
    for (;;) {
        DeliverSends(lock, self);
        if (rec->done)
            return true;
        if (target->done || ClockMilliseconds() >= deadline) {
            if (target->queue) {
                auto& s = target->queue->sends;
                s.erase(std::remove(s.begin(), s.end(), rec), s.end());
            }
            rec->sender = nullptr;  // an answer still to come wakes nobody
            return false;
        }
        if (!self->queue)
            self->queue = std::make_unique<MessageQueue>();
        if (timeoutMs != INFINITE && !hx::kernel::ClockIsManual())
            wait.Sleep(lock, 10);
        else
            wait.Sleep(lock);
    }
}

}  // namespace

// Calls a window procedure on this thread, or hands the message to the window's thread and
// waits, answering sends made to this thread meanwhile.
LRESULT Deliver(HWND h, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs, bool* ok) {
    ThreadRecord* self = CurrentThread();
    std::unique_lock lock(Lock());
    auto w = Find(h);
    if (!w || !w->thread) {
        if (ok)
            *ok = false;
        return 0;
    }
    if (w->thread == self) {
        WNDPROC proc = w->proc;
        lock.unlock();
        if (ok)
            *ok = true;
        return proc ? proc(h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
    }
    auto rec = std::make_shared<SendRecord>();
    rec->hwnd = h;
    rec->message = msg;
    rec->wParam = wp;
    rec->lParam = lp;
    const bool answered = SendAndWait(lock, self, w->thread, rec, timeoutMs);
    if (ok)
        *ok = answered;
    return answered ? rec->result : 0;
}

LRESULT Send(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Deliver(h, msg, wp, lp, INFINITE, nullptr);
}

// Before a captioned window paints its client area, its frame gets WM_NCPAINT once.
void NcPaintIfDue(HWND h) {
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w || !w->frameDirty || !HasCaption(*w) || !(w->style & WS_VISIBLE))
            return;
        w->frameDirty = false;
    }
    Send(h, WM_NCPAINT, 1, 0);
}

void PostLocked(HWND h, const WindowRecord& w, UINT msg, WPARAM wp, LPARAM lp) {
    if (!w.thread || w.thread->done)
        return;
    if (!w.thread->queue)
        w.thread->queue = std::make_unique<MessageQueue>();
    MSG m{};
    m.hwnd = h;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = DWORD(ClockMilliseconds());
    m.pt = D().cursor;
    w.thread->queue->posted.push_back(m);
    WakeThread(w.thread);
}

void MarkForPaint(HWND h, WindowRecord& w) {
    // Nothing is drawn in a window while it or a window above it has its redrawing off.
    for (const WindowRecord* a = &w; a; a = IsTopLevel(*a) ? nullptr : Find(a->parent).get())
        if (a->noRedraw)
            return;
    w.needsPaint = true;
    if (!w.thread || w.thread->done)
        return;
    if (!w.thread->queue)
        w.thread->queue = std::make_unique<MessageQueue>();
    auto& paints = w.thread->queue->paints;
    const auto at = std::lower_bound(paints.begin(), paints.end(), h);
    if (at == paints.end() || *at != h)
        paints.insert(at, h);
    WakeThread(w.thread);
}

// Marks a window and its children for painting (lock held).
void InvalidateTree(HWND h, bool erase) {
    auto w = Find(h);
    if (!w)
        return;
    MarkForPaint(h, *w);
    w->erase = w->erase || erase;
    w->frameDirty = true;
    for (HWND c : w->children)
        InvalidateTree(c, erase);
}

void Invalidate(HWND h, bool erase) {
    std::lock_guard hold(Lock());
    InvalidateTree(h, erase);
}

void SendActivate(HWND newActive, WPARAM how) {
    HWND old;
    {
        std::lock_guard hold(Lock());
        old = D().active;
        if (old == newActive)
            return;
        D().active = newActive;
    }
    if (old && FindLocked(old)) {
        Send(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(newActive));
        Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(newActive));
    }
    if (newActive) {
        Send(newActive, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
        Send(newActive, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
    }
}

// The window that had the activation went away (hidden or destroyed): its owner takes the
// activation when it is shown and enabled, else no window has it; the focus follows when it
// was in the window that went or is gone with it.
void PassActivation(HWND from, HWND owner) {
    HWND next = nullptr;
    bool focusGone;
    {
        std::lock_guard hold(Lock());
        // A hidden window hands over only while it has the activation; a destroyed one only
        // when it had it (its caller knows).
        if (Find(from) && D().active != from)
            return;
        if (auto ow = owner ? Find(owner) : nullptr;
            ow && (ow->style & WS_VISIBLE) && !(ow->style & (WS_DISABLED | WS_MINIMIZE)))
            next = owner;
        const HWND focus = D().focus;
        focusGone = !focus || !Find(focus) || RootOf(focus) == from;
    }
    SendActivate(next, WA_ACTIVE);
    if (focusGone)
        ChangeFocus(next);
}

HWND ChangeFocus(HWND h) {
    HWND old;
    {
        std::lock_guard hold(Lock());
        old = D().focus;
        if (old == h)
            return old;
        D().focus = h;
    }
    if (old && FindLocked(old))
        Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
    if (h)
        Send(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

// The deepest visible window at a screen point (lock held).
HWND HitTest(POINT pt) {
    auto& d = D();
    for (HWND h : d.z) {
        auto w = Find(h);
        if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE))
            continue;
        if (pt.x < w->rect.left || pt.x >= w->rect.right || pt.y < w->rect.top ||
            pt.y >= w->rect.bottom)
            continue;
        if ((w->exStyle & WS_EX_LAYERED) && w->layered) {
            const uint32_t px = w->layered->Pixel(pt.x - w->rect.left, pt.y - w->rect.top);
            if ((px >> 24) == 0 || w->alpha == 0)
                continue;
        }
        HWND found = h;
        for (bool descended = true; descended;) {
            descended = false;
            auto fw = Find(found);
            for (HWND c : fw->children) {
                auto cw = Find(c);
                if (!cw || !(cw->style & WS_VISIBLE))
                    continue;
                const POINT o = ScreenOrigin(*cw);
                if (pt.x >= o.x && pt.x < o.x + (cw->rect.right - cw->rect.left) && pt.y >= o.y &&
                    pt.y < o.y + (cw->rect.bottom - cw->rect.top)) {
                    found = c;
                    descended = true;
                    break;
                }
            }
        }
        return found;
    }
    return nullptr;
}

WPARAM MouseKeys() {
    auto& d = D();
    WPARAM k = 0;
    if (d.keys[VK_LBUTTON] & 0x80)
        k |= MK_LBUTTON;
    if (d.keys[VK_RBUTTON] & 0x80)
        k |= MK_RBUTTON;
    if (d.keys[VK_MBUTTON] & 0x80)
        k |= MK_MBUTTON;
    if (d.keys[VK_SHIFT] & 0x80)
        k |= MK_SHIFT;
    if (d.keys[VK_CONTROL] & 0x80)
        k |= MK_CONTROL;
    return k;
}

// Routes a mouse message (client form) at the cursor: to the capture window in client
// coordinates, else to the window under the cursor by its WM_NCHITTEST answer.
void RouteMouse(UINT clientMsg, bool buttonDown) {
    HWND target;
    POINT pt;
    {
        std::lock_guard hold(Lock());
        pt = D().cursor;
        target = D().capture ? D().capture : HitTest(pt);
    }
    if (!target) {
        // A press on the bare desktop takes the activation from the program's windows.
        if (buttonDown) {
            SendActivate(nullptr, WA_INACTIVE);
            ChangeFocus(nullptr);
        }
        return;
    }
    LRESULT hit = HTCLIENT;
    bool captured;
    {
        std::lock_guard hold(Lock());
        captured = D().capture == target;
    }
    if (!captured)
        hit = Send(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    if (buttonDown) {
        HWND root;
        {
            std::lock_guard hold(Lock());
            root = RootOf(target);
        }
        HWND active;
        {
            std::lock_guard hold(Lock());
            active = D().active;
        }
        if (root != active && hit != HTERROR) {
            const LRESULT ma = Send(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                    MAKELPARAM(hit, clientMsg));
            if (ma != MA_NOACTIVATE) {
                SendActivate(root, WA_CLICKACTIVE);
                // The window that had the focus hears that it lost it.
                ChangeFocus(root);
            }
        }
    }
    std::lock_guard hold(Lock());
    auto w = Find(target);
    if (!w)
        return;
    UINT msg = clientMsg;
    const bool delivered =
        hit == HTCLIENT || captured || (hit != HTNOWHERE && hit != HTTRANSPARENT && hit != HTERROR);
    // Double clicks: the same button on the same window within the time and distance (a press
    // that reached no window counts for none).
    if (buttonDown && delivered) {
        auto& d = D();
        const ULONGLONG now = ClockMilliseconds();
        const bool dbl = w->cls && (w->cls->style & CS_DBLCLKS) && d.lastClickWindow == target &&
                         d.lastClickMessage == clientMsg &&
                         now - d.lastClickTime <= kDoubleClickMs &&
                         std::abs(pt.x - d.lastClickPos.x) <= kDoubleClickSize / 2 &&
                         std::abs(pt.y - d.lastClickPos.y) <= kDoubleClickSize / 2;
        if (dbl) {
            msg = clientMsg + 2;  // WM_xBUTTONDBLCLK
            d.lastClickWindow = nullptr;
        } else {
            d.lastClickWindow = target;
            d.lastClickMessage = clientMsg;
            d.lastClickTime = now;
            d.lastClickPos = pt;
        }
    }
    if (hit == HTCLIENT || captured) {
        const POINT o = ClientOrigin(*w);
        PostLocked(target, *w, msg, MouseKeys(), MAKELPARAM(pt.x - o.x, pt.y - o.y));
    } else if (hit != HTNOWHERE && hit != HTTRANSPARENT && hit != HTERROR) {
        PostLocked(target, *w, msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE, WPARAM(hit),
                   MAKELPARAM(pt.x, pt.y));
    }
    // Leave tracking.
    auto& d = D();
    if (d.hover && d.hover != target) {
        if (auto hw = Find(d.hover); hw && hw->trackLeave) {
            hw->trackLeave = false;
            PostLocked(d.hover, *hw, WM_MOUSELEAVE, 0, 0);
        }
    }
    d.hover = target;
}

// The nested move loop of a caption drag from the screen point where the button went down:
// follows the cursor until the left button is released.
void CaptionDrag(HWND h, POINT start) {
    RECT r;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return;
        r = w->rect;
    }
    SetCapture(h);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
            MoveWindow(h, r.left + m.pt.x - start.x, r.top + m.pt.y - start.y, r.right - r.left,
                       r.bottom - r.top, TRUE);
            continue;
        }
        if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
            MoveWindow(h, r.left + m.pt.x - start.x, r.top + m.pt.y - start.y, r.right - r.left,
                       r.bottom - r.top, TRUE);
            break;
        }
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST)
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    ReleaseCapture();
}

bool InHiddenChild(const WindowRecord& w) {
    for (const WindowRecord* a = &w; a && !IsTopLevel(*a); a = Find(a->parent).get())
        if (!(a->style & WS_VISIBLE))
            return true;
    return false;
}

}  // namespace window_detail

using namespace window_detail;

bool WindowPassesFilter(HWND filter, HWND target) {
    if (!filter)
        return true;
    if (filter == reinterpret_cast<HWND>(LONG_PTR(-1)))
        return target == nullptr;
    return IsDescendant(filter, target);
}

bool NextPaint(ThreadRecord* self, HWND filter, MSG* msg) {
    if (!self->queue)
        return false;
    auto& paints = self->queue->paints;
    for (auto it = paints.begin(); it != paints.end();) {
        const HWND h = *it;
        auto w = Find(h);
        if (!w || w->thread != self || !w->needsPaint) {
            it = paints.erase(it);  // painted, validated or gone since it was marked
            continue;
        }
        if (InHiddenChild(*w)) {
            // It would draw over what its top-level window shows; it stays marked, and
            // showing it (or the child above it) queues it again.
            it = paints.erase(it);
            continue;
        }
        if (!WindowPassesFilter(filter, h)) {
            ++it;
            continue;
        }
        *msg = MSG{};
        msg->hwnd = h;
        msg->message = WM_PAINT;
        msg->time = DWORD(ClockMilliseconds());
        return true;
    }
    return false;
}

void ForgetThreadWindows(ThreadRecord* thread) {
    auto& d = D();
    std::vector<HWND> gone;
    for (auto& [h, w] : d.windows)
        if (w->thread == thread)
            gone.push_back(h);
    for (HWND h : gone) {
        auto w = Find(h);
        if (w->parent && !IsTopLevel(*w))
            if (auto p = Find(w->parent))
                p->children.erase(std::remove(p->children.begin(), p->children.end(), h),
                                  p->children.end());
        d.z.erase(std::remove(d.z.begin(), d.z.end(), h), d.z.end());
        for (HWND* s : {&d.capture, &d.focus, &d.active, &d.hover, &d.lastClickWindow})
            if (*s == h)
                *s = nullptr;
        d.windows.erase(h);
    }
    // Children of other threads under a window that went stay in the table without a parent
    // link to follow; they are forgotten too.
    for (bool again = true; again;) {
        again = false;
        for (auto it = d.windows.begin(); it != d.windows.end(); ++it) {
            if (!IsTopLevel(*it->second) && !Find(it->second->parent)) {
                d.windows.erase(it);
                again = true;
                break;
            }
        }
    }
}

bool CallOnThread(ThreadRecord* target, const std::function<void()>& call) {
    ThreadRecord* self = CurrentThread();
    if (target == self) {
        call();
        return true;
    }
    std::unique_lock lock(Lock());
    auto rec = std::make_shared<SendRecord>();
    rec->call = call;
    return SendAndWait(lock, self, target, rec, INFINITE);
}

void DeliverSends(std::unique_lock<std::mutex>& lock, ThreadRecord* self) {
    while (self->queue && !self->queue->sends.empty()) {
        auto rec = self->queue->sends.front();
        self->queue->sends.pop_front();
        if (rec->call) {
            lock.unlock();
            rec->call();
            lock.lock();
            rec->done = true;
            WakeThread(rec->sender.get());
            continue;
        }
        auto w = Find(rec->hwnd);
        WNDPROC proc = w ? w->proc : nullptr;
        const bool alive = w != nullptr;
        lock.unlock();
        LRESULT r = 0;
        if (alive)
            r = proc ? proc(rec->hwnd, rec->message, rec->wParam, rec->lParam)
                     : DefWindowProcW(rec->hwnd, rec->message, rec->wParam, rec->lParam);
        lock.lock();
        rec->result = r;
        rec->done = true;
        WakeThread(rec->sender.get());
    }
}

}  // namespace hx::win32
