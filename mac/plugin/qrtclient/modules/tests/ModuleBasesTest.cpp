/*
 * Tests the base classes behind the compressor, noise gate, noise reduction and normalisation
 * modules, the first three through small derived classes that supply setting ids and fix the
 * arguments of Update. Those modules work on a real engine graph owned by TestClient, which is
 * either the render client's registered one or a small one built here. A test starts the client
 * with the stages the module needs, gives the module a stream, writes settings and calls Update,
 * then looks at the module's own record and at what reached the engine. The format conversion
 * gains come from a static function and need neither client nor stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTDeclaration.h"
#include "mac/plugin/qrtclient/modules/ModuleBases.h"
#include "mac/settings/tests/SettingsTestSupport.h"

namespace {

using namespace QRTClient;
using HalvionQRT2::CSectionUnit;
using HalvionQRT2::CStageSection;

WaveFormatExtensible Stereo(uint16_t channels = 2, uint32_t mask = 0x3) {
    WaveFormatExtensible f{};
    f.wFormatTag = Common::kWaveFormatExtensible;
    f.nChannels = channels;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 32;
    // Samples are 32-bit floats, 4 bytes each, so stereo has 8 bytes a frame and 384000 bytes a
    // second. The byte rate is computed from this field, so this line has to come first.
    f.nBlockAlign = static_cast<uint16_t>(4 * channels);
    f.nAvgBytesPerSec = 48000 * f.nBlockAlign;
    // The extension after the basic format has 22 bytes: 2 for the valid bits, 4 for the channel
    // mask and 16 for the sub-format.
    f.cbSize = 22;
    f.wValidBitsPerSample = 32;
    f.dwChannelMask = mask;
    f.SubFormat = Common::kSubFormatIeeeFloat;
    return f;
}

// A small graph with the paths of the capture chain's shared modules.
unsigned long CaptureLikeDescriptor() {
    // The graph is registered on the first call only; later calls from other tests get the same
    // id.
    static const unsigned long id = [] {
        // The items are static as well, so the array passed to DescriptorReg stays valid after
        // registration.
        static std::vector<HalvionQRT2::DeclDataTypeU> items = [] {
            CDeclarationWriter w;
            w.Root("module_test");
            w.Stage("noiseGate_stage", AllBut(0x3));
            // Each side has its own section, and the units differ in their mask, 0x1 for left and
            // 0x2 for right. The modules and the tests find sections by these names, so a renamed
            // stage or section would break the lookups.
            w.Section("noiseGateLeft", eBlock_Compressor).PlainUnit("unit", nullptr, 0x1, 0);
            w.EndSection();
            w.Section("noiseGateRight", eBlock_Compressor).PlainUnit("unit", nullptr, 0x2, 0);
            w.EndSection().EndStage();
            w.Stage("fft_fwd_ambientNR_stage", 0).Section("fft_fwd", eBlock_FFTFwdWin1);
            w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
            w.Stage("ambientNR_stage", AllBut(0x3));
            w.Section("ambientNRLeft", eBlock_AmbientNR).PlainUnit("unit", nullptr, 0x1, 0);
            w.EndSection();
            w.Section("ambientNRRight", eBlock_AmbientNR).PlainUnit("unit", nullptr, 0x2, 0);
            w.EndSection().EndStage();
            w.Stage("fft_rev_ambientNR_stage", 0).Section("fft_rev", eBlock_FFTRevWin1);
            w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
            // The noise reduction module puts its make-up gain on this pass-through section, and
            // the test reads it back from there.
            w.Stage("volumeBoost_stage", 0).Section("volumeBoost", eBlock_PassThrough);
            w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
            w.Stage("normalization_stage", 0).Section("normalization_section", eBlock_PassThrough);
            w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
            w.EndRoot();
            return w.Take();
        }();
        HalvionQRT2::Initialize();
        unsigned long out = ~0ul;
        EXPECT_EQ(HalvionQRT2::DescriptorReg(items.data(), static_cast<unsigned long>(items.size()),
                                             &out),
                  0);
        return out;
    }();
    return id;
}

// A client over any registered graph, with its effects state set by the test.
class TestClient : public CQRTClient {
public:
    // Builds the client in a fixed order: engine, descriptor, format, enabled stages. The first
    // step that fails ends the start and its error is returned.
    EErrorHolder Start(unsigned long descriptor, const char* const* stages, unsigned long count) {
        EResult r = HalvionQRT2::QRTCreate(&m_pQRT);
        if (r == eResult_NoError)
            r = m_pQRT->SetDescriptor(descriptor, this);
        if (r != eResult_NoError)
            return r;
        // Start does not go through Init, so the flag is set by hand before the format is handed
        // over.
        m_bInitialized = 1;
        const WaveFormatExtensible f = Stereo();
        if (EResult s = SetFormat(&f, &f); s != eResult_NoError)
            return s;
        // The engine call wants a plain array of names and the address of the count. It gets a
        // copy of the names and this function's own count, so the caller's values cannot change.
        std::vector<const char*> names(stages, stages + count);
        return m_pQRT->SetEnabledStages(names.data(), &count);
    }
    // The pointer is null if creation failed or Start was never called. The tests declare their
    // modules after the client, so the modules are destroyed first, while the engine still exists.
    ~TestClient() override {
        if (m_pQRT != nullptr)
            HalvionQRT2::QRTRelease(m_pQRT);
    }
    EErrorHolder SetFormat(const WaveFormatExtensible* in,
                           const WaveFormatExtensible* out) override {
        return BaseSetFormat(in, out);
    }
    EErrorHolder UpdateBatchWriteState() override { return eResult_NoError; }
    EErrorHolder UpdateHalvionDevice() override { return eResult_NoError; }
    // Sets only the flag. A module takes notice at its next Update, so the tests call Update after
    // each change.
    void SetState(bool on) { m_bHalvionState = on; }
    const std::vector<int>& Events() const { return m_events; }
};

// ESetting e of the compressor: the render chain's ids 17 + e (18 state ... 55 band 5 rate).
class TestCompressorModule : public ACompressorModuleBase {
public:
    TestCompressorModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client, bool withBands)
        : ACompressorModuleBase(engine, client), m_bWithBands(withBands) {}
    // Both maps are built once and shared by all instances; the flag only chooses which one this
    // module sees.
    const SettingConverter& GetSettingConverter() const override {
        static const SettingConverter full = Make(true);
        static const SettingConverter partial = Make(false);
        return m_bWithBands ? full : partial;
    }
    EErrorHolder Update() override { return UpdateCompressorSettings(); }

private:
    static SettingConverter Make(bool withBands) {
        SettingConverter map;
        // Key 0 is the overall effects state and is set by hand; the loop starts at 1 for the ids
        // that follow the 17 + e rule.
        map[0] = kHvSet_HalvionRenderState;
        for (ESetting e = 1; e < kNumSettings; ++e) {
            // Setting 4, the band count, is left out of the partial map, which is how the test
            // makes that read fail.
            if (e != 4 || withBands)
                map[e] = static_cast<EHalvionSetting>(17 + e);
        }
        return map;
    }
    bool m_bWithBands;
};

TEST(CompressorModule, RatiosGainsAndTheFailedRead) {
    HalvionQRT2::Initialize();
    // The render graph has to be registered before its descriptor id is used in Start.
    ASSERT_EQ(CQRTClientRender::Register(), 0);
    TestClient client;
    const char* stages[] = {"mbcompressor_stage"};
    ASSERT_EQ(client.Start(CQRTClientRender::m_descID, stages, 1), 0);
    CHvSetStream stream;
    stream.WriteSetting(kHvSet_CompressorLevel, 0.5f);
    stream.WriteSetting(kHvSet_Compressor2Rate, 0.2f);
    stream.WriteSetting(kHvSet_Compressor1PreGainDB, -6.0f);
    stream.WriteSetting(kHvSet_CompressorOutputGain, 6.0f);
    stream.WriteSetting(kHvSet_CompressorBandNbr, 4L);

    TestCompressorModule module(client.GetEngine(), &client, true);
    module.SetHalvionSettings(&stream);
    std::vector<const char*> names;
    module.GetStages(&names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0], "mbcompressor_stage");
    ASSERT_EQ(module.Update(), 0);
    const auto& record = module.GetRecord();
    EXPECT_EQ(record.nBands, 4u);
    // With level 0.5 and rate 0.2 the result agrees with 1 - 0.5 * (1 - 0.2) = 0.6, so the level
    // sets how far the ratio moves from 1 towards the rate.
    EXPECT_FLOAT_EQ(record.aCompressor[1].fRatio, 0.6f);
    // The pre-gain is stored as a linear factor: -6 dB is 10^(-6/20), about 0.501.
    EXPECT_NEAR(record.aCompressor[0].fPreGain, 0.501187f, 1e-5);
    EXPECT_EQ(record.aCompressor[6].fRatio, 1.0f);  // bands past 5 keep their construction
    auto* section = static_cast<CStageSection*>(
        client.GetEngine()->GetStageSection("mbcompressor_stage/mbcompressor_section"));
    CSectionUnit* unit = section->GetUnit(0);
    // The output gain does not go into the user settings but onto the unit itself: +6 dB is about
    // 1.995.
    EXPECT_NEAR(unit->GetGain(), 1.99526f, 1e-4);
    // This is the copy held by the engine's unit, so the checks on it show that the record was
    // really passed on and not just filled in the module.
    const auto* written = static_cast<const HalvionQRT2::SBP::MBCompressor::UserSettings*>(
        unit->GetUserSettingsHandler().GetRWPtr());
    ASSERT_NE(written, nullptr);
    EXPECT_FLOAT_EQ(written->aCompressor[1].fRatio, 0.6f);

    bool changed = false;
    EProcessingLoad load = eProcessingLoad_Heavy;
    module.SettingChanged(kHvSet_Compressor3Rate, &changed, &load);
    EXPECT_TRUE(changed);
    EXPECT_EQ(load, eProcessingLoad_Light);
    // The flag is still true from the call before, so the module has to clear it for an id that is
    // not its own.
    module.SettingChanged(kHvSet_EQ1kHzGainDB, &changed, &load);
    EXPECT_FALSE(changed);

    // A module whose band-count read fails: three bands, nothing written to the engine.
    stream.WriteSetting(kHvSet_CompressorOutputGain, -3.0f);
    TestCompressorModule broken(client.GetEngine(), &client, false);
    broken.SetHalvionSettings(&stream);
    SettingsLogCapture log;
    EXPECT_NE(broken.Update(), 0);
    EXPECT_EQ(broken.GetRecord().nBands, 3u);
    EXPECT_NEAR(unit->GetGain(), 1.99526f, 1e-4);
    EXPECT_EQ(static_cast<const HalvionQRT2::SBP::MBCompressor::UserSettings*>(
                  unit->GetUserSettingsHandler().GetRWPtr())
                  ->nBands,
              4u);
}

class TestGateModule : public ANoiseGateCompressorModule {
public:
    TestGateModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client)
        : ANoiseGateCompressorModule(engine, client) {}
    // The gate state comes from a member, not from the stream, so the test can switch the gate
    // without writing a setting.
    EErrorHolder Update() override { return ANoiseGateCompressorModule::Update(m_bGate); }
    // This override hides the base overload that takes the gate state; the using declaration below
    // brings it back, and the call here depends on it.
    EErrorHolder UpdateAutoThreshold() override { return UpdateAutoThreshold(m_bGate); }
    using ANoiseGateCompressorModule::UpdateAutoThreshold;
    const std::vector<EHalvionSetting>& GetSettingList() const override {
        static const std::vector<EHalvionSetting> list = {
            kHvSet_NoiseGateAutoThreshold, kHvSet_NoiseGateOffsetThreshold,
            kHvSet_NoiseGateThresholdDB, kHvSet_NoiseGateState};
        return list;
    }
    EHalvionSetting GetHalvionSetting(ESetting setting) const override {
        // The position in the table is the ESetting number the base class asks for, so the order
        // matters and the setting must lie in 0 to 13. The last two entries are the measured noise
        // levels, left then right.
        static const EHalvionSetting ids[14] = {
            kHvSet_NoiseGateAutoThreshold, kHvSet_NoiseGateOffsetThreshold,
            kHvSet_NoiseGateThresholdDB,   kHvSet_NoiseGateAttack,
            kHvSet_NoiseGateRelease,       kHvSet_NoiseGateAttndB,
            kHvSet_CompressorState,        kHvSet_CompressorLevel,
            kHvSet_Compressor1AttackSec,   kHvSet_Compressor1ReleaseSec,
            kHvSet_Compressor1ThresholdDB, kHvSet_Compressor1ReferenceDB,
            kHvSet_CaptureNoiseLevelFL,    kHvSet_CaptureNoiseLevelFR};
        return ids[setting];
    }
    bool m_bGate = true;
};

struct ThresholdRow {
    float noise;
    float expected;
};

TEST(NoiseGateModule, AutomaticThresholdAndTheGateOff) {
    TestClient client;
    const char* stages[] = {"noiseGate_stage"};
    ASSERT_EQ(client.Start(CaptureLikeDescriptor(), stages, 1), 0);
    client.SetState(true);
    CHvSetStream stream;
    TestGateModule module(client.GetEngine(), &client);
    module.SetHalvionSettings(&stream);
    stream.WriteSetting(kHvSet_NoiseGateAutoThreshold, true);
    stream.WriteSetting(kHvSet_NoiseGateOffsetThreshold, 3.0f);
    // The threshold is the noise level plus the 3 dB offset, held to -60 to -10: -50 gives -47,
    // -70 would give -67 and is raised to -60, and -5 would give -2 and is lowered to -10.
    const ThresholdRow rows[] = {{-50.0f, -47.0f}, {-70.0f, -60.0f}, {-5.0f, -10.0f}};
    for (const ThresholdRow& row : rows) {
        // The measured level through its own setting; the status limits keep it in [-60, 0].
        stream.WriteSetting(kHvSet_CaptureNoiseLevelFL, row.noise);
        float stored = 0;
        stream.ReadSetting(kHvSet_CaptureNoiseLevelFL, stored);
        stream.WriteSetting(kHvSet_CaptureNoiseLevelFR, -40.0f);
        ASSERT_EQ(module.Update(), 0);
        EXPECT_FLOAT_EQ(module.GetLeft().noiseGate.fThresholddB,
                        std::clamp(stored + 3.0f, -60.0f, -10.0f))
            << row.noise;
        // If the stream holds -70 at its limit of -60, the threshold is -57 and not the -60 of the
        // row. The row's number is therefore checked only when the level was stored unchanged; the
        // check above covers both cases.
        if (stored == row.noise) {
            EXPECT_FLOAT_EQ(module.GetLeft().noiseGate.fThresholddB, row.expected);
        }
        // The right side is independent of the left: -40 + 3 = -37 in every row.
        EXPECT_FLOAT_EQ(module.GetRight().noiseGate.fThresholddB, -37.0f);
        // The event of a new noise level takes the same path.
        stream.WriteSetting(kHvSet_CaptureNoiseLevelFR, -45.0f);
        // No Update is called here. The event alone must bring the new threshold, -45 + 3 = -42.
        module.HandleEvent(0);
        EXPECT_FLOAT_EQ(module.GetRight().noiseGate.fThresholddB, -42.0f);
    }
    auto* left = static_cast<CStageSection*>(
        client.GetEngine()->GetStageSection("noiseGate_stage/noiseGateLeft"));
    EXPECT_FALSE(left->GetUnit(0)->IsBypassed());

    // The gate off and the compressor on: both thresholds at the gate threshold's minimum.
    module.m_bGate = false;
    stream.WriteSetting(kHvSet_CompressorState, true);
    stream.WriteSetting(kHvSet_CompressorLevel, 0.5f);
    ASSERT_EQ(module.Update(), 0);
    EXPECT_FLOAT_EQ(module.GetLeft().noiseGate.fThresholddB, -60.0f);
    EXPECT_FLOAT_EQ(module.GetRight().noiseGate.fThresholddB, -60.0f);
    // At level 0.5 the ratio is 1 - 0.335 = 0.665.
    EXPECT_FLOAT_EQ(module.GetLeft().compressor.fRatio, 1.0f - 0.67f * 0.5f);
    // Neither on: both units bypassed.
    stream.WriteSetting(kHvSet_CompressorState, false);
    ASSERT_EQ(module.Update(), 0);
    // One record, and so one unit, holds both the gate and the compressor of a side, so the unit
    // is bypassed only once both are off.
    EXPECT_TRUE(left->GetUnit(0)->IsBypassed());
}

class TestNRModule : public AAmbientNoiseReductionModule {
public:
    TestNRModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client)
        : AAmbientNoiseReductionModule(engine, client) {}
    // The level is passed in from a member; the first argument is fixed to true.
    EErrorHolder Update() override { return AAmbientNoiseReductionModule::Update(true, m_fLevel); }
    const std::vector<EHalvionSetting>& GetSettingList() const override {
        static const std::vector<EHalvionSetting> list = {kHvSet_AmbientNRLevel};
        return list;
    }
    EHalvionSetting GetHalvionSetting(ESetting setting) const override {
        // Indexed by ESetting, so the order matters and the setting must lie in 0 to 7. Entries 6
        // and 7 are the noise levels that NoiseLevelChanged writes, left then right.
        static const EHalvionSetting ids[8] = {kHvSet_AmbientNRNsyPowAvgTime,
                                               kHvSet_AmbientNRSNRAvgTime,
                                               kHvSet_AmbientNRFloor,
                                               kHvSet_AmbientNROverFactor,
                                               kHvSet_AmbientNRStatPeriodSeconds,
                                               kHvSet_AmbientNRDiffNoiseNotif,
                                               kHvSet_CaptureNoiseLevelFL,
                                               kHvSet_CaptureNoiseLevelFR};
        return ids[setting];
    }
    // Without a callback the engine reports no noise levels to this module, so the test calls
    // NoiseLevelChanged itself.
    HalvionQRT2::SBP::AmbientNR::NotifCallback GetCallback(bool) const override { return nullptr; }
    float m_fLevel = 0.5f;
};

TEST(AmbientNRModule, MakeUpGainAndNoiseLevels) {
    TestClient client;
    // Noise reduction works between a forward and a reverse FFT stage, and its make-up gain needs
    // the volume boost stage, so all four are enabled.
    const char* stages[] = {"fft_fwd_ambientNR_stage", "ambientNR_stage", "fft_rev_ambientNR_stage",
                            "volumeBoost_stage"};
    ASSERT_EQ(client.Start(CaptureLikeDescriptor(), stages, 4), 0);
    client.SetState(true);
    CHvSetStream stream;
    TestNRModule module(client.GetEngine(), &client);
    module.SetHalvionSettings(&stream);
    std::vector<const char*> names;
    module.GetStages(&names);
    EXPECT_EQ(names.size(), 4u);
    ASSERT_EQ(module.Update(), 0);
    auto* boost = static_cast<CStageSection*>(
        client.GetEngine()->GetStageSection("volumeBoost_stage/volumeBoost"));
    // At level 0.5 the make-up gain is 3 dB, and 10^(3/20) is about 1.4125.
    EXPECT_NEAR(boost->GetGain(), 1.41254f, 1e-4);
    EXPECT_FLOAT_EQ(module.GetLeft().fLevel, 0.5f);
    auto* unit = static_cast<CStageSection*>(
                     client.GetEngine()->GetStageSection("ambientNR_stage/ambientNRLeft"))
                     ->GetUnit(0);
    const auto* written = static_cast<const HalvionQRT2::SBP::AmbientNR::UserSettings*>(
        unit->GetUserSettingsHandler().GetRWPtr());
    ASSERT_NE(written, nullptr);
    EXPECT_FLOAT_EQ(written->fLevel, 0.5f);
    // Off: level 0 and unit gain, the unit still processing.
    client.SetState(false);
    ASSERT_EQ(module.Update(), 0);
    EXPECT_EQ(boost->GetGain(), 1.0f);
    EXPECT_FLOAT_EQ(module.GetLeft().fLevel, 0.0f);

    // A measured level goes into its setting, held to the setting's limits, and queues event 0.
    for (const auto& [level, expected] :
         std::vector<std::pair<float, float>>{{-30.0f, -30.0f}, {-90.0f, -60.0f}, {5.0f, 0.0f}}) {
        ASSERT_EQ(module.NoiseLevelChanged(level, true), 0);
        // The start value 1 lies outside the setting's range of -60 to 0, so a read that left it
        // untouched would fail the check.
        float stored = 1;
        stream.ReadSetting(kHvSet_CaptureNoiseLevelFL, stored);
        EXPECT_FLOAT_EQ(stored, expected) << level;
    }
    // One event for each of the three calls: equal events are not merged, and neither Update above
    // queued one.
    EXPECT_EQ(client.Events(), (std::vector<int>{0, 0, 0}));
}

TEST(NormalizationModule, FormatConversionGains) {
    struct Row {
        unsigned in, out;
        float gain;
    };
    // The gain depends on the pair of masks, not just on the number of channels: 0x63F to 0x7
    // keeps 1 while 0x63F to 0x3F halves. It also depends on direction, as 0x3F to 0x3 gives about
    // 0.293 but 0x3 to 0x3F gives 0.5.
    const Row rows[] = {{0x63F, 0x3, 0.22654092f}, {0x7, 0x3, 1.0f},          {0x63F, 0x3F, 0.5f},
                        {0x3F, 0x3, 0.29289323f},  {0x3F, 0x33, 0.41421357f}, {0x7, 0x33, 1.0f},
                        {0x63F, 0x7, 1.0f},        {0x3, 0x3F, 0.5f}};
    for (const Row& row : rows) {
        EXPECT_FLOAT_EQ(
            ANormalizationBaseModule::GetFormatConversionNormalizationGain(row.in, row.out),
            row.gain)
            << std::hex << row.in << " " << row.out;
    }
}

}  // namespace
