/*
 * Runs the stream render client with its real modules and checks its gain handling from the
 * settings down to the rendered sound. A test writes settings to the fixture's stream, calls Apply
 * so the modules act on them, then reads gains back from the engine or measures a rendered tone
 * against a level taken before the change. Further tests pin the order of the module list, the
 * short list of a pass-through client, and the path of device settings, which go straight to the
 * modules through DeviceChanged. Start must come before any rendering, since it sets the formats
 * and loads the settings.
 */
#include <algorithm>

#include "mac/plugin/qrtclient/modules/CaptureModules.h"
#include "mac/plugin/qrtclient/modules/GainModules.h"
#include "mac/plugin/qrtclient/modules/ReverbAndSpatModule.h"
#include "mac/plugin/qrtclient/modules/UpmixModules.h"
#include "mac/plugin/qrtclient/modules/ToneModules.h"
#include "mac/plugin/qrtclient/modules/tests/ModuleTestSupport.h"

namespace {

using namespace module_test;
using namespace QRTClient;

class GainModules : public RenderFixture {
protected:
    // Renders a few blocks and tells whether every output sample is exactly zero.
    bool Silent() {
        bool silent = true;
        for (int b = 0; b < 4; ++b) {
            // The tone goes on from the shared offset, so its phase runs on smoothly from earlier
            // Silent and Level calls.
            std::vector<float> x = Tone(512, in, 440.0, 0.5f, m_offset);
            m_offset += 512;
            // The output starts at 1, not 0, so a block that Process leaves unwritten cannot pass
            // for silence.
            std::vector<float> y(512 * out, 1.0f);
            client.Process(y.data(), x.data(), 512);
            // Once a block has failed, the && skips further sample checks, but all four blocks are
            // still rendered and the offset still moves on by 2048 frames.
            silent = silent && std::all_of(y.begin(), y.end(), [](float s) { return s == 0.0f; });
        }
        return silent;
    }
    // Reads the gain held by the engine's section, not the setting. The path must name a section
    // of the graph, as the result is used directly.
    float SectionGain(const char* path) {
        return static_cast<HalvionQRT2::CStageSection*>(client.GetEngine()->GetStageSection(path))
            ->GetGain();
    }
};

TEST_F(GainModules, VolumeSupportMinimumAndMuteAreSilence) {
    Start();
    const double flat = Level(440.0, 8);
    // The drop column counts only in rows that are not silent. The first two rows sit on either
    // side of the limit: -66 dB is the minimum and means a gain of exactly 0, where plain
    // conversion would give about 0.0005, while -65.9 dB is still an ordinary gain.
    struct Row {
        float dB;
        bool mute;
        bool silent;
        double drop;
    } rows[] = {{-66.0f, false, true, 0},
                {-65.9f, false, false, -65.9},
                {0.0f, true, true, 0},
                {0.0f, false, false, 0.0},
                {-20.0f, false, false, -20.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dB);
        // Both settings are written for every row, so the mute of the third row does not leak into
        // the fourth, which expects the flat level again.
        stream.WriteSetting(kHvSet_RenderVolumeSupportDB, row.dB);
        stream.WriteSetting(kHvSet_RenderMute, row.mute);
        Apply();
        if (row.silent) {
            EXPECT_EQ(SectionGain("volumeSupport_stage/volumeSupport"), 0.0f);
            EXPECT_TRUE(Silent());
        } else {
            EXPECT_FLOAT_EQ(SectionGain("volumeSupport_stage/volumeSupport"),
                            CQRTClient::DbToLin(row.dB));
            EXPECT_NEAR(Level(440.0, 8) - flat, row.drop, 0.5);
        }
    }
}

TEST_F(GainModules, ChannelGainLowersItsChannel) {
    Start();
    const double flatLeft = Level(440.0, 8, 0);
    const double flatRight = Level(440.0, 8, 1);
    stream.WriteSetting(kHvSet_GainDBFrontLeft, -36.0f);
    stream.WriteSetting(kHvSet_GainDBFrontRight, -36.0f);
    Apply();
    EXPECT_NEAR(Level(440.0, 8, 0) - flatLeft, -36.0, 0.5);
    EXPECT_NEAR(Level(440.0, 8, 1) - flatRight, -36.0, 0.5);
    // Only the right channel goes back to 0 dB. Its level must return to the one measured at the
    // start, which shows that the gain is replaced and not added to the earlier -36 dB.
    stream.WriteSetting(kHvSet_GainDBFrontRight, 0.0f);
    Apply();
    EXPECT_NEAR(Level(440.0, 8, 1) - flatRight, 0.0, 0.2);
}

TEST_F(GainModules, HalvionOffBypassesAllButTheStreamGains) {
    Start();
    const double flat = Level(440.0, 8);
    // The values are chosen so that each stage would show in the level if it stayed active: -12 dB
    // from the channel gain, silence from the volume support and +6 dB from the boost. With the
    // effects off only the -6 dB of the input gain may remain.
    stream.WriteSetting(kHvSet_StreamInputGainDB, -6.0f);
    stream.WriteSetting(kHvSet_GainDBFrontLeft, -12.0f);
    stream.WriteSetting(kHvSet_RenderVolumeSupportDB, -66.0f);
    stream.WriteSetting(kHvSet_VolumeBoostState, true);
    stream.WriteSetting(kHvSet_VolumeBoostGainDB, 6.0f);
    Apply();
    EXPECT_TRUE(Silent());
    stream.WriteSetting(kHvSet_HalvionRenderState, false);
    Apply();
    EXPECT_TRUE(Unit0("volumeSupport_stage/volumeSupport")->IsBypassed());
    EXPECT_TRUE(Unit0("volumeBoost_stage/volumeBoost")->IsBypassed());
    EXPECT_TRUE(Unit0("gain_stage/gain_section")->IsBypassed());
    // Only the input gain is left.
    EXPECT_NEAR(Level(440.0, 8) - flat, -6.0, 0.5);
}

TEST_F(GainModules, ModuleTypesChooseTheirIds) {
    Start();
    HalvionQRT2::CHalvionQRT* engine = client.GetEngine();
    // These two modules are built by hand and are not in the client's list, so the test has to
    // free them itself at the end.
    auto* capture = new CVolumeSupportModule(engine, &client, eModuleType_Capture);
    auto* other = new CRenderStreamInputGainModule(engine, &client, eModuleType_Capture);
    capture->SetHalvionSettings(&stream);
    other->SetHalvionSettings(&stream);
    struct Row {
        EHalvionSetting id;
        bool capture;
    } rows[] = {{kHvSet_HalvionCaptureState, true},
                {kHvSet_CaptureVolumeSupportDB, true},
                {kHvSet_CaptureMute, true},
                {kHvSet_HalvionRenderState, false},
                {kHvSet_RenderVolumeSupportDB, false},
                {kHvSet_RenderMute, false}};
    for (const Row& row : rows) {
        // The flag starts as the opposite of the expected answer, so a module that left it
        // untouched would fail in every row. The load starts as heavy for the same reason.
        bool changed = !row.capture;
        EProcessingLoad load = eProcessingLoad_Heavy;
        EXPECT_EQ(capture->SettingChanged(row.id, &changed, &load), 0);
        EXPECT_EQ(changed, row.capture) << row.id;
        EXPECT_EQ(load, eProcessingLoad_Light);
        // In the capture rows the flag comes in as true from the call above, so this module has to
        // clear it itself.
        other->SettingChanged(row.id, &changed, &load);
        EXPECT_FALSE(changed);
    }
    // kHvSet_Count stands for no setting here: as a capture module the input gain has no id to
    // read. Its Update then gives a nonzero result and must leave the engine's gain alone, hence
    // the reading taken before the call.
    EXPECT_EQ(other->GetSettingId(), kHvSet_Count);
    const float before = SectionGain("source_gain_stage/source_gain_section");
    EXPECT_EQ(other->Update(), 15);
    EXPECT_EQ(SectionGain("source_gain_stage/source_gain_section"), before);
    AModule::Free(capture);
    AModule::Free(other);
}

TEST_F(GainModules, NormalisationTakesBackTheBoostsAndFollowsTheEffectsState) {
    Start(0x3F, 6);
    // The same factor as in the 0x3F to 0x3 row of the conversion table in the module base tests.
    const float format = 0.29289323f;
    // The gain is read from the unit inside the section, one level deeper than SectionGain looks,
    // and is looked up afresh on each call.
    auto unitGain = [&] {
        return static_cast<HalvionQRT2::CSectionUnit*>(
                   client.GetEngine()->GetSectionUnit("normalization_stage/"
                                                      "normalization_section/unit"))
            ->GetGain();
    };
    EXPECT_FLOAT_EQ(unitGain(), format);
    stream.WriteSetting(kHvSet_BassBoostState, true);
    stream.WriteSetting(kHvSet_BassBoostGainDB, 6.0f);
    stream.WriteSetting(kHvSet_BassBoostGainFactor, 1.0f);
    stream.WriteSetting(kHvSet_BassBoostDeboostFactor, 0.5f);
    Apply();
    // A deboost factor of 0.5 takes back half of the 6 dB boost. The -3 dB are a factor of about
    // 0.708, and times 0.2929 the unit's gain is about 0.207.
    EXPECT_FLOAT_EQ(unitGain(), CQRTClient::DbToLin(-3.0f) * format);

    // The module runs after the boosts, so their states are current when it computes.
    const auto& modules = client.GetModules();
    // The cast to the base type lets the typed pointer be compared with the entries of the list.
    auto at = [&](auto* m) {
        return std::find(modules.begin(), modules.end(), static_cast<AModule*>(m)) -
               modules.begin();
    };
    EXPECT_LT(at(Module<CBassBoostModule>()), at(Module<CRenderNormalizationModule>()));
    EXPECT_LT(at(Module<CVoiceClarityModule>()), at(Module<CRenderNormalizationModule>()));

    // Effects off: the boosts are bypassed and the deboost goes at once; back on, it returns.
    stream.WriteSetting(kHvSet_HalvionRenderState, false);
    Apply();
    EXPECT_FLOAT_EQ(unitGain(), format);
    stream.WriteSetting(kHvSet_HalvionRenderState, true);
    Apply();
    EXPECT_FLOAT_EQ(unitGain(), CQRTClient::DbToLin(-3.0f) * format);
    // Dolby on: only the format factor stays once the module runs.
    client.SetDolbyPluginStateForTest(true);
    // No stream setting changes here, so the settings are loaded again, as Start does, to make the
    // normalisation module compute anew.
    client.LoadSignalProcessingSettings();
    EXPECT_FLOAT_EQ(unitGain(), format);
}

}  // namespace

namespace {

using namespace module_test;
using namespace QRTClient;

class RenderModuleList : public RenderFixture {};

TEST_F(RenderModuleList, SixteenModulesInWalkingOrder) {
    // Init in the fixture's SetUp is enough to build the list; no format has been set at this
    // point.
    const std::vector<AModule*>& m = client.GetModules();
    ASSERT_EQ(m.size(), 16u);
    EXPECT_NE(dynamic_cast<CRenderStreamInputGainModule*>(m[0]), nullptr);
    EXPECT_NE(dynamic_cast<CRenderStreamChannelGainModule*>(m[1]), nullptr);
    EXPECT_NE(dynamic_cast<CRenderStreamOutputGainModule*>(m[2]), nullptr);
    EXPECT_NE(dynamic_cast<CVolumeSupportModule*>(m[3]), nullptr);
    EXPECT_NE(dynamic_cast<CRenderVolumeBoostModule*>(m[4]), nullptr);
    EXPECT_NE(dynamic_cast<CEQModule*>(m[5]), nullptr);
    EXPECT_NE(dynamic_cast<CBassBoostModule*>(m[6]), nullptr);
    EXPECT_NE(dynamic_cast<CVoiceClarityModule*>(m[7]), nullptr);
    EXPECT_NE(dynamic_cast<CVuMeterModule*>(m[8]), nullptr);
    EXPECT_NE(dynamic_cast<CRenderCompressorModule*>(m[9]), nullptr);
    EXPECT_NE(dynamic_cast<CUpmixTo71Module*>(m[10]), nullptr);
    EXPECT_NE(dynamic_cast<CWideningModule*>(m[11]), nullptr);
    EXPECT_NE(dynamic_cast<CRealUpmixModule*>(m[12]), nullptr);
    EXPECT_NE(dynamic_cast<CCenterExtractionModule*>(m[13]), nullptr);
    EXPECT_NE(dynamic_cast<CReverbAndSpatModule*>(m[14]), nullptr);
    EXPECT_NE(dynamic_cast<CRenderNormalizationModule*>(m[15]), nullptr);
}

TEST_F(RenderModuleList, PassThroughClientRunsTheVariantAndTheMeter) {
    // The state is set before Start, so the formats and settings are loaded with pass-through
    // already on.
    client.SetPassthroughState(true);
    Start(0x63F, 8);
    const std::vector<AModule*>& m = client.GetModules();
    ASSERT_EQ(m.size(), 2u);
    std::vector<const char*> stages;
    m[0]->GetStages(&stages);
    EXPECT_EQ(stages.size(), 5u);
    // The effects are off there: the plain downmix to the output's stereo.
    EXPECT_TRUE(Enabled("reverb_downmix_stage/downmix_71_to_20_section"));
    EXPECT_FALSE(Enabled("fft_rev_spat_rev_stage/spat_dyn3D_section"));
    const double level = Level(440.0, 8);
    // A silent output would measure -300 dB, because of the small constant in RmsDb, so the -60 dB
    // floor tells a working downmix from silence.
    EXPECT_TRUE(std::isfinite(level));
    EXPECT_GT(level, -60.0);
}

}  // namespace

namespace {

using namespace module_test;
using namespace QRTClient;

class GainDeviceTuning : public RenderFixture {};

TEST_F(GainDeviceTuning, DeviceValuesReachTheStreamAndTheGains) {
    Start();
    CHvSetDevice device;
    device.WriteSetting(kHvSet_StreamOutputGainDB, -6.0f);
    device.WriteSetting(kHvSet_BassBoostDeboostFactor, 1.0f);
    device.WriteSetting(kHvSet_ClarityDeboostFactor, 0.5f);
    // There is no Apply before the next checks: the output gain and both deboost factors must
    // arrive through DeviceChanged alone.
    for (AModule* m : client.GetModules())
        m->DeviceChanged(&device);
    EXPECT_FLOAT_EQ(Section("output_gain_stage/output_gain_section")->GetGain(),
                    CQRTClient::DbToLin(-6.0f));
    float factor = 0.0f;
    stream.ReadSetting(kHvSet_BassBoostDeboostFactor, factor);
    EXPECT_EQ(factor, 1.0f);
    stream.ReadSetting(kHvSet_ClarityDeboostFactor, factor);
    EXPECT_EQ(factor, 0.5f);
    // With the whole boost taken back, bass boost at 6 dB leaves the level where it was.
    stream.WriteSetting(kHvSet_BassBoostState, true);
    stream.WriteSetting(kHvSet_BassBoostGainDB, 6.0f);
    // A deboost factor of 1 takes back the full 6 dB, so the unit's gain is about 0.501. Stereo to
    // stereo adds no format factor.
    Apply();
    EXPECT_FLOAT_EQ(
        static_cast<HalvionQRT2::CSectionUnit*>(
            client.GetEngine()->GetSectionUnit("normalization_stage/normalization_section/unit"))
            ->GetGain(),
        CQRTClient::DbToLin(-6.0f));
}

}  // namespace
