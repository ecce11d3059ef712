/*
 * Keeps a mute button and a volume slider in step with several device kinds at once and runs the
 * commands of a menu. Mute shows as on only when no present kind reads as unmuted; the volume
 * comes from the main handler or, without one, from the loudest kind. Changes are written kind by
 * kind, and then the main handler, if found, refreshes its own panels. A second small handler
 * opens panels by menu item name.
 */
#include "controlprogram/handlers/device/SystemTrayHandler.h"

#include <algorithm>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/SystemTools.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/core/VistaroDlg.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinSlider.h"

namespace system_tray_handler_detail {

// The two constants share the value -1 but not the meaning: one is a channel argument, the other a
// result code of GetPropertyOnKind.
constexpr int kMasterChannel = -1;
constexpr int kNoDevice = -1;

// 1 muted, 0 not; a kind without a present device counts as muted.
int ReadMute(int kind) {
    int32_t v = 0;
    void* p = &v;
    const int r = GetDriverInstance()->GetPropertyOnKind(kind, u"MuteControl", &p, kValueInt, 0,
                                                         nullptr, 0, 0, 1, kCopyLive);
    // Callers AND the kinds together, so a missing device must not hold the result at 0. Any other
    // failed read counts as not muted.
    if (r == kNoDevice)
        return 1;
    return r == 0 && v != 0 ? 1 : 0;
}

// A failed read gives 0, which can't win the search for the loudest kind.
float ReadMasterVolume(int kind) {
    float v = 0;
    void* p = &v;
    int channel = kMasterChannel;
    void* args = &channel;
    if (GetDriverInstance()->GetPropertyOnKind(kind, u"VolumeScalarControl", &p, kValueFloat, 4,
                                               &args, 0, 4, 1, kCopyLive) != 0)
        return 0;
    return v;
}

// The command is posted, not sent, so the caller goes on before the window handles it. Without a
// main handler or panel nothing happens.
void PostToMain(CMainHandler* main, UINT command) {
    CLayerWnd* panel = main ? main->GetPanel() : nullptr;
    if (panel)
        PostMessageW(panel->GetHostWnd(), WM_COMMAND, command, 0);
}

}  // namespace system_tray_handler_detail

using namespace system_tray_handler_detail;

CSystemTrayHandler::CSystemTrayHandler() {
    m_strName = u"SystemTrayHandler";
}

// Falls back to the listener of the main window's skin object when GetMainHandler has none. The
// result can be null, so callers check it.
CMainHandler* CSystemTrayHandler::FindMainHandler() {
    if (CMainHandler* main = GetMainHandler())
        return main;
    IProgramServices* app = GetProgramServices();
    IVistaroMainWindow* window = app ? app->GetMainWindow() : nullptr;
    CxSkinObject* object = window ? window->GetSkinObject() : nullptr;
    IHandler* handler = object ? object->FindListener() : nullptr;
    return handler ? dynamic_cast<CMainHandler*>(handler) : nullptr;
}

void CSystemTrayHandler::Refresh() {
    UpdateControls(1);
}

// Without a primary render device both controls are disabled and no new values are loaded.
void CSystemTrayHandler::UpdateControls(int redraw) {
    IDriverInstance* link = GetDriverInstance();
    const bool present = link->HasPrimaryRender() != 0;
    if (CxSkinCtrl* mute = FindControl(u"SpeakerMute")) {
        if (present) {
            int all = 1;
            for (int kind : kReadKinds)
                all &= ReadMute(kind);
            if (auto* button = dynamic_cast<CxSkinButton*>(mute))
                button->SetCheck(all, TRUE);
        } else {
            mute->SetEnabled(FALSE, FALSE);
        }
        if (redraw)
            mute->Invalidate(TRUE);
    }
    if (CxSkinCtrl* volume = FindControl(u"SpeakerVol")) {
        if (present) {
            CMainHandler* main = FindMainHandler();
            float loudest = 0;
            if (main) {
                loudest = main->GetMasterVolume();
            } else {
                for (int kind : kReadKinds)
                    loudest = std::max(loudest, ReadMasterVolume(kind));
            }
            if (auto* slider = dynamic_cast<CxSkinSlider*>(volume))
                slider->SetPosition(loudest * 100.0f, TRUE);
        } else {
            volume->SetEnabled(FALSE, FALSE);
        }
        if (redraw)
            volume->Invalidate(TRUE);
    }
}

// Unmutes only when all the kinds read are muted; with one muted and another not, the click mutes.
// Reading and writing use separate lists of kinds.
void CSystemTrayHandler::ToggleMute() {
    int all = 1;
    for (int kind : kReadKinds)
        all &= ReadMute(kind);
    int32_t mute = all ? 0 : 1;
    IDriverInstance* link = GetDriverInstance();
    for (int kind : kMuteWriteKinds)
        link->SetPropertyOnKind(kind, u"MuteControl", &mute, kValueInt, 4, nullptr, 0, 0);
    if (CMainHandler* main = FindMainHandler()) {
        main->UpdateSpeakerMute();
        main->RefreshDevicePanels(0);
    }
}

// Moves four kinds by the same amount to keep their differences. From 0.8, 0.5, 0.2 and 0, a
// request of 60 makes delta -0.2 and gives 0.6, 0.3, 0 and 0. A kind stopped by the clamp loses
// its distance: going back to 80 gives 0.8, 0.5, 0.2 and 0.2.
void CSystemTrayHandler::SetMasterVolume(float percent) {
    float volumes[4];
    float loudest = 0;
    // All levels are read before the first write, because delta depends on the loudest of them.
    for (int i = 0; i < 4; ++i) {
        volumes[i] = ReadMasterVolume(kReadKinds[i]);
        loudest = std::max(loudest, volumes[i]);
    }
    const float delta = percent / 100.0f - loudest;
    IDriverInstance* link = GetDriverInstance();
    for (int i = 0; i < 4; ++i) {
        float value = std::clamp(volumes[i] + delta, 0.0f, 1.0f);
        int channel = kMasterChannel;
        link->SetPropertyOnKind(kReadKinds[i], u"VolumeScalarControl", &value, kValueFloat, 4,
                                &channel, 0, 4);
    }
    if (CMainHandler* main = FindMainHandler()) {
        main->UpdateSpeakerVolume(main);
        main->RefreshDevicePanels(0);
    }
}

int CSystemTrayHandler::OnButtonClicked(const WCHAR* name) {
    // The null check comes first because a u16string can't be built from a null pointer.
    if (name && std::u16string(name) == u"SpeakerMute")
        ToggleMute();
    return 1;
}

// The name is ignored, so any slider reporting here sets the master volume, in percent.
int CSystemTrayHandler::OnSliderChanged(const WCHAR*, float value, int) {
    SetMasterVolume(value);
    return 1;
}

// The mixer, player, recorder and sound control panel start without a main handler; the other
// items need one. An unknown name does nothing.
void CSystemTrayHandler::OnMenuCommand(const WCHAR*, int, const WCHAR* itemName) {
    const std::u16string item = itemName ? itemName : u"";
    CMainHandler* main = FindMainHandler();
    if (item == u"OpenMainWnd") {
        if (main)
            main->RestoreWindow();
    } else if (item == u"VolumeControl") {
        LaunchVolumeMixer();
    } else if (item == u"WindowMediaPlayer") {
        LaunchMediaPlayer();
    } else if (item == u"SoundRecorder") {
        LaunchSoundRecorder();
    } else if (item == u"MultimediaProperties") {
        LaunchSoundControlPanel();
    } else if (item == u"ASIO") {
        if (main)
            main->ShowAsioPanel();
    } else if (item == u"Settings") {
        PostToMain(main, kCmdSettings);
    } else if (item == u"AppClose") {
        // The main handler gets the exit event directly, with its window restored first, and the
        // same command is then posted as well.
        if (main) {
            main->RestoreWindow();
            main->OnDeviceEvent(int(kCmdMenuExit));
        }
        PostToMain(main, kCmdMenuExit);
    }
}

CPanelJackMenuHandler::CPanelJackMenuHandler() {
    m_strName = u"PanelJackMenuHandler";
}

// Tooltips are off while the menu is up and come back when it closes.
void CPanelJackMenuHandler::OnMenuShown(const WCHAR*, int shown) {
    if (CMainHandler* main = GetMainHandler())
        main->EnableToolTip(!shown);
}

// The item's name is passed on as the panel name, so the menu's names must match those ShowPanel
// takes.
void CPanelJackMenuHandler::OnMenuCommand(const WCHAR*, int, const WCHAR* itemName) {
    if (CMainHandler* main = GetMainHandler())
        main->ShowPanel(itemName ? itemName : u"", 0);
}
