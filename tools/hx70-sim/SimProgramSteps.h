// The control program's steps: the helpers the files holding steps share, and the steps kept
// in files of their own.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "tools/hx70-sim/SimProgramUser.h"

namespace hx70sim {

namespace sim_program_detail {
// The program's visible skinned windows, front to back, by their handles.
std::vector<HWND> ShownWindows(DWORD pid);
}  // namespace sim_program_detail

// select:CONTROL=ITEM: the item (its text, value or name) chosen in the named combo box of the
// frontmost window holding it, by clicks and the wheel; false when it could not be chosen.
bool SelectComboItem(DWORD pid, const std::u16string& name, const std::u16string& item);
// The driver package's version as its installation writes it: "DriverVersion" in the driver
// key of every device instance that `service` drives; the number of keys written.
int RecordDriverVersion(const std::u16string& service, const std::u16string& version);
// until:CONTROL: until a window of the program holds the named control (a dialog that a start
// or a click opens); false when none did within a minute of the clock.
bool WaitForControl(DWORD pid, const std::u16string& name);
// alpha: prints the main window's constant alpha; false when there is no layered main window.
bool PrintMainWindowAlpha(DWORD pid);

}  // namespace hx70sim
