#include "driver/voice/noise/SpectralGain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "DispatchPaths.h"
#include "driver/voice/dsp/VectorMath.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace {

// The same bits, or both not a number.
bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(float)) == 0;
}

// One bin's log-spectral-amplitude gain on the second frame after a reset (gamma' = 1, G = 1,
// noise 1 from the first frame), worked by hand through the three approximations of E1.
TEST(SpectralGain, LogSpectralAmplitudeGainOnTheSecondFrame) {
    struct Case {
        float power;  // = gamma
        float gain;
    } cases[] = {
        {0.01f, 5.1725f},  // v < 0.1: xi = 0.92, v = 0.0048
        {1.0f, 0.6664f},   // 0.1 <= v <= 1: xi = 0.92, v = 0.479
        {2.0f, 0.5433f},   // v = 1 exactly: xi = 1, w = 0.5
        {11.0f, 0.6324f},  // v > 1: xi = 1.72, v = 6.96, E1 nearly 0
    };
    voice_dsp::CSpectralGain g(32.0f, 16000);
    ASSERT_TRUE(g.IsReady());
    ASSERT_EQ(g.GetBinCount(), 257);
    std::vector<float> ones(257, 1.0f), p(257);
    for (size_t i = 0; i < 4; ++i) {
        p[i] = cases[i].power;
    }
    g.Update(ones.data(), nullptr);
    EXPECT_EQ(g.Gain()[0], 1.0f);  // the first frame only takes the noise
    g.Update(p.data(), nullptr);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(g.Gain()[i], cases[i].gain, 2e-3) << cases[i].power;
    }
    std::vector<float> out(257);
    g.GetGains(out.data());
    EXPECT_NEAR(out[2], 0.5433f, 2e-3);
}

// The SNR update and the gain worked bin by bin against the same sums done in whole-spectrum
// signal-library passes (ln, 10^u and exp over every bin, the E1 approximation chosen
// afterwards), on every frame of a noisy spectrum sequence with v = 0.1, v = 1 and bad bins among
// it, each frame from the state the filter left: the same bits on the plain path; on the AVX2
// path, whose logarithms and exponentials are its own, the SNRs the same and the gains within
// 1e-6 of the library's.
TEST(SpectralGain, PerBinGainMatchesTheWholeSpectrumPasses) {
    const voicetest::CRestoreDispatch restore;
    for (const Ipp64u features : voicetest::PlainAndWidestPaths()) {
        ippSetCpuFeatures(features);
        const bool exact = !AvxMathEnabled();
        SCOPED_TRACE(::testing::Message() << "features " << std::hex << features);
        double worstGain = 0.0;  // the largest relative difference of the gains
        auto matches = [exact](float got, float want, double limit, double& worst) {
            if (SameFloat(got, want)) {
                return true;
            }
            const double d = std::fabs(double(got) - want) / std::fabs(double(want));
            worst = std::max(worst, d);
            return !exact && d <= limit;
        };
        voice_dsp::CSpectralGain g(32.0f, 16000);
        ASSERT_TRUE(g.IsReady());
        const int n = g.GetBinCount();
        std::vector<float> prio(n, 0.0f), post(n, 1.0f), gain(n, 1.0f), noise;
        std::vector<float> w(n), lg(n), high(n), keep(n);
        std::mt19937 rng(5);
        std::lognormal_distribution<float> level(0.0f, 2.5f);
        for (int frame = 0; frame < 40; ++frame) {
            std::vector<float> p(n);
            for (float& v : p) {
                v = level(rng);
            }
            p[3] = 0.0f;
            p[4] = NAN;
            // Each frame from the state the filter left: the AVX2 path's differences do not
            // carry over.
            if (frame > 0) {
                gain.assign(g.Gain(), g.Gain() + n);
                post.assign(g.PosterioriSnr(), g.PosterioriSnr() + n);
            }
            g.Update(p.data(), nullptr);
            if (frame == 0) {
                noise.assign(g.Noise(), g.Noise() + n);
                continue;
            }
            for (int k = 0; k < n; ++k) {
                const float lambda = noise[k] > voice_dsp::CSpectralGain::kSnrFloor
                                         ? noise[k]
                                         : voice_dsp::CSpectralGain::kSnrFloor;
                const float gamma = p[k] / lambda;
                const float excess = gamma > 1.0f ? gamma - 1.0f : 0.0f;
                prio[k] = voice_dsp::CSpectralGain::kSmoothing * gain[k] * gain[k] * post[k] +
                          (1.0f - voice_dsp::CSpectralGain::kSmoothing) * excess;
                post[k] = gamma;
                w[k] = prio[k] / (1.0f + prio[k]);
                float v = w[k] * post[k];
                if (!(v >= 1.0e-5f)) {
                    v = 1.0e-5f;
                }
                lg[k] = keep[k] = v;
                high[k] = -0.52f * v - 0.26f;
            }
            VecPowBase(10.0f, high.data(), n);
            VecLog10(lg.data(), n);
            for (int k = 0; k < n; ++k) {
                const float v = keep[k];
                const float e1 = v < 0.1f    ? -2.31f * lg[k] - 0.6f
                                 : v <= 1.0f ? 0.166f - 1.544f * lg[k]
                                             : high[k];
                lg[k] = 0.5f * e1;
            }
            VecExp(lg.data(), n);
            VecMul(w.data(), lg.data(), gain.data(), n);
            for (int k = 0; k < n; ++k) {
                ASSERT_TRUE(SameFloat(g.PosterioriSnr()[k], post[k]))
                    << "frame " << frame << " bin " << k;
                ASSERT_TRUE(SameFloat(g.PrioriSnr()[k], prio[k]))
                    << "frame " << frame << " bin " << k;
                ASSERT_TRUE(matches(g.Gain()[k], gain[k], 1e-6, worstGain))
                    << "frame " << frame << " bin " << k << ": " << g.Gain()[k] << " against "
                    << gain[k];
            }
        }
        if (!exact) {
            std::printf(
                "AVX2 gains against the library's passes: largest relative difference %.3g\n",
                worstGain);
        }
    }
}

// Over many frames a bin far above the noise keeps a gain near 1 and a bin at the noise falls to
// the floor.
TEST(SpectralGain, SpeechBinsPassAndNoiseBinsFallToTheFloor) {
    voice_dsp::CSpectralGain g(32.0f, 16000);
    std::vector<float> noise(257, 100.0f), frame(257, 100.0f), out(257);
    for (size_t k = 0; k < 257; k += 2) {
        frame[k] = 100.0f * 1000.0f;
    }
    g.Update(noise.data(), nullptr);
    for (int f = 0; f < 50; ++f) {
        g.Update(frame.data(), nullptr);
    }
    g.GetGains(out.data());
    for (size_t k = 0; k < 257; ++k) {
        if (k % 2 == 0) {
            ASSERT_GT(out[k], 0.99f) << k;
        } else {
            ASSERT_EQ(out[k], voice_dsp::CSpectralGain::kGainFloor) << k;
        }
    }
    g.Reset();
    g.GetGains(out.data());
    EXPECT_EQ(out[1], 1.0f);
}

TEST(SpectralGain, ImpossibleGeometryIsNotReady) {
    EXPECT_FALSE(voice_dsp::CSpectralGain(0.0f, 16000).IsReady());
    EXPECT_FALSE(voice_dsp::CSpectralGain(32.0f, 0).IsReady());
    EXPECT_FALSE(voice_dsp::CSpectralGain(100000.0f, 16000).IsReady());
}

}  // namespace
