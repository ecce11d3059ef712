/*
 * Keeps one byte per channel for a switch and one LONG per channel for a level, in pool blocks the
 * objects own and free in their destructors. Init has to succeed first: until then Get and Set
 * refuse every index because there is no block. Once it has succeeded, a further Init is refused,
 * since replacing the block would leak the old one. The group stored by SetGroup goes into the
 * count that GetChannelCount reports, while Get and Set still check indices against the full
 * count.
 */
#include "driver/uac/controls/UacChannelControl.h"

CUacChannelControl::~CUacChannelControl() {
    if (m_pFlags)
        ExFreePoolWithTag(m_pFlags, m_ulFlagsTag);
}

NTSTATUS CUacChannelControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // The interfaces are separate bases, so each pointer has to come from its own cast; the
    // address of one base would give callers of the other the wrong function table.
    if (IsEqualGUID(Interface, IID_IUacSwitch)) {
        *Object = static_cast<IUacSwitch*>(this);
    } else if (IsEqualGUID(Interface, IID_IUacChannelGroup)) {
        *Object = static_cast<IUacChannelGroup*>(this);
    } else {
        return CUacEntity::NonDelegatingQueryInterface(Interface, Object);
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CUacChannelControl::Get(ULONG Channel, PUCHAR Value) {
    // The spare last entry stays out of reach here: with 2 channels, indices 0 and 1 pass and 2 is
    // refused.
    if (!Value || !m_pFlags || Channel >= m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    *Value = m_pFlags[Channel];
    return STATUS_SUCCESS;
}

NTSTATUS CUacChannelControl::Set(ULONG Channel, UCHAR Value) {
    if (!m_pFlags || Channel >= m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    m_pFlags[Channel] = Value;
    return STATUS_SUCCESS;
}

NTSTATUS CUacChannelControl::GetChannelCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = ChannelCountForGroup(m_ulGroup, m_ulChannelCount);
    return STATUS_SUCCESS;
}

NTSTATUS CUacChannelControl::InitFlags(ULONG SourceId, ULONG ChannelCount, ULONG Bytes, ULONG Tag) {
    // The count is tested first, so ChannelCount + 1 cannot wrap; 255 channels need at least 256
    // bytes.
    if (ChannelCount > kUacMaxChannels || Bytes < ChannelCount + 1)
        return STATUS_INVALID_PARAMETER;
    if (m_pFlags)
        return STATUS_INVALID_DEVICE_STATE;
    auto* flags = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, Bytes, Tag));
    if (!flags)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(flags, Bytes);
    // The members are filled in only after this succeeds, so the failure path can free the block
    // without leaving m_pFlags pointing at it.
    if (!NT_SUCCESS(SetSourceIds(1, &SourceId))) {
        ExFreePoolWithTag(flags, Tag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_pFlags = flags;
    // Kept for the destructor, which must free the block under the tag it was allocated with, and
    // that need not be kTag.
    m_ulFlagsTag = Tag;
    m_ulChannelCount = ChannelCount;
    return STATUS_SUCCESS;
}

NTSTATUS CUacChannelControl::Init(ULONG SourceId, ULONG ChannelCount) {
    if (ChannelCount > kUacMaxChannels)
        return STATUS_INVALID_PARAMETER;
    return InitFlags(SourceId, ChannelCount, ChannelCount + 1, kTag);
}

NTSTATUS CUacChannelControl::SetGroup(ULONG Group, PCALLBACK_OBJECT) {
    m_ulGroup = Group;
    return STATUS_SUCCESS;
}

CUacLevelControl::~CUacLevelControl() {
    if (m_pLevels)
        ExFreePoolWithTag(m_pLevels, kTag);
}

NTSTATUS CUacLevelControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacLevel)) {
        *Object = static_cast<IUacLevel*>(this);
    } else if (IsEqualGUID(Interface, IID_IUacChannelGroup)) {
        *Object = static_cast<IUacChannelGroup*>(this);
    } else {
        return CUacEntity::NonDelegatingQueryInterface(Interface, Object);
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CUacLevelControl::Get(ULONG Channel, PLONG Level) {
    // Unlike the switch, an index equal to the count is accepted: with 2 channels, 0 to 2 are
    // valid, matching the count + 1 entries that Init allocates.
    if (!Level || !m_pLevels || Channel > m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    *Level = m_pLevels[Channel];
    return STATUS_SUCCESS;
}

NTSTATUS CUacLevelControl::Set(ULONG Channel, LONG Level) {
    if (!m_pLevels || Channel > m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    m_pLevels[Channel] = Level;
    return STATUS_SUCCESS;
}

NTSTATUS CUacLevelControl::GetRange(PLONG Maximum, PLONG Minimum, PLONG Resolution) {
    if (!Maximum || !Minimum || !Resolution)
        return STATUS_INVALID_PARAMETER;
    *Maximum = m_lMaximum;
    *Minimum = m_lMinimum;
    *Resolution = m_lResolution;
    return STATUS_SUCCESS;
}

NTSTATUS CUacLevelControl::GetChannelCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = ChannelCountForGroup(m_ulGroup, m_ulChannelCount);
    return STATUS_SUCCESS;
}

NTSTATUS CUacLevelControl::Init(ULONG SourceId, ULONG ChannelCount, LONG Maximum, LONG Minimum,
                                LONG Resolution) {
    if (ChannelCount > kUacMaxChannels)
        return STATUS_INVALID_PARAMETER;
    if (m_pLevels)
        return STATUS_INVALID_DEVICE_STATE;
    const ULONG bytes = (ChannelCount + 1) * sizeof(LONG);
    // The levels are pageable, unlike the switch's flags, so Get and Set must run below
    // DISPATCH_LEVEL. For 255 channels the block is 256 * 4 = 1024 bytes.
    auto* levels = static_cast<PLONG>(ExAllocatePoolWithTag(PagedPool, bytes, kTag));
    if (!levels)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(levels, bytes);
    if (!NT_SUCCESS(SetSourceIds(1, &SourceId))) {
        ExFreePoolWithTag(levels, kTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_pLevels = levels;
    m_ulChannelCount = ChannelCount;
    m_lMaximum = Maximum;
    m_lMinimum = Minimum;
    m_lResolution = Resolution;
    return STATUS_SUCCESS;
}

NTSTATUS CUacLevelControl::SetGroup(ULONG Group, PCALLBACK_OBJECT) {
    m_ulGroup = Group;
    return STATUS_SUCCESS;
}
