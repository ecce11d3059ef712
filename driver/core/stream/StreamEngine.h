// The stream engine: one USB audio streaming interface as Windows sees it (one WaveCyclic
// subdevice). It keeps the interface's formats, the terminals it is linked to, the clients and
// listeners of the pipe derived from it, the processing hooks and a named callback object.
#pragma once

#include <portcls.h>
#include <wdm.h>

#include "driver/core/kernel/KMutex.h"
#include "driver/core/kernel/KernelList.h"
#include "driver/core/stream/StreamInterfaces.h"

// Stream type codes (GetStreamType); the adapter names subdevices with these words.
enum : ULONG {
    kStreamTypeStream = 0,
    kStreamTypeSpdif = 3,
    kStreamTypeHp = 2,
    kStreamTypeHeadSet = 14,
    kStreamTypeFhp = 17,
    kStreamTypeRec = 18,
    kStreamTypeCount = 19,
};

struct IStreamEngine : public IUnknown {
    virtual ULONG GetDirection() = 0;
    virtual ULONG GetStreamType() = 0;
    virtual NTSTATUS SetName(PCWSTR Name) = 0;
    virtual NTSTATUS GetName(PWSTR Buffer) = 0;  // at least 100 bytes
    virtual ULONG GetFormatCount() = 0;
    virtual NTSTATUS GetFormat(ULONG Index, WAVEFORMATEXTENSIBLE* Format) = 0;
    virtual ULONG GetTerminalCount() = 0;
    virtual NTSTATUS GetTerminal(ULONG Index, PUACENTITY* Entity) = 0;
    virtual NTSTATUS SetMiniportFactory(PFNCREATEWAVEMINIPORT Factory, REFCLSID PortClassId) = 0;
    virtual NTSTATUS SetTopology(PUNKNOWN TopologyPort, PUNKNOWN TopologyMiniport) = 0;
    virtual NTSTATUS RegisterSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                       PUNKNOWN AdapterUnknown) = 0;
    virtual NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                         PUNKNOWN AdapterUnknown) = 0;
    virtual NTSTATUS MatchFormat(WAVEFORMATEXTENSIBLE* Format) = 0;
    virtual NTSTATUS RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context,
                                      PVOID* Handle) = 0;
    virtual NTSTATUS UnregisterCallback(PVOID Handle) = 0;
    virtual NTSTATUS Reserved() = 0;
    virtual NTSTATUS ProcessBuffer(PVOID Buffer, ULONG Length) = 0;
    virtual NTSTATUS ProcessTerminalSinks(PVOID Buffer, ULONG Length) = 0;
    virtual NTSTATUS RunTerminalSinks(PVOID Buffer, ULONG Frames, USHORT FormatTag) = 0;
    virtual NTSTATUS NotifySameDirectionListeners(PVOID Buffer, ULONG Length) = 0;
    virtual NTSTATUS RunSameDirectionListeners(ULONG Frames) = 0;
    virtual NTSTATUS NotifyCrossDirectionListeners(PVOID Buffer, ULONG Length) = 0;
    virtual NTSTATUS RunCrossDirectionListeners(ULONG Frames) = 0;
    virtual NTSTATUS Init(ULONG Direction) = 0;
};
typedef IStreamEngine* PSTREAMENGINE;

class CStreamEngine : public IStreamEngine, public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("Stre");
    static constexpr ULONG kNameBytes = 102;    // 100 bytes of text and the terminator
    static constexpr ULONG kChunkFrames = 512;  // frames per processing chunk
    static constexpr ULONG kMaxChannels = 8;    // planar channel buffers
    static constexpr ULONG kScratchBytes = kChunkFrames * kMaxChannels * sizeof(float);
    static constexpr ULONG kChannelBytes = kChunkFrames * sizeof(float);

    explicit CStreamEngine(ULONG interfaceNumber);
    ~CStreamEngine() override;

    DECLARE_STD_UNKNOWN();

    // IStreamEngine
    ULONG GetDirection() override { return m_ulDirection; }
    ULONG GetStreamType() override;
    NTSTATUS SetName(PCWSTR Name) override;
    NTSTATUS GetName(PWSTR Buffer) override;
    ULONG GetFormatCount() override;
    NTSTATUS GetFormat(ULONG Index, WAVEFORMATEXTENSIBLE* Format) override;
    ULONG GetTerminalCount() override;
    NTSTATUS GetTerminal(ULONG Index, PUACENTITY* Entity) override;
    NTSTATUS SetMiniportFactory(PFNCREATEWAVEMINIPORT Factory, REFCLSID PortClassId) override;
    NTSTATUS SetTopology(PUNKNOWN TopologyPort, PUNKNOWN TopologyMiniport) override;
    NTSTATUS RegisterSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                               PUNKNOWN AdapterUnknown) override;
    NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                 PUNKNOWN AdapterUnknown) override;
    NTSTATUS MatchFormat(WAVEFORMATEXTENSIBLE* Format) override;
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context, PVOID* Handle) override;
    NTSTATUS UnregisterCallback(PVOID Handle) override;
    NTSTATUS Reserved() override { return STATUS_SUCCESS; }
    NTSTATUS ProcessBuffer(PVOID Buffer, ULONG Length) override;
    NTSTATUS ProcessTerminalSinks(PVOID Buffer, ULONG Length) override;
    NTSTATUS RunTerminalSinks(PVOID Buffer, ULONG Frames, USHORT FormatTag) override;
    NTSTATUS NotifySameDirectionListeners(PVOID Buffer, ULONG Length) override;
    NTSTATUS RunSameDirectionListeners(ULONG Frames) override;
    NTSTATUS NotifyCrossDirectionListeners(PVOID Buffer, ULONG Length) override;
    NTSTATUS RunCrossDirectionListeners(ULONG Frames) override;
    NTSTATUS Init(ULONG Direction) override;

    // Called by the descriptor parsers and the pipes.
    NTSTATUS AddTerminal(PUACENTITY Entity);
    NTSTATUS AddTerminalEventSink(PTERMINALEVENTSINK Sink);
    NTSTATUS AllocateTransferBuffers();

    // Client lists (under the engine's spin lock). The opened and started lists are kept in
    // descending kind order, the newest first among equal kinds.
    NTSTATUS AddRegisteredClient(StreamClientRecord* Record);
    NTSTATUS InsertOpenedClient(StreamClientRecord* Record);
    NTSTATUS InsertStartedClient(StreamClientRecord* Record);
    StreamClientRecord* TakeRegisteredClient(PVOID Handle);
    StreamClientRecord* TakeOpenedClient(PVOID Handle);
    StreamClientRecord* TakeStartedClient(PVOID Handle);
    StreamClientRecord* FindRegisteredClient(PVOID Handle);
    StreamClientRecord* FindOpenedClient(PVOID Handle);
    StreamClientRecord* FindStartedClient(PVOID Handle);
    StreamClientRecord* GetFirstOpenedClient();
    StreamClientRecord* GetFirstStartedClient();

    // Listener lists (under the engine's spin lock).
    NTSTATUS AddSameDirectionListener(PSTREAMLISTENER Listener);
    NTSTATUS AddCrossDirectionListener(PSTREAMLISTENER Listener);
    NTSTATUS RemoveSameDirectionListener(PSTREAMLISTENER Listener);
    NTSTATUS RemoveCrossDirectionListener(PSTREAMLISTENER Listener);
    void ReleaseSameDirectionListeners();
    void ReleaseCrossDirectionListeners();

    ULONG GetInterfaceNumber() const { return m_ulInterfaceNumber; }
    const WAVEFORMATEXTENSIBLE& CurrentWaveFormat() const { return m_CurrentWaveFormat; }
    PCALLBACK_OBJECT GetEngineCallbackObject() const { return m_pCallbackObject; }

protected:
    // The effective tag of a format: wFormatTag, or the first word of an extensible SubFormat.
    static USHORT EffectiveTag(const WAVEFORMATEXTENSIBLE& format);
    // Adds a copy of the format to the full list and, with two channels, to the stereo list.
    NTSTATUS AddFormatCopies(const WAVEFORMATEXTENSIBLE* Format);

    ULONG m_ulInterfaceNumber;
    ULONG m_ulDirection = 0;
    PWSTR m_pName = nullptr;
    PUNKNOWN m_pPort = nullptr;
    GUID m_PortClassId{};
    PFNCREATEWAVEMINIPORT m_pMiniportFactory = nullptr;
    PUNKNOWN m_pTopologyPort = nullptr;
    PMINIPORTSUBDEVICE m_pTopologySubdevice = nullptr;
    ULONG m_ulTopologyPin = 0;
    CKernelList* m_pTerminalSinks = nullptr;
    CKernelList* m_pTerminals = nullptr;
    CKernelList* m_pFormats = nullptr;
    CKernelList* m_pRegisteredClients = nullptr;
    CKernelList* m_pOpenedClients = nullptr;
    CKernelList* m_pStartedClients = nullptr;
    CKernelList* m_pSameDirectionListeners = nullptr;
    CKernelList* m_pCrossDirectionListeners = nullptr;
    CKernelList* m_pStereoFormats = nullptr;
    float* m_pScratch = nullptr;
    float* m_pChannels[kMaxChannels] = {};
    volatile LONG m_StreamState = 0;  // 0 unconfigured, 1 configured, 2 streaming
    CKMutex m_ClientMutex;
    KSPIN_LOCK m_Lock = 0;
    PCALLBACK_OBJECT m_pCallbackObject = nullptr;
    WAVEFORMATEXTENSIBLE m_CurrentWaveFormat{};

private:
    bool IsConnected();
    NTSTATUS CreateAndRegister(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN AdapterUnknown);
    // The refusal of a stream that shows no format: none it carries, or a headphone-type render
    // stream without a 2-channel one.
    void ReportNoFormat();
    NTSTATUS RunChunks(PUCHAR Buffer, ULONG Frames, bool sinksOnly);
    bool FormatUsable() const;
    NTSTATUS InsertByKind(CKernelList* List, StreamClientRecord* Record);
    StreamClientRecord* TakeByHandle(CKernelList* List, PVOID Handle, bool unlink);
    NTSTATUS AddListener(CKernelList* List, PSTREAMLISTENER Listener);
    NTSTATUS RemoveListener(CKernelList* List, PSTREAMLISTENER Listener);
    void ReleaseListeners(CKernelList* List);
    NTSTATUS NotifyListeners(CKernelList* List, PVOID Buffer, ULONG Length, bool same);
    NTSTATUS RunListeners(CKernelList* List, ULONG Frames, bool same);
    void FreeLists();
};
