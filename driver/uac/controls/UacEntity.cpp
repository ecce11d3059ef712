/*
 * Gives an audio-class object its identity, its reference count and its own pool copy of the
 * source ids. QueryInterface, AddRef and Release go through the outer unknown to the NonDelegating
 * methods here, which delete the object when the count returns to 0. SetSourceIds replaces the
 * list as a whole and is virtual; the two first-source helpers fall back on it.
 */
#include "driver/uac/controls/UacEntity.h"

#include "driver/uac/controls/UacAssert.h"

CUacEntity::CUacEntity(LONG lId, LONG lKind) : CUnknown(nullptr), m_lId(lId), m_lKind(lKind) {}

CUacEntity::~CUacEntity() {
    FreeSources();
}

void CUacEntity::FreeSources() {
    if (m_pSourceIds)
        ExFreePoolWithTag(m_pSourceIds, kSourceTag);
    m_pSourceIds = nullptr;
    m_ulSourceCount = 0;
}

NTSTATUS CUacEntity::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IUacEntity)) {
        *Object = static_cast<IUacEntity*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

ULONG CUacEntity::NonDelegatingAddRef() {
    UAC_ASSERT(m_lRefCount >= 0);
    return ULONG(InterlockedIncrement(&m_lRefCount));
}

ULONG CUacEntity::NonDelegatingRelease() {
    UAC_ASSERT(m_lRefCount > 0);
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0) {
        // One while the destructor runs, so that a release from inside it cannot recurse.
        m_lRefCount = 1;
        delete this;
    }
    return ULONG(count);
}

// Count is the room in Ids on entry and the number written on return: with 3 sources, 8 becomes 3
// and 2 stays 2.
NTSTATUS CUacEntity::GetSourceIds(PULONG Count, PULONG Ids) {
    if (!Count || !Ids)
        return STATUS_INVALID_PARAMETER;
    if (*Count > m_ulSourceCount)
        *Count = m_ulSourceCount;
    for (ULONG i = 0; i < *Count; ++i)
        Ids[i] = m_pSourceIds[i];
    return STATUS_SUCCESS;
}

NTSTATUS CUacEntity::SetSourceIds(ULONG Count, const ULONG* Ids) {
    if (!Ids && Count != 0)
        return STATUS_INVALID_PARAMETER;
    // The old list goes before the new one is allocated, so a failure from here on leaves the
    // entity without sources, and Ids must not point into the entity's own list.
    FreeSources();
    if (Count == 0)
        return STATUS_SUCCESS;
    if (Count > (~0u) / sizeof(ULONG))
        return STATUS_INVALID_PARAMETER;
    auto* copy =
        static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, Count * sizeof(ULONG), kSourceTag));
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG i = 0; i < Count; ++i)
        copy[i] = Ids[i];
    m_pSourceIds = copy;
    m_ulSourceCount = Count;
    return STATUS_SUCCESS;
}

NTSTATUS CUacEntity::SetFirstSourceId(ULONG Id) {
    if (m_ulSourceCount == 0)
        return SetSourceIds(1, &Id);
    m_pSourceIds[0] = Id;
    return STATUS_SUCCESS;
}

NTSTATUS SetEntityFirstSourceId(IUacEntity* Entity, ULONG Id) {
    if (!Entity)
        return STATUS_INVALID_PARAMETER;
    ULONG count = Entity->GetSourceCount();
    if (count <= 1)
        return Entity->SetSourceIds(1, &Id);
    if (count > 256)
        return STATUS_INVALID_PARAMETER;
    // SetSourceIds takes only a whole list, so the ids are edited in a stack copy; the limit of
    // 256 holds it to 1 KB of kernel stack.
    ULONG ids[256];
    NTSTATUS status = Entity->GetSourceIds(&count, ids);
    if (!NT_SUCCESS(status) || count == 0)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    ids[0] = Id;
    return Entity->SetSourceIds(count, ids);
}
