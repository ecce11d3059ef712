// A device for runs that rebuild the filter's graph while it renders: every graph build gets a
// new sink that plays each block as it lands and counts what it saw. The stress test and the
// effect-filter fuzzer share it.
#pragma once

#include <atomic>
#include <cmath>
#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/tests/TestFilterHost.h"

// What the device saw, shared by every sink of the run.
struct DeviceTally {
    std::atomic<ULONGLONG> frames{0};
    std::atomic<ULONGLONG> floatSamples{0};
    std::atomic<ULONGLONG> nonFinite{0};
};

// A device that plays every block as soon as it lands, on the render thread, and checks the
// samples of float output.
class CPlayingSink : public CTestRenderSink {
public:
    CPlayingSink(DeviceTally* tally, bool floatOutput) : m_pTally(tally), m_bFloat(floatOutput) {}

    HRESULT Process() override {
        const HRESULT hr = CTestRenderSink::Process();
        const ULONG align = Format().Format.nBlockAlign;
        const ULONG chunk = align ? ULONG(sizeof(m_aScratch) / align) : 0;
        ULONG n;
        while (chunk && (n = Play(m_aScratch, chunk)) != 0) {
            m_pTally->frames += n;
            if (m_bFloat) {
                const ULONG samples = n * align / 4;
                ULONG bad = 0;
                for (ULONG i = 0; i < samples; ++i) {
                    float v;
                    std::memcpy(&v, m_aScratch + 4 * i, 4);
                    bad += std::isfinite(v) ? 0 : 1;
                }
                m_pTally->floatSamples += samples;
                m_pTally->nonFinite += bad;
            }
        }
        return hr;
    }

private:
    DeviceTally* m_pTally;
    bool m_bFloat;
    BYTE m_aScratch[512 * 8 * 4];
};

// The wave miniport's host: each graph build gets a new playing sink, the old one goes (the
// graph that used it is torn down by then).
class CPlayingFilterHost : public IFilterHost {
public:
    explicit CPlayingFilterHost(DeviceTally* tally) : m_pTally(tally) {}
    virtual ~CPlayingFilterHost() { DropSink(); }

    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    NTSTATUS CreateRenderOutput(ULONG type, IUnknown** out, IUnknown* source,
                              const WaveFormatRecord* format, PVOID) override {
        if (type != kHostRequestRenderSink) {
            return STATUS_NOT_IMPLEMENTED;
        }
        DropSink();
        if (!format || !out || !m_pFilter) {
            return STATUS_UNSUCCESSFUL;
        }
        // Format 5 is float on the device; the chain takes the same word at this build.
        const bool isFloat = m_pFilter->ParamBlock()->m_nOutputSampleFormat == 5;
        CPlayingSink* sink = new CPlayingSink(m_pTally, isFloat);
        if (!sink) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        sink->AddRef();
        if (!sink->Init(*format)) {
            sink->Release();
            return STATUS_UNSUCCESSFUL;
        }
        if (source) {
            void* graph = nullptr;
            if (SUCCEEDED(source->QueryInterface(IID_IDspGraph, &graph))) {
                sink->SetSource(static_cast<IUnknown*>(graph), static_cast<IDspGraph*>(graph));
                static_cast<IUnknown*>(graph)->Release();
            }
        }
        m_pSink = sink;
        sink->AddRef();
        *out = sink;
        return STATUS_SUCCESS;
    }
    NTSTATUS NotifySpeakerConfig(ULONG) override { return STATUS_SUCCESS; }

    void SetFilter(CWdmDriverContext* filter) { m_pFilter = filter; }
    void DropSink() {
        if (m_pSink) {
            m_pSink->Release();
            m_pSink = nullptr;
        }
    }

private:
    DeviceTally* m_pTally;
    CWdmDriverContext* m_pFilter = nullptr;
    CPlayingSink* m_pSink = nullptr;
};
