// CFilterHost: the host object a wave filter hands to its effects filter. The effects filter
// asks it for its render output (CRenderOutput, linked to the filter's render pipe client) and
// the render timer has it run one block of the effects filter.
#pragma once

#include <stdunk.h>
#include <wdm.h>

#include "driver/fx/interfaces/IFilterHost.h"

DEFINE_GUIDSTRUCT_HX(IID_IFilterHost, "F0D71141-33B5-11D3-8120-0050046069C0");

class CKernelLibWaveCyclic;
class CRenderOutput;

class CFilterHost : public IFilterHost, public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");

    // Made in non-paged pool, returned with one reference.
    static NTSTATUS Create(CKernelLibWaveCyclic* Miniport, CFilterHost** Host);

    DECLARE_STD_UNKNOWN()

    // The render output of the effects filter (output kind 1): checks the format, opens the
    // render pipe client on the device format and links the provider's graph to it. The target
    // comes back with a reference for the caller.
    NTSTATUS CreateRenderOutput(ULONG Type, IUnknown** Out, IUnknown* Provider,
                                const WaveFormatRecord* Format, PVOID Context) override;
    NTSTATUS NotifySpeakerConfig(ULONG Word) override;
    // One block of the effects filter, skipped while the miniport's first lock is held.
    NTSTATUS ProcessBlock() override;

    CKernelLibWaveCyclic* GetMiniport() const { return m_pMiniport; }
    CRenderOutput* GetRenderOutput() const { return m_pRenderOutput; }
    // The render output's destruction.
    void RenderOutputGone(CRenderOutput* Output);

    // Counts of ProcessBlock: blocks run and blocks skipped on a busy lock (tests).
    ULONG BlocksRun() const { return m_ulBlocksRun; }
    ULONG BlocksSkipped() const { return m_ulBlocksSkipped; }

private:
    explicit CFilterHost(CKernelLibWaveCyclic* Miniport);
    CKernelLibWaveCyclic* m_pMiniport;  // the owner; no reference
    KSPIN_LOCK m_Lock = 0;
    CRenderOutput* m_pRenderOutput = nullptr;  // no reference
    ULONG m_ulBlocksRun = 0;
    ULONG m_ulBlocksSkipped = 0;
};
