// hx70-sim's topology part: the topology filter with the wave filters' physical connections,
// node controls by name with the headset's control state afterwards, and control-change events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

// Moves the simulated computer on by `ms`: on the manual clock the clock advances, returning once
// the threads it woke are waiting again; on the real clock that much real time passes, so that
// a loop waiting for the headset's news gives the driver's threads the time it counts.
void Step(int ms);

// Prints the topology filter; 1 when there is none or it cannot be read.
int ListTopology(win_computer::CComputer& computer);

struct STopologyActions {
    std::vector<std::string> Controls;       // NODE:PROPERTY[:CHANNEL][=VALUE]
    std::vector<std::string> DeviceChanges;  // ENTITY:SELECTOR[:CHANNEL]=VALUE on the headset
    bool Events = false;
};

// What the actions found, for the scenario's checks.
struct STopologyResult {
    std::vector<std::string> ControlResults;   // one line per control, as printed
    // The nodes whose events arrived after each device change, and their types.
    std::vector<std::vector<std::string>> EventsPerDeviceChange;
};

// Runs the controls and device changes in order, printing each result, the headset's control
// state after them and, with Events, every control-change event that arrived.
int RunTopologyActions(win_computer::CComputer& computer, HxUsb::CUsbDeviceModel& model,
                       const STopologyActions& actions, STopologyResult* result = nullptr);

}  // namespace hx70sim
