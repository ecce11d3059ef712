/*
 * Keeps two lists of referenced objects, terminals and stream engines, plus a kernel callback
 * object, and carries them through start, stop, power changes and teardown. Init creates the
 * lists, then calls DeviceStart, where a derived class can fill them through AddTerminal and
 * AddStreamEngine, and then LinkEntities, which ties selectors to the entities that feed them and
 * applies stored values. Later calls walk the same lists. Before Init, or after a failed one, both
 * list pointers are null: lookups and additions then fail, while counts give 0 and walks do
 * nothing.
 */
#include "driver/core/AudioHal.h"

#include <cstring>

#include <ntstrsafe.h>

#include "driver/core/kernel/KernelPool.h"

namespace {

CKernelList* NewHalList() {
    auto* list = static_cast<CKernelList*>(
        AllocateZeroedPool(sizeof(CKernelList), NonPagedPool, CAudioHal::kListTag));
    // No constructor runs on pool memory, so Reset has to prepare the list before its first use.
    if (list)
        list->Reset();
    return list;
}

// Releases every listed object and frees the list.
template <typename Interface>
void ReleaseHalList(CKernelList*& list) {
    if (!list)
        return;
    PVOID data = nullptr;
    // Each entry leaves the list before its reference is dropped, so the list never holds a
    // pointer to an object that this Release may have destroyed. The list stores plain PVOIDs:
    // Interface must be the type the object was added as, or the cast yields a wrong pointer.
    while (list->RemoveHead(&data)) {
        if (data)
            static_cast<Interface*>(data)->Release();
    }
    ExFreePoolWithTag(list, CAudioHal::kListTag);
    // The caller's pointer is cleared through the reference, which makes a second call return at
    // once.
    list = nullptr;
}

// Looks up an entry by zero-based position and hands it out without adding a reference, so the
// pointer is good only while the list or someone else keeps the object. The output is null on each
// failure that has somewhere to write it.
template <typename Interface>
NTSTATUS GetListed(CKernelList* list, ULONG index, Interface** out) {
    if (!out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    if (!list)
        return STATUS_UNSUCCESSFUL;
    if (index >= ULONG(list->GetCount()))
        return STATUS_INVALID_PARAMETER;
    PVOID data = nullptr;
    if (!list->GetAt(index, &data))
        return STATUS_INVALID_PARAMETER;
    *out = static_cast<Interface*>(data);
    return STATUS_SUCCESS;
}

}  // namespace

CAudioHal::CAudioHal(PUNKNOWN pUnknownOuter) : CUnknown(pUnknownOuter) {}

CAudioHal::~CAudioHal() {
    FreeLists();
    // FreeLists leaves the callback object alone, so the reference Init obtained from
    // ExCreateCallback is given back here.
    if (m_pCallbackObject) {
        ObDereferenceObject(m_pCallbackObject);
        m_pCallbackObject = nullptr;
    }
}

void CAudioHal::DetachStreams() {
    if (!m_pStreams)
        return;
    CKernelList::Node* position = m_pStreams->GetHeadPosition();
    PVOID data = nullptr;
    while (m_pStreams->GetNext(&position, &data)) {
        // The link interface is optional: a stream that does not offer it is skipped. The
        // reference from QueryInterface is dropped again once the owner is detached.
        IStreamOwnerLink* link = nullptr;
        if (data && NT_SUCCESS(static_cast<IStreamEngine*>(data)->QueryInterface(
                        IID_IStreamOwnerLink, reinterpret_cast<void**>(&link))) &&
            link) {
            link->DetachOwner();
            link->Release();
        }
    }
}

void CAudioHal::FreeLists() {
    // Detaching must come first, because it walks the stream list that is released two lines
    // below. A stream with other references survives that release and must no longer point back
    // here.
    DetachStreams();
    ReleaseHalList<IUacEntity>(m_pTerminals);
    ReleaseHalList<IStreamEngine>(m_pStreams);
}

NTSTATUS CAudioHal::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // The class inherits IUnknown along more than one path, so a request for it is answered with
    // the IUsbAudioAdapter base; the same pointer each time keeps COM identity intact.
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IUsbAudioAdapter)) {
        *Object = static_cast<IUsbAudioAdapter*>(this);
    } else if (IsEqualGUID(Interface, IID_IAdapterPowerManagement)) {
        *Object = static_cast<IAdapterPowerManagement*>(this);
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    // This AddRef is the delegating one, so the reference is counted on the outer unknown when the
    // object is aggregated.
    static_cast<IUnknown*>(*Object)->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::GetStreamInformation(ULONG, PVOID Record32) {
    if (!Record32)
        return STATUS_INVALID_PARAMETER;
    // Copies all 32 bytes whatever the index, so the caller's buffer must be at least that large.
    memcpy(Record32, m_StreamInformation, sizeof(m_StreamInformation));
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::FillStreamInformation(ULONG, PVOID, PVOID, PVOID Record32) {
    // The qualified name bypasses virtual dispatch: a derived class that overrides
    // GetStreamInformation does not change this result.
    return CAudioHal::GetStreamInformation(0, Record32);
}

NTSTATUS CAudioHal::GetComponentId(PVOID) {
    return STATUS_INVALID_DEVICE_REQUEST;
}

ULONG CAudioHal::GetStreamCount() {
    return m_pStreams ? ULONG(m_pStreams->GetCount()) : 0;
}

NTSTATUS CAudioHal::GetStream(ULONG Index, IStreamEngine** Engine) {
    return GetListed(m_pStreams, Index, Engine);
}

ULONG CAudioHal::GetTerminalCount() {
    return m_pTerminals ? ULONG(m_pTerminals->GetCount()) : 0;
}

NTSTATUS CAudioHal::GetTerminal(ULONG Index, PUNKNOWN* Terminal) {
    PUACENTITY entity = nullptr;
    // Checked here as well as in GetListed, because GetListed sees only the local variable while
    // Terminal is written even when the lookup fails; it then receives null.
    if (!Terminal)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = GetListed(m_pTerminals, Index, &entity);
    *Terminal = entity;
    return status;
}

NTSTATUS CAudioHal::AddTerminal(PUACENTITY Entity) {
    if (!Entity)
        return STATUS_INVALID_PARAMETER;
    if (!m_pTerminals)
        return STATUS_UNSUCCESSFUL;
    // The list's reference is taken before the entry becomes visible in the list and is taken back
    // if AddTail fails, so a failed call leaves the caller's count as it was.
    Entity->AddRef();
    if (!m_pTerminals->AddTail(Entity)) {
        Entity->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::AddStreamEngine(PSTREAMENGINE Engine) {
    if (!Engine)
        return STATUS_INVALID_PARAMETER;
    if (!m_pStreams)
        return STATUS_UNSUCCESSFUL;
    Engine->AddRef();
    if (!m_pStreams->AddTail(Engine)) {
        Engine->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::FindTerminal(ULONG Id, PUACENTITY* Entity) {
    if (!Entity)
        return STATUS_INVALID_PARAMETER;
    *Entity = nullptr;
    if (!m_pTerminals)
        return STATUS_UNSUCCESSFUL;
    CKernelList::Node* position = m_pTerminals->GetHeadPosition();
    PVOID data = nullptr;
    // The walk does not stop at a match, so with two entities of id 5 the later one overwrites the
    // earlier.
    while (m_pTerminals->GetNext(&position, &data)) {
        auto* entity = static_cast<PUACENTITY>(data);
        if (entity && entity->GetId() == Id)
            *Entity = entity;
    }
    return *Entity ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CAudioHal::Init(PRESOURCELIST, PDEVICE_OBJECT DeviceObject,
                         PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT Pdo) {
    // A second Init on a live object is refused, since it would overwrite the lists. A failed Init
    // frees them, so it can be called again.
    if (m_pTerminals || m_pStreams)
        return STATUS_INVALID_DEVICE_STATE;
    m_pTerminals = NewHalList();
    m_pStreams = NewHalList();
    if (!m_pTerminals || !m_pStreams) {
        FreeLists();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* name = static_cast<PWSTR>(AllocateZeroedPool(kNameBytes, PagedPool, kNameTag));
    if (!name) {
        FreeLists();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The name stays within 98 bytes with its terminator.
    RtlStringCbPrintfW(name, 98, u"\\Callback\\AudioHalAddr%p", static_cast<void*>(this));
    NTSTATUS status = STATUS_SUCCESS;
    // The name contains this object's address, which sets it apart from other live adapters. A
    // callback object left by an earlier failed Init is kept and used again.
    if (!m_pCallbackObject) {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT,
                                   nullptr, nullptr);
        status = ExCreateCallback(&m_pCallbackObject, &attributes, TRUE, TRUE);
        if (!NT_SUCCESS(status))
            m_pCallbackObject = nullptr;
    }
    if (NT_SUCCESS(status)) {
        m_pDeviceObject = DeviceObject;
        m_pLowerDeviceObject = LowerDeviceObject;
        m_pPhysicalDeviceObject = Pdo;
        // Recorded before the device start, so a later report of D0 without a sleep in between
        // counts as no change in PowerChangeState.
        m_PowerState = PowerDeviceD0;
        // The object's own table: derived classes supply the device start and may replace the
        // link step.
        IUsbAudioAdapter* self = this;
        status = self->DeviceStart();
        if (NT_SUCCESS(status))
            status = self->LinkEntities();
    }
    // Covers failures of the callback creation, the device start and the linking alike: objects
    // already listed are detached and released.
    if (!NT_SUCCESS(status))
        FreeLists();
    ExFreePoolWithTag(name, kNameTag);
    return status;
}

NTSTATUS CAudioHal::Start() {
    if (!m_pTerminals)
        return STATUS_SUCCESS;
    CKernelList::Node* position = m_pTerminals->GetHeadPosition();
    PVOID data = nullptr;
    // The entity's own result is not looked at; one entity cannot keep the rest from starting.
    while (m_pTerminals->GetNext(&position, &data))
        static_cast<PUACENTITY>(data)->Start();
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::Stop() {
    if (!m_pTerminals)
        return STATUS_SUCCESS;
    CKernelList::Node* position = m_pTerminals->GetHeadPosition();
    PVOID data = nullptr;
    while (m_pTerminals->GetNext(&position, &data))
        static_cast<PUACENTITY>(data)->Stop();
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context, PVOID* Handle) {
    if (!Handle)
        return STATUS_INVALID_PARAMETER;
    *Handle = nullptr;
    // Without a successful ExCreateCallback in Init there is nothing to register with. The
    // returned handle has to go back through UnregisterCallback.
    if (!m_pCallbackObject || !Function)
        return STATUS_UNSUCCESSFUL;
    PVOID registration = ExRegisterCallback(m_pCallbackObject, Function, Context);
    if (!registration)
        return STATUS_UNSUCCESSFUL;
    *Handle = registration;
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::UnregisterCallback(PVOID Handle) {
    if (Handle)
        ExUnregisterCallback(Handle);
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::ApplyStoredValuesToAll() {
    if (!m_pTerminals)
        return STATUS_SUCCESS;
    CKernelList::Node* position = m_pTerminals->GetHeadPosition();
    PVOID data = nullptr;
    while (m_pTerminals->GetNext(&position, &data)) {
        NTSTATUS status = static_cast<PUACENTITY>(data)->ApplyStoredValues();
        // Entities after the failing one keep their current values. LinkEntities passes the
        // failure on, which makes Init fail; PowerChangeState ignores it.
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

void CAudioHal::AttachChain(IUacSelector* Selector, ULONG SourceId, ULONG Input) {
    // The ids come from the device: a chain of units naming each other (or themselves) as
    // source ends at the first id met again, and never runs longer than the list.
    // Collect the chain from the selector's input upwards, then attach from the top down so
    // that the upper entities are told first.
    ULONG visited[kMaxChainLength];
    PUACENTITY chain[kMaxChainLength];
    ULONG chainLength = 0;
    ULONG id = SourceId;
    // Suppose SourceId is 10, 10 is fed by 11, 11 by 12, and 12 has no source. The loop collects
    // 10 and 11, stops at 12 because its source count is not 1, and the second loop attaches 11,
    // then 10. If 11 named 10 as its source, the third round would find 10 in visited and stop
    // with the same two entries.
    while (chainLength < kMaxChainLength && chainLength < GetTerminalCount()) {
        bool seen = false;
        for (ULONG i = 0; i < chainLength; ++i)
            seen = seen || visited[i] == id;
        if (seen)
            break;
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(FindTerminal(id, &entity)) || entity->GetSourceCount() != 1)
            break;
        visited[chainLength] = id;
        chain[chainLength++] = entity;
        ULONG count = 1;
        ULONG next = 0;
        // The entity is already in the chain at this point, so one whose source cannot be read is
        // still attached and merely ends the climb.
        if (!NT_SUCCESS(entity->GetSourceIds(&count, &next)) || count != 1)
            break;
        id = next;
    }
    while (chainLength > 0) {
        PUACENTITY entity = chain[--chainLength];
        // Stays 0 if the selector cannot report its value.
        ULONG current = 0;
        Selector->GetValue(&current);
        IUacSelectorInput* input = nullptr;
        if (NT_SUCCESS(
                entity->QueryInterface(IID_IUacSelectorInput, reinterpret_cast<void**>(&input))) &&
            input) {
            // An entity without the selector-input interface is passed over, but the others in its
            // chain are still attached. Each child learns both its own input number and the one
            // now selected.
            Selector->AddChild(input);
            input->SetInputNumber(Input);
            input->SetSelectedInput(current);
            input->Release();
        }
    }
}

NTSTATUS CAudioHal::LinkEntities() {
    if (m_pTerminals) {
        CKernelList::Node* position = m_pTerminals->GetHeadPosition();
        PVOID data = nullptr;
        while (m_pTerminals->GetNext(&position, &data)) {
            auto* entity = static_cast<PUACENTITY>(data);
            if (entity->GetKind() != kEntityKindSelector)
                continue;
            ULONG count = entity->GetSourceCount();
            // The ids array has 10 places, so a selector with more inputs is left unlinked instead
            // of being read past the end of the array.
            if (count == 0 || count > kMaxSelectorInputs)
                continue;
            ULONG ids[kMaxSelectorInputs] = {};
            if (!NT_SUCCESS(entity->GetSourceIds(&count, ids)))
                continue;
            IUacSelector* selector = nullptr;
            if (!NT_SUCCESS(entity->QueryInterface(IID_IUacSelector,
                                                   reinterpret_cast<void**>(&selector))) ||
                !selector)
                continue;
            for (ULONG j = 0; j < count; ++j)
                AttachChain(selector, ids[j], j + 1);
            selector->Release();
        }
    }
    // Runs after the links exist, so a selector's children are already attached when its stored
    // value is applied. Its status is the status of the whole link step.
    return ApplyStoredValuesToAll();
}

void CAudioHal::PowerChangeState(POWER_STATE NewState) {
    if (NewState.DeviceState == m_PowerState)
        return;
    // Only a change into D0 restores the values, and it does so before the new state is recorded;
    // during the restore GetPowerState still gives the old state.
    if (NewState.DeviceState == PowerDeviceD0)
        ApplyStoredValuesToAll();
    // Values outside D0 to D3 are not stored, so the last real state stays in place for the next
    // comparison.
    if (NewState.DeviceState >= PowerDeviceD0 && NewState.DeviceState <= PowerDeviceD3)
        m_PowerState = NewState.DeviceState;
}

NTSTATUS CAudioHal::QueryDeviceCapabilities(PDEVICE_CAPABILITIES Capabilities) {
    if (Capabilities)
        Capabilities->SurpriseRemovalOK = 1;
    return STATUS_SUCCESS;
}
