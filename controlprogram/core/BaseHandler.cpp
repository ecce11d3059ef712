/*
 * Supplies the shared behaviour of handlers that stand between a panel of skin controls and the
 * audio driver. SetPanel stores the panel that control lookups start from, and it also enters the
 * handler in a locked, process-wide set of bound handlers. Listener and handler callbacks get
 * neutral defaults here, except for the text box menu and redraw requests, which are carried out.
 * Driver flags are written through the driver instance and then announced to the main handler,
 * which is found by climbing from the panel to its host dialog. Without a panel, lookups find
 * nothing and requests do nothing.
 */
#include "controlprogram/core/BaseHandler.h"

#include <memory>
#include <mutex>
#include <set>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

namespace base_handler_detail {

// What one stop of the test sound shares between the waiting caller and its worker: the event
// (closed when the last of the two lets go, so a worker that was given up on signals its own,
// still open event) and the driver link the worker stops the sound through. The worker touches
// neither the player nor its listener: the caller does the player's side on its own thread.
struct StopTask {
    HANDLE event = nullptr;
    IDriverInstance* link = nullptr;
    ~StopTask() {
        if (event)
            CloseHandle(event);
    }
};

// The parameter is a heap-allocated shared_ptr that this thread now owns. It is copied to a local
// and freed at once; the local reference then keeps the event open through SetEvent, even if the
// caller has stopped waiting.
DWORD WINAPI StopWorker(LPVOID parameter) {
    std::unique_ptr<std::shared_ptr<StopTask>> holder(
        static_cast<std::shared_ptr<StopTask>*>(parameter));
    const std::shared_ptr<StopTask> task = *holder;
    holder.reset();
    task->link->StopChannelTestSound();
    SetEvent(task->event);
    return 0;
}

// The handlers bound to a panel or dialog, from SetPanel with a layer to SetPanel(null) or
// destruction.
std::mutex& BoundHandlersLock() {
    // A function-local static is built on first use, so the lock and the set below do not depend
    // on the initialisation order of other files.
    static std::mutex lock;
    return lock;
}
std::set<IHandler*>& BoundHandlers() {
    static std::set<IHandler*> handlers;
    return handlers;
}

}  // namespace base_handler_detail

// Only the address is compared and the handler is not dereferenced, so a pointer to a handler that
// has since been destroyed can be passed.
bool CBaseHandler::IsBoundHandler(IHandler* handler) {
    std::lock_guard hold(base_handler_detail::BoundHandlersLock());
    return handler && base_handler_detail::BoundHandlers().count(handler) != 0;
}

IDriverInstance* GetDriverInstance() {
    return CDriverInstance::GetInstance();
}

// A non-zero direction turns a key into display text, and 0 turns display text back into its key.
// The result is empty when there is no app object. `out` is cleared before `text` is read, so the
// two must not be the same string.
std::u16string& LookupLanguageText(std::u16string& out, const std::u16string& text, int direction) {
    out.clear();
    if (CVistaroApp* app = GetVistaroApp())
        out = direction ? app->GetLanguageString(text) : app->FindLanguageKey(text);
    return out;
}

std::u16string& GetControlToolTipKey(CxSkinCtrl* control, std::u16string& out) {
    out = control ? control->GetToolTipKey() : std::u16string();
    return out;
}

std::u16string& GetControlTipKey(CxSkinButton* button, std::u16string& out) {
    out = button ? button->GetCheckToolTipKey() : std::u16string();
    return out;
}

// Walks the layer tree depth first. A container is only descended into; its own text and tips are
// not translated.
void CBaseHandler::TranslateControls(CBaseHandler* handler, CLayerWnd* start, int direction) {
    (void)handler;  // the walk needs nothing of the handler itself
    if (!start)
        return;
    for (int i = 0; i < start->GetChildCount(); ++i) {
        CLayerWnd* child = start->GetChild(i);
        if (!child)
            continue;
        if (child->IsContainer()) {
            TranslateControls(handler, child, direction);
            continue;
        }
        auto* control = DYNAMIC_DOWNCAST(CxSkinCtrl, child);
        if (!control)
            continue;
        std::u16string text;
        if (control->IsTextKey()) {
            const std::u16string key = control->GetText();
            // An empty lookup result leaves the control's present text, so a missing translation
            // does not blank it.
            if (!key.empty() && !LookupLanguageText(text, key, direction).empty()) {
                control->SetText(text.c_str());
                if (direction && control->IsAutoSize())
                    control->FitToContent();
            }
        }
        std::u16string tipKey;
        // Tips are set only in the key-to-text direction. Their key is kept apart from the shown
        // tip, so there is nothing to turn back.
        if (direction && !GetControlToolTipKey(control, tipKey).empty()) {
            const std::u16string tip = TranslateText(tipKey);
            control->SetToolTipText(tip.c_str());
            control->SetToolTip(tip);
        }
        // This comes after the normal tip so that a checked button ends up showing its checked tip
        // instead.
        if (auto* button = DYNAMIC_DOWNCAST(CxSkinButton, control)) {
            std::u16string checkKey;
            if (!GetControlTipKey(button, checkKey).empty() &&
                !LookupLanguageText(text, checkKey, direction).empty()) {
                button->SetCheckToolTip(text);
                if (direction && button->GetCheck())
                    control->SetToolTipText(text.c_str());
            }
        }
    }
}

IProgramServices* CBaseHandler::GetProgramServices() const {
    return m_pServices ? m_pServices : GetDefaultProgramServices();
}

// A handler can be destroyed while still bound, so it takes itself out of the set here; erasing an
// absent entry does nothing. The lock is released before the menu window is torn down.
CBaseHandler::~CBaseHandler() {
    {
        std::lock_guard hold(base_handler_detail::BoundHandlersLock());
        base_handler_detail::BoundHandlers().erase(static_cast<IHandler*>(this));
    }
    CloseTextBoxMenu();
}

// Listener defaults.

void CBaseHandler::OnPanelChanged(int, int) {}
int CBaseHandler::OnButtonClicked(const WCHAR*) {
    return 0;
}
int CBaseHandler::OnButtonRightClicked(const WCHAR*) {
    return 0;
}
int CBaseHandler::OnButtonDoubleClicked(const WCHAR*) {
    return 0;
}
void CBaseHandler::OnSelectionChanged(const WCHAR*, int) {}
int CBaseHandler::OnTextSubmitted(const WCHAR*, const WCHAR*) {
    return 0;
}
// Any earlier menu is closed first, so a handler has one at most. The new menu is stored before
// the checks below: after an early return it stays in m_pTextBoxMenu until the next call or the
// destructor frees it.
int CBaseHandler::OnContextMenu(const WCHAR* name) {
    CloseTextBoxMenu();
    const std::u16string path = GetSkinHost()->GetSkinFolder() + u"MenuTextBox.qvl";
    m_pTextBoxMenu = new CxSkinMenu;
    auto* box = DYNAMIC_DOWNCAST(CxSkinTextBox, FindControl(name));
    if (!box || !m_pPanel)
        return 0;
    box->SetFocus();
    box->KillFocus();
    CxSkinMenu* menu = m_pTextBoxMenu;
    menu->SetFallbackListener(this);
    menu->SetDestroyLayersAtFinalDestruction(1);
    HWND host = m_pPanel->GetHostWnd();
    if (!menu->CreateMenuWindow(CWnd::FromHandle(host)))
        return 0;
    if (IQvlController* controller = GetSkinHost()->GetLayoutController())
        controller->LoadInto(path, static_cast<CxSkinObject*>(menu), nullptr);
    CVistaroApp* app = GetVistaroApp();
    if (CAppSettings* settings = app ? app->GetSettings() : nullptr)
        menu->SetTransparency(settings->m_nUITransparent, 0);
    if (!box->CanPaste())
        menu->EnableItem(u"TextBox_Paste", 0);
    if (!box->HasSelection()) {
        menu->EnableItem(u"TextBox_Cut", 0);
        menu->EnableItem(u"TextBox_Copy", 0);
    }
    // The menu point is relative to the box, so it is added to the box's place in the host and
    // then converted to screen coordinates. A box at (40, 60) with menu point (5, 10) gives (45,
    // 70) in the host; with the host's client origin at (200, 100), the menu opens at (245, 170).
    RECT inHost{};
    box->GetRectInHost(&inHost);
    const POINT at = box->GetMenuPoint();
    POINT screen{inHost.left + at.x, inHost.top + at.y};
    ::ClientToScreen(host, &screen);
    menu->TrackPopup(screen.x, screen.y);
    // The menu carries the box's name, which is how OnMenuCommand recognises its own menu and
    // finds the box again.
    m_strMenuOwner = name ? name : u"";
    menu->SetName(m_strMenuOwner);
    return 0;
}

// The member is cleared before the window is destroyed, so a call that comes back here during
// destruction finds nothing to close. The window goes before the object that wraps it.
void CBaseHandler::CloseTextBoxMenu() {
    if (!m_pTextBoxMenu)
        return;
    CxSkinMenu* menu = m_pTextBoxMenu;
    m_pTextBoxMenu = nullptr;
    if (menu->m_hWnd)
        menu->DestroyWindow();
    delete menu;
}

int CBaseHandler::OnRedrawRequest(const WCHAR* name) {
    CxSkinCtrl* control = FindControl(name);
    if (!control || !m_pPanel)
        return 0;
    // The redraw is posted, so it happens after the current call has returned. The pointer is
    // converted to CLayerWnd* before it becomes a WPARAM, and the receiver has to cast it back to
    // that same type.
    PostMessageW(m_pPanel->GetHostWnd(), UWM_REDRAW_LAYER,
                 reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(control)), 0);
    return 1;
}

int CBaseHandler::OnEditEnded(const WCHAR*, const WCHAR*) {
    return 1;
}
void CBaseHandler::OnMenuShown(const WCHAR*, int) {}
// Commands from menus other than the one opened for the remembered box are ignored. An id of 0
// with no item name runs no command and only ends the box's focus. Other names must match an entry
// of kTextBoxMenuCommands. The owner is forgotten afterwards, even if the box was not found.
void CBaseHandler::OnMenuCommand(const WCHAR* menuName, int itemId, const WCHAR* itemName) {
    if (!menuName || m_strMenuOwner != menuName)
        return;
    auto* box = DYNAMIC_DOWNCAST(CxSkinTextBox, FindControl(m_strMenuOwner.c_str()));
    const std::u16string item = itemName ? itemName : u"";
    if (box) {
        if (itemId == 0 && item.empty()) {
            box->OnKillFocus(nullptr);
        } else {
            for (const WCHAR* command : kTextBoxMenuCommands)
                if (item == command) {
                    box->DoMenuCommand(command);
                    break;
                }
        }
    }
    m_strMenuOwner.clear();
}
int CBaseHandler::OnSpeakerMoved(int, float, float, int) {
    return 0;
}
int CBaseHandler::OnSpeakersRotated(const float*, int) {
    return 0;
}
void CBaseHandler::OnRotationFinished() {}
int CBaseHandler::OnSliderChanged(const WCHAR*, float, int) {
    return 0;
}
void CBaseHandler::OnTestSoundStarted(int) {}
void CBaseHandler::OnTestSoundStopped(int) {}

// IHandler defaults.

std::u16string& CBaseHandler::GetName(std::u16string& out) {
    return out = m_strName;
}
void CBaseHandler::Refresh() {}
void CBaseHandler::OnDeviceEvent(void*, int) {}
// The set holds each handler once, so binding to another panel without unbinding first adds no
// second entry.
void CBaseHandler::SetPanel(CLayerWnd* panel) {
    m_pPanel = panel;
    std::lock_guard hold(base_handler_detail::BoundHandlersLock());
    if (panel)
        base_handler_detail::BoundHandlers().insert(static_cast<IHandler*>(this));
    else
        base_handler_detail::BoundHandlers().erase(static_cast<IHandler*>(this));
}
void CBaseHandler::OnLeave() {}
int CBaseHandler::HasSpeakerRoom() {
    return 0;
}
// The handler deletes itself, so it must have been created with new and must not be used after
// this call.
void CBaseHandler::Release() {
    delete this;
}
int CBaseHandler::IsChanged() {
    return 0;
}
int CBaseHandler::IsControlVisible(const WCHAR*) {
    return 1;
}
int CBaseHandler::IsControlEnabled(const WCHAR*) {
    return 1;
}

// Services.

CMainHandler* CBaseHandler::GetMainHandler() {
    // Each link may be missing: no panel, no host layer, a host that is not a skin dialog, or a
    // listener of another type. Each of these gives null.
    CLayerWnd* host = m_pPanel ? m_pPanel->FindHostLayer() : nullptr;
    auto* dialog = host ? dynamic_cast<CxSkinDialog*>(CLayerDialog::FromLayer(host)) : nullptr;
    IHandler* handler = dialog ? dialog->GetListener() : nullptr;
    return handler ? dynamic_cast<CMainHandler*>(handler) : nullptr;
}

CxSkinCtrl* CBaseHandler::FindControl(const WCHAR* name) {
    return FindControlIn(m_pPanel, name);
}

namespace {

// Searches in child order and tests a control before its descendants, so the first match wins when
// names repeat. A child that is not a CxSkinCtrl is skipped together with everything below it.
CxSkinCtrl* FindControlNamedIn(CLayerWnd* start, std::u16string_view name) {
    for (int i = 0, count = start->GetChildCount(); i < count; ++i) {
        auto* control = DYNAMIC_DOWNCAST(CxSkinCtrl, start->GetChild(i));
        if (!control)
            continue;
        if (control->HasName(name))
            return control;
        if (control->IsContainer())
            if (CxSkinCtrl* found = FindControlNamedIn(control, name))
                return found;
    }
    return nullptr;
}

}  // namespace

CxSkinCtrl* CBaseHandler::FindControlIn(CLayerWnd* start, const WCHAR* name) {
    if (!start || !name)
        return nullptr;
    return FindControlNamedIn(start, name);
}

// The state comes from this handler's own IsControlEnabled; an unknown name changes nothing.
void CBaseHandler::UpdateControlState(const WCHAR* name, BOOL repaint) {
    if (CxSkinCtrl* control = FindControl(name))
        control->SetEnabled(IsControlEnabled(name) ? 1 : 0, repaint);
}

// The two areas are shown in opposition, and either may be absent from the panel.
void CBaseHandler::ShowMainContent(BOOL show) {
    if (CxSkinCtrl* main = FindControl(u"MainContent"))
        main->SetVisible(show, 0);
    if (CxSkinCtrl* warning = FindControl(u"WarningContent"))
        warning->SetVisible(!show, 0);
}

void CBaseHandler::ShowGreyMainContent(BOOL grey) {
    if (CxSkinCtrl* main = FindControl(u"GreyMainContent"))
        main->SetEnabledFlag(!grey);
    if (CxSkinCtrl* warning = FindControl(u"WarningContent"))
        warning->SetVisible(grey, 0);
}

namespace base_handler_detail {

// Ids are compared on non-container layers only. A match that is not a skin control returns true
// with an empty name. Inside a container such a match does not end the search, and the walk goes
// on with the container's next sibling; at the top level it does end it.
bool NameById(CLayerWnd* start, int id, std::u16string& out) {
    for (CLayerWnd* child = start ? start->GetFirstChild() : nullptr; child;
         child = child->GetNextSibling()) {
        if (child->IsContainer()) {
            if (NameById(child, id, out) && !out.empty())
                return true;
        } else if (child->GetId() == id) {
            auto* control = DYNAMIC_DOWNCAST(CxSkinCtrl, child);
            out = control ? control->GetName() : std::u16string();
            return true;
        }
    }
    return false;
}

}  // namespace base_handler_detail

std::u16string& CBaseHandler::GetControlNameById(std::u16string& out, int id) {
    out.clear();
    base_handler_detail::NameById(m_pPanel, id, out);
    return out;
}

// Stops a playing test sound without letting a slow driver hold the caller for longer than
// kDeviceTaskWaitMs. BeginStop and FinishStop run on the calling thread, and only the driver call
// goes to the worker. Nothing happens when no main handler, player or playing sound is found.
void CBaseHandler::RunDeviceTaskAndWait(int notify) {
    CMainHandler* main = GetMainHandler();
    if (!main || !main->GetTestSoundPlayer())
        return;
    CTestSoundPlayer& player = *main->GetTestSoundPlayer();
    if (!player.IsPlaying())
        return;
    // The listener is removed before the stop begins, so a caller that passes 0 gets no stop
    // notification through it.
    if (!notify)
        player.SetListener(nullptr);

    auto task = std::make_shared<base_handler_detail::StopTask>();
    task->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    task->link = player.GetLink();
    if (!task->event)
        return;
    const int stopped = player.BeginStop();
    m_hWorkerEvent = task->event;
    // The worker gets a reference of its own, so the task outlives this function if the wait runs
    // out.
    auto* share = new std::shared_ptr<base_handler_detail::StopTask>(task);
    HANDLE worker = CreateThread(nullptr, 0, &base_handler_detail::StopWorker, share, 0, nullptr);
    if (worker) {
        CloseHandle(worker);
        // The wait result is not examined: after a timeout the player's side is finished while the
        // driver call may still be running.
        WaitForSingleObject(task->event, kDeviceTaskWaitMs);
    } else {
        // No thread took over the reference, so it is freed here and the driver is stopped
        // directly, this time without a time limit.
        delete share;
        task->link->StopChannelTestSound();
    }
    // Cleared while the local reference still holds the event open, so the member does not keep a
    // closed handle.
    m_hWorkerEvent = nullptr;
    // The player's listener may have been cleared above; the notification is the GUI thread's.
    player.FinishStop(stopped);
}

int CBaseHandler::RequestSettingPanel() {
    if (!m_pPanel)
        return 0;
    // The kind comes from this handler's own name, whereas RequestSurroundPanel takes it from the
    // current device. Both return whether the message was posted, not whether a panel opened.
    const int kind = GetDriverInstance()->KindFromPrefix(m_strName);
    return PostMessageW(m_pPanel->GetHostWnd(), UWM_OPEN_DEVICE_SETTING, WPARAM(kind), 0);
}

int CBaseHandler::RequestSurroundPanel() {
    if (!m_pPanel)
        return 0;
    IDriverInstance* link = GetDriverInstance();
    const int kind = link->KindFromPrefix(link->GetCurrentDeviceName());
    return PostMessageW(m_pPanel->GetHostWnd(), UWM_SWITCH_SURROUND_PANEL, WPARAM(kind), 0);
}

void CBaseHandler::UpdateSpeakerMute() {
    CxSkinCtrl* control = FindControl(u"SpeakerMute");
    if (!control)
        return;
    IDriverInstance* link = GetDriverInstance();
    if (!link->HasPrimaryRender()) {
        control->SetEnabled(0, 0);
        return;
    }
    control->SetEnabled(1, 0);
    int muted = 0;
    // A kind counts as muted when the query returns -1, or when it returns 0 with a non-zero
    // value. Two kinds giving -1 and two giving 0 with value 1 make 4, and the button is checked;
    // one kind reporting value 0 leaves 3, and it is not.
    for (int kind : {kKindSpeaker, kKindHeadPhone, kKindSPDIFOut, kKindSpeakerQuarter}) {
        int value = 0;
        void* out = &value;
        const int result =
            link->GetPropertyOnKind(kind, u"MuteControl", &out, 0, 4, nullptr, 0, 0, 1, 0);
        if (result == -1 || (result == 0 && value))
            ++muted;
    }
    // The 4 is the length of the kind list above and must change with it.
    if (auto* button = DYNAMIC_DOWNCAST(CxSkinButton, control))
        button->SetCheck(muted == 4 ? 1 : 0, 1);
}

// The driver is handed the address of the parameter, with a size of 4 bytes.
void CBaseHandler::WriteFlag(const WCHAR* name, int value) {
    GetDriverInstance()->SetProperty(name, &value, 1, 4, nullptr, 0, 0);
}

// Without a main handler the announcement is dropped, but a flag already written stays written.
void CBaseHandler::NotifyChanged(const WCHAR* name) {
    if (CMainHandler* main = GetMainHandler())
        static_cast<IMainHandler*>(main)->OnPropertyChanged(name, 1);
}

// The last announcement waits until GFSControl is written too, so whoever reacts to it finds both
// flags in their new state. GFSControl itself is not announced.
void CBaseHandler::SwitchOffHeadphoneFx() {
    WriteFlag(u"Enable_DHDVS_LFX");
    NotifyChanged(u"Enable_DHDVS_LFX");
    WriteFlag(u"Enable_RIRIRO_HPSPK_LFX");
    WriteFlag(u"GFSControl");
    NotifyChanged(u"Enable_RIRIRO_HPSPK_LFX");
}

void CBaseHandler::SwitchOffSurroundSensation() {
    WriteFlag(u"Enable_SURRSENS_LFX");
    NotifyChanged(u"Enable_SURRSENS_LFX");
    WriteFlag(u"Enable_RIRIRO_HPSPK_LFX");
    WriteFlag(u"GFSControl");
    NotifyChanged(u"Enable_RIRIRO_HPSPK_LFX");
}

void CBaseHandler::SwitchOffDolbyHPVS() {
    WriteFlag(u"Enable_DHDVS_LFX");
    NotifyChanged(u"Enable_DHDVS_LFX");
    WriteFlag(u"Enable_SURRSENS_LFX");
    NotifyChanged(u"Enable_SURRSENS_LFX");
    // Here GFSControl is explicitly written as 1 and comes last, after both effects have been
    // written and announced.
    WriteFlag(u"GFSControl", 1);
}

void CBaseHandler::SwitchOffSurround() {
    WriteFlag(u"GFSControl");
    int value = 0;
    void* out = &value;
    const int result =
        GetDriverInstance()->GetProperty(u"Enable_SS_LFX", &out, 1, 4, nullptr, 0, 0, 1, 0);
    // Channel copy is left alone only when the read succeeds with a non-zero value. With result 0
    // and value 1 the method returns; with value 0, or a failed read, the channel copy flag is
    // written as well.
    if (result == 0 && value)
        return;
    WriteFlag(u"Enable_Channel_COPY_LFX");
    NotifyChanged(u"Enable_Channel_COPY_LFX");
}

// This method and the next two each write two of the three flags PLIIX, NEOPC and Channel_COPY,
// leaving the third for the caller. Each flag is written before it is announced, so a listener
// that reads it back sees the new value.
void CBaseHandler::SwitchOffPLIIxChannelCopy() {
    WriteFlag(u"Enable_PLIIX_LFX");
    NotifyChanged(u"Enable_PLIIX_LFX");
    WriteFlag(u"Enable_Channel_COPY_LFX");
    NotifyChanged(u"Enable_Channel_COPY_LFX");
}

void CBaseHandler::SwitchOffPLIIxNeoPC() {
    WriteFlag(u"Enable_PLIIX_LFX");
    NotifyChanged(u"Enable_PLIIX_LFX");
    WriteFlag(u"Enable_NEOPC_LFX");
    NotifyChanged(u"Enable_NEOPC_LFX");
}

void CBaseHandler::SwitchOffNeoPCChannelCopy() {
    WriteFlag(u"Enable_NEOPC_LFX");
    NotifyChanged(u"Enable_NEOPC_LFX");
    WriteFlag(u"Enable_Channel_COPY_LFX");
    NotifyChanged(u"Enable_Channel_COPY_LFX");
}

void CBaseHandler::SwitchOffENC() {
    WriteFlag(u"Enable_ENC_LFX");
    NotifyChanged(u"Enable_ENC_LFX");
}
