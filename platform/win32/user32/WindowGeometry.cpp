// Where windows are and what they are: placement and showing, rectangles and coordinates, the
// tree, text, class names and window values.
#include <algorithm>

#include <windows.h>

#include "platform/win32/user32/WindowInternal.h"

using namespace hx::win32;
using namespace hx::win32::window_detail;

// The common path of MoveWindow and ShowWindow. The record is changed in one go under the lock,
// with four flags noting what really changed; the messages and the activation follow from those
// flags after the lock is released, as handlers may call back in.
BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
    bool show = false, hide = false, moved = false, sized = false;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            // Compared with the present place, so a move to the same spot sends no WM_MOVE. The
            // size is carried over.
            moved = x != r.left || y != r.top;
            r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = cx != r.right - r.left || cy != r.bottom - r.top;
            // Measured from the left and top edges the move may just have set: 10,10 to 110,60,
            // moved to 20,20 and sized 200 by 50, ends at 220,70.
            r.right = r.left + std::max(0, cx);
            r.bottom = r.top + std::max(0, cy);
        }
        w->rect = r;
        // Only top-level windows have a surface to keep in step with their size and a place in the
        // z-order list.
        if (IsTopLevel(*w)) {
            EnsureSurface(*w);
            if (!(flags & SWP_NOZORDER)) {
                if (after == HWND_TOPMOST)
                    w->exStyle |= WS_EX_TOPMOST;
                else if (after == HWND_NOTOPMOST)
                    w->exStyle &= ~DWORD(WS_EX_TOPMOST);
                if (after == HWND_TOPMOST || after == HWND_NOTOPMOST || after == HWND_TOP)
                    PlaceInZ(h, HWND_TOP);
                else if (after == HWND_BOTTOM)
                    PlaceInZ(h, HWND_BOTTOM);
                else if (Find(after)) {
                    // The list runs from top to bottom. The window is taken out before the search,
                    // because the removal shifts positions; it then goes in just below the other
                    // one. With A, B, C, placing C after A gives A, C, B. If the other is not in
                    // the list, the window goes to the end.
                    auto& z = D().z;
                    z.erase(std::remove(z.begin(), z.end(), h), z.end());
                    auto at = std::find(z.begin(), z.end(), after);
                    z.insert(at == z.end() ? at : at + 1, h);
                }
            }
        }
        // True only on a change: showing a visible window or hiding a hidden one sends no
        // WM_SHOWWINDOW.
        show = (flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE);
        hide = (flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE);
        if (show)
            w->style |= WS_VISIBLE;
        if (hide)
            w->style &= ~DWORD(WS_VISIBLE);
        // A resized or newly shown window has to be painted again, its background included.
        if (sized || show) {
            MarkForPaint(h, *w);
            w->erase = true;
        }
    }
    if (show || hide)
        Send(h, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (moved) {
        RECT r;
        GetWindowRect(h, &r);
        Send(h, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
    }
    if (sized) {
        // WM_SIZE reports the client area, without the caption, and not the cx and cy passed in.
        RECT c;
        GetClientRect(h, &c);
        Send(h, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
    }
    if (hide) {
        // The owner is read again here, because the handlers above may have changed or destroyed
        // the window.
        HWND owner = nullptr;
        {
            std::lock_guard hold(Lock());
            auto w = Find(h);
            if (w && IsTopLevel(*w))
                owner = w->owner;
        }
        PassActivation(h, owner);
    }
    // Fills an empty active slot only: a window that is already active keeps its place, and tool
    // windows and children don't take it. The fields are set directly, with no activation message.
    if (show && !(flags & SWP_NOACTIVATE)) {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (w && IsTopLevel(*w) && !(w->exStyle & WS_EX_TOOLWINDOW) && !D().active) {
            D().active = h;
            w->ncActive = true;
        }
    }
    return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL) {
    // The null window is not looked at, because SWP_NOZORDER skips the z-order step.
    return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Translates each command into style changes and a SetWindowPos call. The result is the visibility
// before the call, not whether the call worked.
BOOL ShowWindow(HWND h, int cmd) {
    auto w = FindLocked(h);
    if (!w)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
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
                // A second minimise stops here. Otherwise the restore rectangle would be
                // overwritten with the place of the minimised window, and the original one lost.
                if (w->style & WS_MINIMIZE)
                    break;
                w->restore = w->rect;
                w->style |= WS_MINIMIZE;
                r = w->rect;
            }
            // The window keeps its size and its visible bit and is only moved to kMinimizedPos;
            // WS_MINIMIZE is what keeps it out of the composed screen.
            SetWindowPos(h, nullptr, kMinimizedPos, kMinimizedPos, r.right - r.left,
                         r.bottom - r.top, SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOACTIVATE);
            Send(h, WM_SIZE, 1 /* SIZE_MINIMIZED */, 0);
            bool wasActive;
            {
                std::lock_guard hold(Lock());
                wasActive = D().active == h;
            }
            // A minimised window does not stay active.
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
                // The old state is read before the bit is cleared, as it decides whether the saved
                // rectangle means anything.
                minimized = (w->style & WS_MINIMIZE) != 0;
                w->style &= ~DWORD(WS_MINIMIZE);
                r = w->restore;
            }
            // A window at 100,100 to 300,200 comes back at 100,100 with 200 by 100. Without
            // SWP_NOZORDER the null window argument counts as HWND_TOP, so a window that was not
            // minimised is raised as well.
            if (minimized)
                SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_SHOWWINDOW | SWP_NOZORDER);
            else
                SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
            break;
        }
        // These two show the window where it is, leaving both the z-order and the active window
        // alone.
        case SW_SHOWNOACTIVATE:
        case SW_SHOWNA:
            SetWindowPos(h, nullptr, 0, 0, 0, 0,
                         SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        // Other commands, SW_SHOW among them, show the window in place and raise it.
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
    // The result is in screen coordinates for children too: the corner comes from ScreenOrigin,
    // and only the size from the stored rectangle.
    const POINT o = ScreenOrigin(*w);
    *r = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

// The client area starts at 0,0 and has the window's full width; only the caption's height is
// taken off. A captioned window lower than its caption gets height zero, not a negative one.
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
    // The exact reverse of ClientToScreen, using the same origin.
    const POINT o = ClientOrigin(*w);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

BOOL IsWindow(HWND h) {
    return FindLocked(h) ? TRUE : FALSE;
}

// Climbs from the window to its top-level window; one hidden window on the way makes the answer
// FALSE, even if h itself has WS_VISIBLE. A minimised window still counts as visible.
BOOL IsWindowVisible(HWND h) {
    std::lock_guard hold(Lock());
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

// The result is the earlier state, TRUE if the window was disabled, and not a sign of success; an
// unknown handle gives FALSE as well.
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
    // A window being disabled first hears WM_CANCELMODE, whose default handling ends its mouse
    // capture; then WM_ENABLE when the state changes.
    if (!enable && !wasDisabled)
        Send(h, WM_CANCELMODE, 0, 0);
    // Equal values mean a change, since one says disabled and the other enable: a disabled window
    // (TRUE) being enabled (TRUE) hears WM_ENABLE, an enabled one (FALSE) being enabled (TRUE)
    // does not.
    if (bool(wasDisabled) == bool(enable))
        Send(h, WM_ENABLE, enable, 0);
    return wasDisabled;
}

HWND GetParent(HWND h) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w)
        return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    // A top-level window answers with its owner, which is null when it has none.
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
            if (IsTopLevel(*w)) {
                const auto& z = D().z;
                auto it = std::find(z.begin(), z.end(), h);
                return it != z.end() && it + 1 != z.end() ? *(it + 1) : nullptr;
            }
            // A walk of the children asks for the one after the one it had last: looked for
            // there first, the walk is not quadratic in the number of children.
            auto p = Find(w->parent);
            const auto& list = p->children;
            size_t at = p->walkHint;
            // The hint may be stale after children came or went, so it counts only if h really
            // stands there. For children A, B, C, asking after A returns B and sets the hint to 1,
            // where the next call finds B at once.
            if (at >= list.size() || list[at] != h)
                at = size_t(std::find(list.begin(), list.end(), h) - list.begin());
            // Covers both the last child and a handle that was not found, where the search gives
            // the list's size.
            if (at + 1 >= list.size())
                return nullptr;
            p->walkHint = at + 1;
            return list[at + 1];
        }
        case GW_HWNDFIRST: {
            const auto& list = IsTopLevel(*w) ? D().z : Find(w->parent)->children;
            return list.empty() ? nullptr : list.front();
        }
        default:
            return nullptr;
    }
}

// A fixed value without a WindowRecord behind it, so lookups such as IsWindow don't know it;
// FindWindowExW treats it like a null parent.
HWND GetDesktopWindow() {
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
    // The buffer is an empty string from the start, in case the window's procedure writes nothing
    // into it.
    s[0] = 0;
    return int(SendMessageW(h, WM_GETTEXT, WPARAM(n), reinterpret_cast<LPARAM>(s)));
}

int GetWindowTextLengthW(HWND h) {
    return int(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetWindowTextW(HWND h, LPCWSTR s) {
    if (!IsWindow(h))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // The text goes through the window's procedure, so a window that handles WM_SETTEXT itself
    // decides what happens to it.
    return BOOL(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)));
}

int GetClassNameW(HWND h, LPWSTR s, int n) {
    auto w = FindLocked(h);
    if (!w || !s || n <= 0)
        return Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
    // n counts the terminator: "Button" with n = 4 is cut to "But", and the result is 3.
    const size_t len = std::min<size_t>(w->cls->name.size(), size_t(n - 1));
    std::copy_n(w->cls->name.data(), len, s);
    s[len] = 0;
    return int(len);
}

// Searches one level only, the parent's children or the z-order of top-level windows. A null class
// or title matches everything; the class ignores case, while the title must match exactly and is
// read from the record, without sending WM_GETTEXT.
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
    // The search starts behind the given window, so repeated calls walk through all matches. A
    // window not in the list ends the search with nothing found.
    if (after) {
        it = std::find(list.begin(), list.end(), after);
        if (it != list.end())
            ++it;
    }
    for (; it != list.end(); ++it) {
        auto w = Find(*it);
        if (!w)
            continue;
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
            // The cast through LONG extends the sign: a style with the top bit set, such as
            // WS_POPUP, comes back negative in 64 bits.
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

// Returns the previous value, which can itself be zero, so zero alone doesn't mean failure. The
// values are just stored, and no message is sent.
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
            // Changes this window only; the class keeps its procedure for windows created later.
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
    // Cuts the value to 32 bits, so pointers belong in the Ptr variant.
    return LONG(GetWindowLongPtrW(h, index));
}
LONG SetWindowLongW(HWND h, int index, LONG v) {
    return LONG(SetWindowLongPtrW(h, index, v));
}
