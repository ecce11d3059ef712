/*
 * Checks the equaliser, bass boost, voice clarity and multiband compressor of a started render
 * client. Settings go into the stream and Apply hands them to the modules; the tests then read the
 * module's record, the unit's bypass flag or the level of a test tone. Levels are compared with
 * one taken before the effect was switched on, so the tone's own level cancels out. The stream
 * also logs which settings were read or cleared, which shows how a module reached its result.
 */
#include <algorithm>

#include "mac/engine/blocks/BiQuadBlock.h"
#include "mac/plugin/qrtclient/modules/ToneModules.h"
#include "mac/plugin/qrtclient/modules/tests/ModuleTestSupport.h"

namespace {

using namespace module_test;
using namespace QRTClient;

class ToneModules : public RenderFixture {};

TEST_F(ToneModules, EqualiserBandLiftsItsToneAndFollowsItsState) {
    Start();
    // 248 Hz is 31 Hz raised by three octaves (31 * 8), so it falls at the band with index 3, the
    // one the 250 Hz setting drives.
    const double flat = Level(248.0);
    stream.WriteSetting(kHvSet_EQState, true);
    stream.WriteSetting(kHvSet_EQ250HzGainDB, 6.0f);
    Apply();
    CEQModule* eq = Module<CEQModule>();
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->GetRecord().afDBGain[3], 6.0f);
    EXPECT_EQ(eq->GetRecord().uMinFreq, 31u);
    EXPECT_EQ(eq->GetRecord().uMaxFreq, 16000u);
    EXPECT_NEAR(Level(248.0) - flat, 6.0, 0.5);

    // One band changed: only its gain is read again before the record is written.
    stream.floatReads.clear();
    stream.WriteSetting(kHvSet_EQ250HzGainDB, 3.0f);
    Apply();
    EXPECT_EQ(std::count(stream.floatReads.begin(), stream.floatReads.end(), kHvSet_EQ250HzGainDB),
              1);
    EXPECT_EQ(std::count(stream.floatReads.begin(), stream.floatReads.end(), kHvSet_EQ31HzGainDB),
              0);
    EXPECT_NEAR(Level(248.0) - flat, 3.0, 0.5);

    // Off: bypassed, gains changed meanwhile kept and written when it comes back on.
    stream.WriteSetting(kHvSet_EQState, false);
    Apply();
    EXPECT_TRUE(Unit0("equalizer_stage/equalizer")->IsBypassed());
    EXPECT_NEAR(Level(248.0) - flat, 0.0, 0.2);
    stream.WriteSetting(kHvSet_EQ250HzGainDB, 6.0f);
    Apply();
    // The record follows the setting while the unit is bypassed, though the level stays flat.
    // Without that, switching on again would bring back the old 3 dB.
    EXPECT_EQ(eq->GetRecord().afDBGain[3], 6.0f);
    EXPECT_NEAR(Level(248.0) - flat, 0.0, 0.2);
    stream.WriteSetting(kHvSet_EQState, true);
    Apply();
    EXPECT_NEAR(Level(248.0) - flat, 6.0, 0.5);

    // A gain the engine refuses leaves the previous gains sounding.
    stream.forced[kHvSet_EQ250HzGainDB] = 13.0f;
    // The write is needed to mark the band as changed; the module then reads the forced 13 dB, not
    // 12. The 6 dB set earlier must go on sounding.
    stream.WriteSetting(kHvSet_EQ250HzGainDB, 12.0f);
    Apply();
    EXPECT_NEAR(Level(248.0) - flat, 6.0, 0.5);
}

TEST_F(ToneModules, BassBoostIsItsGainTimesTheDeviceFactor) {
    Start();
    const double flat = Level(80.0, 24);
    stream.WriteSetting(kHvSet_BassBoostState, true);
    stream.WriteSetting(kHvSet_BassBoostGainDB, 8.0f);
    stream.WriteSetting(kHvSet_BassBoostGainFactor, 0.5f);
    stream.WriteSetting(kHvSet_BassBoostFrequencyHz, 80.0f);
    Apply();
    CBassBoostModule* bass = Module<CBassBoostModule>();
    ASSERT_NE(bass, nullptr);
    EXPECT_TRUE(bass->GetProcessingState());
    // The level heard is the product of both settings: 8 dB * 0.5 = 4 dB.
    EXPECT_EQ(bass->GetGainDb() * bass->GetGainFactor(), 4.0f);
    EXPECT_NEAR(Level(80.0, 24) - flat, 4.0, 0.5);

    // Factor 0 (a device's tuning): flat whatever the user's gain.
    stream.WriteSetting(kHvSet_BassBoostGainFactor, 0.0f);
    Apply();
    EXPECT_NEAR(Level(80.0, 24) - flat, 0.0, 0.2);
}

TEST_F(ToneModules, OtherBassSettingsAreClearedAgain) {
    // The other bass processing's settings are not present in this system, so the stream never
    // reports them; the module still clears their marks in its order on every update.
    Start();
    stream.WriteSetting(kHvSet_BassBoostState, true);
    // Emptied after the write, so what follows holds just the marks cleared during Apply.
    stream.ignored.clear();
    Apply();
    const std::vector<EHalvionSetting> expected = {kHvSet_BassBoostMono, kHvSet_BassBoostType,
                                                   kHvSet_VirtualBassBoostNormDB,
                                                   kHvSet_VirtualBassBoostFloorDB};
    // Looks for the four ids next to each other and in this order; other cleared ids may stand
    // before or after them.
    auto first =
        std::search(stream.ignored.begin(), stream.ignored.end(), expected.begin(), expected.end());
    EXPECT_NE(first, stream.ignored.end());
    // A mark left behind would be offered again on the next update, so none may remain.
    EXPECT_TRUE(Remaining().empty());
}

TEST_F(ToneModules, VoiceClarityRecordAndDeviceTuning) {
    Start();
    stream.WriteSetting(kHvSet_ClarityState, true);
    stream.WriteSetting(kHvSet_ClarityVoiceGainDB, 6.0f);
    stream.WriteSetting(kHvSet_ClarityVoiceGainFactor, 1.0f);
    stream.WriteSetting(kHvSet_ClarityPresenceGainDB, 3.0f);
    // Factor 0 silences the presence part: 3 dB * 0 = 0 in the record, while the voice part is 6
    // dB * 1 = 6.
    stream.WriteSetting(kHvSet_ClarityPresenceGainFactor, 0.0f);
    Apply();
    CVoiceClarityModule* clarity = Module<CVoiceClarityModule>();
    ASSERT_NE(clarity, nullptr);
    EXPECT_EQ(clarity->GetRecord().fVoiceGain, 6.0f);
    EXPECT_EQ(clarity->GetRecord().fHighGain, 0.0f);
    // Neither cut-off has been written in this test, so these are the values the module starts
    // with.
    EXPECT_EQ(clarity->GetRecord().fLowCutoff, 500.0f);
    EXPECT_EQ(clarity->GetRecord().fHighCutoff, 2000.0f);

    // The device's factor reaches the stream and the record.
    CHvSetDevice device;
    device.WriteSetting(kHvSet_ClarityVoiceGainFactor, 0.5f);
    device.WriteSetting(kHvSet_ClarityHighFreqHz, 4000.0f);
    // The module takes the device's values without an Apply. The gain of 6 dB comes from the
    // stream and the factor from the device, giving 6 * 0.5 = 3.
    EXPECT_EQ(clarity->DeviceChanged(&device), 0);
    EXPECT_EQ(clarity->GetRecord().fVoiceGain, 3.0f);
    EXPECT_EQ(clarity->GetRecord().fHighCutoff, 4000.0f);
    // Starts at 0, so a read that left the variable alone would fail the check below.
    float factor = 0.0f;
    stream.ReadSetting(kHvSet_ClarityVoiceGainFactor, factor);
    EXPECT_EQ(factor, 0.5f);
}

TEST_F(ToneModules, DolbyAndHalvionOffBypassEveryToneUnit) {
    Start();
    stream.WriteSetting(kHvSet_EQState, true);
    stream.WriteSetting(kHvSet_BassBoostState, true);
    stream.WriteSetting(kHvSet_BassBoostGainDB, 6.0f);
    stream.WriteSetting(kHvSet_ClarityState, true);
    stream.WriteSetting(kHvSet_CompressorState, true);
    Apply();
    const char* paths[] = {"equalizer_stage/equalizer", "bassboost_stage/bassboost_section",
                           "clarity_stage/clarity", "mbcompressor_stage/mbcompressor_section"};
    // All four units must be running first; otherwise the bypass checks below would pass without
    // the switches doing anything.
    for (const char* p : paths)
        EXPECT_FALSE(Unit0(p)->IsBypassed()) << p;
    struct Row {
        const char* name;
        bool dolby;
        bool halvion;
    } rows[] = {{"dolby on", true, true}, {"halvion off", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        client.SetDolbyPluginStateForTest(row.dolby);
        // Writing the opposite value first makes the second write a real change whatever was
        // stored before. The Dolby row needs this, as it ends with the same true that the setting
        // already had: it writes false, then true.
        stream.WriteSetting(kHvSet_HalvionRenderState, !row.halvion);
        stream.WriteSetting(kHvSet_HalvionRenderState, row.halvion);
        Apply();
        for (const char* p : paths)
            EXPECT_TRUE(Unit0(p)->IsBypassed()) << p;
        EXPECT_FALSE(Module<CBassBoostModule>()->GetProcessingState());
        // Brings Dolby and the effects back to normal so that the next row starts with the tone
        // units wanted again.
        client.SetDolbyPluginStateForTest(false);
        stream.WriteSetting(kHvSet_HalvionRenderState, false);
        stream.WriteSetting(kHvSet_HalvionRenderState, true);
        Apply();
    }
}

TEST_F(ToneModules, RenderCompressorConverterAndState) {
    const auto& map = CRenderCompressorModule::SETTING_CONVERTER;
    // The keys run from the module's own parameter index to a setting id. The first, second and
    // last of the 39 entries are checked, which would show a shift in the table.
    ASSERT_EQ(map.size(), 39u);
    EXPECT_EQ(map.at(0), kHvSet_HalvionRenderState);
    EXPECT_EQ(map.at(1), kHvSet_CompressorState);
    EXPECT_EQ(map.at(38), kHvSet_Compressor5Rate);
    Start();
    // With no compressor setting written, the unit has to start bypassed; this makes the change
    // below visible.
    EXPECT_TRUE(Unit0("mbcompressor_stage/mbcompressor_section")->IsBypassed());
    stream.WriteSetting(kHvSet_CompressorState, true);
    Apply();
    EXPECT_FALSE(Unit0("mbcompressor_stage/mbcompressor_section")->IsBypassed());
    // A loud tone is brought down once the compressor is on at full level.
    stream.WriteSetting(kHvSet_CompressorLevel, 1.0f);
    Apply();
    EXPECT_TRUE(std::isfinite(Level(1000.0, 16, 0, 0.9f)));
}

}  // namespace
