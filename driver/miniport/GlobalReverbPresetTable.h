// The global reverb presets of the wave filter's effect-settings id 4.
#pragma once

#include "driver/fx/interfaces/I3dl2Records.h"

constexpr ULONG kGlobalReverbRoomSizes = 3;      // 0 small, 1 medium, 2 large
constexpr ULONG kGlobalReverbEnvironments = 28;  // row 0 off; 28 is "off" in the old protocol

extern const I3dl2ListenerRecord GlobalReverbPresetTable[kGlobalReverbRoomSizes]
                                                        [kGlobalReverbEnvironments];
