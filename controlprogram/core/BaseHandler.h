// The base of every panel handler: default bodies for the handler interface and its listeners,
// and the services the handlers share (controls by name, the main and warning content, the
// requests to the main window, the speaker mute button, the stop of the speaker test on a worker
// thread and the switch-off of effects that cannot run together).
#pragma once

#include <string>

#include <windows.h>

#include "controlprogram/skin/Handler.h"

class CLayerWnd;
class CMainHandler;
class CxSkinButton;
class CxSkinCtrl;
class CxSkinMenu;
class IDriverInstance;
class IProgramServices;

// Messages a handler posts to the host window of its panel. The program's dialogs act on 1125
// (wParam: the handler), 1126 (a control's layer, redrawn only by its own dialog) and 1133 (a
// control's layer) only while what wParam names is still alive.
constexpr UINT UWM_OPEN_DEVICE_SETTING = 1124;
constexpr UINT UWM_REFRESH_HANDLER = 1125;
constexpr UINT UWM_REDRAW_OWN_LAYER = 1126;
constexpr UINT UWM_REDRAW_LAYER = 1133;
constexpr UINT UWM_SWITCH_SURROUND_PANEL = 1141;
// A handler's work queued on another thread (wParam: the handler), run by the dialog while the
// handler is still bound.
constexpr UINT UWM_RUN_HANDLER_WORK = 1142;

// A handler with work that threads of its own queue for the user-interface thread.
class IPostedHandlerWork {
public:
    virtual void RunPostedWork() = 0;

protected:
    ~IPostedHandlerWork() = default;
};

// The commands of the text-box menu ("MenuTextBox.qvl"): its items' names, which a text box
// executes.
inline constexpr const WCHAR* kTextBoxMenuCommands[5] = {
    u"TextBox_Cut", u"TextBox_Copy", u"TextBox_Paste", u"TextBox_Delete", u"TextBox_SelectAll"};

// The program's driver link (never null after start-up).
IDriverInstance* GetDriverInstance();
// Direction 1: the current language's text of the key; 0: the key of the text. Empty when
// there is none.
std::u16string& LookupLanguageText(std::u16string& out, const std::u16string& text, int direction);
// The language key of a control's tool tip, and of a button's check tool tip (empty: none).
std::u16string& GetControlToolTipKey(CxSkinCtrl* control, std::u16string& out);
std::u16string& GetControlTipKey(CxSkinButton* button, std::u16string& out);

class CBaseHandler : public IHandler {
public:
    // How long RunDeviceTaskAndWait waits for the stop of the test sound.
    static constexpr DWORD kDeviceTaskWaitMs = 5000;

    CBaseHandler() = default;
    ~CBaseHandler() override;
    CBaseHandler(const CBaseHandler&) = delete;
    CBaseHandler& operator=(const CBaseHandler&) = delete;

    // IxSkinPanelListener.
    void OnPanelChanged(int axis, int position) override;
    // IxSkinButtonListener.
    int OnButtonClicked(const WCHAR* name) override;
    int OnButtonRightClicked(const WCHAR* name) override;
    int OnButtonDoubleClicked(const WCHAR* name) override;
    // IxSkinComboBoxListener.
    void OnSelectionChanged(const WCHAR* name, int index) override;
    // IxSkinTextBoxListener.
    int OnTextSubmitted(const WCHAR* name, const WCHAR* text) override;
    int OnContextMenu(const WCHAR* name) override;
    int OnRedrawRequest(const WCHAR* name) override;
    int OnEditEnded(const WCHAR* name, const WCHAR* text) override;
    // IxSkinMenuListener.
    void OnMenuShown(const WCHAR* name, int shown) override;
    void OnMenuCommand(const WCHAR* menuName, int itemId, const WCHAR* itemName) override;
    // IPanelVirtualSpeakerListener.
    int OnSpeakerMoved(int index, float x, float y, int done) override;
    int OnSpeakersRotated(const float* angles, int count) override;
    void OnRotationFinished() override;
    // IxSkinSliderListener.
    int OnSliderChanged(const WCHAR* name, float value, int done) override;
    // ISoundPlayListener.
    void OnTestSoundStarted(int channel) override;
    void OnTestSoundStopped(int channel) override;

    // IHandler.
    std::u16string& GetName(std::u16string& out) override;
    void Refresh() override;
    void OnDeviceEvent(void* parameter, int mask) override;
    void SetPanel(CLayerWnd* panel) override;
    void OnLeave() override;
    int HasSpeakerRoom() override;
    void Release() override;
    int IsChanged() override;
    int IsControlVisible(const WCHAR* name) override;
    int IsControlEnabled(const WCHAR* name) override;

    CLayerWnd* GetPanel() const { return m_pPanel; }
    // The program's services this handler works with: the ones the factory handed over, or for
    // a handler built by itself the calling program's (null when no program runs).
    void SetProgramServices(IProgramServices* services) { m_pServices = services; }
    IProgramServices* GetProgramServices() const;
    // The open text-box menu (null when none) and the text box it was opened for.
    CxSkinMenu* GetTextBoxMenu() const { return m_pTextBoxMenu; }
    const std::u16string& GetMenuOwner() const { return m_strMenuOwner; }

    // Whether `handler` is a live handler bound to a panel or dialog: a posted message naming a
    // handler is acted on only then (any thread may ask).
    static bool IsBoundHandler(IHandler* handler);

    // The handler of the skinned dialog hosting the panel when it is the main handler; null for
    // a handler without a panel, outside a skinned dialog or under another dialog's handler.
    CMainHandler* GetMainHandler();
    CxSkinCtrl* FindControl(const WCHAR* name);
    // Depth first, first child to last; layers that are no skinned control are skipped with
    // their subtrees; the first match wins.
    static CxSkinCtrl* FindControlIn(CLayerWnd* start, const WCHAR* name);
    void UpdateControlState(const WCHAR* name, BOOL repaint);
    void ShowMainContent(BOOL show);
    void ShowGreyMainContent(BOOL grey);
    std::u16string& GetControlNameById(std::u16string& out, int id);
    // Language keys of the tree below `start` to texts (direction 1, fitting auto-sized
    // controls and setting tool tips) or texts back to their keys (direction 0).
    static void TranslateControls(CBaseHandler* handler, CLayerWnd* start, int direction);
    // Stops the speaker test of the main handler's player on a worker thread and waits for it
    // at most kDeviceTaskWaitMs; with notify 0 the stop reports to nobody.
    void RunDeviceTaskAndWait(int notify);
    // Post the kind of this handler's device (1124) or of the current device (1141) to the
    // panel's host window.
    int RequestSettingPanel();
    int RequestSurroundPanel();
    void UpdateSpeakerMute();

    void SwitchOffHeadphoneFx();
    void SwitchOffSurroundSensation();
    void SwitchOffDolbyHPVS();
    void SwitchOffSurround();
    void SwitchOffPLIIxChannelCopy();
    void SwitchOffPLIIxNeoPC();
    void SwitchOffNeoPCChannelCopy();
    void SwitchOffENC();

protected:
    void CloseTextBoxMenu();
    // Writes 0 (or `value`) to the property on the current device.
    void WriteFlag(const WCHAR* name, int value = 0);
    // Tells the main handler (when there is one) that the property changed.
    void NotifyChanged(const WCHAR* name);

    CLayerWnd* m_pPanel = nullptr;
    std::u16string m_strName;
    CxSkinMenu* m_pTextBoxMenu = nullptr;
    std::u16string m_strMenuOwner;
    HANDLE m_hWorkerEvent = nullptr;
    int m_nSpare1 = 0;
    int m_nSpare2 = 0;
    short m_nSpare3 = 0;

private:
    IProgramServices* m_pServices = nullptr;
};
