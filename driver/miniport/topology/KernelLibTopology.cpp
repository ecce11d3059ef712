// The topology miniport's object, its Init and the filter descriptor it builds from the device's
// audio-class entities.
#include "driver/miniport/topology/KernelLibTopology.h"

#include <ntstrsafe.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/topology/TopologyTables.h"
#include "driver/uac/controls/UacDevSpecificInterfaces.h"

namespace kernel_lib_topology_detail {

// Counts characters including the terminating null.
constexpr ULONG kNameCharacters = 51;

// One range is shared by all pins. It is not const because the descriptor wants pointers to
// writable ranges.
KSDATARANGE g_AnalogRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE g_PinRanges[] = {&g_AnalogRange};

// BuildDescriptor takes the count with sizeof, so an entry added here is picked up without a
// second change.
const GUID g_Categories[] = {
    KSCATEGORY_AUDIO,
    KSCATEGORY_TOPOLOGY,
    {0x3D74C154, 0x6823, 0x418C, {0x98, 0x5F, 0xFA, 0x3D, 0x78, 0xC9, 0x7C, 0x61}}};

// Returns null for a count of zero just as for a failed allocation, so callers with an empty list
// have to skip the call, as BuildDescriptor does for pins and nodes. The memory is zeroed but no
// constructor runs, and it is paged, so it must not be touched at DISPATCH_LEVEL or above.
template <typename T>
T* AllocateZeroed(SIZE_T count) {
    if (count == 0 || count > (SIZE_T(1) << 24))
        return nullptr;
    auto* p = static_cast<T*>(ExAllocatePoolWithTag(PagedPool, count * sizeof(T), kTopologyTag));
    if (p)
        RtlZeroMemory(p, count * sizeof(T));
    return p;
}

// Visit marks of the connection walk.
constexpr ULONG kNotVisited = 0;
// The unit has been entered but its sources are not all connected yet; meeting it again in this
// state means that the walk has come round in a circle.
constexpr ULONG kOnPath = 1;
constexpr ULONG kConnected = 2;

}  // namespace kernel_lib_topology_detail

CKernelLibTopology::CKernelLibTopology(PUNKNOWN Outer) : CUnknown(Outer) {}

CKernelLibTopology::~CKernelLibTopology() {
    // The callback goes first: it is registered with this object as its context and walks the node
    // list, which is about to be freed. The adapter is released last because it is needed here.
    if (m_pAdapter && m_pCallbackHandle)
        m_pAdapter->UnregisterCallback(m_pCallbackHandle);
    m_pCallbackHandle = nullptr;
    if (m_pPort)
        m_pPort->Release();
    m_pPort = nullptr;
    if (m_pPortEvents)
        m_pPortEvents->Release();
    m_pPortEvents = nullptr;
    // Freed before the lists, since pin and node descriptors can point to names stored inside the
    // list entries.
    FreeDescriptor();
    while (TopologyConnection* c = m_pConnectionList) {
        m_pConnectionList = c->Next;
        ExFreePoolWithTag(c, kTopologyTag);
    }
    while (TopologyNodeEntry* n = m_pNodeList) {
        m_pNodeList = n->Next;
        // This is the reference that Init obtained from QueryInterface and handed to the entry.
        if (n->Entity)
            n->Entity->Release();
        ExFreePoolWithTag(n, kTopologyTag);
    }
    while (TopologyPinEntry* p = m_pPinList) {
        m_pPinList = p->Next;
        if (p->Entity)
            p->Entity->Release();
        ExFreePoolWithTag(p, kTopologyTag);
    }
    if (m_pName)
        ExFreePoolWithTag(m_pName, kTopologyTag);
    m_pName = nullptr;
    if (m_pAdapter)
        m_pAdapter->Release();
    m_pAdapter = nullptr;
}

// IUnknown is answered with the non-delegating face, which has to keep its own identity and count
// when the object is aggregated. The other interfaces are counted through AddRef, which goes to
// the outer object if there is one. An unknown interface sets the result to null and returns
// STATUS_INVALID_PARAMETER.
NTSTATUS CKernelLibTopology::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown)) {
        *Object = NonDelegatingUnknown();
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    // Both ids get the same pointer. FromTarget depends on that when it goes back from an
    // IMiniport pointer to the object.
    if (IsEqualGUID(Interface, IID_IMiniport) || IsEqualGUID(Interface, IID_IMiniportTopology)) {
        *Object = static_cast<IMiniportTopology*>(this);
    } else if (IsEqualGUID(Interface, IID_IMiniportSubdevice)) {
        *Object = static_cast<IMiniportSubdevice*>(this);
    } else if (IsEqualGUID(Interface, IID_IPowerNotify)) {
        *Object = static_cast<IPowerNotify*>(this);
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

// The casts undo step by step what the query for IMiniport did. Nothing is checked at run time, so
// the target must be that very interface of an object of this class; another interface of the same
// object would give a wrong address.
CKernelLibTopology* CKernelLibTopology::FromTarget(PUNKNOWN MajorTarget) {
    if (!MajorTarget)
        return nullptr;
    // PortCls hands the miniport's IMiniport face (the one it asked the miniport for).
    return static_cast<CKernelLibTopology*>(
        static_cast<IMiniportTopology*>(static_cast<IMiniport*>(MajorTarget)));
}

// The descriptor remains the miniport's property and is valid until FreeDescriptor. Before a
// successful Init there is none, and the caller gets null with a configuration error.
NTSTATUS CKernelLibTopology::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
    if (!Description)
        return STATUS_INVALID_PARAMETER;
    *Description = m_pDescriptor;
    return m_pDescriptor ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

// The pins are described with KSPIN_COMMUNICATION_NONE and carry no stream, so there is no format
// to agree on.
NTSTATUS CKernelLibTopology::DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                                   PULONG) {
    return STATUS_NOT_IMPLEMENTED;
}

void CKernelLibTopology::PowerChangeNotify(POWER_STATE PowerState) {
    // Values outside D0 to D3, such as PowerDeviceUnspecified, are ignored, so the stored state
    // keeps its last proper value.
    const DEVICE_POWER_STATE state = PowerState.DeviceState;
    if (state != m_DevicePowerState && state >= PowerDeviceD0 && state <= PowerDeviceD3)
        m_DevicePowerState = state;
}

// Hands out the miniport's own string, not a copy; it is freed in the destructor.
NTSTATUS CKernelLibTopology::GetSubdeviceName(PWSTR* Name) {
    if (!Name)
        return STATUS_INVALID_PARAMETER;
    *Name = m_pName;
    return STATUS_SUCCESS;
}

// Id goes in as an entity id and comes back as a pin number. An unknown entity yields 0, which is
// also a real pin number, so the caller has to go by the status.
NTSTATUS CKernelLibTopology::GetTerminalPin(PULONG Id) {
    if (!Id)
        return STATUS_INVALID_PARAMETER;
    if (!m_pPinList)
        return STATUS_UNSUCCESSFUL;
    TopologyPinEntry* pin = PinOfEntity(*Id);
    if (!pin) {
        *Id = 0;
        return STATUS_UNSUCCESSFUL;
    }
    *Id = pin->PinNumber;
    return STATUS_SUCCESS;
}

// Returns the live list entry, which the connection walk needs for its visit marks. The Find
// methods give outsiders a copy instead.
TopologyNodeEntry* CKernelLibTopology::NodeOfEntity(ULONG EntityId) const {
    for (TopologyNodeEntry* n = m_pNodeList; n; n = n->Next)
        if (n->Entity && n->Entity->GetId() == EntityId)
            return n;
    return nullptr;
}

TopologyPinEntry* CKernelLibTopology::PinOfEntity(ULONG EntityId) const {
    for (TopologyPinEntry* p = m_pPinList; p; p = p->Next)
        if (p->Entity && p->Entity->GetId() == EntityId)
            return p;
    return nullptr;
}

// The copy includes the entity pointer without a reference of its own, so it is good only while
// the miniport keeps its list. Entry may be null to ask merely whether the pin exists, and it is
// untouched if there is none.
bool CKernelLibTopology::FindPinEntry(ULONG EntityId, TopologyPinEntry* Entry) const {
    TopologyPinEntry* p = PinOfEntity(EntityId);
    if (p && Entry)
        *Entry = *p;
    return p != nullptr;
}

// Goes by the number that BuildDescriptor assigned, which is the pin's place in the list and in
// the descriptor.
bool CKernelLibTopology::FindPinByNumber(ULONG PinNumber, TopologyPinEntry* Entry) const {
    for (TopologyPinEntry* p = m_pPinList; p; p = p->Next) {
        if (p->PinNumber == PinNumber) {
            if (Entry)
                *Entry = *p;
            return true;
        }
    }
    return false;
}

bool CKernelLibTopology::FindNodeEntry(ULONG EntityId, TopologyNodeEntry* Entry) const {
    TopologyNodeEntry* n = NodeOfEntity(EntityId);
    if (n && Entry)
        *Entry = *n;
    return n != nullptr;
}

bool CKernelLibTopology::FindNodeByIndex(ULONG NodeNumber, TopologyNodeEntry* Entry) const {
    // Node numbers run from 0 to the count less one, so a larger number needs no search.
    if (NodeNumber >= m_ulNodeCount)
        return false;
    for (TopologyNodeEntry* n = m_pNodeList; n; n = n->Next) {
        if (n->NodeNumber == NodeNumber) {
            if (Entry)
                *Entry = *n;
            return true;
        }
    }
    return false;
}

// Copes with a half-built descriptor and with being called twice, because each pointer is tested
// and then cleared. The pin, node and connection lists are not touched; they are freed by the
// destructor.
void CKernelLibTopology::FreeDescriptor() {
    if (m_pConnections)
        ExFreePoolWithTag(m_pConnections, kTopologyTag);
    m_pConnections = nullptr;
    if (m_pNodes)
        ExFreePoolWithTag(m_pNodes, kTopologyTag);
    m_pNodes = nullptr;
    if (m_pPins)
        ExFreePoolWithTag(m_pPins, kTopologyTag);
    m_pPins = nullptr;
    if (m_pDescriptor)
        ExFreePoolWithTag(m_pDescriptor, kTopologyTag);
    m_pDescriptor = nullptr;
}

// Collects the entities into the pin and node lists, builds the descriptor from them, then
// prepares the name, the event interface and the callback. Each step runs only if the status is
// still good, so a failure anywhere falls through to the one clean-up block at the end.
NTSTATUS CKernelLibTopology::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTTOPOLOGY Port) {
    namespace d = kernel_lib_topology_detail;
    if (!Port)
        return STATUS_INVALID_PARAMETER;
    // The port pointer doubles as the mark of an initialised object, which is why the clean-up
    // clears it.
    if (m_pPort || m_pDescriptor)
        return STATUS_INVALID_DEVICE_REQUEST;  // initialised once
    m_pPort = Port;
    m_pPort->AddRef();
    // Remains the result when no adapter is passed in.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (UnknownAdapter)
        status = UnknownAdapter->QueryInterface(IID_IUsbAudioAdapter,
                                                reinterpret_cast<void**>(&m_pAdapter));
    if (NT_SUCCESS(status) && !m_pAdapter)
        status = STATUS_INVALID_PARAMETER;

    // Pins: streaming terminals at the head (so in reverse order), the others at the tail; nodes
    // at the head of theirs.
    TopologyPinEntry* pinTail = nullptr;
    // Zero after a failed query, so the adapter pointer is not used in that case.
    const ULONG entities = NT_SUCCESS(status) ? m_pAdapter->GetTerminalCount() : 0;
    for (ULONG i = 0; NT_SUCCESS(status) && i < entities; ++i) {
        PUNKNOWN unknown = nullptr;
        status = m_pAdapter->GetTerminal(i, &unknown);
        if (!NT_SUCCESS(status))
            break;
        PUACENTITY entity = nullptr;
        // Something that is not an audio-class entity is passed over and does not fail Init; the
        // status is still that of GetTerminal.
        if (!unknown ||
            !NT_SUCCESS(
                unknown->QueryInterface(IID_IUacEntity, reinterpret_cast<void**>(&entity))) ||
            !entity)
            continue;
        // From here on a reference to the entity is held, and each way out of the loop body must
        // either hand it to a list entry or release it.
        const LONG kind = entity->GetKind();
        // These two kinds are terminals and become pins. The second is the output kind, which
        // BuildDescriptor gives the direction out of the filter.
        if (kind == kEntityKindPlain || kind == kEntityKindTerminalTypeList) {
            PUACTERMINAL terminal = nullptr;
            if (!NT_SUCCESS(entity->QueryInterface(IID_IUacTerminal,
                                                   reinterpret_cast<void**>(&terminal))) ||
                !terminal) {
                entity->Release();
                continue;
            }
            ULONG category = 0;
            status = terminal->GetValue(&category);
            terminal->Release();
            // A null entry can mean that the category could not be read or that memory ran out.
            // The status tells them apart below, so that the first error is not overwritten.
            auto* entry = NT_SUCCESS(status) ? d::AllocateZeroed<TopologyPinEntry>(1) : nullptr;
            if (!entry) {
                entity->Release();
                if (NT_SUCCESS(status))
                    status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            entry->Entity = entity;
            entry->Category = category;
            entry->Kind = kind;
            // Streaming terminals have category 0. If the categories arrive as A 0, B 1, C 0, D 3,
            // the list becomes C, A, B, D, and these places become pin numbers 0 to 3.
            if (category == 0) {
                entry->Next = m_pPinList;
                m_pPinList = entry;
                // The first entry put at the head is also the tail. Without this, the next append
                // would find no tail, replace the list head and lose the streaming pins collected
                // so far.
                if (!pinTail)
                    pinTail = entry;
            } else {
                if (pinTail)
                    pinTail->Next = entry;
                else
                    m_pPinList = entry;
                pinTail = entry;
            }
            ++m_ulPinCount;
        } else if (kind == kEntityKindClock) {
            // Clocks carry no audio, so they enter neither list, and a unit naming one as its
            // source could not be connected.
            entity->Release();
        } else {
            // Any remaining kind is taken as a node without a check. An unsupported one is found
            // by SetNodeType, which then fails Init.
            auto* entry = d::AllocateZeroed<TopologyNodeEntry>(1);
            if (!entry) {
                entity->Release();
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            entry->Entity = entity;
            entry->Kind = kind;
            // Inserting at the head reverses the order: the unit enumerated last becomes node 0.
            entry->Next = m_pNodeList;
            m_pNodeList = entry;
            ++m_ulNodeCount;
        }
    }

    // The lists must be complete by now, because their counts give the sizes of the descriptor
    // arrays.
    if (NT_SUCCESS(status))
        status = BuildDescriptor();
    if (NT_SUCCESS(status)) {
        m_pName = d::AllocateZeroed<WCHAR>(d::kNameCharacters);
        status = m_pName
                     ? RtlStringCchPrintfW(m_pName, d::kNameCharacters, u"%s%s", u"Global", u"Topo")
                     : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        // OnUnitChange raises its events through this interface, so a port without it fails Init.
        status = m_pPort->QueryInterface(IID_IPortEvents, reinterpret_cast<void**>(&m_pPortEvents));
        if (NT_SUCCESS(status) && !m_pPortEvents)
            status = STATUS_UNSUCCESSFUL;
    }
    // Registered last because the adapter can call OnUnitChange from then on, and that needs the
    // finished node list and the event interface.
    if (NT_SUCCESS(status))
        status = m_pAdapter->RegisterCallback(&CKernelLibTopology::OnUnitChange, this,
                                              &m_pCallbackHandle);
    // Nothing is unregistered here: registration is the final step, so a failure means that it did
    // not take place. The list entries stay behind with their entity references, and the
    // destructor releases them.
    if (!NT_SUCCESS(status)) {
        m_pCallbackHandle = nullptr;
        FreeDescriptor();
        if (m_pName)
            ExFreePoolWithTag(m_pName, kTopologyTag);
        m_pName = nullptr;
        if (m_pAdapter)
            m_pAdapter->Release();
        m_pAdapter = nullptr;
        if (m_pPortEvents)
            m_pPortEvents->Release();
        m_pPortEvents = nullptr;
        m_pPort->Release();
        m_pPort = nullptr;
    }
    return status;
}

// Pins and nodes come first because this is where they get their numbers, and the connections are
// made of those numbers. An early return leaves a partial descriptor, which Init frees.
NTSTATUS CKernelLibTopology::BuildDescriptor() {
    namespace d = kernel_lib_topology_detail;
    m_pDescriptor = d::AllocateZeroed<PCFILTER_DESCRIPTOR>(1);
    if (!m_pDescriptor)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pDescriptor->AutomationTable = FilterAutomationTable();
    // These sizes are the strides by which the port driver steps through the two arrays.
    m_pDescriptor->PinSize = sizeof(PCPIN_DESCRIPTOR);
    m_pDescriptor->NodeSize = sizeof(PCNODE_DESCRIPTOR);

    if (m_ulPinCount) {
        m_pPins = d::AllocateZeroed<PCPIN_DESCRIPTOR>(m_ulPinCount);
        if (!m_pPins)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG position = 0;
    // A pin's place in the list is its index in the array and the number under which clients
    // address it.
    for (TopologyPinEntry* p = m_pPinList; p; p = p->Next, ++position) {
        PCPIN_DESCRIPTOR* pin = &m_pPins[position];
        KSPIN_DESCRIPTOR& ks = pin->KsPinDescriptor;
        ks.DataRangesCount = 1;
        ks.DataRanges = d::g_PinRanges;
        ks.Communication = KSPIN_COMMUNICATION_NONE;
        // The direction is seen from the filter: an output terminal takes audio out of it.
        ks.DataFlow =
            p->Kind == kEntityKindTerminalTypeList ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        NTSTATUS status = SetPinCategory(p->Kind, p->Category, pin, p, position);
        if (!NT_SUCCESS(status))
            return status;
        p->PinNumber = position;
    }
    m_pDescriptor->PinCount = m_ulPinCount;
    m_pDescriptor->Pins = m_pPins;

    if (m_ulNodeCount) {
        m_pNodes = d::AllocateZeroed<PCNODE_DESCRIPTOR>(m_ulNodeCount);
        if (!m_pNodes)
            return STATUS_INSUFFICIENT_RESOURCES;
        position = 0;
        for (TopologyNodeEntry* n = m_pNodeList; n; n = n->Next, ++position) {
            NTSTATUS status = SetNodeType(n, &m_pNodes[position]);
            if (!NT_SUCCESS(status))
                return status;
            // Set before BuildConnections runs, since the connections refer to nodes by this
            // number.
            n->NodeNumber = position;
        }
    }
    m_pDescriptor->NodeCount = m_ulNodeCount;
    m_pDescriptor->Nodes = m_pNodes;

    NTSTATUS status = BuildConnections();
    if (!NT_SUCCESS(status))
        return status;
    // BuildConnections succeeds only with at least one connection made, so the count is not zero
    // here.
    m_pConnections = d::AllocateZeroed<PCCONNECTION_DESCRIPTOR>(m_ulConnectionCount);
    if (!m_pConnections)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The port driver wants a flat array, so the list is copied in order. The list itself is kept
    // until the destructor.
    position = 0;
    for (TopologyConnection* c = m_pConnectionList; c; c = c->Next)
        m_pConnections[position++] = c->Connection;
    m_pDescriptor->ConnectionCount = m_ulConnectionCount;
    m_pDescriptor->Connections = m_pConnections;
    m_pDescriptor->CategoryCount = sizeof d::g_Categories / sizeof d::g_Categories[0];
    m_pDescriptor->Categories = d::g_Categories;
    return STATUS_SUCCESS;
}

// A registry value is a pin's name only when it holds exactly one GUID: the value is read twice
// into a buffer one byte longer, filled differently, so that a shorter value (which the read
// copies without complaint) shows itself.
void CKernelLibTopology::ReadPinName(PCWSTR ValueName, GUID* Name, bool* Read) {
    *Read = false;
    // Without a device object there is no registry key to read. Read then stays false and Name
    // keeps its old value.
    PDEVICE_OBJECT device = m_pAdapter ? m_pAdapter->GetDeviceObject() : nullptr;
    if (!device)
        return;
    UCHAR first[sizeof(GUID) + 1];
    UCHAR second[sizeof(GUID) + 1];
    RtlFillMemory(first, sizeof first, 0x00);
    RtlFillMemory(second, sizeof second, 0xFF);
    if (!NT_SUCCESS(RegistryValueAccess(device, RegistryRead, nullptr, ValueName, REG_BINARY, first,
                                        sizeof first)) ||
        !NT_SUCCESS(RegistryValueAccess(device, RegistryRead, nullptr, ValueName, REG_BINARY,
                                        second, sizeof second)))
        return;
    // With 16 bytes stored, the GUID parts agree and byte 17 keeps the two fillers 0x00 and 0xFF:
    // accepted. With 10 stored, the fillers make bytes 11 to 16 differ. With 17 stored, the last
    // bytes are equal. The latter two are rejected.
    if (RtlCompareMemory(first, second, sizeof(GUID)) != sizeof(GUID) ||
        first[sizeof(GUID)] == second[sizeof(GUID)])
        return;
    RtlCopyMemory(Name, first, sizeof(GUID));
    *Read = true;
}

// Chooses the category and, for some kinds, a name. The descriptor gets pointers and not copies,
// so a name read from the registry is kept in the list entry, which must live as long as the
// descriptor. The position serves only to form registry value names for inputs.
NTSTATUS CKernelLibTopology::SetPinCategory(LONG TerminalKind, ULONG Category,
                                            PCPIN_DESCRIPTOR* Pin, TopologyPinEntry* Entry,
                                            ULONG Position) {
    KSPIN_DESCRIPTOR& ks = Pin->KsPinDescriptor;
    const bool output = TerminalKind == kEntityKindTerminalTypeList;
    const bool vista = RtlIsNtDdiVersionAvailable(NTDDI_VISTA) != FALSE;
    const GUID* category = nullptr;
    const GUID* name = nullptr;
    WCHAR valueName[50] = {};
    bool read = false;
    switch (Category) {
        case 0:
            category = &KSCATEGORY_AUDIO;
            break;
        case 1:
            category = &KSNODETYPE_SPEAKER;
            break;
        case 2:
        case 17:
            category = &KSNODETYPE_HEADPHONES;
            break;
        case 3:
            category = &KSNODETYPE_SPDIF_INTERFACE;
            // The output has one registry value for the whole filter, while inputs have one per
            // pin number: an S/PDIF input at position 2 reads SpdifInName_02.
            if (output) {
                ReadPinName(u"SpdifOutName", &m_SpdifOutName, &read);
                if (read)
                    Entry->Name = m_SpdifOutName;
            } else if (NT_SUCCESS(RtlStringCchPrintfW(valueName, 50, u"%s_%02d", u"SpdifInName",
                                                      Position))) {
                ReadPinName(valueName, &Entry->Name, &read);
            }
            // An S/PDIF pin ends up with a name in any case: the fixed one steps in when the value
            // is missing, has the wrong length or its name could not be formed.
            if (!read)
                Entry->Name = output ? GUID_HX_PINNAME_SPDIF_OUT : GUID_HX_PINNAME_SPDIF_IN;
            name = &Entry->Name;
            break;
        case 4:
            category = &KSNODETYPE_HDMI_INTERFACE;
            name = &GUID_HX_PINNAME_HDMI;
            break;
        case 5:
            category = &KSNODETYPE_DISPLAYPORT_INTERFACE;
            name = &GUID_HX_PINNAME_DISPLAYPORT;
            break;
        case 6:
            category = &KSNODETYPE_LINE_CONNECTOR;
            // Unlike S/PDIF there is no fixed name to fall back on. Without a valid value such as
            // LineInName_03, or on an output, the name stays null and only the category describes
            // the pin.
            if (!output && NT_SUCCESS(RtlStringCchPrintfW(valueName, 50, u"%s_%02d", u"LineInName",
                                                          Position))) {
                ReadPinName(valueName, &Entry->Name, &read);
                if (read)
                    name = &Entry->Name;
            }
            break;
        case 7:
            category = &KSNODETYPE_MICROPHONE;
            break;
        case 8:
            category = &KSNODETYPE_ANALOG_CONNECTOR;
            if (vista)
                name = &GUID_HX_PINNAME_ANALOG;
            break;
        case 9:
            category = &KSNODETYPE_CD_PLAYER;
            break;
        case 10:
            category = &KSNODETYPE_VIDEO_DISC_AUDIO;
            break;
        case 11:
            category = &KSNODETYPE_DESKTOP_MICROPHONE;
            break;
        case 12:
            category = &KSNODETYPE_TELEPHONE;
            break;
        case 13:
            category = &KSNODETYPE_HANDSET;
            break;
        case 14:
            category = &KSNODETYPE_HEADSET;
            break;
        case 15:
            category = &KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION;
            break;
        case 16:
            // Before Vista this category gets a GUID of its own and no name; from Vista on it is
            // an analog connector told apart by its name.
            category = vista ? &KSNODETYPE_ANALOG_CONNECTOR : &GUID_HX_PINCATEGORY_LEGACY16;
            if (vista)
                name = &GUID_HX_PINNAME_CATEGORY16;
            break;
        default:
            // One terminal of an unknown category fails the whole descriptor, and with it Init.
            return STATUS_INVALID_PARAMETER;
    }
    ks.Category = category;
    ks.Name = name;
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibTopology::SetNodeType(TopologyNodeEntry* Entry, PCNODE_DESCRIPTOR* Node) {
    // These defaults serve the kinds that set nothing but a name below: 8, 15, 17, 18, 19 and 22.
    const GUID* type = &KSNODETYPE_DEV_SPECIFIC;
    const GUID* name = nullptr;
    TopologyNodeTable table = TopologyNodeTable::DevSpecific;
    switch (Entry->Kind) {
        case 2:
            type = &KSNODETYPE_MUTE;
            table = TopologyNodeTable::Mute;
            break;
        case 3:
            type = &KSNODETYPE_VOLUME;
            table = TopologyNodeTable::Volume;
            break;
        case 16:
            type = &KSNODETYPE_VOLUME;
            name = &GUID_HX_NODENAME_VOLUME2;
            table = TopologyNodeTable::Volume;
            break;
        case 4:
            // With fewer than two sources there is nothing to choose between, so the unit is shown
            // as a device-specific node and not as a mux.
            if (Entry->Entity->GetSourceCount() >= 2) {
                type = &KSNODETYPE_MUX;
                table = TopologyNodeTable::Mux;
            } else {
                name = &KSNODETYPE_DEV_SPECIFIC;
                table = TopologyNodeTable::PlainDevSpecific;
            }
            break;
        case 5:
            type = &KSNODETYPE_SUM;
            table = TopologyNodeTable::None;
            break;
        case 6:
            type = &KSNODETYPE_AGC;
            table = TopologyNodeTable::Agc;
            break;
        case 7:
            type = &KSNODETYPE_LOUDNESS;
            table = TopologyNodeTable::Loudness;
            break;
        // Kinds 9, 10 and 11 share the tone type and its table; a client can tell bass, middle and
        // treble only by the name.
        case 9:
            type = &KSNODETYPE_TONE;
            name = &KSAUDFNAME_BASS;
            table = TopologyNodeTable::Tone;
            break;
        case 10:
            type = &KSNODETYPE_TONE;
            name = &GUID_HX_NODENAME_MID;
            table = TopologyNodeTable::Tone;
            break;
        case 11:
            type = &KSNODETYPE_TONE;
            name = &KSAUDFNAME_TREBLE;
            table = TopologyNodeTable::Tone;
            break;
        case 8:
            name = &GUID_HX_DEVSPECIFIC_LEVEL;
            break;
        case 15:
            name = &GUID_HX_DEVSPECIFIC_FLAGA;
            break;
        case 17:
            name = &GUID_HX_DEVSPECIFIC_VALUE;
            break;
        case 18:
        case 19:
            name = &GUID_HX_DEVSPECIFIC_SWITCH;
            break;
        case 22:
            name = &GUID_HX_DEVSPECIFIC_CHANNEL_SWITCH;
            break;
        case 13:
            name = &GUID_HX_DEVSPECIFIC_LIST;
            table = TopologyNodeTable::List;
            break;
        case 20:
            name = &KSPROPSETID_DevSpecificData;
            table = TopologyNodeTable::DataBlock;
            break;
        case 23: {
            // This kind names itself. The name is stored in the list entry because the descriptor
            // keeps a pointer to it, while the interface it came from is released at once.
            PUACVENDORCONTROL vendor = nullptr;
            NTSTATUS status = Entry->Entity->QueryInterface(IID_IUacVendorControl,
                                                            reinterpret_cast<void**>(&vendor));
            if (!NT_SUCCESS(status))
                return status;
            if (!vendor)
                return STATUS_UNSUCCESSFUL;
            status = vendor->GetNodeName(&Entry->Name);
            vendor->Release();
            if (!NT_SUCCESS(status))
                return status;
            name = &Entry->Name;
            table = TopologyNodeTable::SwitchDataBlock;
            break;
        }
        // Kinds with no case here stop the build instead of showing up as nodes without a meaning.
        default:
            return STATUS_INVALID_PARAMETER;
    }
    Node->Flags = 0;
    Node->Type = type;
    Node->Name = name;
    Node->AutomationTable = GetTopologyNodeTable(table);
    return STATUS_SUCCESS;
}

// Appends at the tail, so the descriptor lists connections in the order in which the walk found
// them. A connection that already exists counts as success and is not added again, which keeps the
// count equal to the length of the list.
NTSTATUS CKernelLibTopology::AddConnection(ULONG FromNode, ULONG FromPin, ULONG ToNode,
                                           ULONG ToPin) {
    namespace d = kernel_lib_topology_detail;
    TopologyConnection* last = nullptr;
    for (TopologyConnection* c = m_pConnectionList; c; c = c->Next) {
        const PCCONNECTION_DESCRIPTOR& k = c->Connection;
        if (k.FromNode == FromNode && k.FromNodePin == FromPin && k.ToNode == ToNode &&
            k.ToNodePin == ToPin)
            return STATUS_SUCCESS;
        // Remembers the tail while searching for a duplicate, which saves a second pass.
        last = c;
    }
    auto* entry = d::AllocateZeroed<TopologyConnection>(1);
    if (!entry)
        return STATUS_INSUFFICIENT_RESOURCES;
    entry->Connection = {FromNode, FromPin, ToNode, ToPin};
    if (last)
        last->Next = entry;
    else
        m_pConnectionList = entry;
    ++m_ulConnectionCount;
    return STATUS_SUCCESS;
}

// The unit's sources in order; a unit already connected in this walk is not walked again, and
// one met again while its own sources are being connected closes a cycle, which fails the build.
NTSTATUS CKernelLibTopology::ConnectUnitSources(TopologyNodeEntry* Node) {
    namespace d = kernel_lib_topology_detail;
    // A unit that feeds two others is reached twice. Its own sources were connected the first
    // time, and the caller still adds the link from it.
    if (Node->Visit == d::kConnected)
        return STATUS_SUCCESS;
    if (Node->Visit == d::kOnPath)
        return STATUS_UNSUCCESSFUL;
    // Must be set before the recursion below. Otherwise two units that feed each other would call
    // this method until the kernel stack ran out.
    Node->Visit = d::kOnPath;
    NTSTATUS status = STATUS_SUCCESS;
    const ULONG count = Node->Entity->GetSourceCount();
    // A unit without sources can only be fed by a terminal that carries the same entity id; if
    // there is none, the build fails.
    if (count == 0) {
        TopologyPinEntry* pin = PinOfEntity(Node->Entity->GetId());
        status = pin ? AddConnection(PCFILTER_NODE, pin->PinNumber, Node->NodeNumber, 1)
                     : STATUS_UNSUCCESSFUL;
    } else {
        ULONG* ids = d::AllocateZeroed<ULONG>(count);
        if (!ids)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Goes in as the room in the array and comes back as the number of ids. A larger number
        // than there was room for is an error, since the loop would read past the array.
        ULONG got = count;
        status = Node->Entity->GetSourceIds(&got, ids);
        if (NT_SUCCESS(status) && got > count)
            status = STATUS_UNSUCCESSFUL;
        for (ULONG i = 0; NT_SUCCESS(status) && i < got; ++i) {
            // Pin 0 of a node is its output and the inputs start at 1, so the first source (i = 0)
            // goes to input 1 and the third to input 3. A source node has its own sources
            // connected first.
            if (TopologyNodeEntry* source = NodeOfEntity(ids[i])) {
                status = ConnectUnitSources(source);
                if (NT_SUCCESS(status))
                    status = AddConnection(source->NodeNumber, 0, Node->NodeNumber, i + 1);
            } else if (TopologyPinEntry* pin = PinOfEntity(ids[i])) {
                status = AddConnection(PCFILTER_NODE, pin->PinNumber, Node->NodeNumber, i + 1);
            } else {
                // An id that is neither node nor pin would leave an input open in the descriptor,
                // so it fails the build.
                status = STATUS_UNSUCCESSFUL;
            }
        }
        ExFreePoolWithTag(ids, kTopologyTag);
    }
    // Lack of memory is reported as such; other failures are all turned into STATUS_UNSUCCESSFUL.
    // In both cases the unit keeps its on-path mark, which does no harm because the whole build is
    // given up.
    if (status == STATUS_INSUFFICIENT_RESOURCES)
        return status;
    if (!NT_SUCCESS(status))
        return STATUS_UNSUCCESSFUL;
    Node->Visit = d::kConnected;
    return STATUS_SUCCESS;
}

// Starts at each output pin and works back through the sources. Units that no output leads to
// remain nodes in the descriptor but get no connections. A filter without any output pin fails.
NTSTATUS CKernelLibTopology::BuildConnections() {
    namespace d = kernel_lib_topology_detail;
    // The marks are cleared once for all outputs and not for each one, so a unit shared by two
    // outputs is walked a single time.
    for (TopologyNodeEntry* n = m_pNodeList; n; n = n->Next)
        n->Visit = d::kNotVisited;
    bool connected = false;
    for (TopologyPinEntry* p = m_pPinList; p; p = p->Next) {
        if (p->Kind != kEntityKindTerminalTypeList)
            continue;
        PUACTERMINAL terminal = nullptr;
        if (!NT_SUCCESS(
                p->Entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal))) ||
            !terminal)
            return connected ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        terminal->Release();
        // The output terminal's one source.
        ULONG source = 0;
        // There is room for one id, and it is the only source of the terminal that is used.
        ULONG got = 1;
        if (p->Entity->GetSourceCount() == 0 ||
            !NT_SUCCESS(p->Entity->GetSourceIds(&got, &source)) || got == 0)
            return STATUS_UNSUCCESSFUL;
        NTSTATUS status;
        // The unit's sources are connected before its output is joined to the pin.
        if (TopologyNodeEntry* node = NodeOfEntity(source)) {
            status = ConnectUnitSources(node);
            if (NT_SUCCESS(status))
                status = AddConnection(node->NodeNumber, 0, PCFILTER_NODE, p->PinNumber);
        } else if (TopologyPinEntry* from = PinOfEntity(source)) {
            // A terminal fed directly by another gives a connection straight through the filter,
            // from pin to pin, with no node in it.
            status = AddConnection(PCFILTER_NODE, from->PinNumber, PCFILTER_NODE, p->PinNumber);
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
        if (!NT_SUCCESS(status))
            return status;
        connected = true;
    }
    return connected ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Context is the object that Init registered. The notification is examined first, and those that
// report no unit change end here.
void CKernelLibTopology::OnUnitChange(PVOID Context, PVOID Argument1, PVOID) {
    auto* self = static_cast<CKernelLibTopology*>(Context);
    ULONG unitId = 0;
    if (!self ||
        !IsUnitChangeNotification(static_cast<const StreamNotification*>(Argument1), &unitId))
        return;
    TopologyNodeEntry node{};
    // Changes of entities without a node, such as terminals, have nobody to report to. The entry
    // is a local copy, used only for its number.
    if (!self->FindNodeEntry(unitId, &node) || !self->m_pPortEvents)
        return;
    GUID set = KSEVENTSETID_AudioControlChange;
    // The event is limited to one node: no pin is given, hence FALSE and -1, so only clients that
    // listen on this node, or to the filter at large, need react to it.
    self->m_pPortEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                           node.NodeNumber);
}

NTSTATUS CreateKernelLibTopology(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN OuterUnknown, POOL_TYPE) {
    // The result is cleared before anything can fail, so a caller does not see a stale pointer
    // next to an error.
    if (!Unknown)
        return STATUS_INVALID_PARAMETER;
    *Unknown = nullptr;
    auto* topology = new (PagedPool, kTopologyTag) CKernelLibTopology(OuterUnknown);
    if (!topology)
        return STATUS_INSUFFICIENT_RESOURCES;
    *Unknown = topology->NonDelegatingUnknown();
    // This is the caller's reference. It is taken on the non-delegating face, because an outer
    // object has to control the lifetime of this one directly.
    topology->NonDelegatingAddRef();
    return STATUS_SUCCESS;
}
