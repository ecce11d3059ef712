// hx70-sim's install step of the driver maker's libraries: the configuration library and the
// headset-button library copied under the control program's folder of the simulated computer,
// and the configuration library run on the started driver as the control program runs it.
#pragma once

#include <string>
#include <vector>

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

struct SVendorActions {
    bool Install = false;                 // --install-vendor
    bool Run = false;                     // --cfglink: list the library's endpoints
    std::vector<std::string> Properties;  // --property NAME[:ARG,...][=VALUE]
    std::string Endpoint = "render";      // the list the properties go to
    std::string Sandbox;                  // the simulated C:\ (a fresh folder when empty)
};

// The control program's folder under the simulated C:\.
constexpr const char* kProgramFolder = "Program Files/Vistaro";

// Installs the libraries and, when asked, runs the configuration library's list and properties
// on the first endpoint of the chosen list; 1 when a step failed.
int RunVendorActions(win_computer::CComputer& computer, const SVendorActions& actions);

}  // namespace hx70sim
