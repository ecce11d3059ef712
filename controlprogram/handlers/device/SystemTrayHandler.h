// The tray icon's pop-ups (the quick-volume window and the tray menu) and the device list's
// jack menu.
#pragma once

#include "controlprogram/core/BaseHandler.h"

class CMainHandler;

class CSystemTrayHandler : public CBaseHandler {
public:
    // The four outputs, in the order they are read.
    static constexpr int kReadKinds[4] = {1, 7, 4, 12};
    // And in the order the mute is written.
    static constexpr int kMuteWriteKinds[4] = {1, 12, 7, 4};

    CSystemTrayHandler();

    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;
    void OnMenuCommand(const WCHAR* menuName, int itemId, const WCHAR* itemName) override;

    void UpdateControls(int redraw);
    void ToggleMute();
    // `percent` of the slider: the loudest output goes there, the others keep their distance.
    void SetMasterVolume(float percent);

protected:
    // The main window's handler: this panel's, else the application's main window's.
    CMainHandler* FindMainHandler();
};

class CPanelJackMenuHandler : public CBaseHandler {
public:
    CPanelJackMenuHandler();

    void OnMenuShown(const WCHAR* menuName, int shown) override;
    void OnMenuCommand(const WCHAR* menuName, int itemId, const WCHAR* itemName) override;
};
