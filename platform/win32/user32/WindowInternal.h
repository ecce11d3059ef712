// The window manager's shared state: the class and window records, the desktop that holds them
// and the routines the window files share (Window.cpp defines them). Window state lives under
// the dispatcher lock, which is never held while a window procedure runs; "lock held" marks the
// routines that expect it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <windows.h>

#include "platform/gfx/Surface.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32::window_detail {

struct ClassRecord {
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HCURSOR cursor = nullptr;
    HICON icon = nullptr;
    HBRUSH background = nullptr;
    HINSTANCE instance = nullptr;
};

struct WindowRecord {
    HWND handle = nullptr;
    ThreadRecord* thread = nullptr;
    DWORD threadId = 0, processId = 0;
    std::shared_ptr<ClassRecord> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    RECT rect{};  // screen coordinates for top-level windows, the parent's client ones for children
    RECT restore{};
    HWND parent = nullptr, owner = nullptr;
    std::vector<HWND> children;  // front to back
    size_t walkHint = 0;         // where GW_HWNDNEXT found the child after the one asked for
    std::u16string text;
    LONG_PTR userData = 0, msgResult = 0, id = 0;
    LONG_PTR dialogProc = 0, dialogUser = 0;  // DWLP_DLGPROC, DWLP_USER
    bool needsPaint = false, erase = false;
    bool noRedraw = false;  // WM_SETREDRAW FALSE: changes in the window are not drawn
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

constexpr int kMinimizedPos = -32000;
constexpr UINT kDoubleClickMs = 500;
constexpr int kDoubleClickSize = 4;
constexpr int kCaption = 22;

struct Desktop {
    // By handle, hashed: a window is looked up on nearly every call of the interface.
    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::vector<HWND> z;  // top-level windows, front first
    std::map<std::u16string, std::shared_ptr<ClassRecord>> classes;  // upper-case names
    std::map<std::u16string, UINT> registered;
    UINT nextRegistered = 0xC000;
    ULONG_PTR nextHandle = 0x10010;
    POINT cursor{640, 400};
    BYTE keys[256] = {};
    HWND capture = nullptr, focus = nullptr, active = nullptr, hover = nullptr;
    HWND lastClickWindow = nullptr;
    UINT lastClickMessage = 0;
    ULONGLONG lastClickTime = 0;
    POINT lastClickPos{};
    COLORREF desktop = RGB(255, 255, 255);
};

Desktop& D();
std::mutex& Lock();
// The window's record, or null (Find: lock held; FindLocked takes the lock).
std::shared_ptr<WindowRecord> Find(HWND h);
std::shared_ptr<WindowRecord> FindLocked(HWND h);
bool IsTopLevel(const WindowRecord& w);
bool HasCaption(const WindowRecord& w);

// The caption bar's boxes in window coordinates for a window cx wide: the close box at the
// right end when the window has a system menu, the minimise box left of it, and the text
// between the left edge and the first box.
constexpr int kCaptionBox = 30;
constexpr int kCaptionTextInset = 8;

struct CaptionBoxes {
    RECT close{}, minimize{};
    RECT text{};
};

CaptionBoxes CaptionLayout(DWORD style, int cx);
bool InBox(const RECT& r, int x, int y);

// The window tree (lock held): screen origins of the window and of its client area, the
// top-level window above a window, ancestry, the top-level surface and the z-order.
POINT ScreenOrigin(const WindowRecord& w);
POINT ClientOrigin(const WindowRecord& w);
HWND RootOf(HWND h);
bool IsDescendant(HWND ancestor, HWND h);
void EnsureSurface(WindowRecord& w);
void PlaceInZ(HWND h, HWND after);
void KeepOwnedAbove(HWND owner);

// Messages: a send on this thread or to the window's thread (ok: whether it was answered), a
// post (lock held), the frame's WM_NCPAINT before the client paints, and invalidation
// (InvalidateTree: lock held; Invalidate takes the lock). Each wakes the thread it is for.
LRESULT Deliver(HWND h, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs, bool* ok);
LRESULT Send(HWND h, UINT msg, WPARAM wp = 0, LPARAM lp = 0);
void NcPaintIfDue(HWND h);
void PostLocked(HWND h, const WindowRecord& w, UINT msg, WPARAM wp, LPARAM lp);
// Marks the window for painting and wakes its thread (lock held).
void MarkForPaint(HWND h, WindowRecord& w);
void InvalidateTree(HWND h, bool erase);
void Invalidate(HWND h, bool erase);

// Activation and focus, with their messages (the lock not held).
void SendActivate(HWND newActive, WPARAM how);
void PassActivation(HWND from, HWND owner);
HWND ChangeFocus(HWND h);

// Input: the window at a screen point (lock held), the mouse keys down (lock held), a mouse
// message routed at the cursor and the caption drag's move loop.
HWND HitTest(POINT pt);
WPARAM MouseKeys();
void RouteMouse(UINT clientMsg, bool buttonDown);
void CaptionDrag(HWND h, POINT start);

// Destruction of a window, its children and owned windows (WindowCreate.cpp), and the drawing
// of a captioned window's frame.
void DestroyTree(HWND h);
void PaintNonClient(HWND h, bool active);

}  // namespace hx::win32::window_detail
