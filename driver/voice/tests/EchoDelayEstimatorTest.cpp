#include "driver/voice/echo/EchoDelayEstimator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "EchoTestSignals.h"
#include "VoiceTestSupport.h"

namespace {

// Pushes 16 ms blocks until the estimator has a median or the signals end.
float RunEstimator(CEchoDelayEstimator& est, const std::vector<float>& ref,
                   const std::vector<float>& mic) {
    const size_t n = size_t(est.GetBlockLength());
    float median = 0.0f;
    for (size_t i = 0; i + n <= ref.size() && i + n <= mic.size() && median == 0.0f; i += n) {
        median = est.Push(&ref[i], &mic[i]);
    }
    return median;
}

class EchoDelayEstimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Far = echotest::To16k(echotest::FarEndSpeech48k(10.0));
        ASSERT_FALSE(m_Far.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder << " (alsa-utils)";
    }
    CVoiceToolbox m_Tools;
    std::vector<float> m_Far;
};

// The median of the accepted measurements lands within a quarter of a 4000 Hz sample and a
// bit (0.5 ms) of the room's main path, across the search window.
TEST_F(EchoDelayEstimatorTest, FindsTheDelayOfSpeechThroughARoom) {
    for (double delayMs : {2.0, 6.5, 10.0, 17.25, 24.0, 30.0}) {
        CEchoDelayEstimator est(m_Tools, 16000, 32768.0f);
        ASSERT_TRUE(est.IsReady());
        const std::vector<float> mic =
            echotest::Convolve(m_Far, echotest::RoomResponse(delayMs, 16000));
        const float median = RunEstimator(est, m_Far, mic);
        EXPECT_NEAR(median, delayMs, 0.5) << "room delay " << delayMs << " ms";
        EXPECT_EQ(est.GetEstimateCount(), CEchoDelayEstimator::kEstimates);
    }
}

TEST_F(EchoDelayEstimatorTest, EightKilohertzInputFindsTheSameDelay) {
    std::vector<float> far8(m_Far.size() / 2);
    for (size_t i = 0; i < far8.size(); ++i) {
        far8[i] = 0.5f * (m_Far[2 * i] + m_Far[2 * i + 1]);
    }
    CEchoDelayEstimator est(m_Tools, 8000, 32768.0f);
    ASSERT_TRUE(est.IsReady());
    EXPECT_EQ(est.GetBlockLength(), 128);
    EXPECT_EQ(est.GetFactor(), 2);
    const float median =
        RunEstimator(est, far8, echotest::Convolve(far8, echotest::RoomResponse(12.0, 8000)));
    EXPECT_NEAR(median, 12.0, 0.5);
}

// Nothing is measured on a reference below the level gate, nor on a microphone that does not
// hold its echo.
TEST_F(EchoDelayEstimatorTest, QuietOrUncorrelatedSignalsYieldNoEstimate) {
    // A 1 kHz tone (inside the band-pass) whose mean square is -61 dB below full scale.
    const double amplitude = 32768.0 * std::sqrt(2.0) * std::pow(10.0, -61.0 / 20.0);
    const std::vector<float> quiet = voicetest::Tone(1000.0, 16000.0, amplitude, 16000 * 5);
    CEchoDelayEstimator gated(m_Tools, 16000, 32768.0f);
    EXPECT_EQ(
        RunEstimator(gated, quiet, echotest::Convolve(quiet, echotest::RoomResponse(8.0, 16000))),
        0.0f);
    EXPECT_GT(gated.GetAnalyses(), 10);
    EXPECT_EQ(gated.GetEstimateCount(), 0);
    EXPECT_EQ(gated.GetCoarseScore(), 0.0f);

    CEchoDelayEstimator unrelated(m_Tools, 16000, 32768.0f);
    const std::vector<float> noise = echotest::StationaryNoise(m_Far.size(), 3000.0, 99u);
    EXPECT_EQ(RunEstimator(unrelated, m_Far, noise), 0.0f);
    EXPECT_EQ(unrelated.GetEstimateCount(), 0);
    EXPECT_LT(unrelated.GetCoarseScore(), CEchoDelayEstimator::kCoarseThreshold);
}

// The range is 0 to 32 ms, both ends included (a 0 ms echo must end the search like any other);
// later measurements go to the outside list, whose nine give the outside median.
TEST_F(EchoDelayEstimatorTest, MedianOfNineAcceptedEstimates) {
    CEchoDelayEstimator est(m_Tools, 16000, 32768.0f);
    EXPECT_FALSE(est.AcceptEstimate(-0.5f));
    EXPECT_FALSE(est.AcceptEstimate(33.0f));
    EXPECT_EQ(est.GetEstimateCount(), 0);
    EXPECT_EQ(est.GetOutsideCount(), 1);
    for (float ms : {0.0f, 32.0f, 10.0f, 4.0f, 9.0f, 10.0f, 11.0f, 9.0f}) {
        EXPECT_TRUE(est.AcceptEstimate(ms));
        EXPECT_EQ(est.GetMedian(), 0.0f);
    }
    EXPECT_TRUE(est.AcceptEstimate(10.0f));
    EXPECT_EQ(est.GetMedian(), 10.0f);
    EXPECT_FALSE(est.AcceptEstimate(5.0f));  // the list is full

    for (float ms : {40.0f, 41.0f, 39.0f, 40.0f, 150.0f, 40.5f, 40.0f}) {
        EXPECT_FALSE(est.AcceptEstimate(ms));
        EXPECT_EQ(est.GetOutsideMedian(), 0.0f);
    }
    EXPECT_FALSE(est.AcceptEstimate(40.0f));
    EXPECT_EQ(est.GetOutsideMedian(), 40.0f);

    est.Reset();
    EXPECT_EQ(est.GetMedian(), 0.0f);
    EXPECT_EQ(est.GetEstimateCount(), 0);
    EXPECT_EQ(est.GetOutsideMedian(), 0.0f);
    EXPECT_EQ(est.GetOutsideCount(), 0);
}

TEST_F(EchoDelayEstimatorTest, UnsupportedRateIsNotReady) {
    CEchoDelayEstimator est(m_Tools, 44100, 32768.0f);
    EXPECT_FALSE(est.IsReady());
    const float block[256] = {};
    EXPECT_EQ(est.Push(block, block), 0.0f);
}

}  // namespace
