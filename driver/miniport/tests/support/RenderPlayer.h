// The rig's play: the simulated computer's render player (tools/wincomputer) on the rig's
// process and headset, with the device format read from the wave miniport the rig saw made
// where the filter reports none (the Windows 8 build).
#pragma once

#include "driver/miniport/tests/support/MiniportRig.h"
#include "tools/wincomputer/RenderPlayer.h"

namespace miniport_rig {

using win_computer::SPinSource;
using win_computer::SPlayResult;
using win_computer::WhileClockRuns;

SPlayResult PlayThroughPinZero(CRig& rig, const WAVEFORMATEX& format,
                               const std::vector<HxAudioSource*>& sources, ULONG milliseconds,
                               bool realTime = false, bool playOpened = false);
SPlayResult PlayThroughPins(CRig& rig, const std::vector<SPinSource>& sources, ULONG milliseconds,
                            bool realTime = false, bool playOpened = false);

}  // namespace miniport_rig
