// CFilterHost: the host object a wave filter hands to its effects filter. The effects filter
// asks it for its render output and the render timer has it run one block; until the render
// output path exists the host answers a render-output request with STATUS_NOT_IMPLEMENTED.
#pragma once

#include <stdunk.h>
#include <wdm.h>

#include "driver/fx/IFilterHost.h"

DEFINE_GUIDSTRUCT_HX(IID_IFilterHost, "F0D71141-33B5-11D3-8120-0050046069C0");

class CKernelLibWaveCyclic;

class CFilterHost : public IFilterHost, public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");

    // Made in non-paged pool, returned with one reference.
    static NTSTATUS Create(CKernelLibWaveCyclic* Miniport, CFilterHost** Host);

    DECLARE_STD_UNKNOWN()

    // The render output of the effects filter (output kind 1).
    NTSTATUS CreateRenderSink(ULONG Type, IUnknown** Out, IUnknown* Source,
                              const WaveFormatRecord* Format, PVOID Context) override;
    NTSTATUS NotifySpeakerConfig(ULONG Word) override;

    CKernelLibWaveCyclic* GetMiniport() const { return m_pMiniport; }

private:
    explicit CFilterHost(CKernelLibWaveCyclic* Miniport);
    CKernelLibWaveCyclic* m_pMiniport;  // the owner; no reference
    KSPIN_LOCK m_Lock = 0;
    PUNKNOWN m_pRenderOutput = nullptr;  // no reference
};
