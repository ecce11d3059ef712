/*
 * Checks a parameter block that effect setters write and audio-side readers poll through dirty
 * masks. A test starts from a newly built block, changes it through its setters or by writing its
 * public fields, then reads back the values, the masks and the answers of the rule methods. The
 * same cycle runs through the middle tests: a write sets dirty bits, a take or get hands the
 * values over and clears the bits it was asked for. The last part is a truth table that maps a
 * speaker code, a set of enables and the upmix flags to the effects that may run.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectParamBlock.h"

namespace {

// Builds the block before each test and deletes it afterwards, so masks cleared or fields changed
// in one test cannot reach the next. Tests that rely on the initial masks, such as 0x6F for the
// virtual speakers, need this.
class EffectParamBlockTest : public testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so no test dereferences a null
    // block. TearDown still runs in that case, and deleting a null pointer does nothing.
    void SetUp() override {
        block = new CEffectParamBlock(nullptr);
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override { delete block; }
    CEffectParamBlock* block = nullptr;
};

// Every number is widened to double so that integers, masks and floats can share one table. A
// double holds any 32-bit integer exactly, so 0xFFFFFFFF compares as 4294967295 and is not mixed
// up with -1. The band peak 0xFFA00000 goes through LONG first and so becomes -6291456, which is
// -96 times 65536.
TEST_F(EffectParamBlockTest, StartsWithEveryDefault) {
    const CEffectParamBlock& b = *block;
    const struct {
        const char* name;
        double value;
        double expected;
    } kRows[] = {
        {"global reverb pair set", double(b.m_bGlobalReverbPairSet), 0},
        {"3D source factor", b.m_f3dSourceFactor, 1.0},
        {"3D source word 1", double(b.m_a3dSourceWord[0]), 0},
        {"3D source word 2", double(b.m_a3dSourceWord[1]), 0},
        {"3D source word 3", double(b.m_a3dSourceWord[2]), 2000},
        {"3D source word 4", double(b.m_a3dSourceWord[3]), 60},
        {"3D source word 5", double(b.m_a3dSourceWord[4]), 0},
        {"SFX enable", double(b.m_bSfxEnable), 0},
        {"SFX speaker room", double(b.m_nSfxSpkRoom), 0},
        {"SFX headphone room", double(b.m_nSfxHpRoom), 1},
        {"SFX mode", double(b.m_nSfxMode), 0},
        {"SFX option C", double(b.m_nSfxOptionC), 3},
        {"SFX option D", double(b.m_nSfxOptionD), 3},
        {"SFX level", b.m_fSfxLevel, 0},
        {"Voroz Evovaru A", double(b.m_nVoiceClarityA), 5},
        {"Voroz Evovaru B", double(b.m_nVoiceClarityB), 0},
        {"Virtual Bass mode", double(b.m_nVirtualBassMode), 0},
        {"Virtual Bass A", double(b.m_nVirtualBassA), 5},
        {"Adaptive Volume B", double(b.m_nAdaptiveVolumeB), 0},
        {"Adaptive Volume A", double(b.m_nAdaptiveVolumeA), 100},
        {"speaker configuration code", double(b.m_nSpeakerConfigCode), 4},
        {"virtual speaker head 0", double(b.m_aVSpeakerHead[0]), 1},
        {"virtual speaker head 1", double(b.m_aVSpeakerHead[1]), 1},
        {"virtual speaker head 2", double(b.m_aVSpeakerHead[2]), 0},
        {"virtual speaker head 7", double(b.m_aVSpeakerHead[7]), 0},
        {"virtual speaker level", double(b.m_nVSpeakerLevel), 100},
        {"virtual speaker dirty", double(b.m_nVSpeakerDirty), 0x6F},
        {"virtual speaker gain", b.m_fVSpeakerGain, 0},
        {"Pro Logic dirty", double(b.m_nProLogicDirty), double(0xFFFFFFFFu)},
        {"Neo dirty", double(b.m_nNeoDirty), double(0xFFFFFFFFu)},
        {"environment dirty", double(b.m_nEnvironmentDirty), double(0xFFFFFFFFu)},
        {"Neo extra", double(b.m_nNeoExtra), 1},
        {"Pro Logic word 0", double(b.m_aProLogic[0]), 0},
        {"Pro Logic word 1", double(b.m_aProLogic[1]), 2},
        {"Pro Logic word 2", double(b.m_aProLogic[2]), 7},
        {"Pro Logic word 3", double(b.m_aProLogic[3]), 3},
        {"Pro Logic word 4", double(b.m_aProLogic[4]), 0},
        {"environment switch", double(b.m_aEnvironment[0]), 1},
        {"environment level A", double(b.m_aEnvironment[1]), 7},
        {"environment level B", double(b.m_aEnvironment[2]), 3},
        {"Neo enable", double(b.m_Neo.lEnable), 0},
        {"Neo mode", double(b.m_Neo.lMode), 1},
        {"Neo level", b.m_Neo.fLevel, 0.5},
        {"Neo index", double(b.m_Neo.lIndex), 0},
        {"Dolby Headphone room", double(b.m_nDolbyHpRoom), 1},
        {"Dolby speaker room", double(b.m_nDolbySpkRoom), 4},
        {"output sample format", double(b.m_nOutputSampleFormat), 0},
        {"band meter", double(b.m_bBandMeterEnable), 0},
        {"band peak 0", double(b.m_aBandPeak[0]), double(LONG(0xFFA00000))},
        {"band peak 9", double(b.m_aBandPeak[9]), double(LONG(0xFFA00000))},
        {"equaliser dirty", double(b.m_nEqDirty), 0},
        {"voice pan option", double(b.m_nVoicePanOption), 1},
        {"reference distance", b.m_fReferenceDistance, 1.0},
        {"azimuth 0", b.m_afSpeakerAzimuth[0], -45},
        {"azimuth 1", b.m_afSpeakerAzimuth[1], 45},
        {"azimuth 2", b.m_afSpeakerAzimuth[2], -135},
        {"azimuth 3", b.m_afSpeakerAzimuth[3], 135},
        {"azimuth 4", b.m_afSpeakerAzimuth[4], 0},
        {"azimuth 5", b.m_afSpeakerAzimuth[5], -165},
        {"azimuth 6", b.m_afSpeakerAzimuth[6], 165},
        {"azimuth 7", b.m_afSpeakerAzimuth[7], 90},
        {"elevation 7", b.m_afSpeakerElevation[7], 0},
        {"distance 0", b.m_afSpeakerDistance[0], 1.0},
        {"distance 7", b.m_afSpeakerDistance[7], 1.0},
        {"speaker gain 0", b.m_afSpeakerGain[0], 0},
        {"speaker-shifter dirty", double(b.m_nShifterDirty), double(0xFFFFFFFFu)},
        {"karaoke dirty", double(b.m_nKaraokeDirty), 0x1F},
        {"karaoke switch", double(b.m_bKaraoke), 1},
        {"key-shift switch", double(b.m_bKeyShift), 0},
        {"vocal-fading switch", double(b.m_bVocalFading), 0},
        {"karaoke spare", double(b.m_nKaraokeSpare), 1},
        {"key-shift level", double(b.m_nKeyShiftLevel), 2},
        {"vocal-fading level", double(b.m_nVocalFadingLevel), 0},
        {"mixer start level", double(b.m_nMixerStartLevel), 0x7FFF},
        {"level ceiling", double(b.m_nLevelCeiling), 0x8000},
        {"smart volume", double(b.m_nSmartVolume), 0},
        {"channel gain 0", b.m_afChannelGain[0], 1.0},
        {"channel gain 9", b.m_afChannelGain[9], 1.0},
        {"channel level 7", double(b.m_aChannelLevel[7]), 0},
        {"channel level dirty", double(b.m_nChannelLevelDirty), double(0xFFFFFFFFu)},
        {"upmix flags", double(b.m_nUpmixFlags), 0},
        {"dither", double(b.m_bDitherEnable), 0},
        {"high-rate switch", double(b.m_bHighRateSwitch), 0},
        {"channel level record 0", double(b.m_aChannelLevelDb[0]), 0},
    };
    // The comparison tolerates a few units in the last place of a double, far less than the
    // distance between two 32-bit integers, so integer rows are in effect exact. A failing row
    // does not stop the loop; its name in the message tells which default changed.
    for (const auto& row : kRows) {
        EXPECT_DOUBLE_EQ(row.value, row.expected) << row.name;
    }
    // Pointers cannot be converted to double, so they are checked apart from the table. A new
    // block has no engines yet, and m_pFilter is null, as is the pointer given to the constructor
    // in SetUp.
    EXPECT_EQ(b.m_pSfxWrapper, nullptr);
    EXPECT_EQ(b.m_pVirtualSurroundHp, nullptr);
    EXPECT_EQ(b.m_pVirtualSurroundSpk, nullptr);
    EXPECT_EQ(b.m_pFilter, nullptr);
}

// The record is one byte array with texts at fixed offsets, so a reader finds them by position.
// The string comparison stops at a terminator, which means each text must end before the next
// offset: "1083.4.0.0" takes 11 bytes from offset 0 and the next text starts at 20; "x86 32-bit"
// takes 11 bytes from 60 and the next starts at 80.
TEST_F(EffectParamBlockTest, VersionRecordHoldsItsTextsAtTheirOffsets) {
    const BYTE* r = block->VersionRecord();
    const char* text = reinterpret_cast<const char*>(r);
    EXPECT_STREQ(text + 0, "1083.4.0.0");
    EXPECT_STREQ(text + 60, "x86 32-bit");
    EXPECT_STREQ(text + 80, "1.1.3");
    EXPECT_STREQ(text + 92, "1.1.3");
    EXPECT_STREQ(text + 104, "1.1.4");
    EXPECT_STREQ(text + 116, "1.0.1");
    // The notice fits its 33-byte field with its terminator.
    EXPECT_GT(std::strlen(text + 20), 0u);
    EXPECT_LT(std::strlen(text + 20), 33u);
}

// The mask argument stands for the reader. A get copies the values and clears the caller's bits,
// leaving the others pending, so several readers can each pick up the same change once and at
// their own pace.
TEST_F(EffectParamBlockTest, AReaderClearsOnlyItsOwnBits) {
    // A fresh block: every group dirty, so the first block applies the defaults.
    LONG env[3];
    ASSERT_EQ(block->GetEnvironment(env, 0x1), 1);
    EXPECT_EQ(env[0], 1);
    EXPECT_EQ(env[1], 7);
    EXPECT_EQ(env[2], 3);
    EXPECT_FALSE(block->IsEnvironmentDirty(0x1));
    EXPECT_TRUE(block->IsEnvironmentDirty(0x2));
    ASSERT_EQ(block->GetEnvironment(env, 0x2), 1);
    // Both readers have now taken the defaults, so asking for their two bits together answers
    // false, while bit 0x4, which nobody has taken, is still set.
    EXPECT_FALSE(block->IsEnvironmentDirty(0x3));
    EXPECT_TRUE(block->IsEnvironmentDirty(0x4));

    // A write marks every reader again.
    const LONG next[3] = {0, 14, 7};
    ASSERT_EQ(block->SetEnvironment(next), 1);
    EXPECT_TRUE(block->IsEnvironmentDirty(0x1));
    EXPECT_TRUE(block->IsEnvironmentDirty(0x2));
    // The first reader gets the new 14 in place of the default 7. The second reader's bit must
    // survive this call, or it would go on running with the old environment.
    ASSERT_EQ(block->GetEnvironment(env, 0x1), 1);
    EXPECT_EQ(env[1], 14);
    EXPECT_TRUE(block->IsEnvironmentDirty(0x2));

    // The Neo record follows the same protocol with its own mask, so taking the environment above
    // has not touched it. Here the reader is 0x4, and reader 0x2 stays pending.
    NeoParams neo;
    ASSERT_EQ(block->GetNeoParams(&neo, 0x4), 1);
    EXPECT_EQ(neo.lEnable, 0);
    EXPECT_EQ(neo.lMode, 1);
    EXPECT_FLOAT_EQ(neo.fLevel, 0.5f);
    EXPECT_EQ(neo.lIndex, 0);
    EXPECT_FALSE(block->IsNeoDirty(0x4));
    EXPECT_TRUE(block->IsNeoDirty(0x2));
    // The values are given in field order: lEnable, lMode, fLevel, lIndex. Reordering the struct
    // would change their meaning here.
    const NeoParams neoNext = {1, 2, 0.25f, 14};
    ASSERT_EQ(block->SetNeoParams(&neoNext), 1);
    EXPECT_TRUE(block->IsNeoDirty(0x4));

    // A null out pointer answers 0 and clears nothing.
    EXPECT_EQ(block->GetEnvironment(nullptr, 0x2), 0);
    EXPECT_TRUE(block->IsEnvironmentDirty(0x2));
    // The mask asks for every bit, so a get that cleared before checking the pointer would lose
    // the change for all readers. Bit 0x1 still being set shows that the pointer is checked first.
    EXPECT_EQ(block->GetProLogicParams(nullptr, ~0u), 0);
    EXPECT_TRUE(block->IsProLogicDirty(0x1));
    EXPECT_EQ(block->GetNeoParams(nullptr, ~0u), 0);
    EXPECT_EQ(block->SetEnvironment(nullptr), 0);
}

// SetProLogicParams also writes to the record it is given. Word 1 is the mode: mode 3 sets bit 31
// in the caller's words 2 to 4, mode 2 clears it, and modes 0 and 1 leave it alone. The block's
// own copy has the bit clear whatever the mode. For the first row, a word 7 is stored as 7 and
// comes back to the caller as 0x80000007.
TEST_F(EffectParamBlockTest, ProLogicWordsAreStoredWithBit31ClearAndTheCallersRecordMarked) {
    const struct {
        ULONG mode;
        ULONG inBit31;   // bit 31 of the caller's words 2 to 4 before the call
        ULONG outBit31;  // and after
    } kRows[] = {{3, 0, 0x80000000u}, {3, 0x80000000u, 0x80000000u}, {2, 0x80000000u, 0},
                 {2, 0, 0},           {1, 0x80000000u, 0x80000000u}, {0, 0, 0}};
    for (const auto& row : kRows) {
        // Word 0 carries bit 31 in each row and must be stored as plain 1, so the stripping covers
        // the enable word too. The record is rebuilt per row because the call below may change it.
        ULONG words[5] = {0x80000001u, row.mode, 7 | row.inBit31, 3 | row.inBit31, 1 | row.inBit31};
        ULONG taken[5];
        // Taking with every bit first empties the mask. The dirty check after the set then proves
        // that this set marked it, not the constructor or an earlier row.
        block->GetProLogicParams(taken, ~0u);
        ASSERT_EQ(block->SetProLogicParams(words), 1);
        EXPECT_TRUE(block->IsProLogicDirty(0x10)) << row.mode;
        ASSERT_EQ(block->GetProLogicParams(taken, 0x10), 1);
        const ULONG stored[5] = {1, row.mode, 7, 3, 1};
        EXPECT_EQ(std::memcmp(taken, stored, sizeof(stored)), 0) << row.mode;
        for (int i = 2; i < 5; ++i) {
            EXPECT_EQ(words[i] & 0x80000000u, row.outBit31) << row.mode << " word " << i;
            // Marking may touch bit 31 alone; the value in the low 31 bits must come back
            // unchanged.
            EXPECT_EQ(words[i] & 0x7FFFFFFFu, stored[i]) << row.mode << " word " << i;
        }
    }
}

// This group has one bit per parameter rather than one per reader, so a take needs no mask and
// there is a single consumer for each value. The default 0x6F lacks bit 0x10, the positions, so no
// positions are pending until they are marked; marking them gives 0x7F. The takes then go up the
// bits one by one, 0x7E, 0x7C, 0x78, 0x70, 0x60, 0x40 and 0.
TEST_F(EffectParamBlockTest, VirtualSpeakerTakesClearOneBitEach) {
    // Writing the fields directly leaves the mask alone. The mode, delay and distance bits are
    // already part of the default mask, so the takes below still deliver these values.
    block->m_aVSpeakerMode[0] = 2;
    block->m_aVSpeakerDelay[2] = 9;
    block->m_nVSpeakerDistance = 5;
    block->MarkVSpeakerDirty(kVSpeakerPositionsDirty);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0x7Fu);

    LONG three[3];
    LONG value = 0;
    FLOAT gain = 1.0f;
    LONG* head = nullptr;
    FLOAT* a = nullptr;
    FLOAT* b = nullptr;
    ASSERT_EQ(block->TakeVSpeakerMode(three), 1);
    EXPECT_EQ(three[0], 2);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0x7Eu);
    ASSERT_EQ(block->TakeVSpeakerLevel(&value), 1);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0x7Cu);
    ASSERT_EQ(block->TakeVSpeakerGain(&gain), 1);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0x78u);
    // Head and position takes return pointers into the block instead of copies. The caller sees
    // later writes through them and must not keep them longer than the block lives.
    ASSERT_EQ(block->TakeVSpeakerHeadPos(&head), 1);
    EXPECT_EQ(head, block->m_aVSpeakerHead);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0x70u);
    ASSERT_EQ(block->TakeVSpeakerPositions(&a, &b), 1);
    EXPECT_EQ(a, block->m_afVSpeakerPosA);
    EXPECT_EQ(b, block->m_afVSpeakerPosB);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0x60u);
    ASSERT_EQ(block->TakeVSpeakerDistance(&value), 1);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0x40u);
    ASSERT_EQ(block->TakeVSpeakerDelays(three), 1);
    EXPECT_EQ(three[2], 9);
    EXPECT_EQ(block->m_nVSpeakerDirty, 0u);
    EXPECT_EQ(block->TakeVSpeakerLevel(nullptr), 0);
}

// TakePlacementMode returns the mode itself, so its result says nothing about whether a change was
// pending; with an empty mask it still returns 1. TakeChannelLevels returns a status, and it looks
// at the whole mask rather than at the caller's bits.
TEST_F(EffectParamBlockTest, ShifterAndChannelLevelMasksFollowTheirOwnRules) {
    // The speaker shifter: each reader clears its bits; a set marks them all again.
    EXPECT_EQ(block->TakePlacementMode(0x8), 0);
    EXPECT_EQ(block->m_nShifterDirty, ~0x8u);
    block->SetPlacementMode(1);
    EXPECT_EQ(block->m_nShifterDirty, kAllDirty);
    EXPECT_EQ(block->TakePlacementMode(~0u), 1);
    EXPECT_EQ(block->m_nShifterDirty, 0u);
    EXPECT_EQ(block->TakePlacementMode(0x8), 1);

    // The channel level record answers 0 only once no reader's bit is left.
    LONG* record = nullptr;
    EXPECT_EQ(block->TakeChannelLevels(&record, 0x1), 1);
    EXPECT_EQ(record, block->m_aChannelLevelDb);
    EXPECT_EQ(block->m_nChannelLevelDirty, ~0x1u);
    // The first take left ~0x1, so this one still answers 1 and removes the rest. Only then does
    // the next take find the mask empty and answer 0.
    EXPECT_EQ(block->TakeChannelLevels(&record, ~0u), 1);
    EXPECT_EQ(block->TakeChannelLevels(&record, 0x1), 0);
    const LONG levels[8] = {-65536, 0, 1, 2, 3, 4, 5, 6};
    block->SetChannelLevels(levels);
    EXPECT_EQ(block->TakeChannelLevels(&record, 0x1), 1);
    EXPECT_EQ(record[0], -65536);
    // Reader 0x1 has just taken, but the other bits are still set, so the 0 here comes from the
    // null pointer and not from an empty mask.
    EXPECT_EQ(block->TakeChannelLevels(nullptr, 0x1), 0);
}

// These setters answer 1 on success. Rooms 3 and 2 differ from the defaults 1 and 4, so a setter
// that stored nothing would be noticed.
TEST_F(EffectParamBlockTest, DolbySwitchesAndPeakLevels) {
    EXPECT_EQ(block->SetDolbyHpEnable(1), 1);
    EXPECT_EQ(block->SetDolbyHpV2Enable(1), 1);
    EXPECT_EQ(block->SetDolbySpkEnable(1), 1);
    EXPECT_EQ(block->SetDolbyHpRoom(3), 1);
    EXPECT_EQ(block->SetDolbySpkRoom(2), 1);
    EXPECT_EQ(block->m_bDolbyHpEnable, 1);
    EXPECT_EQ(block->m_bDolbyHpV2Enable, 1);
    EXPECT_EQ(block->m_bDolbySpkEnable, 1);
    EXPECT_EQ(block->m_nDolbyHpRoom, 3);
    EXPECT_EQ(block->m_nDolbySpkRoom, 2);
    LONG peaks[10];
    for (int i = 0; i < 10; ++i) {
        // Ten different values, from 0 down to -9 times 65536, so a swapped or missed band shows
        // up in the comparison.
        peaks[i] = -i * 65536;
    }
    block->StorePeakLevels(peaks);
    EXPECT_EQ(std::memcmp(block->m_aBandPeak, peaks, sizeof(peaks)), 0);
}

// ---- Enable rules --------------------------------------------------------------------------

enum : unsigned {
    // Each enable is a separate bit so that a row can combine them. DH | DH2 | VSHP is 1 + 2 + 8,
    // and a failure message for that row reads "enabled 11".
    DH = 1,      // Dolby Headphone (headphones)
    DH2 = 2,     // Dolby Headphone V2
    DSPK = 4,    // Dolby Headphone (two speakers)
    VSHP = 8,    // virtual surround (headphones)
    VSSPK = 16,  // virtual surround (speakers)
    SFX = 32,
};

// Rows are filled by position and end in seven bools, so two swapped columns would still compile.
// Keep the field order in step with the column list in the table.
struct RuleRow {
    LONG code;
    unsigned enabled;
    LONG upmixFlags;
    bool virtualizer, upmixRequired, upmixToStereo, decoders, dh, dh2, dspk;
};

// On code 1 the headphone enables count and on code 4 the speaker ones; SFX counts on both and on
// 20. On codes 1 and 4 the decoders need a virtualiser that is on, while on the other codes listed
// they need none. Folding to stereo is expected on 1 and 4 unless DH or DSPK is in force. Adding
// kUpmixHalfFold drops the required upmix, as the two rows for code 6 with flags show.
const RuleRow kRules[] = {
    // code, enabled, upmix flags; then virtualiser, upmix required, upmix to stereo, decoders,
    // Dolby Headphone on, V2 on, two-speaker Dolby on.
    {1, 0, 1, false, false, true, false, false, false, false},
    {1, DH, 1, true, true, false, true, true, false, false},
    {1, DH2, 1, true, false, true, true, false, true, false},
    {1, VSHP, 1, true, false, true, true, false, false, false},
    {1, SFX, 1, true, false, true, true, false, false, false},
    {1, DSPK | VSSPK, 1, false, false, true, false, false, false, false},
    {4, 0, 1, false, false, true, false, false, false, false},
    {4, DSPK, 1, true, true, false, true, false, false, true},
    {4, VSSPK, 1, true, false, true, true, false, false, false},
    {4, SFX, 1, true, false, true, true, false, false, false},
    {4, DH | DH2 | VSHP, 1, false, false, true, false, false, false, false},
    {20, DH2, 1, false, false, false, true, false, false, false},
    {20, DSPK, 1, true, false, false, true, false, false, true},
    {20, SFX, 1, true, false, false, true, false, false, false},
    {2, 0, 1, false, false, false, true, false, false, false},
    {2, DSPK | SFX, 1, false, false, false, true, false, false, false},
    {3, 0, 1, false, true, false, true, false, false, false},
    {5, 0, 1, false, true, false, true, false, false, false},
    {6, 0, 1, false, true, false, true, false, false, false},
    {6, 0, kUpmixOn | kUpmixHalfFold, false, false, false, true, false, false, false},
    {6, 0, 0, false, false, false, true, false, false, false},
    {7, 0, 1, false, false, false, true, false, false, false},
    {19, 0, 1, false, false, false, true, false, false, false},
    {1, DH, kUpmixOn | kUpmixHalfFold, true, false, false, true, true, false, false},
};

// Each row writes the code, all six enables and the flags, so nothing carries over from the row
// before and rows can be reordered freely.
TEST_F(EffectParamBlockTest, EnableRulesFollowTheSpeakerCode) {
    for (const RuleRow& row : kRules) {
        block->m_nSpeakerConfigCode = row.code;
        block->m_bDolbyHpEnable = (row.enabled & DH) ? 1 : 0;
        block->m_bDolbyHpV2Enable = (row.enabled & DH2) ? 1 : 0;
        block->m_bDolbySpkEnable = (row.enabled & DSPK) ? 1 : 0;
        block->m_bVirtualSurroundHpEnable = (row.enabled & VSHP) ? 1 : 0;
        block->m_bVirtualSurroundSpkEnable = (row.enabled & VSSPK) ? 1 : 0;
        block->m_bSfxEnable = (row.enabled & SFX) ? 1 : 0;
        block->m_nUpmixFlags = row.upmixFlags;
        const std::string what =
            "code " + std::to_string(row.code) + " enabled " + std::to_string(row.enabled);
        EXPECT_EQ(block->IsVirtualizerOn(), row.virtualizer) << what;
        EXPECT_EQ(block->IsUpmixRequired(), row.upmixRequired) << what;
        EXPECT_EQ(block->IsUpmixToStereo(), row.upmixToStereo) << what;
        EXPECT_EQ(block->IsDolbyHeadphoneOn(), row.dh) << what;
        EXPECT_EQ(block->IsDolbyHeadphoneV2On(), row.dh2) << what;
        EXPECT_EQ(block->IsDolbySpeakerOn(), row.dspk) << what;
        // The decoders follow one rule once enabled, and are off while their enable is 0.
        block->m_aProLogic[0] = 0;
        block->m_Neo.lEnable = 0;
        EXPECT_FALSE(block->IsProLogicActive()) << what;
        EXPECT_FALSE(block->IsNeoActive()) << what;
        // One decoder is enabled at a time. This shows that each answer depends on its own enable
        // and that switching one on does not make the other report active.
        block->m_aProLogic[0] = 1;
        EXPECT_EQ(block->IsProLogicActive(), row.decoders) << what;
        EXPECT_FALSE(block->IsNeoActive()) << what;
        block->m_aProLogic[0] = 0;
        block->m_Neo.lEnable = 1;
        EXPECT_EQ(block->IsNeoActive(), row.decoders) << what;
        EXPECT_FALSE(block->IsProLogicActive()) << what;
    }
}

}  // namespace
