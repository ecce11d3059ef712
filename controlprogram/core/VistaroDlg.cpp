/*
 * Runs the main window: it builds the interface at start-up, turns driver, device and shell events
 * into window messages, and carries out show, hide and exit. Driver callbacks may come on any
 * thread, so they touch only the atomic globals and post to the window; WindowProc then does the
 * real work on the GUI thread, mostly through the main handler attached as listener. The globals
 * must be set before the callbacks are registered, and g_exiting stops further posts once Exit has
 * begun. Steps that would destroy or replace windows are often posted as commands, so that the
 * code now running can return first.
 */
#include "controlprogram/core/VistaroDlg.h"

#include <atomic>
#include <cstring>
#include <new>

#include <gdiplus.h>
#include <shellapi.h>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/SystemTray.h"
#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/Utility.h"

namespace vistaro_dlg_detail {

// Process-wide state shared with the libraries' threads.
std::atomic<bool> g_exiting{false};
// Set by driver events 12 and 13 and by detail 128; the refresh timer takes it and clears it, so a
// burst of events costs one check per tick.
std::atomic<bool> g_pendingCheck{false};
// Null outside the span from OnInitDialog to WM_DESTROY, and callbacks drop their events while it
// is null.
std::atomic<HWND> g_mainWindow{nullptr};
// Stays 0 on Vista and later, where the message is never registered; WindowProc tests for 0 before
// comparing.
UINT g_winmmDeviceChange = 0;
// Its address goes to StartHeadsetButtons as a place for the library's function; it may still be
// null, so test it before calling.
PFN_QVHID_BUTTON_STATE g_buttonState = nullptr;

// Used both as the filter of the device notifications and as the test in WM_DEVICECHANGE, so the
// two stay in step.
constexpr GUID kAudioCategory = {0x6994AD04, 0x93EF, 0x11D0,
                                 {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// A GUID has no padding bytes, so comparing the raw memory compares exactly its fields.
bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Posts to the main window while it is there and the exit has not begun.
void PostToMain(UINT message, WPARAM wParam, LPARAM lParam) {
    // The handle is loaded once, so the null test and the post see the same value even if another
    // thread clears the global between them.
    HWND main = g_mainWindow.load();
    if (main && !g_exiting.load())
        ::PostMessageW(main, message, wParam, lParam);
}

// From another thread a re-post is only a post; the GUI thread removes the queued copies.
void RepostFromAnyThread(UINT message) {
    HWND main = g_mainWindow.load();
    if (!main || g_exiting.load())
        return;
    // PeekMessage reads only the calling thread's queue, which is why older copies can be removed
    // only when the caller is the window's own thread.
    if (::GetWindowThreadProcessId(main, nullptr) == ::GetCurrentThreadId()) {
        MSG queued;
        while (::PeekMessageW(&queued, main, message, message, PM_REMOVE)) {
        }
    }
    ::PostMessageW(main, message, 0, 0);
}

}  // namespace vistaro_dlg_detail

using namespace vistaro_dlg_detail;

IMPLEMENT_DYNAMIC(CVistaroDlg, CUIDialog)

CVistaroDlg::CVistaroDlg(CWnd* parent) : CUIDialog(kMainDialogTemplate, parent) {
    m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(128) : nullptr;
    // The system hands out one id per string, outside the range of fixed messages, so the tray's
    // notifications cannot collide with the UWM_ ones.
    m_uTrayMessage = ::RegisterWindowMessageW(u"Vistaro tray notification");
    CVistaroApp* app = GetVistaroApp();
    const std::u16string icon =
        (app ? app->m_strSkinFolder : std::u16string()) + u"Main\\SystemTray.ico";
    m_hTrayIcon = static_cast<HICON>(
        ::LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    // Without the skin's icon file both members hold the same handle. The destructor compares them
    // and destroys only an icon that was loaded from the file.
    if (!m_hTrayIcon)
        m_hTrayIcon = m_hIcon;
    CAppSettings* settings = app ? app->GetSettings() : nullptr;
    m_bWelcomePending = settings ? settings->m_nWelcomeMsg : 0;
}

// Deletes the tray object if Exit has not done so already, and withdraws this window from the
// application only if no other main window has taken its place.
CVistaroDlg::~CVistaroDlg() {
    delete m_pTray;
    m_pTray = nullptr;
    if (m_hTrayIcon && m_hTrayIcon != m_hIcon)
        ::DestroyIcon(m_hTrayIcon);
    g_buttonState = nullptr;
    CVistaroApp* app = GetVistaroApp();
    if (app && app->GetMainWindow() == this)
        app->SetMainWindow(nullptr);
}

bool CVistaroDlg::IsExiting() {
    return g_exiting.load();
}

// Puts the shared state back to its initial values for a new dialog in the same process; the
// registered message id is kept.
void CVistaroDlg::ResetProcessState() {
    g_exiting = false;
    g_pendingCheck = false;
    g_mainWindow = nullptr;
    g_buttonState = nullptr;
}

// Null while no listener is attached, or when the listener does not implement IMainHandler;
// callers must test it.
IMainHandler* CVistaroDlg::Main() {
    return dynamic_cast<IMainHandler*>(GetListener());
}

IDriverInstance* CVistaroDlg::Driver() {
    CVistaroApp* app = GetVistaroApp();
    return app ? app->GetDriver() : nullptr;
}

CAppSettings* CVistaroDlg::Settings() {
    CVistaroApp* app = GetVistaroApp();
    return app ? app->GetSettings() : nullptr;
}

// --- Initialisation -----------------------------------------------------------------------------

BOOL CVistaroDlg::OnInitDialog() {
    CVistaroApp* app = GetVistaroApp();
    // The window is published before anything else runs: handlers look it up through the
    // application, and OnDriverEvent discards whatever arrives while g_mainWindow is null.
    if (app)
        app->SetMainWindow(this);
    g_exiting = false;
    g_mainWindow = m_hWnd;
    CUIDialog::OnInitDialog();

    HDC screen = ::GetDC(::GetDesktopWindow());
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen)
        ::ReleaseDC(::GetDesktopWindow(), screen);
    if (app)
        app->SetScreenDpi(dpi);

    ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX);
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    CAppSettings* settings = Settings();
    // Kept in a local because loading the layout may change the transparency; it is compared and
    // set again after the load.
    const int transparency = settings ? settings->m_nUITransparent : 0;
    SetTransparency(transparency, 0);

    // Before Vista, mixer messages and device broadcasts report changes to this window, so they
    // are set up only there. WM_DESTROY releases them under the same condition.
    if (app && !app->IsVistaOrLater()) {
        OpenMixer();
        RegisterDeviceNotifications();
        g_winmmDeviceChange = ::RegisterWindowMessageW(u"winmm_devicechange");
    }

    IDriverInstance* driver = Driver();
    // The callback goes in first, so events raised during the following calls are already posted;
    // they wait in the queue until this method returns.
    if (driver) {
        driver->RegisterEventCallback(&CVistaroDlg::OnDriverEvent, nullptr);
        driver->RefreshDeviceList();
        driver->StartHeadsetButtons(&CVistaroDlg::OnHeadsetButton, &g_buttonState, nullptr);
        driver->InitDefaultSettings();
    }

    // The handler becomes the listener before the layout is loaded, because Main() and the
    // refreshes below reach it only through GetListener().
    IHandler* handler = CMainHandler::CreateHandler(u"MainWindow", app);
    if (handler) {
        handler->SetPanel(this);
        SetListener(handler);
    }

    IQvlController* layouts = app ? app->GetLayoutController() : nullptr;
    const std::u16string path =
        FormatString(u"%s%s.qvl", app ? app->m_strSkinFolder.c_str() : u"", u"MainWindow");
    const int flags = app ? app->GetStartupFlags() : 0;
    // The exit is posted, not called: DestroyWindow must not run in the middle of the
    // initialisation. The steps below still run, and Exit undoes the timer and the tray icon.
    if (!layouts || !layouts->LoadInto(path, this, nullptr)) {
        PostMessage(WM_COMMAND, kCmdExit, 0);
    } else {
        if (GetTransparency() != transparency)
            SetTransparency(transparency, 0);
        // A hidden or waiting start skips the drawing and leaves m_bWelcomePending set, so the
        // welcome comes with the first Show() instead.
        if (!(flags & (kStartHidden | kStartWaitForDevice))) {
            if (IHandler* main = GetListener())
                main->Refresh();
            // The device list lays its rows out for the devices the link lists and marks the
            // default ones.
            CLayerWnd* window = static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(this));
            if (CxSkinCtrl* list = CBaseHandler::FindControlIn(window, u"PanelDeviceList"))
                if (IHandler* handler = list->GetListener())
                    handler->Refresh();
            window->Invalidate(1);
            // Devices can appear while the layout loads. With 3 usable devices and 2 in the list,
            // the list is read again and the panels follow; with equal counts nothing happens.
            if (driver && driver->CountUsableDevices() > driver->GetDeviceCount()) {
                driver->RefreshDeviceList();
                if (IMainHandler* main = Main())
                    main->RefreshDevicePanels(0);
            }
            if (m_bWelcomePending) {
                m_bWelcomePending = 0;
                PostMessage(WM_COMMAND, kCmdWelcome, 0);
            }
        }
    }

    // Every 500 ms WindowProc looks at g_pendingCheck, so a change is picked up at the latest
    // about half a second after its event, if the GUI thread is free.
    m_uRefreshTimer = SetTimer(kRefreshTimer, 500, nullptr);
    if (settings && settings->m_nSystemTray)
        ShowTrayIcon(TRUE);
    // Runs after the tray icon is shown, because a waiting start takes the icon away again.
    if (flags)
        ApplyStartupFlags(flags);
    if (driver)
        driver->RestoreListenToDevice();

    // Registering as an appbar makes the shell report full-screen programs through UWM_APPBAR.
    // WM_DESTROY must remove the registration.
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    bar.hWnd = m_hWnd;
    bar.uCallbackMessage = UWM_APPBAR;
    SHAppBarMessage(ABM_NEW, &bar);
    return TRUE;
}

// Tests each flag by itself, so they combine: 0x0A is hidden plus quit, which posts the hide or
// minimise command first and the exit command after it. Posted commands keep that order and run
// once the caller is back in the message loop.
void CVistaroDlg::ApplyStartupFlags(int flags) {
    CAppSettings* settings = Settings();
    const bool tray = settings && settings->m_nSystemTray;
    // The window and tray icon stay away until a device arrives; OnDeviceArrived brings the icon
    // back if the settings ask for it.
    if (flags & kStartWaitForDevice) {
        PostMessage(WM_COMMAND, kCmdHide, 0);
        ShowTrayIcon(FALSE);
    }
    if (flags & kStartHidden) {
        if (tray) {
            // Until the posted hide has run, Show() does nothing, so a show request in between
            // cannot bring the window up.
            m_bHidePending = 1;
            PostMessage(WM_COMMAND, kCmdHide, 0);
        } else {
            // With no tray icon a hidden window could not be reached, so it is minimised to the
            // taskbar instead.
            static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(this))->Invalidate(1);
            PostMessage(WM_COMMAND, kCmdMinimize, 0);
        }
    }
    if (flags & kStartDeleteData) {
        if (CVistaroApp* app = GetVistaroApp())
            app->DeleteDataFiles();
    }
    if (flags & kStartFactoryDefault) {
        if (IMainHandler* main = Main())
            main->ApplyFactoryDefaults();
    }
    if (flags & kStartQuit)
        PostMessage(WM_COMMAND, kCmdMenuExit, 0);
}

// --- Child dialogs ------------------------------------------------------------------------------

void CVistaroDlg::AddChildDialog(CUIDialog* dialog) {
    // The list holds plain pointers and does not own the dialogs. The main dialog must stay out of
    // it, since closing the children sends IDCANCEL to each entry.
    if (dialog && dialog != this)
        m_children.push_back(dialog);
}

void CVistaroDlg::RemoveChildDialog(CUIDialog* dialog) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == dialog) {
            // Erasing invalidates the iterator, so the loop must end here. A dialog that is not in
            // the list is ignored.
            m_children.erase(it);
            return;
        }
    }
}

void CVistaroDlg::CloseChildDialogs() {
    // A closing dialog takes itself out of the list: work on a copy.
    const std::vector<CUIDialog*> children = m_children;
    // The newest goes first, so a dialog opened from another closes before the one beneath it.
    // OnLeave comes before the cancel, while the window and its controls still exist.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CUIDialog* child = *it;
        if (IHandler* handler = child->GetListener())
            handler->OnLeave();
        if (child->m_hWnd)
            ::SendMessageW(child->m_hWnd, WM_COMMAND, IDCANCEL, 0);
    }
    // Drops entries whose window was already gone and which therefore received no cancel message.
    m_children.clear();
}

// The list must not be empty, as back() has no defined result then; the SC_CLOSE case checks this.
// The entry is not erased here: the closing dialog removes itself.
void CVistaroDlg::CloseLastChild() {
    CUIDialog* child = m_children.back();
    if (IHandler* handler = child->GetListener())
        handler->OnLeave();
    if (child->m_hWnd)
        ::SendMessageW(child->m_hWnd, WM_COMMAND, IDCANCEL, 0);
}

int CVistaroDlg::IsChildDialogOpen(const std::u16string& name) {
    if (name.empty())
        return 0;
    for (CUIDialog* child : m_children) {
        if (child->GetSkinName() == name)
            return 1;
    }
    return 0;
}

void CVistaroDlg::Refresh() {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        (*it)->Refresh();
    CUIDialog::Refresh();
}

// Leaves at most one queued copy when called on the GUI thread: older ones are dropped whatever
// their parameters, and the new parameters count. From another thread it is a plain post.
void CVistaroDlg::RepostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd && ::GetWindowThreadProcessId(m_hWnd, nullptr) == ::GetCurrentThreadId()) {
        MSG queued;
        while (::PeekMessageW(&queued, m_hWnd, message, message, PM_REMOVE)) {
        }
    }
    PostMessage(message, wParam, lParam);
}

void CVistaroDlg::CloseAsioWindows() {
    // The handles are collected before any window is closed, because closing one changes the order
    // that FindWindowEx walks through.
    std::vector<HWND> windows;
    for (HWND w = ::FindWindowExW(nullptr, nullptr, nullptr, nullptr); w;
         w = ::FindWindowExW(nullptr, w, nullptr, nullptr))
        windows.push_back(w);
    for (HWND window : windows) {
        if (::GetWindow(window, GW_OWNER) != m_hWnd)
            continue;
        // Holds 99 characters and the closing zero; longer titles are cut, and only the part that
        // fits is searched. The search is case-sensitive.
        WCHAR title[100] = {};
        ::GetWindowTextW(window, title, 100);
        if (std::u16string_view(title).find(u"ASIO") != std::u16string_view::npos)
            ::SendMessageW(window, WM_CLOSE, 0, 0);
    }
}

void CVistaroDlg::ForwardButtonProperty(const std::u16string& name) {
    if (IMainHandler* main = Main())
        main->OnButtonPropertyChanged(name.c_str());
}

// --- Tray ---------------------------------------------------------------------------------------

void CVistaroDlg::ShowTrayIcon(BOOL show) {
    // Hiding keeps the tray object, so a later show reuses it. The object is created on the first
    // show, and its tip text is fixed at that moment.
    if (!show) {
        if (m_pTray)
            m_pTray->HideIcon();
        return;
    }
    if (!m_pTray) {
        CVistaroApp* app = GetVistaroApp();
        std::u16string tip = app ? app->GetLanguageString(u"ml_Main_TrayMenu_SystemTray") : u"";
        // Falls back to the program's title when the dictionary has no text for the tip.
        if (tip.empty() && app)
            tip = app->GetTitle();
        m_pTray = new CSystemTray;
        m_pTray->Create(nullptr, m_uTrayMessage, tip.c_str(), m_hTrayIcon, kTrayIconId);
    }
    m_pTray->ShowIcon();
}

// --- Driver link callbacks (any thread) ---------------------------------------------------------

void CVistaroDlg::OnDriverEvent(void*, void*, int code, void* details) {
    // May run on a driver thread, so it must not touch controls or handlers. The event code is
    // looked at first; only codes without a case of their own go on to the detail value.
    if (g_exiting.load() || !g_mainWindow.load())
        return;
    switch (code) {
    case 0:
    case 1:
    case 2:
        // Volume events come in bursts, and this thread cannot clear the window's queue.
        // UWM_REPOST lets the GUI thread do it: three of them waiting in a row each replace the
        // UWM_VOLUME_CHANGED posted before, leaving one volume update.
        PostToMain(UWM_REPOST, UWM_VOLUME_CHANGED, 0);
        return;
    case 5:
        // The first parameter picks the panel: 0 here refreshes "Boost", 1 from event 14 refreshes
        // "AGC".
        PostToMain(UWM_REFRESH_DRIVER_PANEL, 0, 0);
        return;
    case 8:
        RepostFromAnyThread(UWM_DRIVER_EVENT_8);
        return;
    case 12:
    case 13:
        RepostFromAnyThread(UWM_DRIVER_EVENT_128);
        g_pendingCheck = true;
        return;
    case 14:
        PostToMain(UWM_REFRESH_DRIVER_PANEL, 1, 0);
        return;
    default:
        break;
    }
    // The pointer itself carries a number and is never dereferenced. It is compared whole, not bit
    // by bit: 1 means arrival and 2 removal, but 3 matches no case and is dropped.
    switch (static_cast<int>(reinterpret_cast<INT_PTR>(details))) {
    case 0:
        RepostFromAnyThread(UWM_DRIVER_EVENT_0);
        break;
    case 1:
    case 16:
        RepostFromAnyThread(UWM_DEVICE_ARRIVED);
        break;
    case 2:
    case 4:
    case 8:
    case 32:
        RepostFromAnyThread(UWM_DEVICE_REMOVED);
        break;
    case 64:
        RepostFromAnyThread(UWM_DEVICE_LIST_CHANGED);
        break;
    case 128:
        RepostFromAnyThread(UWM_DRIVER_EVENT_128);
        g_pendingCheck = true;
        break;
    case 256:
        RepostFromAnyThread(UWM_DRIVER_EVENT_256);
        break;
    case 512:
        RepostFromAnyThread(UWM_DRIVER_EVENT_512);
        break;
    case 1024:
        RepostFromAnyThread(UWM_DRIVER_EVENT_1024);
        break;
    default:
        break;
    }
}

void CVistaroDlg::OnHeadsetButton(HeadsetButtonRecord* record) {
    if (!record || g_exiting.load() || !g_mainWindow.load())
        return;
    // The record is the library's: the GUI thread works on its own copy.
    auto* copy = new (std::nothrow) HeadsetButtonRecord(*record);
    if (!copy)
        return;
    // A successful post hands the copy to the UWM_HEADSET_BUTTON case, which deletes it. If the
    // window is gone or the post fails, nobody else will, so it is deleted here.
    HWND main = g_mainWindow.load();
    if (!main || !::PostMessageW(main, UWM_HEADSET_BUTTON, 0, reinterpret_cast<LPARAM>(copy)))
        delete copy;
}

// Finds what the button is bound to, reads the state of that effect, and sends the state back to
// the button if it has an indicator. The panels are told the property's name in either case.
void CVistaroDlg::OnButtonRecord(HeadsetButtonRecord* record) {
    IDriverInstance* driver = Driver();
    if (!driver)
        return;
    int kind = 0, flow = 0;
    std::u16string name;
    driver->GetButtonBinding(record, &kind, &flow, &name);
    int state = 0;
    driver->GetButtonEffect(kind, flow, name, &state, 1);
    if (record->nIndicator) {
        // Only state 1 lights the indicator; a state of 2, for example, is reported as 0.
        record->nState = state == 1 ? 1 : 0;
        if (g_buttonState)
            g_buttonState(record, 0);
    }
    ForwardButtonProperty(name);
}

// --- Device arrival and removal -----------------------------------------------------------------

void CVistaroDlg::OnDeviceArrived() {
    IDriverInstance* driver = Driver();
    IMainHandler* main = Main();
    CVistaroApp* app = GetVistaroApp();
    if (main && driver) {
        ::Sleep(500);
        // Listening is stopped before the device list is rebuilt and restored once the panels are
        // up to date.
        driver->StopAllListenToDevice(0);
        if (driver->CountUsableDevices() > 0) {
            // This count is still the old one, as the list is refreshed only below. Zero means the
            // program had no device until now, and dialogs left from that time are closed.
            if (driver->GetDeviceCount() == 0)
                CloseChildDialogs();
            driver->RefreshDeviceList();
            driver->InitDefaultSettings();
            // A request from the speaker settings is served once. Only a successful read (result
            // 0) that yields the value 0 leads to a write; a failed read or another value leaves
            // the property alone.
            if (app && app->pendingDefaultDevice == 1) {
                int value = 0, argument = 1;
                void* out = &value;
                void* args = &argument;
                if (driver->GetPropertyOnPrimaryRender(u"DefaultDeviceControl", &out, kValueInt,
                                                       4, &args, kValueInt, 4, 1,
                                                       kCopyLive) == 0 &&
                    value == 0)
                    driver->SetPropertyOnPrimaryRender(u"DefaultDeviceControl", &value, kValueInt,
                                                       4, &argument, kValueInt, 4);
                // Switches the panel only if the primary render device is already the current one,
                // so a user looking at another device is not moved away.
                if (driver->GetPrimaryRenderName() == driver->GetCurrentDeviceName())
                    main->ShowPanel(driver->GetDeviceLabel(driver->GetPrimaryRenderName()), 0);
                app->pendingDefaultDevice = 0;
            }
            main->RefreshDevicePanels(1);
            CAppSettings* settings = Settings();
            if (settings && settings->m_nSystemTray)
                ShowTrayIcon(TRUE);
            main->RetryContentLoad();
            driver->RestoreListenToDevice();
        }
    }
    // Runs even when there is no main handler or no usable device, so that the button link also
    // covers newly arrived hardware.
    if (driver)
        driver->StartHeadsetButtons(&CVistaroDlg::OnHeadsetButton, &g_buttonState, nullptr);
}

void CVistaroDlg::OnDeviceRemoved() {
    IDriverInstance* driver = Driver();
    IMainHandler* main = Main();
    if (!main || !driver)
        return;
    // With 2 usable devices and 2 in the list, nothing shown has disappeared and the message is
    // ignored. The old list must still be in place for this comparison.
    if (driver->CountUsableDevices() >= driver->GetDeviceCount())
        return;
    // Taken before the refresh, which may make another device the current one; the old name is
    // needed below to see whether the shown device has gone.
    const std::u16string current = driver->GetCurrentDeviceName();
    const bool none = driver->CountUsableDevices() <= 0;
    if (none)
        driver->StopAllListenToDevice(1);
    driver->RefreshDeviceList();
    // With no device left there is nothing to show: the owned windows titled "ASIO", the dialog
    // and the tray icon all go, but the program keeps running and waits for an arrival.
    if (none) {
        CloseAsioWindows();
        Hide();
        ShowTrayIcon(FALSE);
        return;
    }
    // The shown device is no longer in state 1, so the panel of the device the link now calls
    // current takes over. Otherwise the user's panel stays.
    if (driver->GetDeviceState(current) != 1)
        main->ShowPanel(driver->GetDeviceLabel(driver->GetCurrentDeviceName()), 0);
    main->RefreshDevicePanels(1);
}

// --- Commands -----------------------------------------------------------------------------------

void CVistaroDlg::Hide() {
    CloseChildDialogs();
    // An active window owned by this one, but not in the child list, is hidden separately.
    HWND active = ::GetActiveWindow();
    if (active && active != m_hWnd && ::GetWindow(active, GW_OWNER) == m_hWnd)
        ::ShowWindow(active, SW_HIDE);
    ShowWindow(SW_HIDE);
    m_bHidePending = 0;
}

void CVistaroDlg::Show() {
    if (m_bHidePending)
        return;
    if (IMainHandler* main = Main())
        main->RefreshDevicePanels(0);
    ShowWindow(SW_RESTORE);
    // The flag is cleared before the post, so showing the window twice in quick succession gives
    // one welcome.
    if (m_bWelcomePending) {
        m_bWelcomePending = 0;
        PostMessage(WM_COMMAND, kCmdWelcome, 0);
    }
}

void CVistaroDlg::OpenSettings() {
    if (IsChildDialogOpen(u"Dialog_AppSetting"))
        return;
    // Posting the command again lets the closed dialogs return from their own loops first. The
    // list is empty on the second pass, so it goes on to open the settings.
    if (!m_children.empty()) {
        CloseChildDialogs();
        PostMessage(WM_COMMAND, kCmdSettings, 0);
        return;
    }
    if (IMainHandler* main = Main())
        main->ShowSettingsDialog();
}

void CVistaroDlg::ShowWelcome() {
    if (IsChildDialogOpen(u"Dialog_WelcomeMsg"))
        return;
    CloseChildDialogs();
    CVistaroApp* app = GetVistaroApp();
    // The dialog lives on the stack: DoModal returns only after it has closed, and messages are
    // still handled meanwhile.
    CUIDialog dialog(kPopupDialogTemplate, this);
    dialog.SetLayoutPath(FormatString(u"%s%s.qvl", app ? app->m_strSkinFolder.c_str() : u"",
                                      u"Dialog_WelcomeMsg"));
    dialog.DoModal();
}

void CVistaroDlg::Exit() {
    if (m_uRefreshTimer) {
        KillTimer(kRefreshTimer);
        m_uRefreshTimer = 0;
    }
    // The exchange lets only the first call through, so a second exit command cannot destroy the
    // window twice. From here on the driver callbacks stop posting.
    if (g_exiting.exchange(true))
        return;
    if (HWND bar = ::FindWindowW(u"Shell_TrayWnd", nullptr)) {
        if (HWND notify = ::FindWindowExW(bar, nullptr, u"TrayNotifyWnd", nullptr))
            ::InvalidateRect(notify, nullptr, TRUE);
    }
    // The pointer is cleared because the destructor deletes it too.
    delete m_pTray;
    m_pTray = nullptr;
    DestroyWindow();
}

BOOL CVistaroDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case kCmdHide:
        Hide();
        return TRUE;
    case kCmdMinimize:
        // An open child dialog blocks minimising, including the one posted by a hidden start.
        if (m_children.empty())
            ShowWindow(SW_MINIMIZE);
        return TRUE;
    case kCmdWelcome:
        ShowWelcome();
        return TRUE;
    case kCmdShow:
        Show();
        return TRUE;
    case kCmdMenuExit:
        // The children are closed now and the exit follows as a new message, so their loops can
        // end before the main window is destroyed.
        CloseChildDialogs();
        PostMessage(WM_COMMAND, kCmdExit, 0);
        return TRUE;
    case kCmdSettings:
        OpenSettings();
        return TRUE;
    case kCmdExit:
        Exit();
        return TRUE;
    default:
        return CUIDialog::OnCommand(wParam, lParam);
    }
}

// Closing the main window only hides it while the tray icon is in use; the tray is then the way
// back.
void CVistaroDlg::OnCancel() {
    CAppSettings* settings = Settings();
    if (settings && settings->m_nSystemTray)
        Hide();
    else
        Exit();
}

// --- Before Vista: the mixer and device notifications -------------------------------------------

BOOL CVistaroDlg::OpenMixer() {
    // Each device arrival before Vista opens the mixer again, so the previous handle is closed
    // first.
    CloseMixer();
    if (mixerGetNumDevs() == 0)
        return FALSE;
    HMIXER mixer = nullptr;
    // CALLBACK_WINDOW makes the mixer report its changes to this window as MM_MIXM_ messages.
    if (mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(m_hWnd), 0, CALLBACK_WINDOW) !=
        MMSYSERR_NOERROR)
        return FALSE;
    MIXERCAPSW caps{};
    // The call accepts an open mixer handle in place of a device number. On failure the handle is
    // closed, so m_hMixer only ever holds a usable mixer.
    if (mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof caps) !=
        MMSYSERR_NOERROR) {
        mixerClose(mixer);
        return FALSE;
    }
    m_hMixer = mixer;
    return TRUE;
}

void CVistaroDlg::CloseMixer() {
    if (m_hMixer) {
        mixerClose(m_hMixer);
        m_hMixer = nullptr;
    }
}

void CVistaroDlg::RegisterDeviceNotifications() {
    if (m_hDeviceNotify) {
        ::UnregisterDeviceNotification(m_hDeviceNotify);
        m_hDeviceNotify = nullptr;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kAudioCategory;
    m_hDeviceNotify = ::RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!m_hDeviceNotify) {
        const std::u16string text =
            FormatString(u"RegisterDeviceNotification failed: %d\n", int(::GetLastError()));
        ::MessageBoxW(m_hWnd, text.c_str(), u"Registration", MB_OK);
    }
}

void CVistaroDlg::OnMixerChange() {
    IMainHandler* main = Main();
    if (!main)
        return;
    // A volume change updates the volume controls and the tray popup, and ends here. Any other
    // change refreshes "AGC", or "Boost" if that call reports 0, and then "HWEQ" in both cases.
    if (main->HasMixerChange()) {
        main->OnVolumeChanged();
        if (m_pTray)
            m_pTray->RefreshPopup();
        return;
    }
    if (!main->RefreshContentPanel(u"AGC"))
        main->RefreshContentPanel(u"Boost");
    main->RefreshContentPanel(u"HWEQ");
}

// --- The instance message -----------------------------------------------------------------------

void CVistaroDlg::OnInstanceMessage(WPARAM flags) {
    // Values 1 to 16 are start-up flags to carry out here: 2 hides the window, 8 exits. With 0, or
    // a value above 16 such as 32, the window is brought up instead, or a message tells why it
    // cannot be.
    if (flags >= 1 && flags <= 16) {
        if (CVistaroApp* app = GetVistaroApp())
            app->SetStartupFlags(int(flags));
        ApplyStartupFlags(int(flags));
        return;
    }
    IDriverInstance* driver = Driver();
    CVistaroApp* app = GetVistaroApp();
    if (!driver || driver->CountActiveDevices() <= 0) {
        if (app) {
            if (driver && driver->IsJackEmpty() == 1)
                app->ShowDeviceJackEmptyMessage();
            else
                app->ShowDeviceNotExistMessage();
        }
        return;
    }
    // Making the window topmost and then normal again lifts it above the others without keeping it
    // there.
    Show();
    ::SetForegroundWindow(m_hWnd);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// --- The window procedure -----------------------------------------------------------------------

LRESULT CVistaroDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Cases that return a value consume the message; those that break pass it on to the base class
    // at the end. Both pointers may be null and are tested at each use.
    CVistaroApp* app = GetVistaroApp();
    IMainHandler* main = Main();
    switch (message) {
    case WM_MOVE: {
        RECT r{};
        ::GetWindowRect(m_hWnd, &r);
        // Windows parks a minimised window near -32000, far outside this range, so this catches
        // minimising as well as odd moves. Popups would otherwise stay behind on the screen.
        if (r.left < -10000 || r.left > 10000 || r.top < -10000 || r.top > 10000) {
            if (main)
                main->ClosePanelDeviceListPopup();
            if (m_pTray && m_pTray->m_hWnd)
                ::SendMessageW(m_pTray->m_hWnd, UWM_CLOSE_TRAY_POPUPS, 0, 0);
        }
        break;
    }
    case WM_QUERYENDSESSION:
        if (CAppSettings* settings = Settings())
            settings->Save();
        break;
    case WM_DISPLAYCHANGE:
        // While another program is full screen the redraw is put off; UWM_APPBAR posts it when
        // that program leaves.
        if (!m_bFullScreen)
            PostMessage(UWM_REDRAW_ALL, 0, 0);
        break;
    case WM_TIMER:
        if (wParam == kRefreshTimer) {
            // The flag is cleared before the check, so a change arriving while the check runs sets
            // it again and is seen at the next tick.
            if (g_pendingCheck.exchange(false) && main) {
                int mainChanged = 0, sideChanged = 0, panelChanged = 0;
                std::u16string property;
                if (main->CheckPendingChanges(&mainChanged, &sideChanged, &panelChanged,
                                              &property))
                    main->ApplyPendingChanges(mainChanged, sideChanged, panelChanged, property);
            }
            return 0;
        }
        break;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMRESUMESUSPEND) {
            if (IDriverInstance* driver = Driver())
                driver->RefreshButtonStates();
        }
        break;
    case WM_DEVICECHANGE: {
        auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        // Some device broadcasts carry no structure or a different one. Type and size are checked
        // before the cast, so the class GUID is read only where it exists.
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
            header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
            break;
        auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        if (!SameGuid(device->dbcc_classguid, kAudioCategory))
            break;
        if (wParam == DBT_DEVICEARRIVAL) {
            if (app && !app->IsVistaOrLater())
                OpenMixer();
            RepostMessage(UWM_DEVICE_ARRIVED, 0, 0);
        } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
            RepostMessage(UWM_DEVICE_REMOVED, 0, 0);
        }
        break;
    }
    case MM_MIXM_LINE_CHANGE:
    case MM_MIXM_CONTROL_CHANGE:
        if (app && !app->IsVistaOrLater())
            OnMixerChange();
        return 0;
    case UWM_REPOST:
        if (wParam)
            RepostMessage(UINT(wParam), 0, 0);
        return 0;
    case UWM_OPEN_DEVICE_SETTING:
        if (main)
            main->ShowSettingPanel(int(wParam));
        return 0;
    case UWM_DEVICE_REMOVED:
        OnDeviceRemoved();
        return 0;
    case UWM_DEVICE_ARRIVED:
        OnDeviceArrived();
        return 0;
    case UWM_DEVICE_LIST_CHANGED:
        if (main)
            main->OnDeviceListChanged();
        return 0;
    case UWM_DRIVER_EVENT_128:
    case UWM_DRIVER_EVENT_512:
    case UWM_DRIVER_EVENT_1024:
    case UWM_DRIVER_EVENT_256:
    case UWM_DRIVER_EVENT_0: {
        // Turns the message back into the detail number of the driver event, which the handler
        // expects as its mask.
        const int mask = message == UWM_DRIVER_EVENT_128    ? 128
                         : message == UWM_DRIVER_EVENT_512  ? 512
                         : message == UWM_DRIVER_EVENT_1024 ? 1024
                         : message == UWM_DRIVER_EVENT_256  ? 256
                                                            : 0;
        if (IHandler* handler = GetListener())
            handler->OnDeviceEvent(nullptr, mask);
        return 0;
    }
    case UWM_VOLUME_CHANGED:
        if (main)
            main->OnVolumeChanged();
        if (m_pTray)
            m_pTray->RefreshPopup();
        return 0;
    case UWM_DRIVER_EVENT_8:
        if (main)
            main->OnDeviceEvent(8);
        return 0;
    case UWM_REDRAW_ALL:
        Refresh();
        return 0;
    case UWM_SWITCH_SURROUND_PANEL:
        if (main)
            main->ShowSurroundPanel(int(wParam));
        return 0;
    case UWM_APPBAR:
        if (wParam == ABN_FULLSCREENAPP) {
            if (lParam) {
                m_bFullScreen = 1;
            } else if (m_bFullScreen) {
                m_bFullScreen = 0;
                PostMessage(UWM_REDRAW_ALL, 0, 0);
            }
        }
        return 0;
    case UWM_REFRESH_DRIVER_PANEL:
        if (main && !g_exiting.load())
            main->RefreshContentPanel(wParam ? u"AGC" : u"Boost");
        return 0;
    case UWM_HEADSET_BUTTON: {
        auto* record = reinterpret_cast<HeadsetButtonRecord*>(lParam);
        if (record && !g_exiting.load())
            OnButtonRecord(record);
        // This case owns the record posted by OnHeadsetButton and must delete it even when the
        // exit has begun and it is not processed.
        delete record;
        return 0;
    }
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command itself, so they are masked off: 0xF063
        // becomes 0xF060, SC_CLOSE. While children are open, closing the main window closes the
        // newest of them instead.
        if ((wParam & 0xFFF0) == SC_CLOSE && !m_children.empty()) {
            CloseLastChild();
            return 0;
        }
        break;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(m_hIcon);
    case WM_ACTIVATE: {
        // The base class handles the activation first; capture and focus are released only
        // afterwards, and only when the window becomes inactive.
        const LRESULT result = CUIDialog::WindowProc(message, wParam, lParam);
        if (LOWORD(wParam) == WA_INACTIVE)
            ReleaseCaptureAndFocus();
        return result;
    }
    case WM_DESTROY:
        // The handler is told first, while the window and its controls still exist.
        if (IHandler* handler = GetListener())
            handler->OnLeave();
        if (app && !app->IsVistaOrLater()) {
            CloseMixer();
            if (m_hDeviceNotify) {
                ::UnregisterDeviceNotification(m_hDeviceNotify);
                m_hDeviceNotify = nullptr;
            }
        }
        // From here on driver threads find no window and drop their events.
        g_mainWindow = nullptr;
        {
            APPBARDATA bar{};
            bar.cbSize = sizeof bar;
            bar.hWnd = m_hWnd;
            SHAppBarMessage(ABM_REMOVE, &bar);
        }
        break;
    default:
        // Registered ids are known only at run time and cannot be case labels. An id not yet
        // registered is 0, which is also WM_NULL, hence the extra test.
        if (app && message == app->GetInstanceMessage() && message) {
            OnInstanceMessage(wParam);
            return 0;
        }
        if (g_winmmDeviceChange && message == g_winmmDeviceChange && app &&
            !app->IsVistaOrLater()) {
            RepostMessage(UWM_DEVICE_LIST_CHANGED, 0, 0);
            return 0;
        }
        break;
    }
    return CUIDialog::WindowProc(message, wParam, lParam);
}
