// CRateAdaptNode: a mixing node of the stream manager's processing graph. Sources of any of the
// six group rates connect to it; the node keeps one group of mix buses (CHalfBandStage) per
// rate, mixes every source into the group of its rate, converts every group to the node's rate
// and hands the mixed channel pairs to the node downstream. Nodes in front of the upmix
// decoders (types 2 to 4) also run the Voroz Evovaru and Vived Idazudero engines, each heard
// from its fifth block after switching on and faded out over one block on switching off.
//
// Types: 0 master, 1 voices at 44100 Hz, 2 and 3 upmix inputs, 4 rear, 5 high rate, 6 global
// reverb input.
#pragma once

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspMixer.h"
#include "driver/fx/engines/primitives/EngineInterfaces.h"
#include "driver/fx/engines/nodes/HalfBandStage.h"

class IEffectContext;
class CEffectParamBlock;

class CRateAdaptNode : public CFilterUnknown, public IDspGraph, public IDspMixer {
public:
    using VoiceClarityFactory = INT (*)(INT rate, INT channels, IVoiceClarity** out);
    using AudioBrilliantFactory = INT (*)(INT rate, INT channels, IAudioBrilliant** out);

    static constexpr ULONG kMaxChannels = 8;

    CRateAdaptNode();
    // Releases the downstream node, the buses, both engines and the save buffer.
    ~CRateAdaptNode() override;

    // IUnknown: IUnknown, IDspGraph and IDspMixer.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // Binds the filter and its parameter block, the node rate (44100, 48000, 96000 or
    // 192000 Hz), the channel count (2, 6 or 8) and the type, creates the buses of every rate
    // group and, on success, takes the creator's reference. E_INVALIDARG for another rate,
    // count or type; E_OUTOFMEMORY when a bus cannot be made (those made stay for the
    // destructor, which the creator runs by deleting the node).
    HRESULT Init(IEffectContext* filter, ULONG rate, ULONG channels, ULONG reserved, ULONG type);

    // IDspGraph: the downstream node, and the reads of the node's own rate group.
    HRESULT Connect(IDspNode* sink) override;
    HRESULT CopyStereo(float* left, float* right, ULONG frames) override;
    HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) override;
    HRESULT Read4(float* left, float* right, LONG* valid, float* left2, float* right2, LONG* valid2,
                  ULONG frames, ULONG pass) override;
    HRESULT Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  ULONG frames, ULONG pass) override;
    HRESULT Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  float* backLeft, float* backRight, LONG* backValid, ULONG frames,
                  ULONG pass) override;
    HRESULT Copy6(float* const* channels, ULONG frames) override;
    HRESULT Copy8(float* const* channels, ULONG frames) override;

    // IDspMixer.
    HRESULT ConnectForRate(IDspGraph* source, ULONG rate, ULONG pass1, ULONG pass2) override;
    // E_INVALIDARG, and nothing runs, when a group's frames would exceed its block.
    HRESULT ProcessBlock(ULONG flags, ULONG frames) override;
    ULONG InputFramesFor(ULONG frames) override;
    ULONG OutputFramesFor(ULONG frames) override;
    HRESULT ForwardOpen() override;
    HRESULT ForwardClose() override;
    ULONG ForwardStatus() override;
    HRESULT ForwardSetRate(ULONG value) override;
    // The downstream node's room answer (1: a block fits, go on) while it holds fewer frames
    // than the latency; 0 when it holds the latency or more, when there is none, or when it
    // answers anything but 1, so that the render loop always ends.
    HRESULT ReadWhenFilled(ULONG frames) override;
    void UpdateStages() override;

    // The engines' factories (the real ones unless a test gives stand-ins).
    void SetEngineFactories(VoiceClarityFactory voiceClarity, AudioBrilliantFactory brilliant);
    // Makes the named engines and the save buffer now, on a node of a type that runs them,
    // so that its first block with sound need not (configuration path, with no render pass
    // running). What cannot be made is asked for again by that block.
    void PrepareEngines(bool voiceClarity, bool audioBrilliant);

    ULONG Type() const { return m_nType; }
    ULONG Rate() const { return m_nRate; }
    ULONG Channels() const { return m_nChannels; }
    ULONG GroupCount() const { return m_nGroupCount; }
    ULONG LatencyMs() const { return m_nLatencyMs; }
    IDspNode* Downstream() const { return m_pDownstream; }
    // The bus of `pair` in `group`, or null.
    CHalfBandStage* Stage(ULONG group, ULONG pair) const;
    // The main bus of the group of `rate`, or null.
    CHalfBandStage* StageForRate(ULONG rate) const;

private:
    enum { kVoiceClarity = 0, kAudioBrilliant = 1, kEngines = 2 };

    HRESULT Process(ULONG frames);
    void ConvertPair(ULONG pair);
    // The 44.1 -> 48 (`up`) or 48 -> 44.1 kHz conversion of one pair from `source` into
    // `target`, taking the first pair's timing where the pair has nothing to convert.
    void ConvertSharing(ULONG pair, CHalfBandStage& target, CHalfBandStage& source, bool up);
    void RunEngines(ULONG frames);
    void RunEngine(int which, ULONG frames);
    bool EnsureEngine(int which);
    bool EnsureSaveBuffer();
    bool OwnGroupHasSound() const;
    bool AnySources() const;
    // No source, every bus idle and reset, every converter queue silent, at 44100 or 48000 Hz.
    bool IsQuiet() const;
    // A block of a node that was quiet after its last block and still has no source.
    void ProcessIdle(const ULONG* frames);

    IEffectContext* m_pFilter = nullptr;
    CEffectParamBlock* m_pParams = nullptr;
    ULONG m_nRate = 0;
    ULONG m_nOutputRate = 0;
    ULONG m_nRateIndex = 0;
    ULONG m_nChannels = 0;
    ULONG m_nType = 0;
    ULONG m_nGroupCount = 0;
    IDspNode* m_pDownstream = nullptr;
    ULONG m_nLatencyMs = 0;
    ULONG m_nFlags = 0;
    ULONG m_nFrames = 0;

    CHalfBandStage* m_apStage[kMixGroups][kMixPairs] = {};
    // Groups whose buses were all idle when the last block finished.
    bool m_abIdle[kMixGroups] = {};
    // IsQuiet() at the end of the last whole block, with the GX switch off.
    bool m_bQuiet = false;
    // The first pair's 44.1/48 kHz conversion in this block, before and after.
    CHalfBandStage::CTiming m_TimingBefore = {};
    CHalfBandStage::CTiming m_TimingAfter = {};
    bool m_bTimingKnown = false;
    // The node's channels in the engines' order: front, then centre/LFE, (back,) surround.
    float* m_apChannel[kMaxChannels] = {};

    VoiceClarityFactory m_pfVoiceClarity;
    AudioBrilliantFactory m_pfAudioBrilliant;
    IVoiceClarity* m_pVoiceClarity = nullptr;
    IAudioBrilliant* m_pAudioBrilliant = nullptr;
    float* m_pSave = nullptr;
    float* m_apSave[kMaxChannels] = {};
    LONG m_anCounter[kEngines] = {0, 0};
    LONG m_abWasOn[kEngines] = {0, 0};
    float m_afKept[kMaxChannels] = {};
};
