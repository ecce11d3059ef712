/*
 * Passes audio blocks from an effects graph to a render pipe client, changing the channel count on
 * the way when the device needs it. SetFormat comes first: it opens the client and prepares the
 * fold buffer. Attach then links both sides, after which the client pulls through Render while
 * control calls such as Reset and Process are forwarded to the linked target. Render fails until a
 * graph is attached, and a new SetFormat drops the graph, so Attach must follow it again.
 */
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
    // Runs first, while the members of this object are still intact.
    if (m_pHost)
        m_pHost->RenderOutputGone(this);
    if (m_pPhys) {
        // Unlinking makes the pipe client drop this object's graph, which releases the target.
        m_pPhys->Attach(IID_IDspGraph, nullptr);
        m_pPhys->Close();
        m_pPhys->Release();
        m_pPhys = nullptr;
    }
    // Covers a target that is still linked after the detach above, or one linked without a pipe
    // client.
    if (m_pTarget) {
        m_pTarget->Release();
        m_pTarget = nullptr;
    }
    FreeFold();
    if (m_pMiniport)
        m_pMiniport->SetRenderOutput(false);
}

NTSTATUS CRenderOutput::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // IID_IPhysRender is answered with IRenderOutput, whose methods have the same layout.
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
    // The constructor passes no outer object, so the own count is the right one. Create returns
    // the object with no reference, so this may be its first.
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// Matches exact values only; 32000, for example, is refused.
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

void CRenderOutput::FoldFrames(const BYTE* In, ULONG InChannels, BYTE* Out, ULONG OutChannels,
                               ULONG SampleBytes, ULONG Frames) {
    // Builds the sample from its low byte up, then shifts it to the top and back to spread the
    // sign: the 3 bytes FF FF FF become 0x00FFFFFF, then 0xFFFFFF00, then -1. SampleBytes must not
    // be 0, as a shift by 32 is undefined.
    auto get = [SampleBytes](const BYTE* at) {
        ULONG v = 0;
        for (ULONG b = 0; b < SampleBytes; ++b)
            v |= ULONG(at[b]) << (8 * b);
        const ULONG shift = 32 - 8 * SampleBytes;
        return LONG(v << shift) >> shift;  // sign-extended
    };
    auto put = [SampleBytes](BYTE* at, LONG v) {
        for (ULONG b = 0; b < SampleBytes; ++b)
            at[b] = BYTE(ULONG(v) >> (8 * b));
    };
    for (ULONG f = 0; f < Frames; ++f, In += InChannels * SampleBytes) {
        // The sum is 64 bits wide because two 32-bit samples can exceed 32 bits. Samples 1000 and
        // -400 give 300; a single input channel is added to itself and so keeps its value.
        if (OutChannels == 1) {
            const LONGLONG sum =
                LONGLONG(get(In)) + (InChannels > 1 ? get(In + SampleBytes) : get(In));
            put(Out, LONG(sum / 2));
            Out += SampleBytes;
            continue;
        }
        // Six channels into two keep the first two; two into six leave the last four at zero.
        for (ULONG c = 0; c < OutChannels; ++c, Out += SampleBytes)
            put(Out, c < InChannels ? get(In + c * SampleBytes) : 0);
    }
}

// The null pointer also tells Render to take the direct path.
void CRenderOutput::FreeFold() {
    if (m_pFold)
        ExFreePoolWithTag(m_pFold, kTag);
    m_pFold = nullptr;
    m_ulFoldFrames = 0;
}

// Success does not mean that a fold buffer exists: with equal channel counts or an unsuitable
// sample layout, m_pFold stays null and Render passes blocks through unchanged.
NTSTATUS CRenderOutput::PrepareFold() {
    FreeFold();
    const WAVEFORMATEX& device = m_OutputFormat.Format;
    const ULONG inChannels = m_InputFormat.nChannels;
    const ULONG sampleBytes = m_InputFormat.wBitsPerSample / 8;
    if (!device.nChannels || device.nChannels == inChannels)
        return STATUS_SUCCESS;
    // Only integer samples of the size the device takes are folded.
    if (device.nBlockAlign != device.nChannels * sampleBytes || sampleBytes < 2 || sampleBytes > 4)
        return STATUS_SUCCESS;
    m_ulFoldFrames = CPhysRender::RingSizeOf(device) / device.nBlockAlign;
    // Sized by input frames, because it holds the audio before folding: 8 channels of 16 bits take
    // 16 bytes a frame, even if the device takes 4.
    m_pFold = static_cast<BYTE*>(
        ExAllocatePoolWithTag(NonPagedPool, m_ulFoldFrames * inChannels * sampleBytes, kTag));
    if (!m_pFold) {
        m_ulFoldFrames = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CRenderOutput::SetFormat(const WAVEFORMATEX* Format) {
    if (!Format || !m_pPhys || !m_pMiniport)
        return STATUS_INVALID_PARAMETER;
    // Keeps Render from pulling through the old graph while formats and fold buffer change.
    m_pEffectsGraph = nullptr;
    m_InputFormat = *Format;
    const ULONG channels = Format->nChannels;
    if (!(channels == 2 || channels == 4 || channels == 6 || channels == 8))
        return STATUS_INVALID_PARAMETER;
    m_OutputFormat = m_pMiniport->GetCurrentFormat();
    NTSTATUS status = m_pPhys->Open(&m_OutputFormat.Format);
    if (!NT_SUCCESS(status))
        return status;
    // Nothing here converts rates, so 44100 Hz input on a 48000 Hz device is refused. From here
    // on, each failure must close the client that was just opened.
    if (m_OutputFormat.Format.nSamplesPerSec != m_InputFormat.nSamplesPerSec) {
        m_pPhys->Close();
        return STATUS_INVALID_PARAMETER;
    }
    status = PrepareFold();
    if (!NT_SUCCESS(status)) {
        m_pPhys->Close();
        return status;
    }
    ULONG map[8] = {};
    m_pMiniport->BuildChannelMap(map);
    if (IEffectFilter* filter = m_pMiniport->GetEffectFilter())
        filter->SetChannelMap(map);
    // Set only after every step has succeeded; the destructor sets it back to false.
    m_pMiniport->SetRenderOutput(true);
    return STATUS_SUCCESS;
}

NTSTATUS CRenderOutput::Attach(REFIID Interface, IDspGraph* Graph) {
    if (!IsEqualGUID(Interface, IID_IDspGraph) || !m_pPhys)
        return STATUS_UNSUCCESSFUL;
    // Stored without a reference, so the owner must detach with a null Graph before the graph goes
    // away.
    m_pEffectsGraph = Graph;
    if (Graph)
        Graph->Connect(Target());
    // The pipe client gets this object rather than Graph, so its pulls pass through Render, where
    // folding takes place. After a null Graph, those pulls fail.
    return m_pPhys->Attach(IID_IDspGraph, this->Graph());
}

// A non-null target links, null unlinks. A second target is refused until the first is unlinked,
// so its reference cannot be lost.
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
    // Cleared before the release, so a call that comes back in meanwhile finds no target.
    m_pTarget = nullptr;
    target->Release();
    return STATUS_SUCCESS;
}

HRESULT CRenderOutput::Render(PVOID Buffer, ULONG Capacity, ULONG* Count) {
    if (!m_pEffectsGraph)
        return STATUS_UNSUCCESSFUL;
    if (m_pFold)
        return RenderFolded(Buffer, Capacity, Count);
    return m_pEffectsGraph->Render(Buffer, Capacity, Count);
}

HRESULT CRenderOutput::RenderFolded(PVOID Buffer, ULONG Capacity, ULONG* Count) {
    const ULONG sampleBytes = m_InputFormat.wBitsPerSample / 8;
    const ULONG inAlign = m_InputFormat.nChannels * sampleBytes;
    const ULONG outChannels = m_OutputFormat.Format.nChannels;
    const ULONG outAlign = m_OutputFormat.Format.nBlockAlign;
    // Count is a byte offset into a ring of Capacity bytes, so it must lie inside the ring and on
    // a frame boundary. PrepareFold makes a fold buffer only for a nonzero block size, so the
    // remainders are defined.
    if (!Buffer || !Count || Capacity < outAlign || Capacity % outAlign || *Count >= Capacity ||
        *Count % outAlign)
        return STATUS_INVALID_PARAMETER;
    // The effects output fills the fold buffer from its start, as much as the device buffer holds.
    const ULONG frames =
        Capacity / outAlign < m_ulFoldFrames ? Capacity / outAlign : m_ulFoldFrames;
    ULONG produced = 0;
    const HRESULT hr = m_pEffectsGraph->Render(m_pFold, frames * inAlign, &produced);
    // Whatever was produced is copied even when the pull reports a failure, and that result is
    // returned at the end.
    ULONG left = produced / inAlign;
    const BYTE* in = m_pFold;
    BYTE* out = static_cast<BYTE*>(Buffer);
    // Into the device buffer from the count on, split at its end.
    while (left) {
        // With Capacity 4000, 4-byte frames, Count 3800 and 100 frames left, 50 go to the end and
        // Count wraps to 0; the other 50 go to the start and Count ends at 200.
        const ULONG room = (Capacity - *Count) / outAlign;
        const ULONG part = left < room ? left : room;
        FoldFrames(in, m_InputFormat.nChannels, out + *Count, outChannels, sampleBytes, part);
        in += part * inAlign;
        left -= part;
        *Count = (*Count + part * outAlign) % Capacity;
    }
    return hr;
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

// Without a target nothing is queued, so the answer is 0 rather than an error code.
ULONG CRenderOutput::QueuedFrames() {
    return m_pTarget ? m_pTarget->QueuedFrames() : 0;
}

// Without a target the position is refused, not kept for one linked later.
HRESULT CRenderOutput::SetWritePosition(ULONG Frames) {
    return m_pTarget ? m_pTarget->SetWritePosition(Frames) : STATUS_UNSUCCESSFUL;
}

HRESULT CRenderOutput::HasRoom(ULONG Frames) {
    return m_pTarget ? m_pTarget->HasRoom(Frames) : 0;
}
