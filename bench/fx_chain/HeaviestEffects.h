// The set-up of bench_fx_chain's whole-filter case, shared with bench_sim_frame: the streams'
// data, and the heaviest combination of effects that can be on together on headphones at
// 48000 Hz, switched on through the effects filter's setters (bench_sim_frame switches the same
// set on in the driver's own filter).
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <ksmedia.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/IEffectFilter.h"
#include "driver/fx/interfaces/IStreamDataSource.h"
#include "driver/fx/tests/TestFilterHost.h"

namespace fx_chain_bench {

// A wave stream's data source that plays `seconds` of 16-bit noise (more low than high) at
// -20 dBFS over and over.
class CLoopSource : public IStreamDataSource {
public:
    CLoopSource(ULONG channels, ULONG rate, unsigned seed) : m_nChannels(channels) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        m_Samples.resize(size_t(rate) * channels);
        std::vector<float> lp(channels, 0.0f);
        for (size_t i = 0; i < m_Samples.size(); ++i) {
            float& v = lp[i % channels];
            v = 0.95f * v + 0.05f * noise(rng);
            m_Samples[i] = SHORT(std::clamp(v * 3000.0f * 3.0f, -32767.0f, 32767.0f));
        }
    }
    virtual ~CLoopSource() = default;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void ReadFrames(PVOID destination, ULONG frames) override {
        SHORT* out = static_cast<SHORT*>(destination);
        for (size_t n = size_t(frames) * m_nChannels; n > 0;) {
            const size_t take = std::min(n, m_Samples.size() - m_nAt);
            std::memcpy(out, m_Samples.data() + m_nAt, take * sizeof(SHORT));
            out += take;
            n -= take;
            m_nAt = (m_nAt + take) % m_Samples.size();
        }
    }
    HRESULT AttachControl(IUnknown*) override { return S_OK; }

private:
    ULONG m_nChannels;
    std::vector<SHORT> m_Samples;
    size_t m_nAt = 0;
};

inline WAVEFORMATEXTENSIBLE Pcm16(ULONG channels, ULONG rate) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    f.Format.nChannels = WORD(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = WORD(channels * 2);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    if (channels > 2) {
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = 16;
        f.dwChannelMask = channels == 8 ? 0x63F : 0x3F;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
}

template <class I>
inline I* Query(IEffectFilter* filter, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(filter->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

// Every effect that can run with the others on headphones: karaoke with key shift and vocal
// fading, Dolby Headphone (the heaviest virtualiser; only one runs), the equaliser with its
// meter, the speaker shifter, smart volume, Virtual Bass, Adaptive Volume, voice clarity and
// brilliance, and dither on the 16-bit output. The global reverb comes on once the stream
// manager is open (ApplyConcertHall).
inline bool SwitchEverythingOn(IEffectFilter* filter) {
    bool ok = true;
    auto check = [&](HRESULT hr) { ok = ok && SUCCEEDED(hr); };
    if (IKaraoke* k = Query<IKaraoke>(filter, IID_IKaraoke)) {
        check(k->EnableKaraoke(1));
        check(k->SetKeyShiftLevel(3));
        check(k->EnableKeyShift(1));
        check(k->SetVocalFadingLevel(50));
        check(k->EnableVocalFading(1));
        k->Release();
    } else {
        ok = false;
    }
    if (IDolbyHeadphone* d = Query<IDolbyHeadphone>(filter, IID_IDolbyHeadphone)) {
        check(d->SetDolbyHeadphoneRoom(1));
        check(d->EnableDolbyHeadphone(1));
        d->Release();
    } else {
        ok = false;
    }
    if (IEqualizer* eq = Query<IEqualizer>(filter, IID_IEqualizer)) {
        for (ULONG band = 0; band < 10; ++band) {
            check(eq->SetBandGain(band, LONG(band % 2 ? 3 : -3) * 65536));
        }
        check(eq->EnableEq(1));
        eq->Release();
    } else {
        ok = false;
    }
    check(filter->EnableLevelMeter(1));
    if (ISpeakerPlacement* sp = Query<ISpeakerPlacement>(filter, IID_ISpeakerPlacement)) {
        check(sp->SetReferenceDistance(1.0f));
        check(sp->SetSpeakerPosition(0, -1.0f, 0.0f, 1.2f));
        check(sp->SetSpeakerPosition(1, 1.0f, 0.0f, 0.8f));
        check(sp->SetPlacementMode(1));
        sp->Release();
    } else {
        ok = false;
    }
    if (ISmartVolume* sv = Query<ISmartVolume>(filter, IID_ISmartVolume)) {
        check(sv->SetSmartVolume(1));
        sv->Release();
    } else {
        ok = false;
    }
    check(filter->SetLevelCeilingDb(-3 * 65536));
    if (IEnhancementEffects* fx = Query<IEnhancementEffects>(filter, IID_IEnhancementEffects)) {
        check(fx->SetVirtualBassA(5));
        check(fx->SetVirtualBassB(150));
        check(fx->EnableVirtualBass(1));
        check(fx->SetAdaptiveVolumeA(50));
        check(fx->EnableAdaptiveVolume(1));
        check(fx->SetVoiceClarityA(5));
        check(fx->EnableVoiceClarity(1));
        check(fx->SetAudioBrilliant(5));
        check(fx->EnableAudioBrilliant(1));
        fx->Release();
    } else {
        ok = false;
    }
    check(filter->EnableDither(1));
    return ok;
}

// The global reverb with a concert-hall-like record, as the control path sets it once the
// stream manager is open; it rebuilds the graph, so the device sink is asked for again.
inline bool ApplyConcertHall(IEffectFilter* filter) {
    IGlobalReverb* reverb = Query<IGlobalReverb>(filter, IID_IGlobalReverb);
    if (!reverb) {
        return false;
    }
    const I3dl2ListenerRecord hall = {-1000, -500, 0.0f,  3.92f,  0.7f,   -1230,
                                      0.02f, -2,   0.03f, 100.0f, 100.0f, 5000.0f};
    const HRESULT hr = reverb->SetGlobalReverb(&hall, 0x3);
    reverb->Release();
    return SUCCEEDED(hr);
}

// The device's host: a graph rebuild asks for a new sink while the old one is still held.
class CRebuildingHost : public CTestFilterHost {
public:
    NTSTATUS CreateRenderOutput(ULONG type, IUnknown** out, IUnknown* source,
                                const WaveFormatRecord* format, PVOID context) override {
        if (type == kHostRequestRenderSink) {
            ReleaseSink();
        }
        return CTestFilterHost::CreateRenderOutput(type, out, source, format, context);
    }
};

}  // namespace fx_chain_bench
