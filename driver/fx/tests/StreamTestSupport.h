// Stand-ins and a fixture for the stream manager's tests: a wave stream's data source that
// hands out a test's frames, wave formats, and a filter initialised as the miniport does.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/IStreamDataSource.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"
#include "driver/fx/tests/FilterTestSupport.h"

// The wave stream side of a voice: ReadFrames copies the next frames of `bytes` (silence once
// they run out) and counts what was asked.
class CTestDataSource : public IStreamDataSource {
public:
    explicit CTestDataSource(ULONG frameBytes) : m_nFrameBytes(frameBytes) {}
    virtual ~CTestDataSource() = default;

    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    void ReadFrames(PVOID destination, ULONG frames) override {
        BYTE* out = static_cast<BYTE*>(destination);
        const size_t want = size_t(frames) * m_nFrameBytes;
        const size_t have = m_nAt < bytes.size() ? bytes.size() - m_nAt : 0;
        const size_t n = want < have ? want : have;
        if (n) {
            std::memcpy(out, bytes.data() + m_nAt, n);
        }
        std::memset(out + n, 0, want - n);
        m_nAt += n;
        framesRead += frames;
        ++reads;
    }
    HRESULT AttachControl(IUnknown* control) override {
        attached = control;
        return attachResult;
    }

    // Appends frames of 16-bit samples.
    void Push16(std::initializer_list<int> samples) {
        for (int s : samples) {
            const SHORT v = SHORT(s);
            const BYTE* b = reinterpret_cast<const BYTE*>(&v);
            bytes.insert(bytes.end(), b, b + 2);
        }
    }

    std::vector<BYTE> bytes;
    ULONG framesRead = 0;
    ULONG reads = 0;
    IUnknown* attached = nullptr;
    HRESULT attachResult = S_OK;

private:
    ULONG m_nFrameBytes;
    size_t m_nAt = 0;
};

inline WAVEFORMATEXTENSIBLE PcmFormat(ULONG channels, ULONG rate, ULONG bits, ULONG mask = 0,
                                      bool extensible = false) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    f.Format.nChannels = WORD(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = WORD(bits);
    f.Format.nBlockAlign = WORD(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    if (extensible) {
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = WORD(bits);
        f.dwChannelMask = mask;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
}

// The wave miniport's host as a graph rebuild sees it: the sink of the graph that was torn
// down goes when the filter asks for the next one.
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

// A filter set up as the wave miniport does, with helpers to open it and to make voices.
class StreamManagerFixture : public FilterTest {
protected:
    void SetUp() override {
        host = new CRebuildingHost;
        ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
        context = static_cast<CWdmDriverContext*>(filter);
        block = context->ParamBlock();
        ASSERT_EQ(filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30), S_OK);
        ASSERT_EQ(filter->SetMixChannels(8), S_OK);
    }
    void TearDown() override {
        for (IUnknown* v : m_Voices) {
            v->Release();
        }
        m_Voices.clear();
        for (CTestDataSource* s : m_Sources) {
            delete s;
        }
        m_Sources.clear();
        FilterTest::TearDown();
    }

    // A voice of `kind` for the format; null when the filter refuses it (result in *hr).
    CVoiceBase* MakeVoice(const WAVEFORMATEXTENSIBLE& f, ULONG kind = kVoiceKindStream,
                          ULONG threeD = 0, HRESULT* hr = nullptr,
                          CTestDataSource** sourceOut = nullptr) {
        CTestDataSource* source = new CTestDataSource(f.Format.nBlockAlign);
        m_Sources.push_back(source);
        IUnknown* out = nullptr;
        const WAVEFORMATEX* wf = &f.Format;
        HRESULT r;
        switch (kind) {
            case kVoiceKindMultichannel:
                r = filter->CreateMultichannelStream(&out, source, wf, nullptr);
                break;
            case kVoiceKindStereo:
                r = filter->CreateStereoStream(&out, source, wf, nullptr);
                break;
            default:
                r = filter->CreateStream(&out, source, wf, threeD, 0, nullptr);
                break;
        }
        if (hr) {
            *hr = r;
        }
        if (sourceOut) {
            *sourceOut = source;
        }
        if (FAILED(r) || !out) {
            return nullptr;
        }
        m_Voices.push_back(out);
        return static_cast<CVoiceBase*>(static_cast<IVoiceControl*>(out));
    }

    // Connections on the bus group of `rate` of a node.
    static ULONG Connections(CRateAdaptNode* node, ULONG rate) {
        if (!node) {
            return 0;
        }
        CHalfBandStage* stage = node->StageForRate(rate);
        return stage ? stage->Sources().Count() : 0;
    }

    std::vector<IUnknown*> m_Voices;
    std::vector<CTestDataSource*> m_Sources;
};
