// hx70-sim --control-program: the control program installed with its data and the driver
// maker's libraries, started on the simulated computer once the driver runs on the plugged
// headset, driven by a script of steps and photographed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <winnt.h>

#include "tools/wincomputer/WinComputer.h"

class CxSkinSlider;

namespace hx70sim {

struct SProgramActions {
    bool Run = false;                // --control-program
    std::string Arguments;           // --program-args: after the quoted image path
    std::string ScreenshotDir;       // --screenshot-dir (default: the working folder)
    std::vector<std::string> Steps;  // --step, in order
    std::string Sandbox;             // the simulated C:\ (a fresh folder when empty)
    bool XInput = false;             // --x-input: the mouse and keys through the X server
};

// Whether every step names a step the script knows, and key:, tray:, waitfor:, readonly: and
// kernel: one of their own words; what is refused is said on standard error.
bool CheckProgramSteps(const std::vector<std::string>& steps);

// Runs the program through its steps; after the last one the program is asked to exit unless
// a display shows it, where it runs until its window or the display closes. 1 when a step
// failed or the program did not end.
int RunControlProgram(win_computer::CComputer& rig, std::shared_ptr<HxUsb::CUsbDeviceModel> model,
                      ULONG* port, const SProgramActions& actions);

// Prints the first capture filter's voice switches (ids 12, 18 and 19, the words --voice sets)
// and its voice engine's mode; 1 when the filter has no voice processing.
int PrintVoiceState(win_computer::CComputer& rig);

}  // namespace hx70sim
