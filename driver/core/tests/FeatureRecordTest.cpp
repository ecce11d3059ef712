// The feature record rules of the families and the stream type names.
#include <cstring>

#include <gtest/gtest.h>

#include "driver/core/config/FeatureRecord.h"
#include "driver/core/config/StreamTypeNames.h"

namespace {

// The three words of a record that may be nonzero, found at bytes 0, 16 and 24.
struct RecordWords {
    ULONG Feature, Partner, Word24;
};

RecordWords Fill(EFeatureRecordRule rule, EDeviceQuirk quirk, const SFamilyWords& words,
                 ULONG engines, ULONG direction, ULONG type) {
    UCHAR record[kFeatureRecordSize];
    // A nonzero fill shows that the zeros checked below were written by FillFeatureRecord and were
    // not there before.
    std::memset(record, 0xCC, sizeof record);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(FillFeatureRecord(rule, quirk, words, engines, direction, type, record),
              STATUS_SUCCESS);
    ULONG w[8];
    std::memcpy(w, record, sizeof w);
    for (int i : {1, 2, 3, 5, 7})
        EXPECT_EQ(w[i], 0u) << "word at byte " << i * 4;
    return {w[0], w[4], w[6]};
}

TEST(FeatureRecord, RulesPlaceAndMaskTheWords) {
    // With every feature bit set, the expected word shows the mask itself: 0x3FE0FF for 2.0 render
    // HP. Partner 12 and word 65 likewise show whether a rule passes them on, clears them or puts
    // in its own value, such as 18 for 2.0 capture Mic.
    const SFamilyWords words{0xFFFFFFFF, 12, 65};
    struct Case {
        const char* What;
        EFeatureRecordRule Rule;
        EDeviceQuirk Quirk;
        // Direction is 0 for render and 1 for capture. Engines matters for SPDIF: under the 2.0
        // rule, one engine keeps 65 in the last word and two engines give 0.
        ULONG Engines, Direction, Type;
        RecordWords Expected;
    } cases[] = {
        {"generic SPK", FeatureRuleGeneric, QuirkNone, 2, 0, 1, {0xFFFFFFFF, 12, 65}},
        {"generic Mic", FeatureRuleGeneric, QuirkNone, 2, 1, 7, {0xFFFFFFFF, 12, 65}},
        {"generic SPDIF", FeatureRuleGeneric, QuirkNone, 1, 0, 3, {0, 0, 0}},
        {"Q8 capture Mic", FeatureRuleGeneric, QuirkQ8, 2, 1, 7, {0xFFFFFFFF, 0, 65}},
        {"Q8 render SPDIF", FeatureRuleGeneric, QuirkQ8, 2, 0, 3, {0xFFFFFFFF, 0, 65}},
        {"2.0 render HP", FeatureRuleAudioClass20, QuirkNone, 2, 0, 2, {0x3FE0FF, 0, 65}},
        {"2.0 single SPDIF", FeatureRuleAudioClass20, QuirkNone, 1, 0, 3, {0, 0, 65}},
        {"2.0 SPDIF of two", FeatureRuleAudioClass20, QuirkNone, 2, 0, 3, {0, 0, 0}},
        {"2.0 capture Mic", FeatureRuleAudioClass20, QuirkNone, 2, 1, 7, {0x28000, 0, 18}},
        {"2.0 capture Rec", FeatureRuleAudioClass20, QuirkNone, 2, 1, 18, {0x28000, 0, 18}},
        {"2.0 capture Line", FeatureRuleAudioClass20, QuirkNone, 2, 1, 6, {0, 0, 18}},
        {"2.0 capture SPDIF", FeatureRuleAudioClass20, QuirkNone, 2, 1, 3, {0, 0, 0}},
        {"Q9 HP", FeatureRuleAudioClass20, QuirkQ9, 2, 0, 2, {0x603F, 0, 3}},
        {"Q9 Mic", FeatureRuleAudioClass20, QuirkQ9, 2, 1, 7, {0x29000, 0, 0}},
        {"Q9 SPK", FeatureRuleAudioClass20, QuirkQ9, 2, 0, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        RecordWords got = Fill(c.Rule, c.Quirk, words, c.Engines, c.Direction, c.Type);
        EXPECT_EQ(got.Feature, c.Expected.Feature);
        EXPECT_EQ(got.Partner, c.Expected.Partner);
        EXPECT_EQ(got.Word24, c.Expected.Word24);
    }
}

// Needs its own small word, since the all-ones word in the table already has the added bit: 0x24
// with 0x800000 gives 0x800024. Render with type 7 and capture with type 11 must both stay at
// 0x24.
TEST(FeatureRecord, Q8AddsTheMicrophoneBitToCaptureMicOnly) {
    const SFamilyWords words{0x24, 0, 0};
    EXPECT_EQ(Fill(FeatureRuleGeneric, QuirkQ8, words, 2, 1, 7).Feature, 0x800024u);
    EXPECT_EQ(Fill(FeatureRuleGeneric, QuirkQ8, words, 2, 0, 7).Feature, 0x24u);
    EXPECT_EQ(Fill(FeatureRuleGeneric, QuirkQ8, words, 2, 1, 11).Feature, 0x24u);
}

// The bit is the one with value 2: 18 is 16 + 2 and has it, while 65 is 64 + 1 and does not.
TEST(FeatureRecord, AsioFlagIsBit2OfWord24) {
    for (const auto& [word24, flag] :
         {std::pair{2u, true}, {3u, true}, {18u, true}, {64u, false}, {65u, false}, {0u, false}}) {
        UCHAR record[kFeatureRecordSize];
        // ASSERT stops the test on failure, as the record would otherwise be read uninitialised.
        ASSERT_EQ(FillFeatureRecord(FeatureRuleGeneric, QuirkNone, {0, 0, word24}, 1, 0, 1, record),
                  STATUS_SUCCESS);
        EXPECT_EQ(FeatureRecordHasAsioFlag(record), flag) << word24;
    }
    // A null record reads as having no flag, whereas filling a null record is reported as a
    // failure.
    EXPECT_FALSE(FeatureRecordHasAsioFlag(nullptr));
    EXPECT_EQ(FillFeatureRecord(FeatureRuleGeneric, QuirkNone, {}, 1, 0, 1, nullptr),
              STATUS_UNSUCCESSFUL);
}

// Unknown codes give a null pointer and not an empty string, so callers must check before using
// the name; code 0 does have one.
TEST(StreamTypeNames, NamesTheKnownCodesOnly) {
    EXPECT_STREQ(StreamTypeName(0), "Stream");
    EXPECT_STREQ(StreamTypeName(1), "SPK");
    EXPECT_STREQ(StreamTypeName(7), "Mic");
    EXPECT_STREQ(StreamTypeName(18), "Rec");
    EXPECT_EQ(StreamTypeName(19), nullptr);
    EXPECT_EQ(StreamTypeName(21), nullptr);
    EXPECT_EQ(StreamTypeName(0xFFFFFFFF), nullptr);
}

}  // namespace
