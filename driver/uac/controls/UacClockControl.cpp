/*
 * Holds a clock's list of rates and its current rate, and lets several streams share the clock
 * while they agree on that rate. Init copies the list, and GetCount gives the capacity GetValues
 * needs. A stream claims a rate with HoldRate and gives it up with ReleaseRate; the claim goes
 * through the virtual SetValue, so in the bound control it reaches the entity.
 */
#include "driver/uac/controls/UacClockControl.h"

CUacClockControl::~CUacClockControl() {
    if (m_pValues)
        ExFreePoolWithTag(m_pValues, kTag);
}

NTSTATUS CUacClockControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacClock)) {
        *Object = static_cast<IUacClock*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacEntity::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CUacClockControl::GetValues(PULONG Count, PULONG Values) {
    // Count brings in the buffer's capacity and takes out the number of rates; if the capacity is
    // too small, it is left unchanged.
    if (!Count || !Values || *Count < m_ulCount)
        return STATUS_INVALID_PARAMETER;
    *Count = m_ulCount;
    for (ULONG i = 0; i < m_ulCount; ++i)
        Values[i] = m_pValues[i];
    return STATUS_SUCCESS;
}

NTSTATUS CUacClockControl::GetCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = m_ulCount;
    return STATUS_SUCCESS;
}

NTSTATUS CUacClockControl::SetValue(ULONG Value) {
    m_ulValue = Value;
    return STATUS_SUCCESS;
}

NTSTATUS CUacClockControl::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    *Value = m_ulValue;
    return STATUS_SUCCESS;
}

NTSTATUS CUacClockControl::HoldRate(ULONG Rate) {
    KeWaitForSingleObject(&m_HoldMutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_NO_MATCH;
    // With one holder at 48000, a request for 44100 gets STATUS_NO_MATCH and SetValue is not
    // called, while a second 48000 raises the count to 2. A failed call adds no holder, so it must
    // not be paired with ReleaseRate.
    if (m_ulHolders == 0 || Rate == m_ulHeldRate) {
        // Sent again for a holder that reselects its interface: the device may have lost it.
        status = SetValue(Rate);
        if (NT_SUCCESS(status)) {
            m_ulHeldRate = Rate;
            ++m_ulHolders;
        }
    }
    KeReleaseMutex(&m_HoldMutex, FALSE);
    return status;
}

void CUacClockControl::ReleaseRate() {
    KeWaitForSingleObject(&m_HoldMutex, Executive, KernelMode, FALSE, nullptr);
    // Without this test an unmatched release would wrap the count, and HoldRate would then refuse
    // every rate but the last held one.
    if (m_ulHolders != 0)
        --m_ulHolders;
    KeReleaseMutex(&m_HoldMutex, FALSE);
}

NTSTATUS CUacClockControl::Init(ULONG Count, const ULONG* Values) {
    if (Count > kMaxValues || !Values)
        return STATUS_INSUFFICIENT_RESOURCES;
    PULONG copy = nullptr;
    if (Count != 0) {
        copy =
            static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, Count * sizeof(ULONG), kTag));
        if (!copy)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(copy, Values, Count * sizeof(ULONG));
    }
    // The old list is freed only once the new copy exists, so a failed allocation leaves it in
    // place.
    if (m_pValues)
        ExFreePoolWithTag(m_pValues, kTag);
    m_pValues = copy;
    m_ulCount = Count;
    CUacEntity::SetSourceIds(0, nullptr);
    return STATUS_SUCCESS;
}

NTSTATUS CUacBoundClockControl::SetValue(ULONG Value) {
    if (!m_pEntity)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = m_pEntity->SetValue(Value);
    if (NT_SUCCESS(status))
        m_ulValue = Value;
    return status;
}
