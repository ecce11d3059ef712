// CRenderChain: the render end of one effects filter. It pulls the stream manager's eight-channel
// mix from the master node one 128-frame block at a time, runs the enabled effects over it in a
// fixed order, converts it to the output rate and writes it, in the device's sample format, into
// the device's cyclic buffer, splitting the write at the buffer's end.
//
// Sources by concern:
//   RenderChain.cpp        construction, Init, the graph interfaces, the filter's operations
//   RenderChainBlock.cpp   ProcessBlock: parameter refresh and the stages up to the level stage
//   RenderChainOutput.cpp  the folds, the output-rate stage, WriteOutput and the direct input
//
// Planar float audio at full scale 32768.0; chain channels 0 front left, 1 front right, 2 side
// left, 3 side right, 4 centre, 5 LFE, 6 back left, 7 back right.
#pragma once

#include <wdm.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"
#include "driver/fx/engines/primitives/EngineInterfaces.h"

class IStreamManager;
class CEffectParamBlock;
class CUpsampler4x;
class CDecimator6;
class CDither;
class CDolbyHeadphone;
class CDolbyHeadphoneV2;
class CReverbSendNode;
class CSpeakerShifter;
class CGraphicEqualizer;
class CVirtualSpeaker;
class CSmartVolume;
class CKeyShift;

// Device sample formats of the chain's output.
constexpr ULONG kChainFormatPcm16 = 0;
constexpr ULONG kChainFormatPcm24 = 1;      // 3 bytes
constexpr ULONG kChainFormatPcm24In32 = 2;  // the value in the upper 3 bytes
constexpr ULONG kChainFormatPcm24Ext = 3;   // the value sign-extended
constexpr ULONG kChainFormatFloat = 5;

// The chain's bit in the parameter block's dirty masks.
constexpr ULONG kRenderChainClientBit = 8;

class CRenderChain : public CFilterUnknown, public IDspGraph, public IDspNode {
public:
    static constexpr ULONG kBlockFrames = 128;
    static constexpr ULONG kHistory = 36;  // samples kept before each work channel (2x stage)
    static constexpr ULONG kMaxOutputFrames = 512;
    static constexpr ULONG kChannels = 8;

    CRenderChain();
    ~CRenderChain() override;

    CRenderChain(const CRenderChain&) = delete;
    CRenderChain& operator=(const CRenderChain&) = delete;

    // IUnknown: IUnknown and IDspNode give the node interface, IDspGraph the graph interface.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // Builds the chain for the speaker word's code, the rates and the mix channel count, then
    // takes the master node's graph interface in place of the caller's reference (which it
    // releases once; the chain keeps its own until Disconnect) and connects behind it.
    // E_OUTOFMEMORY when a buffer or an output-rate stage cannot be made; E_INVALIDARG for a code,
    // a mix channel count or a pair of rates it has no stages for. A failed Init keeps nothing and
    // leaves the caller's reference alone.
    HRESULT Init(IStreamManager* filter, IUnknown* masterNode, ULONG speakerCode,
                 ULONG internalRate, ULONG outputRate, ULONG mixChannels);
    // The graph is being torn down: releases the master node and the sink, detaches both
    // stereo inputs and forgets the parameter block. Render answers E_FAIL from then on.
    void Disconnect();

    // --- IDspGraph.
    // 4: a non-null sink is stored with a reference; null releases the stored one.
    HRESULT Connect(IDspNode* sink) override;
    // 13, 16, 17, 22: one block into the cyclic device buffer of `length` bytes at *offset.
    // The pull's failure is returned with buffer and offset untouched; E_INVALIDARG, with
    // nothing pulled or written, for a buffer whose length is not a whole number of frames or
    // cannot hold one block, or an offset that is not a frame boundary below the length.
    HRESULT Render(PVOID buffer, ULONG length, ULONG* offset) override;
    HRESULT Render16(PVOID buffer, ULONG length, ULONG* offset) override;
    HRESULT Render17(PVOID buffer, ULONG length, ULONG* offset) override;
    HRESULT Render22(PVOID buffer, ULONG length, ULONG* offset) override;

    // --- IDspNode: the master node's sink queries go through to the device sink.
    HRESULT Reset() override;  // 3: resets the stages, then the sink's own
    HRESULT Stop() override;   // 4
    HRESULT Process() override;
    // 8: without a sink the chain reports itself full, so the render pass fills nothing.
    ULONG QueuedFrames() override;
    HRESULT SetWritePosition(ULONG frames) override;
    // 12: E_FAIL without a sink, which ends the render pass.
    HRESULT HasRoom(ULONG frames) override;

    // --- Operations of the filter.
    // Copies max(N, M) words of the device channel map and rebuilds the output order.
    void SetChannelMap(const ULONG* map);
    // The eight 16-bit channel levels in output order; `count` must be N (E_INVALIDARG, and
    // nothing written, otherwise). Nothing is written at or beyond `count`.
    HRESULT GetChannelLevels(SHORT* out, ULONG count);
    // Key shift exists only while active; E_OUTOFMEMORY (inactive) when it cannot be made.
    HRESULT SetKeyShiftActive(ULONG on);
    HRESULT SetKeyShiftLevel(LONG level);
    // 1 when the engine is set up (or `on` is 0), 0 when it cannot be.
    ULONG SetDolbyHeadphone(ULONG on);
    ULONG SetDolbyHeadphoneV2(ULONG on);
    void SetDolbyRoom(ULONG room);
    HRESULT SetShifterChannel(ULONG index, FLOAT angle, FLOAT gain);
    void SetSmartVolumeMode(ULONG mode);
    void SetOption(ULONG word) { m_nOption = word; }
    // Stereo inputs: a `CStereoStream` in the mixed role (added before the effects) or the
    // direct role (added into the device buffer). The chain borrows the stream's graph
    // interface and connects its node to it; S_FALSE, doing nothing, when an input of that
    // role is attached already.
    HRESULT AttachMixedInput(IUnknown* stream);
    HRESULT AttachDirectInput(IUnknown* stream);
    HRESULT DetachMixedInput();
    HRESULT DetachDirectInput();
    // The send from the high-rate node into output channels 0 and 1 (output 96000 or 192000
    // with the high-rate switch on); the node holds the send node.
    HRESULT CreateReverbSend(IDspGraph* outputNode);

    // --- The block, in parts the tests reach.
    // Advances *offset past the block written; returns how often the write wrapped (0 or 1).
    ULONG ProcessBlock(BYTE* buffer, ULONG length, ULONG* offset);
    // `frames` output frames from output frame `firstFrame`, interleaved in the device format.
    void WriteOutput(ULONG firstFrame, ULONG frames, BYTE* destination) const;
    // Adds the direct stereo input into the two parts just written.
    void MixDirectInput(BYTE* destination1, ULONG frames1, BYTE* destination2, ULONG frames2);

    // --- State.
    ULONG ChainCode() const { return m_nChainCode; }
    ULONG OutputChannels() const { return m_nOutputChannels; }
    ULONG MixChannels() const { return m_nMixChannels; }
    ULONG SpeakerLayout() const { return m_nSpeakerLayout; }
    ULONG InternalRate() const { return m_nInternalRate; }
    ULONG OutputRate() const { return m_nOutputRate; }
    ULONG OutputFormat() const { return m_nOutputFormat; }
    ULONG BytesPerFrame() const;
    // Output frames of the last block (K).
    ULONG LastBlockFrames() const { return m_nLastFrames; }
    ULONG OutputOrder(ULONG position) const { return m_anOutputOrder[position & 7]; }
    float* WorkChannel(ULONG i) const { return m_apWork[i & 7]; }
    float* OutputChannel(ULONG i) const { return m_apOutput[i & 7]; }
    float ChannelGain(ULONG i) const { return m_afChannelGain[i & 7]; }
    IDspNode* Sink() const { return m_pSink; }
    IDspGraph* Upstream() const { return m_pUpstream; }
    bool HasUpsamplers() const { return m_apUpsampler[0] != nullptr; }
    bool HasDecimators() const { return m_apDecimator[0] != nullptr; }
    bool HasDither() const { return m_apDither[0] != nullptr; }
    const CDither* DitherOf(ULONG channel) const {
        return channel < kChannels ? m_apDither[channel] : nullptr;
    }
    // Makes the named stage engines now, so that the first block with the effect on need not
    // (configuration path, with no render pass running). What cannot be made is asked for
    // again by that block.
    void PrepareEngines(bool virtualBass, bool adaptiveVolume);
    IVirtualBass* VirtualBass() const { return m_pVirtualBass; }
    IAdaptiveVolume* AdaptiveVolume() const { return m_pAdaptiveVolume; }
    CDolbyHeadphone* DolbyHeadphone() const { return m_pDolby; }
    CDolbyHeadphoneV2* DolbyHeadphoneV2() const { return m_pDolbyV2; }
    CSpeakerShifter* SpeakerShifter() const { return m_pShifter; }
    CGraphicEqualizer* Equalizer() const { return m_pEqualizer; }
    CVirtualSpeaker* VirtualSpeaker() const { return m_pVirtualSpeaker; }
    CSmartVolume* SmartVolume() const { return m_pSmartVolume; }
    bool IsKeyShiftActive() const { return m_bKeyShiftActive != 0; }
    CKeyShift* KeyShift() const { return m_pKeyShift; }
    bool IsVocalFadingOn() const { return m_bVocalFadingOn != 0; }
    bool IsSpeakerShifterOn() const { return m_bSpeakerShifterEnable != 0; }

    // The 2x interpolation half-filter (18 of the 36 symmetric taps).
    static const float kUpsample2xTaps[18];

    // Engine factories: the real ones unless a test gives stand-ins.
    using VirtualBassFactory = INT (*)(INT rate, INT channels, IVirtualBass** out);
    using AdaptiveVolumeFactory = INT (*)(INT rate, INT channels, IAdaptiveVolume** out);
    void SetEngineFactories(VirtualBassFactory virtualBass, AdaptiveVolumeFactory adaptive);

private:
    HRESULT RenderBlock(PVOID buffer, ULONG length, ULONG* offset);
    HRESULT AllocBuffers();
    void InitCleanup();
    void BuildOutputOrder();
    void ApplyChannelLevels();
    void DetachInput(IDspGraph** input);
    HRESULT AttachInput(IDspGraph** slot, IUnknown* stream);

    // Stages (RenderChainBlock.cpp).
    void RefreshParams();
    void RunKeyShift();
    void RunVocalFading();
    void MixStereoInput();
    void RunLayoutStage();
    bool RunVirtualiser();
    void RunSurroundHeadphone();
    void FadeOutSurroundHeadphone();
    void RunVirtualBass();
    void FadeOutVirtualBass();
    void RunAdaptiveVolume(ULONG frames);
    void RunLevelStage(ULONG frames);
    void RunDither(ULONG frames);

    // Folds and the output-rate stage (RenderChainOutput.cpp). `virtualiser` is whether a
    // virtualiser is in force.
    void FoldPlain(bool virtualiser);
    void FoldWeighted(bool virtualiser);
    void FoldMatrix(bool virtualiser);
    void FoldHalf(bool virtualiser);
    void SplitSixToEight();
    ULONG RunOutputRateStage();
    void Upsample2x();

    IStreamManager* m_pFilter = nullptr;
    CEffectParamBlock* m_pParams = nullptr;
    IDspGraph* m_pUpstream = nullptr;
    IDspGraph* m_pMixedInput = nullptr;
    IDspGraph* m_pDirectInput = nullptr;
    IDspNode* m_pSink = nullptr;

    CDolbyHeadphone* m_pDolby = nullptr;
    CDolbyHeadphoneV2* m_pDolbyV2 = nullptr;
    CSpeakerShifter* m_pShifter = nullptr;
    CGraphicEqualizer* m_pEqualizer = nullptr;
    CVirtualSpeaker* m_pVirtualSpeaker = nullptr;
    CSmartVolume* m_pSmartVolume = nullptr;
    CUpsampler4x* m_apUpsampler[kChannels] = {};
    CDecimator6* m_apDecimator[kChannels] = {};
    CDither* m_apDither[kChannels] = {};
    CReverbSendNode* m_pReverbSend = nullptr;  // held by the output node
    IAdaptiveVolume* m_pAdaptiveVolume = nullptr;
    IVirtualBass* m_pVirtualBass = nullptr;
    VirtualBassFactory m_pfVirtualBass;
    AdaptiveVolumeFactory m_pfAdaptiveVolume;

    float m_afAdaptiveTail[kChannels] = {};
    float m_afBassTail[kChannels] = {};
    ULONG m_bAdaptiveFadePending = 0;
    ULONG m_bBassFadePending = 0;
    ULONG m_nClientBit = kRenderChainClientBit;
    ULONG m_nChainCode = 0;
    ULONG m_nOutputChannels = 0;
    ULONG m_nMixChannels = 0;
    ULONG m_nSpeakerLayout = 0;
    ULONG m_bCentreLfe = 0;
    ULONG m_nBlockFrames = kBlockFrames;
    ULONG m_nInternalRate = 0;
    ULONG m_nOutputRate = 0;
    ULONG m_nOutputFormat = 0;
    bool m_bWide = false;  // the AVX2 forms of the fold and the 16-bit write, chosen at Init
    ULONG m_nOption = 0;
    ULONG m_nSmartVolumeOption = 0;
    ULONG m_nLastFrames = 0;

    void* m_pBlockMemory = nullptr;
    float* m_apWork[kChannels] = {};
    float* m_apOutput[kChannels] = {};
    LONG* m_apDirect[2] = {};
    float* m_apDry[kChannels] = {};
    ULONG m_bSpeakerShifterEnable = 0;
    float m_afChannelGain[kChannels];
    ULONG m_anChannelMap[kChannels] = {};
    ULONG m_anOutputOrder[kChannels] = {};
    CKeyShift* m_pKeyShift = nullptr;
    ULONG m_bKeyShiftActive = 0;
    ULONG m_bVocalFadingOn = 0;
    LONG m_nVocalFadingLevel = 0;
    LONG m_nKeyShiftLevel = 0;
    ULONG m_nDolbyRoom = 0;
    ULONG m_bSfxFadePending = 0;
    float m_afSfxTail[2] = {};
};
