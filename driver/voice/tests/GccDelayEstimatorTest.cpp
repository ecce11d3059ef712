#include "driver/voice/beam/GccDelayEstimator.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <memory>

#include "ArrayScenes.h"
#include "driver/voice/dsp/VoicePool.h"

namespace gcc_delay_estimator_test {

struct Deleter {
    void operator()(CGccDelayEstimator* p) const { VoicePoolDelete(p); }
};
using GccPtr = std::unique_ptr<CGccDelayEstimator, Deleter>;

GccPtr Make(CVoiceToolbox& tools, int rate = 16000) {
    return GccPtr(VoicePoolNew<CGccDelayEstimator>(HX_TAG("TDMA"), tools, rate, 32768.0f));
}

// Over broadband noise and over speech, once the first frames have passed, every block's estimate
// lies within a tenth of a sample of a whole delay and within a third of a sample of a
// fractional one (or of any delay without the spectral smoothing), whichever microphone hears the
// source first.
TEST(GccDelayEstimatorTest, FindsTheDelayBetweenTheMicrophones) {
    CVoiceToolbox tools;
    const std::vector<float> noise = echotest::StationaryNoise(3 * 16000, 3000.0, 9u);
    std::vector<float> speech = echotest::To16k(echotest::FarEndSpeech48k(4.0));
    ASSERT_FALSE(speech.empty()) << "announcements missing in " << echotest::kAnnouncementFolder;
    const echotest::Activity talk = echotest::FrameActivity(speech, 16000, 20.0);
    struct Case {
        double delay;
        double tolerance;
        int smoothing;
    } cases[] = {{0.0, 0.05, 1}, {3.0, 0.1, 1},  {-3.0, 0.1, 1},
                 {1.4, 0.3, 1},  {-2.6, 0.3, 1}, {2.0, 0.35, 0}};
    for (const Case& c : cases) {
        for (const std::vector<float>* source :
             {&noise, static_cast<const std::vector<float>*>(&speech)}) {
            arraytest::Scene s;
            arraytest::AddSource(s, *source, c.delay, true);
            GccPtr gcc = Make(tools);
            ASSERT_TRUE(gcc && gcc->IsStarted());
            gcc->SetSmoothing(c.smoothing);
            const size_t h = size_t(gcc->GetBlockLength());
            int checked = 0;
            for (size_t b = 0; (b + 1) * h <= s.Mic1.size(); ++b) {
                const float d = gcc->EstimateDelay(&s.Mic1[b * h], &s.Mic2[b * h]);
                // Speech blocks well inside an utterance only.
                const size_t f = b * h / talk.Frame;
                const bool active =
                    source == &noise || (f + 2 < talk.Active.size() && f > 1 && talk.Active[f] &&
                                         talk.Active[f - 2] && talk.Active[f + 2]);
                if (b >= 4 && active) {
                    ASSERT_NEAR(d, c.delay, c.tolerance)
                        << c.delay << " block " << b << (source == &noise ? " noise" : " speech");
                    ++checked;
                }
            }
            EXPECT_GT(checked, 40) << c.delay;
            EXPECT_FALSE(gcc->HasFailed());
        }
    }
}

TEST(GccDelayEstimatorTest, IdenticalBlocksAndSilenceGiveZero) {
    CVoiceToolbox tools;
    GccPtr gcc = Make(tools);
    ASSERT_TRUE(gcc && gcc->IsStarted());
    const int n = gcc->GetFrameLength();
    EXPECT_EQ(n, 512);
    EXPECT_EQ(gcc->GetBandLow(), 16);
    EXPECT_EQ(gcc->GetBandHigh(), 96);

    // Silence: every denominator is the floor, the correlation is zero and so is the delay.
    const std::vector<float> zero(size_t(gcc->GetBlockLength()), 0.0f);
    EXPECT_EQ(gcc->EstimateDelay(zero.data(), zero.data()), 0.0f);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(gcc->Correlation()[i], 0.0f) << i;
    }

    // The same block on both: the peak is lag 0, its neighbours equal, no interpolation offset.
    const std::vector<float> x =
        echotest::StationaryNoise(size_t(gcc->GetBlockLength()), 2000.0, 4u);
    for (int b = 0; b < 3; ++b) {
        EXPECT_FLOAT_EQ(gcc->EstimateDelay(x.data(), x.data()), 0.0f);
    }
    const float* r = gcc->Correlation();
    for (int i = 1; i < n; ++i) {
        ASSERT_LT(r[i], r[0]) << i;
    }
    EXPECT_NEAR(r[1], r[n - 1], 1e-6f);
    // Coherent in the band, nothing outside it.
    EXPECT_NEAR(gcc->Coherence()[40], 1.0f, 1e-4f);
    EXPECT_EQ(gcc->Coherence()[8], 0.0f);
    EXPECT_EQ(gcc->Coherence()[200], 0.0f);
}

TEST(GccDelayEstimatorTest, EightKilohertzAndFailedAllocations) {
    CVoiceToolbox tools;
    GccPtr half = Make(tools, 8000);
    ASSERT_TRUE(half && half->IsStarted());
    EXPECT_EQ(half->GetFrameLength(), 256);
    EXPECT_EQ(half->GetBlockLength(), 128);
    EXPECT_EQ(half->GetBandLow(), 16);
    EXPECT_EQ(half->GetBandHigh(), 96);
    for (ULONG skip : {0u, 1u}) {
        HxPoolFailTag(HX_TAG("GCC\0"), skip, 1);
        GccPtr gcc = Make(tools);
        HxPoolFailNone();
        ASSERT_TRUE(gcc);
        EXPECT_FALSE(gcc->IsStarted()) << skip;
        EXPECT_EQ(gcc->EstimateDelay(nullptr, nullptr), 0.0f);
    }
}

}  // namespace gcc_delay_estimator_test
