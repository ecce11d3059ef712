// The KS request core: a property or event request over captured buffers is checked (lengths,
// node and pin ids), its item found in PortCls's own sets or the miniport's automation tables by
// set and id, its verb checked against the item's flags, and only then is a handler called.
#include "PortClsInternal.h"

namespace pcls {
namespace {

constexpr ULONG kPropertyVerbs =
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

// Items of a table by set and id; `setSeen` tells whether the set is there at all.
template <typename Item>
const Item* FindItem(const Item* items, ULONG count, ULONG itemSize, const GUID& set, ULONG id,
                     bool* setSeen) {
    // itemSize is the table's own stride: entries larger than Item are stepped over in full, and
    // smaller ones are refused because reading an Item would run past them.
    if (!items || itemSize < sizeof(Item))
        return nullptr;
    const UCHAR* base = reinterpret_cast<const UCHAR*>(items);
    for (ULONG i = 0; i < count; ++i) {
        const Item* item = reinterpret_cast<const Item*>(base + SIZE_T(i) * itemSize);
        // setSeen is set here but not cleared, so callers start it at false. It lets them tell an
        // unknown set, STATUS_PROPSET_NOT_FOUND, from a known set without the id,
        // STATUS_NOT_FOUND. After a set match the search goes on, because each id has an entry of
        // its own.
        if (item->Set && IsEqualGUID(*item->Set, set)) {
            *setSeen = true;
            if (item->Id == id)
                return item;
        }
    }
    return nullptr;
}

const PCPROPERTY_ITEM* FindProperty(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id,
                                    bool* setSeen) {
    if (!table)
        return nullptr;
    return FindItem(table->Properties, table->PropertyCount, table->PropertyItemSize, set, id,
                    setSeen);
}

const PCEVENT_ITEM* FindEvent(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id,
                              bool* setSeen) {
    if (!table)
        return nullptr;
    return FindItem(table->Events, table->EventCount, table->EventItemSize, set, id, setSeen);
}

// Null for a pin number out of range, a missing array or entries too short for a PCPIN_DESCRIPTOR.
// The number can come straight from a request, so it is checked before an address is formed from
// it.
const PCPIN_DESCRIPTOR* PinDescriptor(const PCFILTER_DESCRIPTOR* d, ULONG pin) {
    if (!d || pin >= d->PinCount || !d->Pins || d->PinSize < sizeof(PCPIN_DESCRIPTOR))
        return nullptr;
    return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Pins) +
                                                     SIZE_T(pin) * d->PinSize);
}

const PCNODE_DESCRIPTOR* NodeDescriptor(const PCFILTER_DESCRIPTOR* d, ULONG node) {
    if (!d || node >= d->NodeCount || !d->Nodes || d->NodeSize < sizeof(PCNODE_DESCRIPTOR))
        return nullptr;
    return reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Nodes) +
                                                      SIZE_T(node) * d->NodeSize);
}

// The access flags of an item that has no basic-support handler of its own.
NTSTATUS DefaultBasicSupport(const PCPROPERTY_ITEM* item, KsRequest& request) {
    // No buffer at all is a question for the size, answered by STATUS_BUFFER_OVERFLOW and 4 in
    // Information. A length of 1 to 3 is an error; from 4 on the flags are written, so an item
    // that can only be read answers KSPROPERTY_TYPE_GET.
    if (request.ValueLength == 0) {
        request.Information = sizeof(ULONG);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (request.ValueLength < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    *static_cast<ULONG*>(request.Value) = item->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    request.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// The caller must have checked InputLength against headerSize, or the subtraction below would
// wrap. A basic-support request the item does not handle is answered from its flags; any other
// verb it does not offer is STATUS_NOT_FOUND.
NTSTATUS CallPropertyHandler(CPort* port, CKsPin* pin, ULONG node, const PCPROPERTY_ITEM* item,
                             ULONG verb, ULONG headerSize, KsRequest& request) {
    const bool offered = (item->Flags & verb) != 0 && item->Handler;
    if (!offered) {
        if (verb == KSPROPERTY_TYPE_BASICSUPPORT)
            return DefaultBasicSupport(item, request);
        return STATUS_NOT_FOUND;
    }
    PCPROPERTY_REQUEST r{};
    r.MajorTarget = port->Miniport();
    r.MinorTarget = pin ? pin->Stream() : nullptr;
    r.Node = node;
    r.PropertyItem = item;
    r.Verb = verb;
    // What follows the header is the handler's instance data. A 32-byte KSP_PIN with a headerSize
    // of 24 leaves 8 bytes, the pin id first.
    r.InstanceSize = request.InputLength - headerSize;
    r.Instance = r.InstanceSize ? static_cast<UCHAR*>(request.Input) + headerSize : nullptr;
    r.ValueSize = request.ValueLength;
    r.Value = request.Value;
    r.Irp = request.Irp;
    const NTSTATUS status = item->Handler(&r);
    // The handler reports through r.ValueSize. On overflow that is the size needed and may exceed
    // the buffer; on success it is held to the buffer's length, so 20 reported for a buffer of 16
    // becomes 16.
    if (status == STATUS_BUFFER_OVERFLOW)
        request.Information = r.ValueSize;
    else if (NT_SUCCESS(status))
        request.Information = r.ValueSize < request.ValueLength ? r.ValueSize : request.ValueLength;
    else
        request.Information = 0;
    return status;
}

}  // namespace

// A request is looked up in one place: the node's table, the pin's or the filter's. For pins and
// the filter, PortCls's own properties are asked first, and what they handle does not reach the
// miniport; node properties skip that step.
NTSTATUS DispatchProperty(CPort* port, CKsPin* pin, KsRequest& request) {
    request.Information = 0;
    if (request.InputLength < sizeof(KSPROPERTY) || !request.Input)
        return STATUS_INVALID_BUFFER_SIZE;
    const KSPROPERTY* property = static_cast<const KSPROPERTY*>(request.Input);
    const GUID set = property->Set;
    const ULONG id = property->Id;
    const ULONG flags = property->Flags;
    // More than one verb bit gives 0: GET with SET is 3, and 3 & 2 is not 0. The refusal waits
    // until the item has been looked up, so an unknown set still gets STATUS_PROPSET_NOT_FOUND.
    ULONG verb = flags & ~ULONG(KSPROPERTY_TYPE_TOPOLOGY);
    if ((verb & kPropertyVerbs) != verb || (verb & (verb - 1)) != 0)
        verb = 0;  // no item offers anything else
    const PCFILTER_DESCRIPTOR* descriptor = port->Descriptor();
    if (!descriptor)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    bool setSeen = false;

    // A node's property: only the node's table.
    if (flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (request.InputLength < sizeof(KSNODEPROPERTY))
            return STATUS_INVALID_BUFFER_SIZE;
        const ULONG nodeId = static_cast<const KSNODEPROPERTY*>(request.Input)->NodeId;
        const PCNODE_DESCRIPTOR* node = NodeDescriptor(descriptor, nodeId);
        if (!node)
            return STATUS_INVALID_DEVICE_REQUEST;
        const PCPROPERTY_ITEM* item = FindProperty(node->AutomationTable, set, id, &setSeen);
        if (!item)
            return setSeen ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
        if (!verb)
            return STATUS_NOT_FOUND;
        return CallPropertyHandler(port, pin, nodeId, item, verb, sizeof(KSNODEPROPERTY), request);
    }

    bool handled = false;
    if (pin) {
        NTSTATUS status = OwnPinProperty(port, pin, request, &handled);
        if (handled)
            return status;
        const PCPIN_DESCRIPTOR* pd = PinDescriptor(descriptor, pin->m_PinId);
        const PCPROPERTY_ITEM* item =
            pd ? FindProperty(pd->AutomationTable, set, id, &setSeen) : nullptr;
        if (!item)
            return setSeen ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
        if (!verb)
            return STATUS_NOT_FOUND;
        return CallPropertyHandler(port, pin, kNodeless, item, verb, sizeof(KSPROPERTY), request);
    }

    NTSTATUS status = OwnFilterProperty(port, request, &handled);
    if (handled)
        return status;
    const PCPROPERTY_ITEM* item = FindProperty(descriptor->AutomationTable, set, id, &setSeen);
    if (item) {
        if (!verb)
            return STATUS_NOT_FOUND;
        return CallPropertyHandler(port, nullptr, kNodeless, item, verb, sizeof(KSPROPERTY),
                                   request);
    }
    // A pin's property asked of the filter, with the pin in a KSP_PIN.
    bool pinSetSeen = false;
    // What matters here is whether some pin knows the set; the item found is dropped. The length
    // check comes later, so a set that no table knows is reported as such and not as a size error.
    for (ULONG i = 0; i < descriptor->PinCount && !pinSetSeen; ++i) {
        const PCPIN_DESCRIPTOR* pd = PinDescriptor(descriptor, i);
        if (pd)
            FindProperty(pd->AutomationTable, set, id, &pinSetSeen);
    }
    if (!pinSetSeen)
        return setSeen ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    if (request.InputLength < sizeof(KSP_PIN))
        return STATUS_INVALID_BUFFER_SIZE;
    const ULONG pinId = static_cast<const KSP_PIN*>(request.Input)->PinId;
    const PCPIN_DESCRIPTOR* pd = PinDescriptor(descriptor, pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The filter's table may have left this true; from here on the answer describes the table of
    // the pin named.
    setSeen = false;
    item = FindProperty(pd->AutomationTable, set, id, &setSeen);
    if (!item)
        return setSeen ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    if (!verb)
        return STATUS_NOT_FOUND;
    return CallPropertyHandler(port, nullptr, kNodeless, item, verb, sizeof(KSPROPERTY), request);
}

// --- Events ---------------------------------------------------------------------------------

void CEventList::Add(PPCEVENT_ENTRY entry) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // A handler may have listed the entry before DispatchEnableEvent adds it. Pushing the entry
    // that is already the head would make its Next point to itself, and Generate would never end.
    if (!entry->Listed) {
        entry->Next = m_pHead;
        m_pHead = entry;
        entry->Listed = TRUE;
    }
    KeReleaseSpinLock(&m_Lock, irql);
}

void CEventList::Remove(PPCEVENT_ENTRY entry) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // link addresses the pointer that leads to the entry, so the head needs no case of its own. An
    // entry that is not listed changes nothing.
    for (PKSEVENT_ENTRY* link = &m_pHead; *link; link = &(*link)->Next) {
        if (*link == entry) {
            *link = entry->Next;
            entry->Next = nullptr;
            entry->Listed = FALSE;
            break;
        }
    }
    KeReleaseSpinLock(&m_Lock, irql);
}

// pinEvent and nodeEvent say whether the pin and node ids are compared at all. The lock is held
// over the whole walk, so a Remove that precedes the freeing of an entry waits for it to finish.
// Entries are touched at DISPATCH_LEVEL and must therefore lie in non-paged pool.
void CEventList::Generate(const GUID& set, ULONG eventId, BOOL pinEvent, ULONG pinId,
                          BOOL nodeEvent, ULONG nodeId) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    for (PKSEVENT_ENTRY e = m_pHead; e; e = e->Next) {
        auto* entry = static_cast<PPCEVENT_ENTRY>(e);
        const PCEVENT_ITEM* item = entry->EventItem;
        if (!item || !item->Set || !IsEqualGUID(*item->Set, set) || item->Id != eventId)
            continue;
        if (pinEvent && entry->PinId != pinId)
            continue;
        if (nodeEvent && entry->NodeId != nodeId)
            continue;
        // Equality works because EnableFlags is stored without the topology bit. An entry that has
        // fired stays listed until it is disabled.
        if (entry->EnableFlags == KSEVENT_TYPE_ONESHOT && entry->SignalCount)
            continue;  // a one-shot event fires once
        if (entry->Object)
            KeSetEvent(entry->Object, IO_NO_INCREMENT, FALSE);
        ++entry->SignalCount;
    }
    KeReleaseSpinLock(&m_Lock, irql);
}

namespace {

void FreeEntry(PPCEVENT_ENTRY entry) {
    if (entry->Object)
        ObDereferenceObject(entry->Object);
    ExFreePoolWithTag(entry, kEventTag);
}

}  // namespace

// Finds the item, references the user's event, tracks a new entry, lets the miniport's handler add
// it and then lists it. A failure undoes the steps before it. A basic-support query ends at the
// handler and makes no entry.
NTSTATUS DispatchEnableEvent(CPort* port, CKsPin* pin, CKsObject* owner, KsRequest& request) {
    request.Information = 0;
    if (request.InputLength < sizeof(KSEVENT) || !request.Input)
        return STATUS_INVALID_BUFFER_SIZE;
    const KSEVENT* event = static_cast<const KSEVENT*>(request.Input);
    const GUID set = event->Set;
    const ULONG id = event->Id;
    const ULONG flags = event->Flags;
    const PCFILTER_DESCRIPTOR* descriptor = port->Descriptor();
    if (!descriptor)
        return STATUS_DEVICE_CONFIGURATION_ERROR;

    ULONG nodeId = kNodeless;
    const PCAUTOMATION_TABLE* table = nullptr;
    if (flags & KSEVENT_TYPE_TOPOLOGY) {
        if (request.InputLength < sizeof(KSE_NODE))
            return STATUS_INVALID_BUFFER_SIZE;
        nodeId = static_cast<const KSE_NODE*>(request.Input)->NodeId;
        const PCNODE_DESCRIPTOR* node = NodeDescriptor(descriptor, nodeId);
        if (!node)
            return STATUS_INVALID_DEVICE_REQUEST;
        table = node->AutomationTable;
    } else if (pin) {
        const PCPIN_DESCRIPTOR* pd = PinDescriptor(descriptor, pin->m_PinId);
        table = pd ? pd->AutomationTable : nullptr;
    } else {
        table = descriptor->AutomationTable;
    }
    bool setSeen = false;
    const PCEVENT_ITEM* item = FindEvent(table, set, id, &setSeen);
    if (!item)
        return setSeen ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    const ULONG verbFlags = flags & ~ULONG(KSEVENT_TYPE_TOPOLOGY);

    PCEVENT_REQUEST r{};
    r.MajorTarget = port->Miniport();
    r.MinorTarget = pin ? pin->Stream() : nullptr;
    r.Node = nodeId;
    r.EventItem = item;
    r.Irp = request.Irp;
    if (verbFlags == KSEVENT_TYPE_BASICSUPPORT) {
        if (!(item->Flags & PCEVENT_ITEM_FLAG_BASICSUPPORT) || !item->Handler)
            return STATUS_NOT_FOUND;
        r.Verb = PCEVENT_VERB_SUPPORT;
        return item->Handler(&r);
    }
    if ((verbFlags != KSEVENT_TYPE_ENABLE && verbFlags != KSEVENT_TYPE_ONESHOT) ||
        !(item->Flags & verbFlags) || !item->Handler)
        return STATUS_NOT_FOUND;

    // A 32-bit process's KSEVENTDATA is 16 bytes: the type, then a 4-byte handle.
    const bool narrow = request.Irp && IoIs32bitProcess(request.Irp);
    const ULONG dataSize = narrow ? 16 : ULONG(sizeof(KSEVENTDATA));
    if (request.ValueLength < dataSize || !request.Value)
        return STATUS_INVALID_BUFFER_SIZE;
    ULONG notificationType;
    RtlCopyMemory(&notificationType, request.Value, sizeof(notificationType));
    HANDLE handle = nullptr;
    if (narrow) {
        ULONG handle32;
        RtlCopyMemory(&handle32, static_cast<const UCHAR*>(request.Value) + 4, sizeof(handle32));
        // Going through ULONG_PTR widens the 32-bit handle with zeroes. In the 64-bit layout the
        // handle sits at offset 8, after padding.
        handle = reinterpret_cast<HANDLE>(ULONG_PTR(handle32));
    } else {
        handle = static_cast<const KSEVENTDATA*>(request.Value)->EventHandle.Event;
    }
    if (notificationType != KSEVENTF_EVENT_HANDLE)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    // UserMode has the handle checked against the access it was granted, and the type argument
    // refuses objects other than events. The reference keeps the event alive if the process closes
    // its handle. This must run in the context of the process that owns the handle.
    NTSTATUS status = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    auto* entry = static_cast<PPCEVENT_ENTRY>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(PCEVENT_ENTRY), kEventTag));
    if (!entry) {
        ObDereferenceObject(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(entry, sizeof(*entry));
    // This is the address in the caller's process, not the captured copy; a later disable names
    // the entry by it.
    entry->EventData = request.UserValue;
    entry->NotificationType = notificationType;
    entry->Object = static_cast<PRKEVENT>(object);
    entry->EventItem = item;
    entry->MajorTarget = r.MajorTarget;
    entry->MinorTarget = r.MinorTarget;
    entry->PinId = pin ? pin->m_PinId : kNodeless;
    entry->NodeId = nodeId;
    entry->Owner = owner;
    entry->EnableFlags = verbFlags;
    // Tracking comes before the handler, so a failure here leaves the miniport nothing to take
    // back.
    if (!port->TrackEvent(entry)) {
        FreeEntry(entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    r.Verb = PCEVENT_VERB_ADD;
    r.EventEntry = entry;
    status = item->Handler(&r);
    if (!NT_SUCCESS(status)) {
        // The handler may have listed the entry before it failed, so it is taken off the list
        // before its memory goes.
        port->UntrackEvent(entry);
        port->Events().Remove(entry);
        FreeEntry(entry);
        return status;
    }
    // An event the handler accepted is signalled by GenerateEventList even when the handler
    // left the listing to PortCls.
    port->Events().Add(entry);
    return status;
}

// With userEventData at most one entry goes, and finding none is an error. With null the loop runs
// until UntrackOwned has no more for this owner, and finding none is a success.
NTSTATUS DispatchDisableEvent(CPort* port, CKsObject* owner, PVOID userEventData) {
    bool any = false;
    for (;;) {
        PPCEVENT_ENTRY entry = port->UntrackOwned(owner, userEventData);
        if (!entry)
            break;
        any = true;
        // The entry leaves the list first, so Generate can no longer reach it once the handler is
        // told of the removal and the memory is freed.
        port->Events().Remove(entry);
        if (entry->EventItem && entry->EventItem->Handler) {
            PCEVENT_REQUEST r{};
            r.MajorTarget = entry->MajorTarget;
            r.MinorTarget = entry->MinorTarget;
            r.Node = entry->NodeId;
            r.EventItem = entry->EventItem;
            r.EventEntry = entry;
            r.Verb = PCEVENT_VERB_REMOVE;
            entry->EventItem->Handler(&r);
        }
        FreeEntry(entry);
        if (userEventData)
            break;
    }
    return any || !userEventData ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace pcls
