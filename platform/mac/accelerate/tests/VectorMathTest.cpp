/*
 * Checks vvpowf one element at a time against known powers, with a tolerance that scales for large
 * results, then checks that the count argument limits how many outputs are written.
 */
#include <Accelerate/Accelerate.h>
#include <gtest/gtest.h>

#include <cmath>

TEST(VvpowfTest, RaisesEachBaseToItsExponent) {
    // The decibel-to-gain conversion: 10 ^ (dB / 20), one element at a time.
    struct Case {
        float base, exponent, want;
    };
    const Case cases[] = {{10.0f, -6.0f / 20.0f, 0.501187f}, {10.0f, 0.0f, 1.0f}, {2.0f, 10.0f, 1024.0f},
                          {4.0f, 0.5f, 2.0f}, {0.0f, 2.0f, 0.0f}};
    for (const Case& c : cases) {
        float z = -1;
        int n = 1;
        vvpowf(&z, &c.exponent, &c.base, &n);
        EXPECT_NEAR(z, c.want, 1e-5f * std::max(1.0f, c.want));
    }
    float z[3] = {7, 7, 7};
    const float y[3] = {2, 3, 4}, x[3] = {3, 2, 1};
    int n = 2;
    // The exponent array comes before the base array, so z[0] is 3 to the power 2.
    vvpowf(z, y, x, &n);
    EXPECT_FLOAT_EQ(z[0], 9.0f);
    EXPECT_FLOAT_EQ(z[1], 8.0f);
    EXPECT_FLOAT_EQ(z[2], 7.0f);  // past the count: untouched
    n = 0;
    vvpowf(z, y, x, &n);
    EXPECT_FLOAT_EQ(z[0], 9.0f);
}
