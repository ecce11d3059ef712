// The stream manager's operations of the filter: opening and closing, the render pass, the
// speaker configuration, and the streams that become voices and stereo inputs; and the
// filter's calls into its render chain.
//
// The stream manager, its voices, the render chain and the 16-bit effect streams are not part
// of this build yet. Until they are, the filter answers as a filter without them: it never
// opens, renders nothing, creates no stream, and holds no chain.
#include "driver/fx/DebugPrintf.h"
#include "driver/fx/EffectParamBlock.h"
#include "driver/fx/StreamEventTriple.h"
#include "driver/fx/WdmDriverContext.h"

namespace {
HRESULT NoStream(IUnknown** out) {
    if (out) {
        *out = nullptr;
    }
    return E_NOTIMPL;
}
}  // namespace

HRESULT CWdmDriverContext::OpenStreamManager(ULONG outputRate, ULONG speakerWord,
                                             ULONG internalRate) {
    FilterTrace("OpenStreamManager, output freq. is %d Hz", int(outputRate));
    if (!IsValidSpeakerCode(speakerWord) || !IsValidOutputRate(outputRate) ||
        !IsValidInternalRate(internalRate)) {
        return E_INVALIDARG;
    }
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::OpenStreamManagerAgain(ULONG outputRate, ULONG speakerWord,
                                                  ULONG internalRate) {
    return static_cast<IEffectFilter*>(this)->OpenStreamManager(outputRate, speakerWord,
                                                                internalRate);
}

HRESULT CWdmDriverContext::CloseStreamManager() {
    FilterTrace("CloseStreamManager");
    if (m_bOpen) {
        CloseStreamManagerObjects();
    }
    m_bOpen = 0;
    return S_OK;
}

HRESULT CWdmDriverContext::Render() {
    PKEVENT gate =
        m_pEventTriple ? m_pEventTriple->Event(CStreamEventTriple::kRenderGate) : nullptr;
    if (!gate) {
        return S_OK;
    }
    KeClearEvent(gate);
    // A graph change in progress: leave at once, letting it go on.
    if (__atomic_load_n(&m_nBusyCount, __ATOMIC_ACQUIRE) != 0) {
        KeSetEvent(gate, IO_NO_INCREMENT, FALSE);
        return S_OK;
    }
    // Without a master node nothing is rendered.
    KeSetEvent(gate, IO_NO_INCREMENT, FALSE);
    return S_OK;
}

HRESULT CWdmDriverContext::SetOutputFormat(ULONG speakerWord) {
    UNREFERENCED_PARAMETER(speakerWord);
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::CreateStream(IUnknown** ppStream, IStreamDataSource* client,
                                        const WAVEFORMATEX* format, ULONG is3d, ULONG streamWord,
                                        IUnknown* outer) {
    return NoStream(ppStream);
}

HRESULT CWdmDriverContext::CreateStereoInputA(IUnknown** ppInput, IStreamDataSource* client,
                                              const WAVEFORMATEX* format) {
    return NoStream(ppInput);
}

HRESULT CWdmDriverContext::CreateMultichannelStream(IUnknown** ppStream, IStreamDataSource* client,
                                                    const WAVEFORMATEX* format, IUnknown* outer) {
    return NoStream(ppStream);
}

HRESULT CWdmDriverContext::CreateStereoStream(IUnknown** ppStream, IStreamDataSource* client,
                                              const WAVEFORMATEX* format, IUnknown* outer) {
    return NoStream(ppStream);
}

HRESULT CWdmDriverContext::CreateStereoInputB(IUnknown** ppInput, IStreamDataSource* client,
                                              const WAVEFORMATEX* format) {
    return NoStream(ppInput);
}

HRESULT CWdmDriverContext::CreateEffectStream16Lite(IUnknown** ppStream) {
    return NoStream(ppStream);
}

HRESULT CWdmDriverContext::CreateEffectStream16(IUnknown** ppStream) {
    return NoStream(ppStream);
}

// --- What the filter's own operations reach of the stream manager and the chain ---------------

HRESULT CWdmDriverContext::TearDownAndRebuildGraph() {
    return E_NOTIMPL;
}

void CWdmDriverContext::CloseStreamManagerObjects() {}

void CWdmDriverContext::DestroyStereoInputs() {
    m_apStereoInput[0] = nullptr;
    m_apStereoInput[1] = nullptr;
}

void CWdmDriverContext::Apply3dSourceFactor() {}

ULONG CWdmDriverContext::ChainChannelCount() const {
    return 0;
}

void CWdmDriverContext::PassChannelMapToChain() {}

void CWdmDriverContext::PassOptionToChain() {}

// Without a stream manager no voice is bound to a listener.
void CWdmDriverContext::UpdatePositionSources(ULONG id) {}

// Without a stream manager there is no main mixing node to connect to.
HRESULT CWdmDriverContext::CreateReverbVoice(IDspGraph* node, ULONG rate) {
    return E_NOTIMPL;
}
