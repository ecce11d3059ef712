// The effect setter interfaces: ranges and refusals (which store nothing), the stored words and
// their dirty bits, the speaker placement arithmetic, the SFX messages and engine, the warm-up
// counters, and the enables whose engines must be made first.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/tests/StreamTestSupport.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneV2.h"
#include "driver/fx/virtualizers/headphone/SurroundHeadphone.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"

namespace effect_setter_test {

// NaN makes every ordered comparison false, so a check written as "below the minimum or above the
// maximum" lets it through. Float setters therefore get a NaN row of their own besides the
// out-of-range ones.
constexpr FLOAT kNaN = std::numeric_limits<FLOAT>::quiet_NaN();
constexpr FLOAT kInf = std::numeric_limits<FLOAT>::infinity();

// Adds a byte snapshot to the stream fixture. The tests call setters on the context or the filter
// and then look straight into the block, which is where the setters leave their results.
class EffectSetterTest : public StreamManagerFixture {
protected:
    // The parameter block's bytes and the filter's words, to see that a refusal stored nothing.
    std::vector<BYTE> Snapshot() const {
        // The copy spans the whole object, so dirty masks, counters and the pointer values are
        // included along with the parameters. A refused call that only marked a bit would be
        // caught too. Data behind the pointers is not compared.
        const BYTE* p = reinterpret_cast<const BYTE*>(block);
        return std::vector<BYTE>(p, p + sizeof(CEffectParamBlock));
    }
};

TEST_F(EffectSetterTest, OutOfRangeIndicesDelaysAndFloatsAreRefusedAndStoreNothing) {
    // A recognisable value that the refused gain reads must leave alone. It is compared once after
    // the loop, since it lies outside the block and the snapshots cannot see it.
    LONG gain = 0x12345678;
    // The enable and mode are ordinary values; the NaN in fLevel is what must get the whole record
    // refused.
    NeoParams neo = {1, 1, kNaN, 0};
    const struct {
        const char* what;
        // The calls are wrapped so that they run inside the loop, after the snapshot. If the table
        // held results instead, the setters would have run while it was being built. Indices are
        // unsigned, so -1 arrives as 0xFFFFFFFF and has to fail the same upper limit as 8 does.
        std::function<HRESULT()> call;
    } refusals[] = {
        {"head index 8", [&] { return context->SetVSpeakerHead(8, 1); }},
        {"head index -1", [&] { return context->SetVSpeakerHead(0xFFFFFFFF, 1); }},
        {"speaker gain type 8", [&] { return context->GetSpeakerGain(8, &gain); }},
        {"speaker gain type -1", [&] { return context->GetSpeakerGain(0xFFFFFFFF, &gain); }},
        {"speaker gain null", [&] { return context->GetSpeakerGain(0, nullptr); }},
        {"vspeaker position type 8", [&] { return context->SetVSpeakerPosition(8, 1, 1); }},
        {"vspeaker position type -1",
         [&] { return context->SetVSpeakerPosition(0xFFFFFFFF, 1, 1); }},
        {"vspeaker position NaN", [&] { return context->SetVSpeakerPosition(0, kNaN, 1); }},
        {"vspeaker position inf", [&] { return context->SetVSpeakerPosition(0, 1, -kInf); }},
        {"speaker position type 8", [&] { return context->SetSpeakerPosition(8, 0, 0, 1); }},
        {"speaker position NaN", [&] { return context->SetSpeakerPosition(0, 0, kNaN, 1); }},
        {"speaker position inf", [&] { return context->SetSpeakerPosition(0, kInf, 0, 1); }},
        {"reference distance 0", [&] { return context->SetReferenceDistance(0); }},
        {"reference distance -1", [&] { return context->SetReferenceDistance(-1); }},
        {"reference distance NaN", [&] { return context->SetReferenceDistance(kNaN); }},
        {"reference distance inf", [&] { return context->SetReferenceDistance(kInf); }},
        {"band 10", [&] { return context->SetBandGain(10, 0x10000); }},
        {"band -1", [&] { return context->SetBandGain(0xFFFFFFFF, 0x10000); }},
        {"channel 8", [&] { return context->SetChannelBandGain(8, 0, 0x10000); }},
        {"channel 32", [&] { return context->SetChannelBandGain(32, 0, 0x10000); }},
        {"channel band 10", [&] { return context->SetChannelBandGain(0, 10, 0x10000); }},
        {"delay 21", [&] { return context->SetVSpeakerDelays(21, 0, 0); }},
        {"delay -1", [&] { return context->SetVSpeakerDelays(0, -1, 0); }},
        {"delay huge", [&] { return context->SetVSpeakerDelays(0, 0, 0x7FFFFFFF); }},
        {"vspeaker gain 12.5", [&] { return context->SetVSpeakerGain(12.5f); }},
        {"vspeaker gain NaN", [&] { return context->SetVSpeakerGain(kNaN); }},
        {"sfx level 6.1", [&] { return context->SetSfxLevel(6.1f); }},
        {"sfx level -0.1", [&] { return context->SetSfxLevel(-0.1f); }},
        {"sfx level NaN", [&] { return context->SetSfxLevel(kNaN); }},
        {"spk float C 10.5", [&] { return context->SetSpkFloatC(10.5f); }},
        {"spk float C NaN", [&] { return context->SetSpkFloatC(kNaN); }},
        {"hp float A inf", [&] { return context->SetHpFloatA(kInf); }},
        {"hp float B NaN", [&] { return context->SetHpFloatB(kNaN); }},
        {"spk float A NaN", [&] { return context->SetSpkFloatA(kNaN); }},
        {"spk float B inf", [&] { return context->SetSpkFloatB(-kInf); }},
        {"neo level NaN", [&] { return context->SetNeoParams(&neo); }},
        {"neo null", [&] { return context->SetNeoParams(nullptr); }},
        {"pro logic null", [&] { return context->SetProLogicParams(nullptr); }},
        {"pro logic out null", [&] { return context->GetProLogicParams(nullptr); }},
        {"sfx mode 2", [&] { return context->SetSFXMode(2); }},
        {"sfx speaker room 4", [&] { return context->SetSFXSpkRoom(4); }},
        {"sfx headphone room 3", [&] { return context->SetSFXHpRoom(3); }},
        {"sfx option C 5", [&] { return context->SetSfxOptionC(5); }},
        {"sfx option D 4", [&] { return context->SetSfxOptionD(4); }},
        {"sfx option A 2", [&] { return context->SetSfxOptionA(2); }},
        {"sfx option B -1", [&] { return context->SetSfxOptionB(0xFFFFFFFF); }},
        {"global reverb 2D null", [&] { return context->SetGlobalReverb(nullptr, 2); }},
    };
    for (const auto& r : refusals) {
        // A fresh snapshot per row ties a difference to the call that made it; a single one taken
        // before the loop would make every later row fail as well.
        const std::vector<BYTE> before = Snapshot();
        EXPECT_EQ(r.call(), E_INVALIDARG) << r.what;
        EXPECT_EQ(Snapshot(), before) << r.what;
    }
    EXPECT_EQ(gain, 0x12345678);
}

// The counterpart of the refusals: the last accepted value next to the first refused one. Head
// index 7 is stored and 8 refused, a delay of 20 is stored and 21 refused, an SFX level of 6.02 is
// stored and 6.1 refused.
TEST_F(EffectSetterTest, RangesAtTheirEdgesAreStored) {
    struct Row {
        const char* what;
        // The setters take unsigned words while the block keeps LONGs, so a row pairs a ULONG
        // setter with a LONG reader and the loop converts before comparing.
        std::function<HRESULT(ULONG)> set;
        std::function<LONG()> stored;
        std::vector<ULONG> values;
    };
    const Row rows[] = {
        {"sfx mode",
         [&](ULONG v) { return context->SetSFXMode(v); },
         [&] { return block->m_nSfxMode; },
         {0, 1}},
        {"sfx headphone room",
         [&](ULONG v) { return context->SetSFXHpRoom(v); },
         [&] { return block->m_nSfxHpRoom; },
         {0, 2}},
        {"sfx option C",
         [&](ULONG v) { return context->SetSfxOptionC(v); },
         [&] { return block->m_nSfxOptionC; },
         {0, 4}},
        {"sfx option D",
         [&](ULONG v) { return context->SetSfxOptionD(v); },
         [&] { return block->m_nSfxOptionD; },
         {0, 3}},
        {"sfx option A",
         [&](ULONG v) { return context->SetSfxOptionA(v); },
         [&] { return block->m_nSfxOptionA; },
         {1, 0}},
        {"sfx option B",
         [&](ULONG v) { return context->SetSfxOptionB(v); },
         [&] { return block->m_nSfxOptionB; },
         {1, 0}},
        {"head word 7",
         [&](ULONG v) { return context->SetVSpeakerHead(7, LONG(v)); },
         [&] { return block->m_aVSpeakerHead[7]; },
         {1, 0}},
        {"delays 20 ms",
         [&](ULONG v) { return context->SetVSpeakerDelays(LONG(v), 0, 20); },
         [&] { return block->m_aVSpeakerDelay[0]; },
         {0, 20}},
    };
    for (const Row& r : rows) {
        // Each value is read back straight after its own set, before the next one overwrites it.
        // Rows with two values therefore check that the field can move in both directions.
        for (ULONG v : r.values) {
            EXPECT_EQ(r.set(v), S_OK) << r.what << " " << v;
            EXPECT_EQ(r.stored(), LONG(v)) << r.what << " " << v;
        }
    }
    EXPECT_EQ(context->SetVSpeakerGain(-12.0f), S_OK);
    // Exact comparison is right for these floats because the setter stores the value as given,
    // without scaling or rounding.
    EXPECT_EQ(block->m_fVSpeakerGain, -12.0f);
    EXPECT_EQ(context->SetSfxLevel(6.02f), S_OK);
    EXPECT_EQ(block->m_fSfxLevel, 6.02f);
    EXPECT_EQ(context->SetSpkFloatC(10.0f), S_OK);
    EXPECT_EQ(block->m_fSpkFloatC, 10.0f);
}

// The order of logging and checking differs between the setters. SetSFXMode writes its message
// before it refuses, so mode 2 is logged and still fails; the room setters refuse without a
// message. Speaker room 3 is accepted but becomes 2, and the message shows the 2 that is stored,
// not the argument.
TEST_F(EffectSetterTest, SfxMessagesAndTheStoredRoom) {
    struct Row {
        std::function<HRESULT()> call;
        HRESULT result;
        const char* message;
    };
    const Row rows[] = {
        {[&] { return context->SetSFXMode(2); }, E_INVALIDARG,
         ":0$\tCWdmDriverContext::SetSFXMode(2)\r\n"},
        {[&] { return context->SetSFXMode(1); }, S_OK, ":0$\tCWdmDriverContext::SetSFXMode(1)\r\n"},
        {[&] { return context->SetSFXSpkRoom(3); }, S_OK,
         ":0$\tCWdmDriverContext::SetSFXSpkRoom(2)\r\n"},
        {[&] { return context->SetSFXSpkRoom(4); }, E_INVALIDARG, ""},
        {[&] { return context->SetSFXHpRoom(2); }, S_OK,
         ":0$\tCWdmDriverContext::SetSFXHpRoom(2)\r\n"},
        {[&] { return context->SetSFXHpRoom(3); }, E_INVALIDARG, ""},
    };
    for (const Row& r : rows) {
        // The debug text is emptied before each call so that the comparison sees the output of
        // this row alone.
        HxDebugClear();
        EXPECT_EQ(r.call(), r.result) << r.message;
        EXPECT_EQ(HxDebugOutput(), r.message);
    }
    // The 2 comes from the call with 3. The refused 4 that followed it has not replaced it.
    EXPECT_EQ(block->m_nSfxSpkRoom, 2);
}

// Rows compare the mask for equality, so a setter that also marked a neighbour's bit would fail.
// That matters because a take clears one parameter's bit and a stray one would make the consumer
// apply something that did not change.
TEST_F(EffectSetterTest, StoredWordsAndTheirDirtyBits) {
    // The virtual speaker group: each setter its own bit.
    block->m_nVSpeakerDirty = 0;
    struct Row {
        std::function<HRESULT()> call;
        // Points at the mask the row is about, so that virtual speaker, karaoke and channel level
        // setters can share one loop. The smart volume word marks the whole channel level mask,
        // since that group has a bit per reader and not per parameter.
        volatile ULONG* mask;
        ULONG bit;
    };
    const Row rows[] = {
        {[&] { return context->SetVSpeakerMode(3, 1); }, &block->m_nVSpeakerDirty, 0x1},
        {[&] { return context->SetVSpeakerLevel(200); }, &block->m_nVSpeakerDirty, 0x2},
        {[&] { return context->SetVSpeakerGain(3.0f); }, &block->m_nVSpeakerDirty, 0x4},
        {[&] { return context->SetVSpeakerHead(5, 1); }, &block->m_nVSpeakerDirty, 0x8},
        {[&] { return context->SetVSpeakerPosition(2, 1.5f, -2.0f); }, &block->m_nVSpeakerDirty,
         0x10},
        {[&] { return context->SetVSpeakerDistance(1); }, &block->m_nVSpeakerDirty, 0x20},
        {[&] { return context->SetVSpeakerDelays(1, 2, 3); }, &block->m_nVSpeakerDirty, 0x40},
        {[&] { return context->EnableKaraoke(0); }, &block->m_nKaraokeDirty, 0x1},
        {[&] { return context->EnableKeyShift(1); }, &block->m_nKaraokeDirty, 0x2},
        {[&] { return context->SetKeyShiftLevel(-3); }, &block->m_nKaraokeDirty, 0x4},
        {[&] { return context->EnableVocalFading(1); }, &block->m_nKaraokeDirty, 0x8},
        {[&] { return context->SetVocalFadingLevel(40); }, &block->m_nKaraokeDirty, 0x10},
        {[&] { return context->SetSmartVolumeWordB(9); }, &block->m_nChannelLevelDirty, ~0u},
    };
    for (const Row& r : rows) {
        *r.mask = 0;
        EXPECT_EQ(r.call(), S_OK);
        EXPECT_EQ(*r.mask, r.bit);
    }
    // The first argument goes to word 0 as it is. The second picks a flag: type 1 gives words 1
    // and 2 as 1 and 0, and type 2 gives 0 and 1.
    EXPECT_EQ(block->m_aVSpeakerMode[0], 3);
    EXPECT_EQ(block->m_aVSpeakerMode[1], 1);
    EXPECT_EQ(block->m_aVSpeakerMode[2], 0);
    ASSERT_EQ(context->SetVSpeakerMode(4, 2), S_OK);
    EXPECT_EQ(block->m_aVSpeakerMode[1], 0);
    EXPECT_EQ(block->m_aVSpeakerMode[2], 1);
    ASSERT_EQ(context->SetVSpeakerMode(5, 9), S_OK);  // other types leave words 2 and 3
    // Mode 5 is stored although type 9 is unknown to the flags, so an unknown type is no reason
    // for a refusal.
    EXPECT_EQ(block->m_aVSpeakerMode[0], 5);
    EXPECT_EQ(block->m_aVSpeakerMode[2], 1);
    // Speaker type 2 is slot 4.
    EXPECT_EQ(block->m_afVSpeakerPosA[4], 1.5f);
    // Positions are stored by slot, so the type passed to the setter must not be used as an index
    // when reading them back.
    EXPECT_EQ(block->m_afVSpeakerPosB[4], -2.0f);
    // The head index, unlike a speaker type, is the array index itself: 5 lands in element 5.
    EXPECT_EQ(block->m_aVSpeakerHead[5], 1);
    EXPECT_EQ(block->m_nVSpeakerLevel, 200);
    EXPECT_EQ(block->m_bKaraoke, 0);
    EXPECT_EQ(block->m_nKeyShiftLevel, -3);
    EXPECT_EQ(block->m_nVocalFadingLevel, 40);
    EXPECT_EQ(block->m_nSmartVolumeWordB, 9);

    // The GX words in their order: operations 4 to 8 store words 1, 2, 4, 3 and 5.
    IGxEffect* gx = Query<IGxEffect>(IID_IGxEffect);
    ASSERT_NE(gx, nullptr);
    gx->Set3dSourceWord1(11);
    gx->Set3dSourceWord2(12);
    // Word 4 is set before word 3 on purpose, following the order of the operations. The distinct
    // values 11 to 15 show that each one reaches its own word.
    gx->Set3dSourceWord4(14);
    gx->Set3dSourceWord3(13);
    gx->Set3dSourceWord5(15);
    // Gives back the reference obtained by the query. The words are read from the block
    // afterwards, so they do not depend on the interface being held.
    gx->Release();
    EXPECT_EQ(block->GxSwitch(), 11);
    EXPECT_EQ(block->GxMirror(), 12);
    EXPECT_EQ(block->GxSectorLevel(), 13);
    EXPECT_EQ(block->GxSectorWidth(), 14);
    EXPECT_EQ(block->GxRotation(), 15);
}

// Normalising subtracts the row's mean over its ten bands when that mean is not negative. One band
// at 0x30000 is 196608, a tenth of that is 19660.8, cut to 19660 or 0x4CCC. Band 0 becomes 0x30000
// - 0x4CCC and the nine flat bands become -0x4CCC.
TEST_F(EffectSetterTest, EqualiserRowsAreNormalisedAndMarked) {
    ASSERT_EQ(filter->OpenStreamManager(48000, 7, 0), S_OK);
    // Cleared after the stream is opened, so the mask below holds just what SetBandGain marks:
    // eight rows for code 7, hence 0xFF.
    block->m_nEqDirty = 0;
    ASSERT_EQ(context->SetBandGain(0, 0x30000), S_OK);
    EXPECT_EQ(block->m_nEqDirty, 0xFFu);
    for (ULONG row = 0; row < 8; ++row) {
        // The raw gain is kept beside the normalised one. Changing one band later needs the raw
        // row, because the mean has to be taken again from it.
        EXPECT_EQ(block->m_aEqBandGain[row][0], 0x30000);
        EXPECT_EQ(block->m_aEqNormGain[row][0], 0x30000 - 0x4CCC);
        for (ULONG b = 1; b < 10; ++b) {
            EXPECT_EQ(block->m_aEqNormGain[row][b], -0x4CCC);
        }
    }
    // A negative mean leaves the row as it is.
    ASSERT_EQ(context->SetChannelBandGain(3, 9, -0x100000), S_OK);
    // The row now sums to 0x30000 - 0x100000, which is negative, so nothing is subtracted and both
    // bands equal their raw gains. Subtracting a negative mean would have raised the whole row.
    EXPECT_EQ(block->m_aEqNormGain[3][9], -0x100000);
    EXPECT_EQ(block->m_aEqNormGain[3][0], 0x30000);
    // Two rows marked before the next block both stay marked.
    block->m_nEqDirty = 0;
    ASSERT_EQ(context->SetChannelBandGain(0, 1, 0x10000), S_OK);
    ASSERT_EQ(context->SetChannelBandGain(1, 1, 0x10000), S_OK);
    // Marks are added to the mask, 0x1 and then 0x2, giving 0x3. Plain assignment would lose the
    // first channel's change.
    EXPECT_EQ(block->m_nEqDirty, 0x3u);
    // The rows the configuration runs: four for code 3, two for stereo.
    for (auto [word, mask] : {std::pair{3u, 0xFu}, {2u, 0x3u}, {6u, 0x3Fu}}) {
        host->ReleaseSink();
        ASSERT_EQ(filter->SetOutputFormat(word), S_OK);
        // Setting the format may leave marks of its own, so the mask is cleared after it. The
        // expected mask has one bit per running row: six rows for code 6 give 0x3F.
        block->m_nEqDirty = 0;
        ASSERT_EQ(context->SetBandGain(4, 0), S_OK);
        EXPECT_EQ(block->m_nEqDirty, mask) << word;
    }
}

// Gain is the square of reference distance over speaker distance, capped at 2.37. The position
// arguments are right, up and ahead, and a type is mapped to a slot before storing: type 2 goes to
// slot 4, 5 to 3 and 6 to 5, while 0 and 1 keep their numbers.
TEST_F(EffectSetterTest, SpeakerPositionsGiveAnglesDistancesAndCappedGains) {
    ASSERT_EQ(context->SetSpeakerPosition(2, 0, 0, 2), S_OK);
    EXPECT_EQ(block->m_afSpeakerAzimuth[4], 0.0f);
    EXPECT_EQ(block->m_afSpeakerElevation[4], 0.0f);
    EXPECT_EQ(block->m_afSpeakerDistance[4], 2.0f);
    // With the reference at 1.0 and the speaker 2 away, (1 / 2) squared is 0.25. In decibels that
    // is 20 * log10(0.25) = -12.0412, and times 65536 this gives the -789132 below.
    EXPECT_EQ(block->m_afSpeakerGain[4], 0.25f);
    EXPECT_EQ(block->m_aSpeakerGainDb[4], -789132);
    LONG db = 0;
    EXPECT_EQ(context->GetSpeakerGain(2, &db), S_OK);
    EXPECT_EQ(db, -789132);

    // Type 5 is slot 3: left of and above the listener.
    ASSERT_EQ(context->SetSpeakerPosition(5, -1, 1, 0), S_OK);
    // The point (-1, 1, 0) lies 1 to the left and 1 up, so the azimuth is -90 and the elevation 45
    // degrees. The squared distance is 2, hence a gain of 0.5. These pass through trigonometry and
    // a root, so they are compared with a tolerance.
    EXPECT_NEAR(block->m_afSpeakerAzimuth[3], -90.0f, 1e-4);
    EXPECT_NEAR(block->m_afSpeakerElevation[3], 45.0f, 1e-4);
    EXPECT_NEAR(block->m_afSpeakerGain[3], 0.5f, 1e-6);
    // A speaker at the head stands just in front of it, at the gain cap.
    ASSERT_EQ(context->SetSpeakerPosition(0, 0, 0, 0), S_OK);
    // At zero distance there is no direction and the quotient would divide by zero, so the result
    // is pinned to azimuth 0 and the cap.
    EXPECT_EQ(block->m_afSpeakerAzimuth[0], 0.0f);
    EXPECT_EQ(block->m_afSpeakerGain[0], 2.37f);

    // A speaker far beyond float range has no gain: held at -200 dB.
    ASSERT_EQ(context->SetSpeakerPosition(6, 0, 0, 3e38f), S_OK);
    // One over 3e38 squared is far below the smallest float, so the gain is 0 and its logarithm
    // has no finite value. The fixed floor keeps the decibel word usable.
    EXPECT_EQ(block->m_afSpeakerGain[5], 0.0f);
    EXPECT_EQ(block->m_aSpeakerGainDb[5], -200 * 65536);
    // A normal position afterwards gives the same figure as slot 4 had, so the floor does not
    // stick.
    ASSERT_EQ(context->SetSpeakerPosition(6, 0, 0, 2), S_OK);
    EXPECT_EQ(block->m_aSpeakerGainDb[5], -789132);

    // Half a metre at reference 1.0: the cap 2.37, not 4.
    ASSERT_EQ(context->SetSpeakerPosition(1, 0, 0, 0.5f), S_OK);
    EXPECT_EQ(block->m_afSpeakerGain[1], 2.37f);
    ASSERT_EQ(context->SetReferenceDistance(0.5f), S_OK);
    // Changing the reference recomputes speakers that are already placed. Slot 1 at 0.5 now gives
    // (0.5 / 0.5) squared = 1, which is 0 dB, and slot 4 at 2 gives (0.5 / 2) squared = 0.0625.
    // Slot 0 stays at the cap.
    EXPECT_EQ(block->m_afSpeakerGain[1], 1.0f);
    EXPECT_EQ(block->m_aSpeakerGainDb[1], 0);
    EXPECT_NEAR(block->m_afSpeakerGain[4], 0.0625f, 1e-7);
    EXPECT_EQ(block->m_afSpeakerGain[0], 2.37f);
    EXPECT_EQ(context->SetReferenceDistance(0), E_INVALIDARG);
    // The refused 0 must leave the previous reference in place, since the gains are derived from
    // it.
    EXPECT_EQ(block->m_fReferenceDistance, 0.5f);

    ASSERT_EQ(context->SetPlacementMode(1), S_OK);
    EXPECT_EQ(block->m_bSpeakerShifterEnable, 1);
    EXPECT_EQ(block->m_nShifterDirty, ~0u);
}

// The counter returns to 0 when an effect goes from off to on. Repeating the same switch-on or
// switching off leaves it alone, so an application that sends its settings again does not restart
// the warm-up of a running effect. The 7 and 13 are markers that show whether the counter was
// touched.
TEST_F(EffectSetterTest, SwitchingOnRestartsTheWarmUpOnlyOnTheChange) {
    block->m_nVirtualBassFadeCounter = 7;
    ASSERT_EQ(context->EnableVirtualBass(1), S_OK);
    EXPECT_EQ(block->m_nVirtualBassFadeCounter, 0);
    block->m_nVirtualBassFadeCounter = 7;
    ASSERT_EQ(context->EnableVirtualBass(1), S_OK);
    EXPECT_EQ(block->m_nVirtualBassFadeCounter, 7);
    ASSERT_EQ(context->EnableVirtualBass(0), S_OK);
    EXPECT_EQ(block->m_nVirtualBassFadeCounter, 7);

    block->m_nAdaptiveVolumeFadeCounter = 13;
    // The enable is stored as the caller gave it, 2 and not 1, so code that reads it has to test
    // for nonzero.
    ASSERT_EQ(context->EnableAdaptiveVolume(2), S_OK);
    EXPECT_EQ(block->m_nAdaptiveVolumeFadeCounter, 0);
    block->m_nAdaptiveVolumeFadeCounter = 13;
    ASSERT_EQ(context->EnableAdaptiveVolume(2), S_OK);
    EXPECT_EQ(block->m_nAdaptiveVolumeFadeCounter, 13);
    EXPECT_EQ(block->m_bAdaptiveVolumeEnable, 2);
}

// EnableSfx joins the stored settings to the engine. The mode and room setters write the block,
// and a switch-on creates the wrapper if there is none and copies the settings into it.
TEST_F(EffectSetterTest, EnableSfxMakesTheWrapperForTheStoredModeAndRoom) {
    ASSERT_EQ(context->SetSFXMode(1), S_OK);
    ASSERT_EQ(context->SetSFXHpRoom(2), S_OK);
    block->m_nSfxFadeCounter = 9;
    ASSERT_EQ(context->EnableSfx(1), S_OK);
    CSurroundHeadphone* wrapper = block->m_pSfxWrapper;
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(block->m_bSfxEnable, 1);
    EXPECT_EQ(block->m_nSfxFadeCounter, 0);
    EXPECT_EQ(wrapper->IsEnabled(), 1);
    // The two flags run opposite ways: stored mode 1 means headphones, which the wrapper reports
    // as speaker mode 0. Room 2 therefore shows up as the headphone room.
    EXPECT_EQ(wrapper->GetSpeakerMode(), 0);
    EXPECT_EQ(wrapper->GetHeadphoneRoom(), 2);
    // The setters store only; the next switch-on takes the speaker mode and its room.
    ASSERT_EQ(context->SetSFXMode(0), S_OK);
    ASSERT_EQ(context->SetSFXSpkRoom(1), S_OK);
    // Still 0 although the block already holds mode 0, because a setter does not reach into a live
    // wrapper.
    EXPECT_EQ(wrapper->GetSpeakerMode(), 0);
    ASSERT_EQ(context->EnableSfx(0), S_OK);
    EXPECT_EQ(block->m_bSfxEnable, 0);
    // Switching off clears the enable but keeps the wrapper, so the next switch-on reuses it and
    // needs no allocation. Any pointer to it stays valid across the off and on.
    EXPECT_EQ(block->m_pSfxWrapper, wrapper);
    ASSERT_EQ(context->EnableSfx(5), S_OK);
    EXPECT_EQ(block->m_pSfxWrapper, wrapper);
    EXPECT_EQ(wrapper->GetSpeakerMode(), 1);
    EXPECT_EQ(wrapper->GetSpeakerRoom(), 1);

    // Without memory for the wrapper nothing is stored.
    IEffectFilter* other = nullptr;
    // A second context is needed for the failure case: the first already has its wrapper and would
    // not allocate one again.
    ASSERT_EQ(CreateWdmDriverContext(&other, host, nullptr), S_OK);
    CWdmDriverContext* c = static_cast<CWdmDriverContext*>(other);
    HxPoolFailTag(kFxPoolTag, 0, 1);
    EXPECT_EQ(c->EnableSfx(1), E_OUTOFMEMORY);
    // Allocation is restored before the checks, so that the release below and later tests run with
    // memory available.
    HxPoolFailNone();
    EXPECT_EQ(c->ParamBlock()->m_pSfxWrapper, nullptr);
    EXPECT_EQ(c->ParamBlock()->m_bSfxEnable, 0);
    other->Release();
}

TEST_F(EffectSetterTest, EnablesWhoseEnginesCannotBeMadeAreRefused) {
    // Virtual surround: the first switch-on makes the engine and later ones keep it; an engine
    // that cannot be made (the headphone one without its transform) leaves the enable 0.
    HxPoolFailTag(kIppPoolTag, 0, 1);
    EXPECT_EQ(context->EnableVirtualSurroundHp(1), E_OUTOFMEMORY);
    HxPoolFailNone();
    EXPECT_EQ(block->m_bVirtualSurroundHpEnable, 0);
    EXPECT_EQ(block->m_pVirtualSurroundHp, nullptr);
    // The same call succeeds once memory is back, which shows that the failed attempt left nothing
    // behind that blocks a retry.
    EXPECT_EQ(context->EnableVirtualSurroundHp(1), S_OK);
    EXPECT_EQ(block->m_bVirtualSurroundHpEnable, 1);
    CVirtualSurroundHp* hp = block->m_pVirtualSurroundHp;
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(context->EnableVirtualSurroundHp(0), S_OK);
    EXPECT_EQ(block->m_bVirtualSurroundHpEnable, 0);
    EXPECT_EQ(context->EnableVirtualSurroundHp(2), S_OK);
    // The pointer is the one from the first switch-on. Making a new engine here would leave
    // holders of the old pointer with a dangling one or leak the old engine.
    EXPECT_EQ(block->m_pVirtualSurroundHp, hp);
    HxPoolFailTag(kFxPoolTag, 0, 1);
    EXPECT_EQ(context->EnableVirtualSurroundSpk(1), E_OUTOFMEMORY);
    HxPoolFailNone();
    EXPECT_EQ(block->m_bVirtualSurroundSpkEnable, 0);
    EXPECT_EQ(context->EnableVirtualSurroundSpk(1), S_OK);
    EXPECT_EQ(block->m_bVirtualSurroundSpkEnable, 1);
    EXPECT_NE(block->m_pVirtualSurroundSpk, nullptr);

    // Dolby Headphone without a chain only stores; with a headphone chain the chain must make
    // its engine first.
    EXPECT_EQ(context->EnableDolbyHeadphone(1), S_OK);
    EXPECT_EQ(block->m_bDolbyHpEnable, 1);
    // Switched off before the stream opens, so the enable is known to be 0 when the chain exists.
    // Otherwise the check for 0 after the refusal would meet the 1 stored above.
    ASSERT_EQ(context->EnableDolbyHeadphone(0), S_OK);
    ASSERT_EQ(filter->OpenStreamManager(48000, 1, 0), S_OK);
    ASSERT_NE(context->RenderChain(), nullptr);
    // The refusal is expected only when the context has no filter tables, so this part is skipped
    // when they are present. The enable must stay 0, or the rules would report an effect that has
    // no engine.
    if (!context->FilterTables()) {
        EXPECT_EQ(context->EnableDolbyHeadphone(1), E_OUTOFMEMORY);
        EXPECT_EQ(block->m_bDolbyHpEnable, 0);
    }
    // Dolby Headphone V2 has its engine: made on the headphone chain at the chain's rate.
    EXPECT_EQ(context->EnableDolbyHeadphoneV2(1), S_OK);
    EXPECT_EQ(block->m_bDolbyHpV2Enable, 1);
    // Enabling on a live headphone chain has to leave the engine in place at once, because the
    // chain may render the next block right after the call.
    ASSERT_NE(context->RenderChain()->DolbyHeadphoneV2(), nullptr);
    EXPECT_EQ(context->RenderChain()->DolbyHeadphoneV2()->CurrentLayout(), 0);
    // The speaker virtualiser is for code 4: on headphones it only stores.
    EXPECT_EQ(context->EnableDolbySpeaker(1), S_OK);
    // Stored even though it has no effect on code 1, so the setting is already there if the output
    // changes to two speakers.
    EXPECT_EQ(block->m_bDolbySpkEnable, 1);
    EXPECT_EQ(context->SetDolbyHeadphoneRoom(3), S_OK);
    EXPECT_EQ(block->m_nDolbyHpRoom, 3);
}

// The count is the caller's promise of how many entries its array has. The filter must stay within
// it, with or without a chain.
TEST_F(EffectSetterTest, ChannelLevelsThroughTheFilterNeverPassTheCount) {
    // Without a chain the filter clears what it is given.
    SHORT levels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(filter->GetChannelLevels(levels, 3), S_OK);
    // With a count of 3 the entries 0 to 2 are cleared and entry 3 keeps its 4, so the clearing
    // respects the count as well.
    EXPECT_EQ(levels[2], 0);
    EXPECT_EQ(levels[3], 4);
    // Four channels: the front and the surround pair, and nothing beyond them.
    ASSERT_EQ(filter->OpenStreamManager(48000, 3, 0), S_OK);
    for (ULONG i = 0; i < 8; ++i) {
        // Each source level is different, 100 to 107, and the output is preset to -1. A wrong
        // channel order and a write past the fourth entry would both be visible.
        block->m_aChannelLevel[i] = SHORT(100 + i);
        levels[i] = -1;
    }
    EXPECT_EQ(filter->GetChannelLevels(levels, 4), S_OK);
    EXPECT_EQ(std::vector<SHORT>(levels, levels + 8),
              (std::vector<SHORT>{100, 101, 102, 103, -1, -1, -1, -1}));
    // Six is more than the four channels of code 3, and the call is refused rather than answered
    // with partly filled levels.
    EXPECT_EQ(filter->GetChannelLevels(levels, 6), E_INVALIDARG);
}

}  // namespace effect_setter_test
