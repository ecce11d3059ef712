// Steps for the program's dialogs: a dialog of the skin opened over the frontmost window (for
// dialogs whose button the headset's features hide), an item of a skinned combo box chosen as a
// user chooses it (the drop button clicked, the list wheeled until the row shows, the row
// clicked), and the main window's constant alpha as its layered window shows it.
#include "tools/hx70-sim/SimProgramSteps.h"

#include <chrono>
#include <cstdio>

#include <hxuser.h>

#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/SkinButton.h"
#include "controlprogram/skin/SkinComboBox.h"
#include "controlprogram/skin/SkinDialog.h"
#include "controlprogram/skin/SkinDropList.h"
#include "controlprogram/skin/SkinDropListItem.h"

namespace hx70sim {

namespace sim_program_dialogs_detail {

// A left click at a point of a window's client area, by the posted messages a mouse sends.
void PostClick(HWND w, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    ::PostMessageW(w, WM_MOUSEMOVE, 0, where);
    ::PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, where);
    ::PostMessageW(w, WM_LBUTTONUP, 0, where);
}

POINT Centre(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The row of the list whose shown text, value string or layout name is `item`; -1 when none.
int FindRow(CxSkinDropList* list, const std::u16string& item) {
    for (int i = 0; i < list->GetItemCount(); ++i) {
        const CxSkinDropListItem* row = list->GetItem(i);
        if (row && (row->GetText() == item || row->GetItemString() == item ||
                    row->GetName() == item))
            return i;
    }
    return -1;
}

// Whether the row lies wholly in the list's visible area.
bool RowShows(CxSkinDropList* list, int index) {
    const RECT row = list->GetItem(index)->GetRect();
    const RECT& area = list->GetListRect();
    return row.bottom > row.top && row.top >= area.top && row.bottom <= area.bottom;
}

// The dialog a dialog: step opens, read by the call that runs on the window's thread.
std::u16string g_dialogToOpen;

// Runs on the frontmost window's thread (a posted WM_TIMER with a procedure is dispatched
// there): the dialog runs modally over that window, as the program's own buttons open theirs,
// until it closes.
void CALLBACK OpenDialogOnWindowThread(HWND w, UINT, UINT_PTR, DWORD) {
    CVistaroApp* app = GetVistaroApp();
    if (!app)
        return;
    std::u16string layout = app->m_strSkinFolder;
    layout += g_dialogToOpen;
    layout += u".qvl";
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, CWnd::FromHandle(w));
    dialog.SetLayoutPath(layout);
    dialog.DoModal();
}

}  // namespace sim_program_dialogs_detail

bool OpenSkinDialog(DWORD pid, const std::u16string& name) {
    using namespace sim_program_dialogs_detail;
    const std::vector<HWND> windows = sim_program_detail::ShownWindows(pid);
    if (windows.empty() || name.empty())
        return false;
    const size_t before = windows.size();
    g_dialogToOpen = name;
    if (!::PostMessageW(windows.front(), WM_TIMER, 0,
                        reinterpret_cast<LPARAM>(&OpenDialogOnWindowThread)))
        return false;
    // The dialog loads its layout and its handler reads what it shows at the machine's pace.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim_program_detail::ShownWindows(pid).size() <= before &&
           std::chrono::steady_clock::now() < limit)
        sim_program_detail::Run(10);
    sim_program_detail::Run(200);
    return sim_program_detail::ShownWindows(pid).size() > before;
}

bool SelectComboItem(DWORD pid, const std::u16string& name, const std::u16string& item) {
    using namespace sim_program_dialogs_detail;
    CxSkinDialog* owner = nullptr;
    auto* combo = dynamic_cast<CxSkinComboBox*>(sim_program_detail::FindControl(pid, name, &owner));
    CxSkinButton* drop = combo ? combo->GetDropButton() : nullptr;
    CxSkinDropList* list = combo ? combo->GetDropList() : nullptr;
    if (!drop || !list)
        return false;
    const int index = FindRow(list, item);
    if (index < 0) {
        fprintf(stderr, "hx70-sim: %s holds no item %s\n", sim_program_detail::Narrow(name).c_str(),
                sim_program_detail::Narrow(item).c_str());
        return false;
    }
    RECT button;
    drop->GetRectInHost(&button);
    PostClick(owner->m_hWnd, Centre(button));
    sim_program_detail::WaitUntilHandled(owner->m_hWnd);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!combo->IsDropped() && std::chrono::steady_clock::now() < limit)
        sim_program_detail::Run(10);
    if (!combo->IsDropped())
        return false;
    sim_program_detail::WaitUntilHandled(list->m_hWnd);
    // One wheel notch moves the list by a row, towards the item.
    for (int turn = 0; turn <= list->GetItemCount() && !RowShows(list, index); ++turn) {
        const RECT row = list->GetItem(index)->GetRect();
        const bool up = row.bottom > row.top && row.top < list->GetListRect().top;
        const short delta = up ? WHEEL_DELTA : -WHEEL_DELTA;
        ::PostMessageW(list->m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(delta)), 0);
        sim_program_detail::WaitUntilHandled(list->m_hWnd);
    }
    if (!RowShows(list, index))
        return false;
    PostClick(list->m_hWnd, Centre(list->GetItem(index)->GetRect()));
    sim_program_detail::WaitUntilHandled(list->m_hWnd);
    sim_program_detail::WaitUntilHandled(owner->m_hWnd);
    sim_program_detail::Run(200);
    printf("Control %s: item %d %s\n", sim_program_detail::Narrow(name).c_str(),
           combo->GetCurSel(), sim_program_detail::Narrow(combo->GetLabelText()).c_str());
    return combo->GetCurSel() == index && !combo->IsDropped();
}

bool PrintMainWindowAlpha(DWORD pid) {
    BYTE alpha = 0;
    const HWND main = sim_program_detail::MainWindow(pid);
    if (!main || !HxLayeredWindowAlpha(main, &alpha))
        return false;
    printf("Main window alpha: %u\n", unsigned(alpha));
    return true;
}

}  // namespace hx70sim
