/*
 * Answers for one current value out of a copied list, with jack records and a feature record
 * beside it. Init copies the caller's arrays, makes the first value current and resets the
 * sources; SetValue then accepts only listed values. The sum node builds its own one-entry list
 * whenever its sources are set, and reports a different kind and no sources while hidden. The
 * terminal selector passes a changed value on to its children as their group, and needs its own
 * Init before children can be added.
 */
#include "driver/uac/controls/UacListControl.h"

CUacListControl::~CUacListControl() {
    if (m_pValues)
        ExFreePoolWithTag(m_pValues, kTag);
    // The tag has to match the one the records were allocated with, so SetJackTag belongs before
    // Init.
    if (m_pJacks)
        ExFreePoolWithTag(m_pJacks, m_ulJackTag);
}

NTSTATUS CUacListControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacTerminal)) {
        *Object = static_cast<IUacTerminal*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacEntity::NonDelegatingQueryInterface(Interface, Object);
}

bool CUacListControl::HasValue(ULONG Value) const {
    for (ULONG i = 0; i < m_ulValueCount; ++i) {
        if (m_pValues[i] == Value)
            return true;
    }
    return false;
}

NTSTATUS CUacListControl::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    *Value = m_ulValue;
    return STATUS_SUCCESS;
}

NTSTATUS CUacListControl::GetCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = m_ulValueCount;
    return STATUS_SUCCESS;
}

// Values must have room for GetCount entries, at most kMaxValues; no size is passed to check it.
NTSTATUS CUacListControl::GetValues(PULONG Values) {
    if (!Values)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < m_ulValueCount; ++i)
        Values[i] = m_pValues[i];
    return STATUS_SUCCESS;
}

NTSTATUS CUacListControl::SetValue(ULONG Value) {
    if (m_ulValueCount == 0 || !HasValue(Value))
        return STATUS_INVALID_PARAMETER;
    m_ulValue = Value;
    return STATUS_SUCCESS;
}

// The value index is ignored here and in GetJackRecords: the same records go with every value of
// the list.
NTSTATUS CUacListControl::GetJackCount(PULONG Count, ULONG) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = m_ulJackCount;
    return STATUS_SUCCESS;
}

NTSTATUS CUacListControl::GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG) {
    if (BufferSize == 0 || !Buffer || !m_pJacks || m_ulJackCount == 0)
        return STATUS_INVALID_PARAMETER;
    // BufferSize is in bytes. A smaller buffer gets a cut-off copy, which may end inside a record,
    // and a larger one is filled only as far as the records reach; both return success.
    const ULONG available = m_ulJackCount * ULONG(sizeof(JackRecord));
    RtlCopyMemory(Buffer, m_pJacks, BufferSize < available ? BufferSize : available);
    return STATUS_SUCCESS;
}

NTSTATUS CUacListControl::GetDeviceFeatureRecord(PVOID Record32) {
    if (!Record32)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Record32, m_FeatureRecord, sizeof(m_FeatureRecord));
    return STATUS_SUCCESS;
}

void CUacListControl::SetFeatureRecord(const void* Record32) {
    if (Record32)
        RtlCopyMemory(m_FeatureRecord, Record32, sizeof(m_FeatureRecord));
}

NTSTATUS CUacListControl::CopyValues(ULONG ValueCount, const ULONG* Values) {
    if (ValueCount < 1 || ValueCount > kMaxValues || !Values)
        return STATUS_INVALID_PARAMETER;
    // The new array is allocated before the old one is freed, so a failure leaves the list and the
    // current value as they were.
    auto* values =
        static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, ValueCount * sizeof(ULONG), kTag));
    if (!values)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(values, Values, ValueCount * sizeof(ULONG));
    if (m_pValues)
        ExFreePoolWithTag(m_pValues, kTag);
    m_pValues = values;
    m_ulValueCount = ValueCount;
    m_ulValue = Values[0];
    return STATUS_SUCCESS;
}

NTSTATUS CUacListControl::Init(ULONG ValueCount, const ULONG* Values, ULONG JackCount,
                               const JackRecord* Jacks) {
    // The jack arguments have to be refused here, before CopyValues replaces the old list.
    if (ValueCount < 1 || ValueCount > kMaxValues || !Values || JackCount > kMaxJacks ||
        (JackCount != 0 && !Jacks))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CopyValues(ValueCount, Values);
    if (!NT_SUCCESS(status))
        return status;
    if (m_pJacks)
        ExFreePoolWithTag(m_pJacks, m_ulJackTag);
    // Cleared before the allocation, so that a failure leaves the new values with no jacks and no
    // pointer to freed records.
    m_pJacks = nullptr;
    m_ulJackCount = 0;
    if (JackCount != 0) {
        const ULONG bytes = JackCount * ULONG(sizeof(JackRecord));
        m_pJacks = static_cast<JackRecord*>(ExAllocatePoolWithTag(PagedPool, bytes, m_ulJackTag));
        if (!m_pJacks)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(m_pJacks, Jacks, bytes);
        m_ulJackCount = JackCount;
    }
    // Must name the base class: CUacJackListControl overrides SetSourceIds and calls this Init
    // from it, so a virtual call would recurse.
    CUacEntity::SetSourceIds(0, nullptr);
    return STATUS_SUCCESS;
}

NTSTATUS CUacListControl::Init(ULONG SourceId, ULONG ValueCount, const ULONG* Values,
                               ULONG JackCount, const JackRecord* Jacks) {
    NTSTATUS status = Init(ValueCount, Values, JackCount, Jacks);
    if (!NT_SUCCESS(status))
        return status;
    return CUacEntity::SetSourceIds(1, &SourceId);
}

NTSTATUS CUacJackListControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacHideNode)) {
        *Object = static_cast<IUacHideNode*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    // Only a hidden sum node stands as a jack element.
    if (IsEqualGUID(Interface, IID_IUacTerminal) && !m_ulHidden) {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    return CUacListControl::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CUacJackListControl::SetSourceIds(ULONG Count, const ULONG* Ids) {
    if (!Ids && Count != 0)
        return STATUS_INVALID_PARAMETER;
    static const ULONG kSumValue = 16;
    static const JackRecord kSumJack = {3, 0, 7, 14, 1, 1, 0, 1, 0};
    // Has to come before the sources are stored, because Init clears them.
    NTSTATUS status = CUacListControl::Init(1, &kSumValue, 1, &kSumJack);
    if (!NT_SUCCESS(status))
        return status;
    return CUacEntity::SetSourceIds(Count, Ids);
}

NTSTATUS CUacJackListControl::GetSourceIds(PULONG Count, PULONG Ids) {
    if (!Count || !Ids)
        return STATUS_INVALID_PARAMETER;
    // Agrees with GetSourceCount, which is 0 while hidden. The stored ids remain, so Hide(0)
    // brings them back.
    if (m_ulHidden) {
        *Count = 0;
        return STATUS_SUCCESS;
    }
    return CUacEntity::GetSourceIds(Count, Ids);
}

NTSTATUS CUacJackListControl::Hide(ULONG Hidden) {
    // The kind has to change along with the flag, which also switches the sources and the
    // IUacTerminal answer.
    m_ulHidden = Hidden;
    m_lKind = Hidden ? LONG(kEntityKindPlain) : LONG(kEntityKindSum);
    return STATUS_SUCCESS;
}

CUacTerminalSelector::~CUacTerminalSelector() {
    if (m_pChildren) {
        // The list owns one reference per child, taken in AddChild. The list object itself was
        // placed in pool memory, so it is freed by tag and not with delete.
        PVOID data = nullptr;
        while (m_pChildren->RemoveHead(&data)) {
            if (data)
                static_cast<IUacChannelGroup*>(data)->Release();
        }
        ExFreePoolWithTag(m_pChildren, kTag);
    }
}

NTSTATUS CUacTerminalSelector::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacTerminalSelector)) {
        *Object = static_cast<IUacTerminalSelector*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacListControl::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CUacTerminalSelector::SetValue(ULONG Value) {
    if (m_ulValueCount == 0 || !HasValue(Value))
        return STATUS_INVALID_PARAMETER;
    // Choosing the current value again sets no pending flag and does not call the children.
    if (Value == m_ulValue)
        return STATUS_SUCCESS;
    m_ulValue = Value;
    m_ulPending = 1;
    // The value serves as the group number, with no callback object. A child's failure ends the
    // loop, but the new value and the pending flag stay and the call succeeds.
    if (m_pChildren) {
        CKernelList::Node* position = m_pChildren->GetHeadPosition();
        PVOID data = nullptr;
        while (m_pChildren->GetNext(&position, &data)) {
            if (!NT_SUCCESS(static_cast<IUacChannelGroup*>(data)->SetGroup(Value, nullptr)))
                break;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacTerminalSelector::AddChild(IUacChannelGroup* Child) {
    if (!Child)
        return STATUS_INVALID_PARAMETER;
    if (!m_pChildren)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The reference is taken before the child enters the list and given back if the list cannot
    // grow.
    Child->AddRef();
    if (!m_pChildren->AddTail(Child)) {
        Child->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacTerminalSelector::Init(ULONG SourceId, ULONG ValueCount, const ULONG* Values) {
    NTSTATUS status = CopyValues(ValueCount, Values);
    if (!NT_SUCCESS(status))
        return status;
    // The list is created once, so a repeated Init keeps the children already added; they are not
    // told that the first value is current again.
    if (!m_pChildren) {
        m_pChildren = static_cast<CKernelList*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(CKernelList), kTag));
        if (!m_pChildren)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Pool memory comes without a constructor call, so the list has to be reset before its
        // first use.
        m_pChildren->Reset();
    }
    return CUacEntity::SetSourceIds(1, &SourceId);
}
