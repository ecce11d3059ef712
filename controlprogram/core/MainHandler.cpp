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
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/SkinHost.h"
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

constexpr UINT kCommandShow = 32887;
constexpr UINT kCommandMinimize = 1002;
constexpr UINT kCommandHide = 1001;
constexpr UINT kCommandExit = 32888;

bool Contains(const std::u16string& text, const WCHAR* part) {
    return text.find(part) != std::u16string::npos;
}

// The master volume slider "SpeakerVol" under `start`: the first control of that name that is
// a slider. The speaker's volume panel shown in the content frame bears the same name and comes
// first in the main window.
CxSkinSlider* FindSpeakerSlider(CLayerWnd* start) {
    if (!start)
        return nullptr;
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

HINSTANCE CMainHandler::OpenWithShell(const WCHAR* target) {
    return ShellExecuteW(nullptr, u"open", target, nullptr, nullptr, SW_SHOW);
}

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
            if (renderer->Init()) {
                CLayerWnd* root = m_pPanel;
                if (root)
                    root->SetInputLocked(1);
                renderer->Rotate(mode == 1);
                CxSkinCtrl* away = mode == 1 ? profile : status;
                CxSkinCtrl* shown = mode == 1 ? status : profile;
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

void CMainHandler::OnPropertyChanged(const WCHAR* key, int flag) {
    const std::u16string k = key ? key : u"";
    CxSkinCtrl* status = FindControl(u"PanelStatus");
    if (!status || !status->IsVisible()) {
        CxSkinCtrl* profile = FindControl(u"PanelProfile");
        IPanelProfileHandler* handler = ProfileHandler();
        if (!profile || !profile->IsVisible() || !handler)
            return;
        std::u16string completed = k;
        if (!k.empty() && k.find(u'.') == std::u16string::npos) {
            completed = GetDriverInstance()->GetCurrentDeviceName();
            completed += u".";
            completed += k;
        }
        if (handler->OnProfilePropertyChanged(completed))
            handler->UpdateProfileSelection(1);
        return;
    }
    if (!flag)
        return;
    if (!key) {
        Refresh();
        if (IHandler* handler = PanelHandler(u"PanelStatus"))
            handler->Refresh();
        return;
    }
    const size_t dot = k.find(u'.');
    const std::u16string property = dot == std::u16string::npos ? k : k.substr(dot + 1);
    if (IPanelStatusHandler* handler = StatusHandler())
        handler->OnPropertyChanged(u"", property.c_str());
}

int CMainHandler::ReadFlagOnKind(int kind, const WCHAR* name, int type, int* value) {
    *value = 0;
    void* out = value;
    return GetDriverInstance()->GetPropertyOnKind(kind, name, &out, type, 4, nullptr, 0, 0, 1, 0);
}

int CMainHandler::ReadCurrentFlag(const WCHAR* name) {
    int value = 0;
    void* out = &value;
    if (GetDriverInstance()->GetProperty(name, &out, kValueFlag, 4, nullptr, 0, 0, 1, 0) != 0)
        return 0;
    return value;
}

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

float CMainHandler::GetMasterVolume() {
    m_fMasterVolume = 0;
    float volumes[4];
    ReadKindVolumes(volumes);
    for (float v : volumes)
        m_fMasterVolume = std::max(m_fMasterVolume, v);
    return m_fMasterVolume;
}

int CMainHandler::OnSliderChanged(const WCHAR* name, float position, int done) {
    (void)done;  // every report of the slider writes
    float volumes[4];
    ReadKindVolumes(volumes);
    const float master = GetMasterVolume();
    if (!name || std::u16string(name) != u"SpeakerVol")
        return 0;
    const float delta = position / 100.0f - master;
    IDriverInstance* link = GetDriverInstance();
    for (int i = 0; i < 4; ++i) {
        float value = std::clamp(volumes[i] + delta, 0.0f, 1.0f);
        int channel = kMasterChannel;
        link->SetPropertyOnKind(kMasterKinds[i], u"VolumeScalarControl", &value, kValueFloat, 4,
                                &channel, 0, 4);
    }
    if (m_pCurrentPanel && Contains(m_strCurrentPanelName, u"Vol") && m_pPanel)
        if (IHandler* handler = CurrentPanelHandler())
            PostMessageW(m_pPanel->GetHostWnd(), UWM_REFRESH_HANDLER,
                         reinterpret_cast<WPARAM>(handler), 0);
    return 1;
}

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
            m_nMasterVolumeShown = int(master * 100.0f);
            slider->SetPos(master * 100.0f, 0);
        } else {
            slider->SetEnabled(0, 0);
        }
        if (repaint)
            slider->Redraw(0);
    }
}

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
    for (int kind : kMuteWriteKinds)
        link->SetPropertyOnKind(kind, u"MuteControl", &value, kValueInt, 4, nullptr, 0, 0);
    if (auto* button = DYNAMIC_DOWNCAST(CxSkinButton, FindControl(u"SpeakerMute")))
        button->SetCheck(value, 1);
    if (m_pCurrentPanel) {
        const std::u16string panel = m_pCurrentPanel->GetName();
        if (panel == u"SpeakerVol" || panel == u"HeadPhoneVol" || panel == u"SPDIFOutVol")
            if (IHandler* handler = CurrentPanelHandler())
                handler->Refresh();
    }
}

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
    if (read != 0)
        current = 0;
    int value = current ? 0 : 1;
    if (link->SetPropertyOnKind(kind, property, &value, kValueFlag, 4, nullptr, 0, 0) != 0) {
        button->SetCheck(0, 1);
        return -1;
    }
    if (button->GetCheck() != value)
        button->SetCheck(value, 1);
    std::u16string key = device;
    key += u".";
    key += property;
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
    if (IPanelStatusHandler* status = StatusHandler())
        status->OnPropertyChanged(u"", u"Enable_ENC_LFX");
    IProgramServices* app = GetProgramServices();
    if (on == 1 && app && app->GetSettings() && app->GetSettings()->m_nShowENCPrompt)
        app->ShowENCPromptMessage(m_pPanel ? m_pPanel->GetHostCWnd() : nullptr);
}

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
    if (channels == 2 && !surround && ReadCurrentFlag(u"Enable_Channel_COPY_LFX")) {
        WriteCurrentFlag(u"Enable_Channel_COPY_LFX", 0);
        OnPropertyChanged(u"Enable_Channel_COPY_LFX", 1);
    }
}

void CMainHandler::Refresh() {
    if (m_nSideMode == 0)
        SwitchSidePanel(1, 0);
    UpdateMasterControls(0);
    if (CxSkinCtrl* asio = FindControl(u"BtnASIO"))
        asio->SetVisible(GetDriverInstance()->HasAsio() ? 1 : 0, 0);
    UpdateEnhancementButtons(0);
    SyncSurroundChannelCopy();
    if (m_pPanel)
        m_pPanel->Invalidate(1);
}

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
    void* liveOut = &live;
    void* storedOut = &stored;
    if (link->GetPropertyOnDefaultRender(u"EnableVirtualSurroundEffect", &liveOut, kValueFlag, 4,
                                         nullptr, 0, 0, 0, 0) == 0 &&
        link->GetPropertyOnDefaultRender(u"EnableVirtualSurroundEffect", &storedOut, kValueFlag, 4,
                                         nullptr, 0, 0, 1, 1) == 0 &&
        live != stored)
        OnPropertyChanged(u"EnableVirtualSurroundEffect", 1);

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
    if (link->IsSupported(key) && differs(u"Enable_SMART_VOLUME_GFX"))
        return 1;
    key = name;
    key += u"EX";
    if (link->IsSupported(key))
        return differs(u"EXControl") ? 1 : 0;
    return 0;
}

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
    std::lock_guard hold(m_lock);
    UpdateMasterControls(1);
    int result = 0;
    if (m_pCurrentPanel && Contains(m_strCurrentPanelName, u"Vol")) {
        if (IHandler* handler = CurrentPanelHandler())
            handler->Refresh();
        result = 1;
    }
    IProgramServices* app = GetProgramServices();
    if (app && !app->IsVistaOrLater() && m_pPanel &&
        int(GetMasterVolume() * 100.0f) != m_nMasterVolumeShown)
        PostMessageW(m_pPanel->GetHostWnd(), 1131, 0, 0);
    return result;
}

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
        args = &channel;
        link->GetPropertyOnPrimaryRender(u"VolumeScalarControl", &sv, kValueFloat, 4, &args, 0, 4,
                                         1, 1);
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
    CLayerWnd* host = m_pPanel ? m_pPanel->FindHostLayer() : nullptr;
    if (auto* dialog = host ? dynamic_cast<CxSkinDialog*>(CLayerDialog::FromLayer(host)) : nullptr)
        dialog->EnableToolTip(enable);
}

void CMainHandler::SelectDefaultDevices() {
    IDriverInstance* link = GetDriverInstance();
    if (!link->SelectDeviceByName(u"SpeakerVol"))
        link->SelectDeviceByName(u"SpeakerQuarterVol");
    if (!link->SetDefaultRenderByName(u"Speaker"))
        link->SetDefaultRenderByName(u"SpeakerQuarter");
    if (!link->SetDefaultCaptureByName(u"MicIn"))
        link->SetDefaultCaptureByName(u"DesktopMic");
}

CxSkinDialog* CMainHandler::GetMainDialog() {
    CLayerWnd* host = m_pPanel ? m_pPanel->FindHostLayer() : nullptr;
    return host ? dynamic_cast<CxSkinDialog*>(CLayerDialog::FromLayer(host)) : nullptr;
}

void CMainHandler::ClosePanel(CxSkinCtrl* panel) {
    if (!panel)
        return;
    if (IHandler* handler = panel->GetListener())
        handler->OnLeave();
    panel->DestroyChildren();
    delete panel;
}

void CMainHandler::SetContentFrame(IxSkinObject*, const RECT& frame) {
    IDriverInstance* link = GetDriverInstance();
    if (link->GetDeviceCount() <= 0) {
        m_rcContentFrame = frame;
        return;
    }
    IProgramServices* app = GetProgramServices();
    CAppSettings* settings = app ? app->GetSettings() : nullptr;
    std::u16string name = settings ? settings->m_strLastAPOName : std::u16string();
    if (!name.empty() && !link->IsSupported(name))
        name.clear();
    if (name.empty())
        name = link->GetDeviceLabel(
            link->KindName(link->KindFromPrefix(link->GetDefaultRenderName())));
    if (name.empty())
        name = link->GetDeviceLabel(
            link->KindName(link->KindFromPrefix(link->GetDefaultCaptureName())));
    if (!IsRectEmpty(&frame))
        m_rcContentFrame = frame;
    m_bContentLoaded = LoadContentPanel(name, m_rcContentFrame);
}

void CMainHandler::RetryContentLoad() {
    if (!m_bContentLoaded)
        SetContentFrame(nullptr, RECT{0, 0, 0, 0});
}

int CMainHandler::LoadContentPanel(const std::u16string& name, const RECT& frame) {
    GetDriverInstance()->SelectDeviceByName(name);
    if (IPanelDeviceListHandler* list = DeviceListHandler())
        list->MarkCurrentDevice();
    int result = 0;
    CxSkinDialog* dialog = GetMainDialog();
    IQvlController* controller = GetSkinHost()->GetLayoutController();
    if (dialog && controller && !name.empty()) {
        const std::u16string folder = GetSkinHost()->GetSkinFolder();
        const std::u16string path = FormatString(u"%sapo%s.qvl", folder.c_str(), name.c_str());
        const PlacementRect placement{frame.left, frame.top, frame.right, frame.bottom};
        IxSkinObject* root =
            LoadLayoutIntoDialogAt(controller, path, static_cast<CxSkinObject*>(dialog), placement);
        if (auto* panel = root ? dynamic_cast<CxSkinCtrl*>(root) : nullptr) {
            m_pCurrentPanel = panel;
            m_strCurrentPanelName = name;
            result = 1;
        }
    }
    if (!result) {
        // No panel is shown, under no name: showing the last one again must load it.
        m_strCurrentPanelName.clear();
        if (m_pPanel)
            m_pPanel->Invalidate(1);
    }
    if (m_pPanel)
        m_pPanel->OnMouseMove(0, POINT{0, 0});  // the hover state starts again
    SaveContentName();
    return result;
}

CxSkinCtrl* CMainHandler::FindKeptPanel(const std::u16string& name) {
    for (const KeptPanel& kept : m_keptPanels)
        if (kept.name == name)
            return kept.panel;
    return nullptr;
}

void CMainHandler::ShowPanel(const std::u16string& name, int force) {
    if (name == u"HalvionAudioEffects" || name == u"HalvionMicEffects") {
        WCHAR launcher[260] = {};
        ExpandEnvironmentStringsW(
            u"%ProgramFiles%\\Halvion\\HalvionKestrel\\UserInterface\\HalvionKestrelUILauncher.exe",
            launcher, 260);
        const WCHAR* parameters = name == u"HalvionAudioEffects" ? u"/SHOW_AUDIO" : u"/SHOW_MIC";
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, nullptr, launcher, parameters, nullptr, SW_SHOWNORMAL));
        if (result <= 32)
            if (IProgramServices* app = GetProgramServices())
                app->ShowMissingCplMessage();
        return;
    }
    if (name.empty() || (!force && name == m_strCurrentPanelName))
        return;
    std::lock_guard hold(m_lock);
    if (CxSkinCtrl* shown = m_pCurrentPanel) {
        // The shown panel stops being the current one before anything new is loaded, so that
        // a failed load leaves none.
        m_pCurrentPanel = nullptr;
        if (m_pPanel)
            m_pPanel->RemoveChild(shown);
        IHandler* handler = shown->GetListener();
        const bool keep = !force && handler && handler->HasSpeakerRoom();
        if (!keep) {
            auto it = std::find_if(m_keptPanels.begin(), m_keptPanels.end(),
                                   [&](const KeptPanel& k) { return k.panel == shown; });
            if (it != m_keptPanels.end())
                m_keptPanels.erase(it);
            ClosePanel(shown);
        } else {
            if (!FindKeptPanel(m_strCurrentPanelName))
                m_keptPanels.push_back({m_strCurrentPanelName, shown});
            shown->SetVisible(0, 1);
        }
    }
    if (force) {
        // A forced show loads again: a kept panel of that name goes.
        auto it = std::find_if(m_keptPanels.begin(), m_keptPanels.end(),
                               [&](const KeptPanel& k) { return k.name == name; });
        if (it != m_keptPanels.end()) {
            CxSkinCtrl* kept = it->panel;
            m_keptPanels.erase(it);
            ClosePanel(kept);
        }
    }
    if (CxSkinCtrl* kept = FindKeptPanel(name)) {
        m_pCurrentPanel = kept;
        kept->SetVisible(1, 1);
        m_strCurrentPanelName = name;
        if (m_pPanel)
            m_pPanel->AddChild(kept);
        GetDriverInstance()->SelectDeviceByName(name);
        if (IHandler* handler = kept->GetListener())
            handler->Refresh();
    } else {
        m_bContentLoaded = LoadContentPanel(name, m_rcContentFrame);
    }
    SaveContentName();
    if (name == u"MicInENC" || name == u"MicInBeamForming") {
        IProgramServices* app = GetProgramServices();
        CAppSettings* settings = app ? app->GetSettings() : nullptr;
        GetDriverInstance()->SetListenToDevice(2, settings ? settings->m_nMicInListenToDevice : 0);
    }
}

void CMainHandler::ClearKeptPanels() {
    std::lock_guard hold(m_lock);
    std::vector<KeptPanel> kept;
    kept.swap(m_keptPanels);
    for (const KeptPanel& entry : kept) {
        if (entry.panel == m_pCurrentPanel)
            continue;
        ClosePanel(entry.panel);
    }
}

void CMainHandler::SaveContentName() {
    IProgramServices* app = GetProgramServices();
    if (CAppSettings* settings = app ? app->GetSettings() : nullptr)
        settings->m_strLastAPOName = m_strCurrentPanelName;
}

void CMainHandler::RefreshShownPanel() {
    std::lock_guard hold(m_lock);
    if (!m_pCurrentPanel)
        return;
    IDriverInstance* link = GetDriverInstance();
    const std::u16string device = link->KindName(link->KindFromPrefix(m_strCurrentPanelName));
    if (link->GetDeviceState(device) == 1) {
        if (IHandler* handler = CurrentPanelHandler())
            handler->Refresh();
        return;
    }
    std::u16string label =
        link->GetDeviceLabel(link->KindName(link->KindFromPrefix(link->GetDefaultRenderName())));
    if (label.empty())
        label = link->GetDeviceLabel(
            link->KindName(link->KindFromPrefix(link->GetDefaultCaptureName())));
    ShowPanel(label, 0);
}

void CMainHandler::ShowSettingPanel(int kind) {
    std::u16string name = GetDriverInstance()->KindName(kind);
    if (name.empty())
        return;
    name += u"Setting";
    ShowPanel(name, 0);
}

void CMainHandler::ShowSurroundPanel(int kind) {
    IDriverInstance* link = GetDriverInstance();
    const std::u16string name = link->KindName(kind);
    if (name.empty())
        return;
    std::u16string speakers = name, headphone = name;
    speakers += u"AurelSurroundSpeakers";
    headphone += u"AurelSurroundHeadPhone";
    std::u16string choices[2];
    if (kind == kKindSpeaker || kind == kKindSpeakerQuarter) {
        choices[0] = speakers;
        choices[1] = headphone;
    } else if (kind == kKindHeadPhone) {
        choices[0] = headphone;
        choices[1] = speakers;
    } else {
        return;
    }
    for (const std::u16string& choice : choices) {
        if (link->IsSupported(choice)) {
            ShowPanel(choice, 0);
            return;
        }
    }
}

int CMainHandler::CheckPendingChanges(int* mainChanged, int* sideChanged, int* panelChanged,
                                      std::u16string* text) {
    *mainChanged = IsChanged();
    if (m_nSideMode == 1) {
        IHandler* status = PanelHandler(u"PanelStatus");
        *sideChanged = status ? status->IsChanged() : 0;
    } else if (m_nSideMode == 2) {
        IPanelProfileHandler* profile = ProfileHandler();
        *sideChanged = profile ? profile->FindChangedProperty(text) : 0;
    }
    *panelChanged = 0;
    if (IHandler* handler = CurrentPanelHandler())
        *panelChanged = handler->IsChanged();
    GetDriverInstance()->RefreshButtonStates();
    return (*mainChanged || *sideChanged || *panelChanged) ? 1 : 0;
}

void CMainHandler::ApplyPendingChanges(int mainChanged, int sideChanged, int panelChanged,
                                       const std::u16string& text) {
    std::lock_guard hold(m_lock);
    if (mainChanged)
        UpdateEnhancementButtons(1);
    if (panelChanged)
        if (IHandler* handler = CurrentPanelHandler())
            handler->Refresh();
    if (sideChanged)
        OnPropertyChanged(text.c_str(), 1);
}

IHandler* CMainHandler::PanelHandler(const WCHAR* name) {
    CxSkinCtrl* control = FindControl(name);
    return control ? control->GetListener() : nullptr;
}

IPanelStatusHandler* CMainHandler::StatusHandler() {
    return dynamic_cast<IPanelStatusHandler*>(PanelHandler(u"PanelStatus"));
}

IPanelProfileHandler* CMainHandler::ProfileHandler() {
    return dynamic_cast<IPanelProfileHandler*>(PanelHandler(u"PanelProfile"));
}

IPanelDeviceListHandler* CMainHandler::DeviceListHandler() {
    return dynamic_cast<IPanelDeviceListHandler*>(PanelHandler(u"PanelDeviceList"));
}

void CMainHandler::RefreshDevicePanels(int reset) {
    Refresh();
    if (IHandler* list = PanelHandler(u"PanelDeviceList"))
        list->Refresh();
    if (m_nSideMode == 1) {
        if (IHandler* status = PanelHandler(u"PanelStatus"))
            status->Refresh();
    } else if (m_nSideMode == 2) {
        if (IPanelProfileHandler* profile = ProfileHandler()) {
            profile->ClearCurrentProfileName();
            profile->MarkForRematch();
            profile->UpdateProfileSelection(reset ? 0 : 1);
            if (reset)
                profile->ResetCurrentProfile();
        }
    }
    RefreshShownPanel();
}

void CMainHandler::OnDeviceListChanged() {
    IDriverInstance* link = GetDriverInstance();
    if (!link->RefreshDefaultDevices())
        return;
    link->RestoreListenToDevice();
    if (IPanelDeviceListHandler* list = DeviceListHandler())
        list->MarkDefaultDevices(1);
    RefreshAfterChange();
}

void CMainHandler::RefreshAfterChange() {
    Refresh();
    if (m_nSideMode == 1) {
        if (IHandler* status = PanelHandler(u"PanelStatus"))
            status->Refresh();
    } else if (m_nSideMode == 2) {
        if (IPanelProfileHandler* profile = ProfileHandler())
            profile->ResetCurrentProfile();
    }
}

void CMainHandler::ClosePanelDeviceListPopup() {
    if (IPanelDeviceListHandler* list = DeviceListHandler())
        list->ReleaseChild();
}

void CMainHandler::GetPanelDeviceList() {
    if (IPanelDeviceListHandler* list = DeviceListHandler())
        list->UpdateDeviceToolTips();
}

void CMainHandler::GetPanelStatus() {
    if (IPanelStatusHandler* status = StatusHandler())
        status->RefreshControls();
}

void CMainHandler::UpdateVirtualHandler() {
    // Every room, shown or kept, stops turning and remembers the manual mode.
    auto update = [](IHandler* handler) {
        std::u16string name;
        if (!handler || !main_handler_detail::Contains(handler->GetName(name), u"VirtualHandler"))
            return;
        if (auto* room = dynamic_cast<IVirtualRoomHandler*>(handler))
            room->StopRotation(1);
    };
    update(CurrentPanelHandler());
    for (const KeptPanel& kept : m_keptPanels)
        update(kept.panel ? kept.panel->GetListener() : nullptr);
    RunDeviceTaskAndWait(1);
}

void CMainHandler::ApplyFactoryDefaults() {
    IPanelProfileHandler* profile = ProfileHandler();
    if (!profile)
        return;
    UpdateVirtualHandler();
    if (!profile->ApplyFactoryDefault())
        return;
    IDriverInstance* link = GetDriverInstance();
    if (link->GetCurrentDeviceName().empty())
        SelectDefaultDevices();
    link->RefreshDefaultDevices();
    if (!link->GetCurrentDeviceName().empty()) {
        ShowPanel(link->GetDeviceLabel(
                      link->KindName(link->KindFromPrefix(link->GetDefaultRenderName()))),
                  0);
        if (IPanelDeviceListHandler* list = DeviceListHandler())
            list->MarkDefaultDevices(1);
    }
    RefreshShownPanel();
    if (m_nSideMode == 1) {
        if (IHandler* status = PanelHandler(u"PanelStatus"))
            status->Refresh();
    } else if (IPanelProfileHandler* again = ProfileHandler()) {
        again->ClearCurrentProfileName();
        if (IHandler* handler = PanelHandler(u"PanelProfile"))
            handler->Refresh();
    }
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
    slider->SetPos(GetMasterVolume() * 100.0f, 1);
}
