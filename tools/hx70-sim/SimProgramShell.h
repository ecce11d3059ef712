// The shell's side of a --control-program session: the program's pop-up menus chosen from by
// the mouse, the programs it launched through the shell, a second start of the program, a
// press of a button on the headset and the kernel's pool and handles across a session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <hxuser.h>
#include <windows.h>

#include "platform/usb/devices/UsbDeviceModel.h"

namespace hx70sim {

// Lets the simulated computer run for `ms` of its time (the session's own pacing).
using RunFor = std::function<void(int ms)>;

// Moves the mouse onto the item of that name in the program's open skinned menu and clicks it
// there, as a user chooses; false when no open menu holds the item.
bool ChooseMenuItem(DWORD pid, const std::u16string& item, const RunFor& run);
// A click of the mouse at a screen point (of the left button unless another is given), where
// the desktop or a window of the program may lie.
void ClickDesktop(int x, int y, const RunFor& run, HxButton button = HxButton::Left);
// Prints the shell launches recorded since the last call ("Launched: FILE PARAMETERS").
void PrintLaunches();
// Starts the program's image a second time by its file name, with `arguments`, while
// `firstPid` runs; waits for the second to end and for the first's main window to show; prints
// both. False when the second did not end.
bool SecondStart(const std::u16string& imagePath, const std::u16string& arguments, DWORD firstPid,
                 const RunFor& run);
// Presses and releases the headset's button `code`, then waits for the program's answer at the
// button's indicator; prints the indicator. False without buttons on the headset.
bool PressHeadsetButton(HxUsb::CUsbDeviceModel& model, int code, const RunFor& run);
// "mark" remembers the kernel's pool and handles; "check" prints the pool blocks allocated since
// the mark that are still live and the handles above the mark, and fails when there are any.
bool KernelStep(const std::string& what);

}  // namespace hx70sim
