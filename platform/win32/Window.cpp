// user32's windows: classes, the window tree and z-order, messages sent and posted, timers,
// geometry, activation, focus and capture, painting on each window's surface, layered windows,
// the composed screen and input routed from screen coordinates. Window state lives under the
// dispatcher lock, which is never held while a window procedure runs.
#include <algorithm>
#include <map>

#include <hxgdi.h>
#include <hxuser.h>
#include <windows.h>

#include "platform/gfx/Screen.h"
#include "platform/wdk/KernelInternal.h"
#include "platform/win32/ControlsInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace window_detail {

// Keeps a table of windows under one lock and turns input, posts and sends into calls of window
// procedures. Creation adds a record to the table; Deliver calls the procedure directly or queues
// a record that the window's thread answers in DeliverSends. Injected input updates cursor and key
// state, picks a target and posts to that thread's queue. A window and its children paint on the
// surface of their top-level window, which the screen functions compose. State is read or changed
// under the lock and messages are sent after releasing it, so handles are often looked up again
// afterwards.
struct ClassRecord {
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HCURSOR cursor = nullptr;
    HICON icon = nullptr;
    HBRUSH background = nullptr;
    HINSTANCE instance = nullptr;
};

// One window. Shared pointers hand it out, so code that found it can go on using it after
// DestroyTree took it from the table; being in the table is what makes a handle valid. At creation
// a child gets a parent and a top-level window may get an owner, never both.
struct WindowRecord {
    HWND handle = nullptr;
    // A plain pointer that does not keep the thread alive; ForgetThreadWindows is there to drop
    // the record when the thread ends.
    ThreadRecord* thread = nullptr;
    DWORD threadId = 0, processId = 0;
    std::shared_ptr<ClassRecord> cls;
    // Copied from the class at creation, so setting GWLP_WNDPROC replaces it for this window
    // alone.
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    RECT rect{};  // screen coordinates for top-level windows, the parent's client ones for children
    // The rect saved by ShowWindow on minimising and put back on restoring.
    RECT restore{};
    HWND parent = nullptr, owner = nullptr;
    std::vector<HWND> children;  // front to back
    std::u16string text;
    LONG_PTR userData = 0, msgResult = 0, id = 0;
    LONG_PTR dialogProc = 0, dialogUser = 0;  // DWLP_DLGPROC, DWLP_USER
    // needsPaint stands for a WM_PAINT still owed; erase asks the next BeginPaint to have the
    // background erased first.
    bool needsPaint = false, erase = false;
    // Set once by DestroyTree, so a second destroy from inside WM_DESTROY does nothing.
    bool destroying = false;
    bool trackLeave = false;
    bool ncActive = false;    // the caption drawn as the active window's (WM_NCACTIVATE)
    bool frameDirty = true;   // the non-client area waits for its WM_NCPAINT
    gfx::SurfacePtr surface;  // the painted picture (top-level windows)
    gfx::SurfacePtr layered;  // the last UpdateLayeredWindow picture
    gfx::SurfacePtr spare;    // the one before it, drawn into again once nothing holds it
    BYTE alpha = 255;
    HICON icon = nullptr;
};

// Per thread and used once: CreateWindowExW clears both before it calls the hook, so a window made
// inside the hook does not run it again.
thread_local WindowCreationHook t_creationHook = nullptr;
thread_local void* t_creationContext = nullptr;

// Minimised windows are parked here, far off the screen, with their size unchanged.
constexpr int kMinimizedPos = -32000;
constexpr UINT kDoubleClickMs = 500;
// The full width of the double-click area; RouteMouse allows half of it, 2 pixels, to each side.
constexpr int kDoubleClickSize = 4;
// Caption height in pixels. Painting, hit tests, client origin and client size all use it, so they
// change together.
constexpr int kCaption = 22;

// The state shared by the windows of all threads, guarded by Lock(). HxResetWindows assigns a
// fresh one, which also drops classes and registered messages and starts the handles from the
// first value again.
struct Desktop {
    std::map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::vector<HWND> z;  // top-level windows, front first
    std::map<std::u16string, std::shared_ptr<ClassRecord>> classes;  // upper-case names
    std::map<std::u16string, UINT> registered;
    UINT nextRegistered = 0xC000;
    // Handles go up in steps of 2 from here, above the fixed 0x10000 that GetDesktopWindow
    // answers.
    ULONG_PTR nextHandle = 0x10010;
    POINT cursor{640, 400};
    // Indexed by virtual key; bit 0x80 means that the key or button is down.
    BYTE keys[256] = {};
    // One focus and one activation for the whole desktop, not one per thread.
    HWND capture = nullptr, focus = nullptr, active = nullptr, hover = nullptr;
    HWND lastClickWindow = nullptr;
    UINT lastClickMessage = 0;
    ULONGLONG lastClickTime = 0;
    POINT lastClickPos{};
    COLORREF desktop = RGB(255, 255, 255);
};

// Callers hold Lock() for as long as they use the reference.
Desktop& D() {
    static Desktop d;
    return d;
}

// A plain std::mutex that also guards the message queues. One thread must not take it twice, so
// functions that lock for themselves, such as Send, FindLocked or GetClientRect, are called with
// it free.
std::mutex& Lock() {
    return hx::kernel::DispatcherLock();
}

// Needs the lock held. Gives null for an unknown handle and for a null one, so callers can pass
// optional handles straight in.
std::shared_ptr<WindowRecord> Find(HWND h) {
    auto& d = D();
    auto it = d.windows.find(h);
    return it == d.windows.end() ? nullptr : it->second;
}

// For callers without the lock. The record stays alive, but the window may leave the table as soon
// as this returns.
std::shared_ptr<WindowRecord> FindLocked(HWND h) {
    std::lock_guard hold(Lock());
    return Find(h);
}

// WS_CHILD alone does not make a child: without a parent the window counts as top-level, so code
// that climbs the tree has a parent to follow whenever this is false.
bool IsTopLevel(const WindowRecord& w) {
    return (w.style & WS_CHILD) == 0 || !w.parent;
}

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a window with
// just a border has no caption.
bool HasCaption(const WindowRecord& w) {
    return (w.style & WS_CAPTION) == WS_CAPTION;
}

// The caption bar's boxes in window coordinates for a window cx wide: the close box at the
// right end when the window has a system menu, the minimise box left of it, and the text
// between the left edge and the first box.
constexpr int kCaptionBox = 30;
constexpr int kCaptionTextInset = 8;

// A box the style does not ask for stays all zero, and InBox matches no point in an empty
// rectangle.
struct CaptionBoxes {
    RECT close{}, minimize{};
    RECT text{};
};

// Shared by PaintNonClient and the default WM_NCHITTEST, so a box is clicked where it is drawn.
// For cx 200 with both boxes, right starts at 199: close spans 169 to 199, minimise 139 to 169,
// and the text 8 to 135.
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
    // A narrow window gets an empty text box and not a reversed one. With cx 50 and a close box,
    // right is 19 and the text ends at 15; with cx 30, right is -1 and the end is held at 8.
    b.text = RECT{kCaptionTextInset, 1, std::max(kCaptionTextInset, right - 4), kCaption};
    return b;
}

// Left and top are inside, right and bottom outside, so the adjoining caption boxes never both
// match.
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
        // Each level adds the parent's corner, plus its caption height because child rects count
        // from the client area. A child at (10, 5) in a captioned window at (100, 50) comes out at
        // (110, 77).
        p.x += pw->rect.left;
        p.y += pw->rect.top + (HasCaption(*pw) ? kCaption : 0);
        parent = IsTopLevel(*pw) ? nullptr : pw->parent;
    }
    return p;
}

// Where the client area's (0, 0) lies on the screen: the window's corner, moved down 22 pixels
// under a caption. Lock held.
POINT ClientOrigin(const WindowRecord& w) {
    POINT p = ScreenOrigin(w);
    if (HasCaption(w))
        p.y += kCaption;
    return p;
}

// Climbs to the top-level window. An unknown handle is returned as it came, so the result need not
// be in the table. Lock held.
HWND RootOf(HWND h) {
    for (;;) {
        auto w = Find(h);
        if (!w || IsTopLevel(*w))
            return h;
        h = w->parent;
    }
}

// A window counts as its own descendant. The climb stops at a top-level window, so owned windows
// are not descendants of their owner. Lock held.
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
    // At least 1 by 1, because a window may have zero width or height.
    const int cx = std::max<LONG>(1, w.rect.right - w.rect.left);
    const int cy = std::max<LONG>(1, w.rect.bottom - w.rect.top);
    if (w.surface && w.surface->Width() == cx && w.surface->Height() == cy)
        return;
    auto s = gfx::Surface::Create(cx, cy);
    // The overlap of the old and new picture is copied, so a resize keeps what was painted: from
    // 100x80 to 120x60, the copied part is 100x60.
    if (s && w.surface) {
        w.surface->Flush();
        for (int y = 0; y < std::min(cy, w.surface->Height()); ++y)
            for (int x = 0; x < std::min(cx, w.surface->Width()); ++x)
                s->SetPixel(x, y, w.surface->Pixel(x, y));
        s->MarkDirty();
    }
    w.surface = s;
}

// Takes h out of the order and puts it back, either last or at the front of its group; raised
// windows that are not topmost stay behind the topmost ones. With the order T, A, B and T topmost,
// raising B gives T, B, A. Lock held.
void PlaceInZ(HWND h, HWND after) {
    auto& d = D();
    auto w = Find(h);
    // Removed before firstNonTop is searched, since the erase would invalidate that iterator.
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
}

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
    // On the window's own thread this is a direct call and timeoutMs plays no part. The lock is
    // released first, because procedures call back into functions that take it.
    if (w->thread == self) {
        WNDPROC proc = w->proc;
        lock.unlock();
        if (ok)
            *ok = true;
        return proc ? proc(h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
    }
    ThreadRecord* target = w->thread;
    // A thread that has ended or never made a queue could not answer, so the send fails at once.
    if (target->done || !target->queue) {
        if (ok)
            *ok = false;
        return 0;
    }
    // Shared by the queue, this call and DeliverSends, so the record outlives a sender that timed
    // out while the procedure still runs.
    auto rec = std::make_shared<SendRecord>();
    rec->hwnd = h;
    rec->message = msg;
    rec->wParam = wp;
    rec->lParam = lp;
    target->queue->sends.push_back(rec);
    hx::kernel::WakeUserWaitersLocked();
    const ULONGLONG deadline =
        timeoutMs == INFINITE ? ~0ull : ClockMilliseconds() + ULONGLONG(timeoutMs);
    // Linked under the lock that has been held since the push, so an answer cannot come unnoticed
    // before the wait begins.
    UserWait wait(deadline);
    for (;;) {
        // Sends to this thread are answered first; without that, two threads sending to each other
        // would both wait for ever.
        DeliverSends(lock, self);
        if (rec->done)
            break;
        if (target->done || ClockMilliseconds() >= deadline) {
            // After a time-out the record is withdrawn if the target has not started on it; one
            // already taken is left to finish there, and its result is not read.
            if (target->queue) {
                auto& s = target->queue->sends;
                s.erase(std::remove(s.begin(), s.end(), rec), s.end());
            }
            if (ok)
                *ok = false;
            return 0;
        }
        // Deliver refuses a target without a queue, so this thread needs one before it sleeps, or
        // a window procedure elsewhere could not send back to it.
        if (!self->queue)
            self->queue = std::make_unique<MessageQueue>();
        // With a finite time-out on a clock that is not manual, the sleep is cut into 10 ms slices
        // so that the deadline test above runs again.
        if (timeoutMs != INFINITE && !hx::kernel::ClockIsManual())
            wait.Sleep(lock, 10);
        else
            wait.Sleep(lock);
    }
    if (ok)
        *ok = true;
    return rec->result;
}

// Waits without limit, and gives 0 when the message could not be delivered, which looks the same
// as an answer of 0. Must be called without the lock.
LRESULT Send(HWND h, UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
    return Deliver(h, msg, wp, lp, INFINITE, nullptr);
}

// Before a captioned window paints its client area, its frame gets WM_NCPAINT once.
void NcPaintIfDue(HWND h) {
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w || !w->frameDirty || !HasCaption(*w) || !(w->style & WS_VISIBLE))
            return;
        // Cleared before the send, so a paint nested in the WM_NCPAINT handler does not send it
        // again.
        w->frameDirty = false;
    }
    Send(h, WM_NCPAINT, 1, 0);
}

// Appends a message stamped with the clock and the current cursor position; CaptionDrag relies on
// that pt. A message for a thread that has ended is dropped silently. No waiter is woken here:
// RouteMouse, PostMessageW and the input injectors do that after their posts. Lock held.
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
}

// Marks a window and its children for painting (lock held).
void InvalidateTree(HWND h, bool erase) {
    auto w = Find(h);
    if (!w)
        return;
    w->needsPaint = true;
    // A pending erase survives a later call that asks for none.
    w->erase = w->erase || erase;
    w->frameDirty = true;
    for (HWND c : w->children)
        InvalidateTree(c, erase);
}

void Invalidate(HWND h, bool erase) {
    std::lock_guard hold(Lock());
    InvalidateTree(h, erase);
    hx::kernel::WakeUserWaitersLocked();
}

// Makes newActive the active window, or none when it is null. The new state is stored before a
// message goes out, so handlers that ask already see it. The old window hears first, then the new
// one, and nothing is sent when the activation does not change.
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

HWND ChangeFocus(HWND h);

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
        // RootOf answers an unknown handle unchanged, so the Find test is what catches a focus
        // window that was destroyed along with its parent.
        focusGone = !focus || !Find(focus) || RootOf(focus) == from;
    }
    SendActivate(next, WA_ACTIVE);
    if (focusGone)
        ChangeFocus(next);
}

// Stores the new focus first, then sends WM_KILLFOCUS to the old window if it still exists, then
// WM_SETFOCUS to the new one. A null h leaves no window with the focus. Nothing is sent when h
// already has it. Answers the previous focus window.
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
        // A layered window lets the mouse through where its picture is fully transparent: a pixel
        // of 0x00000000 has 0 in its top byte, and the search goes on to the window behind.
        if ((w->exStyle & WS_EX_LAYERED) && w->layered) {
            const uint32_t px = w->layered->Pixel(pt.x - w->rect.left, pt.y - w->rect.top);
            if ((px >> 24) == 0 || w->alpha == 0)
                continue;
        }
        HWND found = h;
        // Goes one level deeper each round. Children are listed front to back, so the first hit is
        // the one on top; the loop ends when no visible child holds the point.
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

// Builds the key bits of a mouse message from the key table. HxInjectMouseButton updates the table
// before routing, so a left press carries MK_LBUTTON and its release does not. Lock held.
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
        // Capture wins over position, so a drag keeps getting messages when the cursor is outside
        // the window.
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
    // Sent without the lock. The procedure may run on another thread or destroy windows, which is
    // why target is looked up again further down.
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
        // A press in a window whose root is not active asks first: WM_MOUSEACTIVATE goes to the
        // target, and MA_NOACTIVATE leaves activation and focus alone. This is settled before the
        // button message is posted.
        if (root != active) {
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
    // Double clicks: the same button on the same window within the time and distance.
    if (buttonDown) {
        auto& d = D();
        const ULONGLONG now = ClockMilliseconds();
        // A second press counts when the class has CS_DBLCLKS and the press comes within 500 ms of
        // the first and at most 2 pixels away in x and in y.
        const bool dbl = w->cls && (w->cls->style & CS_DBLCLKS) && d.lastClickWindow == target &&
                         d.lastClickMessage == clientMsg &&
                         now - d.lastClickTime <= kDoubleClickMs &&
                         std::abs(pt.x - d.lastClickPos.x) <= kDoubleClickSize / 2 &&
                         std::abs(pt.y - d.lastClickPos.y) <= kDoubleClickSize / 2;
        if (dbl) {
            msg = clientMsg + 2;  // WM_xBUTTONDBLCLK
            // Forgotten, so a third quick press starts a new pair.
            d.lastClickWindow = nullptr;
        } else {
            d.lastClickWindow = target;
            d.lastClickMessage = clientMsg;
            d.lastClickTime = now;
            d.lastClickPos = pt;
        }
    }
    if (hit == HTCLIENT || captured) {
        // Client messages carry client coordinates: the cursor at (150, 100) over a captioned
        // window at (100, 50) gives (50, 28). With the capture they can be negative.
        const POINT o = ClientOrigin(*w);
        PostLocked(target, *w, msg, MouseKeys(), MAKELPARAM(pt.x - o.x, pt.y - o.y));
    } else if (hit != HTNOWHERE && hit != HTTRANSPARENT && hit != HTERROR) {
        // The non-client messages run in the same order as the client ones, so a fixed shift
        // converts them: WM_LBUTTONDOWN 0x201 becomes WM_NCLBUTTONDOWN 0xA1. They carry the hit
        // code and screen coordinates.
        PostLocked(target, *w, msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE, WPARAM(hit),
                   MAKELPARAM(pt.x, pt.y));
    }
    // Leave tracking.
    auto& d = D();
    if (d.hover && d.hover != target) {
        // One WM_MOUSELEAVE for each TrackMouseEvent request: the flag falls when the message is
        // posted.
        if (auto hw = Find(d.hover); hw && hw->trackLeave) {
            hw->trackLeave = false;
            PostLocked(d.hover, *hw, WM_MOUSELEAVE, 0, 0);
        }
    }
    d.hover = target;
    hx::kernel::WakeUserWaitersLocked();
}

void DestroyTree(HWND h);

// The nested move loop of a caption drag from the screen point where the button went down:
// follows the cursor until the left button is released.
void CaptionDrag(HWND h, POINT start) {
    RECT r;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return;
        // The starting rect, kept for the whole drag. Each move is worked out from it and the
        // start point, so small errors do not add up: with left 100 and a press at x 150, a cursor
        // at 180 gives left 130.
        r = w->rect;
    }
    // With the capture, RouteMouse sends the moves and the release here even when the cursor runs
    // ahead of the window.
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
        // Other mouse messages are dropped during the drag; the rest are dispatched, so the
        // thread's windows go on working.
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST)
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    ReleaseCapture();
}

}  // namespace window_detail

using namespace window_detail;

void SetWindowCreationHook(WindowCreationHook hook, void* context) {
    window_detail::t_creationHook = hook;
    window_detail::t_creationContext = context;
}

bool WindowPassesFilter(HWND filter, HWND target) {
    if (!filter)
        return true;
    // The -1 filter passes just the messages that have no window.
    if (filter == reinterpret_cast<HWND>(LONG_PTR(-1)))
        return target == nullptr;
    return IsDescendant(filter, target);
}

// This WM_PAINT is made on demand from needsPaint and is not queued, so it is due again until
// BeginPaint, ValidateRect or DispatchMessageW clears the flag. The table is ordered by handle, so
// the lowest handle is served first.
bool NextPaint(ThreadRecord* self, HWND filter, MSG* msg) {
    for (auto& [h, w] : D().windows) {
        if (w->thread != self || !w->needsPaint || !WindowPassesFilter(filter, h))
            continue;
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
    // Collected first, because erasing entries while the range loop walks the map would break the
    // loop.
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
        // Each erase may orphan windows further down, so the scan starts over until a pass finds
        // none.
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

// Answers the queued sends in order. Each record leaves the queue before its procedure runs, so a
// nested call from inside that procedure does not take it twice.
void DeliverSends(std::unique_lock<std::mutex>& lock, ThreadRecord* self) {
    while (self->queue && !self->queue->sends.empty()) {
        auto rec = self->queue->sends.front();
        self->queue->sends.pop_front();
        auto w = Find(rec->hwnd);
        WNDPROC proc = w ? w->proc : nullptr;
        const bool alive = w != nullptr;
        lock.unlock();
        LRESULT r = 0;
        // A window that has gone gives 0, and its record is still marked done below, so the sender
        // stops waiting.
        if (alive)
            r = proc ? proc(rec->hwnd, rec->message, rec->wParam, rec->lParam)
                     : DefWindowProcW(rec->hwnd, rec->message, rec->wParam, rec->lParam);
        lock.lock();
        // Written with the lock held again, because the sender tests done and reads result under
        // it.
        rec->result = r;
        rec->done = true;
        hx::kernel::WakeUserWaitersLocked();
    }
}

}  // namespace hx::win32

using namespace hx::win32;
using namespace hx::win32::window_detail;
namespace gfx = hx::gfx;

// --- Classes ------------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpszClassName[0] || wc->cbSize != sizeof(WNDCLASSEXW))
        return Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    auto c = std::make_shared<ClassRecord>();
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->cursor = wc->hCursor;
    c->icon = wc->hIcon;
    c->background = wc->hbrBackground;
    c->instance = wc->hInstance;
    std::lock_guard hold(Lock());
    auto& d = D();
    // Classes are keyed by upper-case name, so names that differ only in case collide. The record
    // keeps the name as given, for GetClassNameW.
    const std::u16string key = Upcase(c->name);
    if (d.classes.count(key))
        return Fail<ATOM>(ERROR_CLASS_ALREADY_EXISTS, 0);
    d.classes[key] = c;
    return ATOM(0xC000 + d.classes.size());
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc)
        return Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    // The last field, the small icon, has no counterpart in WNDCLASSW and is null.
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
    std::lock_guard hold(Lock());
    // Existing windows hold their ClassRecord themselves, so they go on working after the class is
    // removed.
    return D().classes.erase(Upcase(View(name))) ? TRUE
                                                 : Fail<BOOL>(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
}

// --- Creation and destruction -------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int cx, int cy, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // The system's control classes are registered on first use.
    if (className && !IS_INTRESOURCE(className)) {
        bool known;
        {
            std::lock_guard hold(Lock());
            known = D().classes.count(Upcase(View(className))) != 0;
        }
        if (!known)
            controls::RegisterSystemClass(View(className));
    }
    auto w = std::make_shared<WindowRecord>();
    if (className && !IS_INTRESOURCE(className))
        EnsureSystemClass(View(className));  // the system's classes on first use
    {
        std::lock_guard hold(Lock());
        auto& d = D();
        auto c = d.classes.find(Upcase(View(className)));
        if (c == d.classes.end())
            return Fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
        if (parent && parent != HWND_MESSAGE && !Find(parent))
            return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        if ((style & WS_CHILD) && (!parent || parent == HWND_MESSAGE))
            return Fail<HWND>(ERROR_TLW_WITH_WSCHILD, nullptr);
        w->cls = c->second;
        w->proc = c->second->proc;
        w->handle = reinterpret_cast<HWND>(d.nextHandle);
        d.nextHandle += 2;
        if (d.nextHandle == 0xffff + 1)
            d.nextHandle += 2;
        w->thread = CurrentThread();
        w->threadId = GetCurrentThreadId();
        w->processId = GetCurrentProcessId();
        if (!w->thread->queue)
            w->thread->queue = std::make_unique<MessageQueue>();
        // Stored without WS_VISIBLE; ShowWindow sets it after WM_CREATE succeeded, so a half-built
        // window is neither composed on the screen nor hit by the mouse.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        // A default x replaces y too, and a default width replaces the height.
        if (x == CW_USEDEFAULT)
            x = 0, y = 0;
        if (cx == CW_USEDEFAULT)
            cx = 640, cy = 480;
        // Negative sizes count as 0, so right and bottom never lie before left and top.
        w->rect = RECT{x, y, x + std::max(0, cx), y + std::max(0, cy)};
        w->text = std::u16string(View(windowName));
        if (style & WS_CHILD) {
            w->parent = parent;
            w->id = reinterpret_cast<LONG_PTR>(menu);
            // The front of the list is the front of the z-order, so a new child lies above its
            // older siblings.
            Find(parent)->children.insert(Find(parent)->children.begin(), w->handle);
        } else {
            // A child window given as the owner is replaced by its top-level window.
            w->owner = parent == HWND_MESSAGE ? nullptr : (parent ? RootOf(parent) : nullptr);
            // Children get no surface; WindowDc lets them draw on that of their root.
            EnsureSurface(*w);
        }
        d.windows[w->handle] = w;
        // Message-only windows stay out of the z-order, so they are not composed, hit by the mouse
        // or reached by broadcasts.
        if (IsTopLevel(*w) && parent != HWND_MESSAGE)
            PlaceInZ(w->handle, HWND_TOP);
    }
    // The struct lists height before width and y before x. Default positions and sizes have
    // already been replaced by real numbers.
    CREATESTRUCTW cs{param, instance, menu,        parent,     cy,        cx,
                     y,     x,        LONG(style), windowName, className, exStyle};
    HWND h = w->handle;
    if (WindowCreationHook hook = t_creationHook) {
        void* context = t_creationContext;
        t_creationHook = nullptr;
        t_creationContext = nullptr;
        hook(h, context);
    }
    // A 0 from WM_NCCREATE or a -1 from WM_CREATE cancels the creation; WM_CREATE is not sent
    // after a refused WM_NCCREATE.
    if (!Send(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        Send(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return Fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    }
    // The procedure may have destroyed the window during WM_CREATE.
    if (!FindLocked(h))
        return nullptr;
    if (style & WS_VISIBLE)
        ShowWindow(h, SW_SHOW);
    return h;
}

namespace hx::win32::window_detail {

// Destroys h with its children and the windows it owns: WM_DESTROY to h, then the same routine for
// each of those, then WM_NCDESTROY, and last the removal from the tables. The handle stays valid
// for the handlers until that removal.
void DestroyTree(HWND h) {
    std::vector<HWND> first;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w || w->destroying)
            return;
        w->destroying = true;
        // A copy, since each child takes itself out of the original list while this one is walked.
        first = w->children;
        for (auto& [oh, ow] : D().windows)
            if (ow->owner == h)
                first.push_back(oh);
    }
    Send(h, WM_DESTROY);
    for (HWND c : first) {
        {
            std::lock_guard hold(Lock());
            if (auto cw = Find(c); cw && cw->owner == h)
                cw->owner = nullptr;
        }
        DestroyTree(c);
    }
    Send(h, WM_NCDESTROY);
    std::lock_guard hold(Lock());
    auto& d = D();
    // Looked up again, because handlers ran without the lock and the window may have been removed
    // meanwhile.
    auto w = Find(h);
    if (!w)
        return;
    if (w->parent && !IsTopLevel(*w))
        if (auto p = Find(w->parent))
            p->children.erase(std::remove(p->children.begin(), p->children.end(), h),
                              p->children.end());
    d.z.erase(std::remove(d.z.begin(), d.z.end(), h), d.z.end());
    // Timers and posted messages for h go too, so none is left waiting for a handle that no longer
    // exists.
    if (w->thread && w->thread->queue) {
        auto& t = w->thread->queue->timers;
        t.erase(
            std::remove_if(t.begin(), t.end(), [&](const TimerRecord& r) { return r.hwnd == h; }),
            t.end());
        auto& p = w->thread->queue->posted;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == h; }),
                p.end());
    }
    // Each place that names a current window must forget h, or later input would be aimed at a
    // dead handle.
    for (HWND* s : {&d.capture, &d.focus, &d.active, &d.hover, &d.lastClickWindow})
        if (*s == h)
            *s = nullptr;
    d.windows.erase(h);
}

// The non-client area of a captioned window in the flat style: the caption bar in the active or
// inactive colour with a one-pixel frame line along its edges, the window's text left-aligned
// in the caption font (shortened with an ellipsis when it does not fit) and the caption boxes.
// The frame has no side or bottom bands of its own: the client area reaches the window's edges.
void PaintNonClient(HWND h, bool active) {
    DWORD style;
    int cx;
    std::u16string title;
    {
        // Copies what the painting needs and releases the lock, since GetWindowDC takes it again.
        std::lock_guard hold(Lock());
        auto w = Find(h);
        // Layered windows draw their whole picture themselves.
        if (!w || !HasCaption(*w) || (w->exStyle & WS_EX_LAYERED))
            return;
        style = w->style;
        cx = w->rect.right - w->rect.left;
        title = w->text;
    }
    if (cx <= 0)
        return;
    // The window DC starts at the window's corner and includes the caption, unlike the one from
    // GetDC.
    HDC dc = GetWindowDC(h);
    if (!dc)
        return;
    const RECT bar{0, 0, cx, kCaption};
    FillRect(dc, &bar, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) {
        HBRUSH frame = GetSysColorBrush(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
        // The top, left and right lines; the lower edge of the bar gets none.
        const RECT edges[] = {{0, 0, cx, 1}, {0, 0, 1, kCaption}, {cx - 1, 0, cx, kCaption}};
        for (const RECT& e : edges)
            FillRect(dc, &e, frame);
    }
    const COLORREF ink = GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
    const CaptionBoxes boxes = CaptionLayout(style, cx);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    // When the metrics or the font cannot be had, font stays null, the stock GUI font is used, and
    // nothing is deleted afterwards.
    HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)
                     ? CreateFontIndirectW(&ncm.lfCaptionFont)
                     : nullptr;
    HGDIOBJ oldFont =
        SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ink);
    RECT text = boxes.text;
    if (!title.empty() && text.right > text.left)
        DrawTextW(dc, reinterpret_cast<LPCWSTR>(title.c_str()), int(title.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // A font must be out of the DC before it is deleted; the pen below follows the same order.
    SelectObject(dc, oldFont);
    if (font)
        DeleteObject(font);
    // The boxes' glyphs: a cross for close, a bar for minimise, 10 pixels wide, centred.
    HPEN pen = CreatePen(PS_SOLID, 1, ink);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    if (style & WS_SYSMENU) {
        // For cx 200 the close box runs from 169 to 199 and from 1 to 22, so the centre is (184,
        // 11) and the first stroke goes from (179, 6) towards (189, 16).
        const int mx = (boxes.close.left + boxes.close.right) / 2;
        const int my = (boxes.close.top + boxes.close.bottom) / 2;
        MoveToEx(dc, mx - 5, my - 5, nullptr);
        LineTo(dc, mx + 5, my + 5);
        MoveToEx(dc, mx + 5, my - 5, nullptr);
        LineTo(dc, mx - 5, my + 5);
        if (style & WS_MINIMIZEBOX) {
            const int nx = (boxes.minimize.left + boxes.minimize.right) / 2;
            MoveToEx(dc, nx - 5, my, nullptr);
            LineTo(dc, nx + 5, my);
        }
    }
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    ReleaseDC(h, dc);
}

}  // namespace hx::win32::window_detail

BOOL DestroyWindow(HWND h) {
    auto w = FindLocked(h);
    if (!w)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // A window belongs to the thread that made it, and just that thread may destroy it.
    if (w->thread != CurrentThread())
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    // Both values are read before DestroyTree, which clears the active window and takes the record
    // out of the table.
    bool wasActive;
    HWND owner = nullptr;
    {
        std::lock_guard hold(Lock());
        wasActive = D().active == h;
        if (IsTopLevel(*w))
            owner = w->owner;
    }
    DestroyTree(h);
    if (wasActive) {
        {
            std::lock_guard hold(Lock());
            D().active = nullptr;
        }
        PassActivation(h, owner);
    }
    return TRUE;
}

// --- Window procedures and messages -------------------------------------------------------------

LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(h);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits are reserved for the system and are masked off: 0xF062 still means
            // SC_CLOSE, 0xF060.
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
            const POINT o = ScreenOrigin(*w);
            // GET_X_LPARAM and GET_Y_LPARAM keep the sign of the 16-bit halves, so points left of
            // or above the screen origin work.
            const int x = GET_X_LPARAM(lp) - o.x;
            const int y = GET_Y_LPARAM(lp) - o.y;
            // Below the 22 caption rows, and throughout a window without a caption, the answer is
            // client area; there are no sizing borders.
            if (!HasCaption(*w) || y >= kCaption)
                return HTCLIENT;
            const CaptionBoxes b = CaptionLayout(w->style, w->rect.right - w->rect.left);
            if (InBox(b.close, x, y))
                return HTCLOSE;
            if (InBox(b.minimize, x, y))
                return HTMINBUTTON;
            return HTCAPTION;
        }
        case WM_NCLBUTTONDOWN:
            // Does not return until the drag is over, because CaptionDrag runs its own message
            // loop.
            if (wp == HTCAPTION)
                CaptionDrag(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return 0;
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
                active = w && w->ncActive;
            }
            // Called after the lock's block has ended, as the painting locks for itself.
            PaintNonClient(h, active);
            return 0;
        }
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
            // RouteMouse takes any answer but MA_NOACTIVATE as leave to activate the root window.
            return MA_ACTIVATE;
        case WM_INPUTLANGCHANGEREQUEST:
            ActivateKeyboardLayout(reinterpret_cast<HKL>(lp), 0);
            return 0;
        case WM_SETICON: {
            std::lock_guard hold(Lock());
            auto w = Find(h);
            if (!w)
                return 0;
            HICON old = w->icon;
            w->icon = reinterpret_cast<HICON>(lp);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_SETTEXT: {
            bool active = false, caption = false;
            {
                std::lock_guard hold(Lock());
                if (auto w = Find(h)) {
                    w->text = std::u16string(View(reinterpret_cast<LPCWSTR>(lp)));
                    // The text is stored for any window, but only a visible one with a caption has
                    // something to redraw.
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
            // wp counts the terminator: with wp 4 the text Title gives Tit and the answer 3.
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
            // Without a class brush the answer 0 tells BeginPaint that the background was not
            // erased.
            if (!brush)
                return 0;
            RECT rc;
            GetClientRect(h, &rc);
            FillRect(reinterpret_cast<HDC>(wp), &rc, brush);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint clears the paint flag and has the background erased, which is all that
            // the default painting does in the client area.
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

// Calls proc as given; a null proc gives 0 and does not fall back to DefWindowProcW.
LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return proc ? proc(h, msg, wp, lp) : 0;
}

BOOL PostMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (!h)
        return PostThreadMessageW(GetCurrentThreadId(), msg, wp, lp);
    {
        std::lock_guard hold(Lock());
        if (h == HWND_BROADCAST) {
            // Broadcasts reach the top-level windows in the z-order, not their children.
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
    // Outside the block, because WakeAll must be called with the lock free.
    WakeAll();
    return TRUE;
}

LRESULT SendMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (h == HWND_BROADCAST) {
        std::vector<HWND> all;
        {
            std::lock_guard hold(Lock());
            // A copy, since the procedures run without the lock and may reorder or destroy
            // windows.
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
        // Each window gets the full time-out, so three windows of other threads that do not answer
        // within 100 ms can take about 300 ms.
        for (HWND t : all)
            Deliver(t, msg, wp, lp, timeout, nullptr);
        if (result)
            *result = 0;
        return TRUE;
    }
    bool ok = false;
    // A window of the calling thread is called directly, so the time-out matters just for windows
    // of other threads.
    LRESULT r = Deliver(h, msg, wp, lp, timeout, &ok);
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
    // Read before the lock is taken below, because GetKeyState takes it itself.
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    // Virtual keys for letters equal the capitals: 0x41 gives A with shift held, and a (0x61)
    // without.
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
    // Put at the front, so the character is handled before messages that were already waiting
    // behind the key.
    w->thread->queue->posted.push_front(ch);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* m) {
    if (!m)
        return 0;
    // A timer with a callback is called directly. This comes before the window test, since such a
    // timer may have no window.
    if (m->message == WM_TIMER && m->lParam) {
        reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, UINT(m->wParam), m->time);
        return 0;
    }
    if (!m->hwnd)
        return 0;
    auto w = FindLocked(m->hwnd);
    if (!w)
        return Fail<LRESULT>(ERROR_INVALID_WINDOW_HANDLE, 0);
    // Keeps a procedure on the thread that created its window.
    if (w->thread != CurrentThread())
        return Fail<LRESULT>(ERROR_MESSAGE_SYNC_ONLY, 0);
    // The frame is painted before the client area, and only if an invalidation made it due.
    if (m->message == WM_PAINT)
        NcPaintIfDue(m->hwnd);
    const LRESULT r = w->proc ? w->proc(m->hwnd, m->message, m->wParam, m->lParam)
                              : DefWindowProcW(m->hwnd, m->message, m->wParam, m->lParam);
    if (m->message == WM_PAINT) {
        std::lock_guard hold(Lock());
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
    // Names are compared without case, and the same name gives the same number until
    // HxResetWindows.
    const std::u16string key = Upcase(View(name));
    auto it = d.registered.find(key);
    if (it != d.registered.end())
        return it->second;
    // Numbers run from 0xC000 to 0xFFFF, the range for registered messages; 16384 names fill it.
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
    if (!self->queue)
        self->queue = std::make_unique<MessageQueue>();
    auto& timers = self->queue->timers;
    if (!h) {
        // A timer without a window gets a fresh id, whatever the caller passed, so it never
        // replaces an earlier one. The lock guards the counter.
        static UINT_PTR next = 0x7FF0;
        id = ++next;
    }
    // Periods below 10 ms are raised to 10.
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
    for (TimerRecord& t : timers) {
        // The same window and id restart the existing timer with the new period and callback, so
        // no second one is added.
        if (t.hwnd == h && t.id == id) {
            t.elapse = elapse;
            t.due = ClockMilliseconds() + elapse;
            t.proc = proc;
            return h ? id : t.id;
        }
    }
    timers.push_back(TimerRecord{h, id, elapse, ClockMilliseconds() + elapse, proc});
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
    // WM_TIMER messages already posted are removed as well, so none arrives after the timer was
    // killed.
    auto& p = self->queue->posted;
    p.erase(std::remove_if(p.begin(), p.end(),
                           [&](const MSG& m) {
                               return m.message == WM_TIMER && m.hwnd == h && m.wParam == id;
                           }),
            p.end());
    return t.size() != before ? TRUE : Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
}

// --- Geometry -----------------------------------------------------------------------------------

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
    bool show = false, hide = false, moved = false, sized = false;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            moved = x != r.left || y != r.top;
            // Moving keeps the size: {10, 20, 110, 70} moved to (30, 40) becomes {30, 40, 130,
            // 90}.
            r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = cx != r.right - r.left || cy != r.bottom - r.top;
            r.right = r.left + std::max(0, cx);
            r.bottom = r.top + std::max(0, cy);
        }
        w->rect = r;
        if (IsTopLevel(*w)) {
            EnsureSurface(*w);
            if (!(flags & SWP_NOZORDER)) {
                // HWND_TOPMOST and HWND_NOTOPMOST change the style bit first, because PlaceInZ
                // reads it to choose the group.
                if (after == HWND_TOPMOST)
                    w->exStyle |= WS_EX_TOPMOST;
                else if (after == HWND_NOTOPMOST)
                    w->exStyle &= ~DWORD(WS_EX_TOPMOST);
                if (after == HWND_TOPMOST || after == HWND_NOTOPMOST || after == HWND_TOP)
                    PlaceInZ(h, HWND_TOP);
                else if (after == HWND_BOTTOM)
                    PlaceInZ(h, HWND_BOTTOM);
                else if (Find(after)) {
                    auto& z = D().z;
                    // Erased before the search, so that the iterator is still good for the insert;
                    // h lands directly behind after.
                    z.erase(std::remove(z.begin(), z.end(), h), z.end());
                    auto at = std::find(z.begin(), z.end(), after);
                    z.insert(at == z.end() ? at : at + 1, h);
                }
            }
        }
        // True just for a change: showing a visible window or hiding a hidden one sends no
        // WM_SHOWWINDOW.
        show = (flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE);
        hide = (flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE);
        if (show)
            w->style |= WS_VISIBLE;
        if (hide)
            w->style &= ~DWORD(WS_VISIBLE);
        if (sized || show)
            w->needsPaint = w->erase = true;
    }
    if (show || hide)
        Send(h, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (moved) {
        RECT r;
        GetWindowRect(h, &r);
        Send(h, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
    }
    if (sized) {
        RECT c;
        GetClientRect(h, &c);
        Send(h, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
    }
    if (hide) {
        HWND owner = nullptr;
        {
            std::lock_guard hold(Lock());
            auto w = Find(h);
            if (w && IsTopLevel(*w))
                owner = w->owner;
        }
        PassActivation(h, owner);
    }
    if (show && !(flags & SWP_NOACTIVATE)) {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        // A shown window takes the activation here only when no window has it; children and tool
        // windows are passed over.
        if (w && IsTopLevel(*w) && !(w->exStyle & WS_EX_TOOLWINDOW) && !D().active) {
            D().active = h;
            w->ncActive = true;
        }
    }
    WakeAll();
    return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL) {
    return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL ShowWindow(HWND h, int cmd) {
    auto w = FindLocked(h);
    if (!w)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // The answer is the visibility before the call, not success.
    const BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    switch (cmd) {
        case SW_HIDE:
            SetWindowPos(h, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE: {
            RECT r;
            {
                std::lock_guard hold(Lock());
                // Leaves the switch: a window that is already minimised must not overwrite restore
                // with its parked position.
                if (w->style & WS_MINIMIZE)
                    break;
                w->restore = w->rect;
                w->style |= WS_MINIMIZE;
                r = w->rect;
            }
            // The size is kept, so the surface and its picture survive until the window is
            // restored.
            SetWindowPos(h, nullptr, kMinimizedPos, kMinimizedPos, r.right - r.left,
                         r.bottom - r.top, SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOACTIVATE);
            Send(h, WM_SIZE, 1 /* SIZE_MINIMIZED */, 0);
            bool wasActive;
            {
                std::lock_guard hold(Lock());
                wasActive = D().active == h;
            }
            // The activation is given up without passing it to an owner, unlike when a window is
            // hidden.
            if (wasActive)
                SendActivate(nullptr, WA_INACTIVE);
            break;
        }
        case SW_RESTORE:
        case SW_SHOWNORMAL: {
            bool minimized;
            RECT r;
            {
                std::lock_guard hold(Lock());
                minimized = (w->style & WS_MINIMIZE) != 0;
                w->style &= ~DWORD(WS_MINIMIZE);
                // Used only if the window was minimised; otherwise restore may be empty or hold an
                // old rect.
                r = w->restore;
            }
            if (minimized)
                SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_SHOWWINDOW | SWP_NOZORDER);
            else
                SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
            break;
        }
        case SW_SHOWNOACTIVATE:
        case SW_SHOWNA:
            SetWindowPos(h, nullptr, 0, 0, 0, 0,
                         SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        default:
            SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
            break;
    }
    return wasVisible;
}

BOOL GetWindowRect(HWND h, LPRECT r) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !r)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // Screen coordinates for children too, whose stored rect is relative to the parent.
    const POINT o = ScreenOrigin(*w);
    *r = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

// The client rect starts at (0, 0) and loses the caption: a captioned 300x200 window gives
// 300x178, and a height below 22 gives 0.
BOOL GetClientRect(HWND h, LPRECT r) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !r)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    *r = RECT{0, 0, w->rect.right - w->rect.left,
              std::max<LONG>(0, w->rect.bottom - w->rect.top - (HasCaption(*w) ? kCaption : 0))};
    return TRUE;
}

BOOL ClientToScreen(HWND h, LPPOINT p) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !p)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    const POINT o = ClientOrigin(*w);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND h, LPPOINT p) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !p)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    const POINT o = ClientOrigin(*w);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

BOOL IsWindow(HWND h) {
    return FindLocked(h) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h) {
    std::lock_guard hold(Lock());
    // Visible means that the window and its ancestors up to the top-level one have WS_VISIBLE; an
    // unknown handle gives FALSE.
    for (auto w = Find(h); w; w = IsTopLevel(*w) ? nullptr : Find(w->parent)) {
        if (!(w->style & WS_VISIBLE))
            return FALSE;
        if (IsTopLevel(*w))
            return TRUE;
    }
    return FALSE;
}

BOOL IsIconic(HWND h) {
    auto w = FindLocked(h);
    return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND h) {
    auto w = FindLocked(h);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND h, BOOL enable) {
    BOOL wasDisabled;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return FALSE;
        wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
        if (enable)
            w->style &= ~DWORD(WS_DISABLED);
        else
            w->style |= WS_DISABLED;
    }
    // wasDisabled equal to enable means that the state changed: enabling a disabled window
    // compares true with true. The bool casts make any nonzero enable count as true.
    if (bool(wasDisabled) == bool(enable))
        Send(h, WM_ENABLE, enable, 0);
    return wasDisabled;
}

HWND GetParent(HWND h) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w)
        return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    // A top-level window answers its owner, which may be null without an error.
    return IsTopLevel(*w) ? w->owner : w->parent;
}

HWND GetWindow(HWND h, UINT cmd) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w)
        return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    switch (cmd) {
        case GW_OWNER:
            return w->owner;
        case GW_CHILD:
            return w->children.empty() ? nullptr : w->children.front();
        case GW_HWNDNEXT: {
            // Both lists run front to back, so the next window is the one just behind.
            const auto& list = IsTopLevel(*w) ? D().z : Find(w->parent)->children;
            auto it = std::find(list.begin(), list.end(), h);
            return it != list.end() && it + 1 != list.end() ? *(it + 1) : nullptr;
        }
        case GW_HWNDFIRST: {
            const auto& list = IsTopLevel(*w) ? D().z : Find(w->parent)->children;
            return list.empty() ? nullptr : list.front();
        }
        default:
            return nullptr;
    }
}

HWND GetDesktopWindow() {
    // A fixed handle without a record: window handles start at 0x10010, so none equals it, and
    // FindWindowExW treats it like a null parent.
    return reinterpret_cast<HWND>(ULONG_PTR(0x10000));
}

HWND WindowFromPoint(POINT pt) {
    std::lock_guard hold(Lock());
    return HitTest(pt);
}

DWORD GetWindowThreadProcessId(HWND h, LPDWORD pid) {
    auto w = FindLocked(h);
    if (!w)
        return Fail<DWORD>(ERROR_INVALID_WINDOW_HANDLE, 0);
    if (pid)
        *pid = w->processId;
    return w->threadId;
}

int GetWindowTextW(HWND h, LPWSTR s, int n) {
    if (!s || n <= 0)
        return 0;
    // Leaves an empty string when the window does not answer.
    s[0] = 0;
    // Goes through the window's procedure, so a window can supply its own text in place of the
    // stored one.
    return int(SendMessageW(h, WM_GETTEXT, WPARAM(n), reinterpret_cast<LPARAM>(s)));
}

int GetWindowTextLengthW(HWND h) {
    return int(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetWindowTextW(HWND h, LPCWSTR s) {
    if (!IsWindow(h))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    return BOOL(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)));
}

int GetClassNameW(HWND h, LPWSTR s, int n) {
    auto w = FindLocked(h);
    if (!w || !s || n <= 0)
        return Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
    // n includes the terminator: with n 4 at most 3 characters are copied. The name is the one
    // registered, not the upper-case key.
    const size_t len = std::min<size_t>(w->cls->name.size(), size_t(n - 1));
    std::copy_n(w->cls->name.data(), len, s);
    s[len] = 0;
    return int(len);
}

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR cls, LPCWSTR title) {
    std::lock_guard hold(Lock());
    std::vector<HWND> list;
    if (parent && parent != GetDesktopWindow()) {
        auto p = Find(parent);
        if (!p)
            return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        list = p->children;
    } else {
        list = D().z;
    }
    auto it = list.begin();
    if (after) {
        // An after that is not in the list leaves nothing to search, so the call fails.
        it = std::find(list.begin(), list.end(), after);
        if (it != list.end())
            ++it;
    }
    for (; it != list.end(); ++it) {
        auto w = Find(*it);
        if (!w)
            continue;
        // Class names match without case, titles exactly; a null argument matches any window.
        if (cls && !EqualNoCase(w->cls->name, View(cls)))
            continue;
        if (title && w->text != View(title))
            continue;
        return *it;
    }
    return Fail<HWND>(ERROR_FILE_NOT_FOUND, nullptr);
}

HWND FindWindowW(LPCWSTR cls, LPCWSTR title) {
    return FindWindowExW(nullptr, nullptr, cls, title);
}

LONG_PTR GetWindowLongPtrW(HWND h, int index) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w)
        return Fail<LONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
    switch (index) {
        case GWL_STYLE:
            // The LONG cast extends the sign, so WS_POPUP, 0x80000000, comes out negative in a
            // 64-bit result.
            return LONG_PTR(LONG(w->style));
        case GWL_EXSTYLE:
            return LONG_PTR(w->exStyle);
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_ID:
            return w->id;
        case DWLP_MSGRESULT:
            return w->msgResult;
        case DWLP_DLGPROC:
            return w->dialogProc;
        case DWLP_USER:
            return w->dialogUser;
        default:
            return Fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
    }
}

// Returns the old value; a 0 can be that value or a failure, which sets the last error. A new
// style is just stored: no message is sent and the z-order stays as it is.
LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w)
        return Fail<LONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
    LONG_PTR old = 0;
    switch (index) {
        case GWL_STYLE:
            old = LONG_PTR(LONG(w->style));
            w->style = DWORD(value);
            break;
        case GWL_EXSTYLE:
            old = LONG_PTR(w->exStyle);
            w->exStyle = DWORD(value);
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_ID:
            old = w->id;
            w->id = value;
            break;
        case DWLP_MSGRESULT:
            old = w->msgResult;
            w->msgResult = value;
            break;
        case DWLP_DLGPROC:
            old = w->dialogProc;
            w->dialogProc = value;
            break;
        case DWLP_USER:
            old = w->dialogUser;
            w->dialogUser = value;
            break;
        default:
            return Fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
    }
    return old;
}

LONG GetWindowLongW(HWND h, int index) {
    // Cuts the value to 32 bits, so pointers need the Ptr form in a 64-bit program.
    return LONG(GetWindowLongPtrW(h, index));
}
LONG SetWindowLongW(HWND h, int index, LONG v) {
    return LONG(SetWindowLongPtrW(h, index, v));
}

// --- Activation, focus, capture, cursor, keys
// -------------------------------------------------------

BOOL SetForegroundWindow(HWND h) {
    HWND root;
    {
        std::lock_guard hold(Lock());
        if (!Find(h))
            return FALSE;
        // A child stands for its top-level window, which is raised, activated and given the focus.
        root = RootOf(h);
        PlaceInZ(root, HWND_TOP);
    }
    SendActivate(root, WA_ACTIVE);
    ChangeFocus(root);
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard hold(Lock());
    // The desktop has one active window, so this and GetActiveWindow give the same answer.
    return D().active;
}

HWND SetActiveWindow(HWND h) {
    HWND old = GetActiveWindow();
    if (!IsWindow(h))
        return nullptr;
    SendActivate(h, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    std::lock_guard hold(Lock());
    return D().active;
}

HWND SetFocus(HWND h) {
    if (h && !IsWindow(h))
        return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    // The focus lives in the active window: its top-level window is activated first.
    if (h) {
        HWND root;
        bool activate;
        {
            std::lock_guard hold(Lock());
            root = RootOf(h);
            auto rw = Find(root);
            // A hidden or disabled root is not activated, but h still gets the focus.
            activate =
                rw && D().active != root && (rw->style & WS_VISIBLE) && !(rw->style & WS_DISABLED);
        }
        if (activate)
            SendActivate(root, WA_ACTIVE);
    }
    return ChangeFocus(h);
}

HWND GetFocus() {
    std::lock_guard hold(Lock());
    return D().focus;
}

HWND SetCapture(HWND h) {
    HWND old;
    {
        std::lock_guard hold(Lock());
        old = D().capture;
        // An unknown h ends the capture, so that no dead handle is stored.
        D().capture = Find(h) ? h : nullptr;
    }
    // The window that loses the capture is told who took it; setting the same window again tells
    // no one.
    if (old && old != h && IsWindow(old))
        Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(h));
    return old;
}

BOOL ReleaseCapture() {
    HWND old;
    {
        std::lock_guard hold(Lock());
        old = D().capture;
        D().capture = nullptr;
    }
    if (old && IsWindow(old))
        Send(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard hold(Lock());
    return D().capture;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT e) {
    if (!e || e->cbSize != sizeof(TRACKMOUSEEVENT))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard hold(Lock());
    auto w = Find(e->hwndTrack);
    if (!w)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (e->dwFlags & TME_LEAVE) {
        const bool cancel = (e->dwFlags & TME_CANCEL) != 0;
        w->trackLeave = !cancel;
        // The cursor is not over the window, so the leave message is due at once and the request
        // is spent.
        if (!cancel && D().hover != e->hwndTrack) {
            w->trackLeave = false;
            PostLocked(e->hwndTrack, *w, WM_MOUSELEAVE, 0, 0);
        }
    }
    return TRUE;
}

BOOL GetCursorPos(LPPOINT p) {
    if (!p)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard hold(Lock());
    *p = D().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    // A move by the program takes the same path as injected input, so windows get the mouse
    // messages and hover changes it causes.
    HxInjectMouseMove(x, y);
    return TRUE;
}

SHORT GetKeyState(int vk) {
    std::lock_guard hold(Lock());
    // Injected input changes the table at once, so this is the state now and not the one when the
    // current message was posted.
    return (D().keys[vk & 0xFF] & 0x80) ? SHORT(0x8000) : 0;
}

SHORT GetAsyncKeyState(int vk) {
    return GetKeyState(vk);
}

UINT GetDoubleClickTime() {
    return kDoubleClickMs;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return GetDeviceCaps(nullptr, HORZRES);
        case SM_CYSCREEN:
            return GetDeviceCaps(nullptr, VERTRES);
        case SM_CYCAPTION:
            return kCaption;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
            // The same constant that RouteMouse uses, so programs are told the real limit.
            return kDoubleClickSize;
        default:
            return 0;
    }
}

// --- Painting -----------------------------------------------------------------------------------

namespace {

// A DC on the top-level surface, its origin at the window's client (or window) top-left and
// clipped to it.
HDC WindowDc(HWND h, bool client) {
    gfx::SurfacePtr surface;
    POINT origin;
    LONG cx, cy;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        // Children have no surface of their own, so the DC is made on the root's surface and moved
        // to this window.
        auto root = Find(RootOf(h));
        EnsureSurface(*root);
        surface = root->surface;
        const POINT ro = ScreenOrigin(*root);
        const POINT o = client ? ClientOrigin(*w) : ScreenOrigin(*w);
        // Turns screen into surface coordinates: with the root at (100, 50) and a child's corner
        // at (110, 77), the origin is (10, 27).
        origin = POINT{o.x - ro.x, o.y - ro.y};
        cx = w->rect.right - w->rect.left;
        cy = w->rect.bottom - w->rect.top - (client && HasCaption(*w) ? kCaption : 0);
    }
    HDC dc = HxCreateSurfaceDC(surface);
    if (!dc)
        return nullptr;
    HRGN clip = CreateRectRgn(origin.x, origin.y, origin.x + cx, origin.y + cy);
    // The clip is in surface pixels, and the DC keeps a copy, so the region can be deleted. The
    // viewport origin set next makes (0, 0) the window's corner for drawing.
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
    SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
    return dc;
}

}  // namespace

HDC GetDC(HWND h) {
    return WindowDc(h, true);
}
HDC GetWindowDC(HWND h) {
    return WindowDc(h, false);
}

// Each GetDC or GetWindowDC makes a new DC, so it is deleted here, after its drawing has been
// flushed to the surface.
int ReleaseDC(HWND, HDC dc) {
    if (auto s = HxSurfaceOfDC(dc))
        s->Flush();
    return DeleteDC(dc) ? 1 : 0;
}

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
    if (!ps)
        return Fail<HDC>(ERROR_INVALID_PARAMETER, nullptr);
    bool erase, minimized;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        // The flags are read and cleared before anything is drawn, so an invalidation made during
        // the painting leads to another WM_PAINT.
        erase = w->erase;
        minimized = (w->style & WS_MINIMIZE) != 0;
        w->needsPaint = false;
        w->erase = false;
    }
    NcPaintIfDue(h);
    *ps = PAINTSTRUCT{};
    ps->hdc = GetDC(h);
    // The whole client area is reported, which fits InvalidateRect, as that marks whole windows.
    GetClientRect(h, &ps->rcPaint);
    // fErase is TRUE when the procedure answered 0, which tells the program to erase for itself. A
    // minimised window is asked with the icon form of the message.
    if (erase)
        ps->fErase = Send(h, minimized ? WM_ICONERASEBKGND : WM_ERASEBKGND,
                          reinterpret_cast<WPARAM>(ps->hdc), 0)
                         ? FALSE
                         : TRUE;
    return ps->hdc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
    if (!ps)
        return FALSE;
    ReleaseDC(h, ps->hdc);
    return TRUE;
}

BOOL InvalidateRect(HWND h, const RECT*, BOOL erase) {
    if (!h) {
        // A null window means the top-level windows and, through InvalidateTree, their children.
        // The list is copied because Invalidate takes the lock.
        std::vector<HWND> all;
        {
            std::lock_guard hold(Lock());
            all = D().z;
        }
        for (HWND t : all)
            Invalidate(t, erase != FALSE);
        return TRUE;
    }
    if (!IsWindow(h))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    Invalidate(h, erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND h, const RECT*) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    w->needsPaint = false;
    return TRUE;
}

// Paints the window, then its children, where they need it.
BOOL UpdateWindow(HWND h) {
    bool paint, caption;
    std::vector<HWND> children;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        paint = w->needsPaint && (w->style & WS_VISIBLE);
        caption = HasCaption(*w);
        // Copied, since painting runs without the lock and may change the list.
        children = w->children;
    }
    if (paint && caption)
        NcPaintIfDue(h);
    if (paint)
        Send(h, WM_PAINT);
    // Back to front, so that where siblings overlap the front one is painted last.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        UpdateWindow(*it);
    return TRUE;
}

// The window's picture becomes the source DC's premultiplied pixels at pptSrc, of the given size,
// shown at pptDst with the blend's constant alpha.
BOOL UpdateLayeredWindow(HWND h, HDC, POINT* dst, SIZE* size, HDC src, POINT* srcPt, COLORREF,
                         BLENDFUNCTION* blend, DWORD flags) {
    auto w = FindLocked(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    RECT r;
    GetWindowRect(h, &r);
    // Without a size the window keeps its present one.
    const int cx = size ? size->cx : r.right - r.left;
    const int cy = size ? size->cy : r.bottom - r.top;
    if (cx <= 0 || cy <= 0 || cx > gfx::kMaxSurfaceSide || cy > gfx::kMaxSurfaceSide)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    gfx::SurfacePtr picture;
    if (src) {
        auto s = HxSurfaceOfDC(src);
        if (!s)
            return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
        // A window that presents every frame draws into the picture it showed before the last
        // one, once no reader (the screen, a screenshot) holds it any more: it is out of the
        // window's reach, so no one can take it again while it is drawn.
        {
            std::lock_guard hold(Lock());
            picture = std::move(w->spare);
        }
        // A use count of 1 means that this local pointer is the only holder.
        const bool reuse = picture && picture.use_count() == 1 && picture->Width() == cx &&
                           picture->Height() == cy;
        if (!reuse)
            picture = gfx::Surface::Create(cx, cy);
        if (!picture)
            return Fail<BOOL>(ERROR_NOT_ENOUGH_MEMORY, FALSE);
        s->Flush();
        const int sx = srcPt ? srcPt->x : 0, sy = srcPt ? srcPt->y : 0;
        // A call without a blend, or without AC_SRC_ALPHA, counts as opaque too; then the top byte
        // of each copied pixel is set to 0xFF.
        const bool opaque = (flags & ULW_OPAQUE) || !blend || !(blend->AlphaFormat & AC_SRC_ALPHA);
        // Rows of the source rectangle that lie on the source; the rest stays transparent.
        const int x0 = std::max(0, -sx), x1 = std::min(cx, s->Width() - sx);
        // A reused picture still holds an old frame, so it is cleared unless the source covers all
        // of it. With sx -5, cx 20 and a source 10 wide, x0 is 5 and x1 is 15: columns 0 to 4 and
        // 15 to 19 would otherwise show old pixels.
        if (reuse && (x0 != 0 || x1 != cx || sy < 0 || sy + cy > s->Height()))
            picture->Clear(0);
        else if (reuse)
            picture->Flush();
        for (int y = 0; y < cy && x1 > x0; ++y) {
            if (sy + y < 0 || sy + y >= s->Height())
                continue;
            const uint32_t* from = s->Row(sy + y) + sx;
            uint32_t* to = picture->Row(y);
            if (opaque)
                for (int x = x0; x < x1; ++x)
                    to[x] = from[x] | 0xFF000000u;
            else
                std::copy(from + x0, from + x1, to + x0);
        }
        picture->MarkDirty();
    }
    {
        std::lock_guard hold(Lock());
        // Without a source DC the picture stays, and the call just moves or resizes the window or
        // changes its alpha.
        if (picture) {
            // The shown picture becomes the spare and the new one is shown, so the next call can
            // draw into the spare.
            w->spare = std::move(w->layered);
            w->layered = std::move(picture);
        }
        if (blend && (flags & ULW_ALPHA))
            w->alpha = blend->SourceConstantAlpha;
    }
    // After the lock's block, as SetWindowPos takes the lock and sends WM_MOVE and WM_SIZE.
    SetWindowPos(h, nullptr, dst ? dst->x : r.left, dst ? dst->y : r.top, cx, cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND h, COLORREF, BYTE alpha, DWORD flags) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (flags & LWA_ALPHA)
        w->alpha = alpha;
    return TRUE;
}

// --- The host's view ----------------------------------------------------------------------------

namespace {
// What a top-level window shows: its last layered picture, else its painted surface.
gfx::SurfacePtr ShownPicture(const WindowRecord& w) {
    return (w.exStyle & WS_EX_LAYERED) && w.layered ? w.layered : w.surface;
}
}  // namespace

void HxResetWindows() {
    ForgetToolTips();  // its lock is never taken under the window manager's
    {
        std::lock_guard hold(Lock());
        auto& d = D();
        // Queues are emptied first, while the table still leads to their threads. The windows then
        // vanish with the old Desktop, without WM_DESTROY or other messages.
        for (auto& [h, w] : d.windows)
            if (w->thread && w->thread->queue) {
                w->thread->queue->timers.clear();
                w->thread->queue->posted.clear();
            }
        d = Desktop{};
        d.cursor = POINT{640, 400};
    }
    ForgetDialogs();
}

void HxSetDesktopColor(COLORREF c) {
    std::lock_guard hold(Lock());
    D().desktop = c;
}

gfx::SurfacePtr HxComposeScreen() {
    std::vector<gfx::ScreenLayer> layers;
    COLORREF desktop;
    {
        std::lock_guard hold(Lock());
        desktop = D().desktop;
        // From back to front, the reverse of the z list, so that nearer windows come later in the
        // layers.
        for (auto it = D().z.rbegin(); it != D().z.rend(); ++it) {
            auto w = Find(*it);
            if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE))
                continue;
            gfx::ScreenLayer l;
            l.x = w->rect.left;
            l.y = w->rect.top;
            // The layer shares the picture, so it stays alive for the composing below, which runs
            // without the lock.
            l.pixels = ShownPicture(*w);
            if (w->exStyle & WS_EX_LAYERED)
                l.alpha = w->alpha;
            if (l.pixels)
                l.pixels->Flush();
            layers.push_back(l);
        }
    }
    return gfx::ComposeScreen(
        GetDeviceCaps(nullptr, HORZRES), GetDeviceCaps(nullptr, VERTRES),
        gfx::Color{255, GetRValue(desktop), GetGValue(desktop), GetBValue(desktop)}, layers);
}

uint64_t HxScreenDigest() {
    // Word by word: a changed pixel, place or alpha changes the digest.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    // Each step carries the earlier values along in h, so the order of the windows counts and not
    // just their content.
    const auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
    std::lock_guard hold(Lock());
    mix(D().desktop);
    for (auto it = D().z.rbegin(); it != D().z.rend(); ++it) {
        auto w = Find(*it);
        if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE))
            continue;
        const gfx::SurfacePtr pixels = ShownPicture(*w);
        // The uint32_t casts keep a negative coordinate in its own half: a top of -1 fills just
        // the low 32 bits and leaves left intact.
        mix(uint64_t(uint32_t(w->rect.left)) << 32 | uint32_t(w->rect.top));
        // 0x100 lies outside the range of a BYTE, so a plain window differs from a layered one
        // with alpha 255.
        mix((w->exStyle & WS_EX_LAYERED) ? w->alpha : 0x100);
        if (!pixels)
            continue;
        pixels->Flush();
        mix(uint64_t(uint32_t(pixels->Width())) << 32 | uint32_t(pixels->Height()));
        // Pixels are mixed in pairs: a width of 5 gives 2 pairs, and the last pixel is mixed
        // alone.
        const size_t words = size_t(pixels->Width()) / 2;
        for (int y = 0; y < pixels->Height(); ++y) {
            const uint32_t* row = pixels->Row(y);
            for (size_t i = 0; i < words; ++i)
                mix(uint64_t(row[2 * i]) << 32 | row[2 * i + 1]);
            if (pixels->Width() % 2)
                mix(row[pixels->Width() - 1]);
        }
    }
    return h;
}

bool HxScreenshot(const std::string& path) {
    auto s = HxComposeScreen();
    return s && s->WritePng(path);
}

bool HxWindowScreenshot(HWND h, const std::string& path) {
    gfx::SurfacePtr s;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return false;
        // A child is answered with the picture of its whole top-level window.
        s = ShownPicture(*Find(RootOf(h)));
    }
    return s && s->WritePng(path);
}

gfx::SurfacePtr HxWindowPicture(HWND h, BYTE* constantAlpha) {
    gfx::SurfacePtr s;
    BYTE alpha = 255;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return nullptr;
        auto root = Find(RootOf(h));
        s = ShownPicture(*root);
        if (root->exStyle & WS_EX_LAYERED)
            alpha = root->alpha;
        if (s) {
            // Copied under the lock, so painting that follows does not alter what the caller
            // holds.
            s->Flush();
            s = s->Copy();
        }
    }
    if (constantAlpha)
        *constantAlpha = alpha;
    return s;
}

bool HxLayeredWindowAlpha(HWND h, BYTE* alpha) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED) || !alpha)
        return false;
    *alpha = w->alpha;
    return true;
}

// A pid of 0 takes the windows of all processes. The list is front first and includes hidden
// windows.
std::vector<HWND> HxTopLevelWindows(DWORD pid) {
    std::lock_guard hold(Lock());
    std::vector<HWND> out;
    for (HWND h : D().z)
        if (auto w = Find(h); w && (pid == 0 || w->processId == pid))
            out.push_back(h);
    return out;
}

void HxInjectMouseMove(int x, int y) {
    {
        // The block ends before RouteMouse, which takes the lock itself and sends messages.
        std::lock_guard hold(Lock());
        D().cursor = POINT{x, y};
    }
    RouteMouse(WM_MOUSEMOVE, false);
}

void HxInjectMouseButton(HxButton b, bool down) {
    const int vk = b == HxButton::Left    ? VK_LBUTTON
                   : b == HxButton::Right ? VK_RBUTTON
                                          : VK_MBUTTON;
    const UINT base = b == HxButton::Left    ? WM_LBUTTONDOWN
                      : b == HxButton::Right ? WM_RBUTTONDOWN
                                             : WM_MBUTTONDOWN;
    {
        std::lock_guard hold(Lock());
        D().keys[vk] = down ? 0x80 : 0;
    }
    // The up message directly follows the down one: WM_LBUTTONDOWN is 0x201 and WM_LBUTTONUP
    // 0x202.
    RouteMouse(down ? base : base + 1, down);
}

void HxInjectMouseWheel(int delta) {
    std::lock_guard hold(Lock());
    auto& d = D();
    // The wheel goes to the focus window, else to the active one, and only without either to the
    // window under the cursor.
    HWND target = d.focus ? d.focus : d.active;
    if (!target)
        target = HitTest(d.cursor);
    auto w = Find(target);
    if (!w)
        return;
    // The delta sits in the high word as a signed 16-bit value; the position is in screen
    // coordinates.
    PostLocked(target, *w, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), SHORT(delta)),
               MAKELPARAM(d.cursor.x, d.cursor.y));
    hx::kernel::WakeUserWaitersLocked();
}

void HxInjectKey(UINT vk, bool down) {
    std::lock_guard hold(Lock());
    auto& d = D();
    // The key state changes even when no window is there to get the message.
    d.keys[vk & 0xFF] = down ? 0x80 : 0;
    HWND target = d.focus ? d.focus : d.active;
    auto w = Find(target);
    if (!w)
        return;
    // An lParam of 1 is a repeat count of one. A release adds bits 30 and 31: the key was down
    // before and is now going up.
    PostLocked(target, *w, down ? WM_KEYDOWN : WM_KEYUP, vk, down ? 1 : LPARAM(0xC0000001));
    hx::kernel::WakeUserWaitersLocked();
}

void HxInjectText(const std::u16string& text) {
    std::lock_guard hold(Lock());
    auto& d = D();
    HWND target = d.focus ? d.focus : d.active;
    auto w = Find(target);
    if (!w)
        return;
    // One WM_CHAR for each UTF-16 unit, so a character that needs a surrogate pair arrives as two
    // messages. The key table is not touched.
    for (char16_t c : text)
        PostLocked(target, *w, WM_CHAR, c, 1);
    hx::kernel::WakeUserWaitersLocked();
}
