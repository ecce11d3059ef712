/*
 * Runs a render client block by block and checks how its upmix, fold-back, widening, reverb and
 * spatialiser stages react to channel layouts and settings. A test writes settings to the stream,
 * lets Start or Apply carry them to the modules, and then looks at enabled sections, gains and
 * unit records, or measures the processed sound. Values a setting write cannot produce are
 * injected through the stream's failing and forced tables. Client and stream live for a whole
 * test, so a setting stays in force across restarts until it is written again, and reverb from one
 * measurement can run into the next.
 */
#include <algorithm>

#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/blocks/UpMixBlocks.h"
#include "mac/engine/spatial/ImpulseResponse.h"
#include "mac/plugin/qrtclient/modules/ReverbAndSpatModule.h"
#include "mac/plugin/qrtclient/modules/UpmixModules.h"
#include "mac/plugin/qrtclient/modules/tests/ModuleTestSupport.h"

namespace {

using namespace module_test;
using namespace QRTClient;
using HalvionQRT2::SphericalCoord;

// Both helpers push interleaved blocks of 512 frames through the fixture's client, so they need a
// started format and they move the engine's state on. A tail left by one call is still there for
// the next.
class SpatialModules : public RenderFixture {
protected:
    // Energy of channel `channel` over `tail` blocks of silence after `on` blocks of noise-like
    // input on the input channels `mask` (bit per interleaved channel).
    // Energy of output channel `channel` over `tail` blocks of silence after `on` blocks of
    // noise, from block `on` + `skip` on.
    double TailEnergy(int on, int tail, size_t channel, int skip = 1) {
        // The seed restarts at 1 on each call, so two calls play identical noise and their
        // energies can be compared directly. With `on` 8, `tail` 24 and `skip` 1, blocks 9 to 31
        // are summed; with `skip` 9 it is blocks 17 to 31, which leaves just the late part of the
        // tail.
        double energy = 0.0;
        uint32_t seed = 1;
        for (int b = 0; b < on + tail; ++b) {
            std::vector<float> x(512 * in, 0.0f);
            if (b < on) {
                for (float& s : x) {
                    seed = seed * 1664525u + 1013904223u;
                    // The shift leaves 24 bits, so the quotient lies in [0, 1) and the sample in
                    // [-0.1, 0.1).
                    s = 0.2f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
                }
            }
            std::vector<float> y(512 * out, 0.0f);
            client.Process(y.data(), x.data(), 512);
            if (b >= on + skip) {
                for (size_t f = 0; f < 512; ++f)
                    energy += static_cast<double>(y[f * out + channel]) * y[f * out + channel];
            }
        }
        return energy;
    }
    // Level of each output channel with a tone on input channel `source` only.
    std::vector<double> LevelsFrom(size_t source, int blocks = 24) {
        std::vector<float> all;
        for (int b = 0; b < blocks; ++b) {
            // The offset runs on across blocks and calls, so the tone keeps its phase and has no
            // jump at a block edge that would add energy of its own.
            std::vector<float> t = Tone(512, 1, 500.0, 0.2f, m_offset);
            m_offset += 512;
            std::vector<float> x(512 * in, 0.0f);
            for (size_t f = 0; f < 512; ++f)
                x[f * in + source] = t[f];
            std::vector<float> y(512 * out, 0.0f);
            client.Process(y.data(), x.data(), 512);
            // The first half is left out to let filters settle. With 24 blocks, blocks 12 to 23
            // are measured, 6144 frames per channel.
            if (b >= blocks / 2)
                all.insert(all.end(), y.begin(), y.end());
        }
        std::vector<double> levels;
        for (size_t c = 0; c < out; ++c)
            levels.push_back(RmsDb(all, out, c));
        return levels;
    }
};

TEST_F(SpatialModules, FoldBackByLayouts) {
    struct Row {
        const char* name;
        uint32_t inMask;
        uint16_t inChannels;
        uint32_t outMask;
        uint16_t outChannels;
        bool upmix;
        bool passthrough, to20, to51;
        float gain;
    } rows[] = {
        {"upmix wanted", 0x3, 2, 0x63F, 8, true, true, false, false, 1.0f},
        {"stereo to stereo", 0x3, 2, 0x3, 2, false, true, false, false, 1.0f},
        {"stereo to 5.1", 0x3, 2, 0x3F, 6, false, false, true, false, 0.70710677f},
        {"5.1 to 7.1", 0x3F, 6, 0x63F, 8, false, false, false, true, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stream.WriteSetting(kHvSet_UpmixState, row.upmix);
        Start(row.inMask, row.inChannels, row.outMask, row.outChannels);
        EXPECT_EQ(Enabled("no_upmix_downmix_stage/passthrough_section"), row.passthrough);
        EXPECT_EQ(Enabled("no_upmix_downmix_stage/downmix_To_20_section"), row.to20);
        EXPECT_EQ(Enabled("no_upmix_downmix_stage/downmix_To_51_section"), row.to51);
        EXPECT_FLOAT_EQ(
            Section("gain_norm_before_downmix_to_20_stage/passthtough_section")->GetGain(),
            row.gain);
    }
}

TEST_F(SpatialModules, WideningOnlyForStereoInAndOut) {
    stream.WriteSetting(kHvSet_StereoWideningState, true);
    // The setting stays on for both starts and the output is the default in both, so the input
    // layout alone decides which section runs.
    Start(0x3F, 6);
    EXPECT_FALSE(Enabled("widening_stage/widening"));
    EXPECT_TRUE(Enabled("widening_stage/no_widening"));
    Start(0x3, 2);
    EXPECT_TRUE(Enabled("widening_stage/widening"));
    EXPECT_FALSE(Enabled("widening_stage/no_widening"));
}

TEST_F(SpatialModules, UpmixRecordStartValuesTruncationAndRefusal) {
    using UpmixRecord = HalvionQRT2::SBP::UpMix8FromAny::UserSettings;
    const char* path = "upmix_stage/upmix";
    // This read fails during the start, yet the start must go through and the record must hold 1.0
    // for fCoef.
    stream.failing.insert(kHvSet_AmbientExtractFactor);
    stream.WriteSetting(kHvSet_AmbientExtractSmoothSec, 0.2f);
    stream.WriteSetting(kHvSet_LowFreqExtractFreqHz, 150.0f);
    Start();
    EXPECT_EQ(Record<UpmixRecord>(path).fAmbientSmooth, 0.2f);
    EXPECT_EQ(Record<UpmixRecord>(path).fCoef, 1.0f);
    EXPECT_EQ(Record<UpmixRecord>(path).uSubCutoff, 177u);
    EXPECT_EQ(Record<UpmixRecord>(path).fCenterSmooth, 0.05f);
    stream.failing.clear();
    // The record keeps whole hertz: 177.9 loses its fraction and is not rounded up to 178.
    stream.WriteSetting(kHvSet_LowFreqExtractFreqHz, 177.9f);
    Apply();
    EXPECT_EQ(Record<UpmixRecord>(path).uSubCutoff, 177u);

    // A negative smoothing time is refused by the engine: the previous record stays.
    stream.forced[kHvSet_AmbientExtractSmoothSec] = -1.0f;
    CUpmixTo71Module* upmix = Module<CUpmixTo71Module>();
    // The refusal shows in the result of Update alone. SettingChanged still returns 0 and reports
    // a change for the same value, so a caller can't learn of the refusal there; the 0.2 from the
    // start is what the record keeps.
    EXPECT_NE(upmix->Update(), 0);
    bool changed = false;
    EProcessingLoad load = eProcessingLoad_Heavy;
    EXPECT_EQ(upmix->SettingChanged(kHvSet_AmbientExtractSmoothSec, &changed, &load), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Record<UpmixRecord>(path).fAmbientSmooth, 0.2f);
}

TEST_F(SpatialModules, RoutingCases) {
    struct Row {
        const char* name;
        uint32_t inMask;
        uint16_t inChannels;
        uint32_t outMask;
        uint16_t outChannels;
        bool widening, halvion;
        bool spatial, to20, to51, lowpass;
        float centerGain;
    } rows[] = {
        {"headphones stereo", 0x3, 2, 0x3, 2, false, true, false, true, false, false, 0.70710677f},
        {"widening", 0x3, 2, 0x3, 2, true, true, true, false, false, false, 1.0f},
        {"7.1 input", 0x63F, 8, 0x3, 2, false, true, true, false, false, true, 1.0f},
        {"5.1 output", 0x63F, 8, 0x3F, 6, false, true, false, false, true, true, 1.0f},
        {"halvion off", 0x63F, 8, 0x3, 2, false, false, false, true, false, false, 0.70710677f},
    };
    // Virtual surround and reverb stay on for all rows, so layout, widening and the effects switch
    // make the difference. The spatialiser is expected with the effects on, stereo out, and either
    // a 7.1 input or widening.
    stream.WriteSetting(kHvSet_HpVirtualSurroundState, true);
    stream.WriteSetting(kHvSet_ReverbState, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stream.WriteSetting(kHvSet_StereoWideningState, row.widening);
        stream.WriteSetting(kHvSet_HalvionRenderState, row.halvion);
        Start(row.inMask, row.inChannels, row.outMask, row.outChannels);
        EXPECT_EQ(Enabled("fft_rev_spat_rev_stage/spat_dyn3D_section"), row.spatial);
        // The plain downmix is the exact opposite of the spatialiser: one of the two has to carry
        // the signal, and both at once would double it.
        EXPECT_EQ(Enabled("fft_rev_spat_rev_stage/fft_rev_downmix"), !row.spatial);
        EXPECT_EQ(Enabled("reverb_downmix_stage/downmix_71_to_20_section"), row.to20);
        EXPECT_EQ(Enabled("reverb_downmix_stage/downmix_71_to_51_section"), row.to51);
        // The reverb bus runs with the effects on, whatever the path.
        EXPECT_EQ(Enabled("reverb_downmix_stage/rev_fir"), row.halvion);
        EXPECT_EQ(Enabled("fft_rev_spat_rev_stage/fft_rev_spat"), row.spatial);
        // The reverb is mixed to the front here just when the spatialiser is not running.
        EXPECT_EQ(Enabled("mix_reverb_to_front_stage/mix_reverb_to_front_section"),
                  row.halvion && !row.spatial);
        // The low-pass goes with the 7.1 input while the effects are on; widened stereo takes the
        // spatial path without it.
        EXPECT_EQ(!Unit0("lowpass_stage/biquad_section")->IsBypassed(), row.lowpass);
        EXPECT_FLOAT_EQ(
            Section("gain_normalization_entry_stage/gain_norm_center_sub_section")->GetGain(),
            row.centerGain);
    }
}

TEST_F(SpatialModules, VariantNamesNoReverbBus) {
    // This module is made beside the client's own ones, so the test has to free it itself.
    auto* variant = new CReverbAndSpatModule(client.GetEngine(), &client, true);
    std::vector<const char*> stages;
    variant->GetStages(&stages);
    // Stage names are C strings, so they are compared by content through std::string; comparing
    // the pointers could miss a match and let the test pass wrongly.
    for (const char* s : {"mono_mix_reverb_stage", "delay_mono_reverb_stage",
                          "mix_reverb_to_front_stage", "lowpass_stage"})
        EXPECT_EQ(std::count_if(stages.begin(), stages.end(),
                                [&](const char* n) { return std::string(n) == s; }),
                  0)
            << s;
    EXPECT_EQ(stages.size(), 5u);
    AModule::Free(variant);
}

TEST_F(SpatialModules, PositionsByLayoutAndClamp) {
    using SpatRecord = HalvionQRT2::SBP::Dynamic3DFIR::UserSettings;
    const char* path = "fft_rev_spat_rev_stage/spat_dyn3D_section";
    // Degrees to radians, pi / 180.
    const float d = 0.017453292f;
    Start(0x63F, 8);
    const SphericalCoord* e = Record<SpatRecord>(path).aStreamCoordinates;
    // Seven positions serve eight channels, as the low-frequency channel has no direction. Left is
    // positive: 150 degrees is the rear left, about 2.618 radians.
    const float expected71[7] = {30 * d, -30 * d, 0, 150 * d, -150 * d, 90 * d, -90 * d};
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(e[k].fAzimuth, expected71[k], 1e-5) << k;
    Start(0x3F, 6);
    e = Record<SpatRecord>(path).aStreamCoordinates;
    // With 5.1 the surround pair takes slots 3 and 4 at 90 degrees to either side, and the last
    // two slots stay at zero.
    const float expected51[7] = {30 * d, -30 * d, 0, 90 * d, -90 * d, 0, 0};
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(e[k].fAzimuth, expected51[k], 1e-5) << k;
    // 200 degrees: held at pi (the store does not clamp to the traits' range).
    stream.forced[kHvSet_ChannelPositionFrontLeft71] = 200.0f;
    // The write marks the setting as changed so that Apply reads it again; the read then yields
    // the forced 200 degrees, about 3.49 radians, instead of 40.
    stream.WriteSetting(kHvSet_ChannelPositionFrontLeft71, 40.0f);
    Apply();
    EXPECT_FLOAT_EQ(Record<SpatRecord>(path).aStreamCoordinates[0].fAzimuth,
                    SphericalCoord::AZIMUTH_MAX);
}

TEST_F(SpatialModules, RoomChangesAreHeavyAndTheRoomsSound) {
    Start();
    CReverbAndSpatModule* spat = Module<CReverbAndSpatModule>();
    bool changed = false;
    // Starts at the opposite of the expected load, so the check proves that the call wrote it. The
    // second call in turn has to bring Heavy back to Light.
    EProcessingLoad load = eProcessingLoad_Light;
    spat->SettingChanged(kHvSet_ReverbFilterId, &changed, &load);
    EXPECT_TRUE(changed);
    EXPECT_EQ(load, eProcessingLoad_Heavy);
    spat->SettingChanged(kHvSet_HalvionRenderState, &changed, &load);
    EXPECT_EQ(load, eProcessingLoad_Light);
    stream.WriteSetting(kHvSet_ReverbState, true);
    stream.WriteSetting(kHvSet_ReverbFilterId, 0L);
    Apply();
    const double studio = TailEnergy(8, 24, 0);
    // The rooms play equally loud; the church rings on where the studio has died away.
    const double studioLate = TailEnergy(8, 24, 0, 9);
    stream.WriteSetting(kHvSet_ReverbFilterId, 4L);
    Apply();
    const double churchLate = TailEnergy(8, 24, 0, 9);
    EXPECT_GT(studio, 0.0);
    EXPECT_GT(churchLate, 2.0 * studioLate);
    // An id outside the rooms loads room 0 (Studio).
    TailEnergy(0, 200, 0);
    stream.forcedLong[kHvSet_ReverbFilterId] = 9;
    EXPECT_EQ(spat->UpdateReverbFilterId(), 0);
    const double fallback = TailEnergy(8, 24, 0);
    // Both runs play the same noise, so the same room must give nearly the same energy.
    EXPECT_NEAR(fallback, studio, studio * 0.05);
}

TEST_F(SpatialModules, ReverbDelayUpToTwoSeconds) {
    // The delay unit keeps two seconds, so 0.1 s is taken and delays the reverb bus.
    using DelayRecord = HalvionQRT2::SBP::Delay::UserSettings;
    Start();
    stream.WriteSetting(kHvSet_ReverbDelaySec, 0.1f);
    EXPECT_EQ(Module<CReverbAndSpatModule>()->UpdateSpatReverbDelay(), 0);
    const DelayRecord& record = Record<DelayRecord>("delay_mono_reverb_stage/delay_section");
    // The record holds the delay as a float in seconds, not as a number of frames.
    EXPECT_EQ(record.delay.m_value.m_value.f, 0.1f);
}

TEST_F(SpatialModules, SpatialisedRearLeftIsLouderOnTheLeft) {
    stream.WriteSetting(kHvSet_HpVirtualSurroundState, true);
    Start(0x63F, 8);
    ASSERT_TRUE(Enabled("fft_rev_spat_rev_stage/spat_dyn3D_section"));
    // In the 0x63F channel order, index 4 is the rear left, after front left, front right, centre
    // and low frequency.
    const std::vector<double> levels = LevelsFrom(4);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_TRUE(std::isfinite(levels[0]) && std::isfinite(levels[1]));
    // Guards the comparison below, which a nearly silent pair of channels could otherwise pass.
    EXPECT_GT(levels[0], -100.0);
    EXPECT_GT(levels[0], levels[1] + 1.0);
}

}  // namespace
