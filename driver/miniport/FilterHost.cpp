/*
 * Connects the effects filter to its miniport: it builds the single render output the filter may
 * have, and runs the filter one block at a time. A render output is checked, formatted and linked
 * to the provider's graph before the caller sees it, and every failure on the way releases what
 * was built. The host keeps only uncounted pointers to the miniport and the output, so the output
 * has to report its end through RenderOutputGone. Block processing reaches the filter through the
 * miniport and shares the miniport's stream manager lock.
 */
#include "driver/miniport/FilterHost.h"

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/PhysRender.h"
#include "driver/miniport/RenderOutput.h"

NTSTATUS CFilterHost::Create(CKernelLibWaveCyclic* Miniport, CFilterHost** Host) {
    if (!Host)
        return STATUS_INVALID_PARAMETER;
    *Host = nullptr;
    auto* host = new (NonPagedPool, kTag) CFilterHost(Miniport);
    if (!host)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A CUnknown object starts with no references, so the caller's one is added here and a plain
    // Release later frees the host.
    host->NonDelegatingAddRef();
    *Host = host;
    return STATUS_SUCCESS;
}

CFilterHost::CFilterHost(CKernelLibWaveCyclic* Miniport)
    : CUnknown(nullptr), m_pMiniport(Miniport) {
    KeInitializeSpinLock(&m_Lock);
}

NTSTATUS CFilterHost::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IFilterHost)) {
        *Object = static_cast<IFilterHost*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Out is cleared before any check, so a failed call never leaves a stale pointer with the caller.
// Only one output can exist at a time; a second request fails until RenderOutputGone has cleared
// m_pRenderOutput.
NTSTATUS CFilterHost::CreateRenderOutput(ULONG Type, IUnknown** Out, IUnknown* Provider,
                                         const WaveFormatRecord* Format, PVOID) {
    if (Out)
        *Out = nullptr;
    if (Type != kHostRequestRenderSink)
        return STATUS_NOT_IMPLEMENTED;
    if (!Out || !Format || !m_pMiniport)
        return STATUS_UNSUCCESSFUL;
    if (m_pMiniport->HasRenderOutput() || m_pRenderOutput)
        return STATUS_UNSUCCESSFUL;
    const ULONG rate = Format->Format.nSamplesPerSec;
    const ULONG channels = Format->Format.nChannels;
    // Only 2, 4, 6 or 8 channels pass. A mono request, for example, is reported to the miniport
    // with channels 1 and its rate, then refused.
    if (!CRenderOutput::IsOutputRate(rate) ||
        !(channels == 2 || channels == 4 || channels == 6 || channels == 8)) {
        // The output runs the device format's rate: the stream's open fails for the device.
        m_pMiniport->ReportRenderRefusal(channels, rate);
        return STATUS_UNSUCCESSFUL;
    }
    PPHYSRENDER phys = m_pMiniport->GetPhysRender();
    if (!phys)
        return STATUS_UNSUCCESSFUL;
    CRenderOutput* output = CRenderOutput::Create(m_pMiniport, this, phys);
    if (!output)
        return STATUS_UNSUCCESSFUL;
    // Held while it is built; the last release destroys a half-built output.
    output->NonDelegatingAddRef();
    WAVEFORMATEXTENSIBLE format = {};
    // Only the basic WAVEFORMATEX part is copied. cbSize is then zeroed because a nonzero size
    // would announce extension bytes that were not taken over.
    RtlCopyMemory(&format, &Format->Format, sizeof(WAVEFORMATEX));
    format.Format.cbSize = 0;
    NTSTATUS status = output->SetFormat(&format.Format);
    if (!NT_SUCCESS(status)) {
        output->NonDelegatingRelease();
        return status;
    }
    // A provider without a graph would leave the output with nothing to pull.
    IDspGraph* graph = nullptr;
    if (!Provider ||
        FAILED(Provider->QueryInterface(IID_IDspGraph, reinterpret_cast<void**>(&graph))) ||
        !graph) {
        output->NonDelegatingRelease();
        return STATUS_UNSUCCESSFUL;
    }
    // No later step can fail, so the pointer is never set for an output that is given up
    // half-built.
    m_pRenderOutput = output;
    output->Attach(IID_IDspGraph, graph);
    graph->Release();
    IRenderTarget* target = output->Target();
    // The caller's reference is taken before the building reference is dropped; in the other order
    // that release could be the last one.
    target->AddRef();
    *Out = target;
    output->NonDelegatingRelease();
    return STATUS_SUCCESS;
}

// The comparison lets a half-built output go without clearing the pointer to another one.
void CFilterHost::RenderOutputGone(CRenderOutput* Output) {
    if (m_pRenderOutput == Output)
        m_pRenderOutput = nullptr;
}

NTSTATUS CFilterHost::NotifySpeakerConfig(ULONG) {
    return STATUS_SUCCESS;
}

NTSTATUS CFilterHost::ProcessBlock() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    CKMutex& lock = m_pMiniport->StreamManagerLock();
    // The spin lock raises the IRQL to DISPATCH_LEVEL, where a blocking wait is not allowed, so
    // the mutex is only tried. If it is busy, the block is dropped and counted, and the caller
    // still gets success.
    if (lock.TryLock()) {
        IEffectFilter* filter = m_pMiniport->GetEffectFilter();
        // With the stream manager closed or no filter present, neither counter moves.
        if (m_pMiniport->IsStreamManagerOpen() && filter) {
            filter->Render();
            ++m_ulBlocksRun;
        }
        lock.UnlockAfterTryLock();
    } else {
        ++m_ulBlocksSkipped;
    }
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}
