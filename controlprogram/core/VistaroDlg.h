// The program's main window: the "MainWindow" layout with the main handler behind it, and the
// hub for everything that arrives from outside (device notifications and mixer changes before
// Vista, the configuration library's events and the headset buttons through the driver link, a
// second start's message, display, power and full-screen changes, the tray's commands). Work
// from other threads reaches it only as posted messages.
#pragma once

#include <string>
#include <vector>

#include <cfglink.h>
#include <mmsystem.h>
#include <qvhid.h>
#include <windows.h>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/VistaroApp.h"

class CSystemTray;
class IMainHandler;

// The main window's private messages besides those of BaseHandler.h.
constexpr UINT UWM_REPOST = 1074;
constexpr UINT UWM_DEVICE_REMOVED = 1127;
constexpr UINT UWM_DEVICE_ARRIVED = 1128;
constexpr UINT UWM_DEVICE_LIST_CHANGED = 1129;
constexpr UINT UWM_DRIVER_EVENT_128 = 1130;
constexpr UINT UWM_VOLUME_CHANGED = 1131;
constexpr UINT UWM_DRIVER_EVENT_8 = 1134;
constexpr UINT UWM_REDRAW_ALL = 1135;
constexpr UINT UWM_CLOSE_TRAY_POPUPS = 1136;
constexpr UINT UWM_DRIVER_EVENT_512 = 1137;
constexpr UINT UWM_DRIVER_EVENT_1024 = 1138;
constexpr UINT UWM_DRIVER_EVENT_256 = 1139;
constexpr UINT UWM_DRIVER_EVENT_0 = 1140;
constexpr UINT UWM_APPBAR = 1174;
// Driver events 5 and 14 and the headset buttons, moved to the GUI thread: wParam the panel
// to refresh ("Boost" 0, "AGC" 1); lParam a copy of the button record, freed by the receiver.
constexpr UINT UWM_REFRESH_DRIVER_PANEL = 1175;
constexpr UINT UWM_HEADSET_BUTTON = 1176;

// Commands of the main window.
enum VistaroCommand {
    kCmdHide = 1001,
    kCmdMinimize = 1002,
    kCmdWelcome = 1010,
    kCmdShow = 32887,
    kCmdMenuExit = 32888,
    kCmdSettings = 32889,
    kCmdExit = 32890,
};

class CVistaroDlg : public CUIDialog, public IVistaroMainWindow {
    DECLARE_DYNAMIC(CVistaroDlg)

public:
    static constexpr UINT kRefreshTimer = 1234;
    static constexpr UINT kTrayIconId = 484;

    explicit CVistaroDlg(CWnd* parent);
    ~CVistaroDlg() override;

    // IVistaroMainWindow.
    void ShowTrayIcon(BOOL show) override;
    BOOL IsWindowVisible() override { return m_hWnd && ::IsWindowVisible(m_hWnd); }
    void RestoreWindow() override { ShowWindow(SW_RESTORE); }
    CxSkinObject* GetSkinObject() override { return this; }
    void AddChildDialog(CUIDialog* dialog) override;
    void RemoveChildDialog(CUIDialog* dialog) override;

    void CloseChildDialogs();
    int IsChildDialogOpen(const std::u16string& name);
    // Removes the queued copies of the message (on the GUI thread only), then posts it.
    void RepostMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CloseAsioWindows();
    void ForwardButtonProperty(const std::u16string& name);
    // Every open child dialog from the last to the first, then this one.
    void Refresh() override;

    // The driver link's callbacks; they only post to the main window.
    static void OnDriverEvent(void* context, void* reserved, int code, void* mask);
    static void OnHeadsetButton(HeadsetButtonRecord* record);
    // Set once the exit began; events and button reports are dropped from then on.
    static bool IsExiting();
    static void ResetProcessState();

    // For tests.
    CSystemTray* GetTray() const { return m_pTray; }
    const std::vector<CUIDialog*>& GetChildDialogs() const { return m_children; }
    IHandler* GetMainHandler() const { return GetListener(); }
    BOOL IsFullScreen() const { return m_bFullScreen; }
    HMIXER GetMixer() const { return m_hMixer; }
    HDEVNOTIFY GetDeviceNotification() const { return m_hDeviceNotify; }

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override;

private:
    void ApplyStartupFlags(int flags);
    void OnDeviceArrived();
    void OnDeviceRemoved();
    void OnInstanceMessage(WPARAM flags);
    void ShowWelcome();
    void Exit();
    void Hide();
    void Show();
    void OpenSettings();
    BOOL OpenMixer();
    void CloseMixer();
    void RegisterDeviceNotifications();
    void OnMixerChange();
    void OnButtonRecord(HeadsetButtonRecord* record);
    void CloseLastChild();
    IMainHandler* Main();
    IDriverInstance* Driver();
    CAppSettings* Settings();

    HICON m_hIcon = nullptr;
    UINT m_uTrayMessage = 0;
    HICON m_hTrayIcon = nullptr;
    CSystemTray* m_pTray = nullptr;
    HMIXER m_hMixer = nullptr;
    HDEVNOTIFY m_hDeviceNotify = nullptr;
    UINT_PTR m_uRefreshTimer = 0;
    int m_bWelcomePending = 0;
    BOOL m_bFullScreen = 0;
    BOOL m_bHidePending = 0;
    std::vector<CUIDialog*> m_children;
};
