/*
 * Keeps the selected input of a selector and tells its attached children about each change.
 * SetSourceIds comes first, because it creates the child list that AddChild needs and supplies the
 * sources that SetValue checks against. The list holds a reference on each child until the
 * destructor releases it.
 */
#include "driver/uac/controls/UacControlGroup.h"

CUacControlGroup::~CUacControlGroup() {
    if (m_pChildren) {
        PVOID data = nullptr;
        while (m_pChildren->RemoveHead(&data)) {
            if (data)
                static_cast<IUacSelectorInput*>(data)->Release();
        }
        ExFreePoolWithTag(m_pChildren, kTag);
    }
}

NTSTATUS CUacControlGroup::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacSelector)) {
        *Object = static_cast<IUacSelector*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacEntity::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CUacControlGroup::SetSourceIds(ULONG Count, const ULONG* Ids) {
    if (!m_pChildren) {
        m_pChildren = static_cast<CKernelList*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(CKernelList), kTag));
        if (!m_pChildren)
            return STATUS_UNSUCCESSFUL;
        // Pool memory arrives without a constructor having run, so the list has to be reset before
        // its first use.
        m_pChildren->Reset();
    }
    return CUacEntity::SetSourceIds(Count, Ids);
}

NTSTATUS CUacControlGroup::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    *Value = m_ulValue;
    return STATUS_SUCCESS;
}

// Children hear of a change twice: OnSelectionChanging while GetValue still returns the old input,
// then SetSelectedInput once the new one is stored. A failing child ends only the pass it is in;
// the selection still changes and the call succeeds. With 3 sources, 1 to 3 are accepted.
NTSTATUS CUacControlGroup::SetValue(ULONG Value) {
    // Inputs are numbered from 1.
    if (Value == 0 || Value > m_ulSourceCount)
        return STATUS_INVALID_PARAMETER;
    const ULONG old = m_ulValue;
    PVOID data = nullptr;
    if (m_pChildren) {
        CKernelList::Node* position = m_pChildren->GetHeadPosition();
        while (m_pChildren->GetNext(&position, &data)) {
            if (!NT_SUCCESS(static_cast<IUacSelectorInput*>(data)->OnSelectionChanging(Value, old)))
                break;
        }
    }
    m_ulValue = Value;
    if (m_pChildren) {
        CKernelList::Node* position = m_pChildren->GetHeadPosition();
        while (m_pChildren->GetNext(&position, &data)) {
            if (!NT_SUCCESS(static_cast<IUacSelectorInput*>(data)->SetSelectedInput(Value)))
                break;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacControlGroup::GetCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = m_ulSourceCount;
    return STATUS_SUCCESS;
}

NTSTATUS CUacControlGroup::AddChild(IUacSelectorInput* Child) {
    if (!Child)
        return STATUS_INVALID_PARAMETER;
    if (!m_pChildren)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The reference is taken before the child enters the list, so no entry exists without one, and
    // it is dropped again if adding fails.
    Child->AddRef();
    if (!m_pChildren->AddTail(Child)) {
        Child->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}
