// The Mac engine's sample conversions (CWaveToFloat, CFloatToWave) for 16- and 32-bit samples
// on 8-channel 512-frame buffers, against libsamplerate's array conversions; and the polynomial
// resampler over a 96000-sample impulse response (the longest reverb response of the plug-in's
// render graph), 48000 -> 44100 Hz and 44100 -> 96000 Hz, what a device-rate change costs,
// against libsamplerate (linear, fastest sinc) and soxr (quick, low quality). After the timings
// it prints each case's CPU time ratio to its peer.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include "mac/common/WaveFloatConverter.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace {

constexpr size_t kFrames = 512;
constexpr size_t kChannels = 8;
constexpr size_t kSamples = kFrames * kChannels;
constexpr size_t kResponse = 96000;

// The upper 24 bits of the generator state fit a float exactly and give a value in [0, 1), which
// is shifted and scaled to [-0.9, 0.9). Staying below full scale keeps clipping out of the
// conversions. The fixed seed gives every benchmark the same samples.
std::vector<float> Floats() {
    std::vector<float> v(kSamples);
    unsigned seed = 7;
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = 1.8f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
    return v;
}

Common::WaveBufferFormat Format(uint32_t sampleFormat) {
    Common::WaveBufferFormat f;
    // Eight bits are set in this mask, one for each of the kChannels channels.
    f.channelMask = 0x63F;
    f.sampleFormat = sampleFormat;
    return f;
}

// Makes integer input by running the shared float samples through CFloatToWave. The engine's and
// libsamplerate's benchmarks of one width both read this data, so they convert identical values.
template <typename T>
std::vector<T> Samples(uint32_t sampleFormat) {
    const std::vector<float> x = Floats();
    std::vector<T> v(kSamples);
    Common::CFloatToWave c;
    c.SetWaveFormat(Format(sampleFormat));
    c.Convert(x.data(), kSamples, v.data());
    return v;
}

// T must be the storage type that belongs to sampleFormat, such as int16_t for eWaveSample_S16;
// nothing here checks the pairing. Input, output and converter are set up before the loop, so only
// Convert is timed.
template <typename T>
void ToFloat(benchmark::State& state, uint32_t sampleFormat) {
    const std::vector<T> in = Samples<T>(sampleFormat);
    std::vector<float> out(kSamples);
    Common::CWaveToFloat c;
    c.SetWaveFormat(Format(sampleFormat));
    for (auto _ : state) {
        c.Convert(in.data(), kSamples, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts single samples, not frames: 4096 per iteration. The library shows them as a rate per
    // second, and the peers count in the same way.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}

// The reverse direction of ToFloat, with the same rule for T and sampleFormat. The float input
// needs no converter to prepare it.
template <typename T>
void FromFloat(benchmark::State& state, uint32_t sampleFormat) {
    const std::vector<float> in = Floats();
    std::vector<T> out(kSamples);
    Common::CFloatToWave c;
    c.SetWaveFormat(Format(sampleFormat));
    for (auto _ : state) {
        c.Convert(in.data(), kSamples, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}

void HxWaveToFloat_S16(benchmark::State& s) {
    ToFloat<int16_t>(s, Common::eWaveSample_S16);
}
void HxFloatToWave_S16(benchmark::State& s) {
    FromFloat<int16_t>(s, Common::eWaveSample_S16);
}
// The 32-bit pair moves twice as many integer bytes as the 16-bit one for the same number of
// samples.
void HxWaveToFloat_S32(benchmark::State& s) {
    ToFloat<int32_t>(s, Common::eWaveSample_S32Container);
}
void HxFloatToWave_S32(benchmark::State& s) {
    FromFloat<int32_t>(s, Common::eWaveSample_S32Container);
}

// The libsamplerate peers work on the same sample count and preallocated buffers as the engine's
// templates, so the ratios in main compare equal work.
void Lsr_ShortToFloat(benchmark::State& state) {
    const std::vector<int16_t> in = Samples<int16_t>(Common::eWaveSample_S16);
    std::vector<float> out(kSamples);
    for (auto _ : state) {
        // The library takes the length as an int, which 4096 fits easily.
        src_short_to_float_array(in.data(), out.data(), int(kSamples));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}
void Lsr_FloatToShort(benchmark::State& state) {
    const std::vector<float> in = Floats();
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        src_float_to_short_array(in.data(), out.data(), int(kSamples));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}
void Lsr_IntToFloat(benchmark::State& state) {
    const std::vector<int32_t> in = Samples<int32_t>(Common::eWaveSample_S32Container);
    std::vector<float> out(kSamples);
    for (auto _ : state) {
        src_int_to_float_array(in.data(), out.data(), int(kSamples));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}
void Lsr_FloatToInt(benchmark::State& state) {
    const std::vector<float> in = Floats();
    std::vector<int32_t> out(kSamples);
    for (auto _ : state) {
        src_float_to_int_array(in.data(), out.data(), int(kSamples));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}

// A decaying noise response, as a reverb's impulse response is.
std::vector<float> Response() {
    std::vector<float> v(kResponse);
    unsigned seed = 3;
    for (size_t i = 0; i < kResponse; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The noise lies within 0.5 of zero and falls by a factor of e every 20000 samples. At the
        // last sample the envelope is about exp(-4.8) = 0.008. The product is formed in double and
        // rounded to float once.
        v[i] = float((double(seed >> 8) / double(1 << 24) - 0.5) * std::exp(-double(i) / 20000));
    }
    return v;
}

// Scales the response length by the rate ratio and rounds to nearest, by adding half the divisor
// first. 48000 to 44100 gives 88200 samples, and 44100 to 96000 gives 208979.59, rounded to
// 208980. The product reaches 9.2e9 in the second case, beyond 32 bits, hence the 64-bit cast.
size_t OutLength(unsigned long in, unsigned long out) {
    return size_t((uint64_t(kResponse) * out + in / 2) / in);
}

void HxResample(benchmark::State& state, unsigned long inRate, unsigned long outRate) {
    // Runs before the first Resample and outside the loop, so the preparation of the primitives
    // isn't part of the measured time.
    SignalPrimitives::Initialize();
    const std::vector<float> in = Response();
    std::vector<float> out(OutLength(inRate, outRate));
    // Describes both buffers by pointer and length, so in and out must keep their storage while
    // the loop runs. One iteration resamples the whole response.
    const SignalPrimitives::ResamplingData data{in.data(),  in.size(),  inRate,
                                                out.data(), out.size(), outRate};
    for (auto _ : state) {
        SignalPrimitives::Resample(data);
        benchmark::DoNotOptimize(out.data());
    }
}

void LsrResample(benchmark::State& state, unsigned long inRate, unsigned long outRate,
                 int converter) {
    const std::vector<float> in = Response();
    std::vector<float> out(OutLength(inRate, outRate));
    for (auto _ : state) {
        // Filled anew in each iteration because src_simple writes its frame counts back into the
        // struct. src_simple also creates and frees its converter on each call, so that cost is
        // part of the measured time.
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = long(in.size());
        d.data_out = out.data();
        d.output_frames = long(out.size());
        // libsamplerate wants output rate over input rate: 44100 / 48000 = 0.91875 when going
        // down.
        d.src_ratio = double(outRate) / double(inRate);
        src_simple(&d, converter, 1);
        benchmark::DoNotOptimize(out.data());
    }
}

// The quality recipe is built once before the loop, while soxr_oneshot sets up and releases a
// resampler on each call, as src_simple does. Both peers therefore bear a full setup per response.
void SoxrResample(benchmark::State& state, unsigned long inRate, unsigned long outRate,
                  unsigned long quality) {
    const std::vector<float> in = Response();
    std::vector<float> out(OutLength(inRate, outRate));
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    for (auto _ : state) {
        size_t done = 0;
        // The null io specification selects soxr's default, interleaved 32-bit float, which fits
        // these single-channel vectors. The other null arguments decline the error result, the
        // consumed count and the runtime settings.
        soxr_oneshot(double(inRate), double(outRate), 1, in.data(), in.size(), nullptr, out.data(),
                     out.size(), &done, nullptr, &q, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

// Keeps the CPU time of every run for the summary (the machine may be shared).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Skips aggregates such as means and medians, so the map holds measured runs only.
            // Under repetitions the last run of a name stays.
            if (r.run_type == Run::RT_Iteration) {
                // The time is per iteration in the benchmark's own unit: nanoseconds by default
                // for the sample conversions, milliseconds for the resamplers. Only ratios are
                // formed from these values, so the two sides of a ratio must be registered with
                // the same unit.
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

BENCHMARK(HxWaveToFloat_S16);
BENCHMARK(Lsr_ShortToFloat);
BENCHMARK(HxFloatToWave_S16);
BENCHMARK(Lsr_FloatToShort);
BENCHMARK(HxWaveToFloat_S32);
BENCHMARK(Lsr_IntToFloat);
BENCHMARK(HxFloatToWave_S32);
BENCHMARK(Lsr_FloatToInt);
// The case name ends in the rate pair, and main joins the same text to its prefixes. Renaming a
// case here without changing main would silently drop its ratio, because the lookup would find
// nothing.
BENCHMARK_CAPTURE(HxResample, 48k_to_44k1, 48000, 44100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LsrResample, Linear_48k_to_44k1, 48000, 44100, SRC_LINEAR)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LsrResample, SincFastest_48k_to_44k1, 48000, 44100, SRC_SINC_FASTEST)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SoxrResample, QQ_48k_to_44k1, 48000, 44100, SOXR_QQ)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SoxrResample, LQ_48k_to_44k1, 48000, 44100, SOXR_LQ)
    ->Unit(benchmark::kMillisecond);
// Going up writes 208980 samples against 88200 going down, so the two directions give quite
// different times for the same response.
BENCHMARK_CAPTURE(HxResample, 44k1_to_96k, 44100, 96000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LsrResample, Linear_44k1_to_96k, 44100, 96000, SRC_LINEAR)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LsrResample, SincFastest_44k1_to_96k, 44100, 96000, SRC_SINC_FASTEST)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SoxrResample, QQ_44k1_to_96k, 44100, 96000, SOXR_QQ)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SoxrResample, LQ_44k1_to_96k, 44100, 96000, SOXR_LQ)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    // Has to finish before the lookups below, since the reporter's map is filled while the
    // benchmarks run.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto time = [&](const std::string& name) {
        auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    // Prints nothing unless both times are positive, which covers filtered benchmarks and avoids a
    // division by zero. 2 ms against a peer's 4 ms prints 0.50, so values below 1 mean that the
    // engine is faster.
    auto ratio = [&](const std::string& ours, const std::string& peer) {
        const double a = time(ours), b = time(peer);
        if (a > 0 && b > 0) {
            std::printf("  %-30s / %-40s %6.2f\n", ours.c_str(), peer.c_str(), a / b);
        }
    };
    std::printf("\nCPU time ratios (ours / peer):\n");
    ratio("HxWaveToFloat_S16", "Lsr_ShortToFloat");
    ratio("HxFloatToWave_S16", "Lsr_FloatToShort");
    ratio("HxWaveToFloat_S32", "Lsr_IntToFloat");
    ratio("HxFloatToWave_S32", "Lsr_FloatToInt");
    // Forms up to eight lines, four peers for each rate pair. "LsrResample/Linear_" and
    // "48k_to_44k1" join to LsrResample/Linear_48k_to_44k1, the name under which that case was
    // registered.
    for (const char* rates : {"48k_to_44k1", "44k1_to_96k"}) {
        const std::string ours = std::string("HxResample/") + rates;
        for (const char* peer : {"LsrResample/Linear_", "LsrResample/SincFastest_",
                                 "SoxrResample/QQ_", "SoxrResample/LQ_"}) {
            ratio(ours, std::string(peer) + rates);
        }
    }
    benchmark::Shutdown();
    return 0;
}
