// CWdmDriverContext: the effects filter of one WaveCyclic miniport. A software mixer and
// effects processor between the application streams and the device's cyclic buffer,
// configured only through its interfaces.
//
// The object is one AlignedAlloc block. Its sources are split by concern:
//   WdmDriverContext.cpp          object, interface map, factory, Init, host request
//   WdmDriverContextControl.cpp   IEffectFilter operations on the filter's own state
//   WdmDriverContextStreams.cpp   stream manager, streams and render chain operations
//   WdmDriverContextSetters.cpp   the nineteen effect interfaces
//   WdmDriverContextFilterData.cpp  event triple and filter data tables at Init
#pragma once

#include <wdm.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/I3dl2Records.h"
#include "driver/fx/interfaces/IEffectFilter.h"
#include "driver/fx/interfaces/IFilterHost.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/interfaces/IHostRequest.h"
#include "driver/fx/engines/positional/3dListenerParams.h"

class CEffectParamBlock;
class CStreamEventTriple;
class CFilterTableSet;
class CRateAdaptNode;
class CUpmixDecoderNode;
class CRenderChain;
class CStereoStream;
class CGlobalReverbNode;
class CVoiceBase;
class CSourceMixNode;
class CFftReverb;
struct IDspGraph;

// Size of the engine-information record and of the key buffer that unlocks it.
constexpr ULONG kEngineInfoBytes = 84;

// Control flags of Initialize and SetEnvironment.
constexpr ULONG kControlFlagA = 0x1;
constexpr ULONG kControlFlagB = 0x10;
constexpr ULONG kControlNoGraph = 0x20;
constexpr ULONG kControlEnvironment = 0x80;
constexpr ULONG kControlVoiceSteal = 0x100;

// Creates an effects filter. `*out` receives its IEffectFilter with one reference; `host` is
// borrowed for the filter's lifetime; `outer` is an aggregating unknown or null.
// 0, E_OUTOFMEMORY (no memory for the object) or E_FAIL (initialisation failed).
HRESULT CreateWdmDriverContext(IEffectFilter** out, IFilterHost* host, CFilterUnknown* outer);

class CWdmDriverContext : public IHostRequest,
                          public IEffectFilter,
                          public IStreamGraph,
                          public IGlobalReverb,
                          public IFilterOption,
                          public ISpeakerPlacement,
                          public IEqualizer,
                          public IKaraoke,
                          public IProLogicIIx,
                          public IDolbyHeadphone,
                          public IDolbyHeadphoneV2,
                          public IDolbySpeakerVirtualizer,
                          public INeoPc,
                          public IVirtualSpeaker,
                          public ISmartVolume,
                          public IGxEffect,
                          public IEnhancementEffects,
                          public IVirtualSurroundHp,
                          public IVirtualSurroundSpk,
                          public IFilterOutputOptions,
                          public ISfxEffect,
                          public IStreamManager,
                          public CAlignedNew {
public:
    explicit CWdmDriverContext(CFilterUnknown* outer);
    virtual ~CWdmDriverContext();

    CWdmDriverContext(const CWdmDriverContext&) = delete;
    CWdmDriverContext& operator=(const CWdmDriverContext&) = delete;

    // Keeps the host and makes the parameter block, the event triple and the filter data;
    // `*out` receives an IUnknown reference. E_OUTOFMEMORY when a part cannot be made.
    HRESULT Init(IUnknown** out, PVOID reserved, IFilterHost* host);

    // The interface map: compares the identifier as two 64-bit words against every
    // interface's identifiers; a match gives that interface with one reference.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);

    // The non-delegating unknown (the object's own reference count).
    CFilterUnknown* InnerUnknown() { return &m_Unknown; }

    // --- IUnknown of every interface: forwards to the outer unknown.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // --- Host request.
    HRESULT RequestHost(ULONG type, IUnknown** out, IUnknown* source,
                        const WaveFormatRecord* format, PVOID context) override;

    // --- IEffectFilter.
    HRESULT OpenStreamManager(ULONG outputRate, ULONG speakerWord, ULONG internalRate) override;
    HRESULT CloseStreamManager() override;
    HRESULT Initialize(ULONG maxVoices, ULONG max3dVoices, ULONG flagA, ULONG flagB,
                       LONG deviceWord, ULONG environment, ULONG flagC, ULONG maxRate,
                       ULONG deviceRate, ULONG latencyMs) override;
    HRESULT CreateStream(IUnknown** ppStream, IStreamDataSource* client, const WAVEFORMATEX* format,
                         ULONG is3d, ULONG streamWord, IUnknown* outer) override;
    HRESULT Render() override;
    HRESULT SetOutputFormat(ULONG speakerWord) final;
    HRESULT SetOutputFormatAndRate(ULONG speakerWord, ULONG outputRate) override;
    HRESULT SetChannelLevels(const LONG* levels) override;
    HRESULT SetChannelMap(const ULONG* map) override;
    HRESULT EffectFilterUnused12() override;
    HRESULT OpenStreamManagerAgain(ULONG outputRate, ULONG speakerWord,
                                   ULONG internalRate) override;
    HRESULT SetVSpeakerLevel(LONG level) override;  // also IVirtualSpeaker slot 4
    HRESULT EffectFilterUnused15() override;
    HRESULT CreateStereoInputA(IUnknown** ppInput, IStreamDataSource* client,
                               const WAVEFORMATEX* format) override;
    HRESULT GetChannelLevels(SHORT* levels, ULONG count) override;
    HRESULT SetMixChannels(ULONG channels) override;
    HRESULT CreateEffectStream16Lite(IUnknown** ppStream) override;
    HRESULT SetEnvironment(ULONG on) override;
    HRESULT SetEnvironmentTriple(const LONG* triple) override;
    HRESULT SetChainOption(ULONG option) override;
    HRESULT SetOutputSampleFormat(ULONG format) override;
    HRESULT EnableLevelMeter(ULONG on) override;
    HRESULT GetPeakLevels(LONG* levels) override;
    HRESULT SetLfeMute(ULONG on) override;
    HRESULT SetVSpeakerBypass(ULONG on) override;
    HRESULT CreateMultichannelStream(IUnknown** ppStream, IStreamDataSource* client,
                                     const WAVEFORMATEX* format, IUnknown* outer) override;
    HRESULT EnableDither(ULONG on) override;
    HRESULT GetVersionRecord(BYTE* record) override;
    HRESULT SetProLogicGainOption(ULONG option) override;
    HRESULT SetUpmixOption(ULONG option) override;
    HRESULT EnableUpmix(ULONG flags) override;
    HRESULT SetHighRateSwitch(ULONG on) override;
    HRESULT Set3dSourceFactor(FLOAT factor) override;  // also IGxEffect slot 3
    HRESULT CreateStereoStream(IUnknown** ppStream, IStreamDataSource* client,
                               const WAVEFORMATEX* format, IUnknown* outer) override;
    HRESULT CreateStereoInputB(IUnknown** ppInput, IStreamDataSource* client,
                               const WAVEFORMATEX* format) override;
    HRESULT CreateEffectStream16(IUnknown** ppStream) override;
    HRESULT SetLevelCeilingDb(LONG level) override;

    // --- IStreamGraph.
    HRESULT SetGraphWord0(ULONG value) override;
    HRESULT SetGraphWord1(ULONG value) override;
    HRESULT SetGraphWord2(ULONG value) override;
    // --- IGlobalReverb.
    HRESULT SetGlobalReverb(const I3dl2ListenerRecord* params, ULONG flags) override;
    HRESULT SetGlobalReverbPair(LONG a, LONG b) override;
    // --- IFilterOption.
    HRESULT SetFilterOption(ULONG value) override;
    // --- ISpeakerPlacement.
    HRESULT SetPlacementMode(ULONG value) override;
    HRESULT SetSpeakerPosition(ULONG type, FLOAT x, FLOAT y, FLOAT z) override;
    HRESULT SetReferenceDistance(FLOAT distance) override;
    HRESULT GetSpeakerGain(ULONG type, LONG* gainDb) override;
    HRESULT SetSpeakerFlag(ULONG type, UCHAR flag) override;
    HRESULT SpeakerPlacementUnused8() override;
    // --- IEqualizer.
    HRESULT EnableEq(ULONG value) override;
    HRESULT SetBandGain(ULONG band, LONG gain) override;
    HRESULT SetChannelBandGain(ULONG channel, ULONG band, LONG gain) override;
    // --- IKaraoke.
    HRESULT EnableKaraoke(ULONG value) override;
    HRESULT EnableKeyShift(ULONG value) override;
    HRESULT SetKeyShiftLevel(LONG value) override;
    HRESULT EnableVocalFading(ULONG value) override;
    HRESULT SetVocalFadingLevel(LONG value) override;
    // --- IProLogicIIx.
    HRESULT SetProLogicParams(ULONG* words) override;
    HRESULT GetProLogicParams(ULONG* words) override;
    HRESULT ProLogicUnused5() override;
    // --- IDolbyHeadphone, IDolbyHeadphoneV2, IDolbySpeakerVirtualizer.
    HRESULT EnableDolbyHeadphone(ULONG value) override;
    HRESULT SetDolbyHeadphoneRoom(ULONG value) override;
    HRESULT EnableDolbyHeadphoneV2(ULONG value) override;
    HRESULT EnableDolbySpeaker(ULONG value) override;
    HRESULT SetDolbySpeakerRoom(ULONG value) override;
    // --- INeoPc.
    HRESULT SetNeoParams(const NeoParams* params) override;
    HRESULT SetNeoExtra(LONG value) override;
    // --- IVirtualSpeaker (slot 4 is SetVSpeakerLevel above).
    HRESULT SetVSpeakerMode(ULONG mode, ULONG type) override;
    HRESULT SetVSpeakerGain(FLOAT gainDb) override;
    HRESULT SetVSpeakerHead(ULONG index, LONG value) override;
    HRESULT SetVSpeakerDistance(LONG value) override;
    HRESULT SetVSpeakerPosition(ULONG type, FLOAT a, FLOAT b) override;
    HRESULT SetVSpeakerDelays(LONG a, LONG b, LONG c) override;
    // --- ISmartVolume.
    HRESULT SetSmartVolume(ULONG value) override;
    HRESULT SetSmartVolumeWordB(ULONG value) override;
    // --- IGxEffect (slot 3 is Set3dSourceFactor above).
    HRESULT Set3dSourceWord1(LONG value) override;
    HRESULT Set3dSourceWord2(LONG value) override;
    HRESULT Set3dSourceWord4(LONG value) override;
    HRESULT Set3dSourceWord3(LONG value) override;
    HRESULT Set3dSourceWord5(LONG value) override;
    // --- IEnhancementEffects.
    HRESULT EnableVoiceClarity(ULONG value) override;
    HRESULT SetVoiceClarityA(LONG value) override;
    HRESULT SetVoiceClarityB(LONG value) override;
    HRESULT EnableVirtualBass(ULONG value) override;
    HRESULT SetVirtualBassMode(LONG value) override;
    HRESULT SetVirtualBassA(LONG value) override;
    HRESULT SetVirtualBassB(LONG value) override;
    HRESULT EnableAudioBrilliant(ULONG value) override;
    HRESULT SetAudioBrilliant(LONG value) override;
    HRESULT EnableAdaptiveVolume(ULONG value) override;
    HRESULT SetAdaptiveVolumeA(LONG value) override;
    HRESULT SetAdaptiveVolumeB(LONG value) override;
    // --- IVirtualSurroundHp, IVirtualSurroundSpk.
    HRESULT EnableVirtualSurroundHp(ULONG value) override;
    HRESULT SetHpWordA(LONG value) override;
    HRESULT SetHpFloatA(FLOAT value) override;
    HRESULT SetHpWordB(LONG value) override;
    HRESULT SetHpFloatB(FLOAT value) override;
    HRESULT EnableVirtualSurroundSpk(ULONG value) override;
    HRESULT SetSpkFloatC(FLOAT value) override;
    HRESULT SetSpkWordA(LONG value) override;
    HRESULT SetSpkFloatA(FLOAT value) override;
    HRESULT SetSpkWordB(LONG value) override;
    HRESULT SetSpkFloatB(FLOAT value) override;
    // --- IFilterOutputOptions.
    HRESULT SetOutputOption1(ULONG value) override;
    HRESULT SetOutputOption2(ULONG value) override;
    // --- ISfxEffect.
    HRESULT EnableSfx(ULONG value) override;
    HRESULT SetSFXMode(ULONG mode) override;
    HRESULT SetSFXSpkRoom(ULONG room) override;
    HRESULT SetSFXHpRoom(ULONG room) override;
    HRESULT SetSfxOptionC(ULONG value) override;
    HRESULT SetSfxOptionD(ULONG value) override;
    HRESULT SetSfxOptionA(ULONG value) override;
    HRESULT SetSfxOptionB(ULONG value) override;
    HRESULT SetSfxLevel(FLOAT value) override;

    // --- Services of the stream manager to the reverb and 3D objects.
    // Every voice bound to the listener `id` recomputes its 3D parameters.
    void UpdatePositionSources(ULONG id) final;
    // Connects a reverb node's graph interface to the main mixing node at `rate`.
    HRESULT CreateReverbVoice(IDspGraph* node, ULONG rate) final;

    // --- The render gate. A graph change raises the busy count and waits for a running render
    // pass to end (event 0); the render pass leaves at once while the count is raised. The
    // configuration path only (PASSIVE_LEVEL).
    void BeginGraphChange() final;
    void EndGraphChange() final;
    // Sets event 0: the render pass is over and a waiting graph change may go on.
    void SignalRenderGate();

    // --- Voice services (the voices call them).
    void AddVoiceToList(CVoiceBase* voice) final;
    void RemoveVoiceFromList(CVoiceBase* voice) final;
    // Gives the voice a slot and a node, releasing stopped voices and stealing by the
    // voice-steal mode when none is free: 0, 0x8878000A or E_FAIL (unknown steal mode).
    HRESULT AllocateVoice(CVoiceBase* voice, ULONG arg) final;
    void UpdateVoiceSlots(CVoiceBase* voice, ULONG units, bool add) final;
    // Connects the voice to the node its format and kind call for; `format` comes back with
    // the channels limited to the mix and `*result` 1 on success.
    HRESULT ConnectVoice(CVoiceBase* voice, WaveFormatRecord* format, bool is3d, ULONG* result,
                         bool converterWanted, bool forceHighRate) final;
    HRESULT ConnectToMaster(IDspGraph* node, ULONG rate);
    HRESULT ConnectToGlobalReverb(IDspGraph* node, ULONG rate) final;
    // The global reverb node when its mode is at least `minMode`, else null.
    CGlobalReverbNode* GetGlobalReverbNode(ULONG minMode) const final;
    bool IsGlobalReverb2D() const final { return m_bGlobalReverb2D != 0; }
    ULONG GetGlobalMode() const final;
    C3dListenerParams* DefaultListener() final { return &m_DefaultListener; }

    // --- Stereo input slots.
    HRESULT SetStereoInputA(CStereoStream* stream) final;
    HRESULT SetStereoInputB(CStereoStream* stream) final;
    void DetachStereoInputA(CStereoStream* stream) final;
    void DetachStereoInputB(CStereoStream* stream) final;
    CStereoStream* StereoInput(ULONG i) const { return i < 2 ? m_apStereoInput[i] : nullptr; }

    // --- 3D sources: the listener records by instance id.
    // 1 after adding (or when one exists already), 0 when memory is short.
    ULONG AddPositionSource(ULONG id) final;
    C3dListenerParams* FindPositionSource(ULONG id) const final;
    // 1 after unbinding every voice from it and freeing it; 0 when none has the id.
    ULONG RemovePositionSource(ULONG id) final;
    ULONG PositionSourceCount() const { return m_nPositionSourceCount; }
    ULONG CurrentPositionSourceId() const { return m_nCurrent3dSourceId; }

    // --- Global reverb modes (E_NOTIMPL without a master node).
    HRESULT SetGlobalMode(ULONG mode);
    HRESULT SelectGlobalMode1() final;
    HRESULT SelectGlobalMode8() final;
    HRESULT ApplyGlobalReverb();

    // --- Values the property sets read and write.
    ULONG VoiceManagerMode() const final { return m_nVoiceManagerMode; }
    void SetVoiceManagerMode(ULONG mode) final { m_nVoiceManagerMode = mode; }
    ULONG VoiceStealMode() const { return m_nVoiceStealMode; }
    ULONG PrivateValue() const final { return m_nPrivateValue; }
    void SetPrivateValue(ULONG value) final { m_nPrivateValue = value; }
    // The engine-information handshake: the 32-bit word at byte 12 of an 84-byte key buffer
    // against the filter's key word; the record, or 84 bytes of 0x42 without a match.
    void SetQueryKey(const BYTE* buffer) final;
    void GetEngineInfo(BYTE* out) const final;

    // --- Parts of the graph, for the tests and the property sets.
    CRateAdaptNode* MasterNode() const final { return m_pMasterNode; }
    CRateAdaptNode* VoiceNode44k() const { return m_pVoiceNode44k; }
    CRateAdaptNode* UpmixInputNode(ULONG i) const {
        return i == 0 ? m_pUpmixInputNode : i == 1 ? m_pUpmixInputNode2 : nullptr;
    }
    CRateAdaptNode* RearNode() const { return m_pRearNode; }
    CRateAdaptNode* HighRateNode() const { return m_pHighRateNode; }
    CRateAdaptNode* ReverbInputNode() const { return m_pReverbInputNode; }
    CUpmixDecoderNode* UpmixDecoder(ULONG i) const { return i < 2 ? m_apUpmixDecoder[i] : nullptr; }
    ULONG VoiceCount() const { return m_nVoiceCount; }
    ULONG VoicesInUse() const { return m_nVoicesInUse; }
    ULONG VoicesInUse2d() const { return m_n2dVoicesInUse; }
    ULONG VoicesInUse3d() const { return m_n3dVoicesInUse; }
    ULONG SpeakerWordRequested() const { return m_nSpeakerWordRequested; }
    void SetVoiceStealMode(ULONG mode) final { m_nVoiceStealMode = mode; }
    void SetGlobalReverbFlags(ULONG twoD, ULONG locked) {
        m_bGlobalReverb2D = twoD;
        m_bGlobalReverbLocked = locked;
    }

    // --- Stream-manager rates: both must be valid; an internal rate of 0 is derived from the
    // output rate (8000, 96000, 192000 -> 48000; 88200, 176400 -> 44100).
    HRESULT SetRates(ULONG outputRate, ULONG internalRate);
    static bool IsValidOutputRate(ULONG rate);
    static bool IsValidInternalRate(ULONG rate);
    static bool IsValidSpeakerCode(ULONG word);

    // --- State the other parts of the effects library and the tests read.
    CEffectParamBlock* ParamBlock() const final { return m_pParamBlock; }
    CStreamEventTriple* EventTriple() const final { return m_pEventTriple; }
    IFilterHost* Host() const { return m_pHost; }
    CRenderChain* RenderChain() const { return m_pRenderChain; }
    ULONG OutputRate() const final { return m_nOutputRate; }
    ULONG InternalRate() const final { return m_nInternalRate; }
    ULONG MixChannels() const { return m_nMixChannels; }
    ULONG ControlFlags() const { return m_nControlFlags; }
    ULONG MaxVoices() const { return m_nMaxVoices; }
    ULONG Max3dVoices() const { return m_nMax3dVoices; }
    LONG DeviceWord() const { return m_nDeviceWord; }
    ULONG MaxRate() const final { return m_nMaxRate; }
    const ULONG* ChannelMap() const final { return m_aChannelMap; }
    ULONG ChainOption() const final { return m_nChainOption; }
    // 1 after Init: the stages pick their four-lane cores by it.
    ULONG VectorMix() const final { return m_bVectorMix; }
    ULONG SpeakerWordInForce() const final { return m_nSpeakerWordInForce; }
    bool RateChanged() const { return m_bRateChanged != 0; }
    bool IsStreamManagerOpen() const { return m_bOpen != 0; }
    bool IsGraphBuilt() const final { return m_bGraphBuilt != 0; }
    volatile LONG* BusyCount() { return &m_nBusyCount; }
    CFilterTableSet* FilterTables() const final { return m_pFilterTables; }
    const I3dl2ListenerRecord& GlobalReverbRecord() const { return m_GlobalReverbRecord; }
    // The copy of the global reverb node's current record, restored into a new graph.
    I3dl2ListenerRecord* GlobalReverbCopy() final { return &m_GlobalReverbCurrent; }

private:
    // The embedded non-delegating unknown: answers through the interface map and destroys
    // the whole filter at its last Release.
    class CInnerUnknown : public CFilterUnknown {
    public:
        CInnerUnknown(CWdmDriverContext* owner, CFilterUnknown* outer)
            : CFilterUnknown(outer), m_pOwner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }

    protected:
        void Destroy() override { delete m_pOwner; }

    private:
        CWdmDriverContext* m_pOwner;
    };

    // Filter data (WdmDriverContextFilterData.cpp).
    HRESULT LoadFilterData();
    void FreeFilterData();

    // Stream-manager and render-chain parts the filter's own operations reach
    // (WdmDriverContextStreams.cpp).
    HRESULT BuildGraph();
    // The enhancement engines of the built graph whose effects are named, made before a render
    // pass could need them (with the render pass held off).
    void PrepareEngines(bool voiceClarity, bool audioBrilliant, bool virtualBass,
                        bool adaptiveVolume);
    // A setter's switch-on: the engine is made under the render gate before the enable is
    // stored.
    void PrepareEngineAtEnable(bool voiceClarity, bool audioBrilliant, bool virtualBass,
                               bool adaptiveVolume);
    void TearDownGraph();
    HRESULT BuildGlobalReverbPath();
    HRESULT ReapplyOutputFormat();
    HRESULT ApplySpeakerWord(ULONG word);
    void ProcessNodes();
    HRESULT CreateMixNode(CRateAdaptNode** out, ULONG rate, ULONG channels, ULONG type);
    void ReleaseMixNode(CRateAdaptNode** node);
    HRESULT CreateUpmixDecoder(ULONG index, CRateAdaptNode* input);
    HRESULT JoinNode(CVoiceBase* voice, CRateAdaptNode* node, WaveFormatRecord* format, bool is3d);
    HRESULT CreateVoice(IUnknown** out, IStreamDataSource* client, const WAVEFORMATEX* format,
                        ULONG is3d, ULONG streamWord, IUnknown* outer, ULONG kind);
    HRESULT CreateStereoInput(IUnknown** out, IStreamDataSource* client, const WAVEFORMATEX* format,
                              ULONG role);
    void ReleaseEveryVoice();
    void AllocateEveryVoice();
    void SwitchVoiceFeeds(ULONG mode);
    void FreePositionSources();
    void OrphanVoices();
    HRESULT TearDownAndRebuildGraph();
    void CloseStreamManagerObjects();
    void DestroyStereoInputs();
    void Apply3dSourceFactor();
    ULONG ChainChannelCount() const;
    void PassChannelMapToChain();
    void PassOptionToChain();
    // The render chain behind the master node (WdmDriverContextChain.cpp): made at the graph
    // build before the host request, cut loose from the graph at the tear-down.
    HRESULT CreateRenderChain();
    void ReleaseRenderChain();
    void AttachStereoInputToChain(ULONG slot);

    // Borrowed interfaces and owned parts.
    IUnknown* m_pEffectStream16 = nullptr;  // IEffectStream16 of the last CreateEffectStream16
    CStreamEventTriple* m_pEventTriple = nullptr;
    ULONG m_nCurrent3dSourceId = 0;

    // Voices, slots and 3D sources of the stream manager.
    CVoiceBase* m_pVoiceHead = nullptr;
    ULONG m_nVoiceCount = 0;
    CVoiceBase** m_ppSlots3d = nullptr;
    CVoiceBase** m_ppSlots2d = nullptr;
    C3dListenerParams* m_pPositionSources = nullptr;
    ULONG m_nPositionSourceCount = 0;
    C3dListenerParams m_DefaultListener;
    // The device render sink the host made for the graph (a reference of the filter's own).
    IUnknown* m_pDeviceSink = nullptr;
    CRateAdaptNode* m_pReverbInputNode = nullptr;
    CSourceMixNode* m_pReverbSendNode = nullptr;
    CFftReverb* m_pFftReverb = nullptr;
    ULONG m_nVoiceManagerMode = 1;
    ULONG m_nPrivateValue = 0x3F800000;  // 1.0 as a float
    ULONG m_bQueryKeyMatched = 0;
    ULONG m_nLatencyFrames = 0;

    // Mix nodes of the stream manager.
    CRateAdaptNode* m_pMasterNode = nullptr;
    CRateAdaptNode* m_pVoiceNode44k = nullptr;
    CRateAdaptNode* m_pUpmixInputNode = nullptr;
    CRateAdaptNode* m_pUpmixInputNode2 = nullptr;
    CRateAdaptNode* m_pRearNode = nullptr;
    CRateAdaptNode* m_pHighRateNode = nullptr;
    CUpmixDecoderNode* m_apUpmixDecoder[2] = {nullptr, nullptr};

    CFilterTableSet* m_pFilterTables = nullptr;
    CEffectParamBlock* m_pParamBlock = nullptr;

    // Stream-manager state.
    ULONG m_nOutputRate = 44100;
    ULONG m_nInternalRate = 44100;
    ULONG m_nGlobalReverbRate = 0;
    ULONG m_nSpeakerWordRequested = 0;
    ULONG m_nSpeakerWordForced = 0;
    ULONG m_nSpeakerWordInForce = 0;
    ULONG m_nMixChannels = 8;
    ULONG m_nMaxVoices = 0;
    ULONG m_nMax2dVoices = 0;
    ULONG m_nMax3dVoices = 0;
    ULONG m_nVoicesInUse = 0;  // cleared by Initialize, with the counts that follow
    ULONG m_n2dVoicesInUse = 0;
    ULONG m_n3dVoicesInUse = 0;
    ULONG m_nVoiceStealMode = 0;
    volatile LONG m_nBusyCount = 0;
    ULONG m_bOpen = 0;
    ULONG m_bGraphBuilt = 0;
    ULONG m_bNoGraph = 0;
    ULONG m_bHostNotify = 0;
    ULONG m_bGlobalReverbReapply = 0;
    CStereoStream* m_apStereoInput[2] = {nullptr, nullptr};
    CRenderChain* m_pRenderChain = nullptr;

    // Global reverb.
    CGlobalReverbNode* m_pGlobalReverbNode = nullptr;
    ULONG m_bGlobalReverb2D = 0;
    ULONG m_bGlobalReverbLocked = 0;
    ULONG m_bDefaultEnvironment = 0;
    I3dl2ListenerRecord m_GlobalReverbRecord;
    I3dl2ListenerRecord m_GlobalReverbCurrent;

    // Words of IEffectFilter, IStreamGraph and IFilterOption.
    ULONG m_nControlFlags = 0;
    LONG m_nDeviceWord = 0;
    ULONG m_nMaxRate = 0;
    ULONG m_aChannelMap[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    ULONG m_nChainOption = 1;
    ULONG m_bRateChanged = 0;
    ULONG m_aGraphWord[3] = {0, 0, 0};
    ULONG m_nFilterOption = 0;
    ULONG m_nStreamOptionA = 0;  // 28 after Init
    ULONG m_bVectorMix = 0;      // 1 after Init: voices are mixed at 32 bits
    ULONG m_nStreamOptionB = 0;  // 1 after Init
    ULONG m_nStreamOptionC = 0;

    // Engine information.
    IFilterHost* m_pHost = nullptr;
    ULONG m_nKeyGate = 0;
    BYTE m_aEngineName[32] = {};

    CInnerUnknown m_Unknown;
};
