#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/common/Log.h"
#include "mac/engine/common/SysMem.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/graph/StatePrinter.h"
#include "mac/engine/graph/tests/DeclBuilder.h"

using namespace HalvionQRT2;
using HalvionQRT2::Test::CDeclBuilder;

namespace {

class CEngineLogCatcher : public Common::ILogger {
public:
    CEngineLogCatcher() { Common::CLogSettings::GetSingleton().SetLogger(this); }
    ~CEngineLogCatcher() override { Common::CLogSettings::GetSingleton().SetLogger(nullptr); }
    void LogMessage(const char* text, const char*) override { lines.push_back(text); }
    bool Saw(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

unsigned long Register(const CDeclBuilder& b) {
    unsigned long id = ~0ul;
    EXPECT_EQ(DescriptorReg(b.Data(), b.Count(), &id), eResult_NoError);
    return id;
}

// An engine released at the end of the test.
struct Engine {
    CHalvionQRT* p = nullptr;
    Engine() { EXPECT_EQ(QRTCreate(&p), eResult_NoError); }
    ~Engine() {
        if (p != nullptr)
            QRTRelease(p);
    }
    CHalvionQRT* operator->() const { return p; }
    // Runs interleaved frames through in chunks of the given sizes (cycled).
    std::vector<float> Run(const std::vector<float>& in, size_t inChans, size_t outChans,
                           std::vector<size_t> chunks = {}) {
        const size_t frames = in.size() / inChans;
        std::vector<float> out(frames * outChans, -99.0f);
        if (chunks.empty())
            chunks = {frames};
        size_t done = 0, c = 0;
        while (done < frames) {
            const size_t n = std::min(chunks[c++ % chunks.size()], frames - done);
            EXPECT_EQ(p->Process(in.data() + done * inChans, static_cast<unsigned long>(n),
                                 out.data() + done * outChans),
                      eResult_NoError);
            done += n;
        }
        return out;
    }
};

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
        uint64_t after;
    } blocks[] = {{0, eResult_InvalidParameter, 512}, {3, eResult_InvalidParameter, 512},
                  {768, eResult_InvalidParameter, 512}, {2, eResult_OutOfBounds, 512},
                  {4, eResult_NoError, 4}, {1024, eResult_NoError, 1024}};
    for (const Case& c : blocks) {
        EXPECT_EQ(e->SetBlockSize(c.frames), c.code) << c.frames;
        EXPECT_EQ(e->GetBlockSize(), c.after) << c.frames;
    }
    EXPECT_TRUE(catcher.Saw("Block size must be a power of 2"));
    EXPECT_TRUE(catcher.Saw("Block size must be > 4"));
    EXPECT_EQ(e->SetFrequency(999), eResult_OutOfBounds);
    EXPECT_TRUE(catcher.Saw("Audio frequency must be > 1000 Hz"));
    EXPECT_EQ(e->GetFrequency(), 48000u);
    EXPECT_EQ(e->SetFrequency(1000), eResult_NoError);
    EXPECT_EQ(e->GetFrequency(), 1000u);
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
        ASSERT_EQ((*x)->SetChannels(0b101, 0b111), eResult_NoError);
    }
    const std::vector<float> signal = Ramp(2 * 3000);
    const std::vector<float> a = longCall.Run(signal, 2, 3);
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
    tail.Run(Ramp(6), 1, 1);
    std::vector<float> rest(10, -1.0f);
    EXPECT_EQ(tail->Process(nullptr, 10, rest.data()), eResult_NoError);
    EXPECT_EQ(rest, (std::vector<float>{3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
}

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
    static const SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 2, 2, 0};
    const unsigned long id = Register(TwoStageGraph(&matrix));
    Engine e;
    EXPECT_EQ(e->SetDescriptor(987654, nullptr), eResult_NotFound);
    CDeclBuilder stageOnly;
    stageOnly.Stage("s").Section("x", 0).Unit("u").Ends({8, 4, 2});
    EXPECT_EQ(e->SetDescriptor(Register(stageOnly), nullptr), eResult_InvalidOperation);
    ASSERT_EQ(e->SetDescriptor(id, nullptr), eResult_NoError);
    ASSERT_EQ(e->SetBlockSize(16), eResult_NoError);
    ASSERT_EQ(e->SetChannels(0b11, 0b11), eResult_NoError);
    const char* names[] = {"gain_stage", "no_such_stage", "matrix_stage"};
    unsigned long count = 3;
    ASSERT_EQ(e->SetEnabledStages(names, &count), eResult_NoError);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(e->GetEnabledStages(), 0b11u);

    // The swap: output 0 = input 1, output 1 = input 0.
    auto* unit = static_cast<CSectionUnit*>(e->GetSectionUnit("matrix_stage/matrix_section/matrix"));
    ASSERT_NE(unit, nullptr);
    struct {
        SBP::GainMatrix::UserSettingsBase base{2, 2};
        float gains[4] = {0, 1, 1, 0};
    } swap;
    ASSERT_EQ(unit->WriteProcessSettings(swap.base), eResult_NoError);
    swap.gains[0] = 7;  // the engine keeps its own copy
    auto* gainUnit = static_cast<CSectionUnit*>(e->GetSectionUnit("gain_stage/passthrough_section/unit"));
    ASSERT_NE(gainUnit, nullptr);
    EXPECT_EQ(gainUnit->SetGain(0.5f), eResult_NoError);

    std::vector<float> in(2 * 64);
    for (size_t f = 0; f < 64; ++f) {
        in[2 * f] = float(f + 1);
        in[2 * f + 1] = -float(f + 1);
    }
    const std::vector<float> out = e.Run(in, 2, 2, {7});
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
    std::fclose(file);
    const std::string dump(text, size);
    free(text);
    for (const char* part : {"HalvionQRT [qrt] begin", "Stage [matrix_stage] begin",
                             "Section [matrix_section] begin", "Unit [unit] begin"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;

    // Unit gain and bypass rules; a section without gain.
    EXPECT_FLOAT_EQ(gainUnit->GetTotalGain(), 0.5f);
    auto* section = static_cast<CStageSection*>(e->GetStageSection("gain_stage/passthrough_section"));
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->SetGain(4.0f), eResult_NoError);
    EXPECT_FLOAT_EQ(gainUnit->GetTotalGain(), 2.0f);
    EXPECT_EQ(gainUnit->Bypass(true), eResult_NoError);
    EXPECT_EQ(gainUnit->Bypass(false), eResult_NoError);
    EXPECT_EQ(unit->Bypass(true), eResult_InvalidOperation);
    EXPECT_TRUE(catcher.Saw("Unit cannot be bypassed"));
    EXPECT_EQ(unit->Bypass(false), eResult_NoError);

    // A refused GainMatrix record keeps the old one.
    struct {
        SBP::GainMatrix::UserSettingsBase base{5, 5};
    } tooWide;
    EXPECT_NE(unit->WriteSettingsBytes(&tooWide, sizeof(tooWide)), eResult_NoError);
    EXPECT_EQ(reinterpret_cast<const SBP::GainMatrix::UserSettingsBase*>(
                  unit->GetUserSettingsHandler().GetRWPtr())->Gains()[1], 1.0f);

    // Enabled units: absent units are dropped; the current mask is accepted as it is.
    EXPECT_EQ(section->SetEnabledUnits(~uint64_t(0)), eResult_NoError);
    EXPECT_EQ(section->GetEnabledChildren(), 1u);

    // Dropping the graph leaves the engine as its own chain.
    EXPECT_EQ(e->SetDescriptor(~0ul, nullptr), eResult_NoError);
    EXPECT_EQ(e->GetNumStages(), 0u);
    const std::vector<float> after = e.Run(in, 2, 2);
    EXPECT_EQ(after[2 * 20], in[2 * 4]);
}

TEST(Engine, RoutingErrors) {
    CEngineLogCatcher catcher;
    // A stage that passes channel 0 through and writes it too.
    CDeclBuilder locked;
    locked.Root("r")
        .Stage("first", 0b1)
        .Section("s", eSBP_PassThrough)
        .Unit("u", nullptr, 0b10, 0b1)
        .Ends({8, 4, 2, 1});
    Engine e;
    ASSERT_EQ(e->SetDescriptor(Register(locked), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetChannels(0b11, 0b11), eResult_NoError);
    EXPECT_EQ(e->SetEnabledStages(1, false), eResult_InvalidParameter);
    EXPECT_TRUE(catcher.Saw("Routing error in stage first: cannot use locked channel as output"));
    EXPECT_EQ(e->GetEnabledStages(), 0u);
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
    e->Process(in.data(), 16, out.data());
    EXPECT_EQ(out, std::vector<float>(16, 0.0f));
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    EXPECT_TRUE(e->HasLayout());
    const std::vector<float> again = e.Run(in, 1, 1);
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
    static_cast<CSectionUnit*>(e->GetSectionUnit("gain_stage/passthrough_section/unit"))
        ->SetGain(2.0f);
    bool failedOnce = false;
    for (uint64_t n = 1; n < 40 && !failedOnce; ++n) {
        SysMemTest::FailAllocation(n);
        const EResult r = e->SetDescriptor(id, nullptr);
        SysMemTest::FailAllocation(0);
        if (r != eResult_NoError) {
            failedOnce = true;
            // The old graph goes on: its gain of 2 still applies.
            const std::vector<float> out = e.Run(Ramp(32), 1, 1);
            EXPECT_EQ(out[8], 2.0f);
            EXPECT_EQ(e->GetEnabledStages(), 1u);
        }
    }
    EXPECT_TRUE(failedOnce);
}

TEST(Engine, SixtyFourChannelsThroughOneStage) {
    CDeclBuilder b;
    b.Root("r").Stage("s").Section("x", eSBP_PassThrough).Unit("u").Ends({8, 4, 2, 1});
    Engine e;
    ASSERT_EQ(e->SetDescriptor(Register(b), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    ASSERT_EQ(e->SetChannels(~uint64_t(0), ~uint64_t(0)), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(1, false), eResult_NoError);
    EXPECT_GE(e->GetNumPoolBuffers(), 130u);
    std::vector<float> in(64 * 32);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i % 997);
    const std::vector<float> out = e.Run(in, 64, 64, {5});
    for (size_t i = 8 * 64; i < out.size(); ++i)
        ASSERT_EQ(out[i], in[i - 8 * 64]) << i;
}

TEST(Engine, CountersAndRealignment) {
    Engine e;
    ASSERT_EQ(e->SetBlockSize(8), eResult_NoError);
    e.Run(Ramp(20), 1, 1);
    EXPECT_EQ(e->GetStreamCounters().nBlocks, 2u);
    ASSERT_EQ(e->SetBlockSize(4), eResult_NoError);
    EXPECT_EQ(e->GetStreamCounters().nBlocksAtChange, 2u);
    // After the change the cursors realign: the first block out is silence.
    const std::vector<float> out = e.Run(Ramp(8, 100), 1, 1);
    EXPECT_EQ(out[4], 100.0f);
}

}  // namespace
