// The real-time factor per core of the plug-in's chains in 512-frame buffers at 48 kHz (the
// buffer period over the time one buffer takes), and the time of a heavy update on the audio
// thread as a fraction of that period: a room change to Church and a device update.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"
#include "mac/plugin/devices/HvSetDeviceManager.h"
#include "mac/settings/HvSetStream.h"
#include "tools/hx70-mac-render/PluginDevices.h"

namespace {

// Sets up the plug-in's clients, feeds them repeatable noise one buffer at a time and relates the
// time taken to the 10.67 ms a buffer lasts. A client is initialised, pointed at a settings
// stream, given its formats and told to load before it processes. RenderChains holds that set-up
// for the render and the update benchmarks, where writes to its streams reach the clients through
// an update call.
constexpr unsigned long kFrames = 512;
constexpr double kPeriod = 512.0 / 48000.0;

// The sizes follow from the channel count: 8 channels give 32 bytes a frame and 1,536,000 bytes a
// second. The mask needs one bit per channel, as 0x63F has for 8.
WaveFormatExtensible Float(uint16_t channels, uint32_t mask) {
    WaveFormatExtensible f{};
    f.wFormatTag = Common::kWaveFormatExtensible;
    f.nChannels = channels;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<uint16_t>(channels * 4);
    f.nAvgBytesPerSec = 48000 * f.nBlockAlign;
    f.cbSize = 22;
    f.wValidBitsPerSample = 32;
    f.dwChannelMask = mask;
    f.SubFormat = Common::kSubFormatIeeeFloat;
    return f;
}

void Register() {
    // The static initialiser runs once per process, however often the library calls a benchmark
    // again to settle its iteration count.
    static const bool done = [] {
        HalvionQRT2::Initialize();
        CQRTClientRender::Register();
        CQRTClientRenderGlobal::Register();
        CQRTClientCapture::Register();
        return true;
    }();
    (void)done;
}

void EveryEffect(CHvSetStream& s) {
    s.WriteSetting(kHvSet_HpVirtualSurroundState, true);
    s.WriteSetting(kHvSet_ReverbState, true);
    s.WriteSetting(kHvSet_ReverbFilterId, 4L);
    s.WriteSetting(kHvSet_EQState, true);
    s.WriteSetting(kHvSet_EQ250HzGainDB, 6.0f);
    s.WriteSetting(kHvSet_CompressorState, true);
    s.WriteSetting(kHvSet_BassBoostState, true);
    s.WriteSetting(kHvSet_BassBoostGainDB, 6.0f);
    s.WriteSetting(kHvSet_ClarityState, true);
    s.WriteSetting(kHvSet_ClarityVoiceGainDB, 6.0f);
    s.WriteSetting(kHvSet_UpmixState, true);
}

std::vector<float> Noise(size_t n) {
    std::vector<float> x(n);
    uint32_t seed = 3;
    for (float& v : x) {
        // Unsigned overflow wraps, so the fixed seed repeats the same samples. The top 24 bits fit
        // a float exactly: 0 becomes -0.1 and 8388608 becomes 0.
        seed = seed * 1664525u + 1013904223u;
        v = 0.1f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

struct RenderChains {
    // Declared before the clients, so destroyed after them: they are given pointers to these
    // streams.
    CHvSetStream streams[2];
    CQRTClientRender stream;
    CQRTClientRenderGlobal global;
    RenderChains() {
        Register();
        for (CHvSetStream& s : streams)
            EveryEffect(s);
        stream.Init();
        global.Init();
        stream.SetHalvionSettings(&streams[0]);
        global.SetHalvionSettings(&streams[1]);
        const WaveFormatExtensible in = Float(8, 0x63F), dev = Float(2, 0x3);
        stream.SetFormat(&in, &dev);
        global.SetFormat(&dev, &dev);
        stream.SetHalvionSettings(&streams[0]);
        stream.LoadSignalProcessingSettings();
        global.LoadSignalProcessingSettings();
    }
};

void RenderChain(benchmark::State& state) {
    RenderChains chains;
    std::vector<float> in = Noise(kFrames * 8), mix(kFrames * 2), out(kFrames * 2);
    for (auto _ : state) {
        // The destination comes first. Eight channels are folded to two in mix, which the global
        // client then reads.
        chains.stream.Process(mix.data(), in.data(), kFrames);
        chains.global.Process(out.data(), mix.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    // A rate counter is divided by the loop's CPU time: 1000 buffers at 100 us each are 10.67 s of
    // audio over 0.1 s, a factor of about 107.
    state.counters["rt_factor"] =
        benchmark::Counter(kPeriod * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RenderChain)->Unit(benchmark::kMicrosecond);

void CaptureChain(benchmark::State& state) {
    Register();
    CHvSetStream stream;
    stream.WriteSetting(kHvSet_CapMBCompState, true);
    CQRTClientCapture client;
    client.Init();
    client.SetHalvionSettings(&stream);
    const WaveFormatExtensible f = Float(2, 0x3);
    client.SetFormat(&f, &f);
    client.LoadSignalProcessingSettings();
    const std::vector<float> noise = Noise(kFrames * 2);
    std::vector<float> buffer(noise);
    for (auto _ : state) {
        // Processing is in place, so without this copy the client would be fed its own output. The
        // copy is part of the measured time.
        buffer = noise;
        client.Process(buffer.data(), buffer.data(), kFrames);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["rt_factor"] =
        benchmark::Counter(kPeriod * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CaptureChain)->Unit(benchmark::kMicrosecond);

// One heavy update as the update pass runs it on the audio thread.
void HeavyUpdate(benchmark::State& state) {
    plugin_devices_detail::CBundleDevices bundle(HX_PLUGIN_DEVICES_DIR);
    HalvionSettings::CHvSetDeviceManager devices;
    RenderChains chains;
    Common::GUID model{};
    model.Data1 = 0x0701;
    model.Data2 = 0x2F70;
    chains.stream.SetHalvionSettingsDeviceManager(&devices);
    chains.stream.SetHalvionDeviceId(model);
    const bool room = state.range(0) == 0;
    long id = 0;
    for (auto _ : state) {
        if (room) {
            // Each write must change the value to cause work: set-up left 4, so the first pass
            // writes 0 and the second 4.
            chains.streams[0].WriteSetting(kHvSet_ReverbFilterId, (id++ & 1) != 0 ? 4L : 0L);
            chains.stream.UpdateSignalProcessingSettings();
        } else {
            chains.stream.UpdateHalvionDevice();
        }
    }
    // The update's time over the buffer period.
    state.counters["of_period"] =
        benchmark::Counter(kPeriod * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(room ? "room change (Church and Studio in turn)" : "device update");
}
// Argument 0 selects the room change, 1 the device update. Updates of 2 ms each report 0.1875 of a
// period.
BENCHMARK(HeavyUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
