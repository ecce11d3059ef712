// Smart volume: the designed loudness weighting, peak limiting in mode 0, levelling, the
// published gains and levels, and the refusals.
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/virtualizers/stages/SmartVolume.h"
#include "driver/fx/virtualizers/stages/SmartVolumeTables.h"
#include "driver/fx/virtualizers/tests/OwnedBlock.h"

namespace smart_volume_test {

using virtualizers_test::Owned;

// Sums the taps against a rotating phasor, which is the filter's frequency response at one
// frequency. A single tap of 1.0 reads 0 dB, and doubling every tap adds about 6.02 dB. There is
// no floor under the logarithm, so an exact null gives minus infinity.
double MagnitudeDb(const float* taps, int n, double freq, double rate) {
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += double(taps[i]) * std::polar(1.0, -2.0 * M_PI * freq * i / rate);
    }
    return 20.0 * std::log10(std::abs(sum));
}

// `channels` buffers of `samples`.
struct Block {
    // Every channel starts silent, so a test writes just the samples it cares about. The pointers
    // aim into this object's own vectors: a copied Block would still point at the source's
    // samples.
    Block(ULONG channels, ULONG samples) : data(channels, std::vector<float>(samples, 0.0f)) {
        for (ULONG c = 0; c < channels; ++c) {
            ptr[c] = data[c].data();
        }
    }
    // `cycles` is in cycles per sample, the frequency divided by the rate: 1000.0 / 48000 gives a
    // period of 48 samples. Passing the number of samples already played as `start` keeps the
    // phase continuous from one block to the next.
    void Sine(ULONG c, double amplitude, double cycles, ULONG start = 0) {
        for (size_t n = 0; n < data[c].size(); ++n) {
            data[c][n] = float(amplitude * std::sin(2 * M_PI * cycles * double(n + start)));
        }
    }
    std::vector<std::vector<float>> data;
    // Room for eight channels at most; entries past the requested count stay null.
    float* ptr[8] = {};
};

class SmartVolumeTest : public testing::Test {
protected:
    void SetUp() override { params.reset(new CEffectParamBlock(nullptr)); }

    // Gives back a stage whose rate is set before its mode. The stage gets a plain pointer to
    // `params`, through which the tests set the ceiling and read the published gains and levels.
    Owned<CSmartVolume> Make(ULONG channels, LONG capacity, LONG mode, LONG vector = 1,
                             ULONG rate = 48000) {
        Owned<CSmartVolume> sv(CreateSmartVolume(channels, capacity, params.get(), vector));
        EXPECT_TRUE(sv);
        EXPECT_EQ(sv->SetSampleRate(rate), 1);
        sv->SetMode(mode);
        return sv;
    }

    // Owned by the fixture, so it outlives the stages, which are locals of the test bodies. A
    // stage must not be kept beyond its test.
    Owned<CEffectParamBlock> params;
};

TEST(SmartVolumeWeighting, TablesKeepTheirQuotedTaps) {
    struct Row {
        ULONG rate;
        const float* table;
        // Two taps quoted apart from the table, so a table edited by mistake fails here even
        // though the loop below would still agree with it.
        float centre, outer;
    };
    for (const Row& r : {Row{48000, kSmartVolumeWeighting48k, 0.659115f, -0.00145652f},
                         Row{44100, kSmartVolumeWeightingOther, 0.692692f, -0.00165915f},
                         Row{96000, kSmartVolumeWeightingOther, 0.692692f, -0.00165915f}}) {
        SCOPED_TRACE(r.rate);
        Owned<CSmartVolume> sv(CreateSmartVolume(2, 128, nullptr, 0));
        ASSERT_EQ(sv->SetSampleRate(r.rate), 1);
        const float* taps = sv->Taps();
        // The object holds twice the table: 2 x 0.659115 = 1.31823 in the centre at 48000 Hz.
        // Doubling a float is exact, so strict equality is right here.
        EXPECT_EQ(taps[50], 2 * r.centre);
        // Both ends keep the table's tap, 48000 Hz included: the filter stays symmetric.
        EXPECT_EQ(taps[0], 2 * r.outer);
        EXPECT_EQ(taps[100], 2 * r.outer);
        for (int k = 0; k < 101; ++k) {
            EXPECT_EQ(taps[k], 2 * r.table[k]) << k;
            EXPECT_EQ(taps[k], taps[100 - k]) << k;
        }
        // The second call reports success but must leave the taps alone. The 48000 Hz row is the
        // one that proves it, since 96000 and 44100 Hz share a table and would look the same after
        // a reload.
        EXPECT_EQ(sv->SetSampleRate(44100), 1);  // once per object
        EXPECT_EQ(sv->Taps()[50], 2 * r.centre);
    }
}

TEST(SmartVolumeWeighting, GivesTheLoudnessResponse) {
    struct Point {
        double freq, db;
    };
    // The highest point, 20000 Hz, still lies under half of the lower rate, 22050 Hz, so one list
    // serves both tables.
    const Point points[] = {{20, -12}, {35, -12}, {50, -12}, {200, -6.5}, {1000, 6},
                            {2000, 7}, {3000, 7}, {4000, 7}, {12000, 2},  {20000, -3.5}};
    struct Rate {
        double rate;
        const float* table;
    };
    for (const Rate& r :
         {Rate{48000, kSmartVolumeWeighting48k}, Rate{44100, kSmartVolumeWeightingOther}}) {
        float taps[101];
        for (int k = 0; k < 101; ++k) {
            // The same doubling the stage applies; without it every point would read about 6 dB
            // low.
            taps[k] = 2 * r.table[k];
        }
        for (const Point& p : points) {
            EXPECT_NEAR(MagnitudeDb(taps, 101, p.freq, r.rate), p.db, 0.75)
                << p.freq << " Hz at " << r.rate;
        }
        // Rising through the bass, a plateau at 2 to 4 kHz, falling above.
        EXPECT_LT(MagnitudeDb(taps, 101, 100, r.rate), MagnitudeDb(taps, 101, 300, r.rate));
        EXPECT_GT(MagnitudeDb(taps, 101, 3000, r.rate), MagnitudeDb(taps, 101, 8000, r.rate));
        EXPECT_GT(MagnitudeDb(taps, 101, 8000, r.rate), MagnitudeDb(taps, 101, 16000, r.rate));
    }
}

TEST_F(SmartVolumeTest, ModeZeroPullsAPeakUnderTheCeilingWithinOneBlock) {
    // About half of full scale, so a peak of 32767 needs a gain of 16384 / 32767, roughly
    // 0.500015.
    params->m_nLevelCeiling = 16384;
    Owned<CSmartVolume> sv = Make(2, 512, 0);
    const float gains[2] = {1.0f, 1.0f};
    sv->SetChannelGains(gains);
    Block b(2, 512);
    b.Sine(0, 32767, 0.25 + 1.0 / 2048, 0);
    b.data[0][0] = 32767.0f;  // its full-scale peak
    ASSERT_EQ(sv->Process(b.ptr, 512), 1);
    EXPECT_FLOAT_EQ(sv->AppliedGain(0), 16384.0f / 32767.0f);
    EXPECT_FLOAT_EQ(params->m_afChannelGain[0], 16384.0f / 32767.0f);
    // The published level is the peak after the gain: 32767 x 0.500015 comes back to the ceiling.
    EXPECT_EQ(params->m_aChannelLevel[0], 16384);
    EXPECT_EQ(sv->AppliedGain(1), 1.0f);  // silent channel untouched

    // Quiet blocks: the peak holds for the 20-block window, then the gain climbs back by
    // 1/10240 of the gap per sample.
    Block quiet(2, 512);
    // The loud block and these 19 quiet ones fill the 20-block window, so the old peak still rules
    // the gain. The next quiet block pushes it out.
    for (int i = 0; i < 19; ++i) {
        ASSERT_EQ(sv->Process(quiet.ptr, 512), 1);
        EXPECT_FLOAT_EQ(sv->AppliedGain(0), 16384.0f / 32767.0f) << i;
    }
    ASSERT_EQ(sv->Process(quiet.ptr, 512), 1);
    const float b0 = 16384.0f / 32767.0f;
    // 512 samples at 1/10240 of the gap each recover 5 percent of it: 0.500015 + 0.05 x 0.499985
    // is about 0.525014.
    EXPECT_NEAR(sv->AppliedGain(0), b0 + 512 * (1.0f - b0) / 10240, 1e-6);
}

TEST_F(SmartVolumeTest, PublishesTheExpectedPeakClamped) {
    Owned<CSmartVolume> sv = Make(2, 128, 0);
    params->m_nLevelCeiling = 0x7FFFFFFF;  // no limiting
    const float gains[2] = {1.0f, 1.0f};
    sv->SetChannelGains(gains);
    Block b(2, 128);
    b.data[0][7] = 40000.0f;
    b.data[1][7] = -1234.0f;
    ASSERT_EQ(sv->Process(b.ptr, 128), 1);
    // The measured peak keeps its real value of 40000; the limit of 32767 applies to the level
    // published in the parameter block.
    EXPECT_EQ(sv->ShortPeak(0), 40000.0f);
    EXPECT_EQ(params->m_aChannelLevel[0], 32767);
    // Levels are magnitudes, so a peak of -1234 is published as 1234.
    EXPECT_EQ(params->m_aChannelLevel[1], 1234);
    // At unity gain the sample leaves as it came: clamping the published level must not clip the
    // audio.
    EXPECT_EQ(b.data[0][7], 40000.0f);
}

TEST_F(SmartVolumeTest, UserGainsTakeEffectWithinOneBlock) {
    Owned<CSmartVolume> sv = Make(2, 128, 0);
    Block b(2, 128);
    b.Sine(0, 1000, 0.01);
    b.Sine(1, 1000, 0.01);
    const float gains[2] = {0.5f, -2.0f};  // a negative gain counts as 0
    sv->SetChannelGains(gains);
    ASSERT_EQ(sv->Process(b.ptr, 128), 1);
    EXPECT_EQ(sv->AppliedGain(0), 0.5f);
    EXPECT_EQ(sv->TargetGain(1), 0.0f);
    EXPECT_EQ(sv->AppliedGain(1), 0.0f);
    EXPECT_EQ(params->m_afChannelGain[1], 0.0f);
    // Process works in place, so the buffers now hold scaled samples and need a fresh tone.
    b.Sine(0, 1000, 0.01);
    b.Sine(1, 1000, 0.01);
    ASSERT_EQ(sv->Process(b.ptr, 128), 1);
    // Checked on the second block, where the gain is constant from the first sample. The first
    // block contains the move to the new gains, so there the test looks at the gain reached and
    // not at single samples.
    for (int n = 0; n < 128; ++n) {
        EXPECT_EQ(b.data[1][n], 0.0f) << n;
        EXPECT_FLOAT_EQ(b.data[0][n], 0.5f * float(1000 * std::sin(2 * M_PI * 0.01 * n)));
    }
}

TEST_F(SmartVolumeTest, LevellingOnSilenceTargetsTheSquaredUserGain) {
    Owned<CSmartVolume> sv = Make(1, 128, 1);
    const float gains[1] = {0.5f};
    sv->SetChannelGains(gains);
    Block b(1, 128);
    ASSERT_EQ(sv->Process(b.ptr, 128), 1);
    // With nothing to measure the target is the user gain times itself: 0.5 x 0.5 = 0.25. Mode 0
    // would settle at 0.5 for the same setting.
    EXPECT_EQ(sv->TargetGain(0), 0.25f);
    EXPECT_EQ(sv->AppliedGain(0), 0.25f);  // settling: the first blocks complete at once
}

TEST_F(SmartVolumeTest, LevellingBringsLoudMusicDownAndCapsANewUserGain) {
    // A 1 kHz tone at -6 dB, weighted up by about 6 dB: well above the ceiling.
    Owned<CSmartVolume> sv = Make(1, 512, 1);
    const float one[1] = {1.0f};
    sv->SetChannelGains(one);
    Block b(1, 512);
    // 40 blocks of 512 are 20480 samples, about 0.43 s at 48 kHz, enough for the gain to settle on
    // a steady tone.
    for (int i = 0; i < 40; ++i) {
        b.Sine(0, 16384, 1000.0 / 48000, ULONG(i) * 512);
        ASSERT_EQ(sv->Process(b.ptr, 512), 1);
    }
    // Weighted peak M ~ 16384 x 2: the loudness target is sqrt(32768 / M), about 1.
    const float levelled = sv->AppliedGain(0);
    // The band leaves room for the filter's tolerance: a gain of 0.9 would mean a weighted peak
    // near 40450, and 1.1 one near 27080.
    EXPECT_GT(levelled, 0.9f);
    EXPECT_LT(levelled, 1.1f);

    // Halving the user gain caps the target at half the applied gain, within one block.
    const float half[1] = {0.5f};
    sv->SetChannelGains(half);
    b.Sine(0, 16384, 1000.0 / 48000, 40 * 512);
    ASSERT_EQ(sv->Process(b.ptr, 512), 1);
    EXPECT_NEAR(sv->AppliedGain(0), 0.5f * levelled, 1e-3);
}

TEST_F(SmartVolumeTest, VectorAndScalarLoopsAgree) {
    // 128 divides into groups of four; 22 is five groups and two samples over, so the vector
    // version must also handle a remainder.
    for (ULONG samples : {128u, 22u}) {
        // Both stages write to the same parameter block, each overwriting what the other
        // published. The comparison therefore uses the samples and each stage's own peak, not
        // `params`.
        Owned<CSmartVolume> vec = Make(2, 128, 0, 1);
        Owned<CSmartVolume> sca = Make(2, 128, 0, 0);
        params->m_nLevelCeiling = 20000;
        Block a(2, samples), b(2, samples);
        for (int i = 0; i < 30; ++i) {
            for (ULONG c = 0; c < 2; ++c) {
                // Three blocks at 30000 exceed the ceiling of 20000 and force limiting; the later
                // ones at 4000 take both loops through the hold and recovery.
                a.Sine(c, i < 3 ? 30000 : 4000, 0.031 * (c + 1), ULONG(i) * samples);
                // Equal sizes let the vector reuse its storage, so the pointers in `b.ptr` stay
                // valid.
                b.data[c] = a.data[c];
            }
            // The loudest sample in the last three, outside any group of four.
            a.data[0][samples - 1] = b.data[0][samples - 1] = i == 0 ? 32000.0f : 0.0f;
            ASSERT_EQ(vec->Process(a.ptr, samples), 1);
            ASSERT_EQ(sca->Process(b.ptr, samples), 1);
            // Exact equality on purpose: the gain carries over between blocks, so even a rounding
            // difference could grow from one to the next.
            EXPECT_EQ(a.data, b.data) << samples << " block " << i;
        }
        EXPECT_EQ(vec->ShortPeak(0), sca->ShortPeak(0));
    }
}

TEST_F(SmartVolumeTest, RefusesBlocksBeyondItsCapacity) {
    Owned<CSmartVolume> sv = Make(2, 128, 0);
    const float gains[2] = {0.5f, 0.5f};
    sv->SetChannelGains(gains);
    Block b(2, 256);
    b.Sine(0, 1000, 0.01);
    // A gain of 0.5 was requested, so a refused call that had processed even part of the block
    // would show up as changed samples.
    const auto before = b.data;
    EXPECT_EQ(sv->Process(b.ptr, 256), 0);
    EXPECT_EQ(sv->Process(b.ptr, 0), 0);
    EXPECT_EQ(b.data, before);
}

TEST_F(SmartVolumeTest, RunsWithoutItsFiltersWhenThePoolIsShort) {
    for (ULONG skip = 0; skip < 6; ++skip) {
        Owned<CSmartVolume> sv(CreateSmartVolume(2, 128, params.get(), 1));
        // Armed after the object exists, so it hits the allocations of SetSampleRate. `skip` moves
        // the failure from the first allocation to the sixth, which covers cleanup after each
        // partial setup.
        HxPoolFailTag(kFxPoolTag, skip, 1);
        EXPECT_EQ(sv->SetSampleRate(48000), 0) << skip;
        HxPoolFailNone();
        EXPECT_FALSE(sv->IsReady());
        sv->SetMode(1);
        const float gains[2] = {0.5f, 0.5f};
        sv->SetChannelGains(gains);
        Block b(2, 128);
        b.Sine(0, 1000, 0.01);
        EXPECT_EQ(sv->Process(b.ptr, 128), 1);
        // The input is a tone, yet the gain is 0.5 x 0.5, as on silence.
        EXPECT_EQ(sv->AppliedGain(0), 0.25f);    // no weighted measure: the silence rule
        // A failed setup must not count as the one that fixes the taps; otherwise the object could
        // not recover.
        EXPECT_EQ(sv->SetSampleRate(48000), 1);  // a later call can still set it up
    }
}

}  // namespace smart_volume_test
