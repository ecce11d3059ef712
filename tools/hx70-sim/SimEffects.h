// hx70-sim's effect-settings part: SETs and GETs of the render wave filter's private effect
// settings through the user-mode kernel-streaming layer.
#pragma once

#include <string>
#include <vector>

#include "driver/miniport/tests/support/MiniportRig.h"

namespace hx70sim {

struct SEffectActions {
    std::vector<std::string> Sets;  // ID=W0,W1,... (32-bit words; a decimal point makes a float)
    std::vector<std::string> Gets;  // ID[:ITEM[:SUB]]
};

// Runs the SETs, then the GETs, on the first render wave filter, printing each status and the
// bytes; 1 when a request could not be made or was refused.
int RunEffectActions(miniport_rig::CRig& rig, const SEffectActions& actions);

}  // namespace hx70sim
