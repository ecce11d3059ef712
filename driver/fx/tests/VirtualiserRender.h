// One 7.1 16-bit stream through the whole filter into a headphone device with float samples,
// with one virtualiser of the layout stage on: the set-up of the wave miniport, the stream
// manager's voice and the render passes as the miniport runs them. The announcement and head
// response tests share it.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/IVoiceControl.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/tests/StreamTestSupport.h"
#include "driver/fx/tests/TestFilterHost.h"

namespace vrender {

constexpr ULONG kRate = 48000;

struct Virtualiser {
    const char* name;
    std::function<HRESULT(IEffectFilter*)> enable;
    // The render chain's engine that must exist once the stream manager is open.
    std::function<bool(const CRenderChain*)> built;
    bool speakers = false;  // plays on two speakers (else on headphones)
    // Renders the back pair as sources of their own. Surround headphone and Dolby Headphone
    // pan each back channel between their two side sources (0.871 and 0.49), which leaves a
    // back source without an interaural delay of its own.
    bool ownBacks = true;
};

template <class I>
I* Query(IEffectFilter* filter, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(filter->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

template <class I, class F>
HRESULT With(IEffectFilter* filter, REFIID iid, F f) {
    I* i = Query<I>(filter, iid);
    if (!i) {
        return E_NOINTERFACE;
    }
    const HRESULT hr = f(i);
    i->Release();
    return hr;
}

// The headphone virtualisers of the layout stage, each in its default room.
inline const std::vector<Virtualiser>& Virtualisers() {
    static const std::vector<Virtualiser> list = {
        {"surround headphone",
         [](IEffectFilter* f) {
             return With<ISfxEffect>(f, IID_ISfxEffect, [](ISfxEffect* s) {
                 HRESULT hr = s->SetSFXMode(1);
                 hr = SUCCEEDED(hr) ? s->SetSFXHpRoom(1) : hr;
                 return SUCCEEDED(hr) ? s->EnableSfx(1) : hr;
             });
         },
         nullptr, false, false},
        {"Dolby Headphone",
         [](IEffectFilter* f) {
             return With<IDolbyHeadphone>(f, IID_IDolbyHeadphone, [](IDolbyHeadphone* d) {
                 const HRESULT hr = d->SetDolbyHeadphoneRoom(1);
                 return SUCCEEDED(hr) ? d->EnableDolbyHeadphone(1) : hr;
             });
         },
         [](const CRenderChain* c) { return c->DolbyHeadphone() != nullptr; }, false, false},
        {"Dolby Headphone V2",
         [](IEffectFilter* f) {
             return With<IDolbyHeadphoneV2>(f, IID_IDolbyHeadphoneV2, [](IDolbyHeadphoneV2* d) {
                 return d->EnableDolbyHeadphoneV2(1);
             });
         },
         [](const CRenderChain* c) { return c->DolbyHeadphoneV2() != nullptr; }},
        {"virtual surround for headphones",
         [](IEffectFilter* f) {
             return With<IVirtualSurroundHp>(f, IID_IVirtualSurroundHp, [](IVirtualSurroundHp* v) {
                 return v->EnableVirtualSurroundHp(1);
             });
         },
         nullptr},
    };
    return list;
}

// The virtualisers for two speakers, each with its crosstalk canceller.
inline const std::vector<Virtualiser>& SpeakerVirtualisers() {
    static const std::vector<Virtualiser> list = {
        {"surround headphone, speaker mode",
         [](IEffectFilter* f) {
             return With<ISfxEffect>(f, IID_ISfxEffect, [](ISfxEffect* s) {
                 HRESULT hr = s->SetSFXMode(0);
                 hr = SUCCEEDED(hr) ? s->SetSFXSpkRoom(1) : hr;
                 return SUCCEEDED(hr) ? s->EnableSfx(1) : hr;
             });
         },
         nullptr, true},
        {"Dolby Headphone, two speakers",
         [](IEffectFilter* f) {
             return With<IDolbySpeakerVirtualizer>(
                 f, IID_IDolbySpeakerVirtualizer, [](IDolbySpeakerVirtualizer* d) {
                     const HRESULT hr = d->SetDolbySpeakerRoom(4);
                     return SUCCEEDED(hr) ? d->EnableDolbySpeaker(1) : hr;
                 });
         },
         [](const CRenderChain* c) { return c->DolbyHeadphone() != nullptr; }, true},
        {"virtual surround for speakers",
         [](IEffectFilter* f) {
             return With<IVirtualSurroundSpk>(
                 f, IID_IVirtualSurroundSpk,
                 [](IVirtualSurroundSpk* v) { return v->EnableVirtualSurroundSpk(1); });
         },
         nullptr, true},
    };
    return list;
}

inline std::string TestName(size_t index) {
    std::string name = Virtualisers()[index].name;
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// Renders `pcm` (interleaved 8-channel 16-bit frames in WAV 7.1 order: FL FR FC LFE BL BR SL
// SR) through the filter with `v` on; the interleaved stereo output, as many frames as the
// input. Fails the calling test (and returns what it has) when a step fails.
inline std::vector<float> Render(const Virtualiser& v, const std::vector<SHORT>& pcm) {
    const size_t wanted = pcm.size() / 8;
    std::vector<float> out(wanted * 2, 0.0f);
    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Read(filterdata::CommittedFile()));
    CTestFilterHost* host = new CTestFilterHost;
    IEffectFilter* filter = nullptr;
    EXPECT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
    if (!filter) {
        host->Release();
        return out;
    }
    EXPECT_EQ(filter->Initialize(65, 65, 0, 0, -1, 0, 0, 192000, 192000, 30), S_OK);
    EXPECT_EQ(filter->SetMixChannels(8), S_OK);
    EXPECT_EQ(filter->SetOutputSampleFormat(5), S_OK);
    EXPECT_EQ(v.enable(filter), S_OK);
    EXPECT_EQ(filter->OpenStreamManager(
                  kRate, ULONG(v.speakers ? kSpeakerTwoSpeakers : kSpeakerHeadphones), 0),
              S_OK);
    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    const CRenderChain* chain = context->RenderChain();
    EXPECT_NE(chain, nullptr);
    if (chain && v.built) {
        EXPECT_TRUE(v.built(chain)) << "no engine (filter data file?)";
    }

    const WAVEFORMATEXTENSIBLE format = PcmFormat(8, kRate, 16, 0x63F, true);
    CTestDataSource source(format.Format.nBlockAlign);
    source.bytes.resize(pcm.size() * sizeof(SHORT));
    std::memcpy(source.bytes.data(), pcm.data(), source.bytes.size());
    IUnknown* voiceUnknown = nullptr;
    HRESULT hr = filter->CreateStream(&voiceUnknown, &source, &format.Format, 0, 0, nullptr);
    if (FAILED(hr)) {
        hr = filter->CreateMultichannelStream(&voiceUnknown, &source, &format.Format, nullptr);
    }
    EXPECT_EQ(hr, S_OK);
    IVoiceControl* voice = nullptr;
    if (SUCCEEDED(hr)) {
        void* p = nullptr;
        EXPECT_EQ(voiceUnknown->QueryInterface(IID_IVoiceControl, &p), S_OK);
        voice = static_cast<IVoiceControl*>(p);
    }
    if (voice) {
        EXPECT_EQ(voice->Play(), S_OK);
        // Render passes as the miniport runs them, the device playing out what each queued.
        size_t have = 0;
        while (have < wanted) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            filter->Render();
            KeLowerIrql(old);
            CTestRenderSink* sink = host->Sink();
            const ULONG queued = sink ? sink->QueuedFrames() : 0;
            if (queued == 0) {
                ADD_FAILURE() << "the render pass wrote nothing";
                break;
            }
            const ULONG take = ULONG(std::min<size_t>(queued, wanted - have));
            have += sink->Play(reinterpret_cast<BYTE*>(out.data() + have * 2), take);
            sink->Drain(queued - take);
        }
        voice->Stop();
        voice->Release();
    }
    if (voiceUnknown) {
        voiceUnknown->Release();
    }
    filter->CloseStreamManager();
    filter->Release();
    host->Release();
    return out;
}

}  // namespace vrender
