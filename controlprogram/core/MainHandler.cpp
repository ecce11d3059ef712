// The main handler: the main window's commands and side panel switch, the master volume and
// mute, the enhancement buttons and the device events. Its panels are in MainHandlerPanels.cpp.
#include "controlprogram/core/MainHandler.h"

#include <algorithm>
#include <new>

#include <shellapi.h>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/windows/D3DLogoRenderer.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/Utility.h"

namespace main_handler_detail {

// The render kinds that make up the master volume and mute, in their reading order.
constexpr int kMasterKinds[4] = {kKindSpeaker, kKindHeadPhone, kKindSPDIFOut, kKindSpeakerQuarter};
// The order in which the master mute is written.
constexpr int kMuteWriteKinds[4] = {kKindSpeaker, kKindSpeakerQuarter, kKindHeadPhone,
                                    kKindSPDIFOut};
// The argument of the master volume channel.
constexpr int kMasterChannel = -1;

// These identifiers are posted as WM_COMMAND to the host window by RestoreWindow, MinimizeWindow
// and CloseWindow, so the window's command handling must use the same values. OnDeviceEvent also
// tests for 32888 as an event mask.
constexpr UINT kCommandShow = 32887;
constexpr UINT kCommandMinimize = 1002;
constexpr UINT kCommandHide = 1001;
constexpr UINT kCommandExit = 32888;

// A case-sensitive search. The part must not be null, since find reads it as a terminated string.
bool Contains(const std::u16string& text, const WCHAR* part) {
    return text.find(part) != std::u16string::npos;
}

// The master volume slider "SpeakerVol" under `start`: the first control of that name that is
// a slider. The speaker's volume panel shown in the content frame bears the same name and comes
// first in the main window.
CxSkinSlider* FindSpeakerSlider(CLayerWnd* start) {
    if (!start)
        return nullptr;
    // Searches depth first in child order. A control that bears the name but is no slider does not
    // end the search: if it is a container its children are searched, and then the siblings
    // follow.
    for (CLayerWnd* child = start->GetFirstChild(); child; child = child->GetNextSibling()) {
        auto* control = DYNAMIC_DOWNCAST(CxSkinCtrl, child);
        if (!control)
            continue;
        if (control->GetName() == u"SpeakerVol")
            if (auto* slider = DYNAMIC_DOWNCAST(CxSkinSlider, control))
                return slider;
        if (control->IsContainer())
            if (CxSkinSlider* found = FindSpeakerSlider(control))
                return found;
    }
    return nullptr;
}

}  // namespace main_handler_detail

using namespace main_handler_detail;

CMainHandler::CMainHandler() : m_pPlayer(std::make_shared<CTestSoundPlayer>()) {
    m_strName = u"MainWindow";
}

CMainHandler::~CMainHandler() {
    // Kept panels are out of the window's tree: nobody else frees them.
    ClearKeptPanels();
}

// Gives null when no content panel is shown or the panel has no listener, so callers test the
// result before use.
IHandler* CMainHandler::CurrentPanelHandler() {
    return m_pCurrentPanel ? m_pCurrentPanel->GetListener() : nullptr;
}

void CMainHandler::ShowInfoDialog() {
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, m_pPanel ? m_pPanel->GetHostCWnd() : nullptr);
    dialog.SetLayoutPath(MakeSkinPath(GetProgramServices(), u"DialogInfo.qvl"));
    dialog.DoModal();
}

void CMainHandler::ShowSettingsDialog() {
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, m_pPanel ? m_pPanel->GetHostCWnd() : nullptr);
    dialog.SetLayoutPath(MakeSkinPath(GetProgramServices(), u"Dialog_AppSetting.qvl"));
    dialog.DoModal();
}

// The command is posted, not sent. The result therefore tells only whether the message was queued,
// not that the window has changed.
int CMainHandler::RestoreWindow() {
    return m_pPanel ? PostMessageW(m_pPanel->GetHostWnd(), WM_COMMAND, kCommandShow, 0) : 0;
}

int CMainHandler::MinimizeWindow() {
    return m_pPanel ? PostMessageW(m_pPanel->GetHostWnd(), WM_COMMAND, kCommandMinimize, 0) : 0;
}

int CMainHandler::CloseWindow() {
    if (!m_pPanel)
        return 0;
    IProgramServices* app = GetProgramServices();
    CAppSettings* settings = app ? app->GetSettings() : nullptr;
    // With the tray setting on, closing only hides the window. Without settings the program exits.
    const UINT command = settings && settings->m_nSystemTray ? kCommandHide : kCommandExit;
    return PostMessageW(m_pPanel->GetHostWnd(), WM_COMMAND, command, 0);
}

int CMainHandler::ShowAsioPanel() {
    GetDriverInstance()->ShowAsioPanel();
    return 1;
}

void CMainHandler::OnDeviceEvent(int mask) {
    OnDeviceEvent(nullptr, mask);
}

// ShellExecuteW reports success with a value above 32, so the returned handle is only a status
// code and must not be used as a module.
HINSTANCE CMainHandler::OpenWithShell(const WCHAR* target) {
    return ShellExecuteW(nullptr, u"open", target, nullptr, nullptr, SW_SHOW);
}

// Mode 1 shows the status panel and any other mode the profile panel. The mode is stored before
// the panels are looked up, so it changes even when one of them is missing and nothing is
// switched.
void CMainHandler::SwitchSidePanel(int mode, int animate) {
    m_nSideMode = mode;
    CxSkinCtrl* status = FindControl(u"PanelStatus");
    CxSkinCtrl* profile = FindControl(u"PanelProfile");
    if (!status || !profile)
        return;
    IHandler* statusHandler = status->GetListener();
    IHandler* profileHandler = profile->GetListener();
    auto* profilePanel = dynamic_cast<IxSkinPanel*>(profile);
    bool refreshed = false;
    // Only animation style 2 takes the Direct3D path. The panel about to appear is refreshed
    // before the renderer receives it, so that its current content is what gets drawn.
    if (animate && profilePanel && profilePanel->GetAnimateStyle() == 2) {
        // The Direct3D flip: the profile panel tips over the status panel, the switch button
        // drawn on top; without Direct3D the plain switch follows.
        if (mode == 1) {
            if (statusHandler)
                statusHandler->Refresh();
        } else {
            if (IPanelProfileHandler* p = ProfileHandler())
                p->ClearCurrentProfileName();
            if (profileHandler)
                profileHandler->Refresh();
        }
        auto* renderer = new (std::nothrow) CD3DLogoRenderer;
        if (renderer) {
            renderer->SetImages(status, profile);
            renderer->SetOwner(FindControl(u"PanelSwitchButton"));
            // The images and the owner are set before Init. If Init fails, the renderer is
            // released and the plain switch below does the work.
            if (renderer->Init()) {
                CLayerWnd* root = m_pPanel;
                // Input stays locked from before the rotation until both panels have their final
                // visibility. FlushMouseMessages then discards the clicks that queued up
                // meanwhile, which would otherwise reach the new panel.
                if (root)
                    root->SetInputLocked(1);
                renderer->Rotate(mode == 1);
                CxSkinCtrl* away = mode == 1 ? profile : status;
                CxSkinCtrl* shown = mode == 1 ? status : profile;
                // The outgoing panel is hidden without a repaint, and the incoming one is shown
                // with one.
                away->SetVisible(0, 0);
                shown->SetVisible(1, 1);
                renderer->Release();
                delete renderer;
                if (root)
                    root->SetInputLocked(0);
                FlushMouseMessages();
                return;
            }
            renderer->Release();
            delete renderer;
        }
        // The panel to show was refreshed above.
        refreshed = true;
    }
    if (mode == 1) {
        if (statusHandler && !refreshed)
            statusHandler->Refresh();
        // The status panel becomes visible before the profile panel animates away, so it is
        // already there when the profile panel uncovers it. In the other direction it is hidden
        // only after the animation, for the same reason.
        status->SetVisible(1, 0);
        if (animate)
            profile->Animate(0);
        profile->SetVisible(0, animate ? 0 : 1);
    } else {
        if (!refreshed) {
            if (IPanelProfileHandler* p = ProfileHandler())
                p->ClearCurrentProfileName();
            if (profileHandler)
                profileHandler->Refresh();
        }
        if (animate)
            profile->Animate(1);
        status->SetVisible(0, animate ? 0 : 1);
    }
    // The animation draws its frames only: the strip it ends on is drawn once more, or the
    // window would keep showing the strip that was hidden without repaint.
    if (animate)
        (mode == 1 ? status : profile)->Invalidate(1);
}

// Routes a property change to whichever side panel is visible. The profile panel wants keys with a
// device prefix and the status panel wants them without. The flag matters only on the status side.
void CMainHandler::OnPropertyChanged(const WCHAR* key, int flag) {
    const std::u16string k = key ? key : u"";
    CxSkinCtrl* status = FindControl(u"PanelStatus");
    if (!status || !status->IsVisible()) {
        CxSkinCtrl* profile = FindControl(u"PanelProfile");
        IPanelProfileHandler* handler = ProfileHandler();
        if (!profile || !profile->IsVisible() || !handler)
            return;
        std::u16string completed = k;
        // A bare key is taken to mean the current device, so with a device named "Speaker" the key
        // "EXControl" becomes "Speaker.EXControl".
        if (!k.empty() && k.find(u'.') == std::u16string::npos) {
            completed = GetDriverInstance()->GetCurrentDeviceName();
            completed += u".";
            completed += k;
        }
        if (handler->OnProfilePropertyChanged(completed))
            handler->UpdateProfileSelection(1);
        return;
    }
    // Flag 0 therefore updates a visible profile panel but leaves a visible status panel alone.
    // ToggleEnhancement relies on this path.
    if (!flag)
        return;
    // No key means that anything may have changed, so everything is refreshed.
    if (!key) {
        Refresh();
        if (IHandler* handler = PanelHandler(u"PanelStatus"))
            handler->Refresh();
        return;
    }
    const size_t dot = k.find(u'.');
    // Cuts at the first dot, so "Speaker.EXControl" becomes "EXControl". A key without a dot is
    // passed on whole.
    const std::u16string property = dot == std::u16string::npos ? k : k.substr(dot + 1);
    if (IPanelStatusHandler* handler = StatusHandler())
        handler->OnPropertyChanged(u"", property.c_str());
}

int CMainHandler::ReadFlagOnKind(int kind, const WCHAR* name, int type, int* value) {
    *value = 0;
    void* out = value;
    return GetDriverInstance()->GetPropertyOnKind(kind, name, &out, type, 4, nullptr, 0, 0, 1, 0);
}

// A failed read gives 0, so callers cannot tell a missing property from one that is switched off.
int CMainHandler::ReadCurrentFlag(const WCHAR* name) {
    int value = 0;
    void* out = &value;
    if (GetDriverInstance()->GetProperty(name, &out, kValueFlag, 4, nullptr, 0, 0, 1, 0) != 0)
        return 0;
    return value;
}

// Fills the array in the order of kMasterKinds, with 0 for a kind whose read fails.
// OnSliderChanged relies on this order when it writes the volumes back.
void CMainHandler::ReadKindVolumes(float volumes[4]) {
    IDriverInstance* link = GetDriverInstance();
    for (int i = 0; i < 4; ++i) {
        float value = 0;
        void* out = &value;
        int channel = kMasterChannel;
        void* args = &channel;
        if (link->GetPropertyOnKind(kMasterKinds[i], u"VolumeScalarControl", &out, kValueFloat, 4,
                                    &args, 0, 4, 1, 0) != 0)
            value = 0;
        volumes[i] = value;
    }
}

// The master volume is the loudest of the four kinds: 0.4, 0.7, 0 and 0.5 give 0.7. The member is
// recomputed on each call, so it is never older than the last call.
float CMainHandler::GetMasterVolume() {
    m_fMasterVolume = 0;
    float volumes[4];
    ReadKindVolumes(volumes);
    for (float v : volumes)
        m_fMasterVolume = std::max(m_fMasterVolume, v);
    return m_fMasterVolume;
}

// Shifts all four volumes by the same amount instead of setting them equal, which keeps their
// balance. With volumes 0.4, 0.7, 0 and 0.5 and the slider at 50, the shift is -0.2 and the
// results are 0.2, 0.5, 0 and 0.3.
int CMainHandler::OnSliderChanged(const WCHAR* name, float position, int done) {
    (void)done;  // every report of the slider writes
    float volumes[4];
    // All volumes are read before the first write, because each write changes what the master
    // would be computed from.
    ReadKindVolumes(volumes);
    const float master = GetMasterVolume();
    if (!name || std::u16string(name) != u"SpeakerVol")
        return 0;
    const float delta = position / 100.0f - master;
    IDriverInstance* link = GetDriverInstance();
    for (int i = 0; i < 4; ++i) {
        // Clamping loses the distance between kinds at either end: a kind held at 0 rises along
        // with the others on the next upward move.
        float value = std::clamp(volumes[i] + delta, 0.0f, 1.0f);
        int channel = kMasterChannel;
        link->SetPropertyOnKind(kMasterKinds[i], u"VolumeScalarControl", &value, kValueFloat, 4,
                                &channel, 0, 4);
    }
    // The refresh is posted, so it runs after this slider report has been handled. The message
    // carries the bare handler pointer.
    if (m_pCurrentPanel && Contains(m_strCurrentPanelName, u"Vol") && m_pPanel)
        if (IHandler* handler = CurrentPanelHandler())
            PostMessageW(m_pPanel->GetHostWnd(), UWM_REFRESH_HANDLER,
                         reinterpret_cast<WPARAM>(handler), 0);
    return 1;
}

// Brings the mute button and the master slider in line with the driver, and disables both when
// there is no primary render device.
void CMainHandler::UpdateMasterControls(BOOL repaint) {
    IDriverInstance* link = GetDriverInstance();
    const bool primary = link->HasPrimaryRender() != 0;
    if (CxSkinCtrl* control = FindControl(u"SpeakerMute")) {
        if (primary) {
            control->SetEnabled(1, 0);
            int muted = 0;
            for (int kind : kMasterKinds) {
                int value = 0;
                const int result = ReadFlagOnKind(kind, u"MuteControl", kValueInt, &value);
                // A kind that answers -1 counts as muted, so it cannot keep the button from
                // showing mute. Other error codes count as not muted. Two muted kinds and two that
                // answer -1 make 4, and the button is checked.
                if (result == -1 || (result == 0 && value))
                    ++muted;
            }
            if (auto* button = DYNAMIC_DOWNCAST(CxSkinButton, control))
                button->SetCheck(muted == 4 ? 1 : 0, 0);
        } else {
            control->SetEnabled(0, 0);
        }
        if (repaint)
            control->Redraw(0);
    }
    if (CxSkinSlider* slider = FindSpeakerSlider(m_pPanel)) {
        if (primary) {
            slider->SetEnabled(1, 0);
            const float master = GetMasterVolume();
            // Keeps the whole percentage that the slider shows, cut off and not rounded.
            // OnVolumeChanged compares against it with the same conversion.
            m_nMasterVolumeShown = int(master * 100.0f);
            slider->SetPos(master * 100.0f, 0);
        } else {
            slider->SetEnabled(0, 0);
        }
        if (repaint)
            slider->Redraw(0);
    }
}

// Unmutes only when all four kinds count as muted, by the same rule as UpdateMasterControls. With
// three of four muted, a click mutes the fourth as well.
void CMainHandler::ToggleMasterMute() {
    int muted = 0;
    for (int kind : kMasterKinds) {
        int value = 0;
        const int result = ReadFlagOnKind(kind, u"MuteControl", kValueInt, &value);
        if (result == -1 || (result == 0 && value))
            ++muted;
    }
    int value = muted == 4 ? 0 : 1;
    IDriverInstance* link = GetDriverInstance();
    // The value goes to all four kinds, including those that answered -1, and the results of the
    // writes are not checked.
    for (int kind : kMuteWriteKinds)
        link->SetPropertyOnKind(kind, u"MuteControl", &value, kValueInt, 4, nullptr, 0, 0);
    if (auto* button = DYNAMIC_DOWNCAST(CxSkinButton, FindControl(u"SpeakerMute")))
        button->SetCheck(value, 1);
    if (m_pCurrentPanel) {
        const std::u16string panel = m_pCurrentPanel->GetName();
        // Only the volume panels of the render devices show this mute state, so other panels are
        // not refreshed.
        if (panel == u"SpeakerVol" || panel == u"HeadPhoneVol" || panel == u"SPDIFOutVol")
            if (IHandler* handler = CurrentPanelHandler())
                handler->Refresh();
    }
}

// Flips one effect switch and returns the new value, or -1 when the button is missing or the write
// fails. The read may go through the default render device, but the write always goes through the
// kind taken from the device name.
int CMainHandler::ToggleEnhancement(const WCHAR* controlName, bool capture, bool onDefaultRender,
                                    const WCHAR* property) {
    auto* button = DYNAMIC_DOWNCAST(CxSkinButton, FindControl(controlName));
    if (!button)
        return -1;
    IDriverInstance* link = GetDriverInstance();
    const std::u16string device =
        capture ? link->GetDefaultCaptureName() : link->GetDefaultRenderName();
    const int kind = link->KindFromPrefix(device);
    int current = 0;
    void* out = &current;
    const int read =
        onDefaultRender
            ? link->GetPropertyOnDefaultRender(property, &out, kValueFlag, 4, nullptr, 0, 0, 1, 0)
            : link->GetPropertyOnKind(kind, property, &out, kValueFlag, 4, nullptr, 0, 0, 1, 0);
    // A failed read counts as off, so the click then tries to switch the effect on.
    if (read != 0)
        current = 0;
    int value = current ? 0 : 1;
    if (link->SetPropertyOnKind(kind, property, &value, kValueFlag, 4, nullptr, 0, 0) != 0) {
        // After a failed write the button shows off, whatever it showed before.
        button->SetCheck(0, 1);
        return -1;
    }
    if (button->GetCheck() != value)
        button->SetCheck(value, 1);
    std::u16string key = device;
    key += u".";
    key += property;
    // The key carries the device name, as a visible profile panel needs it. Flag 0 leaves a
    // visible status panel untouched.
    OnPropertyChanged(key.c_str(), 0);
    return value;
}

void CMainHandler::ToggleSmartVolume() {
    ToggleEnhancement(u"EnableSmartVol", false, true, u"Enable_SMART_VOLUME_GFX");
}

void CMainHandler::ToggleEX() {
    ToggleEnhancement(u"EnableGX", false, false, u"EXControl");
}

void CMainHandler::ToggleENC() {
    if (!FindControl(u"EnableENC"))
        return;
    const int on = ToggleEnhancement(u"EnableENC", true, false, u"Enable_ENC_LFX");
    if (IHandler* handler = CurrentPanelHandler())
        handler->Refresh();
    // ToggleEnhancement reports with flag 0, which a visible status panel ignores, so the panel is
    // told directly here. This happens even when the toggle failed.
    if (IPanelStatusHandler* status = StatusHandler())
        status->OnPropertyChanged(u"", u"Enable_ENC_LFX");
    IProgramServices* app = GetProgramServices();
    // The prompt appears only when this click has switched the effect on and the setting still
    // asks for it.
    if (on == 1 && app && app->GetSettings() && app->GetSettings()->m_nShowENCPrompt)
        app->ShowENCPromptMessage(m_pPanel ? m_pPanel->GetHostCWnd() : nullptr);
}

// Shows each button only if the default render device supports its effect. The support key is the
// device name with a suffix, so "Speaker" gives "SpeakerSVN" and "SpeakerEX".
void CMainHandler::UpdateEnhancementButtons(BOOL repaint) {
    IDriverInstance* link = GetDriverInstance();
    const std::u16string name = link->GetDefaultRenderName();
    const int kind = link->KindFromPrefix(name);
    const struct {
        const WCHAR* control;
        const WCHAR* support;
        const WCHAR* property;
    } pairs[] = {{u"EnableSmartVol", u"SVN", u"Enable_SMART_VOLUME_GFX"},
                 {u"EnableGX", u"EX", u"EXControl"}};
    for (const auto& pair : pairs) {
        CxSkinCtrl* control = FindControl(pair.control);
        if (!control)
            continue;
        std::u16string key = name;
        key += pair.support;
        auto* button = DYNAMIC_DOWNCAST(CxSkinButton, control);
        if (!name.empty() && link->IsSupported(key)) {
            control->SetVisible(1, repaint);
            int value = 0;
            void* out = &value;
            if (link->GetPropertyOnDefaultRender(pair.property, &out, kValueFlag, 4, nullptr, 0, 0,
                                                 1, 0) != 0) {
                // When the value cannot be read, 0 is written to the driver, so the switch and the
                // unchecked button start from the same state.
                int zero = 0;
                link->SetPropertyOnKind(kind, pair.property, &zero, kValueFlag, 4, nullptr, 0, 0);
                if (button && button->GetCheck())
                    button->SetCheck(0, repaint);
            } else if (button && button->GetCheck() != value) {
                button->SetCheck(value, repaint);
            }
        } else if (control->IsVisible()) {
            control->SetVisible(0, repaint);
        }
    }
}

void CMainHandler::SyncSurroundChannelCopy() {
    // While this flag is on, channel copy and GFSControl are kept opposite: if both are on,
    // GFSControl is cleared, and if both are off, it is set. If they already differ, nothing is
    // written.
    if (ReadCurrentFlag(u"Enable_RIRIRO_HPSPK_LFX")) {
        const int copy = ReadCurrentFlag(u"Enable_Channel_COPY_LFX");
        const int gfs = ReadCurrentFlag(u"GFSControl");
        if (copy && gfs)
            WriteCurrentFlag(u"GFSControl", 0);
        else if (!copy && !gfs)
            WriteCurrentFlag(u"GFSControl", 1);
        return;
    }
    const int channels = ReadCurrentFlag(u"DevChannelNumControl");
    const int surround = ReadCurrentFlag(u"Enable_SS_LFX");
    // With two channels and no surround, channel copy is switched off and the panels are told.
    // With any other combination the flag is left as it is.
    if (channels == 2 && !surround && ReadCurrentFlag(u"Enable_Channel_COPY_LFX")) {
        WriteCurrentFlag(u"Enable_Channel_COPY_LFX", 0);
        OnPropertyChanged(u"Enable_Channel_COPY_LFX", 1);
    }
}

void CMainHandler::Refresh() {
    // Side mode 0 means that no panel has been chosen yet, so the status panel is shown without
    // animation.
    if (m_nSideMode == 0)
        SwitchSidePanel(1, 0);
    // The updates are made without repainting, and the single Invalidate at the end draws them
    // together.
    UpdateMasterControls(0);
    if (CxSkinCtrl* asio = FindControl(u"BtnASIO"))
        asio->SetVisible(GetDriverInstance()->HasAsio() ? 1 : 0, 0);
    UpdateEnhancementButtons(0);
    SyncSurroundChannelCopy();
    if (m_pPanel)
        m_pPanel->Invalidate(1);
}

// Works in three stages: events 128 and 256 first reconcile the surround flags, then the virtual
// surround value is compared with its stored copy, and last the mask selects a follow-up action.
// Event 8 returns before all of these.
void CMainHandler::OnDeviceEvent(void*, int mask) {
    // The library's event 8: the test sound it played has ended; a speaker test goes on to its
    // next channel.
    if (mask == 8) {
        OnTestSoundFinished();
        return;
    }
    IDriverInstance* link = GetDriverInstance();
    if (mask == 128 || mask == 256) {
        const int hp = ReadCurrentFlag(u"Enable_RIRIRO_HPSPK_LFX");
        const int ss = ReadCurrentFlag(u"Enable_SS_LFX");
        const int channels = ReadCurrentFlag(u"DevChannelNumControl");
        // kStepC makes GFSControl the opposite of channel copy, as SyncSurroundChannelCopy does.
        // kStepD, the default, only clears GFSControl if it is 1.
        enum { kStepC, kStepD } next = kStepD;
        if (channels == 2) {
            if (hp) {
                next = kStepC;
            } else if (!ss) {
                if (ReadCurrentFlag(u"Enable_Channel_COPY_LFX"))
                    WriteCurrentFlag(u"Enable_Channel_COPY_LFX", 0);
                WriteCurrentFlag(u"GFSControl", 0);
                OnPropertyChanged(u"Enable_Channel_COPY_LFX", 1);
            }
        } else if (hp) {
            // With a channel count other than 2 this flag is not kept: it is switched off together
            // with GFSControl, and the panels are told before the flags are reconciled.
            WriteCurrentFlag(u"Enable_RIRIRO_HPSPK_LFX", 0);
            WriteCurrentFlag(u"GFSControl", 0);
            OnPropertyChanged(u"Enable_RIRIRO_HPSPK_LFX", 1);
            WriteCurrentFlag(u"GFSControl", 0);
            next = kStepC;
        }
        if (next == kStepC) {
            const int copy = ReadCurrentFlag(u"Enable_Channel_COPY_LFX");
            const int gfs = ReadCurrentFlag(u"GFSControl");
            if (copy && gfs)
                WriteCurrentFlag(u"GFSControl", 0);
            else if (!copy && !gfs)
                WriteCurrentFlag(u"GFSControl", 1);
        } else if (ReadCurrentFlag(u"GFSControl") == 1) {
            WriteCurrentFlag(u"GFSControl", 0);
        }
    }

    // Live values are compared with the stored copy without being recorded into it first.
    int live = 0, stored = 0;
    // The two reads differ only in their last two arguments: 0, 0 for the live value and 1, 1 for
    // the stored one. Both must succeed before a difference counts as a change.
    void* liveOut = &live;
    void* storedOut = &stored;
    if (link->GetPropertyOnDefaultRender(u"EnableVirtualSurroundEffect", &liveOut, kValueFlag, 4,
                                         nullptr, 0, 0, 0, 0) == 0 &&
        link->GetPropertyOnDefaultRender(u"EnableVirtualSurroundEffect", &storedOut, kValueFlag, 4,
                                         nullptr, 0, 0, 1, 1) == 0 &&
        live != stored)
        OnPropertyChanged(u"EnableVirtualSurroundEffect", 1);

    // Event 256 has already gone through the flag handling above and restores the listen settings
    // as well. Event 128 has no case here and ends in the default.
    switch (mask) {
        case 512:
        case 64:
        case 4:
        case 1:
        case 256:
            link->RestoreListenToDevice();
            break;
        case 32888:
            link->StopAllListenToDevice(0);
            break;
        case 0:
            // Mask 0 refreshes only the content panel; the main window's own controls are not
            // touched.
            if (IHandler* handler = CurrentPanelHandler())
                handler->Refresh();
            break;
        default:
            break;
    }
}

void CMainHandler::OnLeave() {
    if (IHandler* handler = CurrentPanelHandler())
        handler->OnLeave();
}

int CMainHandler::IsChanged() {
    IDriverInstance* link = GetDriverInstance();
    const std::u16string name = link->GetDefaultRenderName();
    if (name.empty())
        return 0;
    // The results of the reads are not checked. A failed read that leaves its variable alone
    // counts as 0, so two such failures compare as equal.
    auto differs = [&](const WCHAR* property) {
        int live = 0, stored = 0;
        void* liveOut = &live;
        void* storedOut = &stored;
        link->GetPropertyOnDefaultRender(property, &liveOut, kValueFlag, 4, nullptr, 0, 0, 0, 0);
        link->GetPropertyOnDefaultRender(property, &storedOut, kValueFlag, 4, nullptr, 0, 0, 1, 1);
        return live != stored;
    };
    std::u16string key = name;
    key += u"SVN";
    // An effect that the device does not support is never compared, so it cannot report a change.
    if (link->IsSupported(key) && differs(u"Enable_SMART_VOLUME_GFX"))
        return 1;
    key = name;
    key += u"EX";
    if (link->IsSupported(key))
        return differs(u"EXControl") ? 1 : 0;
    return 0;
}

// Returns 1 for every name, known or not, so the result does not tell whether anything was done. A
// null name is treated as empty and matches nothing.
int CMainHandler::OnButtonClicked(const WCHAR* name) {
    const std::u16string n = name ? name : u"";
    if (n == u"BtnClose") {
        CloseWindow();
    } else if (n == u"BtnMinimize") {
        MinimizeWindow();
    } else if (n == u"BtnMainLogo") {
        if (CxSkinCtrl* logo = FindControl(u"BtnMainLogo")) {
            const std::u16string tag = logo->GetTag();
            if (!tag.empty())
                OpenWithShell(tag.c_str());
        }
    } else if (n == u"BtnSetting") {
        ShowSettingsDialog();
    } else if (n == u"BtnInfo") {
        ShowInfoDialog();
    } else if (n == u"PanelSwitchButton") {
        // Mode 1 goes to 2, and any other mode, 0 included, goes to 1.
        SwitchSidePanel(m_nSideMode == 1 ? 2 : 1, 1);
    } else if (n == u"SpeakerMute") {
        ToggleMasterMute();
    } else if (n == u"EnableSmartVol") {
        ToggleSmartVolume();
    } else if (n == u"EnableGX") {
        ToggleEX();
    } else if (n == u"BtnASIO") {
        ShowAsioPanel();
    } else if (n == u"EnableENC") {
        ToggleENC();
    }
    return 1;
}

int CMainHandler::OnVolumeChanged() {
    // The lock is held until the function returns, and so also while the content panel's handler
    // refreshes.
    std::lock_guard hold(m_lock);
    UpdateMasterControls(1);
    int result = 0;
    if (m_pCurrentPanel && Contains(m_strCurrentPanelName, u"Vol")) {
        if (IHandler* handler = CurrentPanelHandler())
            handler->Refresh();
        result = 1;
    }
    IProgramServices* app = GetProgramServices();
    // UpdateMasterControls has just stored the shown percentage if it found an enabled slider. The
    // message is therefore posted only when the slider was not updated or the volume has moved
    // since.
    if (app && !app->IsVistaOrLater() && m_pPanel &&
        int(GetMasterVolume() * 100.0f) != m_nMasterVolumeShown)
        PostMessageW(m_pPanel->GetHostWnd(), 1131, 0, 0);
    return result;
}

// Answers whether the mixer differs from the stored values, and only on systems before Vista. It
// checks the mute first, then the volume, and last the volume panel that is open.
int CMainHandler::HasMixerChange() {
    IProgramServices* app = GetProgramServices();
    if (!app || app->IsVistaOrLater())
        return 0;
    IDriverInstance* link = GetDriverInstance();
    int live = 0, stored = 0;
    void* liveOut = &live;
    void* storedOut = &stored;
    link->GetPropertyOnPrimaryRender(u"MuteControl", &liveOut, kValueInt, 4, nullptr, 0, 0, 0, 0);
    link->GetPropertyOnPrimaryRender(u"MuteControl", &storedOut, kValueInt, 4, nullptr, 0, 0, 1, 1);
    if (live != stored)
        return 1;
    if (FindSpeakerSlider(m_pPanel) && link->HasPrimaryRender()) {
        float liveVolume = 0, storedVolume = 0;
        void* lv = &liveVolume;
        void* sv = &storedVolume;
        int channel = kMasterChannel;
        void* args = &channel;
        link->GetPropertyOnPrimaryRender(u"VolumeScalarControl", &lv, kValueFloat, 4, &args, 0, 4,
                                         0, 0);
        // The argument pointer is passed by address, so it is set to the channel again before the
        // second read.
        args = &channel;
        link->GetPropertyOnPrimaryRender(u"VolumeScalarControl", &sv, kValueFloat, 4, &args, 0, 4,
                                         1, 1);
        // Small differences are ignored: 0.500 against 0.501 counts as unchanged, 0.500 against
        // 0.503 as a change.
        if (!IsFloatNear(liveVolume, storedVolume, 0.0019f))
            return 1;
    }
    if (IHandler* handler = CurrentPanelHandler()) {
        std::u16string name;
        if (Contains(handler->GetName(name), u"VolHandler"))
            return handler->IsChanged();
    }
    return 0;
}

// Returns 1 when the shown panel's name contains the given part, even if its handler had no change
// and was not refreshed.
int CMainHandler::RefreshContentPanel(const WCHAR* namePart) {
    if (!m_pCurrentPanel || !namePart || !Contains(m_pCurrentPanel->GetName(), namePart))
        return 0;
    if (IHandler* handler = CurrentPanelHandler())
        if (handler->IsChanged())
            handler->Refresh();
    return 1;
}

void CMainHandler::OnButtonPropertyChanged(const WCHAR* name) {
    if (IHandler* handler = CurrentPanelHandler())
        handler->Refresh();
    OnPropertyChanged(name, 1);
}

void CMainHandler::OnTestSoundFinished() {
    m_pPlayer->OnPlaybackFinished();
}

void CMainHandler::EnableToolTip(BOOL enable) {
    // The tooltips belong to the dialog that hosts the panel, so the call goes up to the host
    // layer first. Without a panel, a host or a dialog of that type, nothing happens.
    CLayerWnd* host = m_pPanel ? m_pPanel->FindHostLayer() : nullptr;
    if (auto* dialog = host ? dynamic_cast<CxSkinDialog*>(CLayerDialog::FromLayer(host)) : nullptr)
        dialog->EnableToolTip(enable);
}

// For each role the second name is tried only when the first is refused. The three choices are
// independent, so one failing does not stop the others.
void CMainHandler::SelectDefaultDevices() {
    IDriverInstance* link = GetDriverInstance();
    if (!link->SelectDeviceByName(u"SpeakerVol"))
        link->SelectDeviceByName(u"SpeakerQuarterVol");
    if (!link->SetDefaultRenderByName(u"Speaker"))
        link->SetDefaultRenderByName(u"SpeakerQuarter");
    if (!link->SetDefaultCaptureByName(u"MicIn"))
        link->SetDefaultCaptureByName(u"DesktopMic");
}

void CMainHandler::UpdateSpeakerVolume(CBaseHandler* handler) {
    // A content panel's handler has no slider of its own: the main window's follows.
    CxSkinSlider* slider = handler ? FindSpeakerSlider(handler->GetPanel()) : nullptr;
    if (!slider && handler)
        slider = FindSpeakerSlider(m_pPanel);
    if (!slider)
        return;
    if (!GetDriverInstance()->HasPrimaryRender()) {
        slider->SetEnabled(0, 1);
        return;
    }
    slider->SetEnabled(1, 0);
    // The slider works in percent and the driver in fractions, so a master volume of 0.7 puts it
    // at 70.
    slider->SetPos(GetMasterVolume() * 100.0f, 1);
}
