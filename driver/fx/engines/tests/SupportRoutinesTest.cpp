// The 3D vector normaliser and the seed read from the shared user data page.
#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/engines/primitives/SupportRoutines.h"

namespace {

TEST(SupportRoutinesTest, SetVector3NormalisesAndReturnsTheLength) {
    struct Case {
        double x, y, z, length;
        float vx, vy, vz;
    };
    const Case cases[] = {
        {3, 0, 4, 5, 0.6f, 0.0f, 0.8f},
        {0, 0, 0, 0, 0.0f, 0.0f, 0.0f},
        {0, -2, 0, 2, 0.0f, -1.0f, 0.0f},
        {1e-30, 0, 0, 1e-30, 1.0f, 0.0f, 0.0f},  // tiny but not zero: still a unit vector
    };
    for (const Case& c : cases) {
        float v[3] = {9.0f, 9.0f, 9.0f};
        EXPECT_DOUBLE_EQ(SetVector3(v, c.x, c.y, c.z), c.length);
        EXPECT_FLOAT_EQ(v[0], c.vx);
        EXPECT_FLOAT_EQ(v[1], c.vy);
        EXPECT_FLOAT_EQ(v[2], c.vz);
    }
}

TEST(SupportRoutinesTest, ReadSystemTimeSeedsFromTheSharedPage) {
    HxClockSetManual(true);
    const LONGLONG t = 0x01DA123456789ABCLL;
    HxClockSetSystemTime(t);
    EXPECT_EQ(ReadSystemTime(), ULONGLONG(t));
    EXPECT_EQ(g_ullRandomSeed, ULONGLONG(t));
    HxClockAdvance(10000000);
    EXPECT_EQ(ReadSystemTime(), ULONGLONG(t + 10000000));
}

}  // namespace
