// Voroz Evovaru: pass-through, the stereo voice path, the multichannel centre path, noise
// suppression levels and the band split at high rates.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/enhance/VoiceClarity.h"
#include "driver/fx/engines/tests/EngineTestSupport.h"

namespace voice_clarity_test {

using namespace enginetest;

constexpr INT kRate = 48000;
constexpr size_t kBlock = 256;
// The frame adds full scale x 1e-10 to every sample against denormals.
constexpr float kGuard = 1e-5f;

struct Engine {
    Engine(INT rate, INT channels) { CreateVoiceClarity(rate, channels, &p); }
    ~Engine() {
        if (p != nullptr) {
            p->Destroy();
        }
    }
    IVoiceClarity* operator->() const { return p; }
    IVoiceClarity* p = nullptr;
};

void ExpectDelayed(const std::vector<float>& out, const std::vector<float>& in, size_t delay,
                   float tolerance, const char* what) {
    for (size_t i = 0; i < out.size(); ++i) {
        const float want = i < delay ? 0.0f : in[i - delay];
        ASSERT_NEAR(out[i], want, tolerance) << what << " sample " << i;
    }
}

TEST(VoiceClarityTest, LevelZeroWithoutSuppressionPassesOneBlockLate) {
    for (INT channels : {1, 2, 6, 8}) {
        Engine e(kRate, channels);
        ASSERT_NE(e.p, nullptr);
        e->SetLevel(0);
        e->SetNoiseSuppression(0);
        const Channels in = MusicLike(kBlock * 12 + 100, kRate, channels);
        Channels out = in;
        RunInPlace(e.p, out, 100);  // chunks that do not line up with the blocks
        for (INT c = 0; c < channels; ++c) {
            ExpectDelayed(out[size_t(c)], in[size_t(c)], kBlock, kGuard, "channel");
        }
    }
}

TEST(VoiceClarityTest, SideSignalPassesUnchangedAndACentredVoiceIsRaised) {
    const size_t n = kBlock * 200;
    const std::vector<float> tone = Sine(n, 800.0, kRate, 4000.0);
    for (INT level : {3, 10}) {
        // A pure side signal has no sum: neither emphasis nor voice is added to it.
        Engine side(kRate, 2);
        side->SetLevel(level);
        Channels ch{tone, tone};
        for (auto& v : ch[1]) {
            v = -v;
        }
        const Channels in = ch;
        RunInPlace(side.p, ch, kBlock);
        ExpectDelayed(ch[0], in[0], 2 * kBlock, 0.05f, "left");
        ExpectDelayed(ch[1], in[1], 2 * kBlock, 0.05f, "right");
    }
    // A centred tone in the voice band comes out louder at level 10 than at level 1.
    double amplitude[2];
    for (INT i = 0; i < 2; ++i) {
        Engine e(kRate, 2);
        e->SetLevel(i == 0 ? 1 : 10);
        Channels ch{tone, tone};
        RunInPlace(e.p, ch, kBlock);
        amplitude[i] = ToneAmplitude(ch[0], n - kBlock * 40, kBlock * 32, 800.0, kRate);
    }
    EXPECT_GT(amplitude[1], 1.5 * amplitude[0]);
}

TEST(VoiceClarityTest, FourChannelsStayAligned) {
    Engine e(kRate, 4);
    e->SetLevel(8);
    const size_t n = kBlock * 20;
    std::vector<float> impulse(n, 0.0f);
    impulse[1000] = 10000.0f;
    // Side content in front (no sum, so nothing is added) and an impulse in each rear channel.
    Channels ch{impulse, impulse, impulse, impulse};
    for (auto& v : ch[1]) {
        v = -v;
    }
    const Channels in = ch;
    RunInPlace(e.p, ch, kBlock);
    for (size_t c = 0; c < 4; ++c) {
        ExpectDelayed(ch[c], in[c], 2 * kBlock, 0.05f, "channel");
    }
}

TEST(VoiceClarityTest, MultichannelInputEmphasisesOnlyTheCentre) {
    const size_t n = kBlock * 30;
    Channels in = MusicLike(n, kRate, 8);
    {
        Engine e(kRate, 8);
        e->SetLevel(10);
        Channels out = in;
        RunInPlace(e.p, out, kBlock);
        for (size_t c = 0; c < 8; ++c) {
            if (c == 2) {
                EXPECT_GT(Rms(out[c], kBlock, n - kBlock), 1.5 * Rms(in[c], 0, n - kBlock));
            } else {
                ExpectDelayed(out[c], in[c], kBlock, kGuard, "channel");
            }
        }
    }
    {
        // Eight in, two out: the back pair folds into the sides at -6 dB.
        Engine e(kRate, 8);
        e->Init(kRate, 8, 2, 256);
        e->SetLevel(5);
        Channels ch(8, std::vector<float>(n, 0.0f));
        ch[6] = Sine(n, 300.0, kRate, 10000.0);
        const std::vector<float> back = ch[6];
        RunInPlace(e.p, ch, kBlock);
        std::vector<float> half(n);
        for (size_t i = 0; i < n; ++i) {
            half[i] = 0.50118723f * back[i];
        }
        ExpectDelayed(ch[0], half, kBlock, 0.01f, "left");
        EXPECT_LT(Rms(ch[1], kBlock, n - kBlock), 0.01);
    }
}

TEST(VoiceClarityTest, SuppressionLevelsOneToSixShareTheSixDbFloor) {
    const size_t n = kBlock * 80;
    Channels in{Noise(n, 3000.0, 1), Noise(n, 3000.0, 2)};
    std::vector<Channels> outs;
    for (INT level : {1, 4, 6, 12}) {
        Engine e(kRate, 2);
        e->SetLevel(0);
        e->SetNoiseSuppression(level);
        EXPECT_EQ(e->GetNoiseSuppression(), level);
        Channels out = in;
        RunInPlace(e.p, out, kBlock);
        outs.push_back(out);
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(outs[0], outs[2]);
    EXPECT_NE(outs[0], outs[3]);
    // The suppressors work on the block one hop late: the block delay and the hop.
    EXPECT_LT(Rms(outs[3][0], n / 2, n / 2 - 2 * kBlock),
              Rms(outs[0][0], n / 2, n / 2 - 2 * kBlock));
}

TEST(VoiceClarityTest, SuppressionHandsTheVoiceGainToItsUpperLimit) {
    Engine e(kRate, 2);
    auto* engine = static_cast<CVoiceClarity*>(e.p);
    e->SetLevel(5);
    e->SetNoiseSuppression(3);
    Channels ch = MusicLike(kBlock * 4, kRate, 2);
    RunInPlace(e.p, ch, kBlock);
    EXPECT_NEAR(engine->VoiceGain(), std::pow(10.0, 1.0 / 20.0), 1e-5);  // c - 4 dB at level 5
}

TEST(VoiceClarityTest, LevelsAboveTheRangeAreStoredAndActAsTen) {
    const Channels in = MusicLike(kBlock * 40, kRate, 2);
    Channels out[2];
    INT levels[2] = {10, 25};
    for (INT i = 0; i < 2; ++i) {
        Engine e(kRate, 2);
        e->SetLevel(levels[i]);
        EXPECT_EQ(e->GetLevel(), levels[i]);
        out[i] = in;
        RunInPlace(e.p, out[i], kBlock);
    }
    EXPECT_EQ(out[0], out[1]);
}

TEST(VoiceClarityTest, HighRatesRunTheEngineBelow24kHzAndPassTheBandAbove) {
    const INT rate = 96000;
    Engine e(rate, 2);
    ASSERT_NE(e.p, nullptr);
    auto* engine = static_cast<CVoiceClarity*>(e.p);
    EXPECT_EQ(engine->InternalRate(), 48000);
    e->SetLevel(5);
    const size_t n = 1024 * 40;
    const std::vector<float> high = Sine(n, 40000.0, rate, 5000.0);
    Channels ch{high, high};
    RunInPlace(e.p, ch, 1024);
    const double a = ToneAmplitude(ch[0], n - 1024 * 16, 1024 * 8, 40000.0, rate);
    EXPECT_NEAR(a / 5000.0, 1.0, 0.1);
}

}  // namespace voice_clarity_test
