/*
 * Drives a CHalvionQRT engine end to end and compares its output sample by sample with the input
 * one block earlier. The Engine helper owns an engine, and its Run pushes interleaved frames
 * through Process in chosen chunk sizes. Tests with a graph register a declaration, set it, and
 * enable stages afterwards, because a newly set graph starts with none enabled. Later tests put a
 * CProbe into a registered section; it appends what each call sees to the global g_probeLog, which
 * ProbeEngine clears after setup. The log catcher occupies the process-wide logger while it lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/common/Log.h"
#include "mac/common/SysMem.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/core/StatePrinter.h"
#include "mac/engine/graph/tests/DeclBuilder.h"

using namespace HalvionQRT2;
using HalvionQRT2::Test::CDeclBuilder;

namespace {

// Create it before the calls whose messages matter. Its destructor leaves the logger null and does
// not restore a previous one, so one catcher at a time.
class CEngineLogCatcher : public Common::ILogger {
public:
    CEngineLogCatcher() { Common::CLogSettings::GetSingleton().SetLogger(this); }
    ~CEngineLogCatcher() override { Common::CLogSettings::GetSingleton().SetLogger(nullptr); }
    void LogString(const char* text, const char*) override { lines.push_back(text); }
    bool Saw(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

unsigned long Register(const CDeclBuilder& b) {
    // If registration fails, the caller gets ~0ul, a value that GetDescriptor does not find and
    // that SetDescriptor takes as a request to drop the graph. EXPECT is used because ASSERT
    // cannot appear in a function that returns a value.
    unsigned long id = ~0ul;
    EXPECT_EQ(DescriptorReg(b.Data(), b.Count(), &id), eResult_NoError);
    return id;
}

// An engine released at the end of the test.
struct Engine {
    CHalvionQRT* p = nullptr;
    Engine() { EXPECT_EQ(QRTCreate(&p), eResult_NoError); }
    ~Engine() {
        // A test that releases the engine itself sets p to null so that it is not released a
        // second time here.
        if (p != nullptr)
            QRTRelease(p);
    }
    CHalvionQRT* operator->() const { return p; }
    // Runs interleaved frames through in chunks of the given sizes (cycled).
    std::vector<float> Run(const std::vector<float>& in, size_t inChans, size_t outChans,
                           std::vector<size_t> chunks = {}) {
        const size_t frames = in.size() / inChans;
        // The fill value -99 makes samples that Process did not write stand out in a comparison.
        std::vector<float> out(frames * outChans, -99.0f);
        if (chunks.empty())
            chunks = {frames};
        size_t done = 0, c = 0;
        while (done < frames) {
            // The chunk sizes repeat until the input is used up, and the last one is cut to what
            // is left: 64 frames in chunks of 7 give nine calls of 7 and one of 1. At least one
            // size must be above zero or the loop would not end.
            const size_t n = std::min(chunks[c++ % chunks.size()], frames - done);
            EXPECT_EQ(p->Process(in.data() + done * inChans, static_cast<unsigned long>(n),
                                 out.data() + done * outChans),
                      eResult_NoError);
            done += n;
        }
        return out;
    }
};

// Each sample tells its own position: with the default start, index i holds i + 1, so a delayed
// output shows exactly which input frame it came from, and no input sample looks like silence.
std::vector<float> Ramp(size_t n, float start = 1.0f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = start + float(i);
    return v;
}

TEST(Engine, DefaultsAndSetters) {
    CEngineLogCatcher catcher;
    Engine e;
    EXPECT_EQ(e->GetChannels(kQRTSide_Input), 1u);
    EXPECT_EQ(e->GetChannels(kQRTSide_Output), 1u);
    EXPECT_EQ(e->GetBlockSize(), 512u);
    EXPECT_EQ(e->GetFrequency(), 48000u);
    EXPECT_EQ(e->GetEnabledStages(), 0u);
    struct Case {
        uint64_t frames;
        EResult code;
        // The block size expected after the call; a refused value leaves the earlier one in force.
        uint64_t after;
    } blocks[] = {{0, eResult_InvalidParameter, 512},
                  {3, eResult_InvalidParameter, 512},
                  {768, eResult_InvalidParameter, 512},
                  {2, eResult_OutOfBounds, 512},
                  {4, eResult_NoError, 4},
                  {1024, eResult_NoError, 1024}};
    for (const Case& c : blocks) {
        EXPECT_EQ(e->SetBlockSize(c.frames), c.code) << c.frames;
        EXPECT_EQ(e->GetBlockSize(), c.after) << c.frames;
    }
    EXPECT_TRUE(catcher.Saw("Block size must be a power of 2"));
    EXPECT_TRUE(catcher.Saw("Block size must be > 4"));
    EXPECT_EQ(e->SetFrequency(999), eResult_OutOfBounds);
    EXPECT_TRUE(catcher.Saw("Audio frequency must be > 1000 Hz"));
    EXPECT_EQ(e->GetFrequency(), 48000u);
    // 1000 itself is accepted, whereas 999 above was refused and left 48000 in place.
    EXPECT_EQ(e->SetFrequency(1000), eResult_NoError);
    EXPECT_EQ(e->GetFrequency(), 1000u);
    // An empty mask on either side refuses the whole call, so the valid mask 3 on the other side
    // is not taken over either.
    EXPECT_EQ(e->SetChannels(0, 3), eResult_InvalidParameter);
    EXPECT_EQ(e->SetChannels(3, 0), eResult_InvalidParameter);
    EXPECT_TRUE(catcher.Saw("Empty channel mask not allowed"));
    EXPECT_EQ(e->GetChannels(kQRTSide_Input), 1u);
    EXPECT_EQ(e->GetChannels(kQRTSide_Output), 1u);
    EXPECT_EQ(e->SetEnabled(false), eResult_InvalidOperation);
    EXPECT_EQ(e->HostCallEnter(false), eResult_NoError);

    // Release twice.
    CHalvionQRT* p = e.p;
    EXPECT_EQ(QRTRelease(p), eResult_NoError);
    // Cleared before the second release, so that the Engine destructor does not release the same
    // object yet again. The local p keeps the old pointer value for the second call.
    e.p = nullptr;
    EXPECT_EQ(QRTRelease(p), eResult_NotFound);
    EXPECT_TRUE(catcher.Saw("Unknown QRT object"));
}

TEST(Engine, OneBlockLatencyAndChunking) {
    Engine e;
    // Before any layout, the output is silence.
    std::vector<float> out(6, 5.0f);
    const std::vector<float> in(6, 1.0f);
    EXPECT_EQ(e->Process(in.data(), 6, out.data()), eResult_NoError);
    EXPECT_EQ(out, std::vector<float>(6, 0.0f));

    ASSERT_EQ(e->SetBlockSize(4), eResult_NoError);
    // With a block of 4, frames 1 to 4 come out while 5 to 8 go in, so the last four stay in the
    // pipeline and the first four outputs are silence.
    const std::vector<float> expected = {0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(e.Run(Ramp(8), 1, 1, {4}), expected);
    e->ClearBuffers();
    Engine one;
    ASSERT_EQ(one->SetBlockSize(4), eResult_NoError);
    EXPECT_EQ(one.Run(Ramp(8), 1, 1), expected);

    // Chunkings of 1, 3 and 1000 frames give one long call's stream.
    Engine longCall, chunked;
    for (Engine* x : {&longCall, &chunked}) {
        ASSERT_EQ((*x)->SetBlockSize(64), eResult_NoError);
        // Input mask 0b101 means two interleaved samples a frame, for channels 0 and 2; output
        // mask 0b111 means three. Samples are packed in channel order, so signal[1] belongs to
        // channel 2.
        ASSERT_EQ((*x)->SetChannels(0b101, 0b111), eResult_NoError);
    }
    const std::vector<float> signal = Ramp(2 * 3000);
    const std::vector<float> a = longCall.Run(signal, 2, 3);
    // The sizes add up to 1008, so two rounds cover 2016 of the 3000 frames. The third round takes
    // 1 and 3 and then cuts 1000 to the remaining 980. Chunk edges therefore fall at many
    // positions inside the 64-frame blocks.
    const std::vector<float> b = chunked.Run(signal, 2, 3, {1, 3, 1000, 3, 1});
    EXPECT_EQ(a, b);
    // The common channels 0 and 2 pass, delayed by one block; channel 1 is silent.
    EXPECT_EQ(a[64 * 3 + 0], signal[0]);
    EXPECT_EQ(a[64 * 3 + 2], signal[1]);
    EXPECT_EQ(a[64 * 3 + 1], 0.0f);
    EXPECT_EQ(a[0], 0.0f);

    // A null input: the delayed tail, then silence.
    Engine tail;
    ASSERT_EQ(tail->SetBlockSize(4), eResult_NoError);
    // Six frames in give 0, 0, 0, 0, 1, 2 out. Frames 3 to 6 are still inside, with the second
    // block only half full.
    tail.Run(Ramp(6), 1, 1);
    std::vector<float> rest(10, -1.0f);
    // The null input counts as silence and completes the half-filled block, which is why 5 and 6
    // still come out before the zeros.
    EXPECT_EQ(tail->Process(nullptr, 10, rest.data()), eResult_NoError);
    EXPECT_EQ(rest, (std::vector<float>{3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
}

// Two stages in series under one root. Each stage is closed with 8, 4, 2, which leaves the root
// open for the next one until the final 1. The matrix unit is limited to channels 0 and 1 on both
// sides.
CDeclBuilder TwoStageGraph(const void* matrixStatic) {
    CDeclBuilder b;
    b.Root("qrt")
        .Stage("gain_stage")
        .Section("passthrough_section", eSBP_PassThrough)
        .Unit("unit")
        .Ends({8, 4, 2})
        .Stage("matrix_stage")
        .Section("matrix_section", eSBP_GainMatrix)
        .Unit("matrix", matrixStatic, 0b11, 0b11)
        .Ends({8, 4, 2})
        .End(1);
    return b;
}

TEST(Engine, GraphsStagesAndTheLastNodeSwap) {
    CEngineLogCatcher catcher;
    // The first member carries the record's own size in bytes, which registration checks.
    static const SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 2, 2, 0};
    const unsigned long id = Register(TwoStageGraph(&matrix));
    Engine e;
    EXPECT_EQ(e->SetDescriptor(987654, nullptr), eResult_NotFound);
    CDeclBuilder stageOnly;
    stageOnly.Stage("s").Section("x", 0).Unit("u").Ends({8, 4, 2});
    // A lone stage can be registered, but an engine runs only a descriptor whose top element is a
    // root, hence eResult_InvalidOperation and not eResult_NotFound.
    EXPECT_EQ(e->SetDescriptor(Register(stageOnly), nullptr), eResult_InvalidOperation);
    ASSERT_EQ(e->SetDescriptor(id, nullptr), eResult_NoError);
    ASSERT_EQ(e->SetBlockSize(16), eResult_NoError);
    ASSERT_EQ(e->SetChannels(0b11, 0b11), eResult_NoError);
    const char* names[] = {"gain_stage", "no_such_stage", "matrix_stage"};
    // Goes in as the length of the name list and comes back as the number of names found. The
    // unknown name is skipped without failing the call: 3 becomes 2.
    unsigned long count = 3;
    ASSERT_EQ(e->SetEnabledStages(names, &count), eResult_NoError);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(e->GetEnabledStages(), 0b11u);

    // The swap: output 0 = input 1, output 1 = input 0.
    auto* unit =
        static_cast<CSectionUnit*>(e->GetSectionUnit("matrix_stage/matrix_section/matrix"));
    ASSERT_NE(unit, nullptr);
    // The gains must follow the header directly in memory, because only the header is passed and
    // the matrix values are read from behind it. This matrix equals its own transpose, so the test
    // does not depend on row or column order.
    struct {
        SBP::GainMatrix::UserSettingsBase base{2, 2};
        float gains[4] = {0, 1, 1, 0};
    } swap;
    ASSERT_EQ(unit->WriteProcessSettings(swap.base), eResult_NoError);
    // If the engine read the caller's record, output 0 would now also contain 7 times input 0.
    swap.gains[0] = 7;  // the engine keeps its own copy
    auto* gainUnit =
        static_cast<CSectionUnit*>(e->GetSectionUnit("gain_stage/passthrough_section/unit"));
    ASSERT_NE(gainUnit, nullptr);
    EXPECT_EQ(gainUnit->SetGain(0.5f), eResult_NoError);

    std::vector<float> in(2 * 64);
    for (size_t f = 0; f < 64; ++f) {
        // Channel 0 is positive and channel 1 negative, so a missing swap shows up as a wrong
        // sign.
        in[2 * f] = float(f + 1);
        in[2 * f + 1] = -float(f + 1);
    }
    // 7 does not divide the block size of 16, so calls and blocks end at different frames.
    const std::vector<float> out = e.Run(in, 2, 2, {7});
    // The first 16 frames are latency. At f = 16, output 0 is 0.5 * -1 = -0.5 and output 1 is 0.5.
    // The factor is a power of two, so exact comparison holds.
    for (size_t f = 16; f < 64; ++f) {
        ASSERT_EQ(out[2 * f], 0.5f * in[2 * (f - 16) + 1]) << f;
        ASSERT_EQ(out[2 * f + 1], 0.5f * in[2 * (f - 16)]) << f;
    }
    // The state tree names every element.
    char* text = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    CStatePrinter printer(file);
    e->PrintState(&printer);
    // The stream must be closed before text and size are read, since open_memstream brings them up
    // to date only on a flush or close. The buffer then belongs to the caller, hence the free
    // below.
    std::fclose(file);
    const std::string dump(text, size);
    free(text);
    for (const char* part : {"HalvionQRT [qrt] begin", "Stage [matrix_stage] begin",
                             "Section [matrix_section] begin", "Unit [unit] begin"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;

    // Unit gain and bypass rules; a section without gain.
    EXPECT_FLOAT_EQ(gainUnit->GetTotalGain(), 0.5f);
    auto* section =
        static_cast<CStageSection*>(e->GetStageSection("gain_stage/passthrough_section"));
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->SetGain(4.0f), eResult_NoError);
    // The total is the product of unit and section gain: 0.5 * 4 = 2.
    EXPECT_FLOAT_EQ(gainUnit->GetTotalGain(), 2.0f);
    EXPECT_EQ(gainUnit->Bypass(true), eResult_NoError);
    EXPECT_EQ(gainUnit->Bypass(false), eResult_NoError);
    // The matrix processor refuses to be bypassed, but switching bypass off is accepted because it
    // asks for nothing new.
    EXPECT_EQ(unit->Bypass(true), eResult_InvalidOperation);
    EXPECT_TRUE(catcher.Saw("Unit cannot be bypassed"));
    EXPECT_EQ(unit->Bypass(false), eResult_NoError);

    // A refused GainMatrix record keeps the old one.
    struct {
        SBP::GainMatrix::UserSettingsBase base{5, 5};
    } tooWide;
    // 5 by 5 goes beyond the maximum of 2 by 2 in the static settings. The gain read afterwards is
    // the 1 from the swap matrix, so the refused record did not touch the stored one.
    EXPECT_NE(unit->WriteSettingsBytes(&tooWide, sizeof(tooWide)), eResult_NoError);
    EXPECT_EQ(reinterpret_cast<const SBP::GainMatrix::UserSettingsBase*>(
                  unit->GetUserSettingsHandler().GetRWPtr())
                  ->Gains()[1],
              1.0f);

    // Enabled units: absent units are dropped; the current mask is accepted as it is.
    EXPECT_EQ(section->SetEnabledUnits(~uint64_t(0)), eResult_NoError);
    EXPECT_EQ(section->GetEnabledChildren(), 1u);

    // Dropping the graph leaves the engine as its own chain.
    EXPECT_EQ(e->SetDescriptor(~0ul, nullptr), eResult_NoError);
    EXPECT_EQ(e->GetNumStages(), 0u);
    const std::vector<float> after = e.Run(in, 2, 2);
    // Without a graph the input still passes with one block of delay: frame 20 out is frame 4 in,
    // because 20 - 16 = 4.
    EXPECT_EQ(after[2 * 20], in[2 * 4]);
}

TEST(Engine, RoutingErrors) {
    CEngineLogCatcher catcher;
    // A stage that passes channel 0 through and writes it too.
    CDeclBuilder locked;
    // Mask 0b1 passes channel 0 around the stage and so locks it, while the unit reads channel 1
    // and writes channel 0. That write is the conflict.
    locked.Root("r")
        .Stage("first", 0b1)
        .Section("s", eSBP_PassThrough)
        .Unit("u", nullptr, 0b10, 0b1)
        .Ends({8, 4, 2, 1});
    Engine e;
    ASSERT_EQ(e->SetDescriptor(Register(locked), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetChannels(0b11, 0b11), eResult_NoError);
    // The first argument is a mask, so 1 means the stage at index 0. The routing is checked here
    // and not in SetDescriptor, which accepted the graph.
    EXPECT_EQ(e->SetEnabledStages(1, false), eResult_InvalidParameter);
    EXPECT_TRUE(catcher.Saw("Routing error in stage first: cannot use locked channel as output"));
    EXPECT_EQ(e->GetEnabledStages(), 0u);
    // A refused mask leaves the engine with its earlier, working layout.
    EXPECT_TRUE(e->HasLayout());

    // A spectral reader after a wave writer.
    CDeclBuilder spectral;
    spectral.Root("r")
        .Stage("stage")
        .Section("wave_section", eSBP_PassThrough)
        .Unit("u")
        .End(8)
        .End(4)
        .Section("reverse_section", eSBP_FFTFirst + 1)
        .Unit("u")
        .Ends({8, 4, 2, 1});
    Engine f;
    ASSERT_EQ(f->SetDescriptor(Register(spectral), nullptr), eResult_NoError);
    EXPECT_EQ(f->SetEnabledStages(1, false), eResult_InvalidParameter);
    EXPECT_TRUE(catcher.Saw("Routing error in section stage/reverse_section"));
}

// A pass-through processor that refuses every layout while `refuse` is set.
struct CRefusingPassThrough : SBP::PassThrough::CProcessor {
    // Static so that a test can switch it while the processor object itself is const.
    static inline bool refuse = false;
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override {
        if (refuse)
            return eResult_InvalidParameter;
        return SBP::PassThrough::CProcessor::ValidateSpecs(specs);
    }
};

// Registers a one-stage, one-unit graph whose section runs `processor`.
unsigned long RegisterWithProcessor(const ASignalBlockProcessor* processor) {
    CDeclBuilder b;
    b.Root("r").Stage("stage").Section("section", eSBP_PassThrough).Unit("unit").Ends({8, 4, 2, 1});
    const unsigned long id = Register(b);
    ADescriptor* d = nullptr;
    EXPECT_EQ(GetDescriptor(id, d), eResult_NoError);
    auto* root = static_cast<CHalvionQRTDesc*>(d);
    const_cast<CStageSectionDesc*>(root->GetElmt(0)->GetElmt(0))->m_pSBP = processor;
    return id;
}

TEST(Engine, RollbackFailureSilencesUntilAGoodSetter) {
    static const CRefusingPassThrough processor;
    Engine e;
    ASSERT_EQ(e->SetDescriptor(RegisterWithProcessor(&processor), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    std::vector<float> in = Ramp(32);
    e.Run(in, 1, 1);
    // The new size and the rollback to the old one both fail.
    CRefusingPassThrough::refuse = true;
    EXPECT_EQ(e->SetBlockSize(16), eResult_InvalidParameter);
    CRefusingPassThrough::refuse = false;
    EXPECT_FALSE(e->HasLayout());
    std::vector<float> out(16, 3.0f);
    // Without a layout Process must still write its output: the marker 3 is replaced by zeros.
    e->Process(in.data(), 16, out.data());
    EXPECT_EQ(out, std::vector<float>(16, 0.0f));
    // Asking for the old size of 8 again is not treated as a change of nothing; it rebuilds the
    // missing layout.
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    EXPECT_TRUE(e->HasLayout());
    const std::vector<float> again = e.Run(in, 1, 1);
    // Sample 8 is the first after one block of delay, so it holds the first input value, 1.
    EXPECT_EQ(again[8], 1.0f);
}

TEST(Engine, FailedGraphBuildKeepsThePreviousGraph) {
    static const SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 2, 2, 0};
    const unsigned long id = Register(TwoStageGraph(&matrix));
    Engine e;
    ASSERT_EQ(e->SetDescriptor(id, nullptr), eResult_NoError);
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    ASSERT_NE(e->GetSectionUnit("gain_stage/passthrough_section/unit"), nullptr);
    // A gain other than 1 marks the old graph, because a freshly built one would not have it.
    static_cast<CSectionUnit*>(e->GetSectionUnit("gain_stage/passthrough_section/unit"))
        ->SetGain(2.0f);
    bool failedOnce = false;
    for (uint64_t n = 1; n < 40 && !failedOnce; ++n) {
        // The failure is armed for the one SetDescriptor call and set back to 0 right after it,
        // before the engine runs again.
        SysMemTest::FailAllocation(n);
        const EResult r = e->SetDescriptor(id, nullptr);
        SysMemTest::FailAllocation(0);
        if (r != eResult_NoError) {
            failedOnce = true;
            // The old graph goes on: its gain of 2 still applies.
            const std::vector<float> out = e.Run(Ramp(32), 1, 1);
            // The first input sample, 1, comes out after 8 frames multiplied by the old gain of 2.
            EXPECT_EQ(out[8], 2.0f);
            EXPECT_EQ(e->GetEnabledStages(), 1u);
        }
    }
    // Without this check the test would pass even if no allocation had failed.
    EXPECT_TRUE(failedOnce);
}

TEST(Engine, SixtyFourChannelsThroughOneStage) {
    CDeclBuilder b;
    b.Root("r").Stage("s").Section("x", eSBP_PassThrough).Unit("u").Ends({8, 4, 2, 1});
    Engine e;
    ASSERT_EQ(e->SetDescriptor(Register(b), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    // The full 64-bit mask is the widest a channel mask can be, so this also covers the highest
    // bit.
    ASSERT_EQ(e->SetChannels(~uint64_t(0), ~uint64_t(0)), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    EXPECT_GE(e->GetNumPoolBuffers(), 130u);
    std::vector<float> in(64 * 32);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i % 997);
    const std::vector<float> out = e.Run(in, 64, 64, {5});
    // One block of delay is 8 frames of 64 samples, so the comparison starts at sample 512.
    for (size_t i = 8 * 64; i < out.size(); ++i)
        ASSERT_EQ(out[i], in[i - 8 * 64]) << i;
}

TEST(Engine, CountersAndRealignment) {
    // Frames run at block size 8 before the block shrinks to 4: 20 leave both cursors at the
    // new block's end, 6 leave them equal but past it.
    for (const size_t before : {size_t(20), size_t(6)}) {
        SCOPED_TRACE(before);
        Engine e;
        ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
        e.Run(Ramp(before), 1, 1);
        // Only full blocks count: 20 / 8 gives 2 and 6 / 8 gives 0.
        EXPECT_EQ(e->GetStreamCounters().nBlocks, before / 8);
        ASSERT_EQ(e->SetBlockSize(4), eResult_NoError);
        EXPECT_EQ(e->GetStreamCounters().nBlocksAtChange, before / 8);
        // After the change the output is the input one new block later.
        const std::vector<float> out = e.Run(Ramp(12, 100), 1, 1);
        // The first four outputs may still hold frames from before the change and are not checked.
        // From there on 100 must arrive at exactly index 4, which fails if a cursor keeps its old
        // place in the 8-frame block.
        for (size_t i = 4; i < out.size(); ++i)
            EXPECT_EQ(out[i], 100.0f + float(i - 4)) << i;
    }
}

}  // namespace

namespace {

// A processor of the tests: K signal blocks, P previous frames, a monitor or not, forced
// channels or not. It logs what each call sees and copies its first input to its outputs.
struct ProbeCall {
    size_t iBlock;
    float first;
    float previous;
    size_t nOut;
    bool outsNull;
    ChanMask inNull, outNull;
};
// Shared by the probes of all engines, so a test must finish reading its entries before
// ProbeEngine is called again.
std::vector<ProbeCall> g_probeLog;

class CProbe : public ASignalBlockProcessor {
public:
    CProbe(size_t k, size_t p, bool monitor, bool force)
        : m_k(k), m_p(p), m_monitor(monitor), m_force(force) {}
    EErrorHolder ValidateSpecs(const SBPUnitSpecs&) const override { return eResult_NoError; }
    size_t GetNumBlocks(const SBPClippingSpecs&) const override { return m_k; }
    size_t GetNumPrevFrames(const SBPUnitSpecs&) const override { return m_p; }
    void Process(const SBPCallData& call) const override {
        const float* in = call.nInChans ? call.in.apChans[0] : nullptr;
        g_probeLog.push_back({call.iBlock, in ? in[0] : -1.0f,
                              in && m_p ? in[-ptrdiff_t(m_p)] : -1.0f, call.nOutChans,
                              call.out.apChans == nullptr, *call.in.pNullChanMask,
                              *call.out.pNullChanMask});
        // With K above 1 the processor is called once for each signal block, but only call 0, the
        // newest block, writes. Otherwise older blocks would be added to the output as well.
        if (call.iBlock != 0)
            return;
        for (size_t o = 0; o < call.nOutChans; ++o) {
            // Tells whether this is the first write to the buffer in this block. The first writer
            // replaces old content, and later ones must not wipe out what is already there.
            const bool overwrite = call.apBufferStates[o]->TakeFirstWrite();
            WriteChannel(call.out.apChans[o], in, call.audioSpecs.nBlockFrames, 1.0f, overwrite);
        }
    }
    int64_t GetProperty(ESBPProperty property) const override {
        switch (property) {
            case eSBPProp_HasGain:
                return 1;
            case eSBPProp_ForceChannels:
                return m_force;
            case eSBPProp_SigTypeIn:
            case eSBPProp_SigTypeOut:
                // The probe fits behind or in front of a wave or a spectrum, so no signal type
                // error can come from its own side.
                return kSig_AnyType;
            case eSBPProp_Bypassable:
                return 0;
            case eSBPProp_IsMonitor:
                return m_monitor;
            default:
                return 0;
        }
    }

private:
    size_t m_k, m_p;
    bool m_monitor, m_force;
};

// As RegisterWithProcessor, but with channel capabilities for the unit. The processor must
// likewise stay alive as long as an engine uses the descriptor.
unsigned long RegisterProbe(const ASignalBlockProcessor* processor, uint64_t inCaps,
                            uint64_t outCaps) {
    CDeclBuilder b;
    b.Root("r")
        .Stage("stage")
        .Section("section", eSBP_PassThrough)
        .Unit("unit", nullptr, inCaps, outCaps)
        .Ends({8, 4, 2, 1});
    const unsigned long id = Register(b);
    ADescriptor* d = nullptr;
    EXPECT_EQ(GetDescriptor(id, d), eResult_NoError);
    auto* root = static_cast<CHalvionQRTDesc*>(d);
    const_cast<CStageSectionDesc*>(root->GetElmt(0)->GetElmt(0))->m_pSBP = processor;
    return id;
}

// Stages are enabled last, once block size and channels are final, and the log is cleared after
// that, so entry 0 is the first call the test itself causes. Capabilities of 0 leave the unit open
// to the engine's channels. The result can be null, so callers that use it should check it.
CSectionUnit* ProbeEngine(Engine& e, const CProbe& probe, size_t block, uint64_t ins, uint64_t outs,
                          uint64_t inCaps = 0, uint64_t outCaps = 0) {
    EXPECT_EQ(e->SetDescriptor(RegisterProbe(&probe, inCaps, outCaps), nullptr), eResult_NoError);
    EXPECT_EQ(e->SetBlockSize(block), eResult_NoError);
    EXPECT_EQ(e->SetChannels(ins, outs), eResult_NoError);
    EXPECT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    g_probeLog.clear();
    return static_cast<CSectionUnit*>(e->GetSectionUnit("stage/section/unit"));
}

TEST(Units, DirectReadAndPreviousFrames) {
    static const CProbe direct(1, 0, false, false);
    Engine e;
    CSectionUnit* unit = ProbeEngine(e, direct, 16, 1, 1);
    ASSERT_NE(unit, nullptr);
    // With no history and one signal block nothing has to be gathered first, so the unit reads
    // straight from the engine's buffer and not from a copy.
    EXPECT_EQ(unit->GetCallData(0).in.apChans[0], e->GetBufferHandler().GetBuffer(0));

    static const CProbe previous(1, 64, false, false);
    Engine f;
    ProbeEngine(f, previous, 512, 1, 1);
    const std::vector<float> out = f.Run(Ramp(512 * 5), 1, 1, {300});
    // Five blocks go in but four are processed: the last one is full when the input ends and waits
    // for further frames.
    ASSERT_EQ(g_probeLog.size(), 4u);
    EXPECT_EQ(g_probeLog[0].previous, 0.0f);
    for (size_t n = 1; n < 4; ++n) {
        EXPECT_EQ(g_probeLog[n].first, float(1 + 512 * n)) << n;
        // For n = 1 the block starts with 513 and the sample 64 frames earlier is 449. Block 0 has
        // silence before it.
        EXPECT_EQ(g_probeLog[n].previous, float(1 + 512 * n - 64)) << n;
    }
    // Output frame 1024 is input frame 512, whose ramp value is 513.
    EXPECT_EQ(out[512 * 2], 513.0f);
}

TEST(Units, ThreeSignalBlocksReadOlderBlocks) {
    static const CProbe three(3, 8, false, false);
    Engine e;
    CSectionUnit* unit = ProbeEngine(e, three, 16, 1, 1);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetNumSignalBlocks(), 3u);
    e.Run(Ramp(16 * 6), 1, 1, {5});
    // Five processed blocks with three calls each.
    ASSERT_EQ(g_probeLog.size(), 15u);
    // From n = 2 on, all three signal blocks lie inside the stream. Signal block i is the block i
    // steps back: for n = 4 and i = 1 the first sample is 1 + 16 * 3 = 49 and the one 8 frames
    // before it is 41. When n equals i, the history reaches in front of the stream and is 0.
    for (size_t n = 2; n < 5; ++n) {
        for (size_t i = 0; i < 3; ++i) {
            const ProbeCall& c = g_probeLog[n * 3 + i];
            EXPECT_EQ(c.iBlock, i);
            EXPECT_EQ(c.first, float(1 + 16 * (n - i))) << n << " " << i;
            EXPECT_EQ(c.previous, n == i ? 0.0f : float(1 + 16 * (n - i) - 8)) << n << " " << i;
        }
    }
}

TEST(Units, MonitorsCapabilitiesAndUnusedChannels) {
    static const CProbe monitor(1, 0, true, false);
    Engine e;
    CSectionUnit* unit = ProbeEngine(e, monitor, 16, 0b11, 0b11);
    ASSERT_NE(unit, nullptr);
    e.Run(Ramp(64), 2, 2);
    ASSERT_FALSE(g_probeLog.empty());
    // A monitor only reads: it gets no output channels and a null output array, although the
    // engine has two outputs.
    EXPECT_EQ(g_probeLog[0].nOut, 0u);
    EXPECT_TRUE(g_probeLog[0].outsNull);
    EXPECT_EQ(unit->GetTracedChan(0), ChanMask(0b11));

    // Input capabilities exclude channel 0; empty output capabilities copy the inputs.
    static const CProbe plain(1, 0, false, false);
    Engine f;
    unit = ProbeEngine(f, plain, 16, 0b11, 0b11, 0b10, 0);
    // Index 0 is the input side and index 1 the output side.
    EXPECT_EQ(unit->GetTracedChan(0), ChanMask(0b10));
    EXPECT_EQ(unit->GetProcessedChan(1), ChanMask(0b10));

    // Forced channels: input 1 is never written (silent), output 1 is never read (scratch).
    static const CProbe forced(1, 0, false, true);
    Engine g;
    unit = ProbeEngine(g, forced, 16, 0b01, 0b01, 0b11, 0b11);
    g.Run(Ramp(32), 1, 1);
    ASSERT_FALSE(g_probeLog.empty());
    // Capabilities 0b11 with engine masks 0b01 leave channel 1 without a partner on both sides.
    // Forced channels are still handed over, and the null masks mark them.
    EXPECT_EQ(g_probeLog[0].inNull, ChanMask(0b10));
    EXPECT_EQ(g_probeLog[0].outNull, ChanMask(0b10));
    EXPECT_EQ(unit->GetCallData(0).out.apChans[1], g->GetScratchBuffer());
    EXPECT_EQ(unit->GetCallData(0).in.apChans[1], g->GetSilentBuffer());
}

TEST(Units, SettingsCopiesAndGains) {
    CEngineLogCatcher catcher;
    static const SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 2, 2, 0};
    Engine e;
    ASSERT_EQ(e->SetDescriptor(Register(TwoStageGraph(&matrix)), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetChannels(0b11, 0b11), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(0b11, false), eResult_NoError);
    auto* unit =
        static_cast<CSectionUnit*>(e->GetSectionUnit("matrix_stage/matrix_section/matrix"));
    ASSERT_NE(unit, nullptr);
    // Kept as a plain address, to see whether the next write reuses the same block.
    const void* before = unit->GetUserSettingsHandler().GetRWPtr();
    // A smaller record is copied in place; a larger one takes a new block.
    struct {
        SBP::GainMatrix::UserSettingsBase base{1, 1};
        float gain = 3;
    } small;
    ASSERT_EQ(unit->WriteProcessSettings(small.base), eResult_NoError);
    EXPECT_EQ(unit->GetUserSettingsHandler().GetRWPtr(), before);
    EXPECT_TRUE(unit->GetUserSettingsHandler().IsChanged());
    struct {
        SBP::GainMatrix::UserSettingsBase base{2, 2};
        float gains[4] = {1, 2, 3, 4};
    } full;
    ASSERT_EQ(unit->WriteProcessSettings(full.base), eResult_NoError);
    // This pointer stays usable only as long as no accepted record moves the settings to a new
    // block. The refused write below must therefore leave the block in place.
    const auto* kept = static_cast<const SBP::GainMatrix::UserSettingsBase*>(
        unit->GetUserSettingsHandler().GetRWPtr());
    // The caller's copy changes after the write, while the engine's must still say 4.
    full.gains[3] = 9;
    EXPECT_EQ(kept->Gains()[3], 4.0f);
    // A record of 3 inputs for a 2-input maximum is refused and the old one stays.
    struct {
        SBP::GainMatrix::UserSettingsBase base{3, 2};
        float gains[6] = {};
    } wide;
    EXPECT_NE(unit->WriteProcessSettings(wide.base), eResult_NoError);
    EXPECT_EQ(kept->nInputs, 2u);

    // Gains: a unit gain of 2 × a section gain; the property stays in the unit.
    auto* gainUnit =
        static_cast<CSectionUnit*>(e->GetSectionUnit("gain_stage/passthrough_section/unit"));
    auto* section =
        static_cast<CStageSection*>(e->GetStageSection("gain_stage/passthrough_section"));
    ASSERT_EQ(section->SetGain(0.25f), eResult_NoError);
    ASSERT_EQ(gainUnit->SetGain(2.0f), eResult_NoError);
    EXPECT_FLOAT_EQ(gainUnit->GetTotalGain(), 0.5f);
    // The section reports only its own gain; the product 0.25 * 2 = 0.5 appears in the unit's
    // total.
    EXPECT_FLOAT_EQ(section->GetGain(), 0.25f);

    // A section whose processor has no gain: 1.0 is accepted, 0.5 is refused and the old stays.
    struct CNoGain : CProbe {
        CNoGain() : CProbe(1, 0, false, false) {}
        int64_t GetProperty(ESBPProperty p) const override {
            return p == eSBPProp_HasGain ? 0 : CProbe::GetProperty(p);
        }
    };
    // Static because the registered descriptor keeps a pointer to it.
    static const CNoGain noGain;
    Engine f;
    ProbeEngine(f, noGain, 16, 1, 1);
    auto* s = static_cast<CStageSection*>(f->GetStageSection("stage/section"));
    // A gain of 1 changes nothing, so even a processor without gain support can accept it.
    EXPECT_EQ(s->SetGain(1.0f), eResult_NoError);
    EXPECT_EQ(s->SetGain(0.5f), eResult_InvalidOperation);
    EXPECT_TRUE(catcher.Saw("Signal block processor does not handle gain"));
    EXPECT_EQ(s->GetGain(), 1.0f);
}

TEST(Stages, TracingRules) {
    CEngineLogCatcher catcher;
    // A pass-through channel that nobody downstream uses is neither locked nor an input.
    CDeclBuilder b;
    b.Root("r")
        .Stage("pass", 0b100)
        .Section("s", eSBP_PassThrough)
        .Unit("u", nullptr, 0b1, 0)
        .Ends({8, 4, 2})
        .Stage("second")
        .Section("s2", eSBP_PassThrough)
        .Unit("u2")
        .Ends({8, 4, 2, 1});
    Engine e;
    ASSERT_EQ(e->SetDescriptor(Register(b), nullptr), eResult_NoError);
    // Channel 2 is an engine input and passes around the first stage, but it is not among the
    // outputs 0b011.
    ASSERT_EQ(e->SetChannels(0b111, 0b011), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(0b11, false), eResult_NoError);
    const auto& tracing = e->GetStage(0)->GetTracingData();
    EXPECT_FALSE(tracing.locked.test(2));
    EXPECT_FALSE(tracing.inputs.test(2));
    EXPECT_TRUE(tracing.inputs.test(0));
    // The current mask again: nothing to do.
    auto* section = static_cast<CStageSection*>(e->GetStageSection("pass/s"));
    EXPECT_EQ(section->SetEnabledUnits(1), eResult_NoError);
    // An empty mask is allowed and switches off the stage's sections. The full mask afterwards is
    // cut to the one section that exists.
    EXPECT_EQ(e->GetStage(0)->SetEnabledSections(0), eResult_NoError);
    EXPECT_EQ(e->GetStage(0)->GetEnabledChildren(), 0u);
    EXPECT_EQ(e->GetStage(0)->SetEnabledSections(~uint64_t(0)), eResult_NoError);
    EXPECT_EQ(e->GetStage(0)->GetEnabledChildren(), 1u);
}

}  // namespace

namespace {

TEST(Engine, RefusedChannelsKeepMasksAndSound) {
    // A GainMatrix of at most 2 inputs with open input capabilities: 3 channels are refused.
    static const SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 2, 2, 0};
    CDeclBuilder b;
    b.Root("r")
        .Stage("m")
        .Section("s", eSBP_GainMatrix)
        .Unit("u", &matrix, 0, 0)
        .Ends({8, 4, 2, 1});
    Engine e;
    ASSERT_EQ(e->SetDescriptor(Register(b), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    ASSERT_EQ(e->SetChannels(0b11, 0b11), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    std::vector<float> in = Ramp(2 * 32);
    const std::vector<float> first = e.Run(in, 2, 2);
    const EResult r = e->SetChannels(0b111, 0b111);
    EXPECT_NE(r, eResult_NoError);
    EXPECT_EQ(e->GetChannels(kQRTSide_Input), 0b11u);
    EXPECT_EQ(e->GetChannels(kQRTSide_Output), 0b11u);
    // Empties the pipeline of the first run, so that the second starts with silence too and can be
    // compared from sample 0.
    e->ClearBuffers();
    EXPECT_EQ(e.Run(in, 2, 2), first);
}

TEST(Engine, ClearBuffersAndSwappingGraphs) {
    CDeclBuilder half, twice;
    half.Root("half").Stage("s").Section("x", eSBP_PassThrough).Unit("u").Ends({8, 4, 2, 1});
    twice.Root("twice").Stage("s").Section("x", eSBP_PassThrough).Unit("u").Ends({8, 4, 2, 1});
    const unsigned long a = Register(half), b = Register(twice);
    Engine e;
    ASSERT_EQ(e->SetBlockSize(4), eResult_NoError);
    // Looks the unit up again on each call, because a newly set graph has new units and an old
    // pointer would no longer fit.
    auto gain = [&](float g) {
        auto* unit = static_cast<CSectionUnit*>(e->GetSectionUnit("s/x/u"));
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->SetGain(g), eResult_NoError);
    };
    ASSERT_EQ(e->SetDescriptor(a, nullptr), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    gain(0.5f);
    std::vector<float> out = e.Run(Ramp(8), 1, 1);
    EXPECT_EQ(out[4], 0.5f);
    ASSERT_EQ(e->SetDescriptor(b, nullptr), eResult_NoError);
    EXPECT_EQ(e->GetEnabledStages(), 0u);
    // The swap left no stage enabled, so the stage has to be enabled again before the new gain can
    // be heard.
    ASSERT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    gain(2.0f);
    out = e.Run(Ramp(8), 1, 1);
    EXPECT_EQ(out[4], 2.0f);
    EXPECT_STREQ(e->GetName(false), "twice");
    // ClearBuffers: what was in the pipeline is gone.
    e.Run(Ramp(6, 10), 1, 1);
    e->ClearBuffers();
    std::vector<float> rest(4, -1.0f);
    e->Process(nullptr, 4, rest.data());
    EXPECT_EQ(rest, std::vector<float>(4, 0.0f));
}

TEST(Stages, TwoWritersAndShortStaticSettings) {
    CEngineLogCatcher catcher;
    // Channel 0 written as a wave by one section and as a spectrum by another, read by a
    // monitor in the next stage, which takes any type.
    CDeclBuilder b;
    b.Root("r")
        .Stage("mixed")
        .Section("wave", eSBP_PassThrough)
        .Unit("u")
        .Ends({8, 4})
        .Section("spectrum", eSBP_FFTFirst)
        .Unit("u")
        .Ends({8, 4, 2})
        .Stage("monitor_stage")
        .Section("monitor", eSBP_PassThrough)
        .Unit("u")
        .Ends({8, 4, 2, 1});
    static const CProbe monitor(1, 0, true, false);
    const unsigned long id = Register(b);
    ADescriptor* d = nullptr;
    ASSERT_EQ(GetDescriptor(id, d), eResult_NoError);
    // Only the second stage's section gets the probe. It accepts every signal type, so the reader
    // cannot be the cause of the refusal.
    const_cast<CStageSectionDesc*>(static_cast<CHalvionQRTDesc*>(d)->GetElmt(1)->GetElmt(0))
        ->m_pSBP = &monitor;
    Engine e;
    ASSERT_EQ(e->SetDescriptor(id, nullptr), eResult_NoError);
    EXPECT_EQ(e->SetEnabledStages(0b11, false), eResult_InvalidParameter);
    EXPECT_TRUE(catcher.Saw(
        "Routing error in stage mixed: cannot output different signal types on the same channel"))
        << (catcher.lines.empty() ? std::string() : catcher.lines.back());

    // A static record shorter than the block's: the block finds no static settings.
    struct {
        // 16 is the true size of this struct, so registration accepts it. It is the matrix block
        // that later finds the record too short.
        uint64_t nBytes = 16;
        uint64_t nMaxInputs = 2;
    } shortMatrix;
    CDeclBuilder c;
    c.Root("r")
        .Stage("m")
        .Section("s", eSBP_GainMatrix)
        .Unit("u", &shortMatrix, 1, 1)
        .Ends({8, 4, 2, 1});
    Engine f;
    const EResult r = f->SetDescriptor(Register(c), nullptr);
    // The missing settings may be reported when the graph is set or when its stage is enabled. The
    // test accepts either, as long as the message was logged.
    if (r == eResult_NoError) {
        EXPECT_NE(f->SetEnabledStages(1, false), eResult_NoError);
    }
    EXPECT_TRUE(catcher.Saw("Static settings missing"));
}

}  // namespace

namespace {

// More previous frames than a block: the history reaches over several blocks.
TEST(Units, PreviousFramesBeyondABlock) {
    for (size_t k : {1, 2}) {
        // Declared before the engine and so destroyed after it, which the raw pointer in the
        // descriptor requires. 40 frames of history are two and a half blocks of 16.
        const CProbe probe(k, 40, false, false);
        Engine e;
        ProbeEngine(e, probe, 16, 1, 1);
        e.Run(Ramp(16 * 8), 1, 1, {7});
        // Seven of the eight blocks are processed, each with k calls.
        ASSERT_EQ(g_probeLog.size(), 7 * k);
        // Starting at 4 keeps the history inside the stream for both values of k. The tightest
        // case is n = 4, i = 1: the block starts with 49 and the sample 40 frames earlier is 9.
        for (size_t n = 4; n < 7; ++n) {
            for (size_t i = 0; i < k; ++i) {
                const ProbeCall& c = g_probeLog[n * k + i];
                EXPECT_EQ(c.first, float(1 + 16 * (n - i))) << k << " " << n << " " << i;
                EXPECT_EQ(c.previous, float(1 + 16 * (n - i) - 40)) << k << " " << n << " " << i;
            }
        }
    }
}

}  // namespace
