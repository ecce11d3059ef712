// Virtual speaker placement: the layouts and delay lines, distance compensation, the bass
// path with and without an LFE output, re-panning onto moved speakers, the settings the
// parameter block brings and the positions and delays it refuses.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/virtualizers/speaker/VirtualSpeaker.h"
#include "driver/fx/virtualizers/tests/OwnedBlock.h"

namespace virtual_speaker_test {

using virtualizers_test::Owned;

// Eight chain channels of `frames` samples each.
struct Channels {
    explicit Channels(size_t frames = 128) : data(8, std::vector<float>(frames, 0.0f)) {}
    // Pointers to block b (128 frames) of every channel.
    float* const* Block(size_t b) {
        for (int c = 0; c < 8; ++c) {
            ptr[c] = data[c].data() + b * 128;
        }
        return ptr;
    }
    std::vector<std::vector<float>> data;
    float* ptr[8];
};

// Amplitude of the component at `freq` Hz in x[from..].
double ToneAmplitude(const std::vector<float>& x, size_t from, double freq, double rate) {
    double re = 0, im = 0;
    for (size_t i = from; i < x.size(); ++i) {
        re += x[i] * std::cos(2 * M_PI * freq * double(i) / rate);
        im -= x[i] * std::sin(2 * M_PI * freq * double(i) / rate);
    }
    return 2 * std::hypot(re, im) / double(x.size() - from);
}

class VirtualSpeakerTest : public testing::Test {
protected:
    void SetUp() override { params.reset(new CEffectParamBlock(nullptr)); }

    // An initialised instance at 48 kHz with pan law 1 and the block's settings.
    Owned<CVirtualSpeaker> Make(ULONG layout, bool lfe, float rate = 48000.0f) {
        Owned<CVirtualSpeaker> vs(
            CreateVirtualSpeaker(params.get(), layout, lfe ? 1 : 0, 100.0f, rate, 0, 0, 1));
        EXPECT_TRUE(vs);
        EXPECT_EQ(vs->Init(), 1);
        return vs;
    }

    void SetMode(LONG effect, LONG distance) {
        params->m_aVSpeakerMode[0] = effect;
        params->m_nVSpeakerDistance = distance;
        params->MarkVSpeakerDirty(kVSpeakerModeDirty | kVSpeakerDistanceDirty);
    }

    void Run(CVirtualSpeaker& vs, Channels& ch) {
        for (size_t b = 0; b < ch.data[0].size() / 128; ++b) {
            ASSERT_EQ(vs.Process(ch.Block(b), 128), 1);
        }
    }

    Owned<CEffectParamBlock> params;
};

TEST_F(VirtualSpeakerTest, LayoutsAndDelayLines) {
    struct Row {
        ULONG layout;
        float rate;
        ULONG length;
    };
    for (const Row& r :
         {Row{2, 48000, 961}, Row{4, 44100, 883}, Row{5, 96000, 1921}, Row{7, 48000, 961}}) {
        SCOPED_TRACE(r.layout);
        Owned<CVirtualSpeaker> vs = Make(r.layout, r.layout != 2, r.rate);
        EXPECT_EQ(vs->MainChannels(), r.layout);
        EXPECT_EQ(vs->DelayLength(), r.length);
        EXPECT_TRUE(vs->IsAllAtDefault());
        EXPECT_EQ(vs->Azimuth(7), 90.0f);
    }
    const float defaults7[] = {-30, 30, -90, 90, 0, -135, 135};
    Owned<CVirtualSpeaker> seven = Make(7, true);
    for (ULONG i = 0; i < 7; ++i) {
        EXPECT_EQ(seven->Azimuth(i), defaults7[i]);
    }
    Owned<CVirtualSpeaker> four = Make(4, false);
    EXPECT_EQ(four->Azimuth(2), -135.0f);

    for (ULONG bad : {0u, 1u, 3u, 6u, 8u}) {
        Owned<CVirtualSpeaker> vs(
            CreateVirtualSpeaker(params.get(), bad, 1, 100.0f, 48000.0f, 0, 0, 1));
        EXPECT_EQ(vs->Init(), 0) << bad;
    }
}

TEST_F(VirtualSpeakerTest, AFailedInitReleasesEverything) {
    // 7 main channels and the LFE: a high band, a low band and a crossover each, then 7 lines.
    for (ULONG skip = 0; skip < 8 * 3 + 7; ++skip) {
        Owned<CVirtualSpeaker> vs(
            CreateVirtualSpeaker(params.get(), 7, 1, 100.0f, 48000.0f, 0, 0, 1));
        HxPoolFailTag(kFxPoolTag, skip, 1);
        const int ok = vs->Init();
        HxPoolFailNone();
        EXPECT_EQ(ok, 0) << skip;
        Channels ch;
        EXPECT_EQ(vs->Process(ch.Block(0), 128), 0);
    }
}

TEST_F(VirtualSpeakerTest, NearerSpeakersAreDelayedAndAttenuated) {
    // Distances 1, 1, 3, 3 at the default azimuths: only delays and gains apply.
    Owned<CVirtualSpeaker> vs = Make(4, false);
    SetMode(0, 1);
    const float distances[8] = {1, 1, 3, 3, 0, 0, 0, 1};
    const float azimuths[8] = {-45, 45, -135, 135, 0, 0, 0, 90};
    ASSERT_EQ(vs->SetPositions(distances, azimuths), 1);
    EXPECT_TRUE(vs->IsAllAtDefault());
    EXPECT_EQ(vs->DelayOf(0), 279u);  // trunc(2 m x 48000 / 343)
    EXPECT_EQ(vs->DelayOf(1), 279u);
    EXPECT_EQ(vs->DelayOf(2), 0u);
    EXPECT_FLOAT_EQ(vs->DistanceRatio(0), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(vs->DistanceRatio(3), 1.0f);

    Channels ch(512);
    ch.data[0][10] = 3.0f;
    ch.data[2][10] = 1.0f;
    Run(*vs, ch);
    EXPECT_NEAR(ch.data[0][10 + 279], 1.0f, 1e-6);
    EXPECT_NEAR(ch.data[0][10], 0.0f, 1e-9);
    EXPECT_NEAR(ch.data[2][10], 1.0f, 1e-6);
    double energy = 0;
    for (float v : ch.data[0]) {
        energy += double(v) * v;
    }
    EXPECT_NEAR(energy, 1.0, 1e-5);  // only the delayed impulse
}

TEST_F(VirtualSpeakerTest, RefusesPositionsItCannotServe) {
    Owned<CVirtualSpeaker> vs = Make(4, true);
    const float az[8] = {-45, 45, -135, 135, 0, 0, 0, 90};
    const float good[8] = {1, 1, 3, 3, 0, 0, 0, 1};
    ASSERT_EQ(vs->SetPositions(good, az), 1);

    const float nan = NAN;
    struct Row {
        const char* what;
        float distances[8];
        float azimuths[8];
    };
    const Row rows[] = {
        {"spread over 6.86 m", {1, 1, 8, 8, 0, 0, 0, 1}, {-45, 45, -135, 135, 0, 0, 0, 90}},
        {"a speaker at 0 m", {0, 1, 1, 1, 0, 0, 0, 1}, {-45, 45, -135, 135, 0, 0, 0, 90}},
        {"a NaN distance", {1, nan, 1, 1, 0, 0, 0, 1}, {-45, 45, -135, 135, 0, 0, 0, 90}},
        {"a NaN azimuth", {1, 1, 1, 1, 0, 0, 0, 1}, {-45, nan, -135, 135, 0, 0, 0, 90}},
        {"a NaN LFE distance", {1, 1, 1, 1, 0, 0, 0, nan}, {-45, 45, -135, 135, 0, 0, 0, 90}},
        {"an infinite distance",
         {1, 1, INFINITY, 1, 0, 0, 0, 1},
         {-45, 45, -135, 135, 0, 0, 0, 90}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(vs->SetPositions(r.distances, r.azimuths), 0) << r.what;
        EXPECT_EQ(vs->DelayOf(0), 279u) << r.what;
        EXPECT_FLOAT_EQ(vs->DistanceRatio(0), 1.0f / 3.0f) << r.what;
        EXPECT_EQ(vs->Distance(2), 3.0f) << r.what;
    }

    // Through the block's x/y positions: a NaN coordinate and a speaker on the listener.
    for (float bad : {nan, 0.0f}) {
        for (ULONG i = 0; i < 8; ++i) {
            params->m_afVSpeakerPosA[i] = 1.0f;
            params->m_afVSpeakerPosB[i] = 1.0f;
        }
        params->m_afVSpeakerPosA[1] = bad;
        params->m_afVSpeakerPosB[1] = bad == 0.0f ? 0.0f : 1.0f;
        params->MarkVSpeakerDirty(kVSpeakerPositionsDirty);
        Channels ch;
        ASSERT_EQ(vs->Process(ch.Block(0), 128), 1);
        EXPECT_EQ(vs->DelayOf(0), 279u);
        EXPECT_EQ(vs->Distance(2), 3.0f);
    }
}

TEST_F(VirtualSpeakerTest, TakesPositionsFromTheBlock) {
    Owned<CVirtualSpeaker> vs = Make(2, false);
    // Speakers 2 m out at -90 and 60 degrees; the LFE distance is x[7].
    params->m_afVSpeakerPosA[0] = -2.0f;
    params->m_afVSpeakerPosB[0] = 0.0f;
    params->m_afVSpeakerPosA[1] = 2.0f * std::sin(float(M_PI) / 3.0f);
    params->m_afVSpeakerPosB[1] = 2.0f * std::cos(float(M_PI) / 3.0f);
    params->MarkVSpeakerDirty(kVSpeakerPositionsDirty);
    Channels ch;
    ASSERT_EQ(vs->Process(ch.Block(0), 128), 1);
    EXPECT_FLOAT_EQ(vs->Azimuth(0), -90.0f);
    EXPECT_NEAR(vs->Azimuth(1), 60.0f, 1e-4);
    EXPECT_NEAR(vs->Distance(1), 2.0f, 1e-6);
    EXPECT_FALSE(vs->IsAllAtDefault());
    // Behind the listener: y < 0 adds 180 degrees, then the azimuth is wrapped.
    const float x[8] = {-1, 1, 0, 0, 0, 0, 0, 0};
    const float y[8] = {-1, -1, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(vs->SetPositionsXY(x, y), 1);
    EXPECT_NEAR(vs->Azimuth(0), -135.0f, 1e-4);
    EXPECT_NEAR(vs->Azimuth(1), 135.0f, 1e-4);
}

TEST_F(VirtualSpeakerTest, RepansDefaultDirectionsOntoMovedSpeakers) {
    struct Row {
        LONG panLaw;
        float lower, upper;
    };
    // Speakers at -60 and 60: the left default (-30) lies 30 degrees up from -60 on a
    // 120-degree arc; the linear law gives 3/4 and 1/4, the arc-cosine law 2/3 and 1/3.
    for (const Row& r : {Row{0, 0.75f, 0.25f}, Row{1, 2.0f / 3.0f, 1.0f / 3.0f}}) {
        Owned<CVirtualSpeaker> vs(
            CreateVirtualSpeaker(params.get(), 2, 0, 100.0f, 48000.0f, 0, 0, r.panLaw));
        ASSERT_EQ(vs->Init(), 1);
        const float d[8] = {1, 1, 0, 0, 0, 0, 0, 1};
        const float az[8] = {-60, 60, 0, 0, 0, 0, 0, 90};
        ASSERT_EQ(vs->SetPositions(d, az), 1);
        EXPECT_EQ(vs->LowerSpeaker(0), 0u);
        EXPECT_EQ(vs->UpperSpeaker(0), 1u);
        EXPECT_NEAR(vs->LowerGain(0), r.lower, 1e-6);
        EXPECT_NEAR(vs->UpperGain(0), r.upper, 1e-6);
    }
    // A default direction exactly on a speaker keeps all of its signal there.
    Owned<CVirtualSpeaker> vs = Make(4, false);
    const float d[8] = {1, 1, 1, 1, 0, 0, 0, 1};
    const float az[8] = {-30, 45, -135, 135, 0, 0, 0, 90};
    ASSERT_EQ(vs->SetPositions(d, az), 1);
    EXPECT_EQ(vs->LowerSpeaker(1), 1u);
    EXPECT_EQ(vs->UpperSpeaker(1), 1u);
    EXPECT_EQ(vs->LowerGain(1), 1.0f);
    EXPECT_EQ(vs->UpperGain(1), 0.0f);

    // With the distance switch on the moved layout pans: front left (default -45) now falls
    // between the rear left speaker (-135) and the moved front left (-30).
    SetMode(0, 1);
    Channels ch(256);
    ch.data[0][5] = 1.0f;
    Run(*vs, ch);
    EXPECT_EQ(vs->LowerSpeaker(0), 2u);
    EXPECT_EQ(vs->UpperSpeaker(0), 0u);
    EXPECT_NEAR(ch.data[2][5], vs->LowerGain(0), 1e-6);
    EXPECT_NEAR(ch.data[0][5], vs->UpperGain(0), 1e-6);
    EXPECT_NEAR(vs->LowerGain(0) + vs->UpperGain(0), 1.0f, 1e-6);
}

TEST_F(VirtualSpeakerTest, SendsTheLowBandToTheBassPath) {
    // Channel 2 (not bass-capable) carries 40 Hz and 4 kHz; its low band leaves it for the
    // bass-capable fronts at -4.5 dB, or for the LFE at -10 dB when there is one.
    struct Row {
        bool lfe;
        double front, lfeOut;
    };
    for (const Row& r : {Row{false, 0.5956621, 0.0}, Row{true, 0.0, 0.31622776}}) {
        SCOPED_TRACE(r.lfe);
        Owned<CVirtualSpeaker> vs = Make(4, r.lfe);
        SetMode(1, 0);
        Channels ch(128 * 150);
        for (size_t n = 0; n < ch.data[2].size(); ++n) {
            ch.data[2][n] = float(1000 * std::sin(2 * M_PI * 40 * n / 48000.0) +
                                  1000 * std::sin(2 * M_PI * 4000 * n / 48000.0));
        }
        Run(*vs, ch);
        const size_t from = 128 * 50;
        EXPECT_LT(ToneAmplitude(ch.data[2], from, 40, 48000), 30);
        EXPECT_NEAR(ToneAmplitude(ch.data[2], from, 4000, 48000), 1000, 5);
        EXPECT_NEAR(ToneAmplitude(ch.data[0], from, 40, 48000), 1000 * r.front, 25);
        EXPECT_NEAR(ToneAmplitude(ch.data[1], from, 40, 48000), 1000 * r.front, 25);
        EXPECT_LT(ToneAmplitude(ch.data[0], from, 4000, 48000), 5);
        EXPECT_NEAR(ToneAmplitude(ch.data[5], from, 40, 48000), 1000 * r.lfeOut, 25);
    }
}

TEST_F(VirtualSpeakerTest, BothSwitchesOffLeaveTheChannelsAlone) {
    Owned<CVirtualSpeaker> vs = Make(7, true);
    Channels ch;
    for (int c = 0; c < 8; ++c) {
        for (int n = 0; n < 128; ++n) {
            ch.data[c][n] = float(c * 1000 + n);
        }
    }
    const auto before = ch.data;
    ASSERT_EQ(vs->Process(ch.Block(0), 128), 1);
    EXPECT_EQ(ch.data, before);
    EXPECT_EQ(vs->Process(ch.Block(0), 129), 0);
}

TEST_F(VirtualSpeakerTest, TakesItsSettingsFromTheBlock) {
    Owned<CVirtualSpeaker> vs = Make(7, false);
    EXPECT_EQ(vs->WetGain(), 1.0f);
    EXPECT_EQ(vs->Crossover(), 100.0f);
    EXPECT_TRUE(vs->IsBassCapable(0));
    EXPECT_FALSE(vs->IsBassCapable(2));

    params->m_fVSpeakerGain = 12.0f;
    params->m_nVSpeakerLevel = 250;
    // The seven-speaker layout skips word 5 (the LFE slot): word 6 is main channel 5.
    params->m_aVSpeakerHead[5] = 1;
    params->m_aVSpeakerHead[6] = 1;
    params->MarkVSpeakerDirty(kVSpeakerGainDirty | kVSpeakerLevelDirty | kVSpeakerHeadDirty);
    Channels ch;
    ASSERT_EQ(vs->Process(ch.Block(0), 128), 1);
    EXPECT_NEAR(vs->WetGain(), 3.98107f, 1e-4);
    EXPECT_EQ(vs->Crossover(), 250.0f);
    EXPECT_TRUE(vs->IsBassCapable(5));
    EXPECT_FALSE(vs->IsBassCapable(4));
    EXPECT_EQ(params->m_nVSpeakerDirty, 0u);

    // Out of range: the previous values stay.
    params->m_fVSpeakerGain = 12.5f;
    params->m_nVSpeakerLevel = 39;
    params->MarkVSpeakerDirty(kVSpeakerGainDirty | kVSpeakerLevelDirty);
    ASSERT_EQ(vs->Process(ch.Block(0), 128), 1);
    EXPECT_NEAR(vs->WetGain(), 3.98107f, 1e-4);
    EXPECT_EQ(vs->Crossover(), 250.0f);
    params->m_fVSpeakerGain = NAN;
    params->MarkVSpeakerDirty(kVSpeakerGainDirty);
    ASSERT_EQ(vs->Process(ch.Block(0), 128), 1);
    EXPECT_NEAR(vs->WetGain(), 3.98107f, 1e-4);
}

TEST_F(VirtualSpeakerTest, DelaysWinOverPositionsAndStayInTheLine) {
    Owned<CVirtualSpeaker> vs = Make(7, true);
    const float d[8] = {1, 1, 3, 3, 1, 1, 1, 1};
    const float az[8] = {-20, 30, -90, 90, 0, -135, 135, 90};
    ASSERT_EQ(vs->SetPositions(d, az), 1);
    ASSERT_FALSE(vs->IsAllAtDefault());
    params->m_aVSpeakerDelay[0] = 5;   // centre
    params->m_aVSpeakerDelay[1] = 10;  // surround
    params->m_aVSpeakerDelay[2] = 20;  // back
    params->MarkVSpeakerDirty(kVSpeakerDelaysDirty);
    Channels ch;
    ASSERT_EQ(vs->Process(ch.Block(0), 128), 1);
    EXPECT_TRUE(vs->IsAllAtDefault());
    EXPECT_EQ(vs->DelayOf(0), 0u);
    EXPECT_EQ(vs->DelayOf(2), 480u);
    EXPECT_EQ(vs->DelayOf(4), 240u);
    EXPECT_EQ(vs->DelayOf(6), 960u);
    EXPECT_EQ(vs->OutputGain(0), 1.0f);
    // Beyond the 20 ms line, or negative, it would read outside it.
    EXPECT_EQ(vs->SetDelays(5, 10, 21), 0);
    EXPECT_EQ(vs->SetDelays(-1, 10, 20), 0);
    EXPECT_EQ(vs->DelayOf(6), 960u);
    // A layout ignores the delays it has no channels for.
    Owned<CVirtualSpeaker> two = Make(2, false);
    EXPECT_EQ(two->SetDelays(500, -3, 99), 1);
    EXPECT_EQ(two->DelayOf(1), 0u);
}

}  // namespace virtual_speaker_test
