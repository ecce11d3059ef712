// The simulated computer's install step of the driver maker's libraries.
#pragma once

#include <string>

// Copies the configuration library to "Driver/x64/vista/Cfglink.dll" and
// "Driver/x64/xp/Cfglink.dll" and the headset-button library to "Driver/QVHID/QVHID_X64.dll"
// under the program folder, given relative to the sandbox root ("Program Files/Vistaro").
// False when a copy failed.
bool HxInstallVendorLibraries(const std::string& programFolder);
