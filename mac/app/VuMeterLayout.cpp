/*
 * Places the channel meters on a circle and fixes which setting and buffer entry belong to each.
 * Each row's buffer entry is its setting minus 221, which matches PollOrder, so the two must
 * change together.
 */
#include "mac/app/VuMeterLayout.h"

#include <cmath>

namespace AppVuMeters {

const std::array<Placement, kMeterCount>& Placements() {
    static const std::array<Placement, kMeterCount> kPlacements = {{
        {"m_frontLeftVuMeter", 221, 0, 300},
        {"m_frontRightVuMeter", 222, 1, 240},
        {"m_centerVuMeter", 223, 2, 270},
        {"m_sideLeftVuMeter", 226, 5, 0},
        {"m_sideRightVuMeter", 227, 6, 180},
        {"m_rearLeftVuMeter", 224, 3, 45},
        {"m_rearRightVuMeter", 225, 4, 135},
    }};
    return kPlacements;
}

std::array<int32_t, kMeterCount> PollOrder() {
    return {221, 222, 223, 224, 225, 226, 227};
}

void SetVuMeterPosition(CHalvionVUMeter* meter, float angleDegrees) {
    if (!meter) {
        return;
    }
    const double a = static_cast<double>(angleDegrees) * M_PI / 180.0;
    // Angle 0 lies left of the centre, at (168, 270). At 300 degrees, cos is 0.5 and sin about
    // -0.866, giving x = 197.5 and y of about 321.1.
    const float x = static_cast<float>(227.0 - 59.0 * std::cos(a));
    const float y = static_cast<float>(270.0 - 59.0 * std::sin(a));
    meter->setFrame(NSMakeRect(x, y, 10, 70));
    // The sum is not reduced to a single turn: 300 degrees gives 570.
    meter->setFrameCenterRotation(static_cast<double>(angleDegrees) + 270.0);
}

NSRef<CHalvionVUMeter> MakeMeter(const Placement& p) {
    NSRef<CHalvionVUMeter> meter = NSNew<CHalvionVUMeter>(NSMakeRect(0, 0, 10, 70));
    meter->initVuMeterWithMin_andMax(-80, 10);
    SetVuMeterPosition(meter, p.angleDegrees);
    return meter;
}

}  // namespace AppVuMeters
