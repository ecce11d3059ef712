// Decibel attenuation to linear gain against the gain table and its interpolation.
#include <cstdint>
#include <cmath>

#include <gtest/gtest.h>

#include "driver/core/DbToLinearGain.h"

namespace {

// Checks the gain table and the function that adds two attenuations and looks up their linear
// gain. Levels are 16.16 fixed-point decibels, so 65536 is 1 dB; table entries have 24 bits and
// results 16, hence the shift by 8.
constexpr LONG kDb = 65536;

TEST(DbToLinearGain, TableHoldsTheRoundedGainsWithItsSixExceptions) {
    EXPECT_EQ(g_aulDbToLinearGain[0], 0xFFFFFFu);
    EXPECT_EQ(g_aulDbToLinearGain[100], 0u);
    for (int n = 1; n < 100; ++n) {
        const bool higher = n == 4 || n == 5 || n == 10 || n == 14 || n == 16 || n == 19;
        const ULONG nearest = ULONG(std::lround(16777215.0 * std::pow(10.0, -n / 20.0)));
        EXPECT_EQ(g_aulDbToLinearGain[n], nearest + (higher ? 1 : 0)) << n << " dB";
    }
    EXPECT_EQ(g_aulDbToLinearGain[4], 10585708u);
    EXPECT_EQ(g_aulDbToLinearGain[19], 1882435u);
}

TEST(DbToLinearGain, Cases) {
    const ULONG* t = g_aulDbToLinearGain;
    struct Case {
        LONG first, second;
        ULONG gain;
    };
    // For -10.25 dB the fraction is 64 of 256, so the result is (t[10] * 192 + t[11] * 64) >> 16.
    // Sums above 0 dB give full gain, and sums at or below -100 dB give zero.
    const Case cases[] = {
        {0, 0, 0xFFFF},
        {-100 * kDb, 0, 0},
        {0, -100 * kDb, 0},
        {-32768, -32768, t[1] >> 8},
        {-50 * kDb, -50 * kDb, 0},  // the sum is at -100 dB
        {-6 * kDb, 0, t[6] >> 8},
        {-3 * kDb, -3 * kDb, t[6] >> 8},
        {-kDb / 2, 0, (t[0] * 128 + t[1] * 128) >> 16},
        {-(10 * kDb + 64 * 256), 0, (t[10] * 192 + t[11] * 64) >> 16},
        {-(99 * kDb + 255 * 256), 0, (t[99] * 1) >> 16},  // towards silence
        {kDb, 0, 0xFFFF},                                 // above 0 dB
        {INT32_MAX, INT32_MAX, 0xFFFF},
        {INT32_MIN, INT32_MAX, 0},
        {-99 * kDb, 0, t[99] >> 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DbToLinearGain(c.first, c.second), c.gain) << c.first << " " << c.second;
    }
    EXPECT_NEAR(double(DbToLinearGain(-6 * kDb, 0)), 0x8000, 0x80);
}

}  // namespace
