// The main window's handler: its own interface, the test-sound player it owns and the handler
// factory. The factory (`CreateHandler`) turns a panel or dialog name into a new handler through
// the factory table (HandlerFactory.h); "MainWindow" goes to the class registered as
// "CMainHandler".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/PanelHandlerServices.h"
#include "controlprogram/core/TestSoundPlayer.h"

class CxSkinDialog;
class IxSkinObject;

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

protected:
    ~IMainHandler() = default;
};

class CMainHandler : public CBaseHandler, public IMainHandler {
public:
    // A new handler for the panel or dialog name (owned by the caller, bound with SetPanel and
    // ended with Release), or null for a name no row matches, a class not registered or a
    // failed allocation. Names are compared case-sensitively; every call makes a new object.
    static IHandler* CreateHandler(const std::u16string& name);

    CMainHandler();
    ~CMainHandler() override;

    // The program's one speaker test-sound player. Shared, so that a stop still running on a
    // worker that was given up on keeps it alive.
    const std::shared_ptr<CTestSoundPlayer>& GetTestSoundPlayer() const { return m_pPlayer; }

    // IMainHandler.
    void ShowInfoDialog() override;
    void ShowSettingsDialog() override;
    int RestoreWindow() override;
    int MinimizeWindow() override;
    int CloseWindow() override;
    int ShowAsioPanel() override;
    void OnDeviceEvent(int mask) override;
    HINSTANCE OpenWithShell(const WCHAR* target) override;
    void SwitchSidePanel(int mode, int animate) override;
    void OnPropertyChanged(const WCHAR* key, int flag) override;
    float GetMasterVolume() override;

    // IHandler and the listeners.
    using CBaseHandler::OnDeviceEvent;
    void Refresh() override;
    void OnDeviceEvent(void* parameter, int mask) override;
    void OnLeave() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float position, int done) override;

    void UpdateMasterControls(BOOL repaint);
    void ToggleMasterMute();
    void ToggleSmartVolume();
    void ToggleEX();
    void ToggleENC();
    void UpdateEnhancementButtons(BOOL repaint);
    void SyncSurroundChannelCopy();
    int OnVolumeChanged();
    int HasMixerChange();
    int RefreshContentPanel(const WCHAR* namePart);
    void OnButtonPropertyChanged(const WCHAR* name);
    void OnTestSoundFinished();
    void EnableToolTip(BOOL enable);
    void SelectDefaultDevices();

    // The content frame: the first panel is shown when the layout gives the frame; ShowPanel
    // changes it later, keeping panels whose handler has a speaker room alive between uses.
    void SetContentFrame(IxSkinObject* ignored, const RECT& frame);
    void RetryContentLoad();
    int LoadContentPanel(const std::u16string& name, const RECT& frame);
    virtual void ShowPanel(const std::u16string& name, int force);
    void ClearKeptPanels();
    void SaveContentName();
    void RefreshShownPanel();
    void ShowSettingPanel(int kind);
    void ShowSurroundPanel(int kind);
    // Into the three flags and the text; 1 when any flag is set.
    int CheckPendingChanges(int* mainChanged, int* sideChanged, int* panelChanged,
                            std::u16string* text);
    void ApplyPendingChanges(int mainChanged, int sideChanged, int panelChanged,
                             const std::u16string& text);
    CxSkinCtrl* FindKeptPanel(const std::u16string& name);

    // The side panels and the device list.
    void RefreshDevicePanels(int reset);
    void OnDeviceListChanged();
    void RefreshAfterChange();
    void ClosePanelDeviceListPopup();
    void UpdatePanelDeviceListTexts();
    void RefreshPanelStatusTexts();
    void UpdateVirtualHandler();
    void ApplyFactoryDefaults();
    // The control "SpeakerVol" of `handler`'s panel shows the master volume.
    void UpdateSpeakerVolume(CBaseHandler* handler);
    size_t GetKeptPanelCount() const { return m_keptPanels.size(); }
    int IsContentLoaded() const { return m_bContentLoaded; }
    const RECT& GetContentFrame() const { return m_rcContentFrame; }

    int GetSideMode() const { return m_nSideMode; }
    CxSkinCtrl* GetCurrentPanel() const { return m_pCurrentPanel; }
    const std::u16string& GetCurrentPanelName() const { return m_strCurrentPanelName; }

protected:
    // The handler of the panel shown in the content frame, or null (none shown, or a panel
    // without a handler).
    IHandler* CurrentPanelHandler();
    // The handlers of the side panels and of the device list, looked up each time (null when
    // the control is missing or has no handler of that kind).
    IHandler* PanelHandler(const WCHAR* name);
    IPanelStatusHandler* StatusHandler();
    IPanelProfileHandler* ProfileHandler();
    IPanelDeviceListHandler* DeviceListHandler();
    // The main window's dialog, or null.
    CxSkinDialog* GetMainDialog();
    // Hides and deletes a panel no longer shown (its handler told first).
    static void ClosePanel(CxSkinCtrl* panel);
    // Reads and writes of one property on one endpoint kind (value type 1 or 0).
    int ReadFlagOnKind(int kind, const WCHAR* name, int type, int* value);
    // The flag on the current device (a failed read counts as 0).
    int ReadCurrentFlag(const WCHAR* name);
    void WriteCurrentFlag(const WCHAR* name, int value) { WriteFlag(name, value); }
    // The four render kinds' master volumes (a failed read leaves 0).
    void ReadKindVolumes(float volumes[4]);
    // The shared pattern of the three enhancement switches: the value written, or -1 when the
    // control is missing or the write failed.
    int ToggleEnhancement(const WCHAR* control, bool capture, bool onDefaultRender,
                          const WCHAR* property);

    CxSkinCtrl* m_pCurrentPanel = nullptr;
    std::u16string m_strCurrentPanelName;
    RECT m_rcContentFrame{0, 0, 0, 0};
    int m_nSideMode = 0;
    std::shared_ptr<CTestSoundPlayer> m_pPlayer;
    std::recursive_mutex m_lock;
    struct KeptPanel {
        std::u16string name;
        CxSkinCtrl* panel;
    };
    std::vector<KeptPanel> m_keptPanels;
    int m_bContentLoaded = 0;
    int m_nMasterVolumeShown = 0;
    float m_fMasterVolume = 0;
};
