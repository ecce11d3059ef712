/*
 * Keeps an icon in the taskbar's notification area and answers the mouse on it. OnTrayNotification
 * sorts the icon's messages: a left click notes the icon's place and starts a timer, whose
 * WM_TIMER opens a pop-up dialog beside the icon; a double click cancels the timer and turns to
 * the main window; a right click opens a menu. GetTrayIconRect finds the icon through the
 * accessibility interface. The icon methods share m_nid, which Create fills, so it has to come
 * first. The two pop-ups are owned here and replaced at their next opening.
 */
#include "controlprogram/core/SystemTray.h"

#include <algorithm>
#include <vector>

#include <oleacc.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/Utility.h"

namespace system_tray_detail {

constexpr UINT kPopupTemplate = 201;

// The child at `position` of `from` as an object of its own; null when the walk cannot go on.
// `skipped` tells that the child count could not be read, in which case the step is left out.
IAccessible* ChildAt(IAccessible* from, LONG position, bool* skipped) {
    *skipped = false;
    LONG count = 0;
    if (FAILED(from->get_accChildCount(&count))) {
        *skipped = true;
        return nullptr;
    }
    if (position < 0 || position >= count)
        return nullptr;
    std::vector<VARIANT> children(static_cast<size_t>(count));
    for (VARIANT& v : children)
        VariantInit(&v);
    LONG got = 0;
    IAccessible* next = nullptr;
    if (SUCCEEDED(AccessibleChildren(from, 0, count, children.data(), &got)) && position < got) {
        VARIANT& v = children[size_t(position)];
        // A child comes either as an object or as a number that get_accChild resolves; a number
        // without an object of its own leaves next null.
        if (v.vt == VT_DISPATCH && v.pdispVal) {
            v.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&next));
        } else if (v.vt == VT_I4) {
            IDispatch* dispatch = nullptr;
            if (from->get_accChild(v, &dispatch) == S_OK && dispatch) {
                dispatch->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&next));
                dispatch->Release();
            }
        }
    }
    // Clearing releases the fetched children. The result survives because QueryInterface gave it
    // its own reference, which the caller must release.
    for (VARIANT& v : children)
        VariantClear(&v);
    return next;
}

// The main dialog's layer tree, the root every tray handler is bound to.
CLayerWnd* MainLayerTree() {
    return dynamic_cast<CLayerWnd*>(AfxGetMainWnd());
}

std::u16string SkinFile(const char16_t* name) {
    CVistaroApp* app = GetVistaroApp();
    return FormatString(u"%s%s.qvl", app ? app->m_strSkinFolder.c_str() : u"", name);
}

IQvlController* LayoutController() {
    CVistaroApp* app = GetVistaroApp();
    return app ? app->GetLayoutController() : nullptr;
}

}  // namespace system_tray_detail

using namespace system_tray_detail;

CSystemTray::CSystemTray() {
    m_nid.cbSize = sizeof m_nid;
}

// DestroyWindow sends WM_DESTROY, which closes the pop-ups already; the two calls below serve when
// there was no window and otherwise find nothing to do.
CSystemTray::~CSystemTray() {
    RemoveIcon();
    if (m_hWnd)
        DestroyWindow();
    ClosePopupMenu();
    ClosePopupDialog();
}

BOOL CSystemTray::Create(CWnd* parent, UINT callbackMessage, const WCHAR* tip, HICON icon,
                         UINT id) {
    if (LOBYTE(LOWORD(GetVersion())) < 4) {
        m_bEnabled = 0;
        return 0;
    }
    // The own window is made even when parent takes the callbacks, because the click timer runs on
    // it. Such a parent has to pass the callbacks on to OnTrayNotification.
    if (!m_hWnd)
        CWnd::CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);

    m_nid = NOTIFYICONDATAW{};
    m_nid.cbSize = sizeof m_nid;
    m_nid.hWnd = parent ? parent->GetSafeHwnd() : m_hWnd;
    m_nid.uID = id;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = callbackMessage;
    m_nid.hIcon = icon;
    // szTip holds 128 characters, so at most 127 are copied ahead of the closing zero; a null tip
    // gives an empty text.
    size_t length = 0;
    while (tip && tip[length] && length < 127)
        ++length;
    std::copy(tip, tip + length, m_nid.szTip);
    m_nid.szTip[length] = 0;

    m_bEnabled = Shell_NotifyIconW(NIM_ADD, &m_nid);
    m_bHidden = 0;
    return m_bEnabled;
}

// Takes the icon away but keeps m_nid and m_bEnabled, so that ShowIcon can add the same icon
// again. After RemoveIcon only Create brings it back.
void CSystemTray::HideIcon() {
    if (!m_bEnabled || m_bHidden)
        return;
    m_nid.uFlags = NIF_ICON;
    Shell_NotifyIconW(NIM_DELETE, &m_nid);
    m_bHidden = 1;
}

void CSystemTray::ShowIcon() {
    if (!m_bEnabled || !m_bHidden)
        return;
    // HideIcon left only NIF_ICON set; without NIF_MESSAGE the icon added here would send no mouse
    // messages.
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    Shell_NotifyIconW(NIM_ADD, &m_nid);
    m_bHidden = 0;
}

void CSystemTray::RemoveIcon() {
    if (!m_bEnabled)
        return;
    m_nid.uFlags = 0;
    Shell_NotifyIconW(NIM_DELETE, &m_nid);
    m_bEnabled = 0;
}

void CSystemTray::StopClickTimer() {
    if (m_uClickTimer && m_hWnd)
        KillTimer(m_uClickTimer);
    m_uClickTimer = 0;
}

LRESULT CSystemTray::OnTrayNotification(WPARAM id, LPARAM mouseMessage) {
    if (id != m_nid.uID)
        return 0;
    // A message that arrives while an earlier one is still being handled is dropped, yet reported
    // as handled.
    if (m_bBusy)
        return 1;
    m_bBusy = 1;
    switch (LOWORD(mouseMessage)) {
    case WM_LBUTTONDOWN:
        m_bLeftButton = 1;
        break;
    case WM_LBUTTONUP:
        // A double click arrives as down, up, double click, up. The last release has no
        // WM_LBUTTONDOWN before it, so it does not start the timer again.
        if (m_bLeftButton) {
            m_bLeftButton = 0;
            // Taken now, because the fallback is the cursor position, which may change before the
            // timer fires.
            GetTrayIconRect(&m_rcIcon, &m_nEdge);
            m_uClickTimer = SetTimer(kClickTimer, kClickDelay, nullptr);
        }
        break;
    case WM_LBUTTONDBLCLK:
        StopClickTimer();
        if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd) {
            ::SendMessageW(main->m_hWnd, WM_COMMAND, 32887, 0);
            ::SetForegroundWindow(main->m_hWnd);
        }
        break;
    case WM_RBUTTONDOWN:
        StopClickTimer();
        break;
    case WM_RBUTTONUP:
        OpenPopupMenu();
        break;
    default:
        break;
    }
    m_bBusy = 0;
    return 1;
}

void CSystemTray::OpenPopupDialog() {
    // A window timer repeats until killed, and each further WM_TIMER would open the dialog again.
    StopClickTimer();
    ClosePopupDialog();
    CWnd* main = AfxGetMainWnd();
    auto* dialog = new CxSkinDialog(kPopupTemplate, main);
    // Kept in the member before anything can fail, so that ClosePopupDialog can destroy and delete
    // it.
    m_pPopupDialog = dialog;
    IHandler* handler = CMainHandler::CreateHandler(u"SystemTray");
    if (handler) {
        handler->SetPanel(dialog);
        dialog->SetListener(handler);
    }
    dialog->SetDestroyLayersAtFinalDestruction(1);
    dialog->SetDragByBackground(0);
    IQvlController* layouts = LayoutController();
    if (!dialog->Create(kPopupTemplate, main) || !layouts ||
        !layouts->LoadInto(SkinFile(u"SystemTrayLClick"), dialog, nullptr)) {
        ClosePopupDialog();
        return;
    }
    if (IHandler* bound = dialog->GetListener())
        bound->Refresh();

    // Centred on the icon, beside it on the taskbar's side, kept on the screen.
    // The window takes the layout's size when it is first presented; it has it from here on.
    const SIZE size = dialog->GetSurfaceSize();
    if (size.cx > 0 && size.cy > 0)
        ::SetWindowPos(dialog->m_hWnd, nullptr, 0, 0, size.cx, size.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    RECT r{};
    ::GetWindowRect(dialog->m_hWnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    // The dialog's middle goes over the icon's: with a dialog 300 wide placed at 0 and an icon
    // from 1800 to 1824, x is 1812 - 150 = 1662. On a screen 1920 wide it would reach 1962, so x
    // becomes 1920 - 1 - 300 = 1619.
    int x = r.left + ((m_rcIcon.left + m_rcIcon.right) / 2 - (r.left + r.right) / 2);
    int y = m_nEdge == 1 ? m_rcIcon.bottom + 2 : m_rcIcon.top - 2 - height;
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    if (x < 0)
        x = 1;
    else if (x + width > screen)
        x = screen - 1 - width;
    ::SetWindowPos(dialog->m_hWnd, nullptr, x, y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    dialog->ShowWindow(SW_SHOW);
    static_cast<CLayerWnd*>(dialog)->Invalidate(1);
}

void CSystemTray::OpenPopupMenu() {
    ClosePopupMenu();
    CWnd* main = AfxGetMainWnd();
    auto* menu = new CxSkinMenu;
    m_pPopupMenu = menu;
    IHandler* handler = CMainHandler::CreateHandler(u"SystemTray");
    if (handler) {
        handler->SetPanel(MainLayerTree());
        menu->SetListener(handler);
    }
    menu->SetDestroyLayersAtFinalDestruction(1);
    IQvlController* layouts = LayoutController();
    if (!menu->CreateMenuWindow(main) || !layouts ||
        !layouts->LoadInto(SkinFile(u"SystemTrayRClick"), menu, nullptr)) {
        ClosePopupMenu();
        return;
    }
    CVistaroApp* app = GetVistaroApp();
    IDriverInstance* driver = app ? app->GetDriver() : nullptr;
    if (!driver || driver->HasAsio() == 0) {
        for (int i = 0; i < menu->GetItemCount(); ++i) {
            CxSkinMenuItem* item = menu->GetMenuItem(i);
            if (item && item->GetName() == u"ASIO") {
                // The deletion changes the indexes and the count, so the loop ends here.
                menu->DeleteItem(i);
                break;
            }
        }
    }
    RECT icon{};
    int edge = 3;
    // Without a toolbar to measure, the menu opens at the cursor.
    if (!GetTrayIconRect(&icon, &edge)) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        menu->TrackPopup(cursor.x, cursor.y);
        return;
    }
    const int x = (icon.left + icon.right) / 2;
    if (edge == 1) {
        menu->SetTrackingAlign(2);
        menu->TrackPopup(x, icon.bottom);
    } else {
        menu->SetTrackingAlign(1);
        menu->TrackPopup(x, icon.top);
    }
}

// Finds the notification toolbar, walks its accessibility tree to the buttons and looks for the
// one named like the application's title. Returns 0 when the toolbar or the tree cannot be
// reached; an icon that is merely not found still gives 1, with a small rectangle at the cursor.
int CSystemTray::GetTrayIconRect(RECT* rect, int* edge) {
    HWND bar = ::FindWindowW(u"Shell_TrayWnd", nullptr);
    if (!bar)
        return 0;
    RECT barRect{};
    ::GetWindowRect(bar, &barRect);
    HWND notify = ::FindWindowExW(bar, nullptr, u"TrayNotifyWnd", nullptr);
    if (!notify)
        return 0;
    // The toolbar may sit inside a SysPager or directly in the notify window, and each arrangement
    // has its own path of child positions below.
    HWND pager = ::FindWindowExW(notify, nullptr, u"SysPager", nullptr);
    HWND target = pager ? pager : ::FindWindowExW(notify, nullptr, u"ToolbarWindow32", nullptr);
    if (!target)
        return 0;

    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(target, OBJID_WINDOW, IID_IAccessible,
                                          reinterpret_cast<void**>(&object))) ||
        !object)
        return 0;
    static const LONG kPagerPath[] = {3, 0, 3};
    static const LONG kToolbarPath[] = {3};
    const LONG* path = pager ? kPagerPath : kToolbarPath;
    const size_t steps = pager ? 3 : 1;
    for (size_t i = 0; i < steps; ++i) {
        bool skipped = false;
        IAccessible* next = ChildAt(object, path[i], &skipped);
        // A skipped step keeps the present object and goes on with the next position.
        if (skipped)
            continue;
        object->Release();
        if (!next)
            return 0;
        object = next;
    }

    CVistaroApp* app = GetVistaroApp();
    const std::u16string title = app ? app->GetTitle() : std::u16string();
    LONG count = 0;
    if (FAILED(object->get_accChildCount(&count)))
        count = 0;
    bool found = false;
    // Child ids start at 1, as 0 means the object itself.
    for (LONG id = 1; id <= count && !found; ++id) {
        VARIANT child;
        VariantInit(&child);
        child.vt = VT_I4;
        child.lVal = id;
        BSTR name = nullptr;
        if (object->get_accName(child, &name) == S_OK && name && title == name) {
            LONG x = 0, y = 0, cx = 0, cy = 0;
            if (object->accLocation(&x, &y, &cx, &cy, child) == S_OK) {
                *rect = RECT{x, y, x + cx, y + cy};
                found = true;
            }
        }
        SysFreeString(name);
    }
    object->Release();
    if (!found) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        *rect = RECT{cursor.x, cursor.y - 1, cursor.x + 2, cursor.y + 1};
    }

    // The bar is at an edge when both its opposite sides lie in the same half of the screen. At
    // 1920 x 1080, a bar from (0, 1040) to (1920, 1080) fails the first two tests and passes the
    // third, 1040 and 1080 both exceeding 540, so the edge is 2.
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (barRect.left < w / 2 && barRect.right < w / 2)
        *edge = 0;
    else if (barRect.top < h / 2 && barRect.bottom < h / 2)
        *edge = 1;
    else if (barRect.top > h / 2 && barRect.bottom > h / 2)
        *edge = 2;
    else
        *edge = 3;
    return 1;
}

void CSystemTray::ClosePopupDialog() {
    if (!m_pPopupDialog)
        return;
    CxSkinDialog* dialog = m_pPopupDialog;
    // Cleared before the window goes, so that a call made during DestroyWindow finds nothing left
    // to delete.
    m_pPopupDialog = nullptr;
    if (dialog->m_hWnd)
        dialog->DestroyWindow();
    delete dialog;
}

void CSystemTray::ClosePopupMenu() {
    if (!m_pPopupMenu)
        return;
    CxSkinMenu* menu = m_pPopupMenu;
    m_pPopupMenu = nullptr;
    if (menu->m_hWnd)
        menu->DestroyWindow();
    delete menu;
}

void CSystemTray::RefreshPopup() {
    if (!m_pPopupDialog)
        return;
    if (IHandler* handler = m_pPopupDialog->GetListener())
        handler->Refresh();
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A callback message of 0 means none is set; WM_NULL is also 0 and must not match.
    if (m_nid.uCallbackMessage && message == m_nid.uCallbackMessage)
        return OnTrayNotification(wParam, lParam);
    switch (message) {
    case kClosePopupsMessage:
        // The windows go; their objects stay until the next click or this window's end.
        if (m_pPopupDialog && m_pPopupDialog->m_hWnd)
            ::SendMessageW(m_pPopupDialog->m_hWnd, WM_DESTROY, 0, 0);
        if (m_pPopupMenu && m_pPopupMenu->m_hWnd)
            ::SendMessageW(m_pPopupMenu->m_hWnd, WM_DESTROY, 0, 0);
        return 0;
    case WM_TIMER:
        if (wParam == kClickTimer) {
            OpenPopupDialog();
            return 0;
        }
        break;
    case WM_DESTROY: {
        // The base class handles the message first, and its result is kept while the pop-ups are
        // closed.
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        ClosePopupMenu();
        ClosePopupDialog();
        return result;
    }
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
