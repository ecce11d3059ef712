#include "driver/voice/beam/BandRatioGain.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BandRatioGain, TransientIndicatorRule) {
    struct Case {
        float s1, l1, s2, l2, expected;
    } cases[] = {
        {1.67f, 1.0f, 9.0f, 1.0f, 0.0f},   // signal not transient
        {3.0f, 1.0f, 1.81f, 1.0f, 1.0f},   // cue not transient
        {4.0f, 1.0f, 11.0f, 1.0f, 0.0f},   // ratio 0.3 = low
        {13.0f, 1.0f, 11.0f, 1.0f, 1.0f},  // ratio 1.2 = high
        {8.5f, 1.0f, 11.0f, 1.0f, 0.5f},   // ratio 0.75, half-way
        {2.0f, 1.0f, 101.0f, 1.0f, 0.0f},  // ratio 0.01 below low
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CBandRatioGain::TransientIndicator(c.s1, c.l1, c.s2, c.l2, 0.3f, 1.2f),
                    c.expected, 1e-5)
            << c.s1 << " " << c.s2;
    }
}

TEST(BandRatioGain, AbsenceRule) {
    struct Case {
        float gamma, indicator;
        int mode;
        float expected;
    } cases[] = {
        {0.5f, 1.0f, 0, 1.0f}, {1.0f, 1.0f, 0, 1.0f}, {5.0f, 0.0f, 0, 0.0f},
        {2.8f, 1.0f, 0, 0.5f}, {2.8f, 0.2f, 0, 0.8f}, {5.0f, 0.25f, 1, 0.75f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CBandRatioGain::Absence(c.gamma, c.indicator, c.mode), c.expected, 1e-5)
            << c.gamma << " " << c.indicator << " " << c.mode;
    }
}

// A stationary signal and cue hold no transients: the band mean stays at or below the
// threshold, speech is absent in every bin, and the smoothed output moves half-way toward the
// floor each frame.
TEST(BandRatioGain, StationaryInputHalvesTheGainTowardTheFloor) {
    CBandRatioGain g(32.0f, 16.0f, 16000);
    ASSERT_TRUE(g.IsReady());
    EXPECT_EQ(g.GetBandLow(), 16);
    EXPECT_EQ(g.GetBandHigh(), 96);
    std::vector<float> p(257, 1000.0f), q(257, 400.0f), out(257);
    g.Update(p.data(), q.data());  // initialisation frame
    float expected = 1.0f;
    for (int f = 0; f < 5; ++f) {
        g.Update(p.data(), q.data());
        g.GetGains(out.data());
        expected = 0.5f * (expected + 0.1f);
        for (size_t k = 0; k < 257; ++k) {
            ASSERT_FLOAT_EQ(g.Absence()[k], 1.0f);
            ASSERT_NEAR(out[k], expected, 1e-5f) << f << " " << k;
        }
    }
}

// A signal burst that the cue does not share reads as speech: the gains of its bins rise well
// above the floor while the others stay near it.
TEST(BandRatioGain, SignalTransientWithoutCueRaisesTheGain) {
    CBandRatioGain g(32.0f, 16.0f, 16000);
    std::vector<float> p(257, 1000.0f), q(257, 400.0f), out(257);
    for (int f = 0; f < 60; ++f) {
        g.Update(p.data(), q.data());
        g.GetGains(out.data());
    }
    std::vector<float> burst(p);
    for (size_t k = 20; k < 90; ++k) {
        burst[k] = 1000.0f * 200.0f;
    }
    for (int f = 0; f < 4; ++f) {
        g.Update(burst.data(), q.data());
        g.GetGains(out.data());
    }
    EXPECT_GT(out[50], 0.8f);
    EXPECT_LT(out[150], 0.15f);
    EXPECT_TRUE(g.SetParams(0.8f, 1.5f, 0.04f));
    EXPECT_FALSE(g.SetParams(1.5f, 0.8f, 0.04f));
    EXPECT_FLOAT_EQ(g.GetLow(), 0.8f);
    EXPECT_TRUE(g.SetTrackerParams(1, 32.0f, 0.1f));
    EXPECT_FLOAT_EQ(g.SignalTracker()->GetTimeSmoothing(), 0.5f);
    EXPECT_FLOAT_EQ(g.CueTracker()->GetPresenceSmoothing(), 0.1f);
}

}  // namespace
