/*
 * Creates the effects filter, wires its COM identity and takes it apart again. The factory
 * constructs the object, runs Init, and trades the IUnknown reference Init returns for an
 * IEffectFilter one. Each interface's QueryInterface, AddRef and Release go to the outer unknown,
 * while the embedded m_Unknown answers through NonDelegatingQueryInterface and deletes the filter
 * at its last Release. Init must run before use, since it sets the host, the parameter block and
 * the filter data.
 */
#include "driver/fx/context/WdmDriverContext.h"

#include <cstring>

#include <ipp.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/graph/StreamEventTriple.h"

namespace {

// One row per interface: its identifiers and how to reach its table in the object.
struct InterfaceEntry {
    const GUID* iid;
    IUnknown* (*get)(CWdmDriverContext*);
};

template <class I>
IUnknown* As(CWdmDriverContext* p) {
    return static_cast<I*>(p);
}

// IID_IUnknown maps to the IEffectFilter base, so identity queries give the same pointer each
// time. IHostRequest and IStreamManager are bases too but have no row, so a query cannot reach
// them.
const InterfaceEntry kInterfaceMap[] = {
    {&IID_IUnknown, As<IEffectFilter>},
    {&IID_IEffectFilter, As<IEffectFilter>},
    {&IID_IStreamGraph, As<IStreamGraph>},
    {&IID_IStreamGraph2, As<IStreamGraph>},
    {&IID_IGlobalReverb, As<IGlobalReverb>},
    {&IID_IFilterOption, As<IFilterOption>},
    {&IID_ISpeakerPlacement, As<ISpeakerPlacement>},
    {&IID_IEqualizer, As<IEqualizer>},
    {&IID_IKaraoke, As<IKaraoke>},
    {&IID_IProLogicIIx, As<IProLogicIIx>},
    {&IID_IDolbyHeadphone, As<IDolbyHeadphone>},
    {&IID_IDolbyHeadphoneV2, As<IDolbyHeadphoneV2>},
    {&IID_IDolbySpeakerVirtualizer, As<IDolbySpeakerVirtualizer>},
    {&IID_INeoPc, As<INeoPc>},
    {&IID_IVirtualSpeaker, As<IVirtualSpeaker>},
    {&IID_ISmartVolume, As<ISmartVolume>},
    {&IID_IGxEffect, As<IGxEffect>},
    {&IID_IEnhancementEffects, As<IEnhancementEffects>},
    {&IID_IVirtualSurroundHp, As<IVirtualSurroundHp>},
    {&IID_IVirtualSurroundSpk, As<IVirtualSurroundSpk>},
    {&IID_IFilterOutputOptions, As<IFilterOutputOptions>},
    {&IID_ISfxEffect, As<ISfxEffect>},
};

// A GUID is 16 bytes but only guarantees 4-byte alignment, so the halves are copied into aligned
// words before comparing.
bool SameIid(REFIID a, REFIID b) {
    ULONGLONG wa[2];
    ULONGLONG wb[2];
    std::memcpy(wa, &a, sizeof(wa));
    std::memcpy(wb, &b, sizeof(wb));
    return wa[0] == wb[0] && wa[1] == wb[1];
}

}  // namespace

HRESULT CreateWdmDriverContext(IEffectFilter** out, IFilterHost* host, CFilterUnknown* outer) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // Picks the signal primitives' code path for this processor; its result does not matter.
    ippStaticInit();

    CWdmDriverContext* filter = new CWdmDriverContext(outer);
    if (!filter) {
        return E_OUTOFMEMORY;
    }
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(filter->Init(&unknown, nullptr, host))) {
        void* effectFilter = nullptr;
        // This second reference is taken before the first is dropped; releasing first could bring
        // the count to zero and destroy the filter. The caller ends up with one.
        if (SUCCEEDED(unknown->QueryInterface(IID_IEffectFilter, &effectFilter))) {
            unknown->Release();
            *out = static_cast<IEffectFilter*>(effectFilter);
            return S_OK;
        }
    }
    // No partial object is returned.
    delete filter;
    return E_FAIL;
}

CWdmDriverContext::CWdmDriverContext(CFilterUnknown* outer)
    : m_GlobalReverbRecord(kI3dl2DefaultListener),
      m_GlobalReverbCurrent(kI3dl2DefaultListener),
      m_Unknown(this, outer) {
    // The listener of voices that follow no listener record of their own.
    m_DefaultListener.Reset(this);
}

// Streams are closed first, while the filter data and parameter block they may use still exist.
CWdmDriverContext::~CWdmDriverContext() {
    if (m_bOpen) {
        CloseStreamManager();
    }
    FreeFilterData();
    FreePositionSources();
    // Voices and stereo inputs belong to their wave streams; those that are still alive no
    // longer reach the filter.
    OrphanVoices();
    DestroyStereoInputs();
    if (m_pEventTriple) {
        delete m_pEventTriple;
        m_pEventTriple = nullptr;
    }
    if (m_pParamBlock) {
        // The engines the block holds go before the block is freed.
        m_pParamBlock->ReleaseSfxWrapper();
        m_pParamBlock->ReleaseVirtualSurroundEngines();
        delete m_pParamBlock;
        m_pParamBlock = nullptr;
    }
    // This is a counted reference, so it is released, not deleted.
    if (m_pEffectStream16) {
        m_pEffectStream16->Release();
        m_pEffectStream16 = nullptr;
    }
}

// Parts are stored in members as they are made, so after an early failure the destructor can free
// whatever exists; the factory deletes the object in that case.
HRESULT CWdmDriverContext::Init(IUnknown** out, PVOID reserved, IFilterHost* host) {
    UNREFERENCED_PARAMETER(reserved);
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    m_pHost = host;

    m_pParamBlock = new CEffectParamBlock(this);
    if (!m_pParamBlock) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = LoadFilterData();
    if (FAILED(hr)) {
        return hr;
    }

    m_nStreamOptionA = 28;
    m_nVoicesInUse = m_n2dVoicesInUse = m_n3dVoicesInUse = 0;
    std::memset(m_aEngineName, 0, sizeof(m_aEngineName));
    m_bVectorMix = 1;
    m_nStreamOptionB = 1;
    m_nStreamOptionC = 0;

    return static_cast<IEffectFilter*>(this)->QueryInterface(IID_IUnknown,
                                                             reinterpret_cast<void**>(out));
}

HRESULT CWdmDriverContext::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    for (const InterfaceEntry& entry : kInterfaceMap) {
        if (SameIid(riid, *entry.iid)) {
            IUnknown* itf = entry.get(this);
            // The count goes through the interface to the outer unknown, so under aggregation it
            // lands on the aggregate.
            itf->AddRef();
            *ppv = itf;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

HRESULT CWdmDriverContext::QueryInterface(REFIID riid, void** ppv) {
    return m_Unknown.GetOuterUnknown()->QueryInterface(riid, ppv);
}

ULONG CWdmDriverContext::AddRef() {
    return m_Unknown.GetOuterUnknown()->AddRef();
}

ULONG CWdmDriverContext::Release() {
    return m_Unknown.GetOuterUnknown()->Release();
}

HRESULT CWdmDriverContext::RequestHost(ULONG type, IUnknown** out, IUnknown* source,
                                       const WaveFormatRecord* format, PVOID context) {
    // The type is checked first, so an unsupported one gives E_NOTIMPL even with no host or
    // format. These early returns leave `*out` untouched.
    if (type != kHostRequestRenderSink && type != kHostRequest129) {
        return E_NOTIMPL;
    }
    if (!m_pHost || !format) {
        return E_FAIL;
    }
    // The host gets its own copy of the record.
    WaveFormatRecord copy;
    std::memcpy(&copy, format, sizeof(copy));
    const NTSTATUS status = m_pHost->CreateRenderOutput(type, out, source, &copy, context);
    // Only exact STATUS_SUCCESS counts; another code, even an informational one such as
    // STATUS_PENDING, ends as E_FAIL.
    if (status == STATUS_SUCCESS) {
        return S_OK;
    }
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    return E_FAIL;
}
