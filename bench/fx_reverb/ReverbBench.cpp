// The reverb node on 10 s of stereo 44.1 kHz input: a 3D source carries the input into a
// standalone reverb node whose engine takes the EAX 2.0 generic environment. Reported per
// 128-frame block, with the real-time factor (audio seconds per second of work).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/engines/reverb/FftReverb.h"
#include "driver/fx/engines/reverb/SourceMixNode.h"

namespace {

constexpr ULONG kRate = 44100;
constexpr ULONG kBlock = 128;
// 441000 frames are not a multiple of 128, so the loop below runs 3445 whole blocks and leaves the
// last 40 frames unread.
constexpr ULONG kFrames = kRate * 10;

void BM_ReverbNode(benchmark::State& state) {
    HxClockSetManual(true);
    const ULONG environment = ULONG(state.range(0));
    // Interleaved stereo noise-like input.
    std::vector<float> input(2 * kFrames);
    unsigned seed = 1;
    // A linear congruential generator with a fixed seed, so each run gets the same samples. The
    // top 16 bits give 0..65535, shifted to -32768..32767 and scaled by 0.25, which puts the input
    // at -8192..8191.75, on a 16-bit sample scale rather than ±1.
    for (float& x : input) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int(seed >> 16) - 32768) * 0.25f;
    }
    std::vector<float> direct(2 * kBlock);
    std::vector<LONG> out[4];
    for (auto& o : out) {
        o.assign(kBlock, 0);
    }

    C3dSource* source = new C3dSource;
    source->AddRef();
    source->Init(kRate, kBlock, C3dSource::kStereo);
    CFftReverb* engine = new CFftReverb;
    CSourceMixNode* node = new CSourceMixNode;
    node->AddRef();
    node->Init(nullptr, engine, source, kRate, 1);
    CEax2Listener* listener = new CEax2Listener(nullptr);
    // The listener must know the engine before the environment is set, and the setting is then
    // committed and applied, all before the source starts.
    listener->Attach(engine);
    listener->SetEnvironment(environment);
    listener->CommitDeferredSettings();
    listener->Apply();
    const FLOAT ahead[3] = {0, 0, 1};
    source->SetSendGain(1.0f, ahead);
    source->Start();

    for (auto _ : state) {
        // The source renders a block first and the node, set up with that source, is read for the
        // same block afterwards. Interleaved stereo makes the input offset 2 * f.
        for (ULONG f = 0; f + kBlock <= kFrames; f += kBlock) {
            source->Render(input.data() + 2 * f, direct.data(), kBlock);
            LONG v1 = 0, v2 = 0;
            node->Read4(reinterpret_cast<float*>(out[0].data()),
                        reinterpret_cast<float*>(out[1].data()), &v1,
                        reinterpret_cast<float*>(out[2].data()),
                        reinterpret_cast<float*>(out[3].data()), &v2, kBlock, 0);
        }
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    const double blocks = double(kFrames / kBlock) * double(state.iterations());
    // A rate would be blocks per second; kInvert turns it into seconds per block.
    state.counters["time_per_block"] =
        benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] =
        benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    // Only 0 and 10 are registered, so any non-zero value is labelled as the hangar.
    state.SetLabel(environment == 0 ? "generic" : "hangar");

    source->Stop();
    // The node is closed and released before the engine it was given is deleted, and the listener
    // goes before the engine it was attached to.
    node->Close();
    node->Release();
    source->Release();
    delete listener;
    delete engine;
    HxClockSetManual(false);
}

}  // namespace

BENCHMARK(BM_ReverbNode)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
