#include "driver/voice/noise/SpeechSuppressor.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <memory>

#include "EchoTestSignals.h"
#include "driver/voice/dsp/VoicePool.h"

namespace speech_suppressor_test {

constexpr int kRate = 16000;

struct Deleter {
    void operator()(CSpeechSuppressor* p) const { VoicePoolDelete(p); }
};
using SuppressorPtr = std::unique_ptr<CSpeechSuppressor, Deleter>;

SuppressorPtr Make(int rate = kRate) {
    return SuppressorPtr(VoicePoolNew<CSpeechSuppressor>(HX_TAG("test"), 32.0f, 16.0f, rate));
}

// One frame of the canceller's use: noise flag, both spectra, the power copy, the gains.
void Frame(CSpeechSuppressor& s, const std::vector<float>& py, const std::vector<float>& pu,
           std::vector<float>& gains, int noiseOnly) {
    s.SetNoiseOnly(noiseOnly);
    s.Analyze(py.data(), pu.data());
    s.SetPower(py.data());
    s.GetGains(gains.data());
}

// Speech in stationary noise, the noise alone as the reference: the gains computed from the
// mixture raise the ratio of speech to noise power by at least 10 dB over the frames from 2 s
// on (13 dB here), and keep at least half of the speech power.
TEST(SpeechSuppressorTest, ImprovesTheSnrOnStationaryNoise) {
    CVoiceToolbox tools;
    const std::vector<float> speech = echotest::To16k(echotest::FarEndSpeech48k(10.0));
    ASSERT_FALSE(speech.empty()) << "announcements missing in " << echotest::kAnnouncementFolder;
    const std::vector<float> noise =
        echotest::StationaryNoise(speech.size(), 32768.0 * std::pow(10.0, -32.0 / 20.0), 41u);
    const std::vector<float> reference =
        echotest::StationaryNoise(speech.size(), 32768.0 * std::pow(10.0, -32.0 / 20.0), 42u);
    const auto ps = echotest::PowerFrames(tools, speech, 512, 256);
    const auto pn = echotest::PowerFrames(tools, noise, 512, 256);
    const auto py = echotest::PowerFrames(tools, echotest::Add(speech, noise), 512, 256);
    const auto pu = echotest::PowerFrames(tools, reference, 512, 256);
    SuppressorPtr s = Make();
    ASSERT_TRUE(s && s->IsReady());
    std::vector<float> gains(257);
    double speechIn = 0, noiseIn = 0, speechOut = 0, noiseOut = 0;
    for (size_t f = 0; f < py.size(); ++f) {
        // The canceller's speech flag: the output well above the reference below 1500 Hz.
        double y = 0, u = 0;
        for (int i = 6; i < 48; ++i) {
            y += py[f][size_t(i)];
            u += pu[f][size_t(i)];
        }
        Frame(*s, py[f], pu[f], gains, y > 4 * u ? 0 : 1);
        if (f < 125) {
            continue;
        }
        for (size_t i = 0; i < gains.size(); ++i) {
            ASSERT_GE(gains[i], 0.0f);
            ASSERT_LE(gains[i], 1.0f);
            const double g2 = double(gains[i]) * gains[i];
            speechIn += ps[f][i];
            noiseIn += pn[f][i];
            speechOut += g2 * ps[f][i];
            noiseOut += g2 * pn[f][i];
        }
    }
    const double improvement =
        echotest::Db(speechOut / noiseOut) - echotest::Db(speechIn / noiseIn);
    EXPECT_GT(improvement, 10.0);
    EXPECT_GT(speechOut / speechIn, 0.5);
}

// Stationary noise alone: the trackers settle within 8 sub-windows of 15 frames, the noise-only
// frames find no pitch, and every gain from 500 Hz up falls to the floor 0.05.
TEST(SpeechSuppressorTest, NoiseAloneFallsToTheFloor) {
    CVoiceToolbox tools;
    const std::vector<float> noise =
        echotest::StationaryNoise(4 * kRate, 32768.0 * std::pow(10.0, -35.0 / 20.0), 43u);
    const auto p = echotest::PowerFrames(tools, noise, 512, 256);
    for (int noiseOnly : {1, 0}) {
        SuppressorPtr s = Make();
        ASSERT_TRUE(s && s->IsReady());
        std::vector<float> gains(257);
        for (size_t f = 0; f < p.size(); ++f) {
            Frame(*s, p[f], p[f], gains, noiseOnly);
        }
        EXPECT_EQ(s->IsVoiced(), 0) << noiseOnly;
        EXPECT_GE(s->GetLowRegions(), 2) << noiseOnly;
        for (int i = 17; i < 256; ++i) {
            ASSERT_NEAR(gains[size_t(i)], 0.05f, 1e-3f) << i;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(gains[size_t(i)], 0.05f);
        }
    }

    // A constant spectrum: after the first frame and 8 sub-windows the output tracker's noise is
    // its sub-window minimum, twice the smoothed power.
    SuppressorPtr s = Make();
    std::vector<float> flat(257, 1.0e6f);
    std::vector<float> gains(257);
    for (int f = 0; f < 1 + 8 * 15 + 2; ++f) {
        Frame(*s, flat, flat, gains, 1);
    }
    const CMinStatTracker* ta = s->OutputTracker();
    EXPECT_EQ(ta->GetFramesPerSubWindow(), 15);
    for (int b = 3; b < s->GetBandCount() - 1; ++b) {
        ASSERT_NEAR(ta->Noise()[b], 2.0f * ta->Smoothed()[b], 1.0f) << b;
    }
}

TEST(SpeechSuppressorTest, BandsAtBothRatesAndFailedAllocations) {
    SuppressorPtr full = Make();
    ASSERT_TRUE(full && full->IsReady());
    EXPECT_EQ(full->GetBandCount(), 129);
    EXPECT_EQ(full->GetBinCount(), 257);
    EXPECT_EQ(full->GetGroupCount(), 22);
    EXPECT_EQ(full->GetBand(0), 16);
    EXPECT_EQ(full->GetBand(1), 64);
    EXPECT_EQ(full->GetBand(3), 112);
    SuppressorPtr half = Make(8000);
    ASSERT_TRUE(half && half->IsReady());
    EXPECT_EQ(half->GetBandCount(), 97);
    EXPECT_EQ(half->GetBinCount(), 129);
    EXPECT_EQ(half->GetGroupCount(), 18);
    EXPECT_EQ(half->GetBand(3), half->GetBand(2));  // b6000 is band(3400)
    for (ULONG tag : {HX_TAG("HEA3"), HX_TAG("HEA4"), HX_TAG("HEA5"), HX_TAG("HAE2")}) {
        HxPoolFailTag(tag);
        SuppressorPtr s = Make();
        HxPoolFailNone();
        ASSERT_TRUE(s) << HxTagText(tag);
        EXPECT_FALSE(s->IsReady()) << HxTagText(tag);
    }
}

}  // namespace speech_suppressor_test
