/*
 * Checks the stream render client from the declaration of its graph to the samples it writes. A
 * recording module, installed through the factory before Init, stands in for real ones: it names
 * the stages to enable and notes in a ledger the setting ids and devices it is given. A test fills
 * the ledger's stages where it needs them, calls Start for the format and the first load, clears
 * marks and ledger, writes settings and runs a pass or Process. The ledger, the marks left on the
 * stream, the settings log and the graph then show what was done.
 */
#include <algorithm>
#include <cstring>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/plugin/devices/PackedData.h"
#include "mac/plugin/qrtclient/tests/ClientTestSupport.h"

namespace {

using namespace client_test;
using HalvionQRT2::CSectionUnit;
using HalvionQRT2::CStageSection;

class RenderClient : public ::testing::Test {
protected:
    // The ledger and the factory come before Init, so that the client cannot build its module list
    // without the recording module.
    void SetUp() override {
        RegisterOnce();
        CurrentLedger() = &ledger;
        CQRTClientRender::SetModuleFactory(&RecordingFactory);
        ASSERT_EQ(client.Init(), 0);
        client.SetHalvionSettings(&stream);
        client.SetHalvionSettingsDeviceManager(&devices);
    }
    // Uninit runs while the ledger and the factory are still set, since the modules write to the
    // ledger as long as they live.
    void TearDown() override {
        client.Uninit();
        CQRTClientRender::SetModuleFactory(nullptr);
        CurrentLedger() = nullptr;
        EXPECT_EQ(devices.ledger.alive, 0) << "a device was not released";
    }
    // By default 7.1 in and stereo out. Marks are not cleared here, so tests that count changes
    // call ClearMarks and empty ledger.changed themselves. ledger.stages has to be filled before
    // this call to have a say in the stages.
    void Start(uint32_t inMask = 0x63F, uint16_t channels = 8) {
        const WaveFormatExtensible in = Format(channels, 48000, inMask);
        const WaveFormatExtensible out = Format(2, 48000, 0x3);
        ASSERT_EQ(client.SetFormat(&in, &out), 0);
        client.SetHalvionSettings(&stream);
        client.LoadSignalProcessingSettings();
    }
    // Drains every modification, then runs one update pass after `writes`.
    void ClearMarks() {
        EHalvionSetting id = kHvSet_Count;
        for (;;) {
            stream.GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
            if (id == kHvSet_Count)
                break;
            stream.IgnoreModification(id);
        }
    }
    // Lists what the passes have left, in the order of the walk, and clears it: a second call
    // returns an empty list.
    std::vector<EHalvionSetting> Remaining() {
        std::vector<EHalvionSetting> left;
        EHalvionSetting id = kHvSet_Count;
        for (;;) {
            stream.GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
            if (id == kHvSet_Count)
                break;
            left.push_back(id);
            stream.IgnoreModification(id);
        }
        return left;
    }
    CStageSection* Section(const char* path) {
        return static_cast<CStageSection*>(client.GetEngine()->GetStageSection(path));
    }

    ModuleLedger ledger;
    TestStream stream;
    TestDeviceManager devices;
    // Last member, so destroyed first, before the ledger, stream and devices it uses.
    CQRTClientRender client;
};

struct SectionRow {
    const char* path;
    int32_t kind;
    // The length matters too: the test expects no further unit after the last pair.
    std::vector<std::pair<uint64_t, uint64_t>> units;  // input and output masks
};

TEST_F(RenderClient, DeclarationBuildsTheGraph) {
    const HalvionQRT2::DeclDataTypeU* items = nullptr;
    unsigned long count = 0;
    ASSERT_EQ(CQRTClientRender::GetQRTDescriptor(items, count), 0);
    const HalvionQRT2::DeclDataTypeU* again = nullptr;
    CQRTClientRender::GetQRTDescriptor(again, count);
    // Equal pointers, not equal contents: the second call has to hand out the same array.
    EXPECT_EQ(items, again);  // built once
    std::printf("stream render declaration: %lu items\n", count);
    EXPECT_TRUE(CQRTClientRender::m_bDescriptorRegistered);

    HalvionQRT2::CHalvionQRT* engine = client.GetEngine();
    ASSERT_EQ(engine->GetNumStages(), 28u);
    const std::vector<const char*> stages = AllRenderStages();
    for (size_t i = 0; i < stages.size(); ++i)
        EXPECT_STREQ(engine->GetStage(i)->GetName(true), stages[i]);
    // The masks are speaker bits. In the 5.1 downmix {0x210, 0x10} takes side left 0x200 and back
    // left 0x10 into back left, and {0x420, 0x20} does the same on the right; the first four units
    // pass their channel through.
    const SectionRow rows[] = {
        {"lowpass_stage/biquad_section", 18, {{0x8, 0}}},
        {"gain_stage/gain_section",
         0,
         {{0x1, 0}, {0x2, 0}, {0x4, 0}, {0x8, 0}, {0x10, 0}, {0x20, 0}, {0x200, 0}, {0x400, 0}}},
        {"vumeter_stage/vumeter_section", 23, {{0x63F, 0}}},
        {"mbcompressor_stage/mbcompressor_section", 32, {{0, 0}}},
        {"equalizer_stage/equalizer", 22, {{0, 0}}},
        {"fft_fwd_upmix_clarity_stage/fft_fwd", 8, {{0, 0}}},
        {"upmix_stage/upmix", 36, {{0, 0x63F}}},
        {"widening_stage/widening", 1, {{0x211, 0x200}, {0x422, 0x400}}},
        {"center_extraction_stage/extraction", 19, {{0x3, 0x803}}},
        {"mix_excenter_stage/passthrough", 1, {{0x4, 0}}},
        {"clarity_stage/clarity", 20, {{0x4, 0}}},
        {"fft_rev_upmix_clarity_stage/fwd_rev", 9, {{0, 0}}},
        {"gain_norm_before_downmix_to_20_stage/passthtough_section", 0, {{0xC, 0}}},
        {"no_upmix_downmix_stage/downmix_To_51_section",
         1,
         {{0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x8}, {0x210, 0x10}, {0x420, 0x20}}},
        {"delay_mono_reverb_stage/delay_section", 2, {{0x800, 0}}},
        {"mix_sub_center_stage/mix_section", 1, {{0xC, 0x4}}},
        {"fft_fwd_spat_rev_stage/fft_fwd", 6, {{0xE3F, 0}}},
        {"reverb_downmix_stage/rev_fir", 16, {{0, 0}, {0, 0}}},
        {"reverb_downmix_stage/downmix_71_to_40_section",
         1,
         {{0xD, 0x1}, {0x210, 0x10}, {0xE, 0x2}, {0x420, 0x20}}},
        {"mix_reverb_to_front_stage/mix_reverb_to_front_section",
         1,
         {{0x1001, 0x1}, {0x2002, 0x2}}},
        {"fft_rev_spat_rev_stage/spat_dyn3D_section", 30, {{0, 0}}},
        {"fft_rev_spat_rev_stage/fft_rev_spat", 7, {{0x3000, 0x3}}},
        {"output_gain_stage/output_gain_section", 0, {{0, 0}}},
    };
    for (const SectionRow& row : rows) {
        CStageSection* section = Section(row.path);
        ASSERT_NE(section, nullptr) << row.path;
        const HalvionQRT2::ASignalBlockProcessor* kind = nullptr;
        // Turns the row's number into the engine's processor object; the section has to point to
        // that very object, so the pointers are compared.
        ASSERT_EQ(HalvionQRT2::ASignalBlockProcessor::GetSBP(
                      static_cast<HalvionQRT2::ESignalBlockProcessor>(row.kind), kind),
                  0);
        EXPECT_EQ(section->GetDescriptor()->m_pSBP, kind) << row.path;
        for (size_t u = 0; u < row.units.size(); ++u) {
            CSectionUnit* unit = section->GetUnit(u);
            ASSERT_NE(unit, nullptr) << row.path << " " << u;
            const HalvionQRT2::CSectionUnitDesc* desc = unit->GetDescriptor();
            // A unit whose descriptor reports a count other than 0 is checked for its presence
            // alone, and the masks in its row are not compared.
            if (desc->GetCount() == 0) {
                EXPECT_EQ(desc->m_inCaps.to_ullong(), row.units[u].first) << row.path << " " << u;
                EXPECT_EQ(desc->m_outCaps.to_ullong(), row.units[u].second) << row.path << " " << u;
            }
        }
        // One past the last row entry has to be null, which catches a unit too many as well as the
        // loop above catches one too few.
        EXPECT_EQ(section->GetUnit(row.units.size()), nullptr) << row.path;
    }
    // The data sets: the identity responses of the reverb and the engine's empty 3D base.
    for (const char* path : {"reverb_downmix_stage/rev_fir/reverb_left/reverbL/FIRBase",
                             "reverb_downmix_stage/rev_fir/reverb_right/reverbR/FIRBase"}) {
        auto* set = static_cast<HalvionQRT2::CFilterDataSet*>(engine->GetFilterDataSet(path));
        ASSERT_NE(set, nullptr) << path;
        EXPECT_EQ(set->GetSourceType(), 0u);
        EXPECT_EQ(set->GetRawFrequency(), 48000u);
        const auto* ir = static_cast<const HalvionQRT2::ImpulseResponse*>(set->GetRawData());
        ASSERT_NE(ir, nullptr);
        EXPECT_EQ(ir->nNumSamples, 2u);
    }
    auto* base = static_cast<HalvionQRT2::CFilterDataSet*>(
        engine->GetFilterDataSet("fft_rev_spat_rev_stage/spat_dyn3D_section/Unit/Filter/IRBase"));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetSourceType(), 2u);
    // The std::string makes this a comparison of characters and not of two pointers.
    EXPECT_EQ(Section("mix_excenter_stage/passthrough")->GetName(true), std::string("passthrough"));
}

TEST_F(RenderClient, PassHandlesEightAndConsumesTheIgnoredOnes) {
    ledger.stages = {"output_gain_stage"};
    Start();
    ClearMarks();
    // Start has already sent ids to the module through the first load, so the record is emptied to
    // count this pass alone.
    ledger.changed.clear();
    // Three of the global client's ids and ten others.
    stream.WriteSetting(kHvSet_MasterInputGainDB, 2.0f);
    stream.WriteSetting(kHvSet_MasterOutputGainDB, 2.0f);
    stream.WriteSetting(kHvSet_OptimizationFilterState, true);
    const EHalvionSetting others[] = {kHvSet_EQ250HzGainDB,      kHvSet_EQ500HzGainDB,
                                      kHvSet_EQ1kHzGainDB,       kHvSet_EQ2kHzGainDB,
                                      kHvSet_EQ4kHzGainDB,       kHvSet_StreamInputGainDB,
                                      kHvSet_StreamOutputGainDB, kHvSet_GainDBCenter,
                                      kHvSet_GainDBSubwoofer,    kHvSet_GainDBSideLeft};
    float v = 1.0f;
    // v is raised before each write, so the ten gains are all different, from 1.5 to 6.0.
    for (EHalvionSetting id : others)
        ASSERT_EQ(stream.WriteSetting(id, v += 0.5f), 0) << id;
    // Thirteen ids are marked: three ignored and ten others. The pass hands eight to the module
    // and consumes the ignored ones without counting them, so 13 - 3 - 8 = 2 stay marked.
    ASSERT_EQ(client.UpdateSignalProcessingSettings(), 0);
    EXPECT_EQ(ledger.changed.size(), 8u);
    for (EHalvionSetting id : ledger.changed)
        EXPECT_EQ(std::count(std::begin(CQRTClientRender::IGNORED_SETTINGS),
                             std::end(CQRTClientRender::IGNORED_SETTINGS), id),
                  0);
    // The two left over wait for the next pass; the ignored ones are gone.
    const std::vector<EHalvionSetting> left = Remaining();
    EXPECT_EQ(left.size(), 2u);
}

// While the batch state is on, a change keeps its mark and does not reach the module. The pass
// that sees the state go off delivers it, once, so a caller can write a group of settings and have
// them applied together.
TEST_F(RenderClient, BatchWriteHoldsTheChanges) {
    Start();
    ClearMarks();
    ledger.changed.clear();
    stream.WriteSetting(kHvSet_RenderBatchWriteState, true);
    client.UpdateSignalProcessingSettings();
    EXPECT_TRUE(client.GetBatchWrite());
    // Written after the state was taken up by a pass, so the hold is already in force.
    stream.WriteSetting(kHvSet_EQ1kHzGainDB, 3.0f);
    client.UpdateSignalProcessingSettings();
    EXPECT_EQ(std::count(ledger.changed.begin(), ledger.changed.end(), kHvSet_EQ1kHzGainDB), 0);
    stream.WriteSetting(kHvSet_RenderBatchWriteState, false);
    client.UpdateSignalProcessingSettings();
    EXPECT_FALSE(client.GetBatchWrite());
    EXPECT_EQ(std::count(ledger.changed.begin(), ledger.changed.end(), kHvSet_EQ1kHzGainDB), 1);
}

TEST_F(RenderClient, HeavyChangeEndsThePass) {
    Start();
    ClearMarks();
    ledger.changed.clear();
    // The module answers heavy for this id, which ends the pass there: one id in the first pass,
    // the two positions in the second, three in total. The test depends on the walk reaching the
    // reverb id first.
    ledger.heavy = kHvSet_ReverbFilterId;
    stream.WriteSetting(kHvSet_ReverbFilterId, 3L);
    // Both walked after the reverb room.
    stream.WriteSetting(kHvSet_ChannelPositionCenter71, 0.3f);
    stream.WriteSetting(kHvSet_ChannelPositionSideLeft71, 0.3f);
    client.UpdateSignalProcessingSettings();
    ASSERT_EQ(ledger.changed.size(), 1u);
    EXPECT_EQ(ledger.changed[0], kHvSet_ReverbFilterId);
    client.UpdateSignalProcessingSettings();
    EXPECT_EQ(ledger.changed.size(), 3u);
}

TEST_F(RenderClient, UnmanagedSettingIsLoggedAndDropped) {
    Start();
    ClearMarks();
    // The module now claims the 2 kHz band alone, so the 1 kHz change finds no taker.
    ledger.handles = kHvSet_EQ2kHzGainDB;
    SettingsLogCapture log;
    stream.WriteSetting(kHvSet_EQ1kHzGainDB, 3.0f);
    client.UpdateSignalProcessingSettings();
    // One message, and no mark left below: a setting that nobody handles is not tried again at
    // each pass.
    EXPECT_EQ(log.Count("ERROR unmanaged settings"), 1u);
    EXPECT_TRUE(Remaining().empty());
}

// Process runs the settings pass in its sixth call after the format, not in each one. The five
// writes go to one id and leave one mark, so the sixth call reports one change and not five.
TEST_F(RenderClient, PacingRunsTheSixthCall) {
    Start();
    ClearMarks();
    ledger.changed.clear();
    std::vector<float> in(512 * 8, 0.0f), out(512 * 2, 1.0f);
    // Calls so far: none since the format.
    for (int call = 1; call <= 5; ++call) {
        stream.WriteSetting(kHvSet_EQ1kHzGainDB, static_cast<float>(call));
        ASSERT_EQ(client.Process(out.data(), in.data(), 512), 0);
        EXPECT_TRUE(ledger.changed.empty()) << call;
    }
    ASSERT_EQ(client.Process(out.data(), in.data(), 512), 0);
    EXPECT_EQ(ledger.changed.size(), 1u);
}

TEST_F(RenderClient, PassThroughClientKeepsTheEffectsOff) {
    // Set before Start, since the module list is chosen at the format change. The render state is
    // on in the settings as well, so the false below comes from the pass-through state.
    client.SetPassthroughState(true);
    stream.WriteSetting(kHvSet_HalvionRenderState, true);
    Start();
    EXPECT_FALSE(client.GetHalvionState());
    // The pass-through form rebuilt the module list at the format change.
    EXPECT_EQ(client.GetModules().size(), 1u);
    // Handling the setting directly must not turn the effects on either.
    client.HandleSettingModification(kHvSet_HalvionRenderState);
    EXPECT_FALSE(client.GetHalvionState());
}

struct ManualIdRow {
    const char* text;
    Common::GUID expected;
    size_t badFormat;
};

// Braces around the id are optional. Text that does not parse gives the zero id and one log
// message; it does not fall back to the wrapper's id, which would show up in lastId.
TEST_F(RenderClient, ManualDeviceIds) {
    Start();
    const Common::GUID wrapper{0x0701, 0x2F70, 0, {}};
    const ManualIdRow rows[] = {
        {"{00000000-0000-0000-0000-000000000000}", {}, 0},
        {"xyz", {}, 1},
        {"{12345678-9ABC-DEF0-1234-56789ABCDEF0}",
         {0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
         0},
        // Wider fields stop at their widths: no field overflows into the next.
        {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
         {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         0},
    };
    for (const ManualIdRow& row : rows) {
        SettingsLogCapture log;
        stream.WriteSetting(kHvSet_HalvionRenderManualDeviceState, true);
        char text[64];
        // The array type is given a writable buffer, so the constant text is copied first; a
        // braced id has 38 characters and fits into 64.
        std::snprintf(text, sizeof(text), "%s", row.text);
        ASSERT_EQ(stream.WriteSetting(kHvSet_HalvionRenderManualDeviceId,
                                      TcharArray{text, std::strlen(text)}),
                  0);
        // Sets off a device lookup, and the manager notes in lastId which id the client asked for.
        ASSERT_EQ(client.SetHalvionDeviceId(wrapper), 0);
        EXPECT_EQ(devices.lastId, row.expected) << row.text;
        EXPECT_EQ(log.Count("Guid string bad format"), row.badFormat) << row.text;
    }
    // Without the manual state the wrapper's id is used.
    stream.WriteSetting(kHvSet_HalvionRenderManualDeviceState, false);
    client.SetHalvionDeviceId(wrapper);
    EXPECT_EQ(devices.lastId, wrapper);
    // Counted while the client is still running: it holds no device between lookups. The four rows
    // and the wrapper's id make at least five devices, hence more than 4.
    EXPECT_EQ(devices.ledger.alive, 0);
    EXPECT_GT(devices.ledger.made, 4);
}

TEST_F(RenderClient, FormFactorChoosesTheSurroundSetting) {
    Start();
    // Start alone has already told the module of one device.
    EXPECT_EQ(ledger.devices, 1);
    for (const auto& [formFactor, expected] :
         std::vector<std::pair<long, EHalvionSetting>>{{1, kHvSet_SpkVirtualSurroundState},
                                                       {2, kHvSet_SpkVirtualSurroundState},
                                                       {0, kHvSet_HpVirtualSurroundState},
                                                       {3, kHvSet_HpVirtualSurroundState}}) {
        // A test device takes its form factor when it is made, so the value is set before the
        // update that asks for a new device. 1 and 2 select the Spk setting, 0 and 3 the Hp one.
        devices.formFactor = formFactor;
        client.UpdateHalvionDevice();
        EXPECT_EQ(client.GetCurrentVirtualSurroundStateSetting(), expected) << formFactor;
    }
}

TEST_F(RenderClient, ThreeDDatabases) {
    Start();
    auto* set = static_cast<HalvionQRT2::CFilterDataSet*>(client.GetEngine()->GetFilterDataSet(
        "fft_rev_spat_rev_stage/spat_dyn3D_section/Unit/Filter/IRBase"));
    ASSERT_NE(set, nullptr);
    // The device update loaded the base of the device's id (0, binaural).
    EXPECT_NE(set->GetRawData(), HalvionQRT2::AIR3DBase::GetDefaultBase());
    const auto* loaded = static_cast<const HalvionQRT2::CIRSphericalBase*>(set->GetRawData());
    // The size is kept as a number, so the comparison further down does not need the pointer to a
    // base that may have been replaced.
    const uint64_t loadedBytes = loaded->GetNumExtendedBytes();
    EXPECT_EQ(loadedBytes, 151888u);
    const unsigned char three[3] = {1, 2, 3};
    SettingsLogCapture log;
    // Too few bytes and a null pointer are refused at once with an error.
    EXPECT_EQ(client.Write3DDatabase(three, 3), eResult_InvalidParameter);
    EXPECT_EQ(client.Write3DDatabase(nullptr, 100), eResult_InvalidParameter);
    // A buffer that does not parse (a base cut short) leaves the base in place.
    HalvionSettings::Bin3DBaseDatabase::Bin3DBaseSet binaural(
        HalvionSettings::Bin3DBaseDatabase::eBinaural);
    HalvionQRT2::CIRSphericalBase* parsed = nullptr;
    ASSERT_NE(HalvionQRT2::CIRSphericalBase::CreateFromBinBuffer(binaural.m_pData, 4000, parsed),
              0);
    // Unlike the two calls above, this one returns 0 although nothing is loaded, so the result
    // does not tell; the size of the base still in the set does.
    EXPECT_EQ(client.Write3DDatabase(binaural.m_pData, 4000), 0);
    EXPECT_EQ(
        static_cast<const HalvionQRT2::CIRSphericalBase*>(set->GetRawData())->GetNumExtendedBytes(),
        loadedBytes);

    // A device whose own database setting holds nothing usable gets its id's base.
    devices.setup = [](CHvSetDevice& device, void*) {
        device.WriteSetting(kHvSet_UseDevice3DDatabaseFilter, true);
        device.WriteSetting(kHvSet_Device3DDatabaseId, 2L);
    };
    // setup acts on devices made from now on, so an update is needed to bring in a device with
    // these settings.
    client.UpdateHalvionDevice();
    HalvionSettings::Bin3DBaseDatabase::Bin3DBaseSet transaural(
        HalvionSettings::Bin3DBaseDatabase::eTransaural30d);
    // The raw data is fetched again, because the update has put another base into the set. Its
    // size, equal to that of the transaural base, identifies it.
    const auto* now = static_cast<const HalvionQRT2::CIRSphericalBase*>(set->GetRawData());
    ASSERT_NE(now, nullptr);
    EXPECT_NE(static_cast<const void*>(now), HalvionQRT2::AIR3DBase::GetDefaultBase());
    EXPECT_EQ(now->GetNumExtendedBytes(), transaural.m_size);

    // A valid base into a graph without the spatialisation data set changes nothing.
    ASSERT_EQ(client.GetEngine()->SetDescriptor(CQRTClientRenderGlobal::m_descID, &client), 0);
    EXPECT_EQ(
        client.Write3DDatabase(transaural.m_pData, static_cast<unsigned long>(transaural.m_size)),
        0);
}

TEST_F(RenderClient, VUEnergiesInChannelOrder) {
    ledger.stages = {"vumeter_stage"};
    Start();
    // Distinct levels per channel of the 7.1 stream (FL FR FC LFE BL BR SL SR).
    const std::vector<float> amplitudes = {0.9f,    0.5f,  0.25f,  0.125f,
                                           0.0625f, 0.03f, 0.015f, 0.008f};
    std::vector<float> out(512 * 2);
    for (size_t block = 0; block < 12; ++block) {
        std::vector<float> in = Sines(512, amplitudes, block * 512);
        ASSERT_EQ(client.Process(out.data(), in.data(), 512), 0);
    }
    // Follows the interleaving of mask 0x63F, lowest bit first, which puts the rear pair before
    // the side pair.
    const EHalvionSetting ids[8] = {kHvSet_VUMeterEnergyFL, kHvSet_VUMeterEnergyFR,
                                    kHvSet_VUMeterEnergyFC, kHvSet_VUMeterEnergySW,
                                    kHvSet_VUMeterEnergyRL, kHvSet_VUMeterEnergyRR,
                                    kHvSet_VUMeterEnergySL, kHvSet_VUMeterEnergySR};
    for (size_t c = 0; c < 8; ++c) {
        float energy = 0;
        ASSERT_EQ(stream.ReadSetting(ids[c], energy), 0);
        // A sine's mean power is a² / 2.
        const float expected =
            std::max(-60.0f, 10.0f * std::log10(amplitudes[c] * amplitudes[c] / 2.0f));
        EXPECT_NEAR(energy, expected, 0.5f) << c;
    }
}

struct FormatRow {
    uint16_t channels;
    uint32_t mask;
    uint32_t rate;
    EResult result;
    uint64_t engineMask;
    uint64_t block;
};

// The rows run in order on one client, and each starts from what the one before left. A refused
// format therefore has to show the masks and block size of the last accepted one.
TEST_F(RenderClient, BaseFormatStep) {
    ledger.stages = AllRenderStages();
    Start();
    HalvionQRT2::CHalvionQRT* engine = client.GetEngine();
    // With mask 0 the client picks the channels itself: six become 0x60F, with side channels,
    // while an explicit 0x3F is kept. The block grows with the rate, 512 at 44100, 1024 at 96000
    // and 2048 at 192000, and stays at 2048 for 384000.
    const FormatRow rows[] = {
        {6, 0, 44100, eResult_NoError, 0x60F, 512},
        // The graph refuses a lone centre channel (0x4): the previous masks stay.
        {1, 0, 44100, eResult_InvalidParameter, 0x60F, 512},
        {9, 0, 44100, eResult_OutOfBounds, 0x60F, 512},
        {2, 0x3, 96000, eResult_NoError, 0x3, 1024},
        {2, 0x3, 192000, eResult_NoError, 0x3, 2048},
        {2, 0x3, 384000, eResult_NoError, 0x3, 2048},
        // The same rate with new masks leaves the rate and the block size.
        {6, 0x3F, 384000, eResult_NoError, 0x3F, 2048},
    };
    for (const FormatRow& row : rows) {
        const WaveFormatExtensible in = Format(row.channels, row.rate, row.mask);
        const WaveFormatExtensible out = Format(2, row.rate, 0x3);
        EXPECT_EQ(client.SetFormat(&in, &out), row.result) << row.channels << " " << row.rate;
        EXPECT_EQ(engine->GetChannels(HalvionQRT2::kQRTSide_Input), row.engineMask);
        EXPECT_EQ(engine->GetBlockSize(), row.block) << row.rate;
        // The rate is compared for accepted formats only.
        if (row.result == eResult_NoError) {
            EXPECT_EQ(engine->GetFrequency(), row.rate);
        }
    }
    EXPECT_EQ(CQRTClient::DbToLin(0.0f), 1.0f);
    // The factor is 10^(dB / 20): 20 dB gives 10 and -6 dB gives 0.501187.
    EXPECT_NEAR(CQRTClient::DbToLin(-6.0f), 0.501187f, 1e-5);
    EXPECT_NEAR(CQRTClient::DbToLin(20.0f), 10.0f, 1e-5);
    EXPECT_EQ(CQRTClient::MSK_DISABLED.count(), 0u);
    EXPECT_EQ(CQRTClient::MSK_ENABLED.count(), 64u);
}

// Without Init a format is an error, while updating, loading and processing return 0 and do
// nothing that would need an engine.
TEST(RenderClientState, UninitializedClientIsSilent) {
    RegisterOnce();
    CQRTClientRender client;
    const WaveFormatExtensible in = Format(2, 48000, 0x3);
    EXPECT_EQ(client.SetFormat(&in, &in), eResult_InvalidOperation);
    EXPECT_EQ(client.UpdateSignalProcessingSettings(), 0);
    EXPECT_EQ(client.LoadSignalProcessingSettings(), 0);
    std::vector<float> samples(256 * 2, 0.5f), out(256 * 2, 0.75f);
    EXPECT_EQ(client.Process(out.data(), samples.data(), 256), 0);
    // Nothing was configured: no channel count, nothing written. After a format on a real
    // client, a skipped buffer is silence (below).
    unsigned long latency = 77;
    // 77 is a marker: finding it unchanged shows that the call did not write to the pointer.
    client.GetLatency(&latency);
    EXPECT_EQ(latency, 77u);
}

TEST_F(RenderClient, SkippedBufferIsSilence) {
    ledger.stages = {"output_gain_stage"};
    Start(0x3, 2);
    std::vector<float> in = Sines(512, {0.5f, 0.5f});
    std::vector<float> out(512 * 2, 0.0f);
    // A visible block first, so that the client is known to be processing before the visibility
    // fails.
    ASSERT_EQ(client.Process(out.data(), in.data(), 512), 0);
    stream.m_visibility = eResult_InvalidOperation;
    // Neither the 0.3 left in the buffer nor the nonzero input is silence, so zeros in the output
    // show that the client cleared it; leaving it alone or copying the input through would fail.
    std::fill(out.begin(), out.end(), 0.3f);
    client.Process(out.data(), in.data(), 512);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
}

}  // namespace
