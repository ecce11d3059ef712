// The whole path of one USB frame through the simulated computer: the audio-engine stand-in
// writes one frame of audio into the render pin and reads one from the capture pin, and the
// driver's timer DPCs, the pipes' notifications, the URB completions and the simulated
// headset's sink and source run for that frame on the manual clock (1 ms frames at full speed,
// 125 us microframes for a high-speed headset). The headset is plugged into the simulated
// computer as hx70-sim does it (miniport_rig::CRig); both pins run with 1 ms stream requests,
// ten in flight.
//
// Reported per configuration: "x realtime" the frame period over the measured cost, on one
// core (the process's CPU time, every thread of the simulated computer included; below 1 the
// frame budget is missed), "us/frame" that cost, and in the legacy build "ratio", the cost over
// that of the effects filter's render pass plus the voice engine alone on the same blocks (the
// set-ups of bench_fx_chain and bench_voice: the filter with one stream of the same format,
// the engine with the same switches on 1 ms of stereo microphone frames), so the share of the
// miniports, pipes and stand-ins shows. "gaps" counts the (micro)frames the headset got no data
// in while measured. Google Benchmark's own Time and CPU columns are the wall time and
// the benchmark thread's CPU time of one iteration (100 ms of simulated time): the driver's
// pipe threads and the kernel stand-in's work-item thread run beside it. The Windows 8 build
// (bench_sim_frame_win8, the same source) has no effects filter and no voice engine.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportRig.h"
#include "driver/miniport/tests/support/RenderPlayer.h"
#include "platform/usb/devices/UsbDeviceModel.h"

#if !defined(HX_WIN8)
#include "bench/fx_chain/HeaviestEffects.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IVoiceControl.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/miniport/EffectSettingNode.h"
#include "driver/voice/VoiceEngine.h"
#endif

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kFramesPerIteration = 100;  // 100 ms of simulated time at full speed
constexpr ULONG kWarmUpMs = 200;

struct SConfig {
    const char* name;
    const char* headset;
    WORD channels;
    bool heavy;  // the heaviest effects of bench_fx_chain, the global reverb and ENC
};

// The two-microphone headset: its capture filter has the voice-processing node. The Audio
// Class 2.0 headset (high speed) has a render filter only. The legacy build takes eight
// channels at the render pin and folds them for the stereo headset; the Windows 8 build plays
// the device's own format only, and no simulated headset has an eight-channel output.
#if defined(HX_WIN8)
const SConfig kConfigs[] = {
    {"Windows 8 build, stereo", "uac1-two-mic", 2, false},
    {"Windows 8 build, stereo, high speed, render only", "uac2-headset", 2, false},
};
#else
const SConfig kConfigs[] = {
    {"legacy, effects off, stereo", "uac1-two-mic", 2, false},
    {"legacy, effects off, 8 channels", "uac1-two-mic", 8, false},
    {"legacy, heaviest effects + ENC, stereo", "uac1-two-mic", 2, true},
    {"legacy, heaviest effects + ENC, 8 channels", "uac1-two-mic", 8, true},
    {"legacy, effects off, stereo, high speed, render only", "uac2-headset", 2, false},
};
#endif

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// 16-bit PCM at 48000 Hz; extensible with the 7.1 mask for eight channels.
WAVEFORMATEXTENSIBLE RenderFormat(WORD channels) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = kRate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = WORD(channels * 2);
    f.Format.nAvgBytesPerSec = kRate * f.Format.nBlockAlign;
    if (channels > 2) {
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = 16;
        f.dwChannelMask = 0x63F;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
}

// A second of prepared noise, played over and over: the engine's writes cost a copy.
class CNoiseSource final : public HxAudioSource {
public:
    explicit CNoiseSource(size_t bytes) : m_Bytes(bytes) {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> sample(-3000, 3000);
        for (size_t i = 0; i + 1 < m_Bytes.size(); i += 2) {
            const auto v = uint16_t(int16_t(sample(rng)));
            m_Bytes[i] = BYTE(v);
            m_Bytes[i + 1] = BYTE(v >> 8);
        }
    }
    void Read(BYTE* data, ULONG bytes) override {
        while (bytes) {
            const size_t take = std::min<size_t>(bytes, m_Bytes.size() - m_At);
            std::memcpy(data, m_Bytes.data() + m_At, take);
            data += take;
            bytes -= ULONG(take);
            m_At = (m_At + take) % m_Bytes.size();
        }
    }

private:
    std::vector<BYTE> m_Bytes;
    size_t m_At = 0;
};

// The (micro)frames the headset's OUT endpoint got no data in since data started.
uint32_t Gaps(HxUsb::CUsbDeviceModel& model) {
    for (const HxUsb::SAlternate& a : model.Alternates())
        for (const HxUsb::SEndpoint& e : a.endpoints)
            if (a.channels && !e.IsIn() && e.Type() == 1)
                return model.OutRecord(e.address).gaps;
    return 0;
}

class CDropSink final : public HxAudioSink {
public:
    void Write(const BYTE*, ULONG bytes) override { Bytes += bytes; }
    size_t Bytes = 0;
};

// A call that may wait for the bus (a render output re-opened by a setting or a pin): it runs on
// the rig's counted thread, and the manual clock moves only while it waits on the computer; the
// warm-up runs before anything is measured.
template <typename F>
NTSTATUS WhenReady(F call) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    miniport_rig::WhileClockRuns([&] { status = call(); });
    return status;
}

#if !defined(HX_WIN8)
NTSTATUS SetEffect(miniport_rig::CRig& rig, const std::u16string& link, ULONG id,
                   std::vector<LONG> words) {
    HANDLE handle = nullptr;
    NTSTATUS status = rig.Open(link, &handle);
    if (!NT_SUCCESS(status))
        return status;
    CHxKsControl ks(rig.Process(), handle);
    KSPROPERTY p = {};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = id;
    p.Flags = KSPROPERTY_TYPE_SET;
    ULONG returned = 0;
    status = WhenReady([&] {
        return ks.KsProperty(&p, sizeof p, words.data(), ULONG(words.size() * 4), &returned);
    });
    rig.Close(handle);
    return status;
}

// CPU seconds per second of audio of the effects filter's render pass with one stream of the
// configuration's format (bench_fx_chain's whole-filter set-up), and of the voice engine with
// noise cancellation on 1 ms blocks of stereo microphone frames (bench_voice's engine runs).
struct SReference {
    double filter = 0, voice = 0;
    bool ok = false;
};

SReference MeasureReference(const SConfig& config) {
    using namespace fx_chain_bench;
    SReference r;
    CTestFilterHost* host = new CRebuildingHost;
    IEffectFilter* filter = nullptr;
    if (CreateWdmDriverContext(&filter, host, nullptr) != S_OK) {
        host->Release();
        return r;
    }
    bool ok = filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30) == S_OK &&
              filter->SetMixChannels(8) == S_OK && filter->SetEnvironment(1) == S_OK &&
              filter->SetOutputSampleFormat(0) == S_OK &&
              (!config.heavy || SwitchEverythingOn(filter)) &&
              filter->OpenStreamManager(kRate, kSpeakerHeadphones, 0) == S_OK &&
              (!config.heavy || ApplyConcertHall(filter));
    const WAVEFORMATEXTENSIBLE f = Pcm16(config.channels, kRate);
    CLoopSource source(config.channels, kRate, 7);
    IUnknown* stream = nullptr;
    IVoiceControl* voice = nullptr;
    if (ok) {
        HRESULT hr = filter->CreateStream(&stream, &source, &f.Format, 0, 0, nullptr);
        if (FAILED(hr) && config.channels == 8)
            hr = filter->CreateMultichannelStream(&stream, &source, &f.Format, nullptr);
        void* p = nullptr;
        ok = SUCCEEDED(hr) && SUCCEEDED(stream->QueryInterface(IID_IVoiceControl, &p));
        voice = static_cast<IVoiceControl*>(p);
        ok = ok && SUCCEEDED(voice->Play());
    }
    auto pass = [&] {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
        CTestRenderSink* sink = host->Sink();
        const ULONG queued = sink ? sink->QueuedFrames() : 0;
        if (queued)
            sink->Drain(queued);
        return queued;
    };
    if (ok && pass() != 0) {
        size_t frames = 0;
        const double start = ProcessCpuSeconds();
        while (frames < kRate / 2) {
            const ULONG wrote = pass();
            if (!wrote)
                break;
            frames += wrote;
        }
        r.filter = (ProcessCpuSeconds() - start) / (double(frames) / kRate);
        r.ok = frames >= kRate / 2;
    }
    if (voice) {
        voice->Stop();
        voice->Release();
    }
    if (stream)
        stream->Release();
    if (filter) {
        filter->CloseStreamManager();
        filter->Release();
    }
    host->Release();
    if (r.ok && config.heavy) {
        CVoiceEngine* engine = nullptr;
        r.ok = NT_SUCCESS(VoiceEngineCreate(&engine, nullptr)) && engine &&
               NT_SUCCESS(engine->SetNoiseCancel(1));
        if (r.ok) {
            // Speech-like noise on both microphones, 1 ms at a time.
            std::vector<SHORT> mic(2 * kRate / 2);
            std::mt19937 rng(11);
            std::normal_distribution<float> noise(0.0f, 2000.0f);
            for (SHORT& s : mic)
                s = SHORT(std::clamp(noise(rng), -32767.0f, 32767.0f));
            const ULONG block = kRate / 1000;
            const double start = ProcessCpuSeconds();
            for (size_t at = 0; at + 2 * block <= mic.size(); at += 2 * block)
                engine->ProcessInPlace(&mic[at], nullptr, block);
            r.voice = (ProcessCpuSeconds() - start) / 0.5;
        }
        if (engine)
            engine->Destroy();
    }
    return r;
}
#endif

void BM_SimFrame(benchmark::State& state) {
    const SConfig& config = kConfigs[state.range(0)];
    state.SetLabel(config.name);
#if !defined(HX_WIN8)
    // The filter finds its data file (Dolby Headphone's filters) in the system folder.
    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Read(HX_FILTER_DATA_FILE));
    static std::vector<SReference> references(std::size(kConfigs));
    SReference& reference = references[size_t(state.range(0))];
    if (!reference.ok)
        reference = MeasureReference(config);
#endif
    miniport_rig::CRig rig;
    if (!NT_SUCCESS(rig.Start(":memory:", true))) {
        state.SkipWithError("the simulated computer did not start");
        return;
    }
    const ULONG port = rig.Plug(config.headset);
    const win_computer::SWaveFilter* render = nullptr;
    const win_computer::SWaveFilter* capture = nullptr;
    const auto filters = win_computer::WaveFilters();
    for (const win_computer::SWaveFilter& f : filters)
        for (const GUID& c : f.Categories) {
            if (!render && IsEqualGUID(c, KSCATEGORY_RENDER))
                render = &f;
            if (!capture && IsEqualGUID(c, KSCATEGORY_CAPTURE))
                capture = &f;
        }
    CKernelLibWaveCyclic* captureMiniport =
        capture ? miniport_rig::CRig::FindMiniport(capture->Name) : nullptr;
    std::shared_ptr<HxUsb::CUsbDeviceModel> model = rig.Model();
    bool ok = port && render && (captureMiniport || !capture);
    if (!ok)
        state.SkipWithError("the headset's filters did not appear");
#if !defined(HX_WIN8)
    if (ok && config.heavy) {
        CKernelLibWaveCyclic* m = miniport_rig::CRig::FindMiniport(render->Name);
        ok = m && m->GetEffectFilter() &&
             fx_chain_bench::SwitchEverythingOn(m->GetEffectFilter()) &&
             NT_SUCCESS(SetEffect(rig, render->Link, 4, {0x105, 2})) && capture &&
             NT_SUCCESS(SetEffect(rig, capture->Link, 12, {1}));
        if (!ok)
            state.SkipWithError("the effects did not come on");
    }
    if (ok && !reference.ok) {
        state.SkipWithError("the reference did not run");
        ok = false;
    }
#endif
    const WAVEFORMATEXTENSIBLE renderFormat = RenderFormat(config.channels);
    const WAVEFORMATEXTENSIBLE captureFormat =
        captureMiniport ? captureMiniport->GetCurrentFormat() : WAVEFORMATEXTENSIBLE{};
    CNoiseSource source(size_t(renderFormat.Format.nAvgBytesPerSec));
    CDropSink unused, recorded;
    CHxAudioEngine renderEngine(rig.Process(), &source, &unused);
    CHxAudioEngine captureEngine(rig.Process(), nullptr, &recorded);
    const int pins = capture ? 2 : 1;
    for (int pin = 0; ok && pin < pins; ++pin) {
        HxAudioEngineConfig c;
        c.FilterLink = pin == 0 ? render->Link : capture->Link;
        c.Capture = pin == 1;
        c.Format = pin == 0 ? &renderFormat.Format : &captureFormat.Format;
        c.PeriodMs = 1;
        c.Requests = 10;
        CHxAudioEngine& engine = pin == 0 ? renderEngine : captureEngine;
        ok = NT_SUCCESS(WhenReady([&] { return engine.Open(c); })) &&
             NT_SUCCESS(WhenReady([&] { return engine.Start(); }));
        if (!ok)
            state.SkipWithError(pin == 0 ? "the render pin did not run"
                                         : "the capture pin did not run");
    }
    // A (micro)frame of the bus per step; the engines do one period's work every millisecond.
    const bool highSpeed = model && model->HighSpeed();
    const ULONG stepsPerMs = highSpeed ? 8 : 1;
    ULONG steps = 0;
    auto frame = [&] {
        HxClockAdvance(10000 / stepsPerMs);
        if (++steps % stepsPerMs == 0) {
            renderEngine.Tick();
            if (capture)
                captureEngine.Tick();
        }
    };
    double cpu = 0;
    size_t frames = 0;
    uint32_t gapsBefore = 0;
    if (ok) {
        for (ULONG i = 0; i < kWarmUpMs * stepsPerMs; ++i)
            frame();
        gapsBefore = Gaps(*model);
        for (auto _ : state) {
            const double start = ProcessCpuSeconds();
            for (ULONG i = 0; i < kFramesPerIteration * stepsPerMs; ++i)
                frame();
            cpu += ProcessCpuSeconds() - start;
            frames += kFramesPerIteration * stepsPerMs;
        }
        if (renderEngine.DeviceGone() || captureEngine.DeviceGone() ||
            (capture && recorded.Bytes == 0))
            state.SkipWithError("the pins stopped streaming");
    }
    if (ok && frames && cpu > 0) {
        const double period = 1e-3 / stepsPerMs;
        const double perFrame = cpu / double(frames);
        state.counters["x realtime"] = period / perFrame;
        state.counters["us/frame"] = perFrame * 1e6;
#if !defined(HX_WIN8)
        const double referencePerFrame = (reference.filter + reference.voice) * period;
        state.counters["ratio"] = perFrame / referencePerFrame;
#endif
        state.counters["gaps"] = double(Gaps(*model) - gapsBefore);
    }
    miniport_rig::WhileClockRuns([&] {
        renderEngine.Close();
        captureEngine.Close();
    });
    if (port)
        rig.Unplug(port);
    rig.Stop();
}
BENCHMARK(BM_SimFrame)
    ->ArgNames({"config"})
    ->DenseRange(0, std::size(kConfigs) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
