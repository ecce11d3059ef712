#include "driver/voice/beam/BroadsideBeamformer.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <memory>

#include "ArrayScenes.h"
#include "driver/voice/dsp/VoicePool.h"

namespace broadside_beamformer_test {

using arraytest::kRate;
using arraytest::RunPair;

struct Deleter {
    void operator()(CBroadsideBeamformer* p) const { VoicePoolDelete(p); }
};
using BeamPtr = std::unique_ptr<CBroadsideBeamformer, Deleter>;

BeamPtr Make(CVoiceToolbox& tools, int halfRate = 0, float filterMs = 6.0f) {
    return BeamPtr(VoicePoolNew<CBroadsideBeamformer>(HX_TAG("test"), tools, kRate, filterMs, 32.0f,
                                                      16.0f, halfRate, 32768.0f));
}

const double kNoiseRms = 32768.0 * std::pow(10.0, -35.0 / 20.0);

// The talker in front (no delay between the microphones), stationary noise 35 dB below full
// scale from off the look direction: in the talker's pauses the noise comes out at least 12 dB
// lower by the array alone and 18 dB lower with the post-filter and residual gain, while the
// output keeps at least 0.9 of the talker.
TEST(BroadsideBeamformerTest, AttenuatesTheOffAxisNoiseAndKeepsTheTalker) {
    CVoiceToolbox tools;
    struct Case {
        float spacing;
        double noiseAngle;  // from the line through the microphones
        int criterion;
    } cases[] = {{40.0f, 30.0, 1}, {70.0f, 0.0, 2}, {100.0f, 150.0, 0}};
    for (const Case& c : cases) {
        const arraytest::Scene s = arraytest::MakeScene(
            8.0, 0.0, arraytest::PlaneWaveDelay(c.spacing, c.noiseAngle, kRate), kNoiseRms);
        ASSERT_FALSE(s.Mic1.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder;
        const std::vector<float> talker = arraytest::PreFiltered(s.Talker1);
        for (int post : {0, 1}) {
            BeamPtr bf = Make(tools);
            ASSERT_TRUE(bf && bf->IsReady());
            bf->SetCriteria(c.criterion);
            bf->SetPostFilter(post);
            const std::vector<float> out = RunPair(*bf, s.Mic1, s.Mic2);
            const size_t from = 4 * kRate;
            const size_t lag = 256 + 24 + (post ? 256 : 0);
            EXPECT_EQ(arraytest::BestLag(out, talker, from, from + 2 * kRate, 1200), lag);
            const double attenuation =
                echotest::Db(arraytest::PowerWhere(s, s.Noise1, false, from, 0) /
                             arraytest::PowerWhere(s, out, false, from, lag));
            EXPECT_GT(attenuation, post ? 18.0 : 12.0) << c.spacing << " " << c.noiseAngle;
            EXPECT_GT(arraytest::KeptFraction(s, out, talker, from, lag), 0.9)
                << c.spacing << " " << c.noiseAngle << " " << post;
        }
    }
}

// A source in front lies inside the look window and freezes adaptation; one from the side
// adapts, weighted by the coherence. Blocks at or below the level floor decay the weight
// towards 1.
TEST(BroadsideBeamformerTest, LookWindowAndCoherenceWeight) {
    CVoiceToolbox tools;
    BeamPtr bf = Make(tools);
    ASSERT_TRUE(bf && bf->IsReady());
    EXPECT_NEAR(bf->GetLookWindow(), 16000.0f / 7000.0f * 0.5f, 1e-6f);
    bf->SetSensitivity(1);
    EXPECT_NEAR(bf->GetLookWindow(), 16000.0f / 7000.0f / 3.0f, 1e-6f);
    bf->SetSensitivity(0);
    EXPECT_EQ(bf->GetPrimaryDelay(), 24);
    EXPECT_EQ(bf->GetBandEdge500(), 16);
    EXPECT_EQ(bf->GetBandEdge700(), 22);
    EXPECT_EQ(bf->GetBandEdge3000(), 96);
    EXPECT_NEAR(bf->CoherenceTable()[16], std::cos(M_PI * 500.0 / 7000.0), 1e-6);
    EXPECT_EQ(bf->CoherenceTable()[96], 0.0f);
    EXPECT_NEAR(bf->Filter()->GetStep(), 0.5f / 96, 1e-9f);
    EXPECT_FLOAT_EQ(bf->Filter()->GetErrorWeight(), 4.0f);

    const std::vector<float> noise = echotest::StationaryNoise(2 * kRate, 3000.0, 5u);
    arraytest::Scene front, side;
    arraytest::AddSource(front, noise, 0.0, true);
    arraytest::AddSource(side, noise, 3.0, true);
    std::vector<float> out(256);
    for (size_t i = 0; i + 256 <= noise.size(); i += 256) {
        bf->Process(256, out.data(), &front.Mic1[i], &front.Mic2[i], nullptr);
    }
    EXPECT_NEAR(bf->GetLastDelay(), 0.0f, 0.1f);
    EXPECT_EQ(bf->AdaptGains()[0], 0.0f);
    EXPECT_GT(bf->GetCoherenceWeight(), 5.0f);  // a coherent source in front
    for (size_t i = 0; i + 256 <= noise.size(); i += 256) {
        bf->Process(256, out.data(), &side.Mic1[i], &side.Mic2[i], nullptr);
    }
    EXPECT_NEAR(bf->GetLastDelay(), 3.0f, 0.2f);
    EXPECT_GT(bf->AdaptGains()[0], 0.0f);
    EXPECT_FLOAT_EQ(bf->AdaptGains()[0], 1.0f / bf->GetCoherenceWeight());

    bf->SetCoherenceWeight(13.0f);
    const std::vector<float> zero(256, 0.0f);
    bf->Process(256, out.data(), zero.data(), zero.data(), nullptr);
    EXPECT_NEAR(bf->GetCoherenceWeight(), 0.05f * 1.0f + 0.95f * 13.0f, 1e-4f);
    for (int b = 0; b < 200; ++b) {
        bf->Process(256, out.data(), zero.data(), zero.data(), nullptr);
    }
    EXPECT_NEAR(bf->GetCoherenceWeight(), 1.0f, 1e-3f);
}

// The residual gain: a ratio above the limit passes (1.05), times the attenuation while no
// coherent talker is there; a gain above the current one is taken at once, a lower one with the
// fast (0.8, no talker) or the slow (0.985, talker) smoothing.
TEST(BroadsideBeamformerTest, ResidualGainRules) {
    CVoiceToolbox tools;
    BeamPtr bf = Make(tools);
    ASSERT_TRUE(bf && bf->IsReady());
    // One block of signal gives the stage its microphone power; the stage itself stays out of it.
    bf->SetResidualGain(0);
    const std::vector<float> x = echotest::StationaryNoise(256, 3000.0, 6u);
    std::vector<float> out(256);
    bf->Process(256, out.data(), x.data(), x.data(), nullptr);
    EXPECT_FLOAT_EQ(bf->GetResidualGain(), 0.01f);
    const int k = bf->GetBinCount();
    std::vector<float> loud(bf->MicPower(), bf->MicPower() + k);
    std::vector<float> quiet(loud);
    for (float& v : quiet) {
        v *= 0.01f;
    }
    double mic = bf->GetEnergyThreshold();
    double low = bf->GetEnergyThreshold();
    for (int i = bf->GetBandEdge700(); i < bf->GetBandEdge3000(); ++i) {
        mic += loud[size_t(i)];
        low += quiet[size_t(i)];
    }
    const float ratio = float(low / mic);
    ASSERT_LT(ratio, bf->GetRatioLimit());

    struct Step {
        float weight;
        const std::vector<float>* power;
        float gain;  // expected, from the previous one
    };
    const float g1 = 1.05f * 0.15f;
    const float g2 = 1.05f;
    const float g3 = 0.015f * ratio + 0.985f * g2;
    const float g4 = 0.2f * ratio * 0.15f + 0.8f * g3;
    const Step steps[] = {
        {1.0f, &loud, g1}, {5.0f, &loud, g2}, {5.0f, &quiet, g3}, {1.1f, &quiet, g4}};
    for (const Step& st : steps) {
        std::vector<float> block(256, 1000.0f);
        bf->SetCoherenceWeight(st.weight);
        bf->ApplyResidualGain(block.data(), st.power->data(), 256);
        EXPECT_NEAR(bf->GetResidualGain(), st.gain, 1e-4f) << st.weight;
        EXPECT_NEAR(block[100], 1000.0f * st.gain, 0.1f) << st.weight;
    }
    // Criteria 0 switches the stage off and keeps its gain for when it comes back.
    bf->SetCriteria(0);
    EXPECT_EQ(bf->GetResidualGainSwitch(), 0);
    bf->SetCriteria(1);
    EXPECT_NEAR(bf->GetResidualGain(), g4, 1e-4f);
}

TEST(BroadsideBeamformerTest, CriteriaTable) {
    CVoiceToolbox tools;
    BeamPtr bf = Make(tools);
    ASSERT_TRUE(bf && bf->IsReady());
    struct Case {
        int criterion;
        int residual;
        float low, high, mean;
        int mode;
        float attenuation, release, ratio, coherence;
    } cases[] = {{2, 1, 1.0f, 2.0f, 0.04f, 1, 0.1f, 0.97f, 0.39810717f, 1.4f},
                 {0, 0, 0.6f, 1.8f, 0.03f, 0, 0.1f, 0.97f, 0.39810717f, 1.4f},  // rest unchanged
                 {1, 1, 1.0f, 2.0f, 0.04f, 0, 0.15f, 0.985f, 0.31622776f, 1.1f},
                 {5, 1, 1.0f, 2.0f, 0.04f, 0, 0.15f, 0.985f, 0.31622776f, 1.1f}};
    for (const Case& c : cases) {
        bf->SetCriteria(c.criterion);
        EXPECT_EQ(bf->GetResidualGainSwitch(), c.residual) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GainEstimator()->GetLow(), c.low) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GainEstimator()->GetHigh(), c.high) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GainEstimator()->GetMeanThreshold(), c.mean) << c.criterion;
        EXPECT_EQ(bf->GainEstimator()->GetMode(), c.mode) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GetAttenuation(), c.attenuation) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GetReleaseSmoothing(), c.release) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GetRatioLimit(), c.ratio) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GetCoherenceLimit(), c.coherence) << c.criterion;
        EXPECT_EQ(bf->GainEstimator()->SignalTracker()->GetHalfWidth(), 1);
        EXPECT_FLOAT_EQ(bf->GainEstimator()->SignalTracker()->GetPresenceSmoothing(), 0.1f);
    }
}

TEST(BroadsideBeamformerTest, HalfRateAndFailedAllocations) {
    CVoiceToolbox tools;
    BeamPtr half = Make(tools, 1);
    ASSERT_TRUE(half && half->IsReady());
    EXPECT_EQ(half->GetWorkingRate(), 8000);
    EXPECT_EQ(half->GetPrimaryDelay(), 12);
    EXPECT_EQ(half->GetWindowLength(), 256);
    EXPECT_NEAR(half->GetLookWindow(), 8000.0f / 7000.0f * 0.5f, 1e-6f);
    for (ULONG tag : {HX_TAG("TDBS"), HX_TAG("TDMA"), HX_TAG("GCC\0"), HX_TAG("BRRC"),
                      HX_TAG("GAUS"), HX_TAG("PREP")}) {
        HxPoolFailTag(tag);
        BeamPtr bf = Make(tools);
        HxPoolFailNone();
        ASSERT_TRUE(bf) << HxTagText(tag);
        EXPECT_FALSE(bf->IsReady()) << HxTagText(tag);
    }
}

}  // namespace broadside_beamformer_test
