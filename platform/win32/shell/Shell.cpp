// Icons and cursors, and shell32: the simulated taskbar with its notification area (a thread of
// the shell's own answers its windows), ShellExecuteW with the host's table of known programs,
// and application bars.
#include <algorithm>
#include <cstring>
#include <map>
#include <condition_variable>
#include <thread>

#include <hxgdi.h>
#include <hxuser.h>
#include <shellapi.h>
#include <tooltips.h>
#include <windows.h>

#include "platform/gfx/Context.h"
#include "platform/gfx/ImageFile.h"
#include "platform/win32/kernel32/ResourceTable.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/kernel32/Win32Path.h"
#include "platform/win32/user32/ToolbarProtocol.h"

namespace hx::win32::shell_detail {

// The pair of window and id names an icon: Shell_NotifyIconW and HxTrayIconRect both search by it.
// The picture is held only as a handle and looked up again at each paint, so the program must keep
// its icon alive for as long as it is to show.
struct TrayIcon {
    HWND window;
    UINT id;
    UINT callback = 0;
    HICON icon = nullptr;
    std::u16string tip;
};

// The lock guards each field but the thread, which HxShellStart and HxShellStop touch without it,
// so those two must not run at the same time. The mutex is not recursive, and ShellProc takes it
// on every message: never hold it across a call that may send to the shell's windows.
struct ShellState {
    std::mutex lock;
    std::map<ULONG_PTR, gfx::SurfacePtr> icons;
    // Handles count up from here in steps of 4, above the 0x1xxxx range that LoadCursorW gives to
    // shared system cursors, so DestroyCursor can tell the two kinds apart by value.
    ULONG_PTR nextIcon = 0x20000;
    HCURSOR cursor = nullptr;
    // The position in this vector is the button's index, its command id and its tool id in the
    // tips window, so erasing one icon renumbers those after it.
    std::vector<TrayIcon> tray;
    std::vector<HxShellExecuteRecord> executed;
    std::map<std::u16string, HxKnownProgram> programs;  // upper-case names
    std::vector<std::pair<HWND, UINT>> appBars;         // window, callback message
    UINT edge = ABE_BOTTOM;
    HWND taskbar = nullptr, notify = nullptr, pager = nullptr, toolbar = nullptr;
    HWND tips = nullptr;  // the tool tips of the icons, a tool per button
    DWORD shellThread = 0;
    // Must be joined by HxShellStop before the process ends: destroying a std::thread that is
    // still joinable terminates the program.
    std::thread thread;
};

ShellState& Sh() {
    static ShellState s;
    return s;
}

constexpr int kTaskbarSize = 40;
// A notification button: this long along the bar, and as deep as the bar across it.
constexpr int kTrayButton = 24;
constexpr int kTrayDepth = kTaskbarSize;
// Sent to the taskbar: paints it and its children now.
constexpr UINT kRepaint = WM_USER + 0x100;

// The pointer is copied out under the lock, so the caller draws without holding it. An unknown or
// null handle gives nullptr.
gfx::SurfacePtr IconSurface(HICON h) {
    std::lock_guard hold(Sh().lock);
    auto it = Sh().icons.find(reinterpret_cast<ULONG_PTR>(h));
    return it == Sh().icons.end() ? nullptr : it->second;
}

// Icons and cursors share this one table, which is why DestroyCursor can pass its handle on to
// DestroyIcon. Each call makes a fresh handle that stays in the table until it is destroyed;
// stopping the shell does not remove it.
HICON NewIcon(gfx::SurfacePtr s) {
    std::lock_guard hold(Sh().lock);
    const ULONG_PTR h = Sh().nextIcon;
    Sh().nextIcon += 4;
    Sh().icons[h] = std::move(s);
    return reinterpret_cast<HICON>(h);
}

// The taskbar's and the tray's rectangles for the edge and the number of icons (screen and
// parent-client coordinates).
struct TrayLayout {
    RECT bar, notify, toolbar;
};

// The bar is in screen coordinates, the notification area in the bar's and the toolbar in the
// pager's. With three icons at the bottom of a 1024 by 768 screen, the bar is {0, 728, 1024, 768},
// the length along it is 3 * 24 + 8 = 80, the notification area is {944, 0, 1024, 40} and the
// toolbar {4, 0, 76, 40}.
TrayLayout Layout(UINT edge, size_t icons) {
    const int w = GetDeviceCaps(nullptr, HORZRES), h = GetDeviceCaps(nullptr, VERTRES);
    const bool vertical = edge == ABE_LEFT || edge == ABE_RIGHT;
    TrayLayout l;
    switch (edge) {
        case ABE_LEFT:
            l.bar = RECT{0, 0, kTaskbarSize, h};
            break;
        case ABE_RIGHT:
            l.bar = RECT{w - kTaskbarSize, 0, w, h};
            break;
        case ABE_TOP:
            l.bar = RECT{0, 0, w, kTaskbarSize};
            break;
        default:
            l.bar = RECT{0, h - kTaskbarSize, w, h};
            break;
    }
    // An empty tray still keeps the room of one button, so the area is never shorter than 24 + 8 =
    // 32.
    const int n = int(std::max<size_t>(icons, 1));
    // The 8 is a margin of 4 at either end; the toolbar starts at 4 to match.
    const int along = n * kTrayButton + 8;
    if (vertical) {
        const int barH = l.bar.bottom - l.bar.top;
        l.notify = RECT{0, barH - along, kTaskbarSize, barH};
        l.toolbar = RECT{0, 4, kTrayDepth, 4 + n * kTrayButton};
    } else {
        const int barW = l.bar.right - l.bar.left;
        l.notify = RECT{barW - along, 0, barW, kTaskbarSize};
        l.toolbar = RECT{4, 0, 4 + n * kTrayButton, kTrayDepth};
    }
    return l;
}

// One tool per button with the icon's tip (the text of the pointer's icon after the delay).
void SyncTrayTips() {
    // The state is copied first and the lock released, since the messages below may lead back into
    // ShellProc, which takes it.
    HWND tips, toolbar;
    std::vector<std::u16string> texts;
    bool vertical;
    {
        std::lock_guard hold(Sh().lock);
        tips = Sh().tips;
        toolbar = Sh().toolbar;
        for (auto& t : Sh().tray)
            texts.push_back(t.tip);
        vertical = Sh().edge == ABE_LEFT || Sh().edge == ABE_RIGHT;
    }
    if (!tips || !toolbar)
        return;
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // Tool ids are button positions, which shift when an icon goes, so the whole set is rebuilt.
    // Index 0 is asked for each time because each deletion moves the next tool to the front; the
    // enumeration fills in the window and id that the deletion needs.
    while (SendMessageW(tips, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&ti)))
        SendMessageW(tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    for (size_t i = 0; i < texts.size(); ++i) {
        ti = TTTOOLINFOW{};
        ti.cbSize = sizeof(ti);
        // With this flag the tips window watches the toolbar's mouse messages itself, so ShellProc
        // need not relay them.
        ti.uFlags = TTF_SUBCLASS;
        ti.hwnd = toolbar;
        ti.uId = i;
        const int off = int(i) * kTrayButton;
        ti.rect = vertical ? RECT{0, off, kTrayDepth, off + kTrayButton}
                           : RECT{off, 0, off + kTrayButton, kTrayDepth};
        // Points into the local copy of the texts, which outlives the send.
        ti.lpszText = texts[i].data();
        SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
}

// Runs on whichever thread changed the tray or the edge, not just the shell's. Call it without the
// lock: moving the windows sends messages to ShellProc. It does nothing when no taskbar exists.
void Relayout() {
    UINT edge;
    size_t n;
    HWND bar, notify, pager, toolbar;
    {
        std::lock_guard hold(Sh().lock);
        edge = Sh().edge;
        n = Sh().tray.size();
        bar = Sh().taskbar;
        notify = Sh().notify;
        pager = Sh().pager;
        toolbar = Sh().toolbar;
    }
    if (!bar)
        return;
    const TrayLayout l = Layout(edge, n);
    MoveWindow(bar, l.bar.left, l.bar.top, l.bar.right - l.bar.left, l.bar.bottom - l.bar.top,
               TRUE);
    MoveWindow(notify, l.notify.left, l.notify.top, l.notify.right - l.notify.left,
               l.notify.bottom - l.notify.top, TRUE);
    // The pager fills the notification area from its corner, so toolbar offsets are the same in
    // both.
    MoveWindow(pager, 0, 0, l.notify.right - l.notify.left, l.notify.bottom - l.notify.top, TRUE);
    MoveWindow(toolbar, l.toolbar.left, l.toolbar.top, l.toolbar.right - l.toolbar.left,
               l.toolbar.bottom - l.toolbar.top, TRUE);
    InvalidateRect(bar, nullptr, TRUE);
    // The tools' rectangles follow the edge and the number of icons, so they are renewed with each
    // layout.
    SyncTrayTips();
}

// The tray button under a toolbar-client point.
int ButtonAt(LPARAM lp) {
    std::lock_guard hold(Sh().lock);
    const bool vertical = Sh().edge == ABE_LEFT || Sh().edge == ABE_RIGHT;
    const int along = vertical ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
    // With 24 per button, a point 50 along the bar gives 50 / 24 = 2, the third button. Division
    // rounds toward zero, so -5 would give 0 too; hence the test for a negative position below.
    const int i = along / kTrayButton;
    return along >= 0 && i < int(Sh().tray.size()) ? i : -1;
}

void PaintBar(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r;
    GetClientRect(h, &r);
    HBRUSH face = CreateSolidBrush(RGB(32, 40, 52));
    FillRect(dc, &r, face);
    DeleteObject(face);
    EndPaint(h, &ps);
}

void PaintToolbar(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r;
    GetClientRect(h, &r);
    HBRUSH face = CreateSolidBrush(RGB(48, 58, 74));
    FillRect(dc, &r, face);
    DeleteObject(face);
    // The handles are copied so that the lock is free while drawing: DrawIconEx takes it again
    // through IconSurface.
    std::vector<HICON> icons;
    bool vertical;
    {
        std::lock_guard hold(Sh().lock);
        for (auto& t : Sh().tray)
            icons.push_back(t.icon);
        vertical = Sh().edge == ABE_LEFT || Sh().edge == ABE_RIGHT;
    }
    for (size_t i = 0; i < icons.size(); ++i) {
        // Centres a 16 pixel icon in its 24 pixel button: the first starts at 4, the second at 28.
        // Across the bar the margin is (40 - 16) / 2 = 12. An icon that was never set or is
        // already destroyed leaves its button blank, as DrawIconEx then fails without drawing.
        const int off = int(i) * kTrayButton + (kTrayButton - 16) / 2;
        DrawIconEx(dc, vertical ? (kTrayDepth - 16) / 2 : off,
                   vertical ? off : (kTrayDepth - 16) / 2, icons[i], 16, 16, 0, nullptr, DI_NORMAL);
    }
    EndPaint(h, &ps);
}

// The notification area's buttons as toolbar buttons: command id = position, text = the tip.
LRESULT ToolbarMessage(UINT m, WPARAM wp, LPARAM lp) {
    std::lock_guard hold(Sh().lock);
    const auto& tray = Sh().tray;
    const bool vertical = Sh().edge == ABE_LEFT || Sh().edge == ABE_RIGHT;
    switch (m) {
        case toolbar::kButtonCount:
            return LRESULT(tray.size());
        case toolbar::kGetButton: {
            auto* b = reinterpret_cast<toolbar::Button*>(lp);
            if (!b || wp >= tray.size())
                return FALSE;
            *b = toolbar::Button{};
            b->iBitmap = int(wp);
            b->idCommand = int(wp);
            // Carries the program's own icon id, so a caller can match a button to the icon it
            // added.
            b->dwData = tray[wp].id;
            return TRUE;
        }
        case toolbar::kGetItemRect: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r || wp >= tray.size())
                return FALSE;
            const int off = int(wp) * kTrayButton;
            *r = vertical ? RECT{0, off, kTrayDepth, off + kTrayButton}
                          : RECT{off, 0, off + kTrayButton, kTrayDepth};
            return TRUE;
        }
        case toolbar::kGetButtonTextW: {
            if (wp >= tray.size())
                return -1;
            const std::u16string& tip = tray[wp].tip;
            // A null buffer asks for the length alone. Otherwise the caller must have room for the
            // text and its end mark: at most 128 characters, as Shell_NotifyIconW cuts tips at
            // 127.
            if (auto* out = reinterpret_cast<WCHAR*>(lp)) {
                std::copy(tip.begin(), tip.end(), out);
                out[tip.size()] = 0;
            }
            return LRESULT(tip.size());
        }
        default:
            return 0;
    }
}

// Serves all four window classes and tells the toolbar apart by its handle. Until HxShellStart has
// stored that handle, no window counts as the toolbar and each is painted as plain bar.
LRESULT ShellProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    HWND toolbar;
    {
        std::lock_guard hold(Sh().lock);
        toolbar = Sh().toolbar;
    }
    if (m == WM_PAINT) {
        if (h == toolbar)
            PaintToolbar(h);
        else
            PaintBar(h);
        return 0;
    }
    if (h == toolbar &&
        (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN ||
         m == WM_RBUTTONUP || m == WM_RBUTTONDBLCLK || m == WM_MOUSEMOVE)) {
        // A mouse message on a button goes to the icon's window as its callback message, with the
        // icon's id in wParam and the mouse message in lParam. Off the buttons it is swallowed.
        const int i = ButtonAt(lp);
        if (i >= 0) {
            TrayIcon t;
            {
                std::lock_guard hold(Sh().lock);
                t = Sh().tray[size_t(i)];
            }
            // An icon added without NIF_MESSAGE has callback 0 and hears nothing. Posting rather
            // than sending keeps a busy program from stalling the shell's thread.
            if (t.callback)
                PostMessageW(t.window, t.callback, t.id, LPARAM(m));
        }
        return 0;
    }
    // The local variable does not hide the toolbar namespace, since a name before :: is never
    // looked up as a variable. Messages in this range without a case of their own answer 0.
    if (h == toolbar && m >= toolbar::kGetButton && m <= toolbar::kGetButtonTextW)
        return ToolbarMessage(m, wp, lp);
    // A click on the bar must not take activation away from the program in front.
    if (m == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    if (m == kRepaint) {
        UpdateWindow(h);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

}  // namespace hx::win32::shell_detail

using namespace hx::win32;
using namespace hx::win32::shell_detail;
namespace gfx = hx::gfx;

// --- Icons and cursors --------------------------------------------------------------------------

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_ICON && type != IMAGE_CURSOR)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    // An integer name goes to the resource branch even with LR_LOADFROMFILE, because it is no
    // pointer and could not be read as a path.
    if (!(flags & LR_LOADFROMFILE) || !name || IS_INTRESOURCE(name)) {
        if (!name)
            return Fail<HANDLE>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
        if (instance) {
            // From the module's icon or cursor group: the entry nearest the size asked for (the
            // system's size with LR_DEFAULTSIZE, the group's first entry without).
            if ((flags & LR_DEFAULTSIZE) && cx == 0)
                cx = GetSystemMetrics(type == IMAGE_CURSOR ? SM_CXCURSOR : SM_CXICON);
            if ((flags & LR_DEFAULTSIZE) && cy == 0)
                cy = GetSystemMetrics(type == IMAGE_CURSOR ? SM_CYCURSOR : SM_CYICON);
            auto picture = LoadResourcePicture(instance, name, type == IMAGE_CURSOR, cx, cy);
            return picture ? NewIcon(picture) : nullptr;
        }
        if (IS_INTRESOURCE(name))
            return type == IMAGE_CURSOR ? LoadCursorW(nullptr, name) : LoadIconW(nullptr, name);
        return Fail<HANDLE>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    }
    ResolvedPath p;
    if (DWORD e = ResolvePath(View(name), &p))
        return Fail<HANDLE>(e, nullptr);
    if (!p.exists || p.directory)
        return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, nullptr);
    gfx::DecodedImage img = gfx::LoadImageFile(p.host);
    if (img.status != gfx::ImageStatus::Ok)
        return Fail<HANDLE>(ERROR_INVALID_DATA, nullptr);
    // The size asked for plays no part here: the picture keeps the file's own size and is scaled
    // when drawn.
    return NewIcon(img.surface);
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    // Whatever the integer, the same picture is drawn, but each call makes a new handle of its
    // own. A null name counts as an integer too.
    if (!instance && IS_INTRESOURCE(name)) {
        // The system's application icon: a plain framed square.
        auto s = gfx::Surface::Create(32, 32);
        if (!s)
            return nullptr;
        gfx::Context cx(*s);
        cx.FillRect({2, 2, 28, 28}, gfx::Paint::Solid({255, 70, 110, 180}));
        cx.FillRect({4, 8, 24, 18}, gfx::Paint::Solid({255, 240, 240, 240}));
        s->Flush();
        return NewIcon(s);
    }
    if (instance && name) {
        auto picture = LoadResourcePicture(instance, name, false, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON));
        return picture ? NewIcon(picture) : nullptr;
    }
    return Fail<HICON>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (!instance && IS_INTRESOURCE(name)) {
        const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
        // The shared handle is the id with 0x10000 set: 32512, which is 0x7F00, gives 0x17F00. It
        // has no entry in the icon table, so DrawIconEx fails for it. An id outside the range ends
        // in the failure at the bottom.
        if (id >= 32512 && id <= 32651)
            return reinterpret_cast<HCURSOR>(0x10000 | id);  // shared system cursors
    }
    if (instance && name) {
        auto picture = LoadResourcePicture(instance, name, true, GetSystemMetrics(SM_CXCURSOR),
                                           GetSystemMetrics(SM_CYCURSOR));
        return picture ? NewIcon(picture) : nullptr;
    }
    return Fail<HCURSOR>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
}

// There is one cursor for the whole process, not one per thread. Only the handle is stored,
// without checking it.
HCURSOR SetCursor(HCURSOR c) {
    std::lock_guard hold(Sh().lock);
    HCURSOR old = Sh().cursor;
    Sh().cursor = c;
    return old;
}

HCURSOR GetCursor() {
    std::lock_guard hold(Sh().lock);
    return Sh().cursor;
}

BOOL DestroyIcon(HICON h) {
    std::lock_guard hold(Sh().lock);
    return Sh().icons.erase(reinterpret_cast<ULONG_PTR>(h))
               ? TRUE
               : Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
}

BOOL DestroyCursor(HCURSOR h) {
    if ((reinterpret_cast<ULONG_PTR>(h) & ~ULONG_PTR(0xFFFF)) == 0x10000)
        return TRUE;  // shared ones stay
    return DestroyIcon(h);
}

// The frame step, brush and flags are ignored. A size of zero or less means the picture's own
// size, whatever the flags say.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
    auto s = IconSurface(icon);
    auto target = HxSurfaceOfDC(dc);
    if (!s || !target)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (cx <= 0)
        cx = s->Width();
    if (cy <= 0)
        cy = s->Height();
    // The context draws in the surface's own coordinates, so the DC's viewport origin is added by
    // hand, and the DC's clip has to be applied here as well.
    const POINT vp = HxViewportOfDC(dc);
    gfx::Context c(*target);
    if (auto clip = HxClipOfDC(dc))
        c.ClipRegion(*clip);
    c.DrawImage(*s, {0, 0, double(s->Width()), double(s->Height())},
                {double(x + vp.x), double(y + vp.y), double(cx), double(cy)},
                gfx::Filter::HighQuality);
    target->Flush();
    return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    return DrawIconEx(dc, x, y, icon, 32, 32, 0, nullptr, 0);
}

// --- The taskbar --------------------------------------------------------------------------------

void HxShellStart(UINT edge) {
    HxShellStop();
    {
        std::lock_guard hold(Sh().lock);
        Sh().edge = edge;
    }
    std::mutex ready;
    std::condition_variable cv;
    bool made = false;
    // The shell's thread counts with the simulated computer's, as a program's threads do: a
    // program that waits on it (a tray icon's repaint) holds the clock until it has answered.
    hx::kernel::ActivityBegin();
    Sh().thread = std::thread([&] {
        hx::kernel::CountedThread counted;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ShellProc;
        // Without this style the toolbar would get no double-click messages to pass on.
        wc.style = CS_DBLCLKS;
        for (const char16_t* name :
             {u"Shell_TrayWnd", u"TrayNotifyWnd", u"SysPager", u"ToolbarWindow32"}) {
            wc.lpszClassName = name;
            RegisterClassExW(&wc);
        }
        // Created hidden and with a token size; Relayout places it before ShowWindow, so it first
        // appears where it belongs. All the windows are made on this thread, as it is the one that
        // pumps their messages.
        HWND bar = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, u"Shell_TrayWnd", u"",
                                   WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        HWND notify = CreateWindowExW(0, u"TrayNotifyWnd", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                      bar, nullptr, nullptr, nullptr);
        HWND pager = CreateWindowExW(0, u"SysPager", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                     notify, nullptr, nullptr, nullptr);
        HWND toolbar =
            CreateWindowExW(0, u"ToolbarWindow32", u"Notification Area", WS_CHILD | WS_VISIBLE, 0,
                            0, 10, 10, pager, nullptr, nullptr, nullptr);
        {
            // Taken only after the windows are made: creating them already sends messages to
            // ShellProc, which needs the lock.
            std::lock_guard hold(Sh().lock);
            Sh().taskbar = bar;
            Sh().notify = notify;
            Sh().pager = pager;
            Sh().toolbar = toolbar;
            Sh().shellThread = GetCurrentThreadId();
        }
        HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, bar,
                                    nullptr, nullptr, nullptr);
        {
            std::lock_guard hold(Sh().lock);
            Sh().tips = tips;
        }
        // Has to follow the storing of all the handles: without the taskbar it returns at once,
        // and without the tips window no tools are added.
        Relayout();
        ShowWindow(bar, SW_SHOWNOACTIVATE);
        UpdateWindow(bar);
        {
            std::lock_guard hold(ready);
            made = true;
        }
        cv.notify_all();
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        // A window can be destroyed only by the thread that made it. This takes the child windows
        // and the owned tips window along.
        DestroyWindow(bar);
    });
    std::unique_lock hold(ready);
    // The thread uses this function's locals by reference, so returning before it is ready would
    // leave it with dead ones.
    cv.wait(hold, [&] { return made; });
}

// May be called when no shell runs. Icons, the current cursor and the edge survive; the tray, the
// record of executed files, the known programs and the application bars are emptied.
void HxShellStop() {
    DWORD thread;
    {
        std::lock_guard hold(Sh().lock);
        thread = Sh().shellThread;
    }
    if (Sh().thread.joinable()) {
        PostThreadMessageW(thread, WM_QUIT, 0, 0);
        // The lock must be free here: the ending thread destroys its windows, whose messages go
        // through ShellProc and take it.
        Sh().thread.join();
    }
    std::lock_guard hold(Sh().lock);
    Sh().taskbar = Sh().notify = Sh().pager = Sh().toolbar = nullptr;
    Sh().tips = nullptr;
    Sh().shellThread = 0;
    Sh().tray.clear();
    Sh().executed.clear();
    Sh().programs.clear();
    Sh().appBars.clear();
}

void HxShellSetEdge(UINT edge) {
    {
        std::lock_guard hold(Sh().lock);
        Sh().edge = edge;
    }
    Relayout();
    // Let the shell's thread repaint before the host looks.
    HWND bar;
    {
        std::lock_guard hold(Sh().lock);
        bar = Sh().taskbar;
    }
    // Sending waits for the shell's thread to answer, so the new layout is painted when this
    // returns.
    if (bar)
        SendMessageW(bar, kRepaint, 0, 0);
}

// Gives the button in screen coordinates. With the toolbar's corner at (948, 728) on a bottom bar,
// the second icon has offset 24 and the rectangle {972, 728, 996, 768}. It returns false without a
// shell, for an unknown icon or for a null out.
bool HxTrayIconRect(HWND window, UINT id, RECT* out) {
    HWND toolbar;
    int index = -1;
    bool vertical;
    {
        std::lock_guard hold(Sh().lock);
        toolbar = Sh().toolbar;
        for (size_t i = 0; i < Sh().tray.size(); ++i)
            if (Sh().tray[i].window == window && Sh().tray[i].id == id)
                index = int(i);
        vertical = Sh().edge == ABE_LEFT || Sh().edge == ABE_RIGHT;
    }
    if (!toolbar || index < 0 || !out)
        return false;
    POINT o{0, 0};
    ClientToScreen(toolbar, &o);
    const int off = index * kTrayButton;
    *out = vertical ? RECT{o.x, o.y + off, o.x + kTrayDepth, o.y + off + kTrayButton}
                    : RECT{o.x + off, o.y, o.x + off + kTrayButton, o.y + kTrayDepth};
    return true;
}

std::vector<std::u16string> HxTrayTips() {
    std::lock_guard hold(Sh().lock);
    std::vector<std::u16string> out;
    for (auto& t : Sh().tray)
        out.push_back(t.tip);
    return out;
}

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    // The size must reach past szTip, the last field read here, so older and longer forms of the
    // structure pass while one with a shorter tip is refused.
    if (!data || data->cbSize < offsetof(NOTIFYICONDATAW, dwState) || !IsWindow(data->hWnd))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    HWND toolbar;
    {
        std::lock_guard hold(Sh().lock);
        toolbar = Sh().toolbar;
        if (!toolbar)
            return Fail<BOOL>(ERROR_TIMEOUT, FALSE);  // no shell runs
        auto& tray = Sh().tray;
        auto it = std::find_if(tray.begin(), tray.end(), [&](const TrayIcon& t) {
            return t.window == data->hWnd && t.id == data->uID;
        });
        switch (message) {
            case NIM_ADD:
                if (it != tray.end())
                    return FALSE;
                tray.push_back(TrayIcon{data->hWnd, data->uID});
                // push_back may move the vector's storage, so the iterator is taken anew before
                // the fields are filled.
                it = tray.end() - 1;
                break;
            case NIM_MODIFY:
                if (it == tray.end())
                    return FALSE;
                break;
            case NIM_DELETE:
                if (it == tray.end())
                    return FALSE;
                tray.erase(it);
                // The end marks that no icon is left to fill in, which skips the block below.
                it = tray.end();
                break;
            default:
                return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        }
        // Only the fields flagged by the caller change, so NIM_MODIFY with NIF_TIP alone keeps the
        // icon and the callback.
        if (it != tray.end()) {
            if (data->uFlags & NIF_MESSAGE)
                it->callback = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON)
                it->icon = data->hIcon;
            if (data->uFlags & NIF_TIP) {
                // At most 127 characters, whether or not the caller's text ends in time.
                size_t n = 0;
                while (n < 127 && data->szTip[n])
                    ++n;
                it->tip.assign(data->szTip, n);
            }
        }
    }
    // Outside the lock's scope, because the moves and the repaint are answered by ShellProc, which
    // takes it. The sent repaint then holds the caller until the tray shows the change.
    Relayout();
    HWND bar;
    {
        std::lock_guard hold(Sh().lock);
        bar = Sh().taskbar;
    }
    SendMessageW(bar, kRepaint, 0, 0);
    return TRUE;
}

// Keeps one entry per window: a second ABM_NEW is refused, while ABM_REMOVE succeeds even for a
// window not listed. Other messages answer 0, so no bar gets a position from here.
UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data) {
    if (!data || data->cbSize != sizeof(APPBARDATA))
        return 0;
    std::lock_guard hold(Sh().lock);
    auto& bars = Sh().appBars;
    auto it = std::find_if(bars.begin(), bars.end(),
                           [&](const std::pair<HWND, UINT>& b) { return b.first == data->hWnd; });
    if (message == ABM_NEW) {
        if (it != bars.end() || !data->hWnd)
            return FALSE;
        bars.push_back({data->hWnd, data->uCallbackMessage});
        return TRUE;
    }
    if (message == ABM_REMOVE) {
        if (it != bars.end())
            bars.erase(it);
        return TRUE;
    }
    return 0;
}

void HxFullScreenProgram(bool starts) {
    std::vector<std::pair<HWND, UINT>> bars;
    {
        std::lock_guard hold(Sh().lock);
        bars = Sh().appBars;
    }
    // Posted from a copy without the lock; lParam is 1 when a full-screen program starts and 0
    // when it ends.
    for (auto& [h, callback] : bars)
        PostMessageW(h, callback, ABN_FULLSCREENAPP, starts ? 1 : 0);
}

// --- ShellExecuteW ------------------------------------------------------------------------------

void HxRegisterKnownProgram(const std::u16string& name, HxKnownProgram start) {
    std::lock_guard hold(Sh().lock);
    // Registering a name again replaces its entry. Give the bare file name: ShellExecuteW looks up
    // only what follows the last slash, so a key with a folder in it would never match.
    Sh().programs[Upcase(name)] = std::move(start);
}

std::vector<HxShellExecuteRecord> HxShellExecuted() {
    std::lock_guard hold(Sh().lock);
    return Sh().executed;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show) {
    HxShellExecuteRecord r{std::u16string(View(verb)), std::u16string(View(file)),
                           std::u16string(View(parameters)), std::u16string(View(directory)), show};
    HxKnownProgram start;
    {
        std::lock_guard hold(Sh().lock);
        // Recorded before the outcome is known, so failed calls are listed too.
        Sh().executed.push_back(r);
        std::u16string name = Upcase(r.file);
        const size_t slash = name.find_last_of(u"\\/");
        // For C:\Tools\calc.exe the key is CALC.EXE, so a known program is found whatever its
        // folder or letter case, and whether or not the file exists.
        auto it = Sh().programs.find(slash == std::u16string::npos ? name : name.substr(slash + 1));
        if (it != Sh().programs.end())
            start = it->second;
    }
    if (start) {
        // Called on a copy after the lock is released, so the program's function may itself use
        // the shell, such as adding a tray icon.
        start(r);
        // By the function's old convention a value above 32 means success and a smaller one is an
        // error code, like the 2 of ERROR_FILE_NOT_FOUND below.
        return reinterpret_cast<HINSTANCE>(ULONG_PTR(42));
    }
    ResolvedPath p;
    // A path that exists, even a folder, counts as success, though nothing is started for it.
    if (!r.file.empty() && ResolvePath(r.file, &p) == 0 && p.exists)
        return reinterpret_cast<HINSTANCE>(ULONG_PTR(42));
    SetError(ERROR_FILE_NOT_FOUND);
    return reinterpret_cast<HINSTANCE>(ULONG_PTR(ERROR_FILE_NOT_FOUND));
}
