/*
 * Drives the global render client through its public calls and checks the engine graph behind it.
 * The fixture initialises a client and gives it a settings stream and a device manager; Start sets
 * a stereo format, loads the settings and clears their marks. Tests write settings to the stream,
 * or to devices as they are made, run an update pass or Process, and read gains, bypass flags and
 * filter samples back from the graph by path. Two tests stand outside the fixture: one uses a
 * client without Init, the other feeds the stream client's stereo output into the global client.
 */
#include <algorithm>

#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/spatial/ImpulseResponse.h"
#include "mac/plugin/qrtclient/tests/ClientTestSupport.h"

namespace {

using namespace client_test;
using HalvionQRT2::CSectionUnit;
using HalvionQRT2::CStageSection;

class GlobalClient : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterOnce();
        ASSERT_EQ(client.Init(), 0);
        client.SetHalvionSettings(&stream);
        client.SetHalvionSettingsDeviceManager(&devices);
    }
    // Uninit comes before the count, so a device the client still held until then is not taken for
    // a leak.
    void TearDown() override {
        client.Uninit();
        EXPECT_EQ(devices.ledger.alive, 0) << "a device was not released";
    }
    // Drains after the load so that a test counts its own writes and not those of the start. An
    // ASSERT that fails in here leaves this helper alone; the test body that called it goes on.
    void Start() {
        const WaveFormatExtensible f = Format(2, 48000, 0x3);
        ASSERT_EQ(client.SetFormat(&f, &f), 0);
        client.LoadSignalProcessingSettings();
        Drain();
    }
    // Ignoring the id takes its mark away, which is what lets the walk come to an end;
    // kHvSet_Count coming back means that nothing modified is left.
    void Drain() {
        EHalvionSetting id = kHvSet_Count;
        for (;;) {
            stream.GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
            if (id == kHvSet_Count)
                break;
            stream.IgnoreModification(id);
        }
    }
    // Counting consumes the marks: a second call straight after the first gives 0.
    size_t CountModified() {
        size_t n = 0;
        EHalvionSetting id = kHvSet_Count;
        for (;;) {
            stream.GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
            if (id == kHvSet_Count)
                break;
            ++n;
            stream.IgnoreModification(id);
        }
        return n;
    }
    // The cast is unchecked, so the path has to name a section.
    CStageSection* Section(const char* path) {
        return static_cast<CStageSection*>(client.GetEngine()->GetStageSection(path));
    }
    // Gives null for a path without a data set. The samples belong to the engine, so tests fetch
    // them again after a step that may replace them.
    const HalvionQRT2::ImpulseResponse* Filter(const char* path) {
        auto* set =
            static_cast<HalvionQRT2::CFilterDataSet*>(client.GetEngine()->GetFilterDataSet(path));
        return set != nullptr ? static_cast<const HalvionQRT2::ImpulseResponse*>(set->GetRawData())
                              : nullptr;
    }

    // The client is declared last and so destroyed first, while the stream and the device manager
    // it points to still exist.
    TestStream stream;
    TestDeviceManager devices;
    CQRTClientRenderGlobal client;
};

constexpr const char* kLeftFIR =
    "optimization_convo_stage/optimization_fir/optimization_left/optimizationL/FIR";
constexpr const char* kRightFIR =
    "optimization_convo_stage/optimization_fir/optimization_right/optimizationR/FIR";

TEST_F(GlobalClient, DeclarationBuildsTheGraph) {
    const HalvionQRT2::DeclDataTypeU* items = nullptr;
    unsigned long count = 0;
    ASSERT_EQ(CQRTClientRenderGlobal::GetQRTDescriptor(items, count), 0);
    std::printf("global render declaration: %lu items\n", count);
    EXPECT_TRUE(CQRTClientRenderGlobal::m_bDescriptorRegistered);
    HalvionQRT2::CHalvionQRT* engine = client.GetEngine();
    ASSERT_EQ(engine->GetNumStages(), 6u);
    const char* stages[] = {"input_gain_stage",           "equalizer_stage",
                            "fft_fwd_optimization_stage", "optimization_convo_stage",
                            "fft_rev_optimization_stage", "outputGain_stage"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_STREQ(engine->GetStage(i)->GetName(true), stages[i]);
    for (const char* path : {kLeftFIR, kRightFIR}) {
        // Looked up before Start: Init has already built the graph and put the two-sample identity
        // response into both channels.
        const HalvionQRT2::ImpulseResponse* ir = Filter(path);
        ASSERT_NE(ir, nullptr) << path;
        EXPECT_EQ(ir->nNumSamples, 2u);
        EXPECT_EQ(ir->pSamples[0], 1.0f);
    }
    Start();
    // Six low bits, one for each of the six stages.
    EXPECT_EQ(engine->GetEnabledStages(), 0x3Fu);
}

// The gains, the correction and the filter are asked for on the stream and on the device, with the
// render state alone off. Unity gain and bypassed units can then come from nothing but that state.
TEST_F(GlobalClient, RenderStateOffBypassesEverything) {
    stream.WriteSetting(kHvSet_HalvionRenderState, false);
    stream.WriteSetting(kHvSet_MasterOutputGainDB, -6.0f);
    stream.WriteSetting(kHvSet_MasterInputGainDB, 6.0f);
    stream.WriteSetting(kHvSet_EQOptimizationState, true);
    stream.WriteSetting(kHvSet_OptimizationFilterState, true);
    stream.WriteSetting(kHvSet_UseDeviceOptimizationFilter, true);
    devices.setup = [](CHvSetDevice& device, void*) {
        device.WriteSetting(kHvSet_MasterOutputGainDB, -6.0f);
        device.WriteSetting(kHvSet_MasterInputGainDB, 6.0f);
        device.WriteSetting(kHvSet_UseDeviceOptimizationFilter, true);
    };
    Start();
    client.UpdateOptimizationFilterState();
    EXPECT_EQ(Section("outputGain_stage/gain")->GetGain(), 1.0f);
    EXPECT_EQ(Section("input_gain_stage/input_gain_section")->GetGain(), 1.0f);
    EXPECT_TRUE(Section("equalizer_stage/equalizer")->GetUnit(0)->IsBypassed());
    CStageSection* optimization = Section("optimization_convo_stage/optimization_fir");
    EXPECT_TRUE(optimization->GetUnit(0)->IsBypassed());
    EXPECT_TRUE(optimization->GetUnit(1)->IsBypassed());

    // Turned on: the gains and the units follow the settings.
    stream.WriteSetting(kHvSet_HalvionRenderState, true);
    // No update pass is called by hand, so the new state has to reach the graph from within
    // Process. The render client's pacing test sees its first pass in the sixth call after a
    // format, the same number as here.
    for (int call = 0; call < 6; ++call) {
        std::vector<float> in(512 * 2, 0.0f), out(512 * 2);
        client.Process(out.data(), in.data(), 512);
    }
    // -6 dB is 10^(-6/20) = 0.5012 and +6 dB is 1.9953. Stream and device both hold the gain, and
    // it counts once: applied twice, -6 dB would give 0.2512.
    EXPECT_NEAR(Section("outputGain_stage/gain")->GetGain(), 0.5012f, 1e-3);
    EXPECT_NEAR(Section("input_gain_stage/input_gain_section")->GetGain(), 1.9953f, 1e-3);
    EXPECT_FALSE(Section("equalizer_stage/equalizer")->GetUnit(0)->IsBypassed());
    EXPECT_FALSE(optimization->GetUnit(0)->IsBypassed());
}

TEST_F(GlobalClient, CorrectionStateAppliesEveryBand) {
    stream.WriteSetting(kHvSet_HalvionRenderState, true);
    Start();
    // Bands changed while the correction is off.
    for (int band = 0; band < 10; ++band) {
        // The ten band ids follow one another in the enumeration, so adding the band to the 31 Hz
        // id reaches each of them. The gains run from -4.5 to 4.5 in whole steps, which floats
        // hold exactly and EXPECT_EQ can compare.
        stream.WriteSetting(static_cast<EHalvionSetting>(kHvSet_EQ31HzOptimizationGainDB + band),
                            static_cast<float>(band) - 4.5f);
    }
    // Two passes for ten bands: a pass counts eight settings, so the first takes eight bands and
    // the second the other two. After that no band is marked any more, and the state change below
    // has to produce a complete record without help from band marks.
    client.UpdateSignalProcessingSettings();
    client.UpdateSignalProcessingSettings();
    CSectionUnit* unit = Section("equalizer_stage/equalizer")->GetUnit(0);
    EXPECT_TRUE(unit->IsBypassed());
    stream.WriteSetting(kHvSet_EQOptimizationState, true);
    client.UpdateSignalProcessingSettings();
    EXPECT_FALSE(unit->IsBypassed());
    const auto* record = static_cast<const HalvionQRT2::SBP::Equalizer::UserSettings*>(
        unit->GetUserSettingsHandler().GetRWPtr());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->uMinFreq, 31u);
    EXPECT_EQ(record->uMaxFreq, 16000u);
    for (int band = 0; band < 10; ++band)
        EXPECT_EQ(record->afDBGain[band], static_cast<float>(band) - 4.5f) << band;
}

// The device asks for the correction but carries no filters. The ledger takes the state when a
// device is destroyed and starts at true, so false shows that the client had switched it off on
// the device before letting it go.
TEST_F(GlobalClient, DeviceWithoutFiltersKeepsTheIdentity) {
    devices.setup = [](CHvSetDevice& device, void*) {
        device.WriteSetting(kHvSet_EQOptimizationState, true);
    };
    Start();
    EXPECT_EQ(Filter(kLeftFIR)->nNumSamples, 2u);
    EXPECT_EQ(Filter(kRightFIR)->nNumSamples, 2u);
    EXPECT_GE(devices.ledger.made, 1);
    EXPECT_FALSE(devices.ledger.lastEQOptimizationState);
}

TEST_F(GlobalClient, FiltersOfDifferentLengthsBothLoad) {
    // Both vectors die when setup returns, so the settings need their own copy of the samples. The
    // peaks differ in place and height, index 0 on the left and index 3 on the right, so that
    // swapped channels would show.
    devices.setup = [](CHvSetDevice& device, void*) {
        std::vector<float> left(100, 0.0f), right(120, 0.0f);
        left[0] = 0.5f;
        right[3] = 0.25f;
        device.WriteSetting(kHvSet_UseDeviceOptimizationFilter, true);
        device.WriteSetting(kHvSet_DeviceOptimizationFilterFL,
                            FloatArray{left.data(), left.size()});
        device.WriteSetting(kHvSet_DeviceOptimizationFilterFR,
                            FloatArray{right.data(), right.size()});
    };
    stream.WriteSetting(kHvSet_HalvionRenderState, true);
    stream.WriteSetting(kHvSet_OptimizationFilterState, true);
    Start();
    const HalvionQRT2::ImpulseResponse* left = Filter(kLeftFIR);
    const HalvionQRT2::ImpulseResponse* right = Filter(kRightFIR);
    ASSERT_EQ(left->nNumSamples, 100u);
    ASSERT_EQ(right->nNumSamples, 120u);
    EXPECT_EQ(left->pSamples[0], 0.5f);
    EXPECT_EQ(right->pSamples[3], 0.25f);
    EXPECT_FALSE(Section("optimization_convo_stage/optimization_fir")->GetUnit(1)->IsBypassed());
    // The samples travel with the engine's copy: a new format formats them again.
    const WaveFormatExtensible f = Format(2, 96000, 0x3);
    ASSERT_EQ(client.SetFormat(&f, &f), 0);
    EXPECT_EQ(Filter(kRightFIR)->pSamples[3], 0.25f);
}

TEST_F(GlobalClient, StreamClientIdsAreNotCounted) {
    stream.WriteSetting(kHvSet_HalvionRenderState, true);
    Start();
    SettingsLogCapture log;
    // Three ids of the stream render client among eight of this client's own and one that
    // nobody handles (the clarity de-boost factor, which neither render client handles).
    stream.WriteSetting(kHvSet_GainDBCenter, 3.0f);
    stream.WriteSetting(kHvSet_GainDBSubwoofer, 3.0f);
    stream.WriteSetting(kHvSet_StreamInputGainDB, 3.0f);
    stream.WriteSetting(kHvSet_ClarityDeboostFactor, 0.5f);
    for (int band = 0; band < 8; ++band) {
        stream.WriteSetting(static_cast<EHalvionSetting>(kHvSet_EQ31HzOptimizationGainDB + band),
                            1.0f);
    }
    // Twelve ids are marked. The three of the stream client use up no place, the unhandled one and
    // seven bands fill the eight, and one band stays. Had those three counted, four ids would be
    // left.
    client.UpdateSignalProcessingSettings();
    EXPECT_EQ(log.Count("CQRTClientRenderGlobal::UpdateSignalProcessingSettings() ERROR unmanaged "
                        "settings 85"),
              1u);
    EXPECT_EQ(log.Count("unmanaged settings 72"), 0u);
    // 85 counted with seven bands: one band is left for the next pass.
    EXPECT_EQ(CountModified(), 1u);
}

// Init is not called, which is why the fixture is not used. SetFormat refuses, while loading and
// processing report 0 and do not fail.
TEST(GlobalClientState, FailedInitLeavesAnInertClient) {
    RegisterOnce();
    CQRTClientRenderGlobal client;
    TestStream stream;
    client.SetHalvionSettings(&stream);
    const WaveFormatExtensible f = Format(2, 48000, 0x3);
    EXPECT_EQ(client.SetFormat(&f, &f), eResult_InvalidOperation);
    EXPECT_EQ(client.LoadSignalProcessingSettings(), 0);
    // 64 floats are 32 stereo frames, the count passed to Process.
    std::vector<float> in(64, 0.5f), out(64, 0.5f);
    EXPECT_EQ(client.Process(out.data(), in.data(), 32), 0);
}

// 7.1 sines through the stream render client with every stage, then the global render client.
TEST(SignalPath, SevenOneToStereo) {
    RegisterOnce();
    ModuleLedger ledger;
    ledger.stages = AllRenderStages();
    // Ledger and factory are in place before Init, so that the modules built by the client are the
    // recording ones with all the stage names.
    CurrentLedger() = &ledger;
    CQRTClientRender::SetModuleFactory(&RecordingFactory);
    TestStream renderStream, globalStream;
    TestDeviceManager devices;
    CQRTClientRender render;
    CQRTClientRenderGlobal global;
    ASSERT_EQ(render.Init(), 0);
    ASSERT_EQ(global.Init(), 0);
    for (AHalvionSettingsBaseStream* s : {&renderStream, &globalStream})
        s->WriteSetting(kHvSet_HalvionRenderState, true);
    render.SetHalvionSettings(&renderStream);
    global.SetHalvionSettings(&globalStream);
    render.SetHalvionSettingsDeviceManager(&devices);
    global.SetHalvionSettingsDeviceManager(&devices);
    render.SetHalvionDeviceId(Common::GUID{0x0701, 0x2F70, 0, {}});
    global.SetHalvionDeviceId(Common::GUID{0x0701, 0x2F70, 0, {}});
    // 0x63F has eight bits set, one for each channel: the six of 0x3F and the two side channels
    // 0x600. The client's output format is also the global client's input format, so the mix
    // buffer passes between them as it is.
    const WaveFormatExtensible in = Format(8, 48000, 0x63F);
    const WaveFormatExtensible stereo = Format(2, 48000, 0x3);
    ASSERT_EQ(render.SetFormat(&in, &stereo), 0);
    render.SetHalvionSettings(&renderStream);
    render.LoadSignalProcessingSettings();
    ASSERT_EQ(global.SetFormat(&stereo, &stereo), 0);
    global.LoadSignalProcessingSettings();
    // The 28 low bits, one for each name in AllRenderStages. The one is made 64 bits wide before
    // the shift to match the engine's mask.
    EXPECT_EQ(render.GetEngine()->GetEnabledStages(), (uint64_t(1) << 28) - 1);
    // The sections the modules choose for a 7.1 stream that is spatialised: every alternative
    // path of a stage off (the downmixes, widening, centre extraction).
    for (const char* path :
         {"widening_stage/widening", "center_extraction_stage/extraction", "mix_excenter_stage/mix",
          "no_upmix_downmix_stage/downmix_To_20_section",
          "no_upmix_downmix_stage/downmix_To_51_section", "mix_sub_center_stage/mix_section",
          "reverb_downmix_stage/downmix_71_to_20_section",
          "reverb_downmix_stage/downmix_71_to_40_section",
          "reverb_downmix_stage/downmix_71_to_51_section",
          "mix_reverb_to_front_stage/mix_reverb_to_front_section",
          "fft_rev_spat_rev_stage/fft_rev_downmix"}) {
        // The recording module enables stages but chooses no sections inside them, so the test
        // does that here by hand.
        HalvionQRT2::AQRTComponent* section = render.GetEngine()->GetStageSection(path);
        ASSERT_NE(section, nullptr) << path;
        EXPECT_EQ(section->SetEnabled(false), 0) << path;
    }

    const size_t blocks = 40;
    // mix takes the first client's output and is the second one's input; all gathers 40 * 512 =
    // 20480 stereo frames.
    std::vector<float> mix(512 * 2), out(512 * 2), all;
    for (size_t b = 0; b < blocks; ++b) {
        std::vector<float> x =
            Sines(512, {0.3f, 0.3f, 0.2f, 0.1f, 0.2f, 0.2f, 0.15f, 0.15f}, b * 512);
        ASSERT_EQ(render.Process(mix.data(), x.data(), 512), 0);
        ASSERT_EQ(global.Process(out.data(), mix.data(), 512), 0);
        all.insert(all.end(), out.begin(), out.end());
    }
    ASSERT_EQ(all.size(), blocks * 512 * 2);
    float peak = 0.0f;
    for (float s : all) {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
    }
    // The floor of 1e-9 keeps log10 away from 0: pure silence prints as -180 dBFS.
    std::printf("7.1 signal path: stereo peak %.4f (%.2f dBFS) over %zu frames\n", peak,
                20.0 * std::log10(std::max(peak, 1e-9f)), all.size() / 2);
    // Shows that a signal came through both graphs; silence would pass the finite check above as
    // well.
    EXPECT_GT(peak, 0.01f);
    // Unnormalised: eight channels and the mono reverb send summed into two ears.
    EXPECT_LT(peak, 8.0f);
    // Both clients let go of their modules and devices before the ledger pointer is cleared and
    // the devices are counted.
    render.Uninit();
    global.Uninit();
    CQRTClientRender::SetModuleFactory(nullptr);
    CurrentLedger() = nullptr;
    EXPECT_EQ(devices.ledger.alive, 0);
}

}  // namespace
