// The stream manager's operations of the filter: opening and closing, the graph of mix nodes
// in front of the render chain, the render pass and its gate, the speaker configuration, and the
// streams that become voices and stereo inputs.
//
// The render chain stands behind the master node and the device render sink that the host
// makes for the device format behind the chain. The 16-bit effect streams answer as for a
// filter without them.
#include <cstring>

#include "driver/fx/graph/ChannelSplitStream.h"
#include "driver/fx/support/CountOperations.h"
#include "driver/fx/support/DebugPrintf.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/graph/EffectStream16.h"
#include "driver/fx/graph/EffectStream16Lite.h"
#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/graph/StereoStream.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/engines/reverb/FftReverb.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"
#include "driver/fx/engines/reverb/SourceMixNode.h"
#include "driver/fx/engines/decoders/UpmixDecoderNode.h"

namespace {

// Only the low byte of the speaker word counts here, so 0x00050003 and 3 both give 4 channels. A
// code without a case falls to stereo; the result sizes the device format in BuildGraph.
ULONG OutputChannelsFor(ULONG code) {
    switch (code & 0xFF) {
        case 3:
        case 5:
            return 4;
        case 6:
        case 19:
        case 20:
            return 6;
        case 7:
            return 8;
        default:
            return 2;
    }
}

// Frames in the device sink that make one round of Render. The block grows with the rate to keep
// its length in time near that of 128 frames: 128 at 48000, 256 at 96000 and 512 at 192000 all
// last about 2.67 ms, and 22 at 8000 lasts 2.75 ms.
ULONG RenderBlockFor(ULONG outputRate) {
    switch (outputRate) {
        case 176400:
        case 192000:
            return 512;
        case 88200:
        case 96000:
            return 256;
        case 8000:
            return 22;
        default:
            return 128;
    }
}

}  // namespace

// --- The render gate ---------------------------------------------------------------------------

void CWdmDriverContext::BeginGraphChange() {
    // The count must go up before the wait. Render clears the gate first and reads the count
    // second, so either it sees the raised count and leaves, or this side finds the gate cleared
    // and waits for the pass. With the two steps swapped, a pass could start between them.
    InterlockedIncrementCount(&m_nBusyCount);
    // A render pass that started before the count went up ends before the change goes on.
    if (m_pEventTriple && m_pEventTriple->Event(CStreamEventTriple::kRenderGate)) {
        m_pEventTriple->Wait(CStreamEventTriple::kRenderGate);
    }
}

// Each BeginGraphChange needs exactly one EndGraphChange. The changes nest, because Render works
// only when the count is back at 0.
void CWdmDriverContext::EndGraphChange() {
    InterlockedDecrementCount(&m_nBusyCount);
}

void CWdmDriverContext::SignalRenderGate() {
    SetEventAt(m_pEventTriple, CStreamEventTriple::kRenderGate);
}

// --- Opening and closing -----------------------------------------------------------------------

HRESULT CWdmDriverContext::OpenStreamManager(ULONG outputRate, ULONG speakerWord,
                                             ULONG internalRate) {
    FilterTrace("OpenStreamManager, output freq. is %d Hz", int(outputRate));
    // The arguments are checked before any state changes, so a refused open leaves a stream
    // manager that is already open as it was.
    if (!IsValidSpeakerCode(speakerWord) || !IsValidOutputRate(outputRate) ||
        !IsValidInternalRate(internalRate)) {
        return E_INVALIDARG;
    }
    // A second open starts from a closed stream manager: nothing of the first one leaks.
    if (m_bOpen) {
        CloseStreamManager();
    }
    SetRates(outputRate, internalRate);

    m_nGlobalReverbRate = 44100;
    m_bHostNotify = 1;
    // Set before the allocations below: CloseStreamManager frees nothing while this flag is 0, so
    // the failure paths further down depend on it.
    m_bOpen = 1;
    m_bNoGraph = (m_nControlFlags & kControlNoGraph) ? 1 : 0;
    m_nKeyGate = 0;
    m_bQueryKeyMatched = 0;
    m_nSpeakerWordRequested = speakerWord;
    m_nSpeakerWordInForce = speakerWord;
    m_nSpeakerWordForced = 0;
    // The parameter block gets the bare code from the low byte, while the speaker word members
    // keep the whole word.
    m_pParamBlock->m_nSpeakerConfigCode = LONG(speakerWord & 0xFF);
    m_nVoiceStealMode = 1;
    // The count starts at 1, not 0, which keeps Render idle until the last step of a successful
    // BuildGraph takes it down. Without a graph it stays raised.
    InterlockedExchange(&m_nBusyCount, 1);
    m_bGlobalReverbLocked = 0;
    m_nVoicesInUse = m_n2dVoicesInUse = m_n3dVoicesInUse = 0;
    m_aGraphWord[0] = m_aGraphWord[1] = m_aGraphWord[2] = 0;
    m_nFilterOption = 1;
    // 2D voices may use the whole voice pool, and the 3D limit is only cut down to it. With 64
    // voices in all, a 3D limit of 96 becomes 64 and one of 32 stays 32.
    m_nMax2dVoices = m_nMaxVoices;
    if (m_nMax3dVoices > m_nMaxVoices) {
        m_nMax3dVoices = m_nMaxVoices;
    }
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        v->m_nUnits = 0;
    }

    // Each array has one entry more than its voice limit: a limit of 32 gives 33 pointers, 264
    // bytes with 8-byte pointers. Widening to SIZE_T before the addition keeps the sum from
    // wrapping at 32 bits.
    const SIZE_T bytes3d = (SIZE_T(m_nMax3dVoices) + 1) * sizeof(CVoiceBase*);
    const SIZE_T bytes2d = (SIZE_T(m_nMax2dVoices) + 1) * sizeof(CVoiceBase*);
    m_ppSlots3d = static_cast<CVoiceBase**>(AlignedAlloc(bytes3d));
    m_ppSlots2d = static_cast<CVoiceBase**>(AlignedAlloc(bytes2d));
    // One check serves both arrays, since the close gives back whichever of the two was allocated.
    if (!m_ppSlots3d || !m_ppSlots2d) {
        CloseStreamManager();
        return E_OUTOFMEMORY;
    }
    std::memset(m_ppSlots3d, 0, bytes3d);
    std::memset(m_ppSlots2d, 0, bytes2d);

    if (!m_bNoGraph) {
        HRESULT hr = BuildGraph();
        if (FAILED(hr)) {
            CloseStreamManager();
            return hr;
        }
        if (m_bGlobalReverb2D) {
            hr = ApplyGlobalReverb();
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    m_bGlobalReverbReapply = 0;
    return S_OK;
}

// Works as OpenStreamManager does, so a manager that is already open is closed first and then
// opened with the new values.
HRESULT CWdmDriverContext::OpenStreamManagerAgain(ULONG outputRate, ULONG speakerWord,
                                                  ULONG internalRate) {
    return static_cast<IEffectFilter*>(this)->OpenStreamManager(outputRate, speakerWord,
                                                                internalRate);
}

// May be called repeatedly: without an open stream manager it frees nothing and still returns
// S_OK.
HRESULT CWdmDriverContext::CloseStreamManager() {
    FilterTrace("CloseStreamManager");
    if (m_bOpen) {
        CloseStreamManagerObjects();
    }
    m_bOpen = 0;
    return S_OK;
}

void CWdmDriverContext::CloseStreamManagerObjects() {
    // The graph goes first. Its tear-down stops the render pass and still asks the global reverb
    // node for its owner, so neither the slot arrays nor that node may be freed before it.
    if (!m_bNoGraph) {
        TearDownGraph();
    }
    // Voices lose their slots with the arrays.
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        v->m_nUnits = 0;
    }
    AlignedFree(m_ppSlots3d);
    AlignedFree(m_ppSlots2d);
    m_ppSlots3d = nullptr;
    m_ppSlots2d = nullptr;
    m_nVoicesInUse = m_n2dVoicesInUse = m_n3dVoicesInUse = 0;
    // Every voice gives up its reverb send before the node is deleted, so that no send outlives
    // the node behind it.
    if (m_pGlobalReverbNode) {
        for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
            v->ReleaseReverbSend();
        }
        delete m_pGlobalReverbNode;
        m_pGlobalReverbNode = nullptr;
    }
}

void CWdmDriverContext::OrphanVoices() {
    CVoiceBase* v = m_pVoiceHead;
    while (v) {
        // The link is read before the call, so the walk does not depend on what orphaning does to
        // the voice.
        CVoiceBase* next = v->m_pNext;
        v->OrphanFromManager();
        v = next;
    }
    m_pVoiceHead = nullptr;
    m_nVoiceCount = 0;
    // An emptied slot also turns a later DetachStereoInputA or DetachStereoInputB from that stream
    // into a no-op, because the pointers no longer match.
    for (CStereoStream*& s : m_apStereoInput) {
        if (s) {
            s->OrphanFromManager();
            s = nullptr;
        }
    }
}

// --- Graph -------------------------------------------------------------------------------------

HRESULT CWdmDriverContext::CreateMixNode(CRateAdaptNode** out, ULONG rate, ULONG channels,
                                         ULONG type) {
    *out = nullptr;
    // The out pointer is filled only after Init has succeeded. A graph member whose node failed
    // therefore stays null, and ReleaseMixNode passes over it. The caller owns a node it receives
    // and gives it back through ReleaseMixNode.
    CRateAdaptNode* node = new CRateAdaptNode;
    if (!node) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = node->Init(this, rate, channels, 0, type);
    if (FAILED(hr)) {
        delete node;
        return hr;
    }
    *out = node;
    return S_OK;
}

// Takes the address of the member so that it can clear it before the node closes; nobody finds a
// half-closed node through the member. A null member is skipped, which lets TearDownGraph run over
// a graph that was only partly built.
void CWdmDriverContext::ReleaseMixNode(CRateAdaptNode** node) {
    if (*node) {
        CRateAdaptNode* n = *node;
        *node = nullptr;
        n->ForwardClose();
        n->Release();
    }
}

HRESULT CWdmDriverContext::CreateUpmixDecoder(ULONG index, CRateAdaptNode* input) {
    CUpmixDecoderNode* decoder = new CUpmixDecoderNode;
    if (!decoder) {
        return E_OUTOFMEMORY;
    }
    // This reference belongs to the filter. It is dropped on failure below, or by TearDownGraph
    // once the decoder is in m_apUpmixDecoder.
    decoder->AddRef();
    // The decoder works with 6 channels only for a 6-channel mix. Any other mix width, a narrower
    // one included, gets 8.
    const ULONG channels = m_nMixChannels == 6 ? 6 : 8;
    HRESULT hr = decoder->Init(this, static_cast<IDspGraph*>(input), m_nSpeakerWordInForce,
                               m_nInternalRate, channels, index);
    if (SUCCEEDED(hr)) {
        hr = ConnectToMaster(static_cast<IDspGraph*>(decoder), m_nInternalRate);
    }
    if (FAILED(hr)) {
        // The input node lets go of it; the last reference goes with ours.
        input->Connect(nullptr);
        decoder->Release();
        return hr;
    }
    m_apUpmixDecoder[index] = decoder;
    return S_OK;
}

// Needs the master node, which is why BuildGraph makes that node before all others. Without it the
// caller gets an error and nothing is connected.
HRESULT CWdmDriverContext::ConnectToMaster(IDspGraph* node, ULONG rate) {
    if (!m_pMasterNode) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    return m_pMasterNode->ConnectForRate(node, rate, 1, 1);
}

// The reverb input node exists only in a graph built with a global reverb node, so callers must
// expect this to fail in any other graph.
HRESULT CWdmDriverContext::ConnectToGlobalReverb(IDspGraph* node, ULONG rate) {
    if (!m_pReverbInputNode) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    return m_pReverbInputNode->ConnectForRate(node, rate, 1, 1);
}

// The node goes into the master node, not into the reverb input node that ConnectToGlobalReverb
// uses.
HRESULT CWdmDriverContext::CreateReverbVoice(IDspGraph* node, ULONG rate) {
    return ConnectToMaster(node, rate);
}

// The caller must have checked m_pGlobalReverbNode. A failure here undoes nothing: the parts made
// so far stay in their members for TearDownGraph.
HRESULT CWdmDriverContext::BuildGlobalReverbPath() {
    HRESULT hr = CreateMixNode(&m_pReverbInputNode, m_nGlobalReverbRate, 2, 6);
    if (FAILED(hr)) {
        return hr;
    }
    m_pReverbSendNode = new CSourceMixNode;
    m_pFftReverb = new CFftReverb;
    if (!m_pReverbSendNode || !m_pFftReverb) {
        return E_OUTOFMEMORY;
    }
    m_pReverbSendNode->AddRef();
    hr = m_pReverbSendNode->Init(this, m_pFftReverb, static_cast<IDspGraph*>(m_pReverbInputNode),
                                 m_nGlobalReverbRate, 0);
    if (FAILED(hr)) {
        return hr;
    }
    m_pGlobalReverbNode->Attach(m_pFftReverb);
    // A locked reverb takes the stored record whatever its mode, so the lock wins over modes 1, 2
    // and 8, which otherwise restore the current settings. An unlocked node in another mode, 0 for
    // example, gets neither.
    const ULONG mode = m_pGlobalReverbNode->ChannelMode();
    if (mode == 4 || m_bGlobalReverbLocked) {
        m_pGlobalReverbNode->SetParams(&m_GlobalReverbRecord, m_bGlobalReverbLocked);
    } else if (mode == 1 || mode == 2 || mode == 8) {
        m_pGlobalReverbNode->SetCurrent(&m_GlobalReverbCurrent);
        m_bDefaultEnvironment = 0;
    }
    return S_OK;
}

// Builds from the master node outwards, because the later nodes connect into it. Failures up to
// the host's sink request release what was made; later ones return with the parts still in their
// members, where TearDownGraph finds them. After any failure the busy count stays raised and
// Render does nothing.
HRESULT CWdmDriverContext::BuildGraph() {
    const ULONG code = m_nSpeakerWordInForce & 0xFF;
    const ULONG outputChannels = OutputChannelsFor(code);

    HRESULT hr = CreateMixNode(&m_pMasterNode, m_nInternalRate, m_nMixChannels, 0);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CreateRenderChain();
    if (FAILED(hr)) {
        ReleaseMixNode(&m_pMasterNode);
        return hr;
    }

    // The device format; the host makes the device render sink for it.
    static const WORD kBits[6] = {16, 24, 32, 32, 32, 32};
    const LONG sampleFormat = m_pParamBlock->m_nOutputSampleFormat;
    WaveFormatRecord device = {};
    device.Format.wFormatTag = WAVE_FORMAT_PCM;
    device.Format.nChannels = WORD(outputChannels);
    device.Format.nSamplesPerSec = m_nOutputRate;
    // Sample format 0 gives 16 bits, 1 gives 24 and 2 to 5 give 32. A value outside the table
    // falls back to 16 instead of reading past its end.
    device.Format.wBitsPerSample = kBits[sampleFormat >= 0 && sampleFormat < 6 ? sampleFormat : 0];
    // The byte rate on the next line is computed from this field, so the order matters. Six
    // channels of 32 bits make 32 * 6 / 8 = 24 bytes per frame, and 1152000 bytes per second at
    // 48000 Hz.
    device.Format.nBlockAlign = WORD(device.Format.wBitsPerSample * outputChannels / 8);
    device.Format.nAvgBytesPerSec = m_nOutputRate * device.Format.nBlockAlign;
    IUnknown* sink = nullptr;
    hr = RequestHost(kHostRequestRenderSink, &sink, static_cast<IDspGraph*>(m_pRenderChain),
                     &device, nullptr);
    if (FAILED(hr)) {
        ReleaseMixNode(&m_pMasterNode);
        ReleaseRenderChain();
        return hr;
    }
    m_pDeviceSink = sink;
    // The host may succeed without handing out a sink, and the graph is then built without one.
    // m_pDeviceSink keeps the host's reference until the tear-down; the one QueryInterface adds is
    // given back right after the connection.
    if (sink) {
        void* node = nullptr;
        if (SUCCEEDED(sink->QueryInterface(IID_IDspNode, &node)) && node) {
            m_pRenderChain->Connect(static_cast<IDspNode*>(node));
            static_cast<IDspNode*>(node)->Release();
        }
    }

    if (m_pGlobalReverbNode) {
        hr = BuildGlobalReverbPath();
        if (FAILED(hr)) {
            return hr;
        }
    }

    // This node runs at 44100 whatever the internal rate is, so that rate, not m_nInternalRate,
    // goes to the master with the connection.
    hr = CreateMixNode(&m_pVoiceNode44k, 44100, m_nMixChannels, 1);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ConnectToMaster(static_cast<IDspGraph*>(m_pVoiceNode44k), 44100);
    if (FAILED(hr)) {
        return hr;
    }
    m_pVoiceNode44k->UpdateStages();

    hr = CreateMixNode(&m_pUpmixInputNode, m_nInternalRate, 2, 2);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CreateUpmixDecoder(0, m_pUpmixInputNode);
    if (FAILED(hr)) {
        return hr;
    }
    // A mix of 6 channels or fewer leaves the second upmix pair and the rear node null.
    // ProcessNodes, PrepareEngines and the tear-down therefore test each pointer.
    if (m_nMixChannels > 6) {
        hr = CreateMixNode(&m_pUpmixInputNode2, m_nInternalRate, m_nMixChannels, 3);
        if (FAILED(hr)) {
            return hr;
        }
        hr = CreateUpmixDecoder(1, m_pUpmixInputNode2);
        if (FAILED(hr)) {
            return hr;
        }
        hr = CreateMixNode(&m_pRearNode, m_nInternalRate, m_nMixChannels, 4);
        if (FAILED(hr)) {
            return hr;
        }
        hr = ConnectToMaster(static_cast<IDspGraph*>(m_pRearNode), m_nInternalRate);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The high rate node runs at the output rate and feeds the render chain directly, past the
    // master node. It needs both one of these two rates and the switch in the parameter block.
    if ((m_nOutputRate == 96000 || m_nOutputRate == 192000) && m_pParamBlock->m_bHighRateSwitch) {
        hr = CreateMixNode(&m_pHighRateNode, m_nOutputRate, m_nMixChannels, 5);
        if (FAILED(hr)) {
            return hr;
        }
        hr = m_pRenderChain->CreateReverbSend(static_cast<IDspGraph*>(m_pHighRateNode));
        if (FAILED(hr)) {
            return hr;
        }
    }

    // The answer is not looked at here, unlike in ApplySpeakerWord. A speaker change that gets
    // this far tells the host twice, once there and once here.
    if (m_bHostNotify && m_pHost) {
        m_pHost->NotifySpeakerConfig(m_nSpeakerWordInForce);
    }

    hr = m_pMasterNode->ForwardOpen();
    if (FAILED(hr)) {
        return hr;
    }
    // The other nodes feed the master; those without a node downstream have nothing to open.
    for (CRateAdaptNode* node : {m_pReverbInputNode, m_pVoiceNode44k, m_pUpmixInputNode,
                                 m_pUpmixInputNode2, m_pRearNode, m_pHighRateNode}) {
        if (node && node->Downstream()) {
            node->ForwardOpen();
        }
    }

    // The flag tells TearDownGraph that it must raise the busy count itself. No failure return may
    // be put between this line and the decrement at the end, or flag and count would disagree.
    m_bGraphBuilt = 1;
    // Voices and stereo inputs outlive a graph, so each build has to attach the existing ones
    // again.
    AllocateEveryVoice();
    AttachStereoInputToChain(0);
    AttachStereoInputToChain(1);
    // The product is formed in 64 bits, since a long latency at a high rate could pass 32 bits. 40
    // ms at 48000 Hz gives 40 * 48000 / 1000 = 1920 frames; Render derives its round limit from
    // this.
    m_nLatencyFrames = ULONG(ULONGLONG(m_pParamBlock->m_nLatencyMs) * m_nOutputRate / 1000);
    m_pMasterNode->ForwardSetRate(m_nLatencyFrames);
    if (m_pGlobalReverbNode) {
        m_pGlobalReverbNode->Commit();
    }
    // Effects already on get their engines now, not in the first render pass.
    const CEffectParamBlock* p = m_pParamBlock;
    PrepareEngines(p->m_bVoiceClarityEnable != 0, p->m_bAudioBrilliantEnable != 0,
                   p->m_bVirtualBassEnable != 0, p->m_bAdaptiveVolumeEnable != 0);
    // Pairs with the 1 set by the open or with the raise in TearDownGraph. It comes last so that
    // the render pass meets only a finished graph.
    InterlockedDecrementCount(&m_nBusyCount);
    return S_OK;
}

// The first two flags go to the mix nodes, the last two to the render chain. It takes no gate
// itself: BuildGraph calls it with the count still raised, PrepareEngineAtEnable raises it around
// the call.
void CWdmDriverContext::PrepareEngines(bool voiceClarity, bool audioBrilliant, bool virtualBass,
                                       bool adaptiveVolume) {
    for (CRateAdaptNode* node :
         {m_pMasterNode, m_pReverbInputNode, m_pVoiceNode44k, m_pUpmixInputNode, m_pUpmixInputNode2,
          m_pRearNode, m_pHighRateNode}) {
        if (node) {
            node->PrepareEngines(voiceClarity, audioBrilliant);
        }
    }
    if (m_pRenderChain) {
        m_pRenderChain->PrepareEngines(virtualBass, adaptiveVolume);
    }
}

void CWdmDriverContext::PrepareEngineAtEnable(bool voiceClarity, bool audioBrilliant,
                                              bool virtualBass, bool adaptiveVolume) {
    if (!m_bGraphBuilt) {
        return;  // the graph build makes them
    }
    // The engines are made while the render pass is held off, so it cannot run through a node
    // whose engines are changing.
    BeginGraphChange();
    PrepareEngines(voiceClarity, audioBrilliant, virtualBass, adaptiveVolume);
    EndGraphChange();
}

void CWdmDriverContext::TearDownGraph() {
    // The count stays raised until the next successful build. A graph that is not built holds
    // it raised already (the open, an earlier tear-down or a failed build): raising it again
    // would keep it above 0 after the next build and the render pass idle for good.
    if (m_bGraphBuilt) {
        BeginGraphChange();
    }
    // The voices let go before the nodes they play into are released.
    ReleaseEveryVoice();
    // The send node was initialised with the FFT reverb and the reverb input node, so it goes
    // before both.
    if (m_pReverbSendNode) {
        m_pReverbSendNode->Close();
        m_pReverbSendNode->Release();
        m_pReverbSendNode = nullptr;
    }
    ReleaseMixNode(&m_pReverbInputNode);
    if (m_pFftReverb) {
        // The global reverb node outlives the graph. It is detached only if it still points at
        // this engine, so that it keeps no pointer to the deleted object.
        if (m_pGlobalReverbNode && m_pGlobalReverbNode->Owner() == m_pFftReverb) {
            m_pGlobalReverbNode->Attach(nullptr);
        }
        m_pFftReverb->Free();
        delete m_pFftReverb;
        m_pFftReverb = nullptr;
    }
    ReleaseMixNode(&m_pVoiceNode44k);
    // An upmix input node's release drops its decoder (its sink) and, with it, the decoder's
    // connection into the master node.
    ReleaseMixNode(&m_pUpmixInputNode);
    ReleaseMixNode(&m_pUpmixInputNode2);
    for (CUpmixDecoderNode*& decoder : m_apUpmixDecoder) {
        if (decoder) {
            decoder->Release();
            decoder = nullptr;
        }
    }
    ReleaseMixNode(&m_pRearNode);
    ReleaseMixNode(&m_pHighRateNode);
    // The master node goes after the nodes that feed it, then the render chain, and last the
    // device sink behind that.
    ReleaseMixNode(&m_pMasterNode);
    ReleaseRenderChain();
    if (m_pDeviceSink) {
        m_pDeviceSink->Release();
        m_pDeviceSink = nullptr;
    }
    m_bGraphBuilt = 0;
}

// Rebuilds with the rates and the speaker word already in force. If the build fails, the graph
// stays down and Render idle.
HRESULT CWdmDriverContext::TearDownAndRebuildGraph() {
    TearDownGraph();
    return BuildGraph();
}

// --- Speaker configuration ---------------------------------------------------------------------

HRESULT CWdmDriverContext::ApplySpeakerWord(ULONG word) {
    if (!IsValidSpeakerCode(word)) {
        return E_INVALIDARG;
    }
    if (!m_bOpen || m_bNoGraph) {
        // Nothing is built: the word takes effect with the next graph.
        m_nSpeakerWordInForce = word;
        m_pParamBlock->m_nSpeakerConfigCode = LONG(word & 0xFF);
        return S_OK;
    }
    // The word changes only while no graph stands, since BuildGraph takes both the channel count
    // and the decoder setup from it.
    TearDownGraph();
    m_nSpeakerWordInForce = word;
    m_pParamBlock->m_nSpeakerConfigCode = LONG(word & 0xFF);
    // A refusal by the host leaves the graph torn down with the new word already in force. The
    // caller has to apply another word to get sound back, as SetOutputFormat does.
    if (m_bHostNotify && m_pHost && m_pHost->NotifySpeakerConfig(word) != STATUS_SUCCESS) {
        return E_FAIL;
    }
    return BuildGraph();
}

HRESULT CWdmDriverContext::ReapplyOutputFormat() {
    // A forced word wins over the requested one, and 0 means that none is forced.
    const ULONG word = m_nSpeakerWordForced ? m_nSpeakerWordForced : m_nSpeakerWordRequested;
    return ApplySpeakerWord(word);
}

HRESULT CWdmDriverContext::SetOutputFormat(ULONG speakerWord) {
    const ULONG word = m_nSpeakerWordForced ? m_nSpeakerWordForced : speakerWord;
    // A code that is none changes nothing: the graph stays as it is.
    if (!IsValidSpeakerCode(word)) {
        return E_INVALIDARG;
    }
    const ULONG previous = m_nSpeakerWordRequested;
    // The caller's word is remembered even while a forced word is the one applied, so it is there
    // for a later ReapplyOutputFormat.
    m_nSpeakerWordRequested = speakerWord;
    const HRESULT hr = ApplySpeakerWord(word);
    if (SUCCEEDED(hr)) {
        return S_OK;
    }
    // Six channels the device cannot take fall back to four.
    if ((m_nSpeakerWordRequested & 0xFF) == ULONG(kSpeaker51)) {
        // Keeps bits 16 to 23 and replaces the code with 3, which OutputChannelsFor maps to 4
        // channels. With 5 in those bits the word becomes 5 * 65536 + 3 = 0x00050003. If it is
        // accepted, it stays as the requested word and the caller sees success.
        m_nSpeakerWordRequested = ((m_nSpeakerWordRequested >> 16) & 0xFF) * 65536 + 3;
        if (SUCCEEDED(ReapplyOutputFormat())) {
            return S_OK;
        }
    }
    // The previous configuration comes back, and the caller learns that the new one failed.
    m_nSpeakerWordRequested = previous;
    ReapplyOutputFormat();
    return hr;
}

// --- Render pass -------------------------------------------------------------------------------

HRESULT CWdmDriverContext::Render() {
    // Without the gate event a graph change could not wait for a pass, so nothing is rendered at
    // all.
    if (!m_pEventTriple || !m_pEventTriple->Event(CStreamEventTriple::kRenderGate)) {
        return S_OK;
    }
    // Must come before the count is read; this is the counterpart of the order in
    // BeginGraphChange.
    ClearEventAt(m_pEventTriple, CStreamEventTriple::kRenderGate);
    // A graph change in progress: leave at once, letting it go on.
    if (!IsCountZero(&m_nBusyCount)) {
        // Every return after the gate was cleared has to signal it again, or BeginGraphChange
        // would be left waiting for a pass that is already over.
        SignalRenderGate();
        return S_OK;
    }
    if (m_pMasterNode) {
        const ULONG frames = RenderBlockFor(m_nOutputRate);
        // The sink fills by one block per round; a sink that does not fill cannot keep the
        // pass at DISPATCH_LEVEL for long.
        ULONG rounds = m_nLatencyFrames / frames + 2;
        while (rounds-- > 0 && m_pMasterNode->ReadWhenFilled(frames) != 0) {
            ProcessNodes();
        }
    }
    SignalRenderGate();
    return S_OK;
}

// Runs one block through the graph. The nodes that feed the master go first, so that their output
// is there when the master takes its turn.
void CWdmDriverContext::ProcessNodes() {
    const ULONG a = m_pMasterNode->InputFramesFor(128);
    const ULONG b = m_pMasterNode->OutputFramesFor(128);
    if (m_pVoiceNode44k) {
        m_pVoiceNode44k->ProcessBlock(3, a);
    }
    // These nodes run at the internal rate. At 44100 they take the same frame count as the 44100
    // Hz voice node, otherwise the master's other count.
    const ULONG upmixFrames = m_nInternalRate == 44100 ? a : b;
    for (CRateAdaptNode* node : {m_pUpmixInputNode, m_pUpmixInputNode2, m_pRearNode}) {
        if (node) {
            node->ProcessBlock(9, upmixFrames);
        }
    }
    if (m_pHighRateNode) {
        m_pHighRateNode->ProcessBlock(9, 128);
    }
    // The master's block is split into two calls, and the reverb input node runs between them.
    // Moving either call across the reverb changes what the block contains.
    m_pMasterNode->ProcessBlock(5, 128);
    if (m_pReverbInputNode && m_pGlobalReverbNode) {
        // In mode 4 the reverb settings are committed with every block. In another mode a pending
        // reapply puts mode 4 and the stored record back once, then clears its flag.
        if (m_pGlobalReverbNode->ChannelMode() == 4) {
            m_pGlobalReverbNode->Commit();
        } else if (m_bGlobalReverbReapply && m_bGlobalReverb2D) {
            m_pGlobalReverbNode->SetChannelMode(4);
            m_pGlobalReverbNode->SetMode(4);
            m_pGlobalReverbNode->SetParams(&m_GlobalReverbRecord, m_bGlobalReverbLocked);
            m_pGlobalReverbNode->Commit();
            m_bGlobalReverbReapply = 0;
        }
        m_pReverbInputNode->ProcessBlock(9, a);
    }
    m_pMasterNode->ProcessBlock(8, 128);
}

// --- Streams -----------------------------------------------------------------------------------

HRESULT CWdmDriverContext::CreateVoice(IUnknown** out, IStreamDataSource* client,
                                       const WAVEFORMATEX* format, ULONG is3d, ULONG streamWord,
                                       IUnknown* outer, ULONG kind) {
    if (!out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (!client || !format) {
        return E_INVALIDARG;
    }
    // Voices are not aggregated.
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // The caller's format may be the short or the extensible form. The check works on a local copy
    // in the extensible layout, before any voice is made.
    WAVEFORMATEXTENSIBLE f;
    CVoiceBase::CopyFormat(&f, format);
    if (!CVoiceBase::IsPlayableFormat(f, kind, is3d != 0)) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    CVoice* voice = new CVoice(this, nullptr);
    if (!voice) {
        return E_OUTOFMEMORY;
    }
    CFilterUnknown* unknown = voice->InnerUnknown();
    // A temporary reference that keeps the voice alive while Init runs. On failure the reference
    // in *out goes first and this one last; on success only the caller's remains.
    unknown->AddRef();
    const HRESULT hr = voice->Init(out, client, format, is3d, streamWord, 0, 0, kind);
    if (FAILED(hr)) {
        if (*out) {
            (*out)->Release();
            *out = nullptr;
        }
        unknown->Release();
        return hr;
    }
    // The caller's reference is the one Init handed out.
    unknown->Release();
    return hr;
}

HRESULT CWdmDriverContext::CreateStream(IUnknown** ppStream, IStreamDataSource* client,
                                        const WAVEFORMATEX* format, ULONG is3d, ULONG streamWord,
                                        IUnknown* outer) {
    // The only one of the three creators that passes on a 3D flag and a stream word; the other two
    // fix both at 0 and differ in the voice kind.
    return CreateVoice(ppStream, client, format, is3d, streamWord, outer, kVoiceKindStream);
}

HRESULT CWdmDriverContext::CreateMultichannelStream(IUnknown** ppStream, IStreamDataSource* client,
                                                    const WAVEFORMATEX* format, IUnknown* outer) {
    return CreateVoice(ppStream, client, format, 0, 0, outer, kVoiceKindMultichannel);
}

HRESULT CWdmDriverContext::CreateStereoStream(IUnknown** ppStream, IStreamDataSource* client,
                                              const WAVEFORMATEX* format, IUnknown* outer) {
    return CreateVoice(ppStream, client, format, 0, 0, outer, kVoiceKindStereo);
}

HRESULT CWdmDriverContext::CreateStereoInput(IUnknown** out, IStreamDataSource* client,
                                             const WAVEFORMATEX* format, ULONG role) {
    if (!out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (!client || !format) {
        return E_INVALIDARG;
    }
    const bool pcm = format->wFormatTag == WAVE_FORMAT_PCM ||
                     (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                      IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat,
                                  KSDATAFORMAT_SUBTYPE_PCM));
    const ULONG bits = format->wBitsPerSample;
    // One frame must hold exactly two packed samples: 4 bytes at 16 bits, 6 at 24 and 8 at 32.
    // Padded layouts are refused.
    bool ok = pcm && format->nChannels == 2 && format->nBlockAlign == 2 * bits / 8;
    // A mixed input may be 44100 or 48000 Hz whatever the output rate, but only with 16 bits.
    if (role == kStereoRoleMixed) {
        ok = ok && bits == 16 &&
             (format->nSamplesPerSec == 44100 || format->nSamplesPerSec == 48000);
    } else {
        const LONG sampleFormat = m_pParamBlock->m_nOutputSampleFormat;
        // A direct input has to match the output rate and sample format. With sample format 2 and
        // an output of 96000 Hz, 24 bits at 96000 is taken, while 16 bits or 48000 Hz is refused.
        // Sample formats 1, 3 and 5 accept no direct input.
        ok = ok && format->nSamplesPerSec == m_nOutputRate &&
             ((bits == 16 && sampleFormat == 0) ||
              ((bits == 24 || bits == 32) && (sampleFormat == 2 || sampleFormat == 4)));
    }
    if (!ok) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    CStereoStream* stream = new CStereoStream;
    if (!stream) {
        return E_OUTOFMEMORY;
    }
    CFilterUnknown* unknown = stream->InnerUnknown();
    // Holds the stream through Init, as in CreateVoice; after the release below only the reference
    // in *out is left.
    unknown->AddRef();
    const HRESULT hr = stream->Init(out, client, this, role, format);
    if (FAILED(hr) && *out) {
        (*out)->Release();
        *out = nullptr;
    }
    unknown->Release();
    return hr;
}

HRESULT CWdmDriverContext::CreateStereoInputA(IUnknown** ppInput, IStreamDataSource* client,
                                              const WAVEFORMATEX* format) {
    return CreateStereoInput(ppInput, client, format, kStereoRoleMixed);
}

HRESULT CWdmDriverContext::CreateStereoInputB(IUnknown** ppInput, IStreamDataSource* client,
                                              const WAVEFORMATEX* format) {
    return CreateStereoInput(ppInput, client, format, kStereoRoleDirect);
}

HRESULT CWdmDriverContext::SetStereoInputA(CStereoStream* stream) {
    // One input per slot: a second one would leave the first unreachable.
    if (m_apStereoInput[0]) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    // The slot takes no reference on the stream, so the stream has to be detached or orphaned
    // before it goes away.
    m_apStereoInput[0] = stream;
    AttachStereoInputToChain(0);
    return S_OK;
}

HRESULT CWdmDriverContext::SetStereoInputB(CStereoStream* stream) {
    if (m_apStereoInput[1]) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    m_apStereoInput[1] = stream;
    AttachStereoInputToChain(1);
    return S_OK;
}

void CWdmDriverContext::DetachStereoInputA(CStereoStream* stream) {
    // Only the stream that holds the slot may empty it. One that was refused the slot, or was
    // orphaned before, leaves the present input alone.
    if (m_apStereoInput[0] == stream) {
        // The render pass is held off while the slot and the chain's link to the input go, so no
        // pass sees one without the other.
        BeginGraphChange();
        m_apStereoInput[0] = nullptr;
        if (m_pRenderChain) {
            m_pRenderChain->DetachMixedInput();
        }
        EndGraphChange();
    }
}

void CWdmDriverContext::DetachStereoInputB(CStereoStream* stream) {
    // The same rule for slot 1, which the render chain knows as its direct input; slot 0 is the
    // mixed one.
    if (m_apStereoInput[1] == stream) {
        BeginGraphChange();
        m_apStereoInput[1] = nullptr;
        if (m_pRenderChain) {
            m_pRenderChain->DetachDirectInput();
        }
        EndGraphChange();
    }
}

HRESULT CWdmDriverContext::CreateEffectStream16Lite(IUnknown** ppStream) {
    if (!ppStream) {
        return E_POINTER;
    }
    *ppStream = nullptr;
    // The stream does not hold the filter; no effect exists until it is enabled.
    CEffectStream16Lite* stream = new CEffectStream16Lite(this);
    if (!stream) {
        return E_OUTOFMEMORY;
    }
    // The only reference taken here belongs to the caller.
    stream->AddRef();
    *ppStream = static_cast<IEffectStream16Lite*>(stream);
    return S_OK;
}

HRESULT CWdmDriverContext::CreateEffectStream16(IUnknown** ppStream) {
    if (!ppStream) {
        return E_POINTER;
    }
    *ppStream = nullptr;
    CEffectStream16* stream = new CEffectStream16(this);
    if (!stream) {
        return E_OUTOFMEMORY;
    }
    stream->AddRef();
    // The effects are made before the stream is published. A failure therefore leaves both
    // *ppStream and the filter's earlier stream untouched by the new one.
    const HRESULT hr = stream->CreateEffects();
    if (FAILED(hr)) {
        stream->Release();
        return hr;
    }
    // The filter keeps the listener interface of the newest stream.
    if (m_pEffectStream16) {
        m_pEffectStream16->Release();
    }
    m_pEffectStream16 = static_cast<IEffectStream16*>(stream);
    // The filter's own reference, besides the caller's: the newest stream lives on after its
    // caller lets go, until another one replaces it.
    m_pEffectStream16->AddRef();
    *ppStream = static_cast<IEffectStream16Control*>(stream);
    return S_OK;
}

// --- What the filter's own operations reach of the render chain --------------------------------

void CWdmDriverContext::DestroyStereoInputs() {
    // Orphans the inputs without touching the voices. The slots are empty afterwards, so a second
    // call finds nothing to do.
    for (CStereoStream*& s : m_apStereoInput) {
        if (s) {
            s->OrphanFromManager();
            s = nullptr;
        }
    }
}
