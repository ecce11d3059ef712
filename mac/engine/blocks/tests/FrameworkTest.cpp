/*
 * Exercises the base services that block processors share: size descriptions, channel mask
 * conversion, gathered copies and the default bypass, along with the PassThrough block. The first
 * two are called directly with small hand-made specs and states. PassThrough and a tiny latency
 * block run inside a CTestUnit, which is created, started and then run block by block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace {

TEST(SBPFramework, SizeDescriptionsAndMasks) {
    SBPUnitSpecs specs{};
    struct Case {
        USizeDesc desc;
        unsigned long frames;
        size_t bytes;
    };
    // Frames(a, b, c) means frames * a / b + c bytes: (3, 4, 0) at 512 frames gives 384. A zero
    // divisor yields all ones, the same value as overflow.
    const Case cases[] = {
        {USizeDesc::Bytes(1234), 512, 1234},
        {USizeDesc::Frames(2, 1, 16), 512, 2 * 512 + 16},
        {USizeDesc::Frames(2, 1, 16), 0, 16},
        {USizeDesc::Frames(3, 4, 0), 512, 384},
        {USizeDesc::Frames(1, 0, 5), 512, ~size_t(0)},
        {USizeDesc::Frames(127, 1, 1), ~0ul, ~size_t(0)},  // saturates instead of wrapping
    };
    for (const Case& c : cases) {
        specs.audioSpecs.nBlockFrames = c.frames;
        EXPECT_EQ(ASignalBlockProcessor::GetItemNumBytes(c.desc, specs), c.bytes) << c.desc.word;
    }
    SBPStateData state{};
    // The unit owns system channels 1, 3 and 4, which become local channels 0, 1 and 2. Local mask
    // 0b101 thus maps to channels 1 and 4, or 0b10010. Both sides share this mask, so the expected
    // values hold whichever side a call reads.
    const ChanMask unit(0b11010);
    state.pInChanMask = &unit;
    state.pOutChanMask = &unit;
    EXPECT_EQ(ASignalBlockProcessor::SysMaskFromLocalMask(ChanMask(0b101), state, false), 0b10010u);
    // Local channel 3 does not exist in a unit of three channels, so its bit is dropped.
    EXPECT_EQ(ASignalBlockProcessor::SysMaskFromLocalMask(ChanMask(0b1000), state, true), 0u);
    EXPECT_EQ(ASignalBlockProcessor::LocalMaskFromSysMask(ChanMask(0b10010), state, false), 0b101u);
    // System channel 2 is not in the unit, and 64 below lies beyond a 64-bit mask; both give all
    // ones instead of an index.
    EXPECT_EQ(ASignalBlockProcessor::LocalChanFromSysChan(2, state, false), ~size_t(0));
    EXPECT_EQ(ASignalBlockProcessor::LocalChanFromSysChan(3, state, true), 1u);
    EXPECT_EQ(ASignalBlockProcessor::LocalChanFromSysChan(64, state, true), ~size_t(0));
}

// A record that owns an array, as settings records with lists do.
struct ListRecord : HasGatheredCopy {
    uint32_t nItems = 0;
    const uint16_t* pItems = nullptr;

    ListRecord() = default;
    // Copies the array to cursor, points the new record at it and moves cursor past it, so that a
    // further array would follow. nItems must be set first because GetArrayBytes depends on it.
    // The caller provides the space.
    ListRecord(const ListRecord& other, uint8_t*& cursor) : nItems(other.nItems) {
        std::memcpy(cursor, other.pItems, GetArrayBytes());
        pItems = reinterpret_cast<const uint16_t*>(cursor);
        cursor += GetArrayBytes();
    }
    size_t GetArrayBytes() const { return nItems * sizeof(uint16_t); }
};

TEST(SBPFramework, GatheredCopy) {
    const uint16_t items[5] = {1, 2, 3, 4, 5};
    ListRecord r;
    r.nItems = 5;
    r.pItems = items;
    // The array needs 5 * 2 = 10 bytes, and 32 more are reserved to align it. The empty record at
    // the end needs neither.
    EXPECT_EQ(GatheredCopy::GetNumBytes(r), sizeof(ListRecord) + 32 + 10);
    EXPECT_EQ(GatheredCopy::Copy(r, nullptr), nullptr);
    ListRecord* copy = GatheredCopy::Duplicate(r);
    ASSERT_NE(copy, nullptr);
    const uintptr_t base = reinterpret_cast<uintptr_t>(copy);
    EXPECT_EQ(base % 32, 0u);
    // The array starts at the first aligned address behind the record, inside the same allocation,
    // so the single QRTFree releases both.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->pItems), QRTAlign(base + sizeof(ListRecord)));
    EXPECT_EQ(std::memcmp(copy->pItems, items, sizeof(items)), 0);
    QRTFree(copy);
    ListRecord empty;
    EXPECT_EQ(GatheredCopy::GetNumBytes(empty), sizeof(ListRecord));
}

TEST(PassThrough, GainsAndStates) {
    struct Case {
        float gain;
        bool overwrite;
        float expected;  // input 2, output before 10
    };
    // Expected is 2 * gain, plus the old 10 when not overwriting: 0.5 * 2 + 10 = 11. A NaN gain
    // must reach the output.
    const Case cases[] = {{1.0f, true, 2.0f},
                          {0.5f, true, 1.0f},
                          {1.0f, false, 12.0f},
                          {0.5f, false, 11.0f},
                          {NAN, true, NAN}};
    for (const Case& c : cases) {
        CTestUnit unit;
        TestUnitSetup s = UnitSetup(eSBP_PassThrough, 2, 2, 32);
        s.gain = c.gain;
        ASSERT_EQ(unit.Create(s), eResult_NoError);
        ASSERT_EQ(unit.Start(), eResult_NoError);
        for (size_t k = 0; k < 2; ++k) {
            for (size_t i = 0; i < 32; ++i) {
                unit.Input(k)[i] = 2.0f;
                unit.Output(k)[i] = 10.0f;
            }
            unit.State(k) = CBufferState{uint8_t(c.overwrite), 0};
        }
        unit.Run();
        for (size_t k = 0; k < 2; ++k) {
            // NaN is unequal to itself, so it needs its own check.
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(unit.Output(k)[31]));
            } else {
                EXPECT_EQ(unit.Output(k)[31], c.expected) << c.gain << " " << c.overwrite;
            }
        }
    }
}

TEST(PassThrough, RefusesUnequalSides) {
    CLogCatcher log;
    CTestUnit a;
    // Unequal channel counts pass Create and are refused at Start; the second unit does the same
    // with unequal widths.
    ASSERT_EQ(a.Create(UnitSetup(eSBP_PassThrough, 2, 1)), eResult_NoError);
    EXPECT_EQ(a.Start(), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Signal layout incompatible with PassThrough block processor"));
    CTestUnit b;
    TestUnitSetup s = UnitSetup(eSBP_PassThrough, 1, 1);
    s.nOutWidth = 2;
    ASSERT_EQ(b.Create(s), eResult_NoError);
    EXPECT_EQ(b.Start(), eResult_InvalidParameter);
}

// A bypassable block of 64 latency frames that saves 16 frames.
class CLatencyBlock : public ASignalBlockProcessor {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs&) const override { return eResult_NoError; }
    // Writes nothing, so whatever the test finds in the output comes from the inherited bypass.
    void Process(const SBPCallData&) const override {}
    size_t GetNumLatencyFrames(const SBPUnitSpecs&) const override { return 64; }
    size_t GetNumSavedFrames(const SBPUnitSpecs&) const override { return 16; }
    int64_t GetProperty(ESBPProperty p) const override {
        return p == eSBPProp_Bypassable  ? 1
               : p == eSBPProp_SigTypeIn ? 0
                                         : ASignalBlockProcessor::GetProperty(p);
    }
};

TEST(SBPFramework, DefaultBypassDelaysByTheLatency) {
    static const CLatencyBlock block;
    CTestUnit unit;
    TestUnitSetup s = UnitSetup(eSBP_PassThrough, 1, 1, 128);
    s.pProcessor = &block;
    ASSERT_EQ(unit.Create(s), eResult_NoError);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    // The bypass needs the last 64 input frames of the previous block to build its delay.
    EXPECT_EQ(unit.HistoryFrames(), 64u);
    std::vector<float> in(128 * 4), out;
    // Counting from 1 keeps the samples apart from the silence of the delay, and whole numbers
    // this small are exact in a float, so equality can be tested.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i + 1);
    for (size_t b = 0; b < 4; ++b) {
        std::memcpy(unit.Input(0), &in[b * 128], 128 * sizeof(float));
        unit.Run(true);
        out.insert(out.end(), unit.Output(0), unit.Output(0) + 128);
        // The saved frames are the last 16 the bypass wrote.
        for (size_t i = 0; i < 16; ++i)
            ASSERT_EQ(unit.Saved(0)[i], unit.Output(0)[112 + i]);
    }
    // The delay runs on across block borders: out[64] is in[0] = 1 and out[128] is in[64] = 65.
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], i < 64 ? 0.0f : in[i - 64]) << i;
    }
}

}  // namespace
