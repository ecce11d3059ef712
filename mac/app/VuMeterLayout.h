// The seven channel meters on their circle round the radar picture, and the poll's order.
#pragma once

#include <AppKit/AppKit.h>

#include <array>

#include "mac/app/uitools/HalvionVUMeter.h"

namespace AppVuMeters {

struct Placement {
    const char* meter;     // the delegate's member
    int32_t setting;       // the channel's level setting
    uint32_t bufferEntry;  // where the poll puts its level
    float angleDegrees;
};

inline constexpr size_t kMeterCount = 7;
// Front left, front right, centre, side left, side right, rear left, rear right.
const std::array<Placement, kMeterCount>& Placements();
// The level settings in the order of the poll's buffer (221 to 227).
std::array<int32_t, kMeterCount> PollOrder();

// A 10 by 70 view whose origin lies 59 points from (227, 270) at the angle, each coordinate a
// 32-bit float, then rotated by angle + 270 degrees about its centre.
void SetVuMeterPosition(CHalvionVUMeter* meter, float angleDegrees);
// A meter of -80 to 10 placed for its channel.
NSRef<CHalvionVUMeter> MakeMeter(const Placement& p);

}  // namespace AppVuMeters
