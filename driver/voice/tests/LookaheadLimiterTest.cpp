/*
 * Exercises the look-ahead limiter by pushing synthetic signals through Process, which rewrites
 * the buffer in place, and comparing samples with the input 16 positions earlier. The delay equals
 * the hold length, so the envelope can rise before a peak leaves. Each test builds its own
 * limiters because delay line and envelope carry over from call to call.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/voice/echo/LookaheadLimiter.h"
#include "driver/voice/dsp/VoicePool.h"

namespace {

constexpr float kFullScale = 32768.0f;

TEST(LookaheadLimiter, CeilingAndHoldOfItsConstruction) {
    CLookaheadLimiter limiter(16000, kFullScale);
    ASSERT_TRUE(limiter.IsStarted());
    EXPECT_FLOAT_EQ(limiter.GetCeiling(), 0.85f * kFullScale);
    // The hold is 1 ms in samples: 16 at 16000 Hz, 8 at 8000 Hz.
    EXPECT_EQ(limiter.GetHoldLength(), 16);
    EXPECT_EQ(limiter.GetHoldTime(), 1.0f);
    EXPECT_EQ(limiter.GetReleaseTime(), 10.0f);
    CLookaheadLimiter half(8000, kFullScale);
    EXPECT_EQ(half.GetHoldLength(), 8);
}

TEST(LookaheadLimiter, BelowTheCeilingPassesUnchangedSixteenSamplesLate) {
    CLookaheadLimiter limiter(16000, kFullScale);
    std::vector<float> x(2000);
    for (size_t i = 0; i < x.size(); ++i) {
        // An amplitude of 27000 stays under the ceiling of 0.85 * 32768 = 27852.8, so no gain
        // reduction may show.
        x[i] = 27000.0f * std::sin(0.05f * float(i));
    }
    std::vector<float> y = x;
    // 700 is no multiple of 16, so the split also proves that the delay line continues correctly
    // across calls.
    limiter.Process(y.data(), 700);
    limiter.Process(y.data() + 700, 1300);
    for (size_t i = 0; i < y.size(); ++i) {
        ASSERT_FLOAT_EQ(y[i], i < 16 ? 0.0f : x[i - 16]) << i;
    }
}

TEST(LookaheadLimiter, PeaksLeaveNearTheCeiling) {
    // A lone full-scale sample is met by an envelope that has risen 99 % of the way while it
    // waited; it leaves within 1 % above the 0.85 ceiling, and a held loud passage at it.
    const float ceiling = 0.85f * kFullScale;
    CLookaheadLimiter limiter(16000, kFullScale);
    std::vector<float> x(400, 1000.0f);
    x[100] = kFullScale;
    limiter.Process(x.data(), int(x.size()));
    // The peak fed at index 100 leaves at 100 + 16 = 116.
    EXPECT_LT(x[116], ceiling * 1.01f);
    EXPECT_GT(x[116], ceiling * 0.99f);
    EXPECT_LT(x[115], 1000.0f);  // the samples before it are already pulled down

    CLookaheadLimiter sustained(16000, kFullScale);
    std::vector<float> loud(4000);
    float peak = 0.0f;
    for (size_t i = 0; i < loud.size(); ++i) {
        loud[i] = 2.0f * kFullScale * std::sin(0.02f * float(i));
    }
    sustained.Process(loud.data(), int(loud.size()));
    // The first 1000 samples are left out so that only the settled envelope is judged.
    for (size_t i = 1000; i < loud.size(); ++i) {
        peak = std::max(peak, std::fabs(loud[i]));
    }
    EXPECT_LT(peak, ceiling * 1.01f);
    EXPECT_GT(peak, ceiling * 0.9f);
}

TEST(LookaheadLimiter, EnvelopeReleasesTowardTheCeilingIn10ms) {
    const float ceiling = 0.85f * kFullScale;
    CLookaheadLimiter limiter(16000, kFullScale);
    std::vector<float> x(600, 0.0f);
    x[0] = kFullScale;
    limiter.Process(x.data(), 17);  // the hold of the peak has just ended
    const float start = limiter.GetEnvelope() - ceiling;
    limiter.Process(x.data() + 17, 160);  // 10 ms later the excess is down to 1 %
    EXPECT_NEAR((limiter.GetEnvelope() - ceiling) / start, 0.01f, 1e-4);
    // Another 25 ms shrinks the excess by 0.01^2.5, far below the tolerance of one unit.
    limiter.Process(x.data() + 177, 400);
    EXPECT_NEAR(limiter.GetEnvelope(), ceiling, 1.0f);
}

TEST(LookaheadLimiter, SettersRefuseWhatTheDelayLineCannotHold) {
    CLookaheadLimiter limiter(16000, kFullScale);
    EXPECT_EQ(limiter.SetHoldTime(100.0f), STATUS_INVALID_PARAMETER);  // 1600 samples
    EXPECT_EQ(limiter.SetHoldTime(0.0f), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(limiter.SetReleaseTime(-1.0f), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(limiter.SetCeiling(0.0f), STATUS_INVALID_PARAMETER);
    // A refused setter leaves the earlier hold in force.
    EXPECT_EQ(limiter.GetHoldLength(), 16);
    EXPECT_EQ(limiter.SetHoldTime(2.0f), STATUS_SUCCESS);
    EXPECT_EQ(limiter.GetHoldLength(), 32);
}

TEST(LookaheadLimiter, NoDelayLineNoStart) {
    HxPoolFailTag(kVoiceTagLimiter);
    CLookaheadLimiter limiter(16000, kFullScale);
    HxPoolFailNone();
    EXPECT_FALSE(limiter.IsStarted());
    float x[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    limiter.Process(x, 4);
    // Without a delay line Process leaves the samples as they are, undelayed; a started limiter
    // would still be putting out zeros here.
    EXPECT_EQ(x[3], 4.0f);
}

}  // namespace
