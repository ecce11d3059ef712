// Activation, the focus and the capture, the cursor, the keys' state and the system metrics of
// input.
#include <hxuser.h>
#include <windows.h>

#include "platform/win32/user32/WindowInternal.h"

using namespace hx::win32;
using namespace hx::win32::window_detail;

// Works on the top-level window above h: that one is raised, activated and given the focus, even
// when h is a child. The messages go out after the lock is released.
BOOL SetForegroundWindow(HWND h) {
    HWND root;
    {
        std::lock_guard hold(Lock());
        if (!Find(h))
            return FALSE;
        root = RootOf(h);
        PlaceInZ(root, HWND_TOP);
    }
    SendActivate(root, WA_ACTIVE);
    ChangeFocus(root);
    return TRUE;
}

// Reads the same field as GetActiveWindow; one active window is kept for the whole desktop, not
// one per thread.
HWND GetForegroundWindow() {
    std::lock_guard hold(Lock());
    return D().active;
}

HWND SetActiveWindow(HWND h) {
    // Read before the activation, which would otherwise make the result h itself.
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

// Null is allowed and takes the focus away without activating anything.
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
            // A hidden or disabled top-level window is not activated, but the focus change below
            // is still asked for.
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
        // An unknown handle leaves no capture at all. The field changes before the message is
        // sent, so the old holder sees the new state from GetCapture.
        D().capture = Find(h) ? h : nullptr;
    }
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
    // Without a holder nothing is sent, and the call still succeeds.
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
        // If the pointer is already elsewhere, it can't leave later: WM_MOUSELEAVE is posted at
        // once and the request is spent.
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
    // Goes through the injected-input path, so that the move is routed as a WM_MOUSEMOVE instead
    // of just changing the stored position.
    HxInjectMouseMove(x, y);
    return TRUE;
}

SHORT GetKeyState(int vk) {
    std::lock_guard hold(Lock());
    // The mask keeps the index within 0 to 255. A held key gives 0x8000, the sign bit of SHORT, so
    // callers may test for a negative result.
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
            return kDoubleClickSize;
        // Metrics not listed above read as zero, without an error.
        default:
            return 0;
    }
}
