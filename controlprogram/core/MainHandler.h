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

    // What the main dialog asks of the main handler when its messages arrive (the main
    // handler's own operations; the defaults do nothing, for stand-ins of the main handler).
    // The device-list, status or profile and shown panels again (reset 1: the profile panel
    // starts over with its current profile).
    virtual void RefreshDevicePanels(int reset) { (void)reset; }
    // Shows the panel of that name in the content frame (force 1: loaded again).
    virtual void ShowPanel(const std::u16string& name, int force) {
        (void)name;
        (void)force;
    }
    // The setting panel of the device kind.
    virtual void ShowSettingPanel(int kind) { (void)kind; }
    // The surround-speakers or surround-headphone panel of the device kind.
    virtual void ShowSurroundPanel(int kind) { (void)kind; }
    // When the last content load failed, the panel of the current device once more.
    virtual void RetryContentLoad() {}
    // The default devices read again; marks, listen-to-device and the shown panels follow.
    virtual void OnDeviceListChanged() {}
    // The volume panel refreshed; non-zero when a volume panel is shown.
    virtual int OnVolumeChanged() { return 0; }
    // Non-zero when the mixer's mute or volume differs from what the panel shows.
    virtual int HasMixerChange() { return 0; }
    // Refreshes the content panel whose name holds `namePart`; 0 when none such is shown.
    virtual int RefreshContentPanel(const WCHAR* namePart) {
        (void)namePart;
        return 0;
    }
    // A headset button switched this property.
    virtual void OnButtonPropertyChanged(const WCHAR* name) { (void)name; }
    // The factory defaults through the profile panel, then the panels refreshed.
    virtual void ApplyFactoryDefaults() {}
    // Which parts no longer match the device (its own panel, the status or profile panel, the
    // content panel) as three flags and the changed property; 1 when any flag is set.
    virtual int CheckPendingChanges(int* mainChanged, int* sideChanged, int* panelChanged,
                                    std::u16string* text) {
        *mainChanged = *sideChanged = *panelChanged = 0;
        (void)text;
        return 0;
    }
    // Refreshes the parts the flags name.
    virtual void ApplyPendingChanges(int mainChanged, int sideChanged, int panelChanged,
                                     const std::u16string& text) {
        (void)mainChanged;
        (void)sideChanged;
        (void)panelChanged;
        (void)text;
    }
    // The device-list panel closes its open pop-up.
    virtual void ClosePanelDeviceListPopup() {}

protected:
    ~IMainHandler() = default;
};

class CMainHandler : public CBaseHandler, public IMainHandler, public IxSkinWindowValue {
public:
    // A new handler for the panel or dialog name (owned by the caller, bound with SetPanel and
    // ended with Release), or null for a name no row matches, a class not registered or a
    // failed allocation. Names are compared case-sensitively; every call makes a new object.
    // The handler works with `services` (none given: the calling program's).
    static IHandler* CreateHandler(const std::u16string& name,
                                   IProgramServices* services = nullptr);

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

    // The main window to outside programs (its accessible object): marked "main", its value
    // the name of the panel the content frame shows (empty for none); a value taken shows
    // that panel as the device list does: false, with nothing changed, for a name the factory
    // has no panel of, and false when it could not be shown (then none is, as after any
    // failed load).
    std::u16string GetWindowMark() override { return u"main"; }
    std::u16string GetWindowValue() override;
    bool SetWindowValue(const std::u16string& name) override;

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
    int OnVolumeChanged() override;
    int HasMixerChange() override;
    int RefreshContentPanel(const WCHAR* namePart) override;
    void OnButtonPropertyChanged(const WCHAR* name) override;
    void OnTestSoundFinished();
    void EnableToolTip(BOOL enable);
    void SelectDefaultDevices();

    // The content frame: the first panel is shown when the layout gives the frame; ShowPanel
    // changes it later, keeping panels whose handler has a speaker room alive between uses.
    void SetContentFrame(IxSkinObject* ignored, const RECT& frame);
    void RetryContentLoad() override;
    int LoadContentPanel(const std::u16string& name, const RECT& frame);
    void ShowPanel(const std::u16string& name, int force) override;
    void ClearKeptPanels();
    void SaveContentName();
    void RefreshShownPanel();
    void ShowSettingPanel(int kind) override;
    void ShowSurroundPanel(int kind) override;
    // Into the three flags and the text; 1 when any flag is set.
    int CheckPendingChanges(int* mainChanged, int* sideChanged, int* panelChanged,
                            std::u16string* text) override;
    void ApplyPendingChanges(int mainChanged, int sideChanged, int panelChanged,
                             const std::u16string& text) override;
    CxSkinCtrl* FindKeptPanel(const std::u16string& name);

    // The side panels and the device list.
    void RefreshDevicePanels(int reset) override;
    void OnDeviceListChanged() override;
    void RefreshAfterChange();
    void ClosePanelDeviceListPopup() override;
    // After a language switch: the device list's tool tips and the status panel's texts anew.
    void GetPanelDeviceList();
    void GetPanelStatus();
    void UpdateVirtualHandler();
    void ApplyFactoryDefaults() override;
    // The slider "SpeakerVol" of `handler`'s panel (the main window's for a content panel's
    // handler) shows the master volume.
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
