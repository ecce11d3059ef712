// One wrapped IO cycle against the same cycle unwrapped. The counter rt_factor is how many such
// cycles fit in one buffer period (10.67 ms); EngineCallsOnly runs the three engine clients
// the wrapper drives, so WrappedCycle - EngineCallsOnly is the wrapper's own cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"
#include "mac/plugin/Source/APO_PlugIn/TervelAudioPlugin.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"
#include "mac/settings/HvSetStreamBank.h"

namespace {

constexpr uint32_t kFrames = 512;
constexpr double kPeriod = 512.0 / 48000.0;

// Writes the same block on every call, with the phase starting at 0 and shifted by one step per
// channel. Only the output list is read, so callers may pass null for the rest. Its sine work is
// part of both the wrapped and the unwrapped cycle and drops out of their difference.
OSStatus ClientTone(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                    const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*, void*) {
    for (uint32_t b = 0; b < out->mNumberBuffers; ++b) {
        AudioBuffer& buffer = out->mBuffers[b];
        auto* f = static_cast<float*>(buffer.mData);
        const uint32_t frames = buffer.mDataByteSize / 4 / buffer.mNumberChannels;
        for (uint32_t n = 0; n < frames; ++n)
            for (uint32_t c = 0; c < buffer.mNumberChannels; ++c)
                f[n * buffer.mNumberChannels + c] = 0.1f * std::sin(0.0628f * float(n + c));
    }
    return 0;
}

// Switches on many effects at once, so that the engine clients have real work to do. The type of
// each value follows from its literal, bool, long for 4L or float, so the suffixes matter.
void EveryEffect(CHvSetStreamBank& bank) {
    bank.WriteSetting(kHvSet_HpVirtualSurroundState, true);
    bank.WriteSetting(kHvSet_ReverbState, true);
    bank.WriteSetting(kHvSet_ReverbFilterId, 4L);
    bank.WriteSetting(kHvSet_EQState, true);
    bank.WriteSetting(kHvSet_EQ250HzGainDB, 6.0f);
    bank.WriteSetting(kHvSet_CompressorState, true);
    bank.WriteSetting(kHvSet_BassBoostState, true);
    bank.WriteSetting(kHvSet_BassBoostGainDB, 6.0f);
    bank.WriteSetting(kHvSet_ClarityState, true);
    bank.WriteSetting(kHvSet_ClarityVoiceGainDB, 6.0f);
    bank.WriteSetting(kHvSet_UpmixState, true);
    bank.WriteSetting(kHvSet_CapMBCompState, true);
}

// A plug-in object with its link open, as the wrapper needs to process.
void OpenPlugin() {
    // The static initialiser runs the setup once, however often the benchmarks are called. The
    // static reference keeps the object alive for the rest of the process, while plugin receives
    // only the raw pointer.
    static const bool done = [] {
        HalvionQRT2::Initialize();
        CQRTClientRender::Register();
        CQRTClientRenderGlobal::Register();
        CQRTClientCapture::Register();
        static NSRef<TervelAudioPlugin> object = NSNew<TervelAudioPlugin>();
        object->hasProcess = true;
        plugin.store(object.get());
        g_fsampleRate = 48000.0f;
        return true;
    }();
    (void)done;
}

// A mono input and an interleaved stereo output for one cycle: 512 * 4 = 2048 and 512 * 8 = 4096
// bytes. The vectors must be declared before the lists, because members are initialised in that
// order and the lists take the vectors' addresses. A copy of this struct would still point at the
// original's samples.
struct DeviceBuffers {
    std::vector<float> in = std::vector<float>(kFrames, 0.01f);
    std::vector<float> out = std::vector<float>(kFrames * 2, 0.0f);
    AudioBufferList input{1, {{1, kFrames * 4, in.data()}}};
    AudioBufferList output{1, {{2, kFrames * 8, out.data()}}};
};

void WrappedCycle(benchmark::State& state) {
    OpenPlugin();
    CIOProcData w(ClientTone, ClientTone, 1, 0x0701, 0x2F70, nullptr, false, false);
    // Init comes before the settings are fetched and changed, and both are done before the first
    // cycle.
    w.Init();
    EveryEffect(*w.GetHalvionSettings());
    DeviceBuffers d;
    for (auto _ : state) {
        // Calls the wrapper directly as the host would, with the CIOProcData as the client pointer
        // in the last argument.
        deviceCallback(1, nullptr, &d.input, nullptr, &d.output, nullptr, &w);
        benchmark::DoNotOptimize(d.out.data());
    }
    // Audio time covered by the iterations, divided by the time they took: at 0.1 ms per cycle the
    // factor is about 107.
    state.counters["rt_factor"] =
        benchmark::Counter(kPeriod * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(WrappedCycle)->Unit(benchmark::kMicrosecond);

void UnwrappedCycle(benchmark::State& state) {
    DeviceBuffers d;
    for (auto _ : state) {
        ClientTone(1, nullptr, &d.input, nullptr, &d.output, nullptr, nullptr);
        benchmark::DoNotOptimize(d.out.data());
    }
    state.counters["rt_factor"] =
        benchmark::Counter(kPeriod * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(UnwrappedCycle)->Unit(benchmark::kMicrosecond);

void EngineCallsOnly(benchmark::State& state) {
    OpenPlugin();
    CIOProcData w(ClientTone, ClientTone, 1, 0x0701, 0x2F70, nullptr, false, false);
    w.Init();
    EveryEffect(*w.GetHalvionSettings());
    DeviceBuffers d;
    deviceCallback(1, nullptr, &d.input, nullptr, &d.output, nullptr, &w);  // formats set
    // The buffers follow the path of the sound: 8 client channels are rendered to a stereo mix,
    // and the mix goes through the global stage to the device. The captured signal is mono.
    std::vector<float> client(kFrames * 8), mix(kFrames * 2), captured(kFrames);
    AudioBufferList clientList{1, {{8, kFrames * 32, client.data()}}};
    // Filled once outside the loop, so the cost of the tone is not part of this figure.
    ClientTone(1, nullptr, nullptr, nullptr, &clientList, nullptr,
               nullptr);  // what the client writes
    for (auto _ : state) {
        w.m_pCapture->Process(captured.data(), d.in.data(), kFrames);
        // The render output in mix is the input of the global stage on the next line, so these two
        // calls have to stay in this order.
        w.m_pRender->Process(mix.data(), client.data(), kFrames);
        w.m_pRenderGlobal->Process(d.out.data(), mix.data(), kFrames);
        benchmark::DoNotOptimize(d.out.data());
    }
    state.counters["rt_factor"] =
        benchmark::Counter(kPeriod * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EngineCallsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
