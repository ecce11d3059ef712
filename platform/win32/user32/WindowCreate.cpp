// Creating windows, with their WM_NCCREATE and WM_CREATE, and destroying them with their
// children and owned windows; the flat frame of captioned windows.
#include <algorithm>

#include <windows.h>

#include "platform/win32/user32/ControlsInternal.h"
#include "platform/win32/user32/WindowInternal.h"

using namespace hx::win32;
using namespace hx::win32::window_detail;

namespace hx::win32 {
namespace window_detail {

// The one-shot hook of the calling thread's next window creation.
thread_local WindowCreationHook t_creationHook = nullptr;
// Passed to the hook as its second argument; it is set and cleared together with the hook.
thread_local void* t_creationContext = nullptr;

}  // namespace window_detail

// Arms the hook for the calling thread only. A second call before the next creation replaces the
// first, and a null hook disarms it.
void SetWindowCreationHook(WindowCreationHook hook, void* context) {
    window_detail::t_creationHook = hook;
    window_detail::t_creationContext = context;
}

}  // namespace hx::win32

// Builds the record and links it into the window table, its parent's children or the z-order under
// the lock, then runs the hook, WM_NCCREATE and WM_CREATE without it, as window procedures may
// call back into the window manager. Showing comes last.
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
        // A child needs a real parent window; the message-only parent does not count.
        if ((style & WS_CHILD) && (!parent || parent == HWND_MESSAGE))
            return Fail<HWND>(ERROR_TLW_WITH_WSCHILD, nullptr);
        w->cls = c->second;
        // The procedure is copied from the class, so replacing it later through GWLP_WNDPROC
        // affects this window alone.
        w->proc = c->second->proc;
        w->handle = reinterpret_cast<HWND>(d.nextHandle);
        d.nextHandle += 2;
        // Handles go up in steps of two, and 0x10000 is the fixed handle of GetDesktopWindow. When
        // the counter arrives there it moves on to 0x10002, so no window shares the desktop's
        // handle.
        if (d.nextHandle == 0xffff + 1)
            d.nextHandle += 2;
        w->thread = CurrentThread();
        w->threadId = GetCurrentThreadId();
        w->processId = GetCurrentProcessId();
        // A thread gets its message queue with its first window; timers and posted messages are
        // kept there.
        if (!w->thread->queue)
            w->thread->queue = std::make_unique<MessageQueue>();
        // The visible bit is held back so that the creation messages meet a hidden window.
        // ShowWindow at the end then sees a real change and sends WM_SHOWWINDOW and marks the
        // window for painting.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        // The default in x decides for y too, and the default in cx decides for cy, whatever the
        // caller passed there.
        if (x == CW_USEDEFAULT)
            x = 0, y = 0;
        if (cx == CW_USEDEFAULT)
            cx = 640, cy = 480;
        // Negative sizes become zero, so right is never below left: x = 10 with cx = -5 gives 10
        // to 10.
        w->rect = RECT{x, y, x + std::max(0, cx), y + std::max(0, cy)};
        w->text = std::u16string(View(windowName));
        // For a child the menu argument carries its identifier, and the child goes to the front of
        // its parent's list, where GW_CHILD finds it first.
        if (style & WS_CHILD) {
            w->parent = parent;
            w->id = reinterpret_cast<LONG_PTR>(menu);
            Find(parent)->children.insert(Find(parent)->children.begin(), w->handle);
        } else {
            // The owner is the top-level window above the given parent, so passing a child control
            // as parent still yields a top-level owner. A message-only window has no owner and
            // stays out of the z-order below.
            w->owner = parent == HWND_MESSAGE ? nullptr : (parent ? RootOf(parent) : nullptr);
            EnsureSurface(*w);
        }
        d.windows[w->handle] = w;
        if (IsTopLevel(*w) && parent != HWND_MESSAGE)
            PlaceInZ(w->handle, HWND_TOP);
    }
    // Position and size are already resolved from CW_USEDEFAULT here, while the style is the
    // caller's own, WS_VISIBLE included.
    CREATESTRUCTW cs{param, instance, menu,        parent,     cy,        cx,
                     y,     x,        LONG(style), windowName, className, exStyle};
    HWND h = w->handle;
    // The hook is cleared before it is called, so windows it creates itself don't trigger it
    // again. It runs when the handle is already valid but no message has been sent yet.
    if (WindowCreationHook hook = t_creationHook) {
        void* context = t_creationContext;
        t_creationHook = nullptr;
        t_creationContext = nullptr;
        hook(h, context);
    }
    // A zero answer to WM_NCCREATE skips WM_CREATE; that, or -1 from WM_CREATE, destroys the
    // window again.
    if (!Send(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        Send(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return Fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    }
    // A handler may have destroyed the window during its own creation; the dead handle is not
    // returned.
    if (!FindLocked(h))
        return nullptr;
    if (style & WS_VISIBLE)
        ShowWindow(h, SW_SHOW);
    return h;
}

namespace hx::win32::window_detail {

// Sends WM_DESTROY to the window before its children and owned windows go, and WM_NCDESTROY after
// them, then removes each trace of the handle from the shared state.
void DestroyTree(HWND h) {
    std::vector<HWND> first;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w || w->destroying)
            return;
        // Stops re-entry: a handler that calls DestroyWindow on the same window during its
        // destruction finds the flag and returns at once.
        w->destroying = true;
        // The list is copied because each child erases itself from the parent's own list as it
        // goes.
        first = w->children;
        std::vector<HWND> owned;
        for (auto& [oh, ow] : D().windows)
            if (ow->owner == h)
                owned.push_back(oh);
        std::sort(owned.begin(), owned.end());  // in the order they were made
        first.insert(first.end(), owned.begin(), owned.end());
    }
    Send(h, WM_DESTROY);
    for (HWND c : first) {
        {
            std::lock_guard hold(Lock());
            // An owned window is detached first, so that GetParent no longer names the dying owner
            // while the owned window's handlers run.
            if (auto cw = Find(c); cw && cw->owner == h)
                cw->owner = nullptr;
        }
        DestroyTree(c);
    }
    Send(h, WM_NCDESTROY);
    std::lock_guard hold(Lock());
    auto& d = D();
    // Looked up afresh, since the handlers ran without the lock.
    auto w = Find(h);
    if (!w)
        return;
    if (w->parent && !IsTopLevel(*w))
        if (auto p = Find(w->parent))
            p->children.erase(std::remove(p->children.begin(), p->children.end(), h),
                              p->children.end());
    d.z.erase(std::remove(d.z.begin(), d.z.end(), h), d.z.end());
    // Timers and posted messages for this handle are purged from the thread's queue, so none is
    // delivered to a window that is gone; those of the thread's other windows stay.
    if (w->thread && w->thread->queue) {
        auto& t = w->thread->queue->timers;
        t.erase(
            std::remove_if(t.begin(), t.end(), [&](const TimerRecord& r) { return r.hwnd == h; }),
            t.end());
        auto& p = w->thread->queue->posted;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == h; }),
                p.end());
    }
    // The desktop's shared handles must not outlive the window.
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
        // Style, width and title are copied under the lock, and the drawing below works on the
        // copies without it.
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
    HDC dc = GetWindowDC(h);
    if (!dc)
        return;
    const RECT bar{0, 0, cx, kCaption};
    FillRect(dc, &bar, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) {
        HBRUSH frame = GetSysColorBrush(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
        // Top, left and right lines; with cx = 200 the right one covers x = 199 only.
        const RECT edges[] = {{0, 0, cx, 1}, {0, 0, 1, kCaption}, {cx - 1, 0, cx, kCaption}};
        for (const RECT& e : edges)
            FillRect(dc, &e, frame);
    }
    const COLORREF ink = GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
    const CaptionBoxes boxes = CaptionLayout(style, cx);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)
                     ? CreateFontIndirectW(&ncm.lfCaptionFont)
                     : nullptr;
    // The stock font stands in when no caption font could be made. Only a created font is deleted
    // afterwards.
    HGDIOBJ oldFont =
        SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ink);
    RECT text = boxes.text;
    if (!title.empty() && text.right > text.left)
        DrawTextW(dc, reinterpret_cast<LPCWSTR>(title.c_str()), int(title.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The old font goes back before the deletion, as GDI objects must not be deleted while
    // selected into a device context.
    SelectObject(dc, oldFont);
    if (font)
        DeleteObject(font);
    // The boxes' glyphs: a cross for close, a bar for minimise, 10 pixels wide, centred.
    HPEN pen = CreatePen(PS_SOLID, 1, ink);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    if (style & WS_SYSMENU) {
        const int mx = (boxes.close.left + boxes.close.right) / 2;
        const int my = (boxes.close.top + boxes.close.bottom) / 2;
        MoveToEx(dc, mx - 5, my - 5, nullptr);
        LineTo(dc, mx + 5, my + 5);
        MoveToEx(dc, mx + 5, my - 5, nullptr);
        LineTo(dc, mx - 5, my + 5);
        if (style & WS_MINIMIZEBOX) {
            const int nx = (boxes.minimize.left + boxes.minimize.right) / 2;
            // LineTo leaves out its end point: with nx = 170 the bar covers 165 to 174, ten
            // pixels.
            MoveToEx(dc, nx - 5, my, nullptr);
            LineTo(dc, nx + 5, my);
        }
    }
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    ReleaseDC(h, dc);
}

}  // namespace hx::win32::window_detail

// Only the thread that created the window may destroy it; others get ERROR_ACCESS_DENIED.
BOOL DestroyWindow(HWND h) {
    auto w = FindLocked(h);
    if (!w)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (w->thread != CurrentThread())
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    bool wasActive;
    HWND owner = nullptr;
    {
        std::lock_guard hold(Lock());
        // Noted before DestroyTree, which clears the active window and drops the record that names
        // the owner.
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
