/*
 * Runs the life of a skinned dialog: it registers itself on construction, loads its layout and
 * joins the main window's list on opening, and leaves both lists again on closing and destruction.
 * The list of live dialogs is shared by all threads under one lock, and it lets a posted layer
 * pointer be checked before it is used. WindowProc handles the posted refresh, work and redraw
 * messages and turns Escape into a click on a cancel button. Whatever it does not handle goes on
 * to CxSkinDialog.
 */
#include "controlprogram/core/UIDialog.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/SkinHost.h"

namespace ui_dialog_detail {

// The program's dialogs from construction to destruction.
std::mutex& LiveDialogsLock() {
    // Function statics are built on first use, so a dialog constructed during static
    // initialisation still finds the lock and the list ready.
    static std::mutex lock;
    return lock;
}
std::vector<CUIDialog*>& LiveDialogs() {
    static std::vector<CUIDialog*> dialogs;
    return dialogs;
}

// The buttons by which the program's dialogs are left without a choice, the first one a
// dialog shows being what Escape presses.
constexpr const WCHAR* kCancelButtons[] = {u"Cancel",          u"BtnWinClose",
                                           u"BtnExit",         u"AddProFileBtnNo",
                                           u"DelProFileBtnNo", u"DetailWindowExit"};

}  // namespace ui_dialog_detail

IMPLEMENT_DYNAMIC(CUIDialog, CxSkinDialog)

BEGIN_MESSAGE_MAP(CUIDialog, CxSkinDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CUIDialog::CUIDialog(UINT templateId, CWnd* parent) : CxSkinDialog(templateId, parent) {
    std::lock_guard hold(ui_dialog_detail::LiveDialogsLock());
    ui_dialog_detail::LiveDialogs().push_back(this);
}

CUIDialog::~CUIDialog() {
    // Waits for a tree search running on another thread. The base class, which holds the layer
    // tree, is destroyed only after this body, so that search still walks a whole tree.
    std::lock_guard hold(ui_dialog_detail::LiveDialogsLock());
    auto& dialogs = ui_dialog_detail::LiveDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), this), dialogs.end());
}

void CUIDialog::SetControlText(const std::u16string& name, const std::u16string& text) {
    m_mapControlText[name] = text;
}

std::u16string CUIDialog::GetControlText(const std::u16string& name) const {
    auto it = m_mapControlText.find(name);
    return it == m_mapControlText.end() ? std::u16string() : it->second;
}

void CUIDialog::Refresh() {
    // A hidden or not yet created dialog is left alone; otherwise the show step below would make a
    // hidden one appear.
    if (!m_hWnd || !::IsWindowVisible(m_hWnd))
        return;
    constexpr UINT kInPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, kInPlace | SWP_HIDEWINDOW);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, kInPlace | SWP_SHOWWINDOW);
    static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(this))->Invalidate(1);
}

bool CUIDialog::IsLiveLayer(CLayerWnd* layer) {
    return IsInLiveTree(layer, nullptr);
}

// The lock is held for the whole walk, so no dialog can leave the list while its tree is searched.
// A null layer is in no tree.
bool CUIDialog::IsInLiveTree(CLayerWnd* layer, CUIDialog* only) {
    if (!layer)
        return false;
    std::lock_guard hold(ui_dialog_detail::LiveDialogsLock());
    for (CUIDialog* dialog : ui_dialog_detail::LiveDialogs()) {
        if (only && dialog != only)
            continue;
        CLayerWnd* root = static_cast<CLayerDialog*>(dialog);
        if (layer == root || root->IsDescendant(layer))
            return true;
    }
    return false;
}

bool CUIDialog::IsMainWindow() {
    CVistaroApp* app = GetVistaroApp();
    IVistaroMainWindow* main = app ? app->GetMainWindow() : nullptr;
    // The cast moves to the interface part of this object before comparing, as the two base
    // pointers of one object can differ in address. Without an application or main window the
    // answer is false.
    return main && dynamic_cast<IVistaroMainWindow*>(this) == main;
}

BOOL CUIDialog::OnInitDialog() {
    CxSkinDialog::OnInitDialog();
    CVistaroApp* app = GetVistaroApp();
    IVistaroMainWindow* main = app ? app->GetMainWindow() : nullptr;
    // The main window must not become its own child; OnDestroy makes the same test when it takes
    // the dialog out.
    if (main && !IsMainWindow())
        main->AddChildDialog(this);

    if (!m_strLayoutPath.empty()) {
        IQvlController* controller = GetSkinHost()->GetLayoutController();
        const bool loaded =
            controller &&
            controller->LoadInto(m_strLayoutPath, static_cast<CxSkinObject*>(this), nullptr);
        // Asked for only after loading, since the layout can bind the handler. A failed load or a
        // missing handler closes the dialog through IDCANCEL, which is posted so that opening
        // finishes first.
        IHandler* handler = GetListener();
        if (loaded && handler)
            handler->Refresh();
        else
            PostMessage(WM_COMMAND, IDCANCEL, 0);
    }
    CenterWindow();
    if (!GetDestroyLayersAtFinalDestruction())
        static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(this))->Invalidate(1);
    return TRUE;
}

void CUIDialog::OnDestroy() {
    CVistaroApp* app = GetVistaroApp();
    IVistaroMainWindow* main = app ? app->GetMainWindow() : nullptr;
    if (main && !IsMainWindow())
        main->RemoveChildDialog(this);
    CxSkinDialog::OnDestroy();
}

bool CUIDialog::PressCancelButton() {
    // The order of the table decides, not the place in the layout: with Cancel hidden and both
    // BtnWinClose and BtnExit usable, BtnWinClose is clicked.
    for (const WCHAR* name : ui_dialog_detail::kCancelButtons) {
        auto* button = dynamic_cast<CxSkinButton*>(CBaseHandler::FindControlIn(
            static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(this)), name));
        if (button && button->IsVisible() && button->IsEnabled(1)) {
            // Through the handler, as a click: it undoes what the dialog previewed.
            button->FireClick();
            return true;
        }
    }
    return false;
}

// PressCancelButton stands last in the Escape test because it clicks as a side effect. When it
// finds no button, the key goes on to the base class.
LRESULT CUIDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Escape leaves a dialog as its cancel button does; the main window ignores it.
    if (message == WM_KEYDOWN && wParam == VK_ESCAPE && !IsMainWindow() && PressCancelButton())
        return 0;
    if (message == UWM_REFRESH_HANDLER) {
        // Only a handler still bound to a panel or dialog: one freed since the post is not
        // touched.
        auto* handler = reinterpret_cast<IHandler*>(wParam);
        if (handler && CBaseHandler::IsBoundHandler(handler))
            handler->Refresh();
        return 0;
    }
    if (message == UWM_RUN_HANDLER_WORK) {
        auto* handler = reinterpret_cast<IHandler*>(wParam);
        // A bound handler that does not implement IPostedHandlerWork is passed over and the
        // message still counts as handled.
        if (handler && CBaseHandler::IsBoundHandler(handler))
            if (auto* work = dynamic_cast<IPostedHandlerWork*>(handler))
                work->RunPostedWork();
        return 0;
    }
    if (message == UWM_REDRAW_OWN_LAYER || message == UWM_REDRAW_LAYER) {
        // The control's layer, redrawn only while it is in the tree of an open dialog (for 1126,
        // of this one).
        auto* layer = reinterpret_cast<CLayerWnd*>(wParam);
        CUIDialog* only = message == UWM_REDRAW_OWN_LAYER ? this : nullptr;
        // The liveness test must come before the downcast, which already reads the object. A layer
        // that is no CxSkinCtrl is not redrawn.
        if (IsInLiveTree(layer, only))
            if (auto* control = DYNAMIC_DOWNCAST(CxSkinCtrl, layer))
                control->Redraw(0);
        return 0;
    }
    return CxSkinDialog::WindowProc(message, wParam, lParam);
}
