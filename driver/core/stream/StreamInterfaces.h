// What the stream engine shares with the pipes, the miniports and the audio-class entities: the
// interface identifiers and tables, the client record and the notification record.
#pragma once

#include <cstddef>

#include <portcls.h>
#include <wdm.h>

DEFINE_GUIDSTRUCT_HX(IID_IStreamEngine, "3D64C291-9F42-43E5-A468-2C5DC9BB2353");
DEFINE_GUIDSTRUCT_HX(IID_IStreamClient, "7C4D1930-875A-418C-A0A4-3A30456A8996");
DEFINE_GUIDSTRUCT_HX(IID_ITerminalEventSink, "1EDBBC0C-AA74-4046-911E-C8BDE64A66FF");
DEFINE_GUIDSTRUCT_HX(IID_IMiniportSubdevice, "1C704CEB-6111-4878-A9AF-0575E1C79F76");
DEFINE_GUIDSTRUCT_HX(IID_IUacEntity, "200AFF7F-71A4-4FFC-BF4F-61F2B8A522B5");
DEFINE_GUIDSTRUCT_HX(IID_IUacTerminal, "540C5664-4620-4FDB-9B81-7E2145D95BE3");
DEFINE_GUIDSTRUCT_HX(IID_IUacTerminalSelector, "DC7604D8-C1F4-4EA1-818C-F744191B5B18");
DEFINE_GUIDSTRUCT_HX(IID_IUacChannelGroup, "03449A8C-92DC-45CA-859F-AC21AD70C59F");
DEFINE_GUIDSTRUCT_HX(IID_IUsbAudioAdapter, "7284B608-74F9-4B95-A5BB-EC6DDD0B6F58");
DEFINE_GUIDSTRUCT_HX(IID_IStreamOwnerLink, "5B0E7C2A-3D61-4F8E-9A47-C1D2E36F8B05");

// --- Audio-class entities (the parts the stream engine reads) -----------------------------
// Entity kinds the engine looks at.
enum : LONG {
    kEntityKindPlain = 0,             // also a terminal's jack-list control
    kEntityKindTerminalTypeList = 1,  // terminal-type list control
    kEntityKindTerminalSelector = 13,
};

struct IUacEntity : public IUnknown {
    virtual ULONG GetId() = 0;
    virtual LONG GetKind() = 0;
    virtual ULONG GetSourceCount() = 0;
    virtual NTSTATUS GetSourceIds(PULONG Count, PULONG Ids) = 0;
    virtual NTSTATUS ApplyStoredValues() = 0;
    virtual NTSTATUS RefreshFromDevice() = 0;
    virtual NTSTATUS Start() = 0;
    virtual NTSTATUS Stop() = 0;
    virtual NTSTATUS SetSourceIds(ULONG Count, const ULONG* Ids) = 0;
};
typedef IUacEntity* PUACENTITY;

// One jack: words 0 to 5 and 7 form a KSJACK_DESCRIPTION.
struct JackRecord {
    ULONG ChannelMapping;
    ULONG Color;  // 0x00RRGGBB
    ULONG ConnectionType;
    ULONG GeoLocation;
    ULONG GenLocation;
    ULONG PortConnection;
    ULONG Flags;  // bit 0: no presence detection
    ULONG IsConnected;
    ULONG PresenceDetect;
};
static_assert(sizeof(JackRecord) == 36);
static_assert(offsetof(JackRecord, IsConnected) == 28);

struct IUacTerminal : public IUnknown {
    virtual NTSTATUS GetValue(PULONG Value) = 0;  // the stream type code
    virtual NTSTATUS GetCount(PULONG Count) = 0;
    virtual NTSTATUS GetValues(PULONG Values) = 0;  // room for the count (at most 5)
    virtual NTSTATUS SetValue(ULONG Value) = 0;
    virtual NTSTATUS GetJackCount(PULONG Count, ULONG ValueIndex) = 0;
    virtual NTSTATUS GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG ValueIndex) = 0;
    virtual NTSTATUS GetDeviceFeatureRecord(PVOID Record32) = 0;
};
typedef IUacTerminal* PUACTERMINAL;

struct IUacChannelGroup;

struct IUacTerminalSelector : public IUnknown {
    virtual NTSTATUS GetValue(PULONG Value) = 0;
    virtual NTSTATUS GetCount(PULONG Count) = 0;
    virtual NTSTATUS GetValues(PULONG Values) = 0;
    virtual NTSTATUS SetValue(ULONG Value) = 0;
    virtual ULONG IsChangePending() = 0;
    virtual void ClearChangePending() = 0;
    virtual NTSTATUS AddChild(IUacChannelGroup* Child) = 0;
};

// --- Processing hooks -----------------------------------------------------------------------
// Buffers: the table of planar float channel buffers for PCM, the interleaved buffer otherwise.
struct ITerminalEventSink : public IUnknown {
    virtual NTSTATUS Reserved1() = 0;  // neither the engine nor the pipes call these two
    virtual NTSTATUS Reserved2() = 0;
    virtual NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) = 0;
    virtual NTSTATUS Flush() = 0;
    virtual NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) = 0;
    virtual NTSTATUS OnStreamStop() = 0;
};
typedef ITerminalEventSink* PTERMINALEVENTSINK;

// A client's listener: the sink's table with the two process operations where Process and
// OnStreamStop are.
struct IStreamListener : public IUnknown {
    virtual NTSTATUS Reserved1() = 0;
    virtual NTSTATUS Reserved2() = 0;
    virtual NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) = 0;
    virtual NTSTATUS Flush() = 0;
    virtual NTSTATUS ProcessSameDirection(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                          ULONG Frames) = 0;
    virtual NTSTATUS ProcessCrossDirection(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                           ULONG Frames) = 0;
};
typedef IStreamListener* PSTREAMLISTENER;

// --- Miniports ----------------------------------------------------------------------------
// Both miniports answer it: the WaveCyclic miniport's GetTerminalId gives the id of its USB
// streaming terminal; the topology miniport's maps such an id (in and out in one variable) to
// its topology pin.
struct IMiniportSubdevice : public IUnknown {
    virtual NTSTATUS GetTerminalId(PULONG Id) = 0;
    virtual NTSTATUS GetSubdeviceName(PWSTR* Name) = 0;
};
typedef IMiniportSubdevice* PMINIPORTSUBDEVICE;

// Creates the WaveCyclic miniport for the stream at StreamIndex of the adapter's list and returns
// its non-delegating unknown with one reference.
typedef NTSTATUS (*PFNCREATEWAVEMINIPORT)(PUNKNOWN* Miniport, REFCLSID PortClassId,
                                          PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                          ULONG StreamIndex);

// --- The adapter (the function-level interface) ------------------------------------------
struct IStreamEngine;
class CKMutex;

// A device event {code, subcode, ..., 64-bit value} delivered to a registered handler.
typedef void (*PFNDEVICEEVENT)(PVOID Context, PVOID EventRecord);
struct SDeviceEventRecord {
    ULONG Code;
    ULONG Subcode;
    ULONG Reserved[2];
    ULONGLONG Value;
};
static_assert(offsetof(SDeviceEventRecord, Value) == 16 && sizeof(SDeviceEventRecord) == 24);

struct IUsbAudioAdapter : public IUnknown {
    virtual NTSTATUS GetStreamInformation(ULONG Index, PVOID Record32) = 0;
    virtual NTSTATUS GetComponentId(PVOID Record) = 0;
    virtual ULONG GetStreamCount() = 0;
    virtual NTSTATUS GetStream(ULONG Index, IStreamEngine** Engine) = 0;
    virtual ULONG GetTerminalCount() = 0;
    virtual NTSTATUS GetTerminal(ULONG Index, PUNKNOWN* Terminal) = 0;
    virtual PDEVICE_OBJECT GetDeviceObject() = 0;
    virtual NTSTATUS Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                          PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT Pdo) = 0;
    virtual NTSTATUS Start() = 0;
    virtual NTSTATUS Stop() = 0;
    virtual NTSTATUS RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context,
                                      PVOID* Handle) = 0;
    virtual NTSTATUS UnregisterCallback(PVOID Handle) = 0;
    virtual NTSTATUS Wake() = 0;
    virtual NTSTATUS DeviceStart() = 0;
    virtual NTSTATUS Reserved() = 0;
    virtual NTSTATUS LinkEntities() = 0;
    virtual NTSTATUS FillStreamInformation(ULONG Index, PVOID Unused1, PVOID Unused2,
                                           PVOID Record32) = 0;
    // What the miniports ask of the device's adapter beyond the function's operations: the
    // "Settings" key as a PortCls registry key (referenced), device-event registration and the
    // device-wide mutex. Functions that are no adapter answer none of them.
    virtual NTSTATUS GetSettingsKey(PREGISTRYKEY* Key) {
        if (Key)
            *Key = nullptr;
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual NTSTATUS RegisterDeviceEvent(PFNDEVICEEVENT Handler, PVOID Context, PVOID* Handle) {
        if (Handle)
            *Handle = nullptr;
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual NTSTATUS UnregisterDeviceEvent(PVOID Handle) { return STATUS_NOT_IMPLEMENTED; }
    virtual CKMutex* GetDeviceMutex() { return nullptr; }
};
typedef IUsbAudioAdapter* PUSBAUDIOADAPTER;

// --- Clients --------------------------------------------------------------------------------
// Client kinds: the sort key of the opened and started lists (larger wins).
enum : ULONG {
    kStreamClientListenerCapture = 1,
    kStreamClientListenerRender = 2,
    kStreamClientWave = 3,
    kStreamClientSpdif = 4,  // the S/PDIF pass-through stream: outranks the wave path
    kStreamClientAsio = 5,
};

// A pipe's record of one client.
struct StreamClientRecord {
    ULONG Kind;
    PVOID RegistrationHandle;  // of the client's callback; its identity in every later call
    ULONG MsPerTransfer;
    ULONG TransfersInFlight;
    WAVEFORMATEXTENSIBLE Format;
    ULONG Direction;
    UCHAR Started;
};
static_assert(offsetof(StreamClientRecord, RegistrationHandle) == 8);
static_assert(offsetof(StreamClientRecord, Format) == 24);
static_assert(offsetof(StreamClientRecord, Direction) == 64);
static_assert(sizeof(StreamClientRecord) == 72);

enum : ULONG {
    kStreamNotifyPosition = 1,
    kStreamNotifyFormat = 2,
    kStreamNotifyRenderRequest = 3,
    kStreamNotifyCaptured = 4,
};
// Code 2: set in the milliseconds word when the pipe has just switched to the owner's format.
constexpr ULONG kStreamFormatSwitched = 0x80000000u;

// Argument1 of ExNotifyCallback on a pipe's callback object (Argument2 is null).
struct StreamNotification {
    StreamClientRecord* Client;  // the started owner, or null
    ULONG Code;
    ULONG Zero;
    union {
        struct {
            ULONG Bytes;
        } Position;
        struct {
            ULONG MsPerTransfer;  // kStreamFormatSwitched when just switched
            ULONG TransfersInFlight;
        } Format;
        struct {
            PVOID Buffer;
            ULONG Length;
        } Data;  // codes 3 and 4
        UCHAR Raw[16];
    };
};
static_assert(sizeof(StreamNotification) == 32);
static_assert(offsetof(StreamNotification, Code) == 8);
static_assert(offsetof(StreamNotification, Position) == 16);
static_assert(offsetof(StreamNotification, Data.Length) == 24);
static_assert(offsetof(StreamNotification, Format.TransfersInFlight) == 20);

struct IStreamClient : public IUnknown {
    virtual NTSTATUS RegisterClient(ULONG Kind, WAVEFORMATEXTENSIBLE* Format, ULONG MsPerTransfer,
                                    ULONG TransfersInFlight, PCALLBACK_FUNCTION Callback,
                                    PVOID Context, StreamClientRecord** Record) = 0;
    virtual NTSTATUS UnregisterClient(PVOID Handle) = 0;
    virtual NTSTATUS StartClient(PVOID Handle, ULONG StartFrame, PULONG MsPerTransfer,
                                 PSTREAMLISTENER Listener) = 0;
    virtual NTSTATUS StopClient(PVOID Handle, PSTREAMLISTENER Listener) = 0;
    virtual NTSTATUS OpenClient(PVOID Handle, PULONG MsPerTransfer, PULONG CurrentFrame) = 0;
    virtual NTSTATUS CloseClient(PVOID Handle) = 0;
};
typedef IStreamClient* PSTREAMCLIENT;

// The link from a stream engine to the adapter that made it, kept without a reference. The
// adapter cuts it before it goes: the engine's clients may keep the engine a while longer, and
// it must not reach the adapter any more.
struct IStreamOwnerLink : public IUnknown {
    virtual void DetachOwner() = 0;
};
