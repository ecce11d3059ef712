// The render chain over 10 s of an eight-channel 48000 Hz mix, block by block as the stream
// manager's render pass drives it: the pull from the master node (a stand-in that copies the
// prepared mix), every stage that is on, and the write into a cyclic device buffer. Reported:
// seconds per 128-frame block and the real-time factor of one core (seconds of audio per second
// of processing).
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <wdm.h>

#include "driver/fx/EffectParamBlock.h"
#include "driver/fx/RenderChain.h"
#include "driver/fx/WdmDriverContext.h"
#include "driver/fx/tests/TestFilterHost.h"

namespace {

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
};

const Config kConfigs[] = {
    {"7.1 48k s16 plain", 7, 48000, 0, false, false, false, false},
    {"7.1 192k s24 (4x)", 7, 192000, 1, false, false, false, false},
    {"5.1 96k s16 (2x) dither", 6, 96000, 0, true, false, false, false},
    {"stereo 8k s16 (6:1) dither", 2, 8000, 0, true, false, false, false},
    {"headphones 48k SFX", 1, 48000, 5, false, true, false, false},
    {"headphones 48k SFX+VB+AV dither", 1, 48000, 0, true, true, true, true},
    {"7.1 48k VB+AV", 7, 48000, 5, false, false, true, true},
};

void BM_RenderChain(benchmark::State& state) {
    const Config& config = kConfigs[state.range(0)];
    state.SetLabel(config.name);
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

}  // namespace

BENCHMARK_MAIN();
