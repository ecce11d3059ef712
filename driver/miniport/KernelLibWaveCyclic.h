// CKernelLibWaveCyclic: the WaveCyclic miniport of one stream engine, so one wave filter per
// streaming endpoint (a render or a capture filter). It describes the filter from the engine's
// formats, answers data-range intersection, checks stream formats, owns the filter's effects
// filter and its host object, and holds the list of effect-setting nodes.
//
// Its sources:
//   KernelLibWaveCyclic.cpp             object, factory, interfaces, Init and teardown
//   KernelLibWaveCyclicDescriptor.cpp   data ranges and the filter descriptor
//   KernelLibWaveCyclicFormats.cpp      intersection and the stream format check
//   KernelLibWaveCyclicProperties.cpp   the node and filter property handlers and their tables
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/kernel/KMutex.h"
#include "driver/core/kernel/KernelList.h"
#include "driver/core/stream/StreamEngine.h"
#include "driver/core/stream/StreamInterfaces.h"
#include "driver/fx/interfaces/IEffectFilter.h"
#include "platform/contract/DriverKsNames.h"

class CFilterHost;
struct IPhysRender;

// An element of the miniport's node list: an effect-setting node by its property id.
struct EffectSettingNodeEntry {
    LONG Id;
    PUNKNOWN Node;
};

// Node numbers of a render filter (a capture filter has node 0, its ADC, only).
enum : ULONG {
    kWaveNodeVolume = 0,
    kWaveNode3d = 1,
    kWaveNodeSupermix = 2,
    kWaveNodeVolumeAlt = 3,
    kWaveNodeSrc = 4,
    kWaveNodeSum = 5,
    kWaveNodeDac = 6,
    kWaveNodeSpdif = 7,
    kWaveNodeSpdifSum = 8,
};
// Pins: 0 the streaming pin, 1 the bridge pin, 2 the S/PDIF pin of a render engine of type 3.
enum : ULONG { kWavePinStream = 0, kWavePinBridge = 1, kWavePinSpdif = 2 };

constexpr ULONG kWaveMaxChannels = 8;

class CKernelLibWaveCyclic : public IMiniportWaveCyclic,
                             public IMiniportSubdevice,
                             public IPowerNotify,
                             public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");
    static constexpr ULONG kDescriptorTag = HX_TAG("WAVE");
    static constexpr ULONG kNameCharacters = 51;  // 50 characters and the terminator
    static constexpr ULONG kDataRangeResultSize = 104;
    static constexpr ULONG kDsoundResultSize = 112;
    static constexpr LONG kMinimumVolume = LONG(0xFFA00000);  // -96 dB in 16.16

    CKernelLibWaveCyclic(PUNKNOWN OuterUnknown, ULONG StreamIndex);
    ~CKernelLibWaveCyclic() override;

    DECLARE_STD_UNKNOWN()

    // IMiniport
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                   PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                                   PVOID ResultantFormat, PULONG ResultantFormatLength) override;
    // IMiniportWaveCyclic
    NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                  PPORTWAVECYCLIC Port) override;
    NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                       ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat,
                       PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup) override;
    // IMiniportSubdevice
    NTSTATUS GetTerminalId(PULONG Id) override;
    NTSTATUS GetSubdeviceName(PWSTR* Name) override;
    // IPowerNotify
    void PowerChangeNotify(POWER_STATE PowerState) override;

    // The stream format check: the wave format inside a KSDATAFORMAT of FormatSize bytes (82 or
    // 104 with the wave format at byte 64, 90 or 112 with it at byte 72 after a
    // KSDSOUND_BUFFERDESC), checked for size, consistency and what this filter takes.
    // STATUS_INVALID_PARAMETER for anything else; *Wave (may be null) gets the wave format.
    NTSTATUS CheckStreamFormat(const KSDATAFORMAT* DataFormat, const WAVEFORMATEX** Wave);
    // The consistency rules alone, for a wave format of `bytes` bytes.
    static bool IsConsistentWaveFormat(const WAVEFORMATEX* Wave, ULONG Bytes);

    // The filter's capture pipe client, or null before Init has built it (no reference added).
    PUNKNOWN GetPhysCapture() const { return m_pPhysCapture; }
    // Hands over the capture pipe client built outside Init (the filter holds the reference).
    void SetPhysCapture(PUNKNOWN PhysCapture) { m_pPhysCapture = PhysCapture; }

    // The node list: the node of the last entry with this id (no reference added), or null.
    PUNKNOWN FindNode(LONG Id);
    // Appends {Id, Node} (the entry holds the caller's reference).
    NTSTATUS AddNode(LONG Id, PUNKNOWN Node);
    // Removes every entry, releasing its node; the list stays.
    void ReleaseEffectNodes();

    // The speaker code of the current format: 4 channels 3, 6 channels 6, 8 channels 7, else 4.
    ULONG GetSpeakerCode() const;
    static ULONG SpeakerCodeOfChannels(ULONG Channels);

    // Stream bookkeeping for the stream classes: the count of live streams and the event that
    // is signalled while there are none.
    void StreamCreated();
    void StreamDestroyed();
    LONG GetStreamCount() const { return m_lStreamCount; }

    // State the other parts of the filter use.
    ULONG GetDirection() const { return m_ulDirection; }
    ULONG GetStreamType() const { return m_ulStreamType; }
    ULONG GetStreamIndex() const { return m_ulStreamIndex; }
    ULONG GetPowerState() const { return m_ulPowerState; }
    PUSBAUDIOADAPTER GetAdapter() const { return m_pAdapter; }
    PSTREAMENGINE GetStreamEngine() const { return m_pStreamEngine; }
    PPORTWAVECYCLIC GetPort() const { return m_pPort; }
    PSERVICEGROUP GetServiceGroup(ULONG Which) const { return m_pServiceGroups[Which ? 1 : 0]; }
    IEffectFilter* GetEffectFilter() const { return m_pEffectFilter; }
    CFilterHost* GetFilterHost() const { return m_pFilterHost; }
    const WAVEFORMATEXTENSIBLE& GetCurrentFormat() const { return m_CurrentFormat; }
    const UCHAR* GetEnvironment() const { return m_Environment; }
    LONG GetChannelConfig() const { return m_lChannelConfig; }
    LONG GetSpeakerGeometry() const { return m_lSpeakerGeometry; }
    LONG GetDefaultVolume(ULONG Node, ULONG Channel) const;
    ULONG GetPcmRangeCount() const { return m_ulPcmRangeCount; }
    ULONG GetSpdifRangeCount() const { return m_ulSpdifRangeCount; }
    bool HasCaptureStream() const { return m_ulCaptureStreamPresent != 0; }
    void SetCaptureStreamPresent(bool Present) { m_ulCaptureStreamPresent = Present ? 1 : 0; }
    bool HasSpdifStream() const { return m_ulSpdifStreamPresent != 0; }
    void SetSpdifStreamPresent(bool Present) { m_ulSpdifStreamPresent = Present ? 1 : 0; }
    // The Windows 8 build's one stream of the filter, whatever its pin.
    bool HasStream() const { return m_ulStreamPresent != 0; }
    void SetStreamPresent(bool Present) { m_ulStreamPresent = Present ? 1 : 0; }
    CKMutex& StreamManagerLock() { return m_StreamManagerLock; }
    CKMutex& EnvironmentLock() { return m_EnvironmentLock; }
    // The registry index of this filter's values: stream type x 256 + stream index.
    LONG RegistryIndex() const { return LONG(m_ulStreamType * 256 + m_ulStreamIndex); }

    // The render path (KernelLibWaveCyclicRender.cpp): the render pipe client, the render
    // output flag, the stream manager that the first effects render stream opens under the
    // first lock and the last one closes, and the output channel map of the environment value.
    IPhysRender* GetPhysRender() const { return m_pPhysRender; }
    bool IsStreamManagerOpen() const { return m_bStreamManagerOpen != 0; }
    bool HasRenderOutput() const { return m_bRenderOutput != 0; }
    void SetRenderOutput(bool On) { m_bRenderOutput = On ? 1 : 0; }
    PUNKNOWN GetGlobalReverb() const { return m_pGlobalReverb; }
    LONG GetEffectsRenderStreamCount() const { return m_lEffectsRenderStreamCount; }
    void BuildChannelMap(ULONG* Map) const;
    // 0 for PCM below 24 bits, 1 for 24 to 31 bits, 2 for 32-bit PCM and any other tag.
    static ULONG SampleClassOf(const WAVEFORMATEX& Format);
    // Under the first lock: opens the stream manager when it is not open, then counts the
    // stream; the open's failure is returned and nothing counted (a device rate the render
    // output does not take is reported as the refusal's rule).
    NTSTATUS EffectsRenderStreamOpened();
    // Prints the render output's rule that refuses a stream of this filter, at its interface.
    void ReportRenderRefusal(ULONG Channels, ULONG Rate) const;
    // Under the first lock: the count goes down and the last stream closes the stream manager.
    void EffectsRenderStreamClosed();
    // The device format and environment of the effect-settings set
    // (KernelLibWaveCyclicEffectSettings.cpp): GET and SET bodies (value at least 40 and 3
    // bytes, checked by the caller), the output application and its channel map.
    NTSTATUS CurrentFormatProperty(PPCPROPERTY_REQUEST Request);
    NTSTATUS EnvironmentProperty(PPCPROPERTY_REQUEST Request);
    NTSTATUS ApplyRenderFormat();
    // The global reverb (KernelLibWaveCyclicGlobalReverb.cpp): loaded once when the nodes are
    // built, applied from the preset tables, and the GET (Verb 1) and SET (2) of id 4.
    void SetGlobalReverbInterface(PUNKNOWN GlobalReverb);
    bool HasGlobalReverb() const { return m_pGlobalReverb != nullptr; }
    void LoadGlobalReverb();
    void ApplyGlobalReverb();
    NTSTATUS GlobalReverbProperty(ULONG Verb, ULONG* ModeWord, LONG* RoomSize);
    // The driver-wide protocol switch of id 4 (0 old, 1 flag word).
    static UCHAR GlobalReverbNewMode();
    static void SetGlobalReverbNewMode(UCHAR Mode);
    void BuildChannelMap(LONG* Map) const;
    static void BuildChannelMapOf(const UCHAR* Environment, LONG* Map);
    static ULONG OutputSampleClassOf(const WAVEFORMATEXTENSIBLE& Format);

    // The property handlers (KernelLibWaveCyclicProperties.cpp); the automation tables of the
    // nodes and of the filter point at them.
    static NTSTATUS PropertyHandler_Vol(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_Ulong(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_CpuResources(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_SpeakerConfig(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_3dBuffer(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_3dListener(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_Environment(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_FixedAnswer(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_ComponentId(PPCPROPERTY_REQUEST Request);
    // The Windows 8 build's filter item: KSPROPSETID_DeviceFeatures 1, the device's 32-byte
    // feature record for this filter's stream number (KernelLibWaveCyclicWin8.cpp).
    static NTSTATUS PropertyHandler_DeviceFeatures(PPCPROPERTY_REQUEST Request);
    // The miniport behind a request's major target (the port hands the IMiniportWaveCyclic).
    static CKernelLibWaveCyclic* FromRequest(PPCPROPERTY_REQUEST Request);

    static const PCAUTOMATION_TABLE* VolumeAutomationTable();
    static const PCAUTOMATION_TABLE* Effects3dAutomationTable();
    static const PCAUTOMATION_TABLE* SampleRateAutomationTable();
    static const PCAUTOMATION_TABLE* SpeakerAutomationTable();
    static const PCAUTOMATION_TABLE* FilterAutomationTable();

private:
    NTSTATUS BuildDataRanges();
    NTSTATUS BuildFilterDescriptor();
    NTSTATUS BuildSubdeviceName();
    // The capture pipe client of a capture filter, and the power state reaching it
    // (KernelLibWaveCyclicCapture.cpp).
    NTSTATUS CreatePhysCapture();
    void CapturePowerChange(ULONG State);
    // The Windows 8 build's stream of any pin, one per filter, and the capture pin's stream
    // (streams/KernelLibWaveCyclicStreams.cpp).
    NTSTATUS NewWin8Stream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, ULONG Pin,
                           PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                           PSERVICEGROUP* ServiceGroup);
    NTSTATUS NewCaptureStream(PMINIPORTWAVECYCLICSTREAM* Stream, ULONG Pin, PKSDATAFORMAT DataFormat,
                              PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup);
    NTSTATUS ChooseCurrentFormat();
    void FreeDescriptor();
    void FreeDataRanges();
    void ReleaseNodes();
    void ReleaseEverything();
    NTSTATUS IntersectSpdif(PKSDATARANGE_AUDIO Client, PKSDATARANGE_AUDIO Mine,
                            ULONG OutputBufferLength, PVOID Result, PULONG ResultLength);
    NTSTATUS IntersectPcm(PKSDATARANGE_AUDIO Client, PKSDATARANGE_AUDIO Mine,
                          ULONG OutputBufferLength, PVOID Result, PULONG ResultLength);
    NTSTATUS IntersectWildcard(PKSDATARANGE_AUDIO Mine, ULONG OutputBufferLength, PVOID Result,
                               PULONG ResultLength);
    // The first engine format whose SubFormat is the given one.
    bool EngineHasSubFormat(const GUID& SubFormat);
    bool EngineSupports(const WAVEFORMATEX* Wave, ULONG Bytes);

    friend class CKernelLibWaveCyclicTestAccess;

    // Filter description.
    PPCFILTER_DESCRIPTOR m_pFilterDescriptor = nullptr;
    PCPIN_DESCRIPTOR* m_pPins = nullptr;
    PCNODE_DESCRIPTOR* m_pNodes = nullptr;
    PCCONNECTION_DESCRIPTOR* m_pConnections = nullptr;
    PPORTWAVECYCLIC m_pPort = nullptr;
    PWSTR m_pName = nullptr;
    PUSBAUDIOADAPTER m_pAdapter = nullptr;
    PSTREAMENGINE m_pStreamEngine = nullptr;
    ULONG m_ulStreamIndex = 0;
    ULONG m_ulDirection = 0;
    ULONG m_ulStreamType = 0;
    ULONG m_ulCaptureStreamPresent = 0;
    ULONG m_ulSpdifStreamPresent = 0;
    ULONG m_ulStreamPresent = 0;
    ULONG m_ulPowerState = 0;
    KEVENT m_StreamsGone;
    volatile LONG m_lStreamCount = 0;
    // Data ranges built from the engine's formats.
    PKSDATARANGE* m_ppPcmRanges = nullptr;
    PKSDATARANGE* m_ppSpdifRanges = nullptr;
    KSDATARANGE_AUDIO* m_pRangeBlock = nullptr;
    ULONG m_ulPcmRangeCount = 0;
    ULONG m_ulSpdifRangeCount = 0;
    PSERVICEGROUP m_pServiceGroups[2] = {};
    LONG m_lChannelConfig = 0;
    LONG m_lSpeakerGeometry = 0;
    CFilterHost* m_pFilterHost = nullptr;
    IEffectFilter* m_pEffectFilter = nullptr;
    PUNKNOWN m_pGlobalReverb = nullptr;
    PUNKNOWN m_pFilterOption = nullptr;
    UCHAR m_bGlobalReverbEnable = 0;
    LONG m_lReverbEnvironment = 0;
    LONG m_lRoomSize = 0;
    CKernelList* m_pNodeList = nullptr;
    LONG m_DefaultVolumes[2][kWaveMaxChannels] = {};
    CKMutex m_StreamManagerLock;
    CKMutex m_EnvironmentLock;
    WAVEFORMATEXTENSIBLE m_CurrentFormat = {};
    LONG m_lEffectsRenderStreamCount = 0;
    UCHAR m_Environment[3] = {};
    UCHAR m_bStreamManagerOpen = 0;
    IPhysRender* m_pPhysRender = nullptr;
    UCHAR m_bRenderOutput = 0;
    PUNKNOWN m_pPhysCapture = nullptr;
};
