// The filter's side of its render chain: making it for a graph build, cutting it loose at the
// tear-down, and the filter operations that pass on to it.
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/graph/StereoStream.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"

HRESULT CWdmDriverContext::CreateRenderChain() {
    if (!m_pMasterNode) {
        return E_FAIL;
    }
    CRenderChain* chain = new CRenderChain;
    if (!chain) {
        return E_OUTOFMEMORY;
    }
    // The filter keeps one reference for the graph's lifetime; the chain's Init takes over the
    // master node reference it is given.
    chain->AddRef();
    IDspGraph* master = static_cast<IDspGraph*>(m_pMasterNode);
    master->AddRef();
    const HRESULT hr = chain->Init(this, master, m_nSpeakerWordInForce, m_nInternalRate,
                                   m_nOutputRate, m_nMixChannels);
    if (FAILED(hr)) {
        master->Release();
        chain->Release();
        return hr;
    }
    m_pRenderChain = chain;
    return S_OK;
}

void CWdmDriverContext::ReleaseRenderChain() {
    CRenderChain* chain = m_pRenderChain;
    if (!chain) {
        return;
    }
    m_pRenderChain = nullptr;
    // The master node and the device sink may outlive this call by their own references; the
    // chain no longer reaches either.
    chain->Disconnect();
    chain->Release();
}

void CWdmDriverContext::AttachStereoInputToChain(ULONG slot) {
    CStereoStream* stream = slot < 2 ? m_apStereoInput[slot] : nullptr;
    if (!stream || !m_pRenderChain) {
        return;
    }
    IUnknown* graph = static_cast<IDspGraph*>(stream);
    if (slot == 0) {
        m_pRenderChain->AttachMixedInput(graph);
    } else {
        m_pRenderChain->AttachDirectInput(graph);
    }
}

ULONG CWdmDriverContext::ChainChannelCount() const {
    return m_pRenderChain ? m_pRenderChain->OutputChannels() : 0;
}

void CWdmDriverContext::PassChannelMapToChain() {
    if (m_pRenderChain) {
        m_pRenderChain->SetChannelMap(m_aChannelMap);
    }
}

void CWdmDriverContext::PassOptionToChain() {
    if (m_pRenderChain) {
        m_pRenderChain->SetOption(m_nChainOption);
    }
}
