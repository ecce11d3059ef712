// The seven meters' places and rotations, and the poll's order.
#include <gtest/gtest.h>

#include <cstring>

#include "mac/app/VuMeterLayout.h"

namespace {

// For an angle a, the origin is (227 - 59 cos a, 270 - 59 sin a) and the rotation a + 270. The
// front left meter has a = 300, which gives x 197.5, y 321.095 and rotation 570.
TEST(VuMeterLayoutTest, MetersSitOnTheirCircleRotatedByTheirAnglePlus270) {
    struct Expected {
        const char* meter;
        double x, y, rotation;
    } table[] = {
        {"m_frontLeftVuMeter", 197.5, 321.095, 570},  {"m_frontRightVuMeter", 256.5, 321.095, 510},
        {"m_centerVuMeter", 227, 329, 540},           {"m_sideLeftVuMeter", 168, 270, 270},
        {"m_sideRightVuMeter", 286, 270, 450},        {"m_rearLeftVuMeter", 185.281, 228.281, 315},
        {"m_rearRightVuMeter", 268.719, 228.281, 405}};
    const auto& placements = AppVuMeters::Placements();
    for (size_t i = 0; i < AppVuMeters::kMeterCount; ++i) {
        ASSERT_STREQ(placements[i].meter, table[i].meter);
        NSRef<CHalvionVUMeter> m = AppVuMeters::MakeMeter(placements[i]);
        // The table's coordinates are rounded to three decimals, hence the tolerance of half a
        // thousandth.
        EXPECT_NEAR(m->frame().origin.x, table[i].x, 5e-4) << table[i].meter;
        EXPECT_NEAR(m->frame().origin.y, table[i].y, 5e-4) << table[i].meter;
        EXPECT_EQ(m->frame().size.width, 10);
        EXPECT_EQ(m->frame().size.height, 70);
        // Rotations are compared unreduced: 540 must not come back as 180.
        EXPECT_EQ(m->frameCenterRotation(), table[i].rotation) << table[i].meter;
    }
    // Buffer entry i is the poll list's entry i.
    const auto order = AppVuMeters::PollOrder();
    for (const auto& p : placements) {
        EXPECT_EQ(order[p.bufferEntry], p.setting) << p.meter;
    }
}

}  // namespace
