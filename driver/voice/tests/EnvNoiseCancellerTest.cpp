#include "driver/voice/noise/EnvNoiseCanceller.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <memory>

#include "ArrayScenes.h"
#include "driver/voice/dsp/VoicePool.h"

namespace env_noise_canceller_test {

using arraytest::RunPair;

constexpr int kRate = 16000;

struct Deleter {
    void operator()(CVoiceModule* p) const { VoicePoolDelete(p); }
};
using EncPtr = std::unique_ptr<CEnvNoiseCanceller, Deleter>;

EncPtr Make(CVoiceToolbox& tools, int halfRate = 0) {
    return EncPtr(VoicePoolNew<CEnvNoiseCanceller>(HX_TAG("test"), tools, kRate, 32.0f, 16.0f,
                                                   halfRate, 32768.0f));
}

arraytest::Scene HeadsetScene(double seconds, double noiseDb) {
    return arraytest::HeadsetScene(seconds, noiseDb, CEnvNoiseCanceller::TalkerPreset(kRate),
                                   CEnvNoiseCanceller::kPresetTaps);
}

double SegmentalSnr(const arraytest::Scene& s, const std::vector<float>& x, size_t from,
                    size_t lag) {
    const double speech = arraytest::PowerWhere(s, x, true, from, lag);
    const double noise = arraytest::PowerWhere(s, x, false, from, lag);
    return echotest::Db((speech - noise) / noise);
}

// Speech in stationary noise 35 and 30 dB below full scale: the canceller and the suppressor
// together raise the segmental SNR by at least 15 dB (20 to 25 dB here) and keep at least 0.8 of
// the talker.
TEST(EnvNoiseCancellerTest, ImprovesTheSnrOfSpeechInStationaryNoise) {
    CVoiceToolbox tools;
    for (double db : {-35.0, -30.0}) {
        const arraytest::Scene s = HeadsetScene(10.0, db);
        ASSERT_FALSE(s.Mic1.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder;
        EncPtr enc = Make(tools);
        ASSERT_TRUE(enc && enc->IsReady());
        enc->SelectPreset(1);
        const std::vector<float> out = RunPair(*enc, s.Mic1, s.Mic2);
        const std::vector<float> talker = arraytest::PreFiltered(s.Talker1);
        const size_t from = 4 * kRate;
        // The base's frame, the noise filter's delay and the overlap-add.
        const size_t lag = 256 + 48 + 256;
        EXPECT_EQ(arraytest::BestLag(out, talker, from, from + 2 * kRate, 1200), lag);
        EXPECT_GT(SegmentalSnr(s, out, from, lag), SegmentalSnr(s, s.Mic1, from, 0) + 15.0) << db;
        EXPECT_GT(arraytest::KeptFraction(s, out, talker, from, lag), 0.8) << db;
        EXPECT_EQ(enc->TalkerBlocker()->GetReloads(), 0) << "the stored path fits";
        EXPECT_EQ(enc->GetLevelDb(), 0.0f);
    }
}

// A talker who reaches the second microphone through another path than the stored one: the
// talker blocker learns it while the first microphone dominates, drifts from its preset, and the
// once-a-second check reloads the preset. A talker heard equally on both never opens the gate, so
// the preset stays as it is.
TEST(EnvNoiseCancellerTest, ReloadsItsPresetOnLowCorrelation) {
    CVoiceToolbox tools;
    const std::vector<float> talker = echotest::To16k(echotest::FarEndSpeech48k(6.0));
    ASSERT_FALSE(talker.empty());
    std::vector<float> other(30, 0.0f);
    other[1] = -0.25f;
    other[2] = -0.2f;
    other[16] = 0.1f;
    const std::vector<float> floor =
        echotest::StationaryNoise(talker.size(), 32768.0 * std::pow(10.0, -70.0 / 20.0), 51u);
    const std::vector<float> mic2 = echotest::Add(echotest::Convolve(talker, other), floor);
    EncPtr enc = Make(tools);
    ASSERT_TRUE(enc && enc->IsReady());
    RunPair(*enc, talker, mic2);
    EXPECT_GT(enc->TalkerBlocker()->GetReloads(), 0);

    EncPtr same = Make(tools);
    ASSERT_TRUE(same && same->IsReady());
    int opened = 0;
    std::vector<float> out(256);
    for (size_t i = 0; i + 256 <= talker.size(); i += 256) {
        same->Process(256, out.data(), &talker[i], &talker[i], nullptr);
        for (int j = 0; j < 256; ++j) {
            opened += same->TalkerBlocker()->StepGains()[j] > 0.0f ? 1 : 0;
        }
    }
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(same->TalkerBlocker()->GetReloads(), 0);
    const float* preset = CEnvNoiseCanceller::TalkerPreset(16000);
    for (int i = 0; i < CEnvNoiseCanceller::kPresetTaps; ++i) {
        ASSERT_EQ(same->TalkerBlocker()->Coefficients()[i],
                  preset[CEnvNoiseCanceller::kPresetTaps - 1 - i]);
    }
}

TEST(EnvNoiseCancellerTest, SilenceIsNoiseOnly) {
    CVoiceToolbox tools;
    EncPtr enc = Make(tools);
    ASSERT_TRUE(enc && enc->IsReady());
    const std::vector<float> zero(kRate, 0.0f);
    const std::vector<float> out = RunPair(*enc, zero, zero);
    EXPECT_EQ(enc->GetNoiseOnly(), 1);
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(enc->GetBand200(), 6);
    EXPECT_EQ(enc->GetBand1500(), 48);
}

// At half rate the 8000 Hz tables: a 128-tap noise filter with a 32-sample delay, the 8000 Hz
// talker preset and band-passes, 97 warped bands.
TEST(EnvNoiseCancellerTest, HalfRateUsesTheEightKilohertzTables) {
    CVoiceToolbox tools;
    EncPtr enc = Make(tools, 1);
    ASSERT_TRUE(enc && enc->IsReady());
    EXPECT_EQ(enc->GetWorkingRate(), 8000);
    EXPECT_EQ(enc->NoiseFilter()->GetTapCount(), 128);
    EXPECT_EQ(enc->NoiseFilter()->GetDelay(), 32);
    EXPECT_EQ(enc->TalkerBlocker()->GetTapCount(), 24);
    const float* preset = CEnvNoiseCanceller::TalkerPreset(8000);
    EXPECT_EQ(preset[2], 0.18441819f);
    for (int i = 0; i < CEnvNoiseCanceller::kPresetTaps; ++i) {
        ASSERT_EQ(enc->TalkerBlocker()->Coefficients()[i],
                  preset[CEnvNoiseCanceller::kPresetTaps - 1 - i]);
    }
    EXPECT_EQ(enc->Suppressor()->GetBandCount(), 97);

    const arraytest::Scene s = HeadsetScene(8.0, -30.0);
    ASSERT_FALSE(s.Mic1.empty());
    const std::vector<float> out = RunPair(*enc, s.Mic1, s.Mic2);
    const size_t from = 4 * kRate;
    const std::vector<float> talker = arraytest::PreFiltered(s.Talker1);
    const size_t lag = arraytest::BestLag(out, talker, from, from + 2 * kRate, 1500);
    EXPECT_GT(SegmentalSnr(s, out, from, lag), SegmentalSnr(s, s.Mic1, from, 0) + 10.0);
}

TEST(EnvNoiseCancellerTest, FailedAllocationsLeaveItNotReady) {
    CVoiceToolbox tools;
    for (ULONG tag : {HX_TAG("HEA1"), HX_TAG("HEA3"), HX_TAG("HEA4"), HX_TAG("HEA5"),
                      HX_TAG("HAE2"), HX_TAG("TDBN"), HX_TAG("IIRF"), HX_TAG("PREP")}) {
        HxPoolFailTag(tag);
        EncPtr enc = Make(tools);
        HxPoolFailNone();
        ASSERT_TRUE(enc) << HxTagText(tag);
        EXPECT_FALSE(enc->IsReady()) << HxTagText(tag);
    }
}

}  // namespace env_noise_canceller_test
