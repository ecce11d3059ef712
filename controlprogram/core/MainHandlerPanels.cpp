// The main handler's panels: the content frame with the device panel shown in it and the panels
// kept hidden with their rooms, the side panels (status, profile, device list) and what a change
// of devices or the factory defaults refresh in them.
#include "controlprogram/core/MainHandler.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <shellapi.h>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/PanelHandlerServices.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/Utility.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"

// Goes from m_pPanel to its host layer and on to the dialog. Null when m_pPanel is unset, has no
// host layer or is hosted by something other than a CxSkinDialog; LoadContentPanel then counts the
// load as failed.
CxSkinDialog* CMainHandler::GetMainDialog() {
    CLayerWnd* host = m_pPanel ? m_pPanel->FindHostLayer() : nullptr;
    return host ? dynamic_cast<CxSkinDialog*>(CLayerDialog::FromLayer(host)) : nullptr;
}

// The handler hears OnLeave while the children still exist; then they go and the panel is deleted.
// Callers first take the pointer out of m_pCurrentPanel and m_keptPanels, where it would dangle.
void CMainHandler::ClosePanel(CxSkinCtrl* panel) {
    if (!panel)
        return;
    if (IHandler* handler = panel->GetListener())
        handler->OnLeave();
    panel->DestroyChildren();
    delete panel;
}

// Picks the first panel name that is not empty: the saved one if still supported, then the default
// render device's, then the default capture device's. With no devices it only stores the frame and
// leaves m_bContentLoaded as it was.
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
    // Here an empty rectangle leaves the stored frame alone; RetryContentLoad passes one because
    // it has no frame of its own.
    if (!IsRectEmpty(&frame))
        m_rcContentFrame = frame;
    m_bContentLoaded = LoadContentPanel(name, m_rcContentFrame);
}

void CMainHandler::RetryContentLoad() {
    if (!m_bContentLoaded)
        SetContentFrame(nullptr, RECT{0, 0, 0, 0});
}

// Returns 1 only when the layout was loaded and its root is a CxSkinCtrl. A failure does not touch
// m_pCurrentPanel, so ShowPanel clears it beforehand.
int CMainHandler::LoadContentPanel(const std::u16string& name, const RECT& frame) {
    GetDriverInstance()->SelectDeviceByName(name);
    if (IPanelDeviceListHandler* list = DeviceListHandler())
        list->MarkCurrentDevice();
    int result = 0;
    CxSkinDialog* dialog = GetMainDialog();
    IQvlController* controller = GetSkinHost()->GetLayoutController();
    if (dialog && controller && !name.empty()) {
        const std::u16string folder = GetSkinHost()->GetSkinFolder();
        // No separator is put in, so the folder must end with one: "Skin\" and "MicInENC" give
        // "Skin\apoMicInENC.qvl".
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
    // After a failed load this stores an empty name, and the next SetContentFrame starts from the
    // default devices.
    SaveContentName();
    return result;
}

// A panel shown from this list keeps its entry, so the result can be the current panel too. The
// list is not locked here; ShowPanel calls this with m_lock held.
CxSkinCtrl* CMainHandler::FindKeptPanel(const std::u16string& name) {
    for (const KeptPanel& kept : m_keptPanels)
        if (kept.name == name)
            return kept.panel;
    return nullptr;
}

std::u16string CMainHandler::GetWindowValue() {
    return m_pCurrentPanel ? m_strCurrentPanelName : std::u16string();
}

bool CMainHandler::SetWindowValue(const std::u16string& name) {
    // Only a panel the factory makes; any other name leaves the shown panel as it is.
    if (name.empty() || handler_factory::FindFactoryRow(name) < 0)
        return false;
    ShowPanel(name, 0);
    // ShowPanel returns nothing, so success is read from the state it leaves.
    return m_pCurrentPanel && m_strCurrentPanelName == name;
}

// Takes the shown panel away, hidden or closed, then brings back a kept panel of the wanted name
// or loads its layout. Without force, asking for the name already shown does nothing; with force,
// the shown panel and a kept one of that name are closed and the layout is loaded anew.
void CMainHandler::ShowPanel(const std::u16string& name, int force) {
    if (name == u"HalvionAudioEffects" || name == u"HalvionMicEffects") {
        WCHAR launcher[260] = {};
        ExpandEnvironmentStringsW(
            u"%ProgramFiles%\\Halvion\\HalvionKestrel\\UserInterface\\HalvionKestrelUILauncher.exe",
            launcher, 260);
        const WCHAR* parameters = name == u"HalvionAudioEffects" ? u"/SHOW_AUDIO" : u"/SHOW_MIC";
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, nullptr, launcher, parameters, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success by a value above 32; a missing file gives 2, which brings
        // up the message.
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
        // Only a panel whose handler reports a speaker room is kept, and none on a forced show; a
        // closed panel is loaded again at its next show.
        const bool keep = !force && handler && handler->HasSpeakerRoom();
        if (!keep) {
            // A panel that was kept before still has its entry, which must go before ClosePanel
            // deletes the panel, or FindKeptPanel would return a dead pointer.
            auto it = std::find_if(m_keptPanels.begin(), m_keptPanels.end(),
                                   [&](const KeptPanel& k) { return k.panel == shown; });
            if (it != m_keptPanels.end())
                m_keptPanels.erase(it);
            ClosePanel(shown);
        } else {
            // m_strCurrentPanelName still names the outgoing panel here. The test avoids a second
            // entry for a panel that was itself shown from the list.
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
    // A kept panel may be out of date after its time hidden, so its device is selected again and
    // then its handler refreshed.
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
    // Decided by the wanted name, so the saved listen setting is applied even when the panel
    // failed to load; without settings it is 0.
    if (name == u"MicInENC" || name == u"MicInBeamForming") {
        IProgramServices* app = GetProgramServices();
        CAppSettings* settings = app ? app->GetSettings() : nullptr;
        GetDriverInstance()->SetListenToDevice(2, settings ? settings->m_nMicInListenToDevice : 0);
    }
}

// The swap empties the list before any handler runs OnLeave. The shown panel is not closed: it
// only loses its entry, and ShowPanel adds it again if it later hides and keeps it.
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

// Refreshes the shown panel while its device is in state 1; otherwise moves to the panel of the
// default render device or, failing that, the default capture device. An empty label leaves the
// old panel, as ShowPanel ignores it.
void CMainHandler::RefreshShownPanel() {
    // ShowPanel below locks m_lock again on the same thread, so the lock must be a recursive one.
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

// Builds both panel names from the kind name and tries the fitting one first: the speaker panel
// for the speaker kinds, the headphone panel for the headphone kind. The first supported one is
// shown; if neither is, or the kind is another one, nothing changes.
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

// The flags and text match what ApplyPendingChanges takes. m_nSideMode says which side panel is
// asked, 1 the status and 2 the profile; only the profile fills in text. Each call also refreshes
// the button states.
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

// The cast goes sideways, from IHandler to an interface the same object also derives from; a null
// handler stays null.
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
            // MarkForRematch acts on the next selection update, so it must come before
            // UpdateProfileSelection. With reset the update is told not to redraw, because
            // ResetCurrentProfile refreshes afterwards.
            profile->ClearCurrentProfileName();
            profile->MarkForRematch();
            profile->UpdateProfileSelection(reset ? 0 : 1);
            if (reset)
                profile->ResetCurrentProfile();
        }
    }
    // Comes last, as it may switch to another panel when the shown one's device is no longer in
    // state 1.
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

// Lighter than RefreshDevicePanels: the device list and the content panel are left alone.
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
        // Rooms are recognised by "VirtualHandler" in the handler's name, and the cast must
        // succeed as well.
        if (!handler || handler->GetName(name).find(u"VirtualHandler") == std::u16string::npos)
            return;
        if (auto* room = dynamic_cast<IVirtualRoomHandler*>(handler))
            room->StopRotation(1);
    };
    // The shown panel can also be in m_keptPanels, so StopRotation must bear a second call on the
    // same room.
    update(CurrentPanelHandler());
    for (const KeptPanel& kept : m_keptPanels)
        update(kept.panel ? kept.panel->GetListener() : nullptr);
    RunDeviceTaskAndWait(1);
}

// The rooms are stopped before the profile is applied, so they stay stopped even if that fails.
// Only after a success are the devices chosen, the content panel shown and the side panel
// refreshed.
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
    // ShowPanel does nothing if that panel was already shown, so its values are refreshed here.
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
