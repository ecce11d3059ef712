/*
 * Tests for the engine's core helpers: aligned and double-block memory, the shared work buffer,
 * signal processing tables, durations, signal types and the state printer. Most tests build their
 * own small objects and compare exact results, with tables of cases where one rule has many edge
 * values. The printer tests go through PrintedLines, which runs a callback against a temporary
 * file and reads the lines back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mac/common/SysMem.h"
#include "mac/engine/core/AudioDuration.h"
#include "mac/engine/core/DSPHelper.h"
#include "mac/engine/core/QRTMemory.h"
#include "mac/engine/core/StatePrinter.h"

using namespace HalvionQRT2;

namespace {

// Sizes round up to multiples of 32. Rounding up ~size_t(0) would wrap to 0, so the expected
// answer there is the highest multiple of 32 instead.
TEST(EngineMemory, AlignmentAndDuplicate) {
    EXPECT_EQ(QRTAlign(0), 0u);
    EXPECT_EQ(QRTAlign(1), 32u);
    EXPECT_EQ(QRTAlign(64), 64u);
    EXPECT_EQ(QRTAlign(~size_t(0)), ~size_t(31));
    const char text[] = "twelve bytes";
    char* p = static_cast<char*>(QRTDuplicate(text, sizeof(text)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    EXPECT_STREQ(p, text);
    QRTFree(p);
}

// The double-block scheme across one change: 100, 200, 100 without a flush, then the flush.
TEST(EngineMemory, MemBufferChangeAndRollback) {
    CBufferList list;
    CMemBuffer buffer(&list);
    void* p = nullptr;
    size_t n = 100, id100 = 0, id200 = 0;
    ASSERT_EQ(buffer.GetVoidPtr(n, p, eBufferOp_Exact, &id100), eResult_NoError);
    void* first = p;
    // A mark in the first block, read again after the rollback to prove that the contents survived
    // and not just the address.
    static_cast<char*>(p)[5] = 7;
    EXPECT_TRUE(list.IsClean());
    n = 200;
    ASSERT_EQ(buffer.GetVoidPtr(n, p, eBufferOp_Exact, &id200), eResult_NoError);
    EXPECT_NE(p, first);
    // The list stops being clean because the 100-byte block is still kept beside the new one,
    // waiting for a flush.
    EXPECT_FALSE(list.IsClean());
    EXPECT_GT(id200, id100);
    // A third size while both blocks are taken.
    n = 300;
    EXPECT_EQ(buffer.GetVoidPtr(n, p, eBufferOp_Exact), eResult_OutOfMemory);
    // Rollback: the old block comes back with its contents.
    n = 100;
    ASSERT_EQ(buffer.GetVoidPtr(n, p, eBufferOp_Exact), eResult_NoError);
    EXPECT_EQ(p, first);
    EXPECT_EQ(static_cast<char*>(p)[5], 7);
    // After the rollback the roles are swapped: the 200-byte block is now the spare one, and the
    // flush frees it while the current block keeps its address.
    EXPECT_EQ(buffer.GetBlock(1).m_nBytes, 200u);
    list.Flush();
    EXPECT_TRUE(list.IsClean());
    EXPECT_TRUE(buffer.GetBlock(1).IsFree());
    EXPECT_EQ(buffer.GetCurrent(), first);
}

// Each case makes an optional first request and then the one under test, and compares the two
// addresses to tell reuse from a new block. The last part looks up a block by its id.
TEST(EngineMemory, MemBufferOperations) {
    struct Case {
        const char* what;
        size_t first;  // size in use before the request
        EBufferOperation op;
        size_t bytes;
        bool byUnknownId;
        EResult expected;
        bool sameBlock;
    };
    const Case cases[] = {
        {"zero bytes take the placeholder", ~size_t(0), eBufferOp_Exact, 0, false, eResult_NoError,
         false},
        {"unknown id", 64, eBufferOp_ById, 0, true, eResult_OutOfMemory, false},
        {"new block of the size in use", 64, eBufferOp_New, 64, false, eResult_NoError, false},
        {"same size reuses", 64, eBufferOp_Exact, 64, false, eResult_NoError, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBufferList list;
        CMemBuffer buffer(&list);
        void* p = nullptr;
        // ~size_t(0) as the first size means that no earlier request is made, so `before` stays
        // null.
        if (c.first != ~size_t(0)) {
            size_t n = c.first;
            ASSERT_EQ(buffer.GetVoidPtr(n, p, eBufferOp_Exact), eResult_NoError);
        }
        void* before = p;
        // An id that no block is expected to carry; it is what makes the lookup by id fail in the
        // second case.
        size_t n = c.bytes, id = 123456789;
        void* q = nullptr;
        EXPECT_EQ(buffer.GetVoidPtr(n, q, c.op, &id), c.expected);
        if (c.expected == eResult_NoError) {
            EXPECT_EQ(q == before, c.sameBlock);
            if (c.bytes == 0) {
                EXPECT_EQ(q, CMemBuffer::CMemBlock::EMPTY_BUFFER);
            }
        }
    }
    // Operation 2 finds a block by its id and gives its size.
    CBufferList list;
    CMemBuffer buffer(&list);
    void* p = nullptr;
    size_t n = 48, id = 0;
    ASSERT_EQ(buffer.GetVoidPtr(n, p, eBufferOp_Exact, &id), eResult_NoError);
    // The size goes in as 0 and must come back as 48, since a lookup by id takes nothing from the
    // caller's size.
    size_t m = 0;
    void* q = nullptr;
    ASSERT_EQ(buffer.GetVoidPtr(m, q, eBufferOp_ById, &id), eResult_NoError);
    EXPECT_EQ(q, p);
    EXPECT_EQ(m, 48u);
}

// Capacity is the power of two that holds the largest outstanding request: 100 needs 128 and 3000
// needs 4096. Releasing the larger one shrinks it to 128, and with no request left it is 1.
// Releasing kNone changes nothing.
TEST(EngineMemory, WorkBufferClasses) {
    CWorkBuffer work;
    EXPECT_EQ(work.GetCapacity(), 1u);
    size_t a = CWorkBuffer::kNone, b = CWorkBuffer::kNone;
    ASSERT_EQ(work.Update(a, 100), eResult_NoError);
    ASSERT_EQ(work.Update(b, 3000), eResult_NoError);
    EXPECT_EQ(work.GetCapacity(), 4096u);
    work.Release(3000);
    EXPECT_EQ(work.GetCapacity(), 128u);
    work.Release(100);
    EXPECT_EQ(work.GetCapacity(), 1u);
    work.Release(CWorkBuffer::kNone);
    EXPECT_EQ(work.GetNumRequests(), 0u);
    // No power of two holds it.
    EXPECT_EQ(work.Request(~size_t(0) - 5), eResult_OutOfMemory);
    // The refused request must leave neither a count nor a larger capacity behind.
    EXPECT_EQ(work.GetCapacity(), 1u);
}

TEST(EngineMemory, WorkBufferFailedExpansionShrinksBack) {
    CWorkBuffer work;
    ASSERT_EQ(work.Request(64), eResult_NoError);
    // Blocks above 1000 bytes cannot be had: the doubling stops at 512 and shrinks back.
    static const SysMemTest::Allocator small = {
        [](size_t n) { return n > 1000 ? nullptr : std::malloc(n); },
        [](void* p, size_t n) { return n > 1000 ? nullptr : std::realloc(p, n); },
        [](void* p) { std::free(p); }};
    // The limited allocator is in force for the one failing request only, and is taken out before
    // the checks so that later tests get ordinary memory again.
    SysMemTest::SetAllocator(&small);
    EXPECT_EQ(work.Request(4000), eResult_OutOfMemory);
    SysMemTest::SetAllocator(nullptr);
    // 4000 bytes would need 4096, which takes a step to 1024 that the allocator refuses. The
    // capacity must return to the 64 of the earlier request, which is still the one counted.
    EXPECT_EQ(work.GetCapacity(), 64u);
    EXPECT_EQ(work.GetNumRequests(), 1u);
}

// Checks table contents at order 3, that is 8 entries, then a transform round trip at order 10,
// then that refused orders leave the tables in force untouched.
TEST(DSPHelper, TablesAndRefusedOrders) {
    CBufferList list;
    DSP::CHelper helper(&list);
    DSP::CHelper::CFeatureSet set;
    for (uint32_t f = 1; f < DSP::CHelper::kFeatures; ++f)
        set.SubscribeTo(f, 3);
    set.SubscribeTo(DSP::CHelper::eFeature_RealFFT, 10);
    ASSERT_EQ(helper.SetFeatureNeeds(set), eResult_NoError);
    // The same needs a second time are met by the existing tables, so the preparation count stays
    // at 1.
    ASSERT_EQ(helper.SetFeatureNeeds(set), eResult_NoError);
    EXPECT_EQ(helper.GetNumPreparations(), 1u);

    const float* conj = static_cast<const float*>(helper.GetFeatureBuffer(5, 3));
    ASSERT_NE(conj, nullptr);
    // The first pair is 1, 1 and each later pair is 1, -1.
    const float expectedConj[8] = {1, 1, 1, -1, 1, -1, 1, -1};
    const float* rise = static_cast<const float*>(helper.GetFeatureBuffer(1, 3));
    const float* fall = static_cast<const float*>(helper.GetFeatureBuffer(2, 3));
    const float* sine = static_cast<const float*>(helper.GetFeatureBuffer(3, 3));
    const float* sine2 = static_cast<const float*>(helper.GetFeatureBuffer(4, 3));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(conj[i], expectedConj[i]) << i;
        // For i = 3 the rising ramp is 3/8 = 0.375 and the falling one 5/8 = 0.625. The falling
        // ramp starts at 1 and ends at 1/8, not at 0.
        EXPECT_FLOAT_EQ(rise[i], i / 8.0f);
        EXPECT_FLOAT_EQ(fall[i], (8 - i) / 8.0f);
        EXPECT_NEAR(sine[i], std::sin(i * M_PI / 8), 1e-6);
        EXPECT_NEAR(sine2[i], std::pow(std::sin(i * M_PI / 8), 2), 1e-6);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rise) % 32, 0u);
    }
    // Order 4 was not subscribed for this feature, so there is no table to hand out.
    EXPECT_EQ(helper.GetFeatureBuffer(1, 4), nullptr);

    // 1024 samples match order 10. Both transforms work in place, and the pair must give back the
    // input without any scaling by the caller.
    std::vector<float> x(1024), y;
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.37f * i) + 0.25f * std::cos(1.9f * i);
    y = x;
    helper.ForwardRFFT_I(10, y.data());
    helper.InverseRFFT_I(10, y.data());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-6) << i;

    // Orders the tables have no room for; the tables in force stay.
    for (uint32_t order : {2u, 19u, 40u}) {
        DSP::CHelper::CFeatureSet bad;
        bad.SubscribeTo(DSP::CHelper::eFeature_RisingRamp, order);
        EXPECT_EQ(helper.SetFeatureNeeds(bad), eResult_OutOfBounds) << order;
    }
    EXPECT_TRUE(helper.IsValid());
    // The same address as before the refused requests shows that the tables were not rebuilt or
    // moved.
    EXPECT_EQ(helper.GetFeatureBuffer(5, 3), conj);
}

// Builds unit specs with one block. The logarithm is the smallest k with 2^k >= frames, so 512
// frames give 9.
SBPUnitSpecs Specs(unsigned long frames, unsigned long rate) {
    SBPUnitSpecs s{};
    s.audioSpecs = {frames, 0, rate};
    while ((1ul << s.audioSpecs.nLog2BlockSize) < frames)
        ++s.audioSpecs.nLog2BlockSize;
    s.nBlocks = 1;
    return s;
}

TEST(Durations, Frames) {
    using DSP::CFlexType;
    struct Case {
        uint32_t base;
        CFlexType value;
        uint64_t frames;
    };
    // With 512-frame blocks at 48000 Hz, base 0 counts frames, 1 seconds and 2 blocks: 0.005 s is
    // 240 frames, and 2 blocks are 1024. Fractions are cut, so 7/2 gives 3. An unknown base, NaN,
    // negative values and zero denominators give 0, while values too large stop at a limit. The
    // last case wraps: 48000 * 100000 = 4800000000 becomes 505032704 in 32 bits.
    const Case cases[] = {
        {1, CFlexType::Float(0.005f), 240},
        {0, CFlexType::Unsigned(77), 77},
        {2, CFlexType::Unsigned(2), 1024},
        {1, CFlexType::Ratio(1, 3), 16000},
        {0, CFlexType::Ratio(7, 2), 3},
        {0, CFlexType::Float(12.9f), 12},
        {7, CFlexType::Unsigned(5), 0},
        {1, CFlexType::Float(NAN), 0},
        {1, CFlexType::Float(-1.0f), 0},
        {0, CFlexType::Float(-1.0f), 0},
        {1, CFlexType::Ratio(1, 0), 0},
        {0, CFlexType::Ratio(5, 0), 0},
        {1, CFlexType::Ratio(-1, 3), 0},
        {1, CFlexType::Float(INFINITY), ~uint64_t(0)},
        {0, CFlexType::Float(1e20f), 0xFFFFFFFFu},
        {1, CFlexType::Ratio(0x7FFFFFFF, 1), 0x7FFFFFFF},
        // The integer kind keeps its 32-bit product.
        {1, CFlexType::Unsigned(100000), uint32_t(48000u * 100000u)},
    };
    SBPAudioSpecs audio{512, 9, 48000};
    for (const Case& c : cases) {
        DSP::CAudioDuration d;
        d.Set(DSP::EAudioDurationBase(c.base), c.value);
        EXPECT_EQ(d.GetNumFrames(audio), c.frames) << c.base << " kind " << c.value.m_kind;
    }
    DSP::CAudioDuration d;
    // A value whose kind is unknown must count as 0 frames even in a valid base.
    DSP::CFlexType bad = CFlexType::Unsigned(3);
    bad.m_kind = 9;
    d.Set(DSP::eDuration_Frames, bad);
    EXPECT_EQ(d.GetNumFrames(audio), 0u);
}

// A smoothing time of zero, NaN or below zero gives 1. A time of exactly one block gives about
// 0.9502, which equals 1 - e^-3.
TEST(Durations, SmoothingAndBins) {
    const SBPUnitSpecs s = Specs(512, 48000);
    EXPECT_EQ(DSP::GetSmoothCoef(0, s), 1.0f);
    EXPECT_EQ(DSP::GetSmoothCoef(NAN, s), 1.0f);
    EXPECT_EQ(DSP::GetSmoothCoef(-2, s), 1.0f);
    EXPECT_NEAR(DSP::GetSmoothCoef(512.0f / 48000.0f, s), 0.9502f, 1e-4);
    // Two blocks of 512 make 1024 frames, so bins lie 48000 / 1024 = 46.875 Hz apart: 24000 Hz is
    // bin 512, and 1000 Hz is 21.33, cut to 21. Frequencies beyond the range, up to the largest
    // 64-bit value, must not exceed 513.
    EXPECT_EQ(DSP::GetFreqIndex(24000, s, 2), 512u);
    EXPECT_EQ(DSP::GetFreqIndex(1000, s, 2), 21u);
    EXPECT_LE(DSP::GetFreqIndex(30000, s, 2), 513u);
    EXPECT_LE(DSP::GetFreqIndex(~uint64_t(0), s, 2), 513u);
}

// An undecided target takes the offered type; one already decided keeps its own, and the return
// value tells the caller which type won.
TEST(SignalTypes, WidthsAndAffect) {
    EXPECT_EQ(GetSigWidth(kSig_AnyType), 0u);
    EXPECT_EQ(GetSigWidth(kSig_Wave), 1u);
    EXPECT_EQ(GetSigWidth(kSig_FreqComplex), 2u);
    EXPECT_EQ(GetSigWidth(ESignalType(9)), ~size_t(0));
    ESignalType target = kSig_AnyType;
    EXPECT_EQ(AffectSigType(kSig_Wave, target), kSig_Wave);
    EXPECT_EQ(target, kSig_Wave);
    target = kSig_FreqReal;
    EXPECT_EQ(AffectSigType(kSig_Wave, target), kSig_FreqReal);
    EXPECT_EQ(target, kSig_FreqReal);
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and must build their
// data inside.
std::vector<std::string> PrintedLines(void (*print)(CStatePrinter&)) {
    std::FILE* f = std::tmpfile();
    CStatePrinter printer(f, "  ");
    print(printer);
    std::rewind(f);
    std::vector<std::string> lines;
    // Larger than the printer's 1024-character line plus its newline, so fgets does not split a
    // printed line in two.
    char line[1100];
    while (std::fgets(line, sizeof(line), f)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        lines.push_back(s);
    }
    std::fclose(f);
    return lines;
}

TEST(StatePrinter, MaskRecordAndEnumeration) {
    auto lines = PrintedLines([](CStatePrinter& p) {
        ChanMask mask;
        mask.set(0);
        mask.set(9);
        p.PrintObjectState("mask", &mask, RunTimeTypeProperties::DescriptionOf<ChanMask>());
    });
    ASSERT_EQ(lines.size(), 1u);
    // The name is padded to 16 characters, and the last group of digits keeps its trailing space.
    std::string expected = "mask            : 10000000 01000000 ";
    for (int i = 0; i < 6; ++i)
        expected += "00000000 ";
    EXPECT_EQ(lines[0], expected);

    lines = PrintedLines([](CStatePrinter& p) {
        SBPAudioSpecs audio{512, 9, 48000};
        p.PrintObjectState("audio", &audio,
                           RunTimeTypeProperties::DescriptionOf<const SBPAudioSpecs>());
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "audio");
    // Padding applies to the name after the indentation, so the colon moves right by two columns
    // inside a record.
    EXPECT_EQ(lines[1], "  nBlockFrames    : 512");
    EXPECT_EQ(lines[2], "  nLog2BlockSize  : 9");
    EXPECT_EQ(lines[3], "  uAudioFrequency : 48000");

    lines = PrintedLines([](CStatePrinter& p) {
        // 7 has no registered name, so the number itself is expected, in decimal and hexadecimal.
        const ESignalType types[2] = {kSig_FreqReal, ESignalType(7)};
        p.PrintObjectState("types", types, RunTimeTypeProperties::DescriptionOf<ESignalType[2]>());
        const ESignalType* pointer = &types[0];
        p.PrintObjectState("type", &pointer,
                           RunTimeTypeProperties::DescriptionOf<const ESignalType*>());
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "types[0]        : kSig_FreqReal");
    EXPECT_EQ(lines[1], "types[1]        : 7 (0x7)");
    // A pointer is followed to its value, and the star in front of the name marks that step.
    EXPECT_EQ(lines[2], "*type           : kSig_FreqReal");
}

}  // namespace
