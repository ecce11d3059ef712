#include "tools/hx70-render/FilterRender.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <wdm.h>

#include "driver/fx/IVoiceControl.h"
#include "driver/fx/RenderChain.h"
#include "driver/fx/WdmDriverContext.h"
#include "driver/fx/tests/TestFilterHost.h"
#include "tools/hx70-render/FormatChainRender.h"

namespace {

// The wave stream's side of the voice: hands out the input's frames, then silence.
class CBufferSource : public IStreamDataSource {
public:
    CBufferSource(const std::vector<uint8_t>& data, size_t frameBytes)
        : m_Data(data), m_nFrameBytes(frameBytes) {}
    virtual ~CBufferSource() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the renderer's stack for the whole render.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    void ReadFrames(PVOID destination, ULONG frames) override {
        BYTE* out = static_cast<BYTE*>(destination);
        const size_t want = size_t(frames) * m_nFrameBytes;
        const size_t have = m_nAt < m_Data.size() ? m_Data.size() - m_nAt : 0;
        const size_t n = want < have ? want : have;
        if (n) {
            std::memcpy(out, m_Data.data() + m_nAt, n);
        }
        std::memset(out + n, 0, want - n);
        m_nAt += n;
    }
    HRESULT AttachControl(IUnknown*) override { return S_OK; }

private:
    const std::vector<uint8_t>& m_Data;
    size_t m_nFrameBytes;
    size_t m_nAt = 0;
};

// Voices play integer PCM: float input becomes 32-bit samples.
AudioBuffer AsPcm(const AudioBuffer& in) {
    if (in.sample != SampleKind::F32) {
        return in;
    }
    AudioBuffer out;
    out.rate = in.rate;
    out.channels = in.channels;
    out.sample = SampleKind::S32;
    const size_t n = in.data.size() / 4;
    out.data.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, &in.data[i * 4], 4);
        v = v != v ? 0.0f : v;
        const double scaled = std::fmax(-1.0, std::fmin(double(v), 1.0)) * 2147483647.0;
        const int32_t s = int32_t(std::lrint(scaled));
        std::memcpy(&out.data[i * 4], &s, 4);
    }
    return out;
}

ULONG SampleFormatCode(SampleKind kind) {
    switch (kind) {
        case SampleKind::S16:
            return 0;
        case SampleKind::S24:
            return 1;
        case SampleKind::S32:
            return 2;  // the 24-bit value in the upper three bytes
        default:
            return 5;
    }
}

const char* SpeakerName(unsigned long code) {
    switch (code) {
        case 1:
            return "headphones";
        case 2:
            return "stereo";
        case 3:
            return "quad";
        case 4:
            return "two speakers";
        case 5:
            return "surround";
        case 6:
            return "5.1";
        case 7:
            return "7.1";
        default:
            return "?";
    }
}

template <class I>
I* Query(IEffectFilter* filter, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(filter->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

bool Check(HRESULT hr, const char* what, std::string* error) {
    if (FAILED(hr)) {
        char text[128];
        std::snprintf(text, sizeof(text), "%s failed (0x%08X)", what, unsigned(hr));
        *error = text;
        return false;
    }
    return true;
}

// Switches the target's effects on through the setter interfaces, before the stream manager
// opens (as the miniport's effect-setting nodes push their stored values).
bool SwitchEffectsOn(IEffectFilter* filter, const FilterTarget& t, std::string* stages,
                     std::string* error) {
    auto add = [&](const std::string& s) { *stages += (stages->empty() ? "" : ", ") + s; };
    if (t.sfx >= 0) {
        ISfxEffect* sfx = Query<ISfxEffect>(filter, IID_ISfxEffect);
        bool ok = sfx && Check(sfx->SetSFXMode(ULONG(t.sfx)), "SetSFXMode", error) &&
                  Check(t.sfx == 1 ? sfx->SetSFXHpRoom(ULONG(t.sfxRoom))
                                   : sfx->SetSFXSpkRoom(ULONG(t.sfxRoom)),
                        "the SFX room", error) &&
                  Check(sfx->SetSfxLevel(FLOAT(t.sfxLevel)), "SetSfxLevel", error) &&
                  Check(sfx->EnableSfx(1), "EnableSfx", error);
        if (sfx) {
            sfx->Release();
        }
        if (!ok) {
            return false;
        }
        add(std::string("surround headphone (") + (t.sfx == 1 ? "headphone" : "speaker") +
            " mode, room " + std::to_string(t.sfxRoom) + ")");
    }
    IEnhancementEffects* fx = Query<IEnhancementEffects>(filter, IID_IEnhancementEffects);
    if (!fx) {
        *error = "no enhancement interface";
        return false;
    }
    if (t.virtualBass >= 0) {
        fx->SetVirtualBassMode(t.bassMode);
        fx->SetVirtualBassA(t.virtualBass);
        fx->SetVirtualBassB(t.bassCutoff);
        fx->EnableVirtualBass(1);
        add("Virtual Bass (level " + std::to_string(t.virtualBass) + ", " +
            std::to_string(t.bassCutoff) + " Hz)");
    }
    if (t.adaptiveVolume >= 0) {
        fx->SetAdaptiveVolumeA(t.adaptiveVolume);
        fx->EnableAdaptiveVolume(1);
        add("Adaptive Volume (level " + std::to_string(t.adaptiveVolume) + ")");
    }
    if (t.voiceClarity >= 0) {
        fx->SetVoiceClarityA(t.voiceClarity);
        fx->EnableVoiceClarity(1);
        add("Voroz Evovaru (level " + std::to_string(t.voiceClarity) + ")");
    }
    if (t.brilliance >= 0) {
        fx->SetAudioBrilliant(t.brilliance);
        fx->EnableAudioBrilliant(1);
        add("Vived Idazudero (level " + std::to_string(t.brilliance) + ")");
    }
    fx->Release();
    if (t.dither) {
        add("dither");
    }
    return true;
}

}  // namespace

int SpeakerCodeChannels(unsigned long code) {
    switch (code) {
        case 3:
        case 5:
            return 4;
        case 6:
        case 19:
        case 20:
            return 6;
        case 7:
            return 8;
        default:
            return 2;
    }
}

bool RenderThroughFilter(const AudioBuffer& in, const FilterTarget& target, AudioBuffer* out,
                         FilterReport* report, std::string* error) {
    const AudioBuffer pcm = AsPcm(in);
    const WAVEFORMATEXTENSIBLE format = MakeChainFormat(pcm.rate, pcm.channels, pcm.sample);
    CBufferSource source(pcm.data, pcm.BytesPerSample() * size_t(pcm.channels));

    CTestFilterHost* host = new CTestFilterHost;
    IEffectFilter* filter = nullptr;
    IUnknown* stream = nullptr;
    IVoiceControl* voice = nullptr;
    bool ok =
        Check(CreateWdmDriverContext(&filter, host, nullptr), "CreateWdmDriverContext", error);
    // The wave miniport's set-up of its filter.
    ok = ok && Check(filter->Initialize(65, 65, 0, 0, -1, target.environment ? 1 : 0, 0, 192000,
                                        192000, 30),
                     "Initialize", error);
    ok = ok && Check(filter->SetMixChannels(8), "SetMixChannels", error);
    ok = ok && Check(filter->SetEnvironment(target.environment ? 1 : 0), "SetEnvironment", error);
    ok = ok && Check(filter->SetOutputSampleFormat(SampleFormatCode(target.sample)),
                     "SetOutputSampleFormat", error);
    ok = ok && Check(filter->EnableDither(target.dither ? 1 : 0), "EnableDither", error);
    ok = ok && Check(filter->EnableUpmix(target.upmix ? 1 : 0), "EnableUpmix", error);
    std::string stages;
    ok = ok && SwitchEffectsOn(filter, target, &stages, error);
    ok = ok && Check(filter->OpenStreamManager(ULONG(target.rate), ULONG(target.speakerCode), 0),
                     "OpenStreamManager", error);
    // The input becomes a stream of the stream manager with its own format.
    if (ok) {
        HRESULT hr = filter->CreateStream(&stream, &source, &format.Format, 0, 0, nullptr);
        if (FAILED(hr) && (pcm.channels == 6 || pcm.channels == 8)) {
            hr = filter->CreateMultichannelStream(&stream, &source, &format.Format, nullptr);
        }
        ok = Check(hr, "CreateStream", error);
    }
    if (ok) {
        void* p = nullptr;
        ok = Check(stream->QueryInterface(IID_IVoiceControl, &p), "the stream's control", error);
        voice = static_cast<IVoiceControl*>(p);
    }
    ok = ok && Check(voice->Play(), "Play", error);

    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    const int channels = SpeakerCodeChannels(target.speakerCode);
    out->rate = target.rate;
    out->channels = channels;
    out->sample = target.sample;
    out->data.clear();
    const size_t frameBytes = BytesPerSample(target.sample) * size_t(channels);
    const size_t wanted = size_t((unsigned long long)pcm.Frames() * target.rate / pcm.rate);
    size_t have = 0;
    if (ok) {
        out->data.resize(wanted * frameBytes);
        report->internalRate = context->InternalRate();
        const CRenderChain* chain = context->RenderChain();
        char text[256];
        std::snprintf(text, sizeof(text),
                      "%s (code %lu), %d channels at %lu Hz from a %lu Hz chain",
                      SpeakerName(target.speakerCode), target.speakerCode, channels, target.rate,
                      (unsigned long)context->InternalRate());
        report->chain = text;
        report->chain += "; stages: " + (stages.empty() ? std::string("none") : stages);
        if (!chain) {
            *error = "the stream manager built no render chain";
            ok = false;
        }
    }
    while (ok && have < wanted) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
        ++report->passes;
        CTestRenderSink* sink = host->Sink();
        const ULONG queued = sink ? sink->QueuedFrames() : 0;
        if (queued == 0) {
            *error = "the render pass wrote nothing";
            ok = false;
            break;
        }
        const ULONG take = ULONG(std::min<size_t>(queued, wanted - have));
        have += sink->Play(out->data.data() + have * frameBytes, take);
        sink->Drain(queued - take);  // past the input's length the device still plays
    }
    report->framesIn = pcm.Frames();
    report->framesOut = have;

    if (voice) {
        voice->Stop();
        voice->Release();
    }
    if (stream) {
        stream->Release();
    }
    if (filter) {
        filter->CloseStreamManager();
        filter->Release();
    }
    host->Release();
    return ok;
}
