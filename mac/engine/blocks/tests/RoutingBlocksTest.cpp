/*
 * Checks the mix, dispatch, delay and gain matrix blocks by feeding units constants or ramps whose
 * results can be worked out by hand. A test fills a setup, calls Create and then Start, writes the
 * inputs and any earlier output content, and reads the outputs after Run. Some setups pass Create
 * and are turned down at Start, so both results are checked. The gain matrix tests share a fixture
 * that packs settings records byte by byte, which lets them send counts and sizes that disagree.
 * Others overflow sizes or make allocations fail, and expect an error result or a saturated size
 * instead of a wrapped one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"
#include "mac/common/SysMem.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace routing_blocks_test {

void Fill(float* p, size_t n, float v) {
    for (size_t i = 0; i < n; ++i)
        p[i] = v;
}

// The four inputs sum to 10. Mode 0 keeps the sum, mode 1 divides it by the square root of the
// input count (10 / 2 = 5) and mode 2 by the count itself (10 / 4 = 2.5). Without static settings
// the result is that of mode 0.
TEST(Mix, NormalisationAndStates) {
    struct Case {
        bool hasStatic;
        uint32_t mode;
        float gain;
        bool overwrite;
        float expected;  // inputs 1, 2, 3, 4; output before 5
    };
    const Case cases[] = {
        {true, 1, 1.0f, true, 5.0f},   {true, 2, 1.0f, true, 2.5f},    {true, 0, 1.0f, true, 10.0f},
        {false, 0, 1.0f, true, 10.0f}, {false, 0, 1.0f, false, 15.0f}, {true, 2, 1.0f, false, 7.5f},
        {false, 0, 0.5f, true, 5.0f},  {false, 0, 0.5f, false, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.gain << " " << c.overwrite);
        SBP::Mix::StaticSettings st{{sizeof(st)}, c.mode};
        TestUnitSetup s = UnitSetup(eSBP_Mix, 4, 1, 16);
        s.gain = c.gain;
        if (c.hasStatic) {
            s.pStaticSettings = &st;
            s.nStaticBytes = sizeof(st);
        }
        CTestUnit unit;
        ASSERT_EQ(unit.Create(s), eResult_NoError);
        ASSERT_EQ(unit.Start(), eResult_NoError);
        for (size_t k = 0; k < 4; ++k)
            Fill(unit.Input(k), 16, float(k + 1));
        Fill(unit.Output(0), 16, 5.0f);
        // A first member of 1 makes the block overwrite its output, 0 makes it add to the 5
        // already there. The gain scales the sum before the addition: 0.5 × 10 + 5 = 10.
        unit.State(0) = CBufferState{uint8_t(c.overwrite), 0};
        unit.Run();
        EXPECT_FLOAT_EQ(unit.Output(0)[15], c.expected);
    }
    // A mix of two inputs into two outputs is accepted by Create and turned down by Start.
    CTestUnit bad;
    ASSERT_EQ(bad.Create(UnitSetup(eSBP_Mix, 2, 2)), eResult_NoError);
    EXPECT_EQ(bad.Start(), eResult_InvalidParameter);
}

// Mode 2 with three outputs gives each a third of the input, 3 / 3 = 1. Output 2 is set to add, so
// its earlier 1 becomes 2.
TEST(Dispatch, Thirds) {
    SBP::Dispatch::StaticSettings st{{sizeof(st)}, 2};
    TestUnitSetup s = UnitSetup(eSBP_Dispatch, 1, 3, 16);
    s.pStaticSettings = &st;
    s.nStaticBytes = sizeof(st);
    CTestUnit unit;
    ASSERT_EQ(unit.Create(s), eResult_NoError);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    Fill(unit.Input(0), 16, 3.0f);
    Fill(unit.Output(2), 16, 1.0f);
    unit.State(2) = CBufferState{0, 0};
    unit.Run();
    EXPECT_FLOAT_EQ(unit.Output(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(unit.Output(1)[7], 1.0f);
    EXPECT_FLOAT_EQ(unit.Output(2)[15], 2.0f);
    CTestUnit bad;
    ASSERT_EQ(bad.Create(UnitSetup(eSBP_Dispatch, 2, 3)), eResult_NoError);
    EXPECT_EQ(bad.Start(), eResult_InvalidParameter);
}

// Both durations are in frames, so the expected delays hold whatever the sample rate. The header
// must carry the size of the whole struct.
SBP::Delay::StaticSettings DelayStatic(uint32_t max, uint32_t def) {
    SBP::Delay::StaticSettings st{};
    st.header.nBytes = sizeof(st);
    st.maxDelay.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(max));
    st.defaultDelay.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(def));
    return st;
}
SBP::Delay::UserSettings DelayOf(uint32_t frames) {
    SBP::Delay::UserSettings u;
    u.delay.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(frames));
    return u;
}

TEST(Delay, LimitsChangesAndBypass) {
    CLogCatcher log;
    const size_t b = 16;
    const SBP::Delay::StaticSettings st = DelayStatic(10, 3);
    TestUnitSetup s = UnitSetup(eSBP_Delay, 1, 1, b);
    s.pStaticSettings = &st;
    s.nStaticBytes = sizeof(st);
    CTestUnit unit;
    ASSERT_EQ(unit.Create(s), eResult_NoError);
    EXPECT_EQ(unit.Handler().GetNumBytes(), 16u);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    EXPECT_EQ(unit.HistoryFrames(), 10u);

    // One frame above the maximum of 10, and one byte below the 16 of a full record. Both are
    // refused and must leave the default of 3 in force, which block 0 below confirms.
    const SBP::Delay::UserSettings tooLong = DelayOf(11);
    EXPECT_EQ(unit.SetUserSettings(&tooLong, sizeof(tooLong)), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Delay exceeds the maximal value 11 10"));
    EXPECT_EQ(unit.SetUserSettings(&tooLong, 15), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Invalid size of block processor user settings"));

    // A ramp through the default delay of 3, then a change to the maximum that applies one call
    // late.
    std::vector<float> out;
    // The ramp starts at 1 and runs on across blocks, so a 0 in the output can come only from the
    // empty history and each other value names the input frame it came from.
    float next = 1.0f;
    auto block = [&](bool bypass) {
        for (size_t i = 0; i < b; ++i)
            unit.Input(0)[i] = next++;
        unit.Run(bypass);
        out.insert(out.end(), unit.Output(0), unit.Output(0) + b);
    };
    block(false);
    const SBP::Delay::UserSettings atMax = DelayOf(10);
    ASSERT_EQ(unit.SetUserSettings(&atMax, sizeof(atMax)), eResult_NoError);
    block(false);  // still 3
    block(false);  // now 10
    block(true);   // bypass: the maximum
    // With delay d, frame i shows input frame i - d, whose value is i - d + 1. Frame 16 at delay 3
    // is 14, and frame 32 at delay 10 is 23. A failing ASSERT leaves just the lambda, so the later
    // blocks are still checked.
    auto expectDelay = [&](size_t blk, size_t d) {
        for (size_t i = blk * b; i < (blk + 1) * b; ++i) {
            const float want = i < d ? 0.0f : float(i - d + 1);
            ASSERT_EQ(out[i], want) << "block " << blk << " frame " << i;
        }
    };
    expectDelay(0, 3);
    expectDelay(1, 3);
    expectDelay(2, 10);
    expectDelay(3, 10);

    // Without static settings.
    CTestUnit bare;
    EXPECT_EQ(bare.Create(UnitSetup(eSBP_Delay, 1, 1)), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Static settings missing for Delay block processor"));

    // The printed state goes through a temporary file, which has to be rewound before its first
    // two lines can be read back.
    std::FILE* f = std::tmpfile();
    CStatePrinter printer(f);
    unit.PrintState(&printer);
    std::rewind(f);
    char line[256] = {};
    ASSERT_TRUE(std::fgets(line, sizeof(line), f));
    EXPECT_STREQ(line, "UserSettings\n");
    ASSERT_TRUE(std::fgets(line, sizeof(line), f));
    EXPECT_STREQ(line, "  delay\n");
    std::fclose(f);
    EXPECT_STREQ(RunTimeTypeProperties::DescriptionOf<SBP::Delay::UserSettings>()->GetName(),
                 "HalvionQRT2::SBP::Delay::UserSettings");
    EXPECT_EQ(RunTimeTypeProperties::DescriptionOf<NoData>()->GetSize(), 1u);
    EXPECT_STREQ(RunTimeTypeProperties::DescriptionOf<NoData>()->GetName(), "?");
}

TEST(RoutingBlocks, SizesSaturateAndAllocationsFail) {
    CLogCatcher log;
    const ASignalBlockProcessor* mix = nullptr;
    ASSERT_EQ(ASignalBlockProcessor::GetSBP(eSBP_Mix, mix), eResult_NoError);
    SBPUnitSpecs specs{};
    // 2^62 frames of 4-byte samples come to 2^64 bytes, which wraps to 0 in a 64-bit size. The
    // answer has to saturate at the largest size instead.
    specs.audioSpecs = {1ul << 62, 62, 48000};
    specs.nInWidth = 2;
    EXPECT_EQ(mix->GetWorkBufferBytes(specs), ~size_t(0));

    // A maximal delay of 1e30 seconds: its history cannot be had, and the unit says so.
    SBP::Delay::StaticSettings st = DelayStatic(10, 3);
    st.maxDelay.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(1e30f));
    TestUnitSetup s = UnitSetup(eSBP_Delay, 1, 1, 16);
    s.pStaticSettings = &st;
    s.nStaticBytes = sizeof(st);
    CTestUnit unit;
    ASSERT_EQ(unit.Create(s), eResult_NoError);
    EXPECT_EQ(unit.Processor()->GetNumPrevFrames(unit.Specs()), ~size_t(0));
    EXPECT_EQ(unit.Start(), eResult_OutOfMemory);

    // The default user settings when memory runs out.
    for (ESignalBlockProcessor kind : {eSBP_Delay, eSBP_GainMatrix}) {
        SBP::Delay::StaticSettings d = DelayStatic(10, 3);
        SBP::GainMatrix::StaticSettings g{{sizeof(g)}, 2, 2, 0};
        TestUnitSetup k = UnitSetup(kind, 2, 2, 16);
        // The two pointers have different types, so one is cast to const void* to give the
        // conditional a common type.
        k.pStaticSettings = kind == eSBP_Delay ? static_cast<const void*>(&d) : &g;
        k.nStaticBytes = kind == eSBP_Delay ? sizeof(d) : sizeof(g);
        CTestUnit u;
        // The failure is armed just before Create and lifted right after it. The check between
        // them is an EXPECT, not an ASSERT, so that the lifting happens even when the check fails.
        SysMemTest::FailAllocation(1, true);
        EXPECT_EQ(u.Create(k), eResult_OutOfMemory) << kind;
        SysMemTest::FailAllocation(0);
    }
    EXPECT_TRUE(log.Saw("InitAllocUserSettings"));
}

// Builds gain matrix units and their settings. The static settings are a member, so the pointer
// given to the unit stays valid as long as the fixture does.
struct MatrixFixture {
    SBP::GainMatrix::StaticSettings st{};
    CTestUnit unit;

    EResult Make(size_t ins, size_t outs, uint64_t maxIn, uint64_t maxOut, bool system = false,
                 ChanMask inMask = {}, ChanMask outMask = {}) {
        st.header.nBytes = sizeof(st);
        st.nMaxInputs = maxIn;
        st.nMaxOutputs = maxOut;
        st.bSystemChannels = system;
        TestUnitSetup s = UnitSetup(eSBP_GainMatrix, ins, outs, 8);
        // An empty mask keeps the one that UnitSetup chose.
        if (inMask.any())
            s.inMask = inMask;
        if (outMask.any())
            s.outMask = outMask;
        s.pStaticSettings = &st;
        s.nStaticBytes = sizeof(st);
        if (EResult r = unit.Create(s); r != eResult_NoError)
            return r;
        return unit.Start();
    }
    // Packs a record as two 8-byte counts followed by the gains, one row per output with one
    // column per input. A non-zero bytes replaces the true record size, which lets a test announce
    // less than it holds.
    EResult SetMatrix(uint64_t ins, uint64_t outs, std::vector<float> gains, size_t bytes = 0) {
        std::vector<uint8_t> record(16 + gains.size() * 4);
        std::memcpy(record.data(), &ins, 8);
        std::memcpy(record.data() + 8, &outs, 8);
        if (!gains.empty())
            std::memcpy(record.data() + 16, gains.data(), gains.size() * 4);
        return unit.SetUserSettings(record.data(), bytes ? bytes : record.size());
    }
    // Input k holds k + 1. The outputs start at 7, so a channel the block leaves alone can be told
    // from one it sets to zero.
    void Inputs() {
        for (size_t k = 0; k < unit.Specs().nInChans; ++k)
            Fill(unit.Input(k), 8, float(k + 1));
        for (size_t o = 0; o < unit.Specs().nOutChans; ++o)
            Fill(unit.Output(o), 8, 7.0f);
    }
};

TEST(GainMatrix, IdentityAtStartAndZeroFill) {
    MatrixFixture m;
    ASSERT_EQ(m.Make(2, 3, 2, 3), eResult_NoError);
    // Six gains of 4 bytes plus a fixed 48 make 72 bytes, although no matrix has been set yet: the
    // unit starts with an identity of its own.
    EXPECT_EQ(m.unit.Handler().GetNumBytes(), 4u * 6 + 48);
    m.Inputs();
    m.unit.Run();
    EXPECT_EQ(m.unit.Output(0)[0], 1.0f);
    EXPECT_EQ(m.unit.Output(1)[7], 2.0f);
    EXPECT_EQ(m.unit.Output(2)[3], 0.0f);
}

TEST(GainMatrix, ZeroRowsAndNullOutputs) {
    MatrixFixture m;
    ASSERT_EQ(m.Make(2, 3, 2, 3), eResult_NoError);
    // The rows are {0.5, 1}, {0, 0} and {0, 2}. With inputs 1 and 2 they give 2.5, 0 and 4.
    ASSERT_EQ(m.SetMatrix(2, 3, {0.5f, 1.0f, 0, 0, 0, 2.0f}), eResult_NoError);
    m.Inputs();
    m.unit.State(1) = CBufferState{0, 0};  // an all-zero row into an output someone else wrote
    // Output 2 is marked null, so its gain of 2 has no effect and the 7 stays.
    m.unit.OutNullMask().set(2);
    m.unit.Run();
    EXPECT_EQ(m.unit.Output(0)[0], 0.5f + 2.0f);
    EXPECT_EQ(m.unit.Output(1)[0], 7.0f);
    EXPECT_EQ(m.unit.Output(2)[0], 7.0f);
    m.unit.OutNullMask().reset();
    m.Inputs();
    m.unit.Run();
    // State(1) is not set again here. The expected 0 needs the second Run to overwrite the 7, not
    // add to it.
    EXPECT_EQ(m.unit.Output(1)[5], 0.0f);
    EXPECT_EQ(m.unit.Output(2)[5], 4.0f);
}

TEST(GainMatrix, SystemChannels) {
    MatrixFixture m;
    ASSERT_EQ(m.Make(2, 2, 3, 3, true, ChanMask(0b101), ChanMask(0b101)), eResult_NoError);
    // Rows and columns by system channel; channel 1 is not the unit's.
    ASSERT_EQ(m.SetMatrix(3, 3, {1, 0, 0, 0, 5, 0, 0, 0, 2}), eResult_NoError);
    m.Inputs();
    m.unit.Run();
    EXPECT_EQ(m.unit.Output(0)[0], 1.0f);
    // Local channel 1 is system channel 2, so its input of 2 meets the last gain: 2 × 2 = 4. The 5
    // on channel 1 must not show up anywhere.
    EXPECT_EQ(m.unit.Output(1)[0], 4.0f);
}

TEST(GainMatrix, RefusedRecords) {
    CLogCatcher log;
    MatrixFixture m;
    ASSERT_EQ(m.Make(2, 2, 2, 2), eResult_NoError);
    struct Case {
        uint64_t ins, outs;
        size_t gains, bytes;
    };
    // In the last row the gain bytes wrap to 8, which the 16 bytes supplied would cover, so a
    // check on the wrapped size alone would let it through.
    const Case cases[] = {
        {3, 2, 6, 0},                        // more inputs than the maximum
        {2, 3, 6, 0},                        // more outputs
        {2, 2, 3, 0},                        // short record
        {2, 2, 0, 8},                        // no header
        {uint64_t(1) << 62, 4, 0, 0},        // 4 × the product wraps to 0
        {(uint64_t(1) << 62) | 1, 2, 4, 0},  // and to a small size
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.SetMatrix(c.ins, c.outs, std::vector<float>(c.gains, 1.0f), c.bytes),
                  eResult_InvalidParameter)
            << c.ins << " " << c.outs;
    }
    EXPECT_TRUE(log.Saw("Invalid size of block processor user settings"));
    EXPECT_EQ(m.SetMatrix(2, 2, {1, NAN, 0, 1}), eResult_InvalidParameter);
    EXPECT_EQ(m.SetMatrix(2, 2, {1, 0, INFINITY, 1}), eResult_InvalidParameter);
    // The identity request needs no gains.
    EXPECT_EQ(
        m.SetMatrix(SBP::GainMatrix::kIdentityFlag | 2, SBP::GainMatrix::kIdentityFlag | 2, {}),
        eResult_NoError);
    m.Inputs();
    m.unit.Run();
    EXPECT_EQ(m.unit.Output(1)[0], 2.0f);

    // The same overflow on the copying side: the size saturates and Duplicate returns null.
    SBP::GainMatrix::UserSettingsBase huge(uint64_t(1) << 62, 4);
    EXPECT_EQ(GatheredCopy::GetNumBytes(huge), ~size_t(0));
    EXPECT_EQ(GatheredCopy::Duplicate(huge), nullptr);
    // Static maxima beyond any unit.
    MatrixFixture wide;
    EXPECT_EQ(wide.Make(2, 2, 65, 2), eResult_InvalidParameter);
    MatrixFixture narrow;
    EXPECT_EQ(narrow.Make(3, 2, 2, 2), eResult_InvalidParameter);
}

TEST(GainMatrix, GatheredCopyOfASource) {
    SBP::GainMatrix::UserSettingsBase id(SBP::GainMatrix::kIdentityFlag | 3,
                                         SBP::GainMatrix::kIdentityFlag | 2);
    // The source has no gains stored, just the identity flag on both counts. Its copy is sized for
    // real gains, carries plain counts and holds the rows {1, 0, 0} and {0, 1, 0}.
    EXPECT_EQ(GatheredCopy::GetNumBytes(id), 4u * 6 + 48);
    SBP::GainMatrix::UserSettingsBase* copy = GatheredCopy::Duplicate(id);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->nInputs, 3u);
    EXPECT_EQ(copy->nOutputs, 2u);
    const float expected[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(copy->Gains()[i], expected[i]) << i;
    // Copying the copy takes the other path, where the gains are read from the source instead of
    // being made up.
    SBP::GainMatrix::UserSettingsBase* again = GatheredCopy::Duplicate(*copy);
    ASSERT_NE(again, nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(again->Gains()[i], expected[i]) << i;
    // Each duplicate is a separate allocation that the caller has to free.
    QRTFree(again);
    QRTFree(copy);
    SBP::GainMatrix::UserSettingsBase empty(0, 5);
    EXPECT_EQ(GatheredCopy::GetNumBytes(empty), 16u);
}

}  // namespace routing_blocks_test
