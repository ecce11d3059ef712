// The effect settings a control-program session observes, by the names of the effects filter's
// stored fields, each read as a GET of the wave filter's effect-settings property: what any
// program on the computer can ask the driver, not the driver's memory.
#pragma once

#include <string>
#include <vector>

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

// FIELD or FIELD[INDEX] of the wave filter whose subdevice name ends with `suffix` (empty: the
// first render wave filter), into *value; false for a name it does not know, an index past the
// field, no such filter, or a GET the filter refuses.
bool ReadEffectField(win_computer::CComputer& computer, const std::string& suffix,
                     const std::string& field, double* value);
// The names it knows.
std::vector<std::string> EffectFieldNames();

}  // namespace hx70sim
