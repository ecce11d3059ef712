// hx70-sim's player: a WAV file through render pin 0 of the headset's render filter, what the
// headset received written to a WAV file.
#pragma once

#include <string>

#include "driver/miniport/tests/support/MiniportRig.h"

namespace hx70sim {

struct SPlayOptions {
    std::string Input;      // the file played
    std::string DeviceOut;  // where what reached the headset goes (empty: nowhere)
    unsigned Streams = 1;   // copies played as that many pins at once
    bool RealTime = false;
};

// 0 when the file played and what reached the headset was written.
int Play(miniport_rig::CRig& rig, const SPlayOptions& options);

}  // namespace hx70sim
