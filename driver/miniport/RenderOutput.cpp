#include "driver/miniport/RenderOutput.h"

#include "driver/miniport/FilterHost.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

CRenderOutput* CRenderOutput::Create(CKernelLibWaveCyclic* Miniport, CFilterHost* Host,
                                     PPHYSRENDER Phys) {
    // The pool new of CUnknown zeroes the block.
    return new (NonPagedPool, kTag) CRenderOutput(Miniport, Host, Phys);
}

CRenderOutput::CRenderOutput(CKernelLibWaveCyclic* Miniport, CFilterHost* Host, PPHYSRENDER Phys)
    : CUnknown(nullptr), m_pMiniport(Miniport), m_pHost(Host), m_pPhys(Phys) {
    if (m_pPhys)
        m_pPhys->AddRef();
}

CRenderOutput::~CRenderOutput() {
    if (m_pHost)
        m_pHost->RenderOutputGone(this);
    if (m_pPhys) {
        // Unlinking makes the pipe client drop this object's graph, which releases the target.
        m_pPhys->Attach(IID_IDspGraph, nullptr);
        m_pPhys->Close();
        m_pPhys->Release();
        m_pPhys = nullptr;
    }
    if (m_pTarget) {
        m_pTarget->Release();
        m_pTarget = nullptr;
    }
    if (m_pMiniport)
        m_pMiniport->SetRenderOutput(false);
}

NTSTATUS CRenderOutput::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IPhysRender) ||
        IsEqualGUID(Interface, IID_IRenderOutput)) {
        *Object = static_cast<IRenderOutput*>(this);
    } else if (IsEqualGUID(Interface, IID_IDspGraph)) {
        *Object = static_cast<IDspGraph*>(this);
    } else if (IsEqualGUID(Interface, IID_IRenderTarget)) {
        *Object = static_cast<IRenderTarget*>(this);
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

bool CRenderOutput::IsOutputRate(ULONG Rate) {
    switch (Rate) {
        case 8000:
        case 44100:
        case 48000:
        case 88200:
        case 96000:
        case 176400:
        case 192000:
            return true;
        default:
            return false;
    }
}

NTSTATUS CRenderOutput::SetFormat(const WAVEFORMATEX* Format) {
    if (!Format || !m_pPhys || !m_pMiniport)
        return STATUS_INVALID_PARAMETER;
    m_pEffectsGraph = nullptr;
    m_InputFormat = *Format;
    const ULONG channels = Format->nChannels;
    if (!(channels == 2 || channels == 4 || channels == 6 || channels == 8))
        return STATUS_INVALID_PARAMETER;
    m_OutputFormat = m_pMiniport->GetCurrentFormat();
    NTSTATUS status = m_pPhys->Open(&m_OutputFormat.Format);
    if (!NT_SUCCESS(status))
        return status;
    if (m_OutputFormat.Format.nSamplesPerSec != m_InputFormat.nSamplesPerSec) {
        m_pPhys->Close();
        return STATUS_INVALID_PARAMETER;
    }
    ULONG map[8] = {};
    m_pMiniport->BuildChannelMap(map);
    if (IEffectFilter* filter = m_pMiniport->GetEffectFilter())
        filter->SetChannelMap(map);
    m_pMiniport->SetRenderOutput(true);
    return STATUS_SUCCESS;
}

NTSTATUS CRenderOutput::Attach(REFIID Interface, IDspGraph* Graph) {
    if (!IsEqualGUID(Interface, IID_IDspGraph) || !m_pPhys)
        return STATUS_UNSUCCESSFUL;
    m_pEffectsGraph = Graph;
    if (Graph)
        Graph->Connect(Target());
    return m_pPhys->Attach(IID_IDspGraph, this->Graph());
}

HRESULT CRenderOutput::Connect(IDspNode* Target) {
    if (Target) {
        if (m_pTarget)
            return STATUS_UNSUCCESSFUL;
        Target->AddRef();
        m_pTarget = Target;
        return STATUS_SUCCESS;
    }
    if (!m_pTarget)
        return STATUS_UNSUCCESSFUL;
    IRenderTarget* target = m_pTarget;
    m_pTarget = nullptr;
    target->Release();
    return STATUS_SUCCESS;
}

HRESULT CRenderOutput::Render(PVOID Buffer, ULONG Capacity, ULONG* Count) {
    if (!m_pEffectsGraph)
        return STATUS_UNSUCCESSFUL;
    return m_pEffectsGraph->Render(Buffer, Capacity, Count);
}

HRESULT CRenderOutput::Reset() {
    return m_pTarget ? m_pTarget->Reset() : STATUS_UNSUCCESSFUL;
}

HRESULT CRenderOutput::Stop() {
    return m_pTarget ? m_pTarget->Stop() : STATUS_UNSUCCESSFUL;
}

HRESULT CRenderOutput::Process() {
    return m_pTarget ? m_pTarget->Process() : STATUS_UNSUCCESSFUL;
}

ULONG CRenderOutput::QueuedFrames() {
    return m_pTarget ? m_pTarget->QueuedFrames() : 0;
}

HRESULT CRenderOutput::SetWritePosition(ULONG Frames) {
    return m_pTarget ? m_pTarget->SetWritePosition(Frames) : STATUS_UNSUCCESSFUL;
}

HRESULT CRenderOutput::HasRoom(ULONG Frames) {
    return m_pTarget ? m_pTarget->HasRoom(Frames) : 0;
}
