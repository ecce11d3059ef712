// Steps for the program's dialogs: the wait for a dialog's control, an item of a skinned combo
// box chosen as a user chooses it (the drop button clicked, the list wheeled until the row shows, the row
// clicked), the main window's constant alpha as its layered window shows it; and the driver
// package's version that the information dialog reads, as the package's installation writes it.
#include "tools/hx70-sim/SimProgramSteps.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <hxuser.h>
#include <oleacc.h>
#include <winreg.h>

#include "tools/hx70-sim/SimProgramEq.h"

namespace hx70sim {

namespace sim_program_dialogs_detail {

using sim_program_detail::SControl;
using sim_program_detail::SElement;

// The row whose shown text, value string or layout name is `item`; -1 when none.
int FindRow(const std::vector<SElement>& rows, const std::u16string& item) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Name == item || rows[i].Value == item || rows[i].Description == item)
            return int(i);
    return -1;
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

bool SelectComboItem(DWORD pid, const std::u16string& name, const std::u16string& item) {
    using namespace sim_program_dialogs_detail;
    using sim_program_detail::Narrow;
    SControl combo;
    int selected = -1;
    if (!sim_program_detail::FindControl(pid, name, &combo))
        return false;
    const int index = FindRow(ComboRows(combo, &selected), item);
    if (index < 0) {
        fprintf(stderr, "hx70-sim: %s holds no item %s\n", Narrow(name).c_str(),
                Narrow(item).c_str());
        return false;
    }
    if (!PickRow(pid, Narrow(name), index))
        return false;
    sim_program_detail::Run(200);
    SControl after;
    if (!sim_program_detail::FindControl(pid, name, &after))
        return false;
    ComboRows(after, &selected);
    printf("Control %s: item %d %s\n", Narrow(name).c_str(), selected,
           Narrow(after.Value).c_str());
    return selected == index && !(after.State & STATE_SYSTEM_EXPANDED);
}

bool WaitForControl(DWORD pid, const std::u16string& name) {
    SControl c;
    const auto limit = sim_program_detail::ClockLimit(60);
    while (!sim_program_detail::FindControl(pid, name, &c) &&
           !sim_program_detail::ClockPassed(limit))
        sim_program_detail::Run(10);
    if (!sim_program_detail::FindControl(pid, name, &c))
        return false;
    // Its window's first messages (its paint among them) before it is used.
    sim_program_detail::WaitUntilHandled(c.Window);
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
