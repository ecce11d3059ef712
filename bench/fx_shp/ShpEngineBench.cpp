// The surround-headphone engine on 10 s of 8-channel input in 512-frame blocks, as the ASIO
// path and the virtual headphone unit run it (in place, 8 in, 2 out); and the eight-to-two room
// network on the same input. Reported: seconds per 512-frame block and the real-time factor
// (seconds of audio per second of processing).
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <wdm.h>

#include "driver/fx/support/FxMemory.h"
#include "driver/fx/virtualizers/headphone/HeadphoneRoom8to2.h"
#include "driver/fx/virtualizers/headphone/ShpEngine.h"

namespace {

constexpr int kBlock = 512;
constexpr int kSeconds = 10;

struct Input {
    std::vector<std::vector<float>> channels;  // the whole input, kept pristine
    std::vector<std::vector<float>> work;      // one block, processed in place
    std::vector<float*> ptrs;
    explicit Input(int rate) : channels(8), work(8, std::vector<float>(kBlock)), ptrs(8) {
        std::mt19937 rng(1234);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (int c = 0; c < 8; ++c) {
            channels[c].resize(size_t(rate) * kSeconds);
            float lp = 0.0f;
            for (float& v : channels[c]) {
                lp = 0.9f * lp + 0.1f * noise(rng);  // music-like: more low than high
                v = lp * 3.0f;
            }
            ptrs[c] = work[c].data();
        }
    }
    size_t Frames() const { return channels[0].size(); }
    void Load(size_t pos) {
        for (int c = 0; c < 8; ++c) {
            std::copy_n(channels[c].begin() + pos, kBlock, work[c].begin());
        }
    }
};

void Report(benchmark::State& state, size_t frames, int rate) {
    const double blocks = double(frames / kBlock);
    state.counters["s/block"] = benchmark::Counter(
        blocks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] = benchmark::Counter(
        double(frames / kBlock * kBlock) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

// rate, speaker mode (crosstalk canceller at 20 degrees), room (0 large .. 2 small)
void BM_ShpEngine(benchmark::State& state) {
    const int rate = int(state.range(0));
    const bool speakers = state.range(1) != 0;
    const int room = int(state.range(2));
    CShpEngine* engine = FxNew<CShpEngine>();
    if (engine == nullptr || engine->SetFormat(rate, 8, 2, kBlock) != 1) {
        state.SkipWithError("engine not ready");
        FxDelete(engine);
        return;
    }
    engine->Fir().SetRoom(room, 39);
    engine->Fir().SetCtcAngle(speakers ? 20 : 0);
    Input in(rate);
    for (auto _ : state) {
        for (size_t pos = 0; pos + kBlock <= in.Frames(); pos += kBlock) {
            in.Load(pos);
            engine->Process(in.ptrs.data(), 2, in.ptrs.data(), 8, kBlock);
            benchmark::DoNotOptimize(in.work[0][0]);
        }
    }
    Report(state, in.Frames(), rate);
    FxDelete(engine);
}
BENCHMARK(BM_ShpEngine)
    ->ArgNames({"rate", "speakers", "room"})
    ->Args({48000, 0, 1})
    ->Args({44100, 0, 1})
    ->Args({96000, 0, 1})
    ->Args({48000, 1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_HeadphoneRoom8to2(benchmark::State& state) {
    const int rate = int(state.range(0));
    auto room = std::make_unique<HeadphoneRoomState>();
    CHeadphoneRoom8to2::Clear(room.get());
    CHeadphoneRoom8to2::SetRate(room.get(), rate, 7);
    Input in(rate);
    for (auto _ : state) {
        for (size_t pos = 0; pos + kBlock <= in.Frames(); pos += kBlock) {
            in.Load(pos);
            CHeadphoneRoom8to2::Process(room.get(), in.ptrs.data(), in.ptrs.data(), kBlock);
            benchmark::DoNotOptimize(in.work[0][0]);
        }
    }
    Report(state, in.Frames(), rate);
}
BENCHMARK(BM_HeadphoneRoom8to2)->ArgNames({"rate"})->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
