// hx70-sim --scenario and --demo: one headset's whole life on the simulated computer. It is
// plugged in and the driver loads; its endpoints are listed; a signal plays through the render
// pin while the capture pin records (the legacy build with effect settings set and read back);
// topology controls are set and the headset reports a change of its own; the headphone jack is
// pulled and pushed back; the computer sleeps and wakes while both pins stream; the headset is
// pulled out of the USB port mid-stream; and what the driver left behind is reported.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

struct SScenarioOptions {
    std::string Play;                  // the file played; empty: a generated 1 kHz tone
    std::vector<std::string> Effects;  // ID=W0,... set in the legacy build
    bool EffectsGiven = false;         // false: the default effect set
    std::string Registry = ":memory:";  // the registry file the computer starts on
    std::string ExpectDir;             // endpoint listings to compare with (HEADSET.BUILD.txt)
    std::string OutDir;                // where the device-side and captured WAV files go
    bool RealTime = false;
    bool Demo = false;  // the demo's signal, effects and voice settings
    bool SkipJacks = false;  // leaves the jacks plugged
    // The run passes when the driver refuses the headset (or its streams) and says why.
    bool ExpectRefusal = false;
};

// Prints what the computer shows of the started headset (wave and topology filters); 0 when
// everything could be read.
using EndpointLister = std::function<int(win_computer::CComputer&)>;

// The headsets of --headset all: one of every family the USB stand-in builds.
std::vector<std::string> ScenarioHeadsets();
// The headset of --demo.
constexpr const char* kDemoHeadset = "quirk-q5";

// Runs the scenario for one headset on the driver's module of the build (needs the simulated
// drive, HxSetSandboxRoot); 0 when every step passed and nothing was left behind.
int RunScenario(win_computer::EBuild build, const std::string& headset,
                const SScenarioOptions& options, const EndpointLister& list);

}  // namespace hx70sim
