/*
 * Checks a 32-band filter bank from its parts up to the whole: the transform against its defining
 * sum, the prototype table against the symmetry and power conditions for reconstruction, and the
 * analysis and synthesis chain against its own delayed input. The work is done in double, which
 * allows the tight tolerances.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/decoders/NeoDecoder.h"
#include "driver/fx/engines/decoders/NeoFilterBank.h"
#include "driver/fx/engines/decoders/NeoPrototype.h"

namespace neo_filter_bank_test {

constexpr double kPi = 3.14159265358979323846;

// Seeded noise between -amplitude and just under +amplitude, so each run tests the same data.
std::vector<double> Noise(size_t n, double amplitude, unsigned seed) {
    std::vector<double> x(n);
    for (double& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (double(int(seed >> 8) & 0xFFFF) / 32768.0 - 1.0);
    }
    return x;
}

TEST(NeoFilterBankTest, TransformIsTheDct4) {
    CNeoFilterBank bank;
    bank.Init();
    const auto x = Noise(32, 1.0, 5);
    double got[32];
    bank.Dct4(x.data(), got);
    for (int k = 0; k < 32; ++k) {
        double want = 0.0;
        for (int n = 0; n < 32; ++n) {
            // The plain sum carries no normalising factor, and applying it twice returns 16 times
            // the input.
            want += x[size_t(n)] * std::cos(kPi / 32.0 * (n + 0.5) * (k + 0.5));
        }
        EXPECT_NEAR(got[k], want, 1e-12) << k;
    }
}

// The prototype keeps the fixed values at its ends and middle, is antisymmetric, and its
// polyphase pairs are power complementary, which is what makes the bank reconstruct.
TEST(NeoFilterBankTest, PrototypeIsAntisymmetricAndPowerComplementary) {
    const double* p = kNeoPrototype;
    const double fixed[][2] = {{0, -1.390191784e-07}, {1, -1.693738625e-07}, {2, -2.030677564e-07},
                               {3, -2.404238444e-07}, {254, -0.01786663756}, {255, -0.01788828894},
                               {256, 0.01788828894},  {257, 0.01786663756}};
    for (const auto& f : fixed) {
        EXPECT_EQ(p[int(f[0])], f[1]) << f[0];
    }
    for (int n = 0; n < 512; ++n) {
        ASSERT_EQ(p[511 - n], -p[n]) << n;
    }
    // A negative value marks the reference as unset. k = 0 at lag 0 fills it before the first
    // division, and the other components must match it, while the common level itself is left
    // free.
    double power = -1.0;
    for (int k = 0; k < 16; ++k) {
        for (int lag = 0; lag < 8; ++lag) {
            double s = 0.0;
            for (int comp : {k, 32 + k}) {
                for (int j = 0; j + lag < 8; ++j) {
                    // h = p with the folding signs removed.
                    const int a = comp + 64 * j, b = comp + 64 * (j + lag);
                    // The parities agree at even lags and differ at odd ones, so lag 1 negates its
                    // products.
                    s += p[a] * p[b] * ((j % 2) == ((j + lag) % 2) ? 1.0 : -1.0);
                }
            }
            if (lag == 0) {
                if (power < 0) {
                    power = s;
                }
                EXPECT_NEAR(s / power, 1.0, 1e-12) << k;
            } else {
                EXPECT_NEAR(s / power, 0.0, 1e-12) << k << " lag " << lag;
            }
        }
    }
}

// With the decoder's scales, an identity matrix (sub-bands passed unchanged) gives back the
// input 480 samples late within 1e-9 of its peak.
TEST(NeoFilterBankTest, IdentityMatrixReproducesTheDelayedInput) {
    CNeoFilterBank bank;
    bank.Init();
    // These buffers carry the signal from one 32-sample block to the next, so they are zeroed once
    // and must serve a single channel.
    std::vector<double> history(512, 0.0), overlap(512, 0.0);
    const size_t blocks = 120;
    const auto x = Noise(blocks * 32, 32768.0, 9);
    std::vector<double> y(x.size());
    for (size_t b = 0; b < blocks; ++b) {
        double in[32], sub[32];
        for (int i = 0; i < 32; ++i) {
            in[i] = x[b * 32 + size_t(i)] * CNeoDecoder::kInputScale;
        }
        bank.Analyse(history.data(), in, sub);
        bank.Synthesise(overlap.data(), sub, y.data() + b * 32, CNeoDecoder::kOutputScale);
    }
    const size_t delay = CNeoFilterBank::kDelay;
    ASSERT_EQ(delay, 480u);
    double worst = 0.0;
    for (size_t i = delay; i < y.size(); ++i) {
        worst = std::fmax(worst, std::fabs(y[i] - x[i - delay]));
    }
    EXPECT_LT(worst, 1e-9 * 32768.0);
    // Before the delay nothing has come through.
    for (size_t i = 0; i < delay; ++i) {
        // The limit is 32.768, far looser than the one above, because the leading edge of the
        // filter response may come through early.
        ASSERT_LT(std::fabs(y[i]), 1e-3 * 32768.0) << i;
    }
}

}  // namespace neo_filter_bank_test
