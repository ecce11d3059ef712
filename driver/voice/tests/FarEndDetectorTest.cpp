#include "driver/voice/echo/FarEndDetector.h"

#include <gtest/gtest.h>

#include "EchoTestSignals.h"

namespace {

double ActiveShare(CFarEndDetector& d, const std::vector<float>& x, size_t from, size_t to) {
    size_t on = 0;
    for (size_t i = from; i < to; ++i) {
        on += size_t(d.Detect(x[i]));
    }
    return double(on) / double(to - from);
}

// The detector gates adaptation: a steady played signal (hum, fan noise in a game) settles
// inactive once its floor has risen to it, and speech on top of it switches it on.
TEST(FarEndDetector, SteadyFarEndSettlesAndSpeechSwitchesItOn) {
    CFarEndDetector d(16000, 32768.0f);
    EXPECT_TRUE(d.IsReady());
    const std::vector<float> steady = echotest::StationaryNoise(16000 * 12, 400.0, 4u);
    ActiveShare(d, steady, 0, 16000 * 8);
    EXPECT_LT(ActiveShare(d, steady, 16000 * 8, 16000 * 12), 0.02);

    std::vector<float> speech = echotest::To16k(echotest::FarEndSpeech48k(4.0));
    ASSERT_FALSE(speech.empty()) << "announcements missing (alsa-utils)";
    speech = echotest::Add(speech, steady);
    const echotest::Activity a = echotest::FrameActivity(speech, 16000, 20.0);
    size_t onSpeech = 0, speechFrames = 0;
    for (size_t f = 0; f < a.Active.size(); ++f) {
        const double share = ActiveShare(d, speech, f * a.Frame, (f + 1) * a.Frame);
        if (a.Active[f]) {
            ++speechFrames;
            onSpeech += share > 0.5 ? 1 : 0;
        }
    }
    EXPECT_GT(double(onSpeech) / double(speechFrames), 0.7);
}

TEST(FarEndDetector, HysteresisBetweenOnAndOff) {
    CFarEndDetector d(8000, 32768.0f);
    for (int i = 0; i < 20000; ++i) {
        d.Detect(0.0f);
    }
    EXPECT_EQ(d.IsActive(), 0);
    EXPECT_EQ(d.GetFloor(), d.GetSlow());  // the floor dropped with the slow envelope
    EXPECT_EQ(d.Detect(1000.0f), 1);       // far above 2 x floor + offset
    // Decaying envelope: stays on while above 1.414 x floor + offset.
    int samples = 0;
    while (d.Detect(0.0f) == 1 && samples < 100000) {
        ++samples;
        EXPECT_GT(d.GetFast(), 1.414f * d.GetFloor() + 327.68f - 1.0f);
    }
    EXPECT_GT(samples, 100);
    EXPECT_LT(d.GetFast(), 1.414f * d.GetFloor() + 327.68f);
}

}  // namespace
