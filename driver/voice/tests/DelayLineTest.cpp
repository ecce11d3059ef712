/*
 * Checks two delay lines block by block against signals whose delayed form is known in advance.
 * The whole-sample line is fed ramps and compared exactly, while the fractional one is fed a sine
 * and judged by its error energy. Each output is read straight after the call that made it, so
 * history carried between calls shows up at the block joins. Bad constructor arguments must leave
 * a line not ready, and a block length it refuses must return 0.
 */
#include "driver/voice/dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/voice/dsp/FracDelayLine.h"

namespace {

// Every sample differs from its neighbours, so a slip of one sample fails; the small whole numbers
// used here are exact in float, which permits equality checks.
std::vector<float> Ramp(size_t n, float start) {
    std::vector<float> r(n);
    for (size_t i = 0; i < n; ++i) {
        r[i] = start + float(i);
    }
    return r;
}

TEST(DelayLine, SecondBlockCarriesTheEndOfTheFirst) {
    CDelayLine line(112, 256);
    ASSERT_TRUE(line.IsReady());
    const std::vector<float> a = Ramp(256, 1.0f), b = Ramp(256, 1001.0f);
    ASSERT_EQ(line.Push(a.data(), 256), 256);
    for (int i = 0; i < 112; ++i) {
        ASSERT_EQ(line.Output()[i], 0.0f);
    }
    ASSERT_EQ(line.Output()[112], 1.0f);
    ASSERT_EQ(line.Push(b.data(), 256), 256);
    // With delay 112 and blocks of 256, the second output opens with the last 112 samples of the
    // first block, from index 256 - 112 = 144.
    for (int i = 0; i < 112; ++i) {
        ASSERT_EQ(line.Output()[i], a[size_t(144 + i)]) << i;
    }
    for (int i = 0; i < 144; ++i) {
        ASSERT_EQ(line.Output()[112 + i], b[size_t(i)]) << i;
    }
}

// Longer delays than a block, and short blocks, keep the stream exact.
TEST(DelayLine, AnyDelayAndShorterBlocks) {
    for (int delay : {0, 1, 255, 256, 700}) {
        CDelayLine line(delay, 256);
        const std::vector<float> x = Ramp(3000, 1.0f);
        std::vector<float> y;
        for (size_t i = 0; i < x.size();) {
            // Lengths cycle 256, 100, 100 (i = 0, 256, 356, then 456), and the last call takes the
            // 8 samples left.
            const int n = int(std::min<size_t>(i % 3 == 0 ? 256 : 100, x.size() - i));
            ASSERT_EQ(line.Push(&x[i], n), n);
            y.insert(y.end(), line.Output(), line.Output() + n);
            i += size_t(n);
        }
        for (size_t t = 0; t < x.size(); ++t) {
            ASSERT_EQ(y[t], t >= size_t(delay) ? x[t - size_t(delay)] : 0.0f) << delay << " " << t;
        }
    }
    CDelayLine line(10, 256);
    const std::vector<float> x(300, 1.0f);
    EXPECT_EQ(line.Push(x.data(), 257), 0);
    EXPECT_EQ(line.Push(x.data(), 0), 0);
    EXPECT_FALSE(CDelayLine(-1, 256).IsReady());
    EXPECT_FALSE(CDelayLine(10, 0).IsReady());
}

// A tone through a fractional delay matches the tone delayed analytically (the Lagrange error
// at a tenth of the rate stays well below -40 dB), and the whole-sample copy is exact.
TEST(FracDelayLine, DelaysATonePerSampleFraction) {
    struct Case {
        float delay;
        int order;
        // Differs from the request for 0.25 at order 4: the whole part becomes 2 and the fraction
        // stays.
        float served;  // the delay the line gives
    } cases[] = {{10.3f, 4, 10.3f},
                 {10.5f, 5, 10.5f},
                 {0.25f, 4, 2.25f},
                 {3.0f, 3, 3.0f},
                 {7.75f, 1, 7.75f}};
    for (const Case& c : cases) {
        CFracDelayLine line(c.delay, c.order, 64);
        ASSERT_TRUE(line.IsReady());
        line.SetWholeCopy(1);
        // Integer division: order 4 gives 3, order 5 gives 4.
        EXPECT_EQ(line.GetLength(), (c.order + 1) / 2 + 1);
        const double w = 2.0 * M_PI * 0.05;
        double err = 0.0, ref = 0.0;
        for (int block = 0; block < 10; ++block) {
            std::vector<float> x(64);
            for (int i = 0; i < 64; ++i) {
                x[size_t(i)] = float(std::sin(w * (block * 64 + i)));
            }
            ASSERT_EQ(line.Process(x.data(), 64), 64);
            // The first 128 samples are left out because the line starts without the tone's
            // history.
            if (block < 2) {
                continue;
            }
            for (int i = 0; i < 64; ++i) {
                const double t = block * 64 + i;
                const double want = std::sin(w * (t - c.served));
                err += (line.Output()[i] - want) * (line.Output()[i] - want);
                ref += want * want;
                ASSERT_NEAR(line.WholeOutput()[i], std::sin(w * (t - std::floor(c.served))), 1e-5);
            }
        }
        // Order 1 interpolates linearly and gets the looser limit.
        EXPECT_LT(10.0 * std::log10(err / ref), c.order >= 3 ? -60.0 : -40.0) << c.delay;
    }
    EXPECT_FALSE(CFracDelayLine(-1.0f, 4, 64).IsReady());
    EXPECT_FALSE(CFracDelayLine(1.0f, 0, 64).IsReady());
    CFracDelayLine line(2.0f, 2, 64);
    const std::vector<float> x(65, 1.0f);
    EXPECT_EQ(line.Process(x.data(), 65), 0);
}

}  // namespace
