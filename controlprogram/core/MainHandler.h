// The main window's handler: its own interface, the test-sound player it owns and the handler
// factory. The factory (`CreateHandler`) turns a panel or dialog name into a new handler through
// the factory table (HandlerFactory.h); "MainWindow" goes to the class registered as
// "CMainHandler".
#pragma once

#include <memory>
#include <string>

#include <windows.h>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/TestSoundPlayer.h"

class IMainHandler {
public:
    virtual void ShowInfoDialog() = 0;
    virtual void ShowSettingsDialog() = 0;
    virtual int RestoreWindow() = 0;
    virtual int MinimizeWindow() = 0;
    virtual int CloseWindow() = 0;
    virtual int ShowAsioPanel() = 0;
    virtual void OnDeviceEvent(int mask) = 0;
    virtual HINSTANCE OpenWithShell(const WCHAR* target) = 0;
    // mode 1 the status panel, 2 the profile panel.
    virtual void SwitchSidePanel(int mode, int animate) = 0;
    // A property the panels show changed (null: all of them).
    virtual void OnPropertyChanged(const WCHAR* key, int flag) = 0;
    virtual float GetMasterVolume() = 0;

    // What the main dialog asks of the main handler when its messages arrive.
    // The device-list and device panels again (reload 1: the device list changed).
    virtual void RefreshDevicePanels(int reload) { (void)reload; }
    // Shows the panel of that name in the content frame.
    virtual void ShowPanel(const std::u16string& name) { (void)name; }
    virtual int HasShownPanel() { return 0; }
    virtual void ShowCurrentDevicePanel() {}
    // The default devices read again; marks, listen-to-device and the shown panels follow.
    virtual void OnDeviceListChanged() {}
    // The volume panel refreshed; non-zero when the master volume or mute changed.
    virtual int OnVolumeChanged() { return 0; }
    // Non-zero when the mixer's mute or volume differs from what the panel shows.
    virtual int HasMixerChange() { return 0; }
    // Refreshes the content panel whose name holds `namePart`; 0 when none is shown.
    virtual int RefreshContentPanel(const WCHAR* namePart) {
        (void)namePart;
        return 0;
    }
    // A headset button switched this property.
    virtual void OnButtonPropertyChanged(const WCHAR* name) { (void)name; }
    // The factory defaults through the profile panel, then the panels refreshed.
    virtual void ApplyFactoryDefault() {}
    // The parts that no longer match the device (own panel, content or profile panel, status
    // panel) refreshed.
    virtual void CheckDeviceParts() {}
    // The device-list panel closes its open pop-up.
    virtual void CloseDeviceListPopup() {}
    // The surround-speakers or surround-headphone panel of the device kind.
    virtual void ShowSurroundPanel(int kind) { (void)kind; }

protected:
    ~IMainHandler() = default;
};

class CMainHandler : public CBaseHandler, public IMainHandler {
public:
    // A new handler for the panel or dialog name (owned by the caller, bound with SetPanel and
    // ended with Release), or null for a name no row matches, a class not registered or a
    // failed allocation. Names are compared case-sensitively; every call makes a new object.
    static IHandler* CreateHandler(const std::u16string& name);

    // The program's one speaker test-sound player. Shared, so that a stop still running on a
    // worker that was given up on keeps it alive.
    const std::shared_ptr<CTestSoundPlayer>& GetTestSoundPlayer() const { return m_pPlayer; }

protected:
    CMainHandler() : m_pPlayer(std::make_shared<CTestSoundPlayer>()) {}

    std::shared_ptr<CTestSoundPlayer> m_pPlayer;
};
