// What both ports share: initialisation with a miniport, registration as a subdevice with its
// device interfaces, unregistration and removal, physical connections, events and the version.
#include <hxportcls.h>

#include <wdk/hxmachine.h>

#include "PortClsInternal.h"

namespace pcls {

// Answered by every port of this PortCls with the port object itself (referenced).
DEFINE_GUIDSTRUCT_HX(kIidPortObject, "5E1D35A0-2C0B-4E8B-9C61-6B7F0D3A9E21");

namespace {
// Read afresh on each version query, so a change made through HxPcSetVersion also shows in ports
// that already exist.
DWORD g_PortClsVersion = kVersionWinServer2003_UAAQFE;
}  // namespace

DWORD CurrentVersion() {
    return g_PortClsVersion;
}

// Recovers the port behind an interface pointer by asking for the private kIidPortObject. The
// result is borrowed: it stays valid only while the caller keeps its reference on the unknown.
// Null comes back for a null unknown or an object that does not answer the query.
CPort* PortFromUnknown(PUNKNOWN unknown) {
    if (!unknown)
        return nullptr;
    CPort* port = nullptr;
    if (!NT_SUCCESS(unknown->QueryInterface(kIidPortObject, reinterpret_cast<void**>(&port))))
        return nullptr;
    port->GetOuterUnknown()->Release();  // the caller holds its own reference on the unknown
    return port;
}

CPort::CPort(PUNKNOWN outer) : CUnknown(outer) {
    // The faces are members with interfaces of their own; a call arriving on one reaches the port
    // only through this back pointer.
    m_EventsFace.m_pPort = this;
    m_UnregisterFace.m_pPort = this;
    m_UnregisterConnectionFace.m_pPort = this;
    m_VersionFace.m_pPort = this;
    KeInitializeSpinLock(&m_ObjectLock);
    m_Events.Init();
}

// The device's port list and connection table hold plain pointers to this port, so both are purged
// before the memory goes. The interface links and the miniport reference follow.
CPort::~CPort() {
    if (DeviceContext* device = ContextOf(m_pDeviceObject)) {
        device->RemovePort(this);
        KIRQL irql;
        KeAcquireSpinLock(&device->Lock, &irql);
        // The last entry fills the gap, so the index stays put to examine it. With three entries
        // and a match at 0, entry 2 moves to 0, the count drops to 2 and index 0 is checked again.
        for (ULONG i = 0; i < device->ConnectionCount;) {
            if (device->Connections[i].From == this || device->Connections[i].To == this)
                device->Connections[i] = device->Connections[--device->ConnectionCount];
            else
                ++i;
        }
        KeReleaseSpinLock(&device->Lock, irql);
    }
    for (ULONG i = 0; i < m_LinkCount; ++i)
        RtlFreeUnicodeString(&m_Links[i]);
    if (m_pMiniport)
        m_pMiniport->Release();
}

// Hands out the member faces and counts the reference on the outer unknown, so the faces and the
// port share one lifetime. Identifiers not listed here go to CUnknown, whose result is returned
// without a further AddRef.
NTSTATUS CPort::NonDelegatingQueryCommon(REFIID Interface, PVOID* Object) {
    if (IsEqualGUID(Interface, IID_IPortEvents))
        *Object = static_cast<IPortEvents*>(&m_EventsFace);
    else if (IsEqualGUID(Interface, IID_IUnregisterSubdevice))
        *Object = static_cast<IUnregisterSubdevice*>(&m_UnregisterFace);
    else if (IsEqualGUID(Interface, IID_IUnregisterPhysicalConnection))
        *Object = static_cast<IUnregisterPhysicalConnection*>(&m_UnregisterConnectionFace);
    else if (IsEqualGUID(Interface, IID_IPortClsVersion))
        *Object = static_cast<IPortClsVersion*>(&m_VersionFace);
    else if (IsEqualGUID(Interface, kIidPortObject))
        *Object = this;
    else
        return CUnknown::NonDelegatingQueryInterface(Interface, Object);
    GetOuterUnknown()->AddRef();
    return STATUS_SUCCESS;
}

// Checks the arguments, asks the miniport for the interface the concrete port needs and enters the
// port in the device's list. The reference gained by the query passes to the caller through typed.
// m_pMiniport is not set here, so the caller has to store it for the once-only check to work.
NTSTATUS CPort::InitCommon(PDEVICE_OBJECT DeviceObject, PUNKNOWN UnknownMiniport, PUNKNOWN,
                           PRESOURCELIST, REFIID miniportIid, PMINIPORT* typed) {
    *typed = nullptr;
    if (!DeviceObject || !UnknownMiniport)
        return STATUS_INVALID_PARAMETER;
    if (m_pMiniport)
        return STATUS_INVALID_DEVICE_REQUEST;  // initialised once
    PMINIPORT miniport = nullptr;
    NTSTATUS status =
        UnknownMiniport->QueryInterface(miniportIid, reinterpret_cast<void**>(&miniport));
    // A query that succeeds but yields no pointer is turned into a failure, so success always
    // means a usable miniport.
    if (!NT_SUCCESS(status) || !miniport)
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    m_pDeviceObject = DeviceObject;
    if (DeviceContext* device = ContextOf(DeviceObject))
        device->AddPort(this);
    *typed = miniport;
    return STATUS_SUCCESS;
}

NTSTATUS CPort::NewPin(ULONG, const KSDATAFORMAT*, CKsPin**) {
    return STATUS_NOT_SUPPORTED;
}

// Counters exist for pin ids 0 to 31; a higher id reads as 0, and CountPin ignores it.
ULONG CPort::PinInstances(ULONG pinId) const {
    return pinId < 32 ? m_PinInstances[pinId] : 0;
}

void CPort::CountPin(ULONG pinId, LONG delta) {
    // The sum is done in signed arithmetic so that a negative delta counts down: 2 with a delta of
    // -1 becomes 1.
    if (pinId < 32)
        m_PinInstances[pinId] = ULONG(LONG(m_PinInstances[pinId]) + delta);
}

namespace {

// What a driver's installation would write into the interface key: a "FriendlyName" (the
// subdevice's name unless one is there already). Failures leave the interface unnamed.
void NameInterface(PUNICODE_STRING link, PCWSTR name) {
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(link, KEY_ALL_ACCESS, &key)))
        return;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"FriendlyName");
    ULONG length = 0;
    // Room for the fixed header only, as the query just has to tell whether the value exists. A
    // longer value makes it fail with a status other than "not found", and the existing name is
    // kept.
    UCHAR probe[sizeof(KEY_VALUE_PARTIAL_INFORMATION)];
    const NTSTATUS present =
        ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, probe, sizeof(probe), &length);
    if (present == STATUS_OBJECT_NAME_NOT_FOUND) {
        ULONG bytes = 0;
        // Counts bytes without the terminator, which is added in the call below because REG_SZ
        // data includes it: "ab" gives 4 here and 6 are written.
        while (name[bytes / sizeof(WCHAR)])
            bytes += sizeof(WCHAR);
        ZwSetValueKey(key, &valueName, 0, REG_SZ, const_cast<PWSTR>(name), bytes + sizeof(WCHAR));
    }
    ZwClose(key);
}

}  // namespace

// Works in stages: check the arguments and the name, create the interfaces, list the port with the
// device, then enable the interfaces. A failure while enabling undoes the listing; a failure while
// creating returns before the port is listed.
NTSTATUS CPort::Register(PDEVICE_OBJECT fdo, PCWSTR name) {
    DeviceContext* device = ContextOf(fdo);
    if (!device || !name || !m_pDescriptor)
        return STATUS_INVALID_PARAMETER;
    if (m_bRegistered)
        return STATUS_OBJECT_NAME_COLLISION;
    size_t length = 0;
    // Stops at 63 characters, so a character still present at that position means the name is too
    // long. A name of exactly 63 passes, with its terminator stored at m_Name[63].
    while (name[length] && length < 63)
        ++length;
    if (name[length] || length == 0)
        return STATUS_INVALID_PARAMETER;
    const ULONG categories = m_pDescriptor->Categories ? m_pDescriptor->CategoryCount : 0;
    // A category takes one slot in m_Links, so this limits how many are written.
    if (categories > 8)
        return STATUS_INVALID_PARAMETER;
    KIRQL irql;
    KeAcquireSpinLock(&device->Lock, &irql);
    // Noted under the lock but reported after the name check, so a duplicate name on a full device
    // gives the collision status.
    const bool full = device->SubdeviceCount >= device->MaxObjects || device->SubdeviceCount >= 32;
    bool taken = false;
    for (ULONG i = 0; i < device->SubdeviceCount && !taken; ++i) {
        UNICODE_STRING a, b;
        RtlInitUnicodeString(&a, device->Subdevices[i]->Name());
        RtlInitUnicodeString(&b, name);
        // TRUE ignores case: "Wave" collides with "WAVE".
        taken = RtlEqualUnicodeString(&a, &b, TRUE);
    }
    KeReleaseSpinLock(&device->Lock, irql);
    if (taken)
        return STATUS_OBJECT_NAME_COLLISION;
    if (full)
        return STATUS_INSUFFICIENT_RESOURCES;

    RtlCopyMemory(m_Name, name, length * sizeof(WCHAR));
    m_Name[length] = 0;
    m_pDeviceObject = fdo;
    // Unregister disables the links but keeps their strings, so those of an earlier registration
    // are freed before the slots are reused.
    for (ULONG i = 0; i < m_LinkCount; ++i)
        RtlFreeUnicodeString(&m_Links[i]);
    m_LinkCount = 0;
    UNICODE_STRING reference;
    // The subdevice name becomes the reference string of the interfaces, which tells apart
    // subdevices that share one device and category.
    RtlInitUnicodeString(&reference, m_Name);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < categories && NT_SUCCESS(status); ++i) {
        status = IoRegisterDeviceInterface(device->Pdo, &m_pDescriptor->Categories[i], &reference,
                                           &m_Links[m_LinkCount]);
        if (NT_SUCCESS(status)) {
            // Advanced only after success, so m_LinkCount covers just the strings that were really
            // allocated and must be freed.
            ++m_LinkCount;
            NameInterface(&m_Links[m_LinkCount - 1], m_Name);
        }
    }
    if (!NT_SUCCESS(status))
        return status;
    // The subdevice is listed and counts as registered before its interfaces are enabled:
    // whoever opens a filter as soon as its interface arrives must find it, and closing that
    // filter again before this call returns must not let the miniport go.
    SetRegistered(true);
    // This reference belongs to the device's subdevice list; Unregister or the failure path below
    // gives it back.
    GetOuterUnknown()->AddRef();
    KeAcquireSpinLock(&device->Lock, &irql);
    device->Subdevices[device->SubdeviceCount++] = this;
    KeReleaseSpinLock(&device->Lock, irql);
    for (ULONG i = 0; i < m_LinkCount && NT_SUCCESS(status); ++i) {
        status = IoSetDeviceInterfaceState(&m_Links[i], TRUE);
        // An interface that is already enabled is in the wanted state and does not count as an
        // error.
        if (status == STATUS_OBJECT_NAME_EXISTS)
            status = STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        for (ULONG i = 0; i < m_LinkCount; ++i)
            IoSetDeviceInterfaceState(&m_Links[i], FALSE);
        KeAcquireSpinLock(&device->Lock, &irql);
        // The port is searched for again because other registrations may have moved entries since
        // it was appended.
        for (ULONG i = 0; i < device->SubdeviceCount; ++i) {
            if (device->Subdevices[i] == this) {
                device->Subdevices[i] = device->Subdevices[--device->SubdeviceCount];
                break;
            }
        }
        KeReleaseSpinLock(&device->Lock, irql);
        SetRegistered(false);
        GetOuterUnknown()->Release();
        return status;
    }
    return STATUS_SUCCESS;
}

// The flag changes under m_ObjectLock because ReleaseMiniportWhenIdle judges it together with the
// object table as one state.
void CPort::SetRegistered(bool registered) {
    KIRQL irql;
    KeAcquireSpinLock(&m_ObjectLock, &irql);
    m_bRegistered = registered;
    KeReleaseSpinLock(&m_ObjectLock, irql);
}

// Undoes Register from the outside in: interfaces go down first, then the list entry and the
// connections, then the list's reference. The miniport goes at once only if no object is open;
// otherwise it stays until a later ReleaseMiniportWhenIdle finds the table empty.
NTSTATUS CPort::Unregister() {
    DeviceContext* device = ContextOf(m_pDeviceObject);
    if (!m_bRegistered || !device)
        return STATUS_INVALID_PARAMETER;
    SetRegistered(false);
    for (ULONG i = 0; i < m_LinkCount; ++i)
        IoSetDeviceInterfaceState(&m_Links[i], FALSE);
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&device->Lock, &irql);
    for (ULONG i = 0; i < device->SubdeviceCount; ++i) {
        if (device->Subdevices[i] == this) {
            device->Subdevices[i] = device->Subdevices[--device->SubdeviceCount];
            found = true;
            break;
        }
    }
    for (ULONG i = 0; i < device->ConnectionCount;) {
        if (device->Connections[i].From == this || device->Connections[i].To == this)
            device->Connections[i] = device->Connections[--device->ConnectionCount];
        else
            ++i;
    }
    KeReleaseSpinLock(&device->Lock, irql);
    // Tied to the entry actually found, so the list's reference is dropped once.
    if (found)
        GetOuterUnknown()->Release();  // the caller still holds a reference of its own
    ReleaseMiniportWhenIdle();
    return STATUS_SUCCESS;
}

// Lets the miniport go once the port is unregistered and its object table is empty. The pointer is
// taken out under the lock, so of several callers only one gets it to release; the others find
// null and do nothing.
void CPort::ReleaseMiniportWhenIdle() {
    PMINIPORT miniport = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&m_ObjectLock, &irql);
    bool idle = !m_bRegistered;
    for (CKsObject* o : m_Objects)
        idle = idle && !o;
    if (idle) {
        // The descriptor is the miniport's: it goes with it.
        miniport = m_pMiniport;
        m_pMiniport = nullptr;
        m_pDescriptor = nullptr;
    }
    KeReleaseSpinLock(&m_ObjectLock, irql);
    if (miniport) {
        // The miniport may hold references on this port and drop them as it is destroyed; the
        // extra one keeps the port alive until its Release returns.
        GetOuterUnknown()->AddRef();
        miniport->Release();
        GetOuterUnknown()->Release();
    }
}

void CPort::SetRemoved() {
    m_bRemoved = true;
    // Pins are disabled one by one outside the lock; a pin closing meanwhile leaves the table.
    for (;;) {
        CKsPin* pin = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_ObjectLock, &irql);
        for (CKsObject* o : m_Objects) {
            // Marking the pin under the lock ensures it is picked only once, so the loop ends when
            // no unmarked pin is left. The scan starts over on each pass because the table may
            // have changed meanwhile.
            if (o && o->GetKind() == CKsObject::Pin && !static_cast<CKsPin*>(o)->m_bDisabled) {
                pin = static_cast<CKsPin*>(o);
                pin->m_bDisabled = true;
                break;
            }
        }
        KeReleaseSpinLock(&m_ObjectLock, irql);
        if (!pin)
            break;
        pin->Disable();
    }
}

// Returns false when the table is full or the miniport is gone. Sharing the lock with
// ReleaseMiniportWhenIdle settles the race: either the object gets in first and keeps the
// miniport, or the release wins and the object is refused.
bool CPort::AddObject(CKsObject* object) {
    KIRQL irql;
    KeAcquireSpinLock(&m_ObjectLock, &irql);
    bool added = false;
    // A create that found the subdevice just before it was unregistered comes too late once
    // the port has let its miniport go.
    for (CKsObject*& slot : m_Objects) {
        if (!slot && m_pMiniport) {
            slot = object;
            added = true;
            break;
        }
    }
    KeReleaseSpinLock(&m_ObjectLock, irql);
    return added;
}

// Only clears the slot; letting the miniport go after the last object is a separate call to
// ReleaseMiniportWhenIdle.
void CPort::RemoveObject(CKsObject* object) {
    KIRQL irql;
    KeAcquireSpinLock(&m_ObjectLock, &irql);
    for (CKsObject*& slot : m_Objects)
        if (slot == object)
            slot = nullptr;
    KeReleaseSpinLock(&m_ObjectLock, irql);
}

// The table has a fixed size, and false means that no slot was free and the entry is not tracked.
bool CPort::TrackEvent(PPCEVENT_ENTRY entry) {
    KIRQL irql;
    KeAcquireSpinLock(&m_ObjectLock, &irql);
    bool added = false;
    for (PPCEVENT_ENTRY& slot : m_Tracked) {
        if (!slot) {
            slot = entry;
            added = true;
            break;
        }
    }
    KeReleaseSpinLock(&m_ObjectLock, irql);
    return added;
}

void CPort::UntrackEvent(PPCEVENT_ENTRY entry) {
    KIRQL irql;
    KeAcquireSpinLock(&m_ObjectLock, &irql);
    for (PPCEVENT_ENTRY& slot : m_Tracked)
        if (slot == entry)
            slot = nullptr;
    KeReleaseSpinLock(&m_ObjectLock, irql);
}

// Takes one matching entry out of the table and returns it, or null when none is left. With a null
// userEventData any event of the owner matches, so repeated calls until null empty the table of
// that owner's events.
PPCEVENT_ENTRY CPort::UntrackOwned(CKsObject* owner, PVOID userEventData) {
    PPCEVENT_ENTRY found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&m_ObjectLock, &irql);
    for (PPCEVENT_ENTRY& slot : m_Tracked) {
        if (slot && slot->Owner == owner && (!userEventData || slot->EventData == userEventData)) {
            found = slot;
            slot = nullptr;
            break;
        }
    }
    KeReleaseSpinLock(&m_ObjectLock, irql);
    return found;
}

void CPort::CEventsFace::AddEventToEventList(PKSEVENT_ENTRY EventEntry) {
    // The downcast relies on the entry having been allocated as a PCEVENT_ENTRY.
    if (EventEntry)
        m_pPort->m_Events.Add(static_cast<PPCEVENT_ENTRY>(EventEntry));
}

void CPort::CEventsFace::GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId,
                                           BOOL NodeEvent, ULONG NodeId) {
    if (Set)
        m_pPort->m_Events.Generate(*Set, EventId, PinEvent, PinId, NodeEvent, NodeId);
}

// The port acted on is the one behind Unknown, not the one whose face was called. It must belong
// to the given device object.
NTSTATUS CPort::CUnregisterFace::UnregisterSubdevice(PDEVICE_OBJECT DeviceObject,
                                                     PUNKNOWN Unknown) {
    CPort* port = PortFromUnknown(Unknown);
    if (!port || port->m_pDeviceObject != DeviceObject)
        return STATUS_INVALID_PARAMETER;
    return port->Unregister();
}

NTSTATUS CPort::CUnregisterConnectionFace::UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject,
                                                                        PUNKNOWN FromUnknown,
                                                                        ULONG FromPin,
                                                                        PUNKNOWN ToUnknown,
                                                                        ULONG ToPin) {
    DeviceContext* device = ContextOf(DeviceObject);
    CPort* from = PortFromUnknown(FromUnknown);
    CPort* to = PortFromUnknown(ToUnknown);
    if (!device || !from || !to)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = STATUS_NOT_FOUND;
    KIRQL irql;
    KeAcquireSpinLock(&device->Lock, &irql);
    for (ULONG i = 0; i < device->ConnectionCount; ++i) {
        const PhysicalConnection& c = device->Connections[i];
        // Direction counts: a connection registered from A to B is not found when asked for as B
        // to A.
        if (c.From == from && c.FromPin == FromPin && c.To == to && c.ToPin == ToPin) {
            // One entry goes per call; registration does not look for duplicates, so a connection
            // registered twice needs two calls.
            device->Connections[i] = device->Connections[--device->ConnectionCount];
            status = STATUS_SUCCESS;
            break;
        }
    }
    KeReleaseSpinLock(&device->Lock, irql);
    return status;
}

DWORD CPort::CVersionFace::GetVersion() {
    return CurrentVersion();
}

}  // namespace pcls

void HxPcSetVersion(DWORD version) {
    pcls::g_PortClsVersion = version;
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown) {
    pcls::CPort* port = pcls::PortFromUnknown(Unknown);
    if (!port)
        return STATUS_INVALID_PARAMETER;
    return port->Register(DeviceObject, Name);
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                      ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) {
    pcls::DeviceContext* device = pcls::ContextOf(DeviceObject);
    pcls::CPort* from = pcls::PortFromUnknown(FromUnknown);
    pcls::CPort* to = pcls::PortFromUnknown(ToUnknown);
    // Descriptors are needed to check the pin numbers, so both ports must have one at this point.
    // Pins count from 0: with a PinCount of 4, pin 3 is the last accepted.
    if (!device || !from || !to || from == to || !from->Descriptor() || !to->Descriptor() ||
        FromPin >= from->Descriptor()->PinCount || ToPin >= to->Descriptor()->PinCount)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    KIRQL irql;
    KeAcquireSpinLock(&device->Lock, &irql);
    if (device->ConnectionCount < sizeof(device->Connections) / sizeof(device->Connections[0])) {
        // The table takes no references on the ports; Unregister and the destructor remove the
        // entries that name them.
        device->Connections[device->ConnectionCount++] = {from, FromPin, to, ToPin};
        status = STATUS_SUCCESS;
    }
    KeReleaseSpinLock(&device->Lock, irql);
    // A filter whose interfaces are enabled already (a subdevice registered again while the
    // device runs) was perhaps read without the connection: its readers read it again.
    if (NT_SUCCESS(status)) {
        for (pcls::CPort* port : {from, to}) {
            // An unregistered port has no enabled interface to announce; Register enables its
            // interfaces later, with the connection already in the table.
            if (!port->Registered())
                continue;
            for (ULONG i = 0; i < port->LinkCount(); ++i)
                HxDeviceInterfaceUpdated(&port->Link(i));
        }
    }
    return status;
}
