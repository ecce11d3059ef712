// Steps for the program's dialogs: the wait for a dialog's control, a dialog of the skin opened
// over the frontmost window (for
// dialogs whose button the headset's features hide), an item of a skinned combo box chosen as a
// user chooses it (the drop button clicked, the list wheeled until the row shows, the row
// clicked), the main window's constant alpha as its layered window shows it; and the driver
// package's version that the information dialog reads, as the package's installation writes it.
#include "tools/hx70-sim/SimProgramSteps.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <hxuser.h>
#include <winreg.h>

#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/controls/SkinDropListItem.h"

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
        if (row &&
            (row->GetText() == item || row->GetItemString() == item || row->GetName() == item))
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

// The names of a key's subkeys; none when it cannot be opened.
std::vector<std::u16string> Subkeys(const std::u16string& path) {
    std::vector<std::u16string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        out.emplace_back(name, length);
    }
    RegCloseKey(key);
    return out;
}

std::u16string Text(const std::u16string& path, const char16_t* value) {
    WCHAR text[256] = {};
    DWORD bytes = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_SZ, nullptr, text,
                     &bytes) != ERROR_SUCCESS)
        return {};
    text[255] = 0;
    return text;
}

bool SameName(std::u16string a, std::u16string b) {
    for (auto* s : {&a, &b})
        for (char16_t& c : *s)
            if (c >= u'a' && c <= u'z')
                c = char16_t(c - u'a' + u'A');
    return a == b;
}

}  // namespace sim_program_dialogs_detail

int RecordDriverVersion(const std::u16string& service, const std::u16string& version) {
    using namespace sim_program_dialogs_detail;
    const std::u16string enumRoot = u"SYSTEM\\CurrentControlSet\\Enum";
    int written = 0;
    // Enum\<bus>\<device>\<instance>: the instances the service drives.
    for (const std::u16string& bus : Subkeys(enumRoot))
        for (const std::u16string& device : Subkeys(enumRoot + u"\\" + bus))
            for (const std::u16string& instance :
                 Subkeys(enumRoot + u"\\" + bus + u"\\" + device)) {
                const std::u16string path =
                    enumRoot + u"\\" + bus + u"\\" + device + u"\\" + instance;
                const std::u16string driver = Text(path, u"Driver");
                if (driver.empty() || !SameName(Text(path, u"Service"), service))
                    continue;
                std::u16string classKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
                classKey += driver;
                HKEY key = nullptr;
                if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
                    continue;
                if (RegSetValueExW(key, u"DriverVersion", 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(version.c_str()),
                                   DWORD((version.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS)
                    ++written;
                RegCloseKey(key);
            }
    return written;
}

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
    // The dialog loads its layout and its handler reads what it shows.
    const auto limit = sim_program_detail::ClockLimit(30);
    while (sim_program_detail::ShownWindows(pid).size() <= before &&
           !sim_program_detail::ClockPassed(limit))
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
    const auto limit = sim_program_detail::ClockLimit(30);
    while (!combo->IsDropped() && !sim_program_detail::ClockPassed(limit))
        sim_program_detail::Run(10);
    if (!combo->IsDropped())
        return false;
    sim_program_detail::WaitUntilHandled(list->m_hWnd);
    // One wheel notch moves the list by a row, towards the item.
    for (int turn = 0; turn <= list->GetItemCount() && !RowShows(list, index); ++turn) {
        // A row out of sight keeps its place (with no size): above the list or below it.
        const bool up = list->GetItem(index)->GetRect().top < list->GetListRect().top;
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
    printf("Control %s: item %d %s\n", sim_program_detail::Narrow(name).c_str(), combo->GetCurSel(),
           sim_program_detail::Narrow(combo->GetLabelText()).c_str());
    return combo->GetCurSel() == index && !combo->IsDropped();
}

bool WaitForControl(DWORD pid, const std::u16string& name) {
    CxSkinDialog* owner = nullptr;
    const auto limit = sim_program_detail::ClockLimit(60);
    while (!sim_program_detail::FindControl(pid, name, &owner) &&
           !sim_program_detail::ClockPassed(limit))
        sim_program_detail::Run(10);
    if (!sim_program_detail::FindControl(pid, name, &owner))
        return false;
    // Its window's first messages (its paint among them) before it is used.
    sim_program_detail::WaitUntilHandled(owner->m_hWnd);
    return true;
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
