/*
 * Checks the partitioned FIR filter of a section unit against direct convolution, along with the
 * rules by which it chooses, formats and swaps its data sets. The tests that process audio
 * register a three-stage graph through RegisterFIRGraph, bring an engine up with StartFIR, feed it
 * through FilterEngine::Run and compare output sample t with the reference one block earlier. They
 * reach the unit by the path conv/fir/u, which has to match the names given to the declaration
 * builder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/common/Log.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/graph/SectionUnit.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/graph/tests/DeclBuilder.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "mac/engine/spatial/ImpulseResponse.h"

using namespace HalvionQRT2;

namespace unit_filter_test {

using HalvionQRT2::Test::CDeclBuilder;

// Collects log text while it is alive. The destructor installs nullptr and not the logger that was
// set before, so a catcher created while another is alive cuts the outer one off. StartFIR creates
// its own, so a test that needs a catcher must make it after that call.
class CFilterLogCatcher : public Common::ILogger {
public:
    CFilterLogCatcher() { Common::CLogSettings::GetSingleton().SetLogger(this); }
    ~CFilterLogCatcher() override { Common::CLogSettings::GetSingleton().SetLogger(nullptr); }
    void LogString(const char* text, const char*) override { lines.push_back(text); }
    bool Saw(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Owns one engine for the length of a test. The constructor uses EXPECT because the fatal ASSERT
// macros return from the function and do not compile in a constructor, so a failed creation is
// recorded and the test goes on.
struct FilterEngine {
    CHalvionQRT* p = nullptr;
    FilterEngine() {
        // Runs for each engine, so Initialize has to succeed when it is called again.
        EXPECT_EQ(SignalPrimitives::Initialize(), eResult_NoError);
        EXPECT_EQ(QRTCreate(&p), eResult_NoError);
    }
    ~FilterEngine() {
        if (p != nullptr)
            QRTRelease(p);
    }
    CHalvionQRT* operator->() const { return p; }
    std::vector<float> Run(const std::vector<float>& in) {
        // Noise lies within -1 to 1, so -99 makes a sample that Process left unwritten stand out
        // in a comparison.
        std::vector<float> out(in.size(), -99.0f);
        EXPECT_EQ(p->Process(in.data(), static_cast<unsigned long>(in.size()), out.data()),
                  eResult_NoError);
        return out;
    }
};

struct DataSetSpec {
    uint64_t id;
    uint64_t frequency;
    const ImpulseResponse* ir;
};

// forward FFT (overlap) → FIR with the data sets → reverse FFT, one channel.
unsigned long RegisterFIRGraph(std::initializer_list<DataSetSpec> sets) {
    CDeclBuilder b;
    b.Root("qrt")
        .Stage("fwd")
        .Section("fwd", 6)
        .Unit("u")
        .Ends({8, 4, 2})
        .Stage("conv")
        .Section("fir", 16)
        .Unit("u")
        .Filter("f", 0, 0);
    // Each entry adds one data set to the single filter f, so a longer list gives that filter
    // alternatives to choose from.
    for (const DataSetSpec& s : sets)
        b.DataSet("d", s.id, s.frequency, 0, s.ir, sizeof(ImpulseResponse));
    b.Ends({0x10, 8, 4, 2}).Stage("inv").Section("inv", 7).Unit("u").Ends({8, 4, 2}).End(1);
    unsigned long id = ~0ul;
    EXPECT_EQ(DescriptorReg(b.Data(), b.Count(), &id), eResult_NoError);
    return id;
}

std::vector<float> Noise(size_t n, unsigned seed) {
    // A fixed seed repeats the same samples, which keeps failures reproducible and lets looped
    // cases share one signal.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// y[t] = sum h[k] x[t - k], in double precision.
std::vector<double> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t)
        for (size_t k = 0; k < h.size() && k <= t; ++k)
            y[t] += double(h[k]) * double(x[t - k]);
    return y;
}

CUnitFilter* FilterOf(FilterEngine& e) {
    // A null unit stays null through the static_cast, so the check below still catches it.
    auto* unit = static_cast<CSectionUnit*>(e->GetSectionUnit("conv/fir/u"));
    return unit != nullptr ? unit->GetUnitFilter() : nullptr;
}

// Returns void because the ASSERT macros need that; a fatal failure ends this function only, and
// the calling test carries on. Any line logged on the way fails the test, even when the calls
// return success.
void StartFIR(FilterEngine& e, unsigned long id, size_t block) {
    CFilterLogCatcher log;
    ASSERT_EQ(e->SetDescriptor(id, nullptr), eResult_NoError);
    for (const std::string& l : log.lines)
        ADD_FAILURE() << l;
    ASSERT_EQ(e->SetBlockSize(block), eResult_NoError);
    ASSERT_EQ(e->SetChannels(1, 1), eResult_NoError);
    // Stages are enabled last, once descriptor, block size and channels are known. This is the
    // call that reports a layout failure, as MissingSetIDFailsTheLayout shows.
    EXPECT_EQ(e->SetEnabledStages(7, false), eResult_NoError);
    for (const std::string& l : log.lines)
        ADD_FAILURE() << l;
}

TEST(UnitFilter, PartitionedFIREqualsDirectConvolution) {
    const std::vector<float> h = Noise(1000, 7);
    const ImpulseResponse ir(h.size(), h.data(), false);
    FilterEngine e;
    StartFIR(e, RegisterFIRGraph({{0, 48000, &ir}}), 512);
    auto* unit = static_cast<CSectionUnit*>(e->GetSectionUnit("conv/fir/u"));
    ASSERT_NE(unit, nullptr);
    // 1000 taps in partitions of 512 need two, the second one partly filled.
    EXPECT_EQ(unit->GetNumSignalBlocks(), 2u);
    const std::vector<float> x = Noise(512 * 8, 3);
    const std::vector<float> y = e.Run(x);
    const std::vector<double> ref = Convolve(x, h);
    // The engine's one block of latency.
    for (size_t t = 512; t < x.size(); ++t)
        ASSERT_NEAR(y[t], ref[t - 512], 1e-4) << t;
}

// A filter of many partitions, the stream interrupted between runs: after a flush the output is
// the convolution of what came after it; a gain applies from its block; a bypass passes the input
// and the convolution resumes where it left off, the history having moved on meanwhile.
TEST(UnitFilter, LongFilterStaysTheDirectConvolutionAcrossInterruptions) {
    // The filter has 64 * 37 + 5 = 2373 taps, which makes 38 partitions, and the stream is 14 * 3
    // = 42 blocks long. The history therefore reaches back across the interruptions, and the last
    // blocks draw on the whole filter.
    constexpr size_t B = 64, kRuns = 14, kBlocksPerRun = 3;
    const std::vector<float> h = Noise(B * 37 + 5, 11);
    const ImpulseResponse ir(h.size(), h.data(), false);
    enum class Event { None, Flush, Gain, Bypass, Unbypass };
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, Event>> events;  // before run k
    };
    // The second flush follows after a single run, when the history is still mostly empty. The
    // bypasses last 3 and 6 blocks, far less than the filter, so the output after them depends on
    // input from before, during and after the bypass.
    const Case cases[] = {
        {"plain", {}},
        {"flush", {{5, Event::Flush}, {6, Event::Flush}}},
        {"gain", {{4, Event::Gain}}},
        {"bypass", {{3, Event::Bypass}, {4, Event::Unbypass}, {9, Event::Bypass},
                    {11, Event::Unbypass}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterEngine e;
        StartFIR(e, RegisterFIRGraph({{0, 48000, &ir}}), B);
        auto* unit = static_cast<CSectionUnit*>(e->GetSectionUnit("conv/fir/u"));
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->GetNumSignalBlocks(), 38u);
        const std::vector<float> x = Noise(B * kBlocksPerRun * kRuns, 13);
        std::vector<float> input = x;  // what the filter has seen since the last flush
        std::vector<float> y, gain(x.size(), 1.0f);
        std::vector<bool> bypassed(x.size(), false);
        float g = 1.0f;
        bool bypass = false;
        for (size_t k = 0; k < kRuns; ++k) {
            const size_t at = k * kBlocksPerRun * B;
            for (const auto& [run, event] : c.events) {
                if (run != k)
                    continue;
                if (event == Event::Flush) {
                    e->Flush();
                    // The reference sees zeros in place of what was flushed: a flush before run 5
                    // clears samples 0 to 959.
                    std::fill(input.begin(), input.begin() + at, 0.0f);
                } else if (event == Event::Gain) {
                    g = 0.5f;
                    ASSERT_EQ(unit->SetGain(g), eResult_NoError);
                } else {
                    bypass = event == Event::Bypass;
                    ASSERT_EQ(unit->Bypass(bypass), eResult_NoError);
                }
            }
            const std::vector<float> part(x.begin() + at, x.begin() + at + kBlocksPerRun * B);
            const std::vector<float> out = e.Run(part);
            y.insert(y.end(), out.begin(), out.end());
            // Gain and bypass are recorded for each output sample, so the comparison after the
            // loop knows which settings were in force at any position.
            std::fill(gain.begin() + at, gain.begin() + at + part.size(), g);
            std::fill(bypassed.begin() + at, bypassed.begin() + at + part.size(), bypass);
        }
        // Computed once and shared by the cases. That holds only while h and the seed and length
        // of x are the same in each of them; a flush changes input and gets a reference of its
        // own.
        static const std::vector<double> plain = Convolve(x, h);
        const std::vector<double> ref = input == x ? plain : Convolve(input, h);
        double peak = 0, worst = 0;
        for (double v : ref)
            peak = std::max(peak, std::fabs(v));
        // One block of latency; what was flushed is left out.
        for (size_t t = B; t < x.size(); ++t) {
            const size_t s = t - B;
            // Output t belongs to input s one block earlier, so in the first block after a change
            // the two fall under different settings and are skipped. The gain set before run 4
            // leaves out t = 768 to 831.
            if (bypassed[t] || bypassed[s] || gain[t] != gain[s])
                continue;
            if (input[s] != x[s])
                continue;
            worst = std::max(worst, std::fabs(double(y[t]) - gain[t] * ref[s]));
        }
        // The error is measured against the loudest reference sample, because float rounding error
        // grows with the signal level.
        EXPECT_LT(worst / peak, 1e-5);
    }
}

TEST(UnitFilter, BypassPassesBlockZeroOnly) {
    std::vector<float> h(700, 0.0f);
    h[600] = 1.0f;  // the second partition alone
    const ImpulseResponse ir(h.size(), h.data(), false);
    FilterEngine e;
    StartFIR(e, RegisterFIRGraph({{0, 48000, &ir}}), 512);
    auto* unit = static_cast<CSectionUnit*>(e->GetSectionUnit("conv/fir/u"));
    ASSERT_EQ(unit->Bypass(true), eResult_NoError);
    const std::vector<float> x = Noise(512 * 4, 5);
    const std::vector<float> y = e.Run(x);
    // Were the filter active, the input would come out 600 samples later still. Under bypass only
    // the block of latency remains.
    for (size_t t = 512; t < x.size(); ++t)
        ASSERT_NEAR(y[t], x[t - 512], 1e-5) << t;
}

// Each pair of different rates appears in both orders, so the choice cannot depend on the order of
// the data sets. An exact rate wins; 96000 is above both 44100 and 48000 and takes the nearer
// 48000, while 48000 is below both 96000 and 192000 and takes 96000. The last case has two sets at
// 48000 and checks the frequency alone, so either one satisfies it.
TEST(UnitFilter, DataSetChoiceByRate) {
    static const float one = 1.0f;
    static const ImpulseResponse ir(1, &one, false);
    struct Case {
        std::vector<uint64_t> frequencies;
        uint64_t rate;
        uint64_t chosen;
    } cases[] = {
        {{44100, 48000}, 48000, 48000},        {{48000, 44100}, 48000, 48000},
        {{44100, 48000}, 96000, 48000},        {{48000, 44100}, 96000, 48000},
        {{96000, 192000}, 48000, 96000},       {{192000, 96000}, 48000, 96000},
        {{44100, 48000, 48000}, 48000, 48000},
    };
    for (const Case& c : cases) {
        CDeclBuilder b;
        b.Root("qrt").Stage("conv").Section("fir", 16).Unit("u").Filter("f", 0, 0);
        for (uint64_t f : c.frequencies)
            b.DataSet("d", 0, f, 0, &ir, sizeof ir);
        b.Ends({0x10, 8, 4, 2}).End(1);
        unsigned long id = ~0ul;
        ASSERT_EQ(DescriptorReg(b.Data(), b.Count(), &id), eResult_NoError);
        FilterEngine e;
        ASSERT_EQ(e->SetDescriptor(id, nullptr), eResult_NoError);
        auto* unit = static_cast<CSectionUnit*>(e->GetSectionUnit("conv/fir/u"));
        ASSERT_NE(unit, nullptr);
        // The lookup is called directly, so the graph needs no FFT stages and the engine nothing
        // but its descriptor.
        const CFilterDataSet* set = unit->GetUnitFilter()->FindDataSet(0, c.rate);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->GetRawFrequency(), c.chosen) << c.rate;
        // The id has to match before the rate counts: no set has id 1, so even an equal rate finds
        // nothing.
        EXPECT_EQ(unit->GetUnitFilter()->FindDataSet(1, c.rate), nullptr);
    }
}

TEST(UnitFilter, MissingSetIDFailsTheLayout) {
    static const float one = 1.0f;
    static const ImpulseResponse ir(1, &one, false);
    FilterEngine e;
    CFilterLogCatcher log;
    // The only data set has id 3 while the layout looks for id 0. Setting the descriptor still
    // succeeds, and the error appears when the stages are enabled.
    ASSERT_EQ(e->SetDescriptor(RegisterFIRGraph({{3, 48000, &ir}}), nullptr), eResult_NoError);
    ASSERT_EQ(e->SetChannels(1, 1), eResult_NoError);
    EXPECT_EQ(e->SetEnabledStages(7, false), eResult_NotFound);
    EXPECT_TRUE(log.Saw("Could not find an appropriate filter for data set 0"));
}

TEST(UnitFilter, FormatsOnlyWhenTheChoiceChanges) {
    const std::vector<float> h = Noise(300, 9);
    const ImpulseResponse ir(h.size(), h.data(), false);
    FilterEngine e;
    StartFIR(e, RegisterFIRGraph({{0, 48000, &ir}}), 256);
    CUnitFilter* filter = FilterOf(e);
    ASSERT_NE(filter, nullptr);
    // Counted after StartFIR, so the checks below measure only the formats that later calls add.
    const size_t formats = filter->GetNumFormats();
    EXPECT_GE(formats, 1u);
    // Another layout with nothing the filter depends on changed.
    ASSERT_EQ(e->SetChannels(1, 1), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(0, false), eResult_NoError);
    ASSERT_EQ(e->SetEnabledStages(7, false), eResult_NoError);
    EXPECT_EQ(filter->GetNumFormats(), formats);
    // A block-size change formats again with the same data set.
    ASSERT_EQ(e->SetBlockSize(128), eResult_NoError);
    // The count is read straight after SetBlockSize, so the new format has to happen within that
    // call. The 300 taps then fill 3 partitions of 128 instead of 2 of 256.
    EXPECT_EQ(filter->GetNumFormats(), formats + 1);
    EXPECT_EQ(static_cast<CSectionUnit*>(e->GetSectionUnit("conv/fir/u"))->GetNumSignalBlocks(),
              3u);
}

TEST(UnitFilter, PropertyElevenSwapAndRestore) {
    // The two responses differ in both delay and level, so one output sample tells which of them
    // is playing.
    std::vector<float> first(64, 0.0f), second(64, 0.0f);
    first[0] = 1.0f;
    second[3] = 2.0f;
    const ImpulseResponse ir(first.size(), first.data(), false);
    FilterEngine e;
    StartFIR(e, RegisterFIRGraph({{0, 48000, &ir}}), 64);
    CUnitFilter* filter = FilterOf(e);
    CFilterDataSet* set = filter->GetDataSet(0);
    const size_t oldID = set->GetDataID();

    // New data: a new block of the data set's memory, then property 11.
    auto place = [&](const ImpulseResponse& source, size_t& id) {
        // The copy goes into the data set's own buffer because the property carries just an id and
        // a type, and the id has to be one that this buffer knows.
        EXPECT_EQ(GatheredCopy::Duplicate(source, set->GetMemBuffer(), eBufferOp_New, &id),
                  eResult_NoError);
    };
    const ImpulseResponse next(second.size(), second.data(), false);
    size_t newID = 0;
    place(next, newID);
    FilterDataChange change{newID, 0};
    ASSERT_EQ(set->TryProperty(kProp_FilterData, &change, kSense_Origin), eResult_NoError);
    // Follows a TryProperty that succeeded. After the failed swap further down, the previous data
    // is offered again first and the cleanup comes after that.
    set->Property_CleanUp();
    std::vector<float> x(64 * 4, 0.0f);
    x[64] = 1.0f;
    std::vector<float> y = e.Run(x);
    // The impulse at 64, one block of latency and tap 3 add up to sample 131, which carries the
    // tap's value of 2.
    EXPECT_NEAR(y[64 + 64 + 3], 2.0f, 1e-5);

    // A swap whose layout fails (type 1 has no formatter) is undone by offering the previous
    // id and type; the previous data plays.
    const ImpulseResponse other(first.size(), first.data(), false);
    size_t otherID = 0;
    place(other, otherID);
    FilterDataChange bad{otherID, 1};
    EXPECT_NE(set->TryProperty(kProp_FilterData, &bad, kSense_Origin), eResult_NoError);
    FilterDataChange back{newID, 0};
    EXPECT_EQ(set->TryProperty(kProp_FilterData, &back, kSense_Origin), eResult_NoError);
    set->Property_CleanUp();
    // The set has to report the restored id and not the id of the rejected data.
    EXPECT_EQ(set->GetDataID(), newID);
    y = e.Run(x);
    EXPECT_NEAR(y[64 + 64 + 3], 2.0f, 1e-5);
    EXPECT_NE(oldID, newID);
}

TEST(UnitFilter, DataSetWithoutDataIsRefused) {
    CFilterLogCatcher log;
    CFilterDataSetDesc desc(nullptr);
    CFilterDataSet set(nullptr);
    // Both objects are built on nullptr and no engine exists, so Init has to refuse the descriptor
    // by itself, with an error code and a log line.
    EXPECT_EQ(set.Init(&desc), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Erroneous descriptor: bad data set buffer"));
}

}  // namespace unit_filter_test
