// The render chain over 10 s of an eight-channel 48000 Hz mix, block by block as the stream
// manager's render pass drives it: the pull from the master node (a stand-in that copies the
// prepared mix), every stage that is on, and the write into a cyclic device buffer. Dolby
// Headphone takes its filters from the committed filter data file. Reported:
// seconds per 128-frame block and the real-time factor of one core (seconds of audio per second
// of processing).
//
// BM_WholeFilter is the whole filter as the wave miniport drives it: four streams playing in
// the stream manager and the render passes at DISPATCH_LEVEL, with the heaviest combination of
// effects that can be on together on headphones at 48000 Hz. After set-up it prints the pool
// the filter holds, by tag, what its first render pass allocates, and each stage's share of the
// filter's time (from the filter's stage marks, StageMarks.h); each run reports the real-time
// factor and its longest single render pass (the min and max statistics over the repetitions go
// with them). HX_DISPATCH=avx2|best|sse2 fixes the signal path.
//
// BM_PlainCopy is the render tool's plain copy of a stereo file, its stages' shares printed too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <ipp.h>
#include <wdm.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IStreamDataSource.h"
#include "driver/fx/interfaces/IVoiceControl.h"
#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/support/StageMarks.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/tests/TestFilterHost.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphone.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundSpk.h"

#include "bench/fx_chain/HeaviestEffects.h"

namespace {

using fx_chain_bench::ApplyConcertHall;
using fx_chain_bench::CLoopSource;
using fx_chain_bench::CRebuildingHost;
using fx_chain_bench::Pcm16;
using fx_chain_bench::SwitchEverythingOn;

constexpr ULONG kRate = 48000;
constexpr ULONG kSeconds = 10;
constexpr ULONG kBlock = CRenderChain::kBlockFrames;

// The master node's pulls, from a prepared music-like mix (more low than high) at -20 dBFS.
class CMixSource : public CFilterUnknown, public IDspGraph {
public:
    CMixSource() : m_Mix(8) {
        std::mt19937 rng(1234);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        for (auto& channel : m_Mix) {
            channel.resize(kRate * kSeconds);
            float lp = 0.0f;
            for (float& v : channel) {
                lp = 0.95f * lp + 0.05f * noise(rng);
                v = lp * 3000.0f;
            }
        }
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDspGraph)) {
            *ppv = static_cast<IDspGraph*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }
    HRESULT Connect(IDspNode* sink) override {
        m_pSink = sink;  // the chain, borrowed
        return S_OK;
    }
    HRESULT Copy8(float* const* channels, ULONG frames) override {
        for (ULONG c = 0; c < 8; ++c) {
            std::copy_n(m_Mix[c].begin() + m_nAt, frames, channels[c]);
        }
        m_nAt = (m_nAt + frames) % (m_Mix[0].size() - frames);
        return S_OK;
    }
    size_t Frames() const { return m_Mix[0].size(); }

private:
    std::vector<std::vector<float>> m_Mix;
    size_t m_nAt = 0;
    IDspNode* m_pSink = nullptr;
};

struct Config {
    const char* name;
    ULONG code, outputRate;
    LONG format;  // 0 16-bit, 1 24-bit, 5 float
    bool dither, sfx, virtualBass, adaptiveVolume;
    int dolby = -1;      // Dolby Headphone: 1 headphones, 0 two speakers
    int vsurround = -1;  // virtual surround: 1 headphones, 0 two speakers
};

const Config kConfigs[] = {
    {"7.1 48k s16 plain", 7, 48000, 0, false, false, false, false},
    {"7.1 192k s24 (4x)", 7, 192000, 1, false, false, false, false},
    {"5.1 96k s16 (2x) dither", 6, 96000, 0, true, false, false, false},
    {"stereo 8k s16 (6:1) dither", 2, 8000, 0, true, false, false, false},
    {"headphones 48k SFX", 1, 48000, 5, false, true, false, false},
    {"headphones 48k SFX+VB+AV dither", 1, 48000, 0, true, true, true, true},
    {"7.1 48k VB+AV", 7, 48000, 5, false, false, true, true},
    {"headphones 48k Dolby Headphone", 1, 48000, 5, false, false, false, false, 1},
    {"two speakers 48k Dolby Headphone", 4, 48000, 5, false, false, false, false, 0},
    {"headphones 48k virtual surround", 1, 48000, 5, false, false, false, false, -1, 1},
    {"two speakers 48k virtual surround", 4, 48000, 5, false, false, false, false, -1, 0},
};

void BM_RenderChain(benchmark::State& state) {
    const Config& config = kConfigs[state.range(0)];
    state.SetLabel(config.name);
    // The filter finds the data file in its system folder when it initialises.
    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Read(HX_FILTER_DATA_FILE));
    CTestFilterHost* host = new CTestFilterHost;
    IEffectFilter* filter = nullptr;
    if (CreateWdmDriverContext(&filter, host, nullptr) != S_OK) {
        state.SkipWithError("no filter");
        host->Release();
        return;
    }
    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    CEffectParamBlock* block = context->ParamBlock();
    block->m_nSpeakerConfigCode = LONG(config.code);
    block->m_nOutputSampleFormat = config.format;
    filter->EnableDither(config.dither ? 1 : 0);
    if (config.sfx) {
        context->SetSFXMode(1);
        context->EnableSfx(1);
    }
    if (config.virtualBass) {
        context->SetVirtualBassA(5);
        context->SetVirtualBassB(150);
        context->EnableVirtualBass(1);
    }
    if (config.adaptiveVolume) {
        context->SetAdaptiveVolumeA(50);
        context->EnableAdaptiveVolume(1);
    }
    if (config.vsurround == 1) {
        context->EnableVirtualSurroundHp(1);
    } else if (config.vsurround == 0) {
        context->EnableVirtualSurroundSpk(1);
    }
    CMixSource* mix = new CMixSource;
    mix->AddRef();
    CRenderChain* chain = new CRenderChain;
    chain->AddRef();
    mix->AddRef();  // the reference Init takes over
    if (chain->Init(context, static_cast<IDspGraph*>(mix), config.code, kRate, config.outputRate,
                    8) != S_OK) {
        state.SkipWithError("chain not built");
        mix->Release();
    } else {
        chain->Reset();  // the SFX wrapper takes the chain's rate
        if (config.dolby >= 0) {
            // As the enable setter does: the chain makes its engine, then the enable is stored.
            if (!chain->SetDolbyHeadphone(1)) {
                state.SkipWithError("no Dolby Headphone engine (filter data file?)");
            }
            (config.dolby == 1 ? block->m_bDolbyHpEnable : block->m_bDolbySpkEnable) = 1;
        }
        std::vector<BYTE> device(4096 * chain->BytesPerFrame());
        ULONG offset = 0;
        const size_t blocks = mix->Frames() / kBlock;
        for (auto _ : state) {
            for (size_t b = 0; b < blocks; ++b) {
                chain->Render(device.data(), ULONG(device.size()), &offset);
            }
            benchmark::DoNotOptimize(device[offset]);
        }
        state.counters["s/block"] =
            benchmark::Counter(double(blocks), benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
        state.counters["x realtime"] = benchmark::Counter(
            double(blocks * kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    }
    chain->Disconnect();
    chain->Release();
    mix->Release();
    filter->Release();
    host->Release();
}
BENCHMARK(BM_RenderChain)
    ->ArgNames({"config"})
    ->DenseRange(0, sizeof(kConfigs) / sizeof(kConfigs[0]) - 1)
    ->Unit(benchmark::kMillisecond);

// The virtualisers alone on a 5.0 mix (front pair, centre, side pair; no LFE, no back pair) in
// 512-frame calls, the form bench/vsurround-ffmpeg compares with ffmpeg's headphone filter.
// Reported: processing time per second of audio.
void BM_VirtualiserEngine(benchmark::State& state) {
    const int kind = int(state.range(0));  // 0 headphone and 1 speaker virtual surround, 2 Dolby
    static const char* kNames[] = {"virtual surround, headphones", "virtual surround, speakers",
                                   "Dolby Headphone, room 1"};
    state.SetLabel(kNames[kind]);
    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Read(HX_FILTER_DATA_FILE));
    CEffectParamBlock* params = new CEffectParamBlock(nullptr);
    params->m_nSpeakerConfigCode = kSpeakerHeadphones;
    params->m_bDolbyHpEnable = 1;
    CFilterTableSet* tables = nullptr;
    CVirtualSurroundHp* hp = nullptr;
    CVirtualSurroundSpk* spk = nullptr;
    CDolbyHeadphone* dh = nullptr;
    bool ready = false;
    if (kind == 0) {
        hp = new CVirtualSurroundHp(nullptr, params);
        ready = hp && hp->Init();
    } else if (kind == 1) {
        spk = new CVirtualSurroundSpk(nullptr, params);
        ready = spk && spk->Init();
    } else {
        tables = new CFilterTableSet;
        dh = tables && tables->Load(kFilterDataName) ? new CDolbyHeadphone(tables, nullptr, params)
                                                     : nullptr;
        ready = dh && dh->CreateFft() && dh->Reset();
    }
    constexpr ULONG kCall = 512;
    std::vector<std::vector<float>> mix(8, std::vector<float>(kRate * kSeconds, 0.0f));
    std::mt19937 rng(99);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    for (int c : {0, 1, 2, 3, 4}) {
        for (float& v : mix[size_t(c)]) {
            v = noise(rng);
        }
    }
    std::vector<std::vector<float>> work(8, std::vector<float>(kCall));
    float* ptrs[8];
    for (int c = 0; c < 8; ++c) {
        ptrs[c] = work[size_t(c)].data();
    }
    const size_t calls = mix[0].size() / kCall;
    if (!ready) {
        state.SkipWithError("engine not made");
    }
    for (auto _ : state) {
        for (size_t i = 0; i < calls; ++i) {
            for (int c = 0; c < 8; ++c) {
                std::copy_n(mix[size_t(c)].begin() + long(i * kCall), kCall,
                            work[size_t(c)].begin());
            }
            if (hp) {
                hp->Process(ptrs, ptrs, kCall);
            } else if (spk) {
                spk->Process(ptrs, ptrs, kCall);
            } else {
                dh->Process(ptrs, ptrs, kCall);
            }
        }
        benchmark::DoNotOptimize(work[0][0]);
    }
    // Seconds of processing per second of audio (shown with its prefix, as "6.9ms").
    state.counters["per s of audio"] =
        benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
    delete hp;
    delete spk;
    delete dh;
    delete tables;
    delete params;
}
BENCHMARK(BM_VirtualiserEngine)
    ->ArgNames({"kind"})
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

void PrintPoolByTag(ULONG mark) {
    std::vector<HxPoolTagUsage> usage = HxPoolOutstanding(mark);
    std::sort(usage.begin(), usage.end(),
              [](const HxPoolTagUsage& a, const HxPoolTagUsage& b) { return a.Bytes > b.Bytes; });
    size_t bytes = 0, blocks = 0;
    std::printf("Pool held by the filter with four streams playing, by tag:\n");
    std::printf("  %-6s %12s %8s\n", "tag", "bytes", "blocks");
    for (const HxPoolTagUsage& u : usage) {
        std::printf("  %-6s %12zu %8zu\n", HxTagText(u.Tag).c_str(), u.Bytes, u.Blocks);
        bytes += u.Bytes;
        blocks += u.Blocks;
    }
    std::printf("  %-6s %12zu %8zu\n", "total", bytes, blocks);
}

// The stages' shares of the whole filter: every stage's own time (without the stages that run
// inside it), from the filter's stage marks over a second of render passes, in processor ticks.
namespace stage_clock {

constexpr int kStages = int(EFxStage::Count);
constexpr int kDepth = 32;
ULONG64 g_self[kStages];
struct Open {
    int stage;
    ULONG64 start, inner;
};
Open g_open[kDepth];
int g_depth = 0;

ULONG64 Now() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return ULONG64(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void Mark(EFxStage stage, bool start) {
    const ULONG64 now = Now();
    if (start) {
        if (g_depth < kDepth) {
            g_open[g_depth] = {int(stage), now, 0};
        }
        ++g_depth;
        return;
    }
    if (--g_depth < kDepth && g_depth >= 0) {
        const Open& o = g_open[g_depth];
        const ULONG64 took = now - o.start;
        g_self[o.stage] += took - o.inner;
        if (g_depth > 0) {
            g_open[g_depth - 1].inner += took;
        }
    }
}

double ThreadMicros() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Runs `pass` for a second of device time to settle, then three seconds with the marks on, and
// prints each stage's share of the passes' time, largest first. On a shared machine a pass the
// processor spent partly on something else would charge that time to the stage it interrupted:
// only the passes whose elapsed time matches the thread's processor time count.
template <class Pass>
void PrintShares(Pass pass) {
    for (size_t frames = 0; frames < kRate;) {
        const size_t wrote = pass();
        if (wrote == 0) {
            return;
        }
        frames += wrote;
    }
    double kept[kStages] = {};
    double keptTotal = 0.0;
    size_t passes = 0, counted = 0;
    std::fill(std::begin(g_self), std::end(g_self), 0);
    g_depth = 0;
    SetFxStageMarkRoutine(Mark);
    const auto clockStart = std::chrono::steady_clock::now();
    const ULONG64 tickStart = Now();
    struct Sample {
        ULONG64 ticks;
        double micros;
        ULONG64 self[kStages];
    };
    std::vector<Sample> samples;
    samples.reserve(4 * kRate / kBlock);
    for (size_t frames = 0; frames < 3 * kRate;) {
        Sample x;
        std::copy(std::begin(g_self), std::end(g_self), x.self);
        const double cpu = ThreadMicros();
        const ULONG64 t0 = Now();
        const size_t wrote = pass();
        x.ticks = Now() - t0;
        x.micros = ThreadMicros() - cpu;
        for (int k = 0; k < kStages; ++k) {
            x.self[k] = g_self[k] - x.self[k];
        }
        samples.push_back(x);
        if (wrote == 0) {
            break;
        }
        frames += wrote;
    }
    SetFxStageMarkRoutine(nullptr);
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - clockStart)
            .count();
    const double ticksPerMicro = double(Now() - tickStart) / micros;
    for (const Sample& x : samples) {
        ++passes;
        // Within the clock's resolution and a little of the kernel's own bookkeeping.
        if (double(x.ticks) / ticksPerMicro > x.micros * 1.03 + 2.0) {
            continue;
        }
        ++counted;
        keptTotal += double(x.ticks);
        for (int k = 0; k < kStages; ++k) {
            kept[k] += double(x.self[k]);
        }
    }
    if (keptTotal <= 0.0) {
        return;
    }
    std::vector<std::pair<double, int>> order;
    double staged = 0.0;
    for (int k = 0; k < kStages; ++k) {
        order.emplace_back(100.0 * kept[k] / keptTotal, k);
        staged += kept[k];
    }
    std::sort(order.rbegin(), order.rend());
    std::printf("Stages' shares of the whole filter (own time; %zu of %zu passes ran whole):\n",
                counted, passes);
    for (const auto& [share, k] : order) {
        if (share >= 0.05) {
            std::printf("  %-20s %5.1f %%\n", FxStageName(EFxStage(k)), share);
        }
    }
    std::printf("  %-20s %5.1f %%\n", "the rest", 100.0 * (keptTotal - staged) / keptTotal);
}

}  // namespace stage_clock

// One render pass as the miniport's timer runs it; the device plays what it queued.
template <class Filter, class Host>
ULONG RenderPass(Filter& filter, Host& host) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    filter->Render();
    KeLowerIrql(old);
    CTestRenderSink* sink = host->Sink();
    const ULONG queued = sink ? sink->QueuedFrames() : 0;
    if (queued) {
        sink->Drain(queued);
    }
    return queued;
}

void BM_WholeFilter(benchmark::State& state) {
    state.SetLabel("headphones 48k s16, 4 streams, every effect, Dolby Headphone, global reverb");
    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Read(HX_FILTER_DATA_FILE));
    const ULONG mark = HxPoolMark();
    CTestFilterHost* host = new CRebuildingHost;
    IEffectFilter* filter = nullptr;
    if (CreateWdmDriverContext(&filter, host, nullptr) != S_OK) {
        state.SkipWithError("no filter");
        host->Release();
        return;
    }
    // The wave miniport's set-up of its filter, then its effect nodes' stored values.
    bool ok = filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30) == S_OK &&
              filter->SetMixChannels(8) == S_OK && filter->SetEnvironment(1) == S_OK &&
              filter->SetOutputSampleFormat(0) == S_OK && SwitchEverythingOn(filter) &&
              filter->OpenStreamManager(kRate, kSpeakerHeadphones, 0) == S_OK &&
              ApplyConcertHall(filter);
    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    if (ok && (!context->RenderChain() || !context->RenderChain()->DolbyHeadphone())) {
        state.SkipWithError("no Dolby Headphone engine (filter data file?)");
        ok = false;
    }
    // A 7.1 game mix, music at 44100 Hz, and two stereo 48000 Hz streams.
    struct StreamDesc {
        ULONG channels, rate;
    };
    const StreamDesc kStreams[4] = {{8, 48000}, {2, 44100}, {2, 48000}, {2, 48000}};
    std::vector<CLoopSource*> sources;
    std::vector<IUnknown*> streams;
    std::vector<IVoiceControl*> voices;
    for (size_t i = 0; ok && i < 4; ++i) {
        const WAVEFORMATEXTENSIBLE f = Pcm16(kStreams[i].channels, kStreams[i].rate);
        sources.push_back(new CLoopSource(f.Format.nChannels, f.Format.nSamplesPerSec, 7 + i));
        IUnknown* stream = nullptr;
        HRESULT hr = filter->CreateStream(&stream, sources.back(), &f.Format, 0, 0, nullptr);
        if (FAILED(hr) && f.Format.nChannels == 8) {
            hr = filter->CreateMultichannelStream(&stream, sources.back(), &f.Format, nullptr);
        }
        void* p = nullptr;
        ok = SUCCEEDED(hr) && SUCCEEDED(stream->QueryInterface(IID_IVoiceControl, &p));
        if (stream) {
            streams.push_back(stream);
        }
        if (ok) {
            voices.push_back(static_cast<IVoiceControl*>(p));
            ok = SUCCEEDED(voices.back()->Play());
        }
    }
    if (!ok && !state.error_occurred()) {
        state.SkipWithError("filter set-up failed");
    }
    size_t frames = 0;
    auto pass = [&] {
        const ULONG queued = RenderPass(filter, host);
        frames += queued;
        return queued;
    };
    if (ok) {
        // The first pass after the set-up: what it allocates is made at DISPATCH_LEVEL.
        const ULONG before = HxPoolMark();
        const auto start = std::chrono::steady_clock::now();
        const size_t wrote = pass();
        const double firstUs =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        const ULONG allocations = HxPoolMark() - before;
        if (wrote == 0) {
            state.SkipWithError("the render pass wrote nothing");
            ok = false;
        } else {
            static bool printed = false;
            if (!printed) {
                printed = true;
                PrintPoolByTag(mark);
                std::printf("First render pass: %lu pool allocations, %.0f us\n",
                            static_cast<unsigned long>(allocations), firstUs);
                stage_clock::PrintShares(pass);
            }
        }
    }
    if (ok) {
        frames = 0;
        double longest = 0.0;
        for (auto _ : state) {
            // A second of device time, pass after pass; the longest single pass is kept.
            const size_t until = frames + kRate;
            while (frames < until) {
                const auto start = std::chrono::steady_clock::now();
                const size_t wrote = pass();
                longest = std::max(longest, std::chrono::duration<double, std::micro>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
                if (wrote == 0) {
                    break;
                }
            }
        }
        state.counters["x realtime"] =
            benchmark::Counter(double(frames) / kRate, benchmark::Counter::kIsRate);
        state.counters["s/128 frames"] = benchmark::Counter(
            double(frames) / kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["longest pass us"] = longest;
    }
    for (IVoiceControl* v : voices) {
        v->Stop();
        v->Release();
    }
    for (IUnknown* s : streams) {
        s->Release();
    }
    if (filter) {
        filter->CloseStreamManager();
        filter->Release();
    }
    host->Release();
    for (CLoopSource* s : sources) {
        delete s;
    }
}
// Five repetitions; the slowest one's real-time factor is the one to quote.
BENCHMARK(BM_WholeFilter)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                            return *std::min_element(v.begin(), v.end());
                        })
    ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    });

// The plain copy the render tool makes of a stereo file: one 16-bit stereo 48000 Hz stream
// through the filter as the tool sets it up by default (stereo, no effect switched on), with
// each stage's share of the filter's time printed after set-up.
void BM_PlainCopy(benchmark::State& state) {
    state.SetLabel("stereo 48k s16, 1 stereo stream, no effect");
    CTestFilterHost* host = new CRebuildingHost;
    IEffectFilter* filter = nullptr;
    if (CreateWdmDriverContext(&filter, host, nullptr) != S_OK) {
        state.SkipWithError("no filter");
        host->Release();
        return;
    }
    bool ok = filter->Initialize(65, 65, 0, 0, -1, 0, 0, 192000, 192000, 30) == S_OK &&
              filter->SetMixChannels(8) == S_OK && filter->SetEnvironment(0) == S_OK &&
              filter->SetOutputSampleFormat(0) == S_OK &&
              filter->OpenStreamManager(kRate, kSpeakerStereo, 0) == S_OK;
    const WAVEFORMATEXTENSIBLE f = Pcm16(2, kRate);
    CLoopSource source(2, kRate, 7);
    IUnknown* stream = nullptr;
    IVoiceControl* voice = nullptr;
    void* p = nullptr;
    ok = ok && SUCCEEDED(filter->CreateStream(&stream, &source, &f.Format, 0, 0, nullptr)) &&
         SUCCEEDED(stream->QueryInterface(IID_IVoiceControl, &p));
    voice = static_cast<IVoiceControl*>(p);
    ok = ok && SUCCEEDED(voice->Play());
    size_t frames = 0;
    auto pass = [&] {
        const ULONG queued = RenderPass(filter, host);
        frames += queued;
        return queued;
    };
    if (!ok) {
        state.SkipWithError("filter set-up failed");
    } else if (pass() == 0) {
        state.SkipWithError("the render pass wrote nothing");
        ok = false;
    } else {
        static bool printed = false;
        if (!printed) {
            printed = true;
            stage_clock::PrintShares(pass);
        }
    }
    if (ok) {
        frames = 0;
        for (auto _ : state) {
            const size_t until = frames + kRate;
            while (frames < until && pass() != 0) {
            }
        }
        state.counters["x realtime"] =
            benchmark::Counter(double(frames) / kRate, benchmark::Counter::kIsRate);
    }
    if (voice) {
        voice->Stop();
        voice->Release();
    }
    if (stream) {
        stream->Release();
    }
    filter->CloseStreamManager();
    filter->Release();
    host->Release();
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

// HX_DISPATCH=avx2|best|sse2 fixes the path of the signal primitives and engines, as in
// bench_peers; without it the best path of the processor runs.
bool SetDispatch(const char* level) {
    Ipp64u have = 0;
    ippGetCpuFeatures(&have, nullptr);
    if (std::strcmp(level, "best") == 0) {
        return ippSetCpuFeatures(have) == ippStsNoErr;
    }
    if (std::strcmp(level, "avx2") == 0) {
        return (have & ippCPUID_AVX2) &&
               ippSetCpuFeatures(have & ~Ipp64u(ippCPUID_AVX512F)) == ippStsNoErr;
    }
    if (std::strcmp(level, "sse2") == 0) {
        return ippSetCpuFeatures(have & ~Ipp64u(ippCPUID_AVX512F | ippCPUID_AVX2)) == ippStsNoErr;
    }
    return false;
}

const char* DispatchName() {
    const Ipp64u f = ippGetEnabledCpuFeatures();
    return (f & ippCPUID_AVX512F) ? "avx512" : (f & ippCPUID_AVX2) ? "avx2" : "sse2";
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* level = std::getenv("HX_DISPATCH")) {
        if (!SetDispatch(level)) {
            std::fprintf(stderr, "bench_fx_chain: HX_DISPATCH=%s: no such path here\n", level);
            return 2;
        }
    }
    benchmark::AddCustomContext("dispatch", DispatchName());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
