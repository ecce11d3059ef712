// Speed of the Mac engine's time-domain blocks per engine block of 512 frames at 48 kHz, through
// the test unit: Equalizer (8 bands) on 2 and 8 channels, Compressor, MBCompressor (4 bands),
// VirtualBassBoost and VBBCompressor on 2 channels, BeamForming 2 into 1, VUMeter on 8 channels.
// Each is printed as a fraction of the 10.67 ms that the block lasts; compare.py sets the
// equaliser and the compressors against ffmpeg's filters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/MBCompressorBlock.h"
#include "mac/engine/blocks/MonitorBlocks.h"
#include "mac/engine/blocks/tests/TestUnit.h"

using namespace HalvionQRT2;

namespace {

constexpr size_t kBlock = 512;
// 512 / 48000 s, about 10.67 ms: the time in which a block has to be finished, and the divisor for
// the printed fractions.
constexpr double kBlockSeconds = double(kBlock) / 48000.0;

// The meter needs a callback; an empty one keeps a consumer's work out of the measured time.
void IgnoreLevels(void*, const float*, const float*) {}

// Runs one kind of block through a test unit. The order is fixed: create the unit, hand over its
// settings, start it, fill the inputs, then time Run alone.
void Block(benchmark::State& state, int kind, size_t ins, size_t outs) {
    Test::TestUnitSetup s;
    s.kind = ESignalBlockProcessor(kind);
    s.audio = {kBlock, 9, 48000};
    // Sets the lowest bits, one per channel: 2 gives 3, 8 gives 0xFF, and 0 outputs give an empty
    // mask, as the meter uses.
    s.inMask = ChanMask((uint64_t(1) << ins) - 1);
    s.outMask = ChanMask((uint64_t(1) << outs) - 1);
    // Declared ahead of the unit, so the settings it is pointed at outlive it.
    SBP::VUMeter::StaticSettings vu{{sizeof(vu)}, &IgnoreLevels, -100.0f, {}};
    // 0.05 s is 2400 frames, about 4.7 blocks, so one metering period spans several iterations.
    vu.defaultPeriod.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(0.05f));
    if (kind == eSBP_VUMeter) {
        s.pStaticSettings = &vu;
        s.nStaticBytes = sizeof(vu);
    }
    Test::CTestUnit unit;
    if (unit.Create(s) != eResult_NoError) {
        state.SkipWithError("the unit was refused");
        return;
    }
    // The compressors compress: ratio 0.5 in every band.
    SBP::Compressor::UserSettings c;
    // Only the ratio is changed; the other settings keep their defaults.
    c.compressor.fRatio = 0.5f;
    SBP::MBCompressor::UserSettings m;
    for (auto& band : m.aCompressor)
        band.fRatio = 0.5f;
    if (kind == eSBP_Compressor)
        unit.SetUserSettings(&c, sizeof(c));
    if (kind == eSBP_MBCompressor)
        unit.SetUserSettings(&m, sizeof(m));
    if (unit.Start() != eResult_NoError) {
        state.SkipWithError("the unit did not start");
        return;
    }
    uint32_t seed = 7;
    for (size_t k = 0; k < ins; ++k) {
        for (size_t i = 0; i < kBlock; ++i) {
            // A linear congruential step that relies on unsigned wrap-around. Read as a signed
            // number and scaled, it gives noise between -0.25 and 0.25. The seed runs on from one
            // channel to the next, so the channels differ, yet every run sees the same data.
            seed = seed * 1664525u + 1013904223u;
            unit.Input(k)[i] = float(int32_t(seed)) * (0.25f / 2147483648.0f);
        }
    }
    for (auto _ : state) {
        unit.Run();
        // With no outputs there is no Output(0) to ask for, so the meter's run uses its first
        // input instead.
        benchmark::DoNotOptimize(outs > 0 ? unit.Output(0) : unit.Input(0));
    }
}

// Prints the usual table and also keeps the CPU time of each run for the summary in main.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Aggregates such as means and runs that failed are left out. The adjusted time is in
            // the benchmark's own unit, nanoseconds by default, hence the 1e-9; giving a case
            // another Unit would make the fractions wrong.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e-9;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

BENCHMARK_CAPTURE(Block, Equalizer_2, int(eSBP_Equalizer), 2, 2);
BENCHMARK_CAPTURE(Block, Equalizer_8, int(eSBP_Equalizer), 8, 8);
BENCHMARK_CAPTURE(Block, Compressor_2, int(eSBP_Compressor), 2, 2);
BENCHMARK_CAPTURE(Block, MBCompressor_2, int(eSBP_MBCompressor), 2, 2);
BENCHMARK_CAPTURE(Block, VirtualBassBoost_2, int(eSBP_VirtualBassBoost), 2, 2);
BENCHMARK_CAPTURE(Block, VBBCompressor_2, int(eSBP_VBBCompressor), 2, 2);
BENCHMARK_CAPTURE(Block, BeamForming_2_to_1, int(eSBP_BeamForming), 2, 1);
BENCHMARK_CAPTURE(Block, VUMeter_8, int(eSBP_VUMeter), 8, 0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime-domain blocks as fractions of the %.2f ms a 512-frame block lasts at "
                "48 kHz:\n",
                kBlockSeconds * 1000);
    // The names start with "Block/", six characters that are skipped here, so renaming the
    // function changes that offset. A block of 0.1067 ms prints as 0.01000.
    for (const auto& [name, t] : reporter.times)
        std::printf("  %-28s %.5f\n", name.c_str() + 6, t / kBlockSeconds);
    benchmark::Shutdown();
    return 0;
}
