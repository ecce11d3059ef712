#include "driver/voice/noise/ConfTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DispatchPaths.h"
#include "EchoTestSignals.h"
#include "driver/voice/echo/EchoConfTracker.h"
#include "driver/voice/dsp/VectorMath.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace conf_tracker_test {

constexpr int kRate = 16000;

TEST(ConfTracker, KernelThresholdsAndParameters) {
    CConfTracker t(0, 32.0f, 16.0f, kRate);
    ASSERT_TRUE(t.IsReady());
    EXPECT_EQ(t.GetSubWindowLength(), 12);
    EXPECT_FLOAT_EQ(t.GetTimeSmoothing(), 0.75f);
    EXPECT_FLOAT_EQ(t.Kernel()[0], 0.25f);
    EXPECT_FLOAT_EQ(t.Kernel()[1], 0.5f);
    EXPECT_FLOAT_EQ(t.Kernel()[2], 0.25f);

    ASSERT_TRUE(t.SetParams(3, 128.0f, 0.3f));  // the noise reducer's setting
    EXPECT_FLOAT_EQ(t.GetTimeSmoothing(), 0.875f);
    double sum = 0.0;
    for (int i = 0; i < 7; ++i) {
        sum += t.Kernel()[i];
        EXPECT_FLOAT_EQ(t.Kernel()[i], t.Kernel()[6 - i]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_EQ(t.Kernel()[7], 0.0f);
    t.Reset();  // keeps the configured half-width
    EXPECT_EQ(t.GetHalfWidth(), 3);

    ASSERT_TRUE(t.SetParams(1, 8.0f, 0.3f));
    EXPECT_FLOAT_EQ(t.GetTimeSmoothing(), 0.2f);  // 1 - 16 / 8 is floored
    EXPECT_FALSE(t.SetParams(CConfTracker::kMaxHalfWidth + 1, 64.0f, 0.3f));
    EXPECT_FALSE(t.SetParams(1, 0.0f, 0.3f));
    EXPECT_FALSE(t.SetParams(1, 64.0f, 1.5f));
    CConfTracker tiny(0, 1.0f, 1.0f, kRate);  // 9 bins
    EXPECT_FALSE(tiny.SetParams(CConfTracker::kMaxHalfWidth, 64.0f, 0.3f));
    EXPECT_EQ(t.GetHalfWidth(), 1);
}

// A bin of constant power: once the eight sub-windows are full the minimum equals the smoothed
// power, no speech is seen and the gain settles at the floor.
TEST(ConfTracker, ConstantPowerSettlesAtTheFloor) {
    CConfTracker t(0, 32.0f, 16.0f, kRate);
    std::vector<float> p(257, 5000.0f), out(257);
    for (int f = 0; f <= 8 * 12 + 40; ++f) {
        t.Update(p.data(), nullptr);
    }
    t.GetGains(out.data());
    for (size_t k = 0; k < 257; ++k) {
        ASSERT_FLOAT_EQ(t.Minimum()[k], t.Smoothed()[k]) << k;
        ASSERT_LT(t.Presence()[k], 1e-6f) << k;
        ASSERT_NEAR(out[k], 0.1f, 1e-3f) << k;
        ASSERT_NEAR(t.Noise()[k], 5000.0f, 1.0f) << k;
    }
}

// Stationary noise whose level steps down by 10 dB and back up: the noise estimate follows the
// floor within 2 dB (median over the bins) by the end of each 6 s stretch, speech presence stays
// low and the gains sit near the floor.
TEST(ConfTracker, TracksAStationaryNoiseFloorThroughLevelSteps) {
    CVoiceToolbox tools;
    const size_t stretch = size_t(6 * kRate);
    std::vector<float> x = echotest::StationaryNoise(stretch, 300.0, 1u);
    const std::vector<float> low = echotest::StationaryNoise(stretch, 300.0 / std::sqrt(10.0), 2u);
    const std::vector<float> high = echotest::StationaryNoise(stretch, 300.0, 3u);
    x.insert(x.end(), low.begin(), low.end());
    x.insert(x.end(), high.begin(), high.end());
    const auto frames = echotest::PowerFrames(tools, x, 512, 256);
    const size_t perStretch = stretch / 256;

    for (int configured : {0, 1}) {
        CConfTracker t(0, 32.0f, 16.0f, kRate);
        if (configured) {
            t.SetParams(3, 128.0f, 0.3f);
        }
        std::vector<float> out(257);
        for (size_t f = 0; f < frames.size(); ++f) {
            t.Update(frames[f].data(), nullptr);
            // The last frame that lies wholly inside its stretch.
            const size_t s = f / perStretch;
            if ((f + 2) % perStretch != 0 || s > 2) {
                continue;
            }
            // The stretch's true mean power per bin.
            std::vector<double> errorDb;
            for (size_t k = 4; k < 253; ++k) {
                double mean = 0.0;
                const size_t first = s * perStretch + 2;
                for (size_t g = first; g <= f; ++g) {
                    mean += frames[g][k];
                }
                mean /= double(f - first + 1);
                errorDb.push_back(10.0 * std::log10(t.Noise()[k] / mean));
            }
            std::nth_element(errorDb.begin(), errorDb.begin() + errorDb.size() / 2, errorDb.end());
            EXPECT_NEAR(errorDb[errorDb.size() / 2], 0.0, 2.0)
                << "stretch " << s << ", configured " << configured;
            double presence = 0.0, gain = 0.0;
            t.GetGains(out.data());
            for (size_t k = 0; k < 257; ++k) {
                presence += t.Presence()[k] / 257.0;
                gain += out[k] / 257.0;
            }
            EXPECT_LT(presence, 0.1) << "stretch " << s << ", configured " << configured;
            EXPECT_LT(gain, 0.2) << "stretch " << s;
        }
    }
}

// The gains as the signal library's power pass makes them, frame after frame of speech over
// stationary noise, bins whose presence has decayed to exactly zero among them (where the power
// is known to be 1 without its logarithm and exponential): bit for bit on the plain path, within
// 1e-6 on the AVX2 path, whose logarithms and exponentials are its own.
TEST(ConfTracker, GainsMatchThePowerPassBitForBit) {
    const voicetest::CRestoreDispatch restore;
    for (const Ipp64u features : voicetest::PlainAndWidestPaths()) {
        ippSetCpuFeatures(features);
        const bool exact = !AvxMathEnabled();
        SCOPED_TRACE(::testing::Message() << "features " << std::hex << features);
        double worst = 0.0;
        CVoiceToolbox tools;
        std::vector<float> x = echotest::FarEndSpeech48k(4.0);
        ASSERT_FALSE(x.empty()) << "announcements missing in " << echotest::kAnnouncementFolder;
        x = echotest::To16k(x);
        const std::vector<float> noise = echotest::StationaryNoise(x.size(), 30.0, 4u);
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += noise[i];
        }
        const auto frames = echotest::PowerFrames(tools, x, 512, 256);
        CConfTracker t(0, 32.0f, 16.0f, kRate);
        t.SetParams(3, 128.0f, 0.3f);
        std::vector<float> out(257), ref(257);
        int silentBins = 0;
        for (size_t f = 0; f < frames.size(); ++f) {
            t.Update(frames[f].data(), nullptr);
            t.GetGains(out.data());
            for (int k = 0; k < 257; ++k) {
                ref[k] = t.Gain()[k] / voice_dsp::CSpectralGain::kGainFloor;
                silentBins += t.Presence()[k] == 0.0f ? 1 : 0;
            }
            VecPow(ref.data(), t.Presence(), 257);
            VecScale(ref.data(), voice_dsp::CSpectralGain::kGainFloor, 257);
            for (int k = 0; k < 257; ++k) {
                if (exact || std::memcmp(&out[k], &ref[k], sizeof(float)) == 0) {
                    ASSERT_EQ(std::memcmp(&out[k], &ref[k], sizeof(float)), 0)
                        << "frame " << f << " bin " << k << ": " << out[k] << " against " << ref[k];
                    continue;
                }
                const double d = std::fabs(double(out[k]) - ref[k]) / std::fabs(double(ref[k]));
                worst = std::max(worst, d);
                ASSERT_LE(d, 1e-6)
                    << "frame " << f << " bin " << k << ": " << out[k] << " against " << ref[k];
            }
        }
        EXPECT_GT(silentBins, 100);  // the shortcut was taken
        if (!exact) {
            std::printf("AVX2 gains against the library's: largest relative difference %.3g\n",
                        worst);
        }
    }
}

TEST(EchoConfTracker, NoiseTakesAThousandthOfTheEchoCue) {
    CConfTracker plain(0, 32.0f, 16.0f, kRate);
    CEchoConfTracker echo(32.0f, 16.0f, kRate);
    ASSERT_TRUE(echo.IsReady());
    std::vector<float> p(257), cue(257);
    for (size_t k = 0; k < 257; ++k) {
        p[k] = 100.0f + float(k);
        cue[k] = 1.0e5f * float(k % 7);
    }
    for (CConfTracker* t : {&plain, static_cast<CConfTracker*>(&echo)}) {
        t->Update(p.data(), cue.data());
        t->Update(p.data(), cue.data());
    }
    for (size_t k = 0; k < 257; ++k) {
        ASSERT_NEAR(echo.Noise()[k] - plain.Noise()[k], 0.001f * cue[k], 1e-2f) << k;
    }
    echo.Update(p.data(), nullptr);  // no cue this frame: nothing added, nothing read
}

}  // namespace conf_tracker_test
