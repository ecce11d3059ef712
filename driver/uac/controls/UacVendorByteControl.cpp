/*
 * Holds one byte of a unit and moves it between the device, m_Value and the registry. Init takes
 * the device's byte, then a stored one over it, and does not write to the device;
 * ApplyStoredValues later sends the byte through SetValue. SetValue and RefreshFromDevice hold the
 * mutex across the device access, the update of m_Value and the store, so that two of them cannot
 * interleave. The two change flags go from 0 to 1 here and return to 0 only in Init.
 */
#include "driver/uac/controls/UacVendorByteControl.h"

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/controls/UacSettings.h"

static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

NTSTATUS CUacVendorByteControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacVendorControl)) {
        *Object = static_cast<IUacVendorControl*>(this);
    } else if (IsEqualGUID(Interface, IID_ITerminalEventSink)) {
        *Object = static_cast<ITerminalEventSink*>(this);
    } else {
        return CUacEntity::NonDelegatingQueryInterface(Interface, Object);
    }
    AddRef();
    return STATUS_SUCCESS;
}

IUacUnitSwitch* CUacVendorByteControl::QueryUnitSwitch() {
    IUacUnitSwitch* unit = nullptr;
    if (!m_pUnit ||
        !NT_SUCCESS(m_pUnit->QueryInterface(IID_IUacUnitSwitch, reinterpret_cast<void**>(&unit))))
        return nullptr;
    return unit;
}

// Both callers hold m_Mutex, so m_Value cannot change between its update and this write.
void CUacVendorByteControl::StoreValue() {
    AccessSingleValue(m_pDeviceObject, RegistryWrite, m_lId, &m_Value, 1);
}

NTSTATUS CUacVendorByteControl::Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    m_pUnit = Unit;
    m_ulSelector = Selector;
    m_pDeviceObject = DeviceObject;
    m_lChanged = 0;
    m_lHostChanged = 0;
    IUacUnitSwitch* unit = nullptr;
    NTSTATUS status = Unit->QueryInterface(IID_IUacUnitSwitch, reinterpret_cast<void**>(&unit));
    if (!NT_SUCCESS(status))
        return status;
    UCHAR value = 0;
    // A failed read is not an error: m_Value keeps what it had, 0 on a new object, and the stored
    // value may still replace it.
    if (NT_SUCCESS(unit->GetSwitch(Selector, 0, &value)))
        m_Value = value;
    unit->Release();
    AccessSingleValue(m_pDeviceObject, RegistryRead, m_lId, &m_Value, 1);
    return Init(0);
}

NTSTATUS CUacVendorByteControl::Init(ULONG SourceId) {
    return SetSourceIds(1, &SourceId);
}

NTSTATUS CUacVendorByteControl::ApplyStoredValues() {
    UCHAR value;
    // SetValue locks the mutex itself, so the byte is copied out and the lock dropped before the
    // call.
    m_Mutex.Lock();
    value = m_Value;
    m_Mutex.Unlock();
    // A device refusal does not stop the restore of the other entities.
    SetValue(value);
    return STATUS_SUCCESS;
}

NTSTATUS CUacVendorByteControl::RefreshFromDevice() {
    m_Mutex.Lock();
    NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
    if (IUacUnitSwitch* unit = QueryUnitSwitch()) {
        UCHAR value = 0;
        status = unit->GetSwitch(m_ulSelector, 0, &value);
        unit->Release();
        if (NT_SUCCESS(status)) {
            m_Value = value;
            // m_lHostChanged stays as it is, because this value came from the device and not from
            // the host.
            InterlockedCompareExchange(&m_lChanged, 1, 0);
            StoreValue();
        }
    }
    m_Mutex.Unlock();
    return status;
}

NTSTATUS CUacVendorByteControl::GetNodeName(PVOID Name16) {
    if (!Name16)
        return STATUS_INVALID_PARAMETER;
    // Copies all 16 bytes with no length check, so the caller's buffer must have room for them.
    RtlCopyMemory(Name16, m_NodeName, sizeof(m_NodeName));
    return STATUS_SUCCESS;
}

NTSTATUS CUacVendorByteControl::SetValue(UCHAR Value) {
    m_Mutex.Lock();
    NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
    if (IUacUnitSwitch* unit = QueryUnitSwitch()) {
        status = unit->SetSwitch(m_ulSelector, 0, Value);
        unit->Release();
        // The flags record that a host set reached the unit, whatever its answer; the byte and the
        // stored value follow only on success.
        InterlockedCompareExchange(&m_lChanged, 1, 0);
        InterlockedCompareExchange(&m_lHostChanged, 1, 0);
        if (NT_SUCCESS(status)) {
            m_Value = Value;
            StoreValue();
        }
    }
    m_Mutex.Unlock();
    return status;
}

NTSTATUS CUacVendorByteControl::GetValue(PUCHAR Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    m_Mutex.Lock();
    *Value = m_Value;
    m_Mutex.Unlock();
    return STATUS_SUCCESS;
}

NTSTATUS CUacVendorByteControl::GetParameter(PULONG Parameter) {
    if (!Parameter)
        return STATUS_INVALID_PARAMETER;
    *Parameter = m_ulParameter;
    return STATUS_SUCCESS;
}

NTSTATUS CUacVendorByteControl::OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) {
    // Copies the full 40 bytes whatever cbSize says, so the caller must pass a complete
    // WAVEFORMATEXTENSIBLE. A null format keeps the previous one.
    if (Format)
        RtlCopyMemory(&m_StreamFormat, Format, sizeof(m_StreamFormat));
    return STATUS_SUCCESS;
}
