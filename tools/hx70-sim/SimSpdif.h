// hx70-sim's S/PDIF player: raw bytes (compressed audio as it goes over S/PDIF) through render
// pin 2 of the headset's render filter in the engine's first non-PCM format, compared with what
// reached the headset.
#pragma once

#include <string>

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

struct SSpdifOptions {
    std::string Input;      // the raw bytes played
    std::string DeviceOut;  // where what reached the headset goes, raw (empty: nowhere)
};

// 0 when the bytes reached the headset unchanged.
int PlaySpdif(win_computer::CComputer& computer, const SSpdifOptions& options);

}  // namespace hx70sim
