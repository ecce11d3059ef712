#include "driver/voice/echo/AutoGainControl.h"

#include <gtest/gtest.h>

#include <cmath>

#include "VoiceTestSupport.h"
#include "EchoTestSignals.h"

namespace {

TEST(AutoGainControl, Geometry) {
    CAutoGainControl agc(16000, 16.0f, -20.0f, 32768.0f);
    ASSERT_TRUE(agc.IsReady());
    EXPECT_EQ(agc.GetBlockLength(), 256);
    EXPECT_EQ(agc.GetSubBlockLength(), 64);
    EXPECT_NEAR(agc.GetTargetDb(), 70.309f, 1e-3f);
    EXPECT_NEAR(agc.GetGateDb(), 50.309f, 1e-3f);
    EXPECT_FALSE(CAutoGainControl(16000, 0.0f, -20.0f, 32768.0f).IsReady());
}

// A quiet voice is brought toward -20 dB below full scale; a loud one is taken down toward it.
TEST(AutoGainControl, LevelsTowardTheTarget) {
    for (double levelDb : {-32.0, -8.0}) {
        CAutoGainControl agc(16000, 16.0f, -20.0f, 32768.0f);
        agc.SetLimiter(0);
        const double rms = 32768.0 * std::pow(10.0, levelDb / 20.0);
        const std::vector<float> x = echotest::StationaryNoise(16000 * 2, rms, 8u);
        std::vector<float> y(x.size());
        for (size_t i = 0; i + 256 <= x.size(); i += 256) {
            agc.Process(&x[i], &y[i]);
        }
        const double outDb =
            10.0 * std::log10(echotest::Power(y, 16000, 16000 * 2) / (32768.0 * 32768.0));
        EXPECT_NEAR(outDb, -20.0, 1.0) << levelDb;
    }
}

// Below -40 dB the gain is never raised: a gain above 1 decays by 10 % a sub-block down to 1.
TEST(AutoGainControl, NeverRaisesQuietSignalsAndDecaysTowardOne) {
    CAutoGainControl agc(16000, 16.0f, -20.0f, 32768.0f);
    const std::vector<float> mid = echotest::StationaryNoise(16000, 32768.0 * 0.01, 9u);  // -40 dB
    std::vector<float> y(256);
    for (size_t i = 0; i + 256 <= mid.size(); i += 256) {
        agc.Process(&mid[i], y.data());
    }
    float gain = agc.GetGain();
    ASSERT_GT(gain, 2.0f);
    const std::vector<float> quiet = echotest::StationaryNoise(256 * 40, 32768.0 * 0.001, 10u);
    agc.Process(&quiet[0], y.data());  // the fast-falling level needs a sub-block to cross
    for (size_t i = 256; i + 256 <= quiet.size(); i += 256) {
        const float before = agc.GetGain();
        agc.Process(&quiet[i], y.data());
        if (before > 1.0f / 0.9f / 0.9f / 0.9f / 0.9f) {
            EXPECT_NEAR(agc.GetGain(), before * 0.9f * 0.9f * 0.9f * 0.9f, before * 1e-5f);
        }
        EXPECT_LE(agc.GetGain(), before);
    }
    EXPECT_EQ(agc.GetGain(), 1.0f);
    CAutoGainControl fresh(16000, 16.0f, -20.0f, 32768.0f);
    fresh.Process(&quiet[0], y.data());
    EXPECT_EQ(fresh.GetGain(), 1.0f);
    // With the limiter the output is the input delayed by the look-ahead.
    for (int i = 0; i + 16 < 256; ++i) {
        ASSERT_FLOAT_EQ(y[size_t(i + 16)], quiet[size_t(i)]) << i;
    }
}

}  // namespace
