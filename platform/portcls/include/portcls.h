// The port class driver stand-in: the adapter driver's entry points, the WaveCyclic and Topology
// ports with the interfaces between ports and miniports, the descriptors a miniport describes its
// filter with and the requests its property and event handlers receive, and registry keys.
#pragma once

#include <unknwn.h>
#include <wdm.h>

#include <ks.h>
#include <ksmedia.h>
#include <stdunk.h>

// {E8DA4302-F304-11D0-95D5-00C04FB925D3}
DEFINE_GUIDSTRUCT_HX(IID_IRegistryKey, "E8DA4302-F304-11D0-95D5-00C04FB925D3");

typedef enum {
    GeneralRegistryKey,          // any key, named by the object attributes
    DeviceRegistryKey,           // the device's hardware key
    DriverRegistryKey,           // the device's driver (software) key
    HwProfileRegistryKey,        // the hardware key in the current hardware profile
    DeviceInterfaceRegistryKey,  // a subdevice's interface key (not offered yet)
} REGISTRYKEYTYPE;

// A registry key as an object. Every query follows the kernel's short-buffer rules: a length
// below the fixed header gives STATUS_BUFFER_TOO_SMALL, a header that fits without the rest
// STATUS_BUFFER_OVERFLOW with the header filled, and ResultLength always gets the full size.
// Releasing the last reference closes the key.
struct IRegistryKey : public IUnknown {
    virtual NTSTATUS QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                              ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS EnumerateKey(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                                  PVOID KeyInformation, ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS QueryValueKey(PUNICODE_STRING ValueName,
                                   KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                   PVOID KeyValueInformation, ULONG Length,
                                   PULONG ResultLength) = 0;
    virtual NTSTATUS EnumerateValueKey(ULONG Index,
                                       KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                       PVOID KeyValueInformation, ULONG Length,
                                       PULONG ResultLength) = 0;
    // A null ValueName sets the key's default value.
    virtual NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data,
                                 ULONG DataSize) = 0;
    virtual NTSTATUS QueryRegistryValues(PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context) = 0;
    // Opens or creates a subkey; OuterUnknown must be null (no aggregation).
    virtual NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown,
                               ACCESS_MASK DesiredAccess, PUNICODE_STRING SubKeyName,
                               ULONG CreateOptions, PULONG Disposition) = 0;
    virtual NTSTATUS DeleteKey() = 0;
};
typedef IRegistryKey* PREGISTRYKEY;

// Opens a key as an object: the device's keys (DeviceObject is its PDEVICE_OBJECT; SubDevice
// is not used) or, for GeneralRegistryKey, the key the object attributes name, created with
// CreateOptions when missing (Disposition says which). The objects come from paged pool
// (tag "PcRk"). OuterUnknown must be null.
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                          ULONG RegistryKeyType, ACCESS_MASK DesiredAccess, PVOID DeviceObject,
                          PVOID SubDevice, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                          PULONG Disposition);

// Bus addresses of DMA buffers (always 0 here: the stand-in has no bus).
typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

// --- Identifiers --------------------------------------------------------------------------
DEFINE_GUIDSTRUCT_HX(CLSID_PortWaveCyclic, "B4C90A2A-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(CLSID_PortTopology, "B4C90A32-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IMiniport, "B4C90A24-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IPort, "B4C90A25-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IPortWaveCyclic, "B4C90A26-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IMiniportWaveCyclic, "B4C90A27-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IMiniportWaveCyclicStream, "B4C90A28-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IPortTopology, "B4C90A30-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IMiniportTopology, "B4C90A31-5791-11D0-86F9-00A0C911B544");
DEFINE_GUIDSTRUCT_HX(IID_IPortEvents, "A80F29C4-5498-11D2-95D9-00C04FB925D3");
DEFINE_GUIDSTRUCT_HX(IID_IResourceList, "22C6AC60-851B-11D0-9A7F-00AA0038ACFE");
DEFINE_GUIDSTRUCT_HX(IID_IDmaChannel, "22C6AC61-851B-11D0-9A7F-00AA0038ACFE");
DEFINE_GUIDSTRUCT_HX(IID_IServiceSink, "22C6AC64-851B-11D0-9A7F-00AA0038ACFE");
DEFINE_GUIDSTRUCT_HX(IID_IServiceGroup, "22C6AC65-851B-11D0-9A7F-00AA0038ACFE");
DEFINE_GUIDSTRUCT_HX(IID_IPowerNotify, "3DD648B8-969F-11D1-95A9-00C04FB925D3");
DEFINE_GUIDSTRUCT_HX(IID_IAdapterPowerManagement, "793417D0-35FE-11D1-AD08-00A0C90AB1B0");
DEFINE_GUIDSTRUCT_HX(IID_IPortClsVersion, "7D89A7BB-869B-4567-8DBE-1E168CC853DE");
DEFINE_GUIDSTRUCT_HX(IID_IUnregisterSubdevice, "16738177-E199-41F9-9A87-ABB2A5432F21");
DEFINE_GUIDSTRUCT_HX(IID_IUnregisterPhysicalConnection, "6C38E231-2A0D-428D-81F8-07CC428BB9A4");
DEFINE_GUIDSTRUCT_HX(IID_IDrmAudioStream, "1915C967-3299-48CB-A3E4-69FD1D1B306E");

// The part of a device extension that belongs to PortCls; the driver's own part follows it.
#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

struct IResourceList;
struct IPortWaveCyclic;
struct IPortTopology;
struct IServiceGroup;
struct IDmaChannel;
struct IMiniportWaveCyclicStream;
typedef IResourceList* PRESOURCELIST;
typedef IPortWaveCyclic* PPORTWAVECYCLIC;
typedef IPortTopology* PPORTTOPOLOGY;
typedef IServiceGroup* PSERVICEGROUP;
typedef IDmaChannel* PDMACHANNEL;
typedef IMiniportWaveCyclicStream* PMINIPORTWAVECYCLICSTREAM;

// --- Property and event requests ----------------------------------------------------------
struct _PCPROPERTY_REQUEST;
struct _PCEVENT_REQUEST;
struct _PCMETHOD_REQUEST;
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(struct _PCPROPERTY_REQUEST* PropertyRequest);
typedef NTSTATUS (*PCPFNEVENT_HANDLER)(struct _PCEVENT_REQUEST* EventRequest);
typedef NTSTATUS (*PCPFNMETHOD_HANDLER)(struct _PCMETHOD_REQUEST* MethodRequest);

#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT
#define PCPROPERTY_ITEM_FLAG_DEFAULTVALUES KSPROPERTY_TYPE_DEFAULTVALUES
#define PCPROPERTY_ITEM_FLAG_SERIALIZESET KSPROPERTY_TYPE_SERIALIZESET
#define PCPROPERTY_ITEM_FLAG_UNSERIALIZESET KSPROPERTY_TYPE_UNSERIALIZESET
typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

#define PCEVENT_ITEM_FLAG_ENABLE KSEVENT_TYPE_ENABLE
#define PCEVENT_ITEM_FLAG_ONESHOT KSEVENT_TYPE_ONESHOT
#define PCEVENT_ITEM_FLAG_BASICSUPPORT KSEVENT_TYPE_BASICSUPPORT
typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNEVENT_HANDLER Handler;
} PCEVENT_ITEM, *PPCEVENT_ITEM;

typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNMETHOD_HANDLER Handler;
} PCMETHOD_ITEM, *PPCMETHOD_ITEM;

typedef struct {
    ULONG PropertyItemSize;  // sizeof(PCPROPERTY_ITEM) or more
    ULONG PropertyCount;
    const PCPROPERTY_ITEM* Properties;
    ULONG MethodItemSize;
    ULONG MethodCount;
    const PCMETHOD_ITEM* Methods;
    ULONG EventItemSize;
    ULONG EventCount;
    const PCEVENT_ITEM* Events;
    ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

#define PCPROPERTY_VERB_NONE 0
#define PCPROPERTY_VERB_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_VERB_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_VERB_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT

typedef struct _PCPROPERTY_REQUEST {
    PUNKNOWN MajorTarget;  // the miniport
    PUNKNOWN MinorTarget;  // the stream of a pin request, else null
    ULONG Node;            // ULONG(-1) for a filter or pin request
    const PCPROPERTY_ITEM* PropertyItem;
    ULONG Verb;
    ULONG InstanceSize;
    PVOID Instance;
    ULONG ValueSize;  // the caller's length; the handler sets the size it used or needs
    PVOID Value;
    PIRP Irp;
} PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;

// An enabled event. PortCls fills it before the handler's "add" and keeps it on the port's list
// once the handler adds it (IPortEvents::AddEventToEventList).
typedef struct _KSEVENT_ENTRY {
    struct _KSEVENT_ENTRY* Next;  // the port's list
    PVOID EventData;              // the caller's KSEVENTDATA, which names the entry on disable
    ULONG NotificationType;       // KSEVENTF_EVENT_HANDLE
    PRKEVENT Object;              // the referenced user event
    ULONG SignalCount;            // how often it was signalled (for hosts and tests)
} KSEVENT_ENTRY, *PKSEVENT_ENTRY;

typedef struct _PCEVENT_ENTRY : KSEVENT_ENTRY {
    const PCEVENT_ITEM* EventItem;
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    ULONG PinId;        // ULONG(-1) when the event is not a pin's
    ULONG NodeId;       // ULONG(-1) when the event is not a node's
    BOOLEAN Listed;     // added to the port's list
    PVOID Owner;        // PortCls's: the filter or pin object the event was enabled on
    ULONG EnableFlags;  // KSEVENT_TYPE_ENABLE, or KSEVENT_TYPE_ONESHOT (signalled once)
} PCEVENT_ENTRY, *PPCEVENT_ENTRY;

#define PCEVENT_VERB_NONE 0
#define PCEVENT_VERB_ADD 1
#define PCEVENT_VERB_REMOVE 2
#define PCEVENT_VERB_SUPPORT 4

typedef struct _PCEVENT_REQUEST {
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    ULONG Node;
    const PCEVENT_ITEM* EventItem;
    PPCEVENT_ENTRY EventEntry;
    ULONG Verb;
    PIRP Irp;
} PCEVENT_REQUEST, *PPCEVENT_REQUEST;

typedef struct _PCMETHOD_REQUEST {
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    ULONG Node;
    const PCMETHOD_ITEM* MethodItem;
    ULONG Verb;
} PCMETHOD_REQUEST, *PPCMETHOD_REQUEST;

// --- Filter descriptors -------------------------------------------------------------------
typedef struct {
    ULONG MaxGlobalInstanceCount;
    ULONG MaxFilterInstanceCount;
    ULONG MinFilterInstanceCount;
    const PCAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;
static_assert(sizeof(PCPIN_DESCRIPTOR) == 112);

typedef struct {
    ULONG Flags;
    const PCAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;
static_assert(sizeof(PCNODE_DESCRIPTOR) == 32);

typedef KSTOPOLOGY_CONNECTION PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;
#define PCFILTER_NODE KSFILTER_NODE

typedef struct {
    ULONG Version;
    const PCAUTOMATION_TABLE* AutomationTable;
    ULONG PinSize;
    ULONG PinCount;
    const PCPIN_DESCRIPTOR* Pins;
    ULONG NodeSize;
    ULONG NodeCount;
    const PCNODE_DESCRIPTOR* Nodes;
    ULONG ConnectionCount;
    const PCCONNECTION_DESCRIPTOR* Connections;
    ULONG CategoryCount;
    const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

// --- Interfaces ---------------------------------------------------------------------------
// The resources of a start request (the stand-in's devices bring none).
struct IResourceList : public IUnknown {
    virtual ULONG NumberOfEntries() = 0;
    virtual ULONG NumberOfEntriesOfType(UCHAR Type) = 0;
    virtual PVOID TranslatedList() = 0;
    virtual PVOID UntranslatedList() = 0;
};

struct IServiceSink : public IUnknown {
    virtual void RequestService() = 0;
};
typedef IServiceSink* PSERVICESINK;

// A group of sinks served together: RequestService calls every member's RequestService.
struct IServiceGroup : public IServiceSink {
    virtual NTSTATUS AddMember(PSERVICESINK pServiceSink) = 0;
    virtual void RemoveMember(PSERVICESINK pServiceSink) = 0;
    virtual void SupportDelayedService() = 0;
    virtual void RequestDelayedService(ULONGLONG ullDelay) = 0;  // 100 ns units, relative if < 0
    virtual void CancelDelayedService() = 0;
};

// A buffer the port and the miniport share; the WaveCyclic port's cyclic buffer.
struct IDmaChannel : public IUnknown {
    virtual NTSTATUS AllocateBuffer(ULONG BufferSize,
                                    PPHYSICAL_ADDRESS PhysicalAddressConstraint) = 0;
    virtual void FreeBuffer() = 0;
    virtual ULONG TransferCount() = 0;
    virtual ULONG MaximumBufferSize() = 0;
    virtual ULONG AllocatedBufferSize() = 0;
    virtual ULONG BufferSize() = 0;
    virtual void SetBufferSize(ULONG BufferSize) = 0;
    virtual PVOID SystemAddress() = 0;
    virtual PHYSICAL_ADDRESS PhysicalAddress() = 0;
    virtual PVOID GetAdapterObject() = 0;
    virtual void CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
    virtual void CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
};

struct IMiniport : public IUnknown {
    virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) = 0;
    // STATUS_NOT_IMPLEMENTED lets PortCls intersect by itself.
    virtual NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                           PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                                           PVOID ResultantFormat, PULONG ResultantFormatLength) = 0;
};
typedef IMiniport* PMINIPORT;

struct IPort : public IUnknown {
    virtual NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                          PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) = 0;
    virtual NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                       PVOID PropertyBuffer, PULONG ResultLength) = 0;
    virtual NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                                    ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                                    POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                                    PULONG Disposition) = 0;
};
typedef IPort* PPORT;

struct IMiniportWaveCyclicStream : public IUnknown {
    virtual NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) = 0;
    // Returns the interval in ms the miniport notifies at; FramingSize gets its bytes.
    virtual ULONG SetNotificationFreq(ULONG Interval, PULONG FramingSize) = 0;
    virtual NTSTATUS SetState(KSSTATE State) = 0;
    // The byte offset in the cyclic buffer: the read position of a render stream, the write
    // position of a capture stream.
    virtual NTSTATUS GetPosition(PULONG Position) = 0;
    virtual NTSTATUS NormalizePhysicalPosition(LONGLONG* PhysicalPosition) = 0;
    virtual void Silence(PVOID Buffer, ULONG ByteCount) = 0;
};

struct IPortWaveCyclic : public IPort {
    // From the miniport's DPC: serve the pins that use this service group.
    virtual void Notify(PSERVICEGROUP ServiceGroup) = 0;
    // A channel whose buffer comes from non-paged pool (tag "PcDm").
    virtual NTSTATUS NewMasterDmaChannel(PDMACHANNEL* DmaChannel, PUNKNOWN OuterUnknown,
                                         PRESOURCELIST ResourceList, ULONG MaximumLength,
                                         BOOLEAN Dma32BitAddresses, BOOLEAN Dma64BitAddresses,
                                         ULONG DmaWidth, ULONG DmaSpeed) = 0;
};

struct IMiniportWaveCyclic : public IMiniport {
    virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                          PPORTWAVECYCLIC Port) = 0;
    virtual NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown,
                               POOL_TYPE PoolType, ULONG Pin, BOOLEAN Capture,
                               PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                               PSERVICEGROUP* ServiceGroup) = 0;
};
typedef IMiniportWaveCyclic* PMINIPORTWAVECYCLIC;

struct IPortTopology : public IPort {};

struct IMiniportTopology : public IMiniport {
    virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                          PPORTTOPOLOGY Port) = 0;
};
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

// Offered by both ports: the events a miniport's handler adds, signalled by GenerateEventList.
struct IPortEvents : public IUnknown {
    virtual void AddEventToEventList(PKSEVENT_ENTRY EventEntry) = 0;
    virtual void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId,
                                   BOOL NodeEvent, ULONG NodeId) = 0;
};
typedef IPortEvents* PPORTEVENTS;

struct IDrmAudioStream : public IUnknown {
    virtual NTSTATUS SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) = 0;
};
typedef IDrmAudioStream* PDRMAUDIOSTREAM;

struct IPowerNotify : public IUnknown {
    virtual void PowerChangeNotify(POWER_STATE PowerState) = 0;
};
typedef IPowerNotify* PPOWERNOTIFY;

struct IAdapterPowerManagement : public IUnknown {
    virtual void PowerChangeState(POWER_STATE NewState) = 0;
    virtual NTSTATUS QueryPowerChangeState(POWER_STATE NewStateQuery) = 0;
    virtual NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) = 0;
};
typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

enum {
    kVersionInvalid = -1,
    kVersionWin98 = 1,
    kVersionWin98SE,
    kVersionWin2K,
    kVersionWin98SE_QFE2,
    kVersionWin2K_SP2,
    kVersionWinME,
    kVersionWin98SE_QFE3,
    kVersionWinME_QFE1,
    kVersionWinXP,
    kVersionWinXPSP1,
    kVersionWinServer2003,
    kVersionWin2K_UAAQFE,
    kVersionWinXP_UAAQFE,
    kVersionWinServer2003_UAAQFE,
    kVersionWinVista,
    kVersionWinServer2008,
    kVersionWin7,
    kVersionWin8
};
struct IPortClsVersion : public IUnknown {
    virtual DWORD GetVersion() = 0;
};
typedef IPortClsVersion* PPORTCLSVERSION;

struct IUnregisterSubdevice : public IUnknown {
    virtual NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) = 0;
};
typedef IUnregisterSubdevice* PUNREGISTERSUBDEVICE;

struct IUnregisterPhysicalConnection : public IUnknown {
    virtual NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                  ULONG FromPin, PUNKNOWN ToUnknown,
                                                  ULONG ToPin) = 0;
};
typedef IUnregisterPhysicalConnection* PUNREGISTERPHYSICALCONNECTION;

// --- Entry points -------------------------------------------------------------------------
typedef NTSTATUS (*PCPFNSTARTDEVICE)(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                     PRESOURCELIST ResourceList);

// Installs PortCls's dispatch routines for every major function, and AddDevice.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
// Creates the functional device object (extension DeviceExtensionSize bytes, at least
// PORT_CLASS_DEVICE_EXTENSION_SIZE) and attaches it to the PDO's stack. The driver's part of
// the extension (after PortCls's) is zero-filled.
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects,
                            ULONG DeviceExtensionSize);
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS PcCompleteIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status);
NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown);
// Registers a device interface for each category of the miniport's filter descriptor, with Name
// as the reference string, and enables them. At most MaxObjects subdevices per device.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown);
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                      ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin);
// Unknown answers IAdapterPowerManagement; pvContext1 is the functional device object.
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1);
NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

// Where protected content goes on: the device object (and file object) below the driver.
typedef struct {
    ULONG Flags;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PVOID Context;
} DRMFORWARD, *PDRMFORWARD;
typedef const DRMFORWARD* PCDRMFORWARD;
static_assert(sizeof(DRMFORWARD) == 32);
#define DRMFORWARD_FLAGS_NONE 0
// Sends the content id to the device below (IOCTL_KS_PROPERTY, KSPROPSETID_DrmAudioStream
// CONTENTID); STATUS_INVALID_PARAMETER without a device object.
NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved, PCDRMFORWARD DrmForward);
