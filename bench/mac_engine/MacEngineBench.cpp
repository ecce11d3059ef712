// The engine's own cost per host buffer on 8 channels at B 512 and 48 kHz, for host buffers of
// 512 and 471 frames: a graph of one PassThrough stage and one of 28 (the stage count of the
// plug-in's render graph), each against a plain de-interleave and interleave of the same data.
// The ratio is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/engine/graph/HalvionQRT.h"

using namespace HalvionQRT2;

namespace {

constexpr size_t kChannels = 8;
// One bit per channel; it has to keep as many bits set as kChannels says.
constexpr uint64_t kMask = 0xFF;

// Writes the descriptor of a chain of equal stages: 2 opening items, 15 per stage and 1 at the
// end, so 18 items for one stage and 423 for 28. The names go into the caller's vector because the
// items hold only raw pointers to their characters, so that vector must outlive the use of the
// descriptor.
std::vector<DeclDataTypeU> Graph(size_t stages, std::vector<std::string>* names) {
    auto u = [](uint64_t v) {
        DeclDataTypeU d;
        d.u64 = v;
        return d;
    };
    auto p = [](const void* v) {
        DeclDataTypeU d;
        d.u64 = 0;
        d.ptr = v;
        return d;
    };
    names->clear();
    names->reserve(stages);
    // All names are stored before the first c_str() is taken. Short strings keep their characters
    // inside the string object, so a vector that grew later would move them and leave the items
    // pointing at freed memory.
    for (size_t i = 0; i < stages; ++i)
        names->push_back("stage" + std::to_string(i));
    std::vector<DeclDataTypeU> items = {u(1), p("bench")};
    for (size_t i = 0; i < stages; ++i) {
        const DeclDataTypeU stage[] = {u(2),         p((*names)[i].c_str()),
                                       u(0),         u(4),
                                       p("section"), u(0),
                                       u(0),         u(8),
                                       p("unit"),    p(nullptr),
                                       u(0),         u(0),
                                       u(0x1008),    u(0x1004),
                                       u(0x1002)};
        items.insert(items.end(), std::begin(stage), std::end(stage));
    }
    items.push_back(u(0x1001));
    return items;
}

void EngineBuffer(benchmark::State& state) {
    const size_t stages = size_t(state.range(0));
    const size_t frames = size_t(state.range(1));
    Initialize();
    std::vector<std::string> names;
    // names stays in this function's scope until the engine is released, which keeps the pointers
    // in items valid throughout.
    const std::vector<DeclDataTypeU> items = Graph(stages, &names);
    unsigned long id = 0;
    CHalvionQRT* engine = nullptr;
    if (DescriptorReg(items.data(), static_cast<unsigned long>(items.size()), &id) ||
        QRTCreate(&engine) || engine->SetDescriptor(id, nullptr) ||
        engine->SetChannels(kMask, kMask) || engine->SetBlockSize(512) ||
        engine->SetEnabledStages(~uint64_t(0) >> (64 - stages), false)) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::vector<float> in(frames * kChannels, 0.25f), out(frames * kChannels);
    for (auto _ : state) {
        // The block size stays at 512 whatever the host passes, so with 471 frames the host's
        // buffer ends and the engine's block ends do not coincide.
        engine->Process(in.data(), static_cast<unsigned long>(frames), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    QRTRelease(engine);
}

// The reference: the host buffer de-interleaved into 8 channel buffers and interleaved back.
void PlainCopy(benchmark::State& state) {
    // The frame count is the second argument, as in EngineBuffer, so that main can build both
    // names by the same pattern; the first argument is not read.
    const size_t frames = size_t(state.range(1));
    std::vector<float> in(frames * kChannels, 0.25f), out(frames * kChannels);
    // Each channel has a fixed stride of 512 floats, so frames may not exceed 512.
    std::vector<float> channels(512 * kChannels);
    for (auto _ : state) {
        for (size_t c = 0; c < kChannels; ++c)
            for (size_t f = 0; f < frames; ++f)
                channels[c * 512 + f] = in[f * kChannels + c];
        // A compiler barrier between the two passes. Without it nothing would hold them apart, and
        // they could be merged into a direct copy from in to out.
        benchmark::ClobberMemory();
        for (size_t c = 0; c < kChannels; ++c)
            for (size_t f = 0; f < frames; ++f)
                out[f * kChannels + c] = channels[c * 512 + f];
        benchmark::DoNotOptimize(out.data());
    }
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Keeps plain, successful runs only. The time stays in the benchmark's unit, which is
            // fine because main only divides one by another; both benchmarks must therefore keep
            // the same unit.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

BENCHMARK(EngineBuffer)->Args({1, 512})->Args({1, 471})->Args({28, 512})->Args({28, 471});
BENCHMARK(PlainCopy)->Args({0, 512})->Args({0, 471});

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Gives 0 for a case that did not run, for example because a command-line filter left it out
    // or it failed.
    auto time = [&](const std::string& name) {
        auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    std::printf(
        "\nEngine cost per host buffer (8 channels, B 512, 48 kHz) against a plain "
        "de-interleave and interleave:\n");
    for (int frames : {512, 471}) {
        // The keys must match the names the library makes from function and arguments, such as
        // "PlainCopy/0/471" and "EngineBuffer/28/471". Changing the Args lists means changing
        // these loops too.
        const double plain = time("PlainCopy/0/" + std::to_string(frames));
        for (int stages : {1, 28}) {
            const double t =
                time("EngineBuffer/" + std::to_string(stages) + "/" + std::to_string(frames));
            // Prints a line only when both times exist, which also rules out a division by zero.
            // An engine time of 5 us against 2 us for the copy would print 2.50.
            if (t > 0 && plain > 0)
                std::printf("  %2d PassThrough stage%s, %d-frame buffers  %7.2f\n", stages,
                            stages == 1 ? " " : "s", frames, t / plain);
        }
    }
    benchmark::Shutdown();
    return 0;
}
