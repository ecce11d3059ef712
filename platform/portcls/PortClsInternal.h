// PortCls's own objects: ports, the KS objects behind file objects (filters and pins), the
// device context in the PortCls part of a device extension, and the request dispatch core.
#pragma once

#include <portcls.h>

namespace pcls {

constexpr ULONG kPortTag = HX_TAG("PcPo");     // ports
constexpr ULONG kPinTag = HX_TAG("PcPi");      // filter and pin objects
constexpr ULONG kCaptureTag = HX_TAG("PcCb");  // captured request buffers
constexpr ULONG kStreamTag = HX_TAG("PcSt");   // stream requests and their data
constexpr ULONG kEventTag = HX_TAG("PcEv");    // event entries
constexpr ULONG kDeviceTag = HX_TAG("PcDv");   // device contexts and subdevice records
constexpr ULONG kGroupTag = HX_TAG("PcSg");    // service groups
constexpr ULONG kDmaTag = HX_TAG("PcDm");      // DMA channels and their buffers
constexpr ULONG kNodeless = ULONG(-1);

class CPort;
class CKsPin;

// Rounds a length up to the 8-byte alignment of items in a KSMULTIPLE_ITEM.
constexpr ULONG Align8(ULONG n) {
    return (n + 7u) & ~7u;
}

// A KS request over captured buffers: Input holds the property, event or method (with its
// instance data), Value the caller's second buffer. Both are pool blocks of exactly the
// caller's lengths (null when the length is 0).
struct KsRequest {
    PVOID Input = nullptr;
    ULONG InputLength = 0;
    PVOID Value = nullptr;
    ULONG ValueLength = 0;
    PVOID UserValue = nullptr;  // the caller's own address of the second buffer (events)
    PIRP Irp = nullptr;
    ULONG_PTR Information = 0;  // bytes of Value to return (or needed, with an overflow)
};

// What a filter or pin object is; the FsContext of its file object points here.
class CKsObject {
public:
    enum Kind { Filter, Pin };
    explicit CKsObject(Kind kind) : m_Kind(kind) {}
    virtual ~CKsObject() = default;
    Kind GetKind() const { return m_Kind; }
    CPort* m_Port = nullptr;  // referenced

private:
    Kind m_Kind;
};

// A registered physical connection between two subdevices' pins.
struct PhysicalConnection {
    CPort* From;
    ULONG FromPin;
    CPort* To;
    ULONG ToPin;
};

// The PortCls part of a functional device object's extension points at this context.
struct DeviceContext {
    ULONG Magic;
    PDEVICE_OBJECT Fdo;
    PDEVICE_OBJECT Pdo;
    PDEVICE_OBJECT Lower;
    PCPFNSTARTDEVICE StartDevice;
    ULONG MaxObjects;
    PADAPTERPOWERMANAGEMENT PowerManagement;  // referenced
    DEVICE_POWER_STATE DeviceState;
    BOOLEAN Started;
    BOOLEAN SurpriseRemoved;
    PRESOURCELIST ResourceList;
    KSPIN_LOCK Lock;  // the subdevice and connection tables
    ULONG SubdeviceCount;
    CPort* Subdevices[32];  // referenced while registered
    ULONG ConnectionCount;
    PhysicalConnection Connections[64];
    ULONG PortCount;  // every live port initialised on this device, registered or not
    CPort* Ports[32];
    void AddPort(CPort* port);
    void RemovePort(CPort* port);
};
constexpr ULONG kDeviceContextMagic = HX_TAG("PcDc");
DeviceContext* ContextOf(PDEVICE_OBJECT deviceObject);  // null for a device PortCls did not add
// Create, cleanup, close and the KS device controls of filters and pins.
NTSTATUS DispatchKsIrp(DeviceContext* device, PIRP irp);

// The event entries of a port; GenerateEventList walks it at any IRQL up to DISPATCH_LEVEL.
class CEventList {
public:
    void Init() { KeInitializeSpinLock(&m_Lock); }
    void Add(PPCEVENT_ENTRY entry);
    void Remove(PPCEVENT_ENTRY entry);
    void Generate(const GUID& set, ULONG eventId, BOOL pinEvent, ULONG pinId, BOOL nodeEvent,
                  ULONG nodeId);

private:
    KSPIN_LOCK m_Lock = 0;
    PKSEVENT_ENTRY m_pHead = nullptr;
};

// The common part of both ports.
class CPort : public CUnknown {
public:
    explicit CPort(PUNKNOWN outer);
    ~CPort() override;

    // --- for the KS objects ---
    const PCFILTER_DESCRIPTOR* Descriptor() const { return m_pDescriptor; }
    PMINIPORT Miniport() const { return m_pMiniport; }
    virtual bool IsWaveCyclic() const = 0;
    // Creates a pin of a filter of this subdevice (the format has been checked).
    virtual NTSTATUS NewPin(ULONG pinId, const KSDATAFORMAT* format, CKsPin** pin);
    // Counts of open pins per pin id (for CINSTANCES and the instance limit).
    ULONG PinInstances(ULONG pinId) const;
    void CountPin(ULONG pinId, LONG delta);

    // --- registration ---
    NTSTATUS Register(PDEVICE_OBJECT fdo, PCWSTR name);
    NTSTATUS Unregister();  // disables the interfaces; the port lives on while handles remain
    bool Registered() const { return m_bRegistered; }
    bool Removed() const { return m_bRemoved; }
    void SetRemoved();  // surprise removal: running pins stop, queued requests fail
    PCWSTR Name() const { return m_Name; }
    const UNICODE_STRING* FirstLink() const { return m_LinkCount ? &m_Links[0] : nullptr; }
    ULONG LinkCount() const { return m_LinkCount; }
    const UNICODE_STRING& Link(ULONG i) const { return m_Links[i]; }
    PDEVICE_OBJECT DeviceObject() const { return m_pDeviceObject; }
    void ForgetDevice() { m_pDeviceObject = nullptr; }  // the device was removed

    // Open KS objects of this port (filters and pins), for removal. Refused when the table is
    // full or the port has let its miniport go.
    bool AddObject(CKsObject* object);
    void RemoveObject(CKsObject* object);

    CEventList& Events() { return m_Events; }
    // Once unregistered with no object open, the port lets its miniport go (which breaks the
    // miniport's own reference on the port).
    void ReleaseMiniportWhenIdle();
    void SetRegistered(bool registered);  // under the object lock, which the release reads under
    // The entries enabled on this port's objects, whoever lists them.
    bool TrackEvent(PPCEVENT_ENTRY entry);
    void UntrackEvent(PPCEVENT_ENTRY entry);
    // Takes one of the owner's entries (the one whose KSEVENTDATA is at userEventData, or any
    // when that is null); null when there is none.
    PPCEVENT_ENTRY UntrackOwned(CKsObject* owner, PVOID userEventData);

protected:
    NTSTATUS InitCommon(PDEVICE_OBJECT DeviceObject, PUNKNOWN UnknownMiniport,
                        PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, REFIID miniportIid,
                        PMINIPORT* typed);
    NTSTATUS NonDelegatingQueryCommon(REFIID Interface, PVOID* Object);

    // Interfaces every port offers.
    struct CEventsFace final : IPortEvents {
        CPort* m_pPort = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pPort->GetOuterUnknown()->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_pPort->GetOuterUnknown()->AddRef(); }
        ULONG Release() override { return m_pPort->GetOuterUnknown()->Release(); }
        void AddEventToEventList(PKSEVENT_ENTRY EventEntry) override;
        void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                               ULONG NodeId) override;
    } m_EventsFace;
    struct CUnregisterFace final : IUnregisterSubdevice {
        CPort* m_pPort = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pPort->GetOuterUnknown()->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_pPort->GetOuterUnknown()->AddRef(); }
        ULONG Release() override { return m_pPort->GetOuterUnknown()->Release(); }
        NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) override;
    } m_UnregisterFace;
    struct CUnregisterConnectionFace final : IUnregisterPhysicalConnection {
        CPort* m_pPort = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pPort->GetOuterUnknown()->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_pPort->GetOuterUnknown()->AddRef(); }
        ULONG Release() override { return m_pPort->GetOuterUnknown()->Release(); }
        NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                              ULONG FromPin, PUNKNOWN ToUnknown,
                                              ULONG ToPin) override;
    } m_UnregisterConnectionFace;
    struct CVersionFace final : IPortClsVersion {
        CPort* m_pPort = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pPort->GetOuterUnknown()->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_pPort->GetOuterUnknown()->AddRef(); }
        ULONG Release() override { return m_pPort->GetOuterUnknown()->Release(); }
        DWORD GetVersion() override;
    } m_VersionFace;

    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    PMINIPORT m_pMiniport = nullptr;  // referenced after Init
    PPCFILTER_DESCRIPTOR m_pDescriptor = nullptr;
    bool m_bRegistered = false;
    bool m_bRemoved = false;
    WCHAR m_Name[64] = {};
    UNICODE_STRING m_Links[8] = {};
    ULONG m_LinkCount = 0;
    KSPIN_LOCK m_ObjectLock = 0;
    // Every filter and pin open on the port: a client that opens a filter for each of its
    // streams needs two for each of the render pin's 65 instances, and more for the others.
    static constexpr size_t kMaxObjects = 256;
    CKsObject* m_Objects[kMaxObjects] = {};
    ULONG m_PinInstances[32] = {};
    PPCEVENT_ENTRY m_Tracked[64] = {};
    CEventList m_Events;
};

// What the two ports share: Init with their own kind of miniport, which must describe its
// filter, and the device's properties and registry keys.
template <class PortFace, class MiniportFace>
class CPortOf : public CPort, public PortFace {
public:
    CPortOf(PUNKNOWN outer, REFIID miniportIid) : CPort(outer), m_MiniportIid(miniportIid) {}

    NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport,
                  PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) override {
        PMINIPORT typed = nullptr;
        NTSTATUS status = InitCommon(DeviceObject, UnknownMiniport, UnknownAdapter, ResourceList,
                                     m_MiniportIid, &typed);
        if (!NT_SUCCESS(status))
            return status;
        auto* miniport = static_cast<MiniportFace*>(typed);
        status = miniport->Init(UnknownAdapter, ResourceList, this);
        if (NT_SUCCESS(status))
            status = miniport->GetDescription(&m_pDescriptor);
        if (!NT_SUCCESS(status) || !m_pDescriptor) {
            m_pDescriptor = nullptr;
            miniport->Release();
            return NT_SUCCESS(status) ? STATUS_DEVICE_CONFIGURATION_ERROR : status;
        }
        m_pMiniport = miniport;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                               PVOID PropertyBuffer, PULONG ResultLength) override {
        return PcGetDeviceProperty(m_pDeviceObject, DeviceProperty, BufferLength, PropertyBuffer,
                                   ResultLength);
    }
    NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                            ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                            POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                            PULONG Disposition) override {
        return PcNewRegistryKey(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess,
                                m_pDeviceObject, nullptr, ObjectAttributes, CreateOptions,
                                Disposition);
    }

private:
    const GUID m_MiniportIid;
};

// Finds the port object behind an unknown that PcNewPort made; null for anything else.
CPort* PortFromUnknown(PUNKNOWN unknown);

// A pin object of a subdevice.
class CKsPin : public CKsObject {
public:
    CKsPin() : CKsObject(Pin) {}
    ULONG m_PinId = 0;
    bool m_bDisabled = false;       // taken by the port's removal
    virtual PUNKNOWN Stream() = 0;  // the miniport stream (MinorTarget of requests)
    virtual NTSTATUS GetState(KSSTATE* state) = 0;
    virtual NTSTATUS SetState(KSSTATE state) = 0;
    virtual const KSDATAFORMAT* Format() = 0;
    virtual NTSTATUS SetFormat(const KSDATAFORMAT* format, ULONG length) = 0;
    virtual NTSTATUS GetPosition(KSAUDIO_POSITION* position) = 0;
    // Stream requests: captured headers and data; STATUS_PENDING when queued.
    virtual NTSTATUS Submit(PIRP irp, bool write, PKSSTREAM_HEADER userHeaders, ULONG count) = 0;
    // Surprise removal: stop, fail the queue and refuse what follows.
    virtual void Disable() = 0;
    // Before the object goes away: stop and complete every queued request.
    virtual void Close() = 0;
    virtual void Destroy() = 0;
};

// --- The dispatch core over captured buffers ------------------------------------------------
// A property request to a filter (pin null) or a pin object of port.
NTSTATUS DispatchProperty(CPort* port, CKsPin* pin, KsRequest& request);
NTSTATUS DispatchEnableEvent(CPort* port, CKsPin* pin, CKsObject* owner, KsRequest& request);
// Disables the owner's event whose KSEVENTDATA is at userEventData, or all of them when null.
NTSTATUS DispatchDisableEvent(CPort* port, CKsObject* owner, PVOID userEventData);
// Checks a create request (KSPIN_CONNECT and the data format) and creates the pin.
NTSTATUS CreatePin(CPort* port, const void* request, ULONG length, CKsPin** pin);

// Whether a data format lies within a data range (wildcards and audio bounds).
bool FormatMatchesRange(const KSDATAFORMAT* format, ULONG formatLength, const KSDATARANGE* range);
// The wave format inside a data format, or null when the format has none or is too short.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, ULONG formatLength);

// PortCls's own sets: STATUS_PROPSET_NOT_FOUND when the set is not one of them (for this kind
// of object), else the result.
NTSTATUS OwnFilterProperty(CPort* port, KsRequest& request, bool* handled);
NTSTATUS OwnPinProperty(CPort* port, CKsPin* pin, KsRequest& request, bool* handled);

NTSTATUS NewPortTopology(PPORT* port);
NTSTATUS NewPortWaveCyclic(PPORT* port);
NTSTATUS NewMasterDmaChannel(PDMACHANNEL* channel, PUNKNOWN outer, ULONG maximumLength);

// The PortCls version the machine's PortCls reports (set by the host).
DWORD CurrentVersion();

}  // namespace pcls
