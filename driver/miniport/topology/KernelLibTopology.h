// The driver's topology miniport: the device's audio-class entities as a KS topology filter.
// Terminals become pins, units become nodes and the source links become connections; nodes
// answer the audio and device-specific properties, the filter the feature-record and jack-list
// properties, and unit changes that the device reports raise the control-change event.
#pragma once

#include <portcls.h>
#include <stdunk.h>

#include "driver/core/UacInterfaces.h"
#include "driver/core/stream/StreamInterfaces.h"
#include "platform/contract/DriverKsNames.h"

constexpr ULONG kTopologyTag = HX_TAG("TOPO");
constexpr ULONG kTopologyTempTag = HX_TAG("Temp");

// (The private property sets user mode asks: platform/contract/DriverKsNames.h.)

// The kind GUIDs of the device-specific units (KSPROPSETID_DevSpecificKind 1) and the node names
// of the topology's own choosing.
DEFINE_GUIDSTRUCT_HX(GUID_HX_DEVSPECIFIC_LEVEL, "BAE3AD68-0CB6-4A9A-94B5-0BB628C41D7A");
DEFINE_GUIDSTRUCT_HX(GUID_HX_DEVSPECIFIC_LIST, "0D18F5A4-5721-4A07-92E5-843099FA8FDB");
DEFINE_GUIDSTRUCT_HX(GUID_HX_DEVSPECIFIC_FLAGA, "97491449-E534-4A7E-B14F-941B207D586D");
DEFINE_GUIDSTRUCT_HX(GUID_HX_DEVSPECIFIC_VALUE, "A63DF7EA-8A37-450D-832C-5B9064235851");
DEFINE_GUIDSTRUCT_HX(GUID_HX_DEVSPECIFIC_SWITCH, "FDA49636-C86D-4E91-A707-A1252E3F19E6");
DEFINE_GUIDSTRUCT_HX(GUID_HX_DEVSPECIFIC_CHANNEL_SWITCH, "DB357A6F-C4B1-4390-8C07-CBDFA9D5C047");
DEFINE_GUIDSTRUCT_HX(GUID_HX_NODENAME_VOLUME2, "2BC31D6A-96E3-11D2-AC4C-00C04F8EFB68");
DEFINE_GUIDSTRUCT_HX(GUID_HX_PINNAME_SPDIF_OUT, "12C15946-BA58-42C1-9F11-8341E2198622");
DEFINE_GUIDSTRUCT_HX(GUID_HX_PINNAME_SPDIF_IN, "017D895C-7AE7-4F4D-B78C-CD1FFC0CE776");
DEFINE_GUIDSTRUCT_HX(GUID_HX_PINNAME_HDMI, "387BFC03-E7EF-4901-86E0-35B7C32B00EF");
DEFINE_GUIDSTRUCT_HX(GUID_HX_PINNAME_DISPLAYPORT, "21FBB329-1A4A-48DA-A076-2318A3C59B26");
DEFINE_GUIDSTRUCT_HX(GUID_HX_PINNAME_ANALOG, "5F4BB488-A646-408A-9265-8647F9C374D4");
DEFINE_GUIDSTRUCT_HX(GUID_HX_PINCATEGORY_LEGACY16, "00DFF077-96E3-11D2-AC4C-00C04F8EFB68");
DEFINE_GUIDSTRUCT_HX(GUID_HX_PINNAME_CATEGORY16, "8C5716E6-C984-492E-A2FB-1385F2D0F3C9");

// The interface version KSPROPSETID_DeviceFeatures 2 reports.
constexpr ULONG kDeviceFeaturesVersion = 0x30000;

struct TopologyPinEntry {
    TopologyPinEntry* Next;
    PUACENTITY Entity;  // referenced
    ULONG PinNumber;
    LONG Kind;       // 0 input terminal, 1 output terminal
    ULONG Category;  // the terminal's PinCategoryIndex
    GUID Name;       // this pin's own name, when it reads one from the registry
};

struct TopologyNodeEntry {
    TopologyNodeEntry* Next;
    PUACENTITY Entity;  // referenced
    ULONG NodeNumber;
    LONG Kind;
    GUID Name;    // a kind-23 unit's own name
    ULONG Visit;  // the connection walk's mark
};

struct TopologyConnection {
    TopologyConnection* Next;
    PCCONNECTION_DESCRIPTOR Connection;
};

class CKernelLibTopology : public IMiniportTopology,
                           public IPowerNotify,
                           public IMiniportSubdevice,
                           public CUnknown {
public:
    explicit CKernelLibTopology(PUNKNOWN Outer);
    ~CKernelLibTopology() override;

    DECLARE_STD_UNKNOWN();

    // IMiniport / IMiniportTopology
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                   PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                                   PVOID ResultantFormat, PULONG ResultantFormatLength) override;
    NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) override;
    // IPowerNotify
    void PowerChangeNotify(POWER_STATE PowerState) override;
    // IMiniportSubdevice
    NTSTATUS GetTerminalId(PULONG Id) override { return GetTerminalPin(Id); }
    NTSTATUS GetSubdeviceName(PWSTR* Name) override;

    NTSTATUS GetTerminalPin(PULONG Id);

    // Lookups (copies of the entries; the entity is not referenced for the caller).
    bool FindPinEntry(ULONG EntityId, TopologyPinEntry* Entry) const;
    bool FindPinByNumber(ULONG PinNumber, TopologyPinEntry* Entry) const;
    bool FindNodeEntry(ULONG EntityId, TopologyNodeEntry* Entry) const;
    bool FindNodeByIndex(ULONG NodeNumber, TopologyNodeEntry* Entry) const;

    ULONG PinCount() const { return m_ulPinCount; }
    ULONG NodeCount() const { return m_ulNodeCount; }
    ULONG ConnectionCount() const { return m_ulConnectionCount; }
    DEVICE_POWER_STATE PowerState() const { return m_DevicePowerState; }
    PPORTEVENTS PortEvents() const { return m_pPortEvents; }

    // The miniport behind a property or event request.
    static CKernelLibTopology* FromTarget(PUNKNOWN MajorTarget);

    // The handlers of the automation tables.
    static NTSTATUS ControlChangeEventHandler(PPCEVENT_REQUEST Request);
    static NTSTATUS SwitchProperty(PPCPROPERTY_REQUEST Request);
    static NTSTATUS LevelProperty(PPCPROPERTY_REQUEST Request);
    static NTSTATUS MuxSourceProperty(PPCPROPERTY_REQUEST Request);
    static NTSTATUS DevSpecificProperty(PPCPROPERTY_REQUEST Request);
    static NTSTATUS DeviceFeaturesVersion(PPCPROPERTY_REQUEST Request);
    static NTSTATUS JackListProperty(PPCPROPERTY_REQUEST Request);
    // The jack replies of a pin: kJackList the private list and KSPROPERTY_JACK_DESCRIPTION
    // (28-byte descriptions), kJackDescription2 the 8-byte KSJACK_DESCRIPTION2.
    enum EJackReply : ULONG { kJackList = 0, kJackDescription2 = 2 };
    static NTSTATUS JackReply(PPCPROPERTY_REQUEST Request, EJackReply Reply);
#if defined(HX_WIN8)
    // The Windows 8 build's KSPROPSETID_Jack items (TopologyJackProperties.cpp).
    static NTSTATUS PropertyHandler_Jack(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_JackDescription(PPCPROPERTY_REQUEST Request);
    static NTSTATUS PropertyHandler_JackDescription2(PPCPROPERTY_REQUEST Request);
#endif
    static NTSTATUS FeatureRecordProperty(PPCPROPERTY_REQUEST Request);

    static const PCAUTOMATION_TABLE* FilterAutomationTable();

private:
    static void OnUnitChange(PVOID Context, PVOID Argument1, PVOID Argument2);

    NTSTATUS BuildDescriptor();
    NTSTATUS SetPinCategory(LONG TerminalKind, ULONG Category, PCPIN_DESCRIPTOR* Pin,
                            TopologyPinEntry* Entry, ULONG Position);
    NTSTATUS SetNodeType(TopologyNodeEntry* Entry, PCNODE_DESCRIPTOR* Node);
    NTSTATUS BuildConnections();
    NTSTATUS ConnectUnitSources(TopologyNodeEntry* Node);
    NTSTATUS AddConnection(ULONG FromNode, ULONG FromPin, ULONG ToNode, ULONG ToPin);
    void ReadPinName(PCWSTR ValueName, GUID* Name, bool* Read);
    void FreeDescriptor();
    TopologyNodeEntry* NodeOfEntity(ULONG EntityId) const;
    TopologyPinEntry* PinOfEntity(ULONG EntityId) const;

    // The node-property handlers by unit kind.
    NTSTATUS DevSpecificLevel(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    NTSTATUS DevSpecificSwitch(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    // Kinds 15 and 19, one handler over the flag's kind.
    NTSTATUS DevSpecificFlagA(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    NTSTATUS DevSpecificFlagB(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    NTSTATUS DevSpecificFlag(PPCPROPERTY_REQUEST Request, PUACENTITY Unit, LONG Kind);
    NTSTATUS DevSpecificValue(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    NTSTATUS DevSpecificList(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    NTSTATUS DevSpecificData(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    NTSTATUS DevSpecificSwitchData(PPCPROPERTY_REQUEST Request, PUACENTITY Unit);
    NTSTATUS DevSpecificDefault(PPCPROPERTY_REQUEST Request);
    NTSTATUS DevSpecificKindGuid(PPCPROPERTY_REQUEST Request, LONG Kind);

    PPCFILTER_DESCRIPTOR m_pDescriptor = nullptr;
    PCPIN_DESCRIPTOR* m_pPins = nullptr;
    PCNODE_DESCRIPTOR* m_pNodes = nullptr;
    PCCONNECTION_DESCRIPTOR* m_pConnections = nullptr;
    PPORTTOPOLOGY m_pPort = nullptr;
    PPORTEVENTS m_pPortEvents = nullptr;
    PWSTR m_pName = nullptr;
    PVOID m_pCallbackHandle = nullptr;
    PUSBAUDIOADAPTER m_pAdapter = nullptr;
    DEVICE_POWER_STATE m_DevicePowerState = PowerDeviceD0;
    TopologyPinEntry* m_pPinList = nullptr;
    TopologyNodeEntry* m_pNodeList = nullptr;
    TopologyConnection* m_pConnectionList = nullptr;
    ULONG m_ulPinCount = 0;
    ULONG m_ulNodeCount = 0;
    ULONG m_ulConnectionCount = 0;
    ULONG m_ulWalk = 0;  // the current connection walk's number
    GUID m_SpdifOutName{};
};

// The topology miniport factory: out, class id, outer unknown, pool type.
NTSTATUS CreateKernelLibTopology(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown,
                                 POOL_TYPE PoolType);
