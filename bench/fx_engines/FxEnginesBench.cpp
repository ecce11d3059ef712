// Each enhancement engine on 10 s of stereo 48 kHz music-like input, in place, one 256-frame
// block per iteration (the input is cycled). The time per iteration is the time per block; the
// "realtime" counter is how many seconds of audio one second of processing carries.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/primitives/LinearPhaseIIR.h"

namespace {

// Times audio effect engines one small block at a time, so a result reads directly as cost per
// block. Music() builds a shared test signal once; each engine case then creates its engine,
// applies its settings and hands it to RunBlocks, which feeds the blocks, reports the rates and
// destroys the engine. The block filter case has its own loop, because it writes to separate
// output buffers and needs no fresh copy of the input.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBlock = 256;
constexpr int kSeconds = 10;
constexpr double kPi = 3.14159265358979323846;

// A bass line, chord partials under a slow envelope, a centred voice-band melody and a little
// noise, around -12 dBFS at full scale 32768.
const std::vector<std::vector<float>>& Music() {
    static const std::vector<std::vector<float>> music = [] {
        const size_t n = size_t(kRate) * kSeconds;
        std::vector<std::vector<float>> ch(kChannels, std::vector<float>(n));
        const double notes[] = {110.0, 146.8, 164.8, 220.0};
        uint32_t seed = 12345;
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRate;
            // The note changes every half second and the four repeat every two seconds: at t =
            // 1.3, t * 2 is 2.6, so index 2 picks 164.8 Hz.
            const double note = notes[size_t(t * 2.0) % 4];
            const double env = 0.6 + 0.4 * std::sin(2 * kPi * 0.5 * t);
            const double bass = 0.25 * std::sin(2 * kPi * note / 2 * t);
            const double voice =
                0.1 * std::sin(2 * kPi * (440.0 + 60.0 * std::sin(2 * kPi * 5.0 * t)) * t);
            // Unsigned overflow wraps at 2^32, and the fixed seed makes the noise the same in
            // every run.
            seed = seed * 1664525u + 1013904223u;
            const double noise = 0.01 * (double(int32_t(seed)) / 2147483648.0);
            const double l = env * (bass + 0.08 * (std::sin(2 * kPi * note * 2 * t) +
                                                   std::sin(2 * kPi * note * 3 * t)));
            const double r = env * (bass + 0.08 * (std::sin(2 * kPi * note * 2.5 * t) +
                                                   std::sin(2 * kPi * note * 4 * t + 1)));
            ch[0][i] = float(32768.0 * (l + voice + noise));
            // The noise has opposite signs in the two channels, so it cancels in a mono sum while
            // the voice adds up. The amplitudes total at most 0.41 + 0.1 + 0.01 = 0.52 of full
            // scale.
            ch[1][i] = float(32768.0 * (r + voice - noise));
        }
        return ch;
    }();
    return music;
}

// Takes over the engine and destroys it after the loop, so a caller must not use it afterwards. A
// null engine is reported as a benchmark error.
template <class Engine>
void RunBlocks(benchmark::State& state, Engine* engine) {
    if (engine == nullptr) {
        state.SkipWithError("the factory gave no engine");
        return;
    }
    // Fetched before the loop, so that synthesising the signal on first use is not timed.
    const auto& music = Music();
    const size_t blocks = music[0].size() / kBlock;
    // Processing is in place, so each block is first copied here; otherwise the engine would
    // overwrite the shared signal. The copy is part of the measured time.
    std::vector<float> work[kChannels] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float* ptr[kChannels] = {work[0].data(), work[1].data()};
    size_t block = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c) {
            std::copy_n(music[size_t(c)].data() + block * kBlock, kBlock, work[c].data());
        }
        engine->Process(ptr, kChannels, ptr, kChannels, kBlock);
        benchmark::DoNotOptimize(work[0].data());
        benchmark::ClobberMemory();
        // 480000 frames make exactly 1875 blocks, so the index runs from 0 to 1874 and no tail is
        // left out.
        block = block + 1 == blocks ? 0 : block + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    // One block is 256 / 48000 s = 5.33 ms of audio; at 10 us of processing per block the counter
    // shows about 533.
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()) * kBlock / kRate,
                                                    benchmark::Counter::kIsRate);
    engine->Destroy();
}

void VorozEvovaru(benchmark::State& state) {
    IVoiceClarity* e = nullptr;
    CreateVoiceClarity(kRate, kChannels, &e);
    if (e != nullptr) {
        e->SetLevel(5);
        e->SetNoiseSuppression(0);
    }
    RunBlocks(state, e);
}

void VorozEvovaruWithSuppression(benchmark::State& state) {
    IVoiceClarity* e = nullptr;
    CreateVoiceClarity(kRate, kChannels, &e);
    if (e != nullptr) {
        e->SetLevel(5);
        // The one setting that differs from VorozEvovaru, so comparing the two timings shows its
        // cost.
        e->SetNoiseSuppression(12);
    }
    RunBlocks(state, e);
}

void VivedIdazudero(benchmark::State& state) {
    IAudioBrilliant* e = nullptr;
    CreateAudioBrilliant(kRate, kChannels, &e);
    if (e != nullptr) {
        e->SetLevel(5);
    }
    RunBlocks(state, e);
}

void VirtualBass(benchmark::State& state) {
    IVirtualBass* e = nullptr;
    CreateVirtualBass(kRate, kChannels, &e);
    if (e != nullptr) {
        // Both arguments come from the Args pairs at registration: {0, 150} means mode 0 with
        // frequency 150.
        e->SetMode(int(state.range(0)));
        e->SetLevel(5);
        e->SetFrequency(int(state.range(1)));
    }
    RunBlocks(state, e);
}

void AdaptiveVolume(benchmark::State& state) {
    IAdaptiveVolume* e = nullptr;
    CreateAdaptiveVolume(kRate, kChannels, &e);
    if (e != nullptr) {
        e->SetMode(0);
        e->SetLevel(70.0f);
    }
    RunBlocks(state, e);
}

// The forward-backward block filter of the brilliance engine's band-pass (order 4, five
// coefficients each side, 48 kHz row) on a pair of channels, one 256-frame block per iteration.
void BlockFilterPairOrder5(benchmark::State& state) {
    const float num[5] = {0.16963324f, -0.011549674f, -0.31259364f, -0.011549674f, 0.16963324f};
    const float den[5] = {1.0f, -1.5188876f, 1.2976114f, -0.79104710f, 0.36967155f};
    CBlockFilter f0(64), f1(64);
    f0.SetCoefficients(num, 5, den, 5);
    f1.SetCoefficients(num, 5, den, 5);
    f0.Reset();
    f1.Reset();
    const auto& music = Music();
    std::vector<float> y0(kBlock), y1(kBlock);
    const size_t blocks = music[0].size() / kBlock;
    size_t block = 0;
    for (auto _ : state) {
        // The input is read straight from the shared signal, so unlike in RunBlocks no copying is
        // timed here.
        CBlockFilter::ProcessReversedPair(f0, y0.data(), music[0].data() + block * kBlock, f1,
                                          y1.data(), music[1].data() + block * kBlock, kBlock);
        benchmark::DoNotOptimize(y0.data());
        benchmark::DoNotOptimize(y1.data());
        block = block + 1 == blocks ? 0 : block + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

BENCHMARK(VorozEvovaru)->Unit(benchmark::kMicrosecond);
BENCHMARK(BlockFilterPairOrder5)->Unit(benchmark::kMicrosecond);
BENCHMARK(VorozEvovaruWithSuppression)->Unit(benchmark::kMicrosecond);
BENCHMARK(VivedIdazudero)->Unit(benchmark::kMicrosecond);
BENCHMARK(VirtualBass)
    ->ArgNames({"mode", "cutoff"})
    ->Args({0, 150})
    ->Args({0, 300})
    ->Args({1, 200})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AdaptiveVolume)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
