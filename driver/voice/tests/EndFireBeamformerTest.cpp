#include "driver/voice/beam/EndFireBeamformer.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <limits>
#include <memory>

#include "ArrayScenes.h"
#include "driver/voice/dsp/VoicePool.h"

namespace end_fire_beamformer_test {

using arraytest::kRate;
using arraytest::RunPair;

struct Deleter {
    void operator()(CEndFireBeamformer* p) const { VoicePoolDelete(p); }
};
using BeamPtr = std::unique_ptr<CEndFireBeamformer, Deleter>;

BeamPtr Make(CVoiceToolbox& tools, float spacing, int halfRate = 0) {
    return BeamPtr(VoicePoolNew<CEndFireBeamformer>(HX_TAG("test"), tools, kRate, 8.0f, 32.0f,
                                                    16.0f, halfRate, spacing, 32768.0f));
}

// 10 ms pieces, which do not line up with the blocks.
const double kNoiseRms = 32768.0 * std::pow(10.0, -35.0 / 20.0);

TEST(EndFireBeamformerTest, DelaySetupFromTheSpacing) {
    CVoiceToolbox tools;
    struct Case {
        float spacing;
        int halfRate;
        int fractional;
        int whole;
    } cases[] = {{20.0f, 0, 0, 1}, {21.0f, 0, 0, 1}, {40.0f, 0, 0, 2}, {42.0f, 0, 0, 2},
                 {25.0f, 0, 1, 1}, {30.0f, 0, 1, 1}, {35.0f, 0, 1, 2}, {40.0f, 1, 0, 1},
                 {42.0f, 1, 0, 1}, {20.0f, 1, 1, 0}, {30.0f, 1, 1, 1}};
    for (const Case& c : cases) {
        BeamPtr bf = Make(tools, c.spacing, c.halfRate);
        ASSERT_TRUE(bf && bf->IsReady()) << c.spacing;
        const float df = (c.halfRate ? 8000.0f : 16000.0f) * c.spacing / 1000.0f / 342.0f;
        EXPECT_NEAR(bf->GetDelay(), df, 1e-5f) << c.spacing;
        EXPECT_EQ(bf->IsFractional(), c.fractional) << c.spacing << " " << c.halfRate;
        EXPECT_EQ(bf->GetWholeDelay(), c.whole) << c.spacing << " " << c.halfRate;
        EXPECT_EQ(bf->Line(0) != nullptr, c.fractional != 0);
        EXPECT_EQ(bf->Line(1) != nullptr, c.fractional != 0);
        EXPECT_EQ(bf->GetPrimaryDelay(), 32);
        EXPECT_EQ(bf->GetBandEdge(0), 16);
    }
    // Spacings no array has leave it unstarted instead of sizing its lines from them.
    for (float spacing : {-5.0f, std::numeric_limits<float>::quiet_NaN(), 5000.0f}) {
        BeamPtr bf = Make(tools, spacing);
        ASSERT_TRUE(bf);
        EXPECT_FALSE(bf->IsReady()) << spacing;
    }
}

// With the talker alone on the array axis the reference beam holds none of it: the whole
// inter-microphone delay is realised also where it has a fraction (25 to 39 mm at 16000 Hz,
// where a line realising only the fraction would be a sample short and leave the talker in the
// reference only 1.5 to 4.5 dB below the front beam), so the reference stays at least 20 dB below
// the front beam (23 to 37 dB here), and the talker's blocks do not adapt.
TEST(EndFireBeamformerTest, TheReferenceBeamNullsTheTalker) {
    CVoiceToolbox tools;
    for (float spacing : {21.0f, 25.0f, 30.0f, 35.0f, 40.0f}) {
        const arraytest::Scene s =
            arraytest::MakeScene(4.0, arraytest::PlaneWaveDelay(spacing, 0.0, kRate), 0.0, 0.0);
        ASSERT_FALSE(s.Mic1.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder;
        BeamPtr bf = Make(tools, spacing);
        ASSERT_TRUE(bf && bf->IsReady());
        double front = 0.0, reference = 0.0;
        int adapted = 0, blocks = 0;
        const int h = bf->GetBlockLength();
        std::vector<float> out(static_cast<size_t>(h));
        for (size_t i = 0; i + size_t(h) <= s.Mic1.size(); i += size_t(h)) {
            ASSERT_EQ(bf->Process(h, out.data(), &s.Mic1[i], &s.Mic2[i], nullptr), 1);
            if (i < size_t(kRate) / 2) {
                continue;
            }
            const double f = VecEnergy(bf->FrontBeam(), h);
            front += f;
            reference += VecEnergy(bf->ReferenceBeam(), h);
            if (f > 1e3 * h) {  // the talker speaks
                ++blocks;
                adapted += bf->AdaptGains()[0] != 0.0f ? 1 : 0;
            }
        }
        EXPECT_GT(echotest::Db(front / reference), 20.0) << spacing;
        EXPECT_GT(blocks, 50) << spacing;
        EXPECT_LT(adapted, blocks / 20) << spacing;
    }
}

// The talker on the axis reaching the first microphone first, stationary noise 35 dB below full
// scale from behind or from the side: in the talker's pauses the noise comes out at least 8 dB
// lower by the array alone and 12 dB lower with the post-filter, while the output keeps at least
// 0.85 of the talker.
TEST(EndFireBeamformerTest, AttenuatesTheOffAxisNoiseAndKeepsTheTalker) {
    CVoiceToolbox tools;
    struct Case {
        float spacing;
        double noiseAngle;
    } cases[] = {{30.0f, 180.0}, {40.0f, 90.0}, {21.0f, 120.0}};
    for (const Case& c : cases) {
        const arraytest::Scene s = arraytest::MakeScene(
            8.0, arraytest::PlaneWaveDelay(c.spacing, 0.0, kRate),
            arraytest::PlaneWaveDelay(c.spacing, c.noiseAngle, kRate), kNoiseRms);
        ASSERT_FALSE(s.Mic1.empty());
        const std::vector<float> talker = arraytest::PreFiltered(s.Talker1);
        for (int post : {0, 1}) {
            BeamPtr bf = Make(tools, c.spacing);
            ASSERT_TRUE(bf && bf->IsReady());
            bf->SetPostFilter(post);
            const std::vector<float> out = RunPair(*bf, s.Mic1, s.Mic2);
            const size_t from = 4 * kRate;
            // The base's frame, the primary delay and the post-filter's overlap.
            const size_t lag = 256 + 32 + (post ? 256 : 0);
            EXPECT_EQ(arraytest::BestLag(out, talker, from, from + 2 * kRate, 1200), lag);
            const double attenuation =
                echotest::Db(arraytest::PowerWhere(s, s.Noise1, false, from, 0) /
                             arraytest::PowerWhere(s, out, false, from, lag));
            EXPECT_GT(attenuation, post ? 12.0 : 8.0) << c.spacing << " " << c.noiseAngle;
            EXPECT_GT(arraytest::KeptFraction(s, out, talker, from, lag), 0.85)
                << c.spacing << " " << c.noiseAngle << " " << post;
        }
    }
}

TEST(EndFireBeamformerTest, MaskThresholdAndCriteria) {
    CVoiceToolbox tools;
    BeamPtr bf = Make(tools, 40.0f);
    ASSERT_TRUE(bf && bf->IsReady());
    EXPECT_FLOAT_EQ(bf->GetThreshold(), 2.0f);
    bf->SetSensitivity(1);
    EXPECT_FLOAT_EQ(bf->GetThreshold(), 4.0f);
    bf->SetSensitivity(0);
    EXPECT_FLOAT_EQ(bf->GetThreshold(), 2.0f);
    EXPECT_EQ(bf->GetBandEdge(0), 16);
    EXPECT_EQ(bf->GetBandEdge(1), 48);
    EXPECT_EQ(bf->GetBandEdge(2), 80);
    EXPECT_EQ(bf->GetBandEdge(3), 112);
    EXPECT_NEAR(bf->Filter()->GetStep(), 0.2f / 128, 1e-9f);
    EXPECT_FLOAT_EQ(bf->Filter()->GetErrorWeight(), 1.0f);
    EXPECT_EQ(bf->Filter()->GetInterval(), 1);

    // Silence gives finite ratios (the reference floor) and a mask of ones.
    const std::vector<float> zero(256, 0.0f);
    std::vector<float> out(256);
    bf->Process(256, out.data(), zero.data(), zero.data(), nullptr);
    EXPECT_EQ(bf->GetDecision(), 0.0f);
    EXPECT_EQ(bf->AdaptGains()[0], 1.0f);

    struct Case {
        int criterion;
        float low, high, mean;
    } cases[] = {{0, 0.5f, 1.2f, 0.03f},
                 {1, 0.8f, 1.5f, 0.04f},
                 {2, 1.0f, 2.0f, 0.05f},
                 {7, 0.8f, 1.5f, 0.04f}};
    for (const Case& c : cases) {
        bf->SetCriteria(c.criterion);
        EXPECT_FLOAT_EQ(bf->GainEstimator()->GetLow(), c.low) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GainEstimator()->GetHigh(), c.high) << c.criterion;
        EXPECT_FLOAT_EQ(bf->GainEstimator()->GetMeanThreshold(), c.mean) << c.criterion;
    }
}

TEST(EndFireBeamformerTest, FailedAllocationsLeaveItUnstarted) {
    CVoiceToolbox tools;
    for (float spacing : {30.0f, 40.0f}) {
        for (ULONG tag : {HX_TAG("TDEF"), HX_TAG("SAMP"), HX_TAG("TDMA"), HX_TAG("BRRC"),
                          HX_TAG("CONF"), HX_TAG("PREP")}) {
            if (tag == HX_TAG("SAMP") && spacing == 40.0f) {
                continue;  // no lines at a whole delay
            }
            HxPoolFailTag(tag);
            BeamPtr bf = Make(tools, spacing);
            HxPoolFailNone();
            ASSERT_TRUE(bf) << HxTagText(tag);
            EXPECT_FALSE(bf->IsReady()) << HxTagText(tag) << " " << spacing;
        }
    }
}

}  // namespace end_fire_beamformer_test
