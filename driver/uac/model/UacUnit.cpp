/*
 * Keeps a unit's controls in a list and wires their source ids, first within a unit and then
 * between units. Init must come before AddControl, which needs the list. Once the controls are
 * added, ChainControls links those of one unit, and LinkUnits swaps source unit ids for the output
 * control ids of those units and hands the result to SetInputSources for the head control.
 */
#include "driver/uac/model/UacUnit.h"

CUacUnit::CUacUnit(LONG lId) : CUacEntity(lId, kEntityKindPlain) {}

// RemoveHead hands back each control so that the reference taken by AddControl is released before
// the list memory goes.
CUacUnit::~CUacUnit() {
    if (m_pDescriptor)
        ExFreePoolWithTag(m_pDescriptor, kTag);
    m_pDescriptor = nullptr;
    if (m_pControls) {
        PVOID data = nullptr;
        while (m_pControls->RemoveHead(&data)) {
            if (data)
                static_cast<IUacEntity*>(data)->Release();
        }
        ExFreePoolWithTag(m_pControls, kTag);
        m_pControls = nullptr;
    }
}

// The descriptor's first byte is its length, so 0 is refused. The members are set only after both
// allocations succeeded, so a failed Init can be repeated; a second Init after a success is
// refused.
NTSTATUS CUacUnit::Init(const UCHAR* Descriptor, IUsbAudioAdapter* Owner) {
    if (!Descriptor || !Owner || Descriptor[0] == 0)
        return STATUS_INVALID_PARAMETER;
    if (m_pDescriptor || m_pControls)
        return STATUS_INVALID_DEVICE_STATE;
    const ULONG length = Descriptor[0];
    auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, length, kTag));
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(copy, Descriptor, length);
    auto* list =
        static_cast<CKernelList*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(CKernelList), kTag));
    if (!list) {
        ExFreePoolWithTag(copy, kTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Pool memory has had no constructor run, so the list must be reset before use.
    list->Reset();
    m_pDescriptor = copy;
    m_pControls = list;
    m_pOwner = Owner;
    return STATUS_SUCCESS;
}

NTSTATUS CUacUnit::OnUnitChange(ULONG, ULONG, PULONG ControlId) {
    if (!ControlId || GetControlCount() != 1)
        return STATUS_UNSUCCESSFUL;
    PVOID data = nullptr;
    if (!m_pControls->GetHeadData(&data) || !data)
        return STATUS_UNSUCCESSFUL;
    *ControlId = static_cast<IUacEntity*>(data)->GetId();
    return STATUS_SUCCESS;
}

NTSTATUS CUacUnit::AddControl(IUacEntity* Control) {
    if (!Control)
        return STATUS_INVALID_PARAMETER;
    if (!m_pControls)
        return STATUS_UNSUCCESSFUL;
    Control->AddRef();
    if (!m_pControls->AddHead(Control)) {
        Control->Release();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacUnit::GetOutputControlId(PULONG Id) {
    if (!Id)
        return STATUS_INVALID_PARAMETER;
    PVOID data = nullptr;
    if (GetControlCount() == 0 || !m_pControls->GetTailData(&data) || !data)
        return STATUS_UNSUCCESSFUL;
    *Id = static_cast<IUacEntity*>(data)->GetId();
    return STATUS_SUCCESS;
}

// A chained kind takes only the first id. A selector or sum takes all of them, but only if the
// count equals its own: one with 2 sources offered 3 ids keeps what it has. Other kinds are left
// alone, also with success.
NTSTATUS CUacUnit::SetInputSources(ULONG Count, const ULONG* Ids) {
    PVOID data = nullptr;
    if (GetControlCount() == 0 || !m_pControls->GetHeadData(&data) || !data)
        return STATUS_UNSUCCESSFUL;
    auto* head = static_cast<IUacEntity*>(data);
    const LONG kind = head->GetKind();
    if (Count == 0 || !Ids)
        return STATUS_SUCCESS;
    if (IsChainedEntityKind(kind))
        SetEntityFirstSourceId(head, Ids[0]);
    else if ((kind == kEntityKindSelector || kind == kEntityKindSum) &&
             Count == head->GetSourceCount())
        head->SetSourceIds(Count, Ids);
    return STATUS_SUCCESS;
}

void CUacUnit::ChainControls() {
    if (GetControlCount() == 0)
        return;
    CKernelList::Node* position = m_pControls->GetHeadPosition();
    PVOID data = nullptr;
    if (!m_pControls->GetNext(&position, &data) || !data)
        return;
    ULONG previous = static_cast<IUacEntity*>(data)->GetId();
    while (m_pControls->GetNext(&position, &data)) {
        auto* control = static_cast<IUacEntity*>(data);
        if (!control)
            continue;
        const LONG kind = control->GetKind();
        if (IsChainedEntityKind(kind))
            SetEntityFirstSourceId(control, previous);
        // After the head, a type list does not become the previous control: with ids 10, 11 (a
        // type list) and 12, a chained 12 gets 10 as its source.
        if (kind != kEntityKindTerminalTypeList)
            previous = control->GetId();
    }
}

NTSTATUS CUacUnit::LinkUnits(CUacUnit* const* Units, ULONG Count) {
    if (!Units && Count != 0)
        return STATUS_INVALID_PARAMETER;
    for (ULONG u = 0; u < Count; ++u) {
        CUacUnit* unit = Units[u];
        if (!unit || unit->GetControlCount() == 0)
            continue;
        ULONG sources[kMaxLinkedSources];
        ULONG sourceCount = unit->GetSourceCount();
        if (sourceCount == 0 || sourceCount > kMaxLinkedSources)
            continue;
        if (!NT_SUCCESS(unit->GetSourceIds(&sourceCount, sources)))
            continue;
        // An id with no matching unit, or whose unit has no controls, stays as it is. With sources
        // 2 and 5, where unit 2 ends in control 14 and unit 5 has no controls, the head control is
        // offered 14 and 5.
        for (ULONG s = 0; s < sourceCount; ++s) {
            CUacUnit* source = nullptr;
            for (ULONG v = 0; v < Count; ++v) {
                if (Units[v] && Units[v]->GetId() == sources[s])
                    source = Units[v];
            }
            ULONG output = 0;
            if (source && NT_SUCCESS(source->GetOutputControlId(&output)))
                sources[s] = output;
        }
        unit->SetInputSources(sourceCount, sources);
    }
    return STATUS_SUCCESS;
}
