// CUpmixDecoderNode: the graph node that turns the stereo mix into a multichannel one (the
// stereo-input node) or expands a 5.1 mix to 7.1 (the multichannel-input node) before the render
// chain takes the block. It sits behind a mixing node (it is that node's sink), processes one
// block whenever the upstream signals one, keeps the result in its eight channel buffers and
// hands it on through IDspGraph::Read6 / Read8.
//
// It hosts the two matrix decoders and the environment spread; which one runs is decided again
// for every block from the parameter block's enable rules. A decoder that cannot be created or
// set up (or a Neo-type decoder without a mode yet) leaves the block to the next rule
// (environment spread, else the plain front pair).
//
// Channel order inside the node: 0 left, 1 right, 2 surround left, 3 surround right, 4 centre,
// 5 LFE, 6 back left, 7 back right.
#pragma once

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"

class IEffectContext;
class CEffectParamBlock;
class CPl2xDecoder;
class CNeoDecoder;

// Input kinds.
constexpr ULONG kUpmixStereoInput = 0;
constexpr ULONG kUpmixMultichannelInput = 1;

class CUpmixDecoderNode : public CFilterUnknown, public IDspGraph, public IDspNode {
public:
    static constexpr ULONG kChannels = 8;
    // Gains of the environment spread's surrounds and of the fold of the surrounds into the
    // backs (-3 dB), and the inverses of the chain's fold-down weights 0.376 and 0.424.
    static constexpr float kSurroundWeight = 0.7079f;
    static constexpr float kRearTrim = 0.70794576f;
    static constexpr float kFrontCompensation = 2.6595745f;
    static constexpr float kSurroundCompensation = 2.3584907f;

    CUpmixDecoderNode();
    // Frees the decoders and the channel memory and releases the sink.
    ~CUpmixDecoderNode() override;

    // IUnknown: IUnknown, IDspGraph and IDspNode.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // Binds the node to its filter and behind `upstream` (which must answer IDspGraph; it is
    // held without a reference and holds this node as its sink), for the chain's speaker code
    // (low byte used), rate and channel count (6 or 8). 0, the upstream's query failure,
    // E_INVALIDARG for another channel count or a rate outside 8000..192000 Hz, or
    // E_OUTOFMEMORY. Leaves the three parameter groups dirty so the first block reads them.
    HRESULT Init(IEffectContext* filter, IUnknown* upstream, ULONG speakerCode, ULONG rate,
                 ULONG channelCount, ULONG inputKind);

    // IDspGraph: the sink (a reference is held), and the current block, pair by pair under the
    // pair-valid protocol (at most the node's own block of frames).
    HRESULT Connect(IDspNode* sink) override;
    HRESULT Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  ULONG frames, ULONG pass) override;
    HRESULT Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  float* backLeft, float* backRight, LONG* backValid, ULONG frames,
                  ULONG pass) override;

    // IDspNode: start and stop go on to the sink; Process runs one block.
    HRESULT Reset() override;
    HRESULT Stop() override;
    HRESULT Process() override;
    HRESULT NodeOp6() override { return E_NOTIMPL; }
    HRESULT NodeOp7() override { return E_NOTIMPL; }
    ULONG QueuedFrames() override { return 0; }
    HRESULT SetWritePosition(ULONG frames) override { return E_NOTIMPL; }
    HRESULT NodeOp10() override { return E_NOTIMPL; }
    HRESULT NodeOp11() override { return E_NOTIMPL; }
    HRESULT HasRoom(ULONG frames) override { return S_OK; }

    ULONG Frames() const { return m_nFrames; }
    ULONG DelayFrames() const { return m_nDelayFrames; }
    ULONG Rate() const { return m_nRate; }
    ULONG InputKind() const { return m_nInputKind; }
    IDspNode* Sink() const { return m_pSink; }
    float FrontGain() const { return m_fFrontGain; }
    float CentreGain() const { return m_fCentreGain; }
    float SurroundGain() const { return m_fSurroundGain; }
    // Channel `i` of the current block.
    const float* Channel(ULONG i) const { return i < kChannels ? m_apBlock[i] : nullptr; }
    bool HasProLogicDecoder() const { return m_pPl2x != nullptr; }
    bool HasNeoDecoder() const { return m_pNeo != nullptr; }
    const CPl2xDecoder* ProLogicDecoder() const { return m_pPl2x; }
    const CNeoDecoder* NeoDecoder() const { return m_pNeo; }

    // The environment spread's gains for front level A (0..14) and centre level B (0..7):
    // front sqrt(a) sqrt(1 - c / 2), centre sqrt(a) sqrt(c), surround sqrt(1 - a) x 0.7079 with
    // a = A / 14 and c = (7 - B) / 7. Levels outside the ranges are taken at the nearer bound.
    static void EnvironmentGains(LONG frontLevel, LONG centreLevel, float* front, float* centre,
                                 float* surround);

private:
    void TakeSettings();
    void ConfigureProLogic();
    void ConfigureNeo();
    void DestroyProLogic();
    void DestroyNeo();
    bool RunProLogic();
    bool RunNeo();
    void PullStereo();
    void PullMultichannel();
    void ProcessStereo();
    void ProcessMultichannel();
    void EnvironmentSpread();
    bool UpmixCompensationWanted() const;
    void Guard(ULONG channels);
    // Clears channel i's block (only its first sample where the rest is known to be zeros).
    void ClearChannel(ULONG i);
    void ChannelsWritten(ULONG first, ULONG last);

    IDspGraph* m_pUpstream = nullptr;  // not referenced: it holds this node
    IDspNode* m_pSink = nullptr;
    IEffectContext* m_pFilter = nullptr;
    CEffectParamBlock* m_pParams = nullptr;
    CPl2xDecoder* m_pPl2x = nullptr;
    ULONG m_aPl2xWords[kProLogicWords] = {};
    CNeoDecoder* m_pNeo = nullptr;
    NeoParams m_Neo = {};
    LONG m_aEnvironment[kEnvironmentWords] = {};
    LONG m_aPairValid[4] = {};  // front, centre/LFE, surround, back
    ULONG m_nSpeakerCode = 0;
    ULONG m_nChannelCount = 0;
    ULONG m_nInputKind = 0;
    ULONG m_nFrames = 0;
    ULONG m_nDelayFrames = 0;
    ULONG m_nRate = 0;
    float* m_pChannelMemory = nullptr;
    float* m_apBlock[kChannels] = {};
    float* m_apDelayed[kChannels] = {};
    // Channels whose block is known to hold zeros after its first sample (the state a clear
    // leaves), so that clearing them again needs only that sample.
    bool m_abZeroTail[kChannels] = {};
    float m_fFrontGain = 0.0f;
    float m_fCentreGain = 0.0f;
    float m_fSurroundGain = 0.0f;
    ULONG m_nConsumerBit = 0;
};
