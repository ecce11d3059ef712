/*
 * Keeps one byte per channel in m_pFlags and moves it between a unit's switch and the registry.
 * Init fills the bytes from the device, lets stored values replace them and does not write to the
 * device. ApplyStoredValues and SetGroup send the bytes out through the virtual Set, so a
 * subclass's rule for refusals holds there too. RefreshFromDevice goes the other way, from the
 * device to the bytes and the registry.
 */
#include "driver/uac/controls/UacUnitChannelControl.h"

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/controls/UacSettings.h"

void NotifyControlChange(PCALLBACK_OBJECT CallbackObject, ULONG ControlId) {
    if (!CallbackObject)
        return;
    // The record lives on this stack, and ExNotifyCallback runs the registered routines before it
    // returns, so a routine that needs the data later must copy it.
    StreamNotification record = MakeUnitChangeNotification(ControlId);
    ExNotifyCallback(CallbackObject, &record, nullptr);
}

// Returns a reference that the caller must release, or null when there is no unit or it does not
// offer the interface.
IUacUnitSwitch* CUacUnitChannelControl::QueryUnitSwitch() {
    IUacUnitSwitch* unit = nullptr;
    if (!m_pUnit ||
        !NT_SUCCESS(m_pUnit->QueryInterface(IID_IUacUnitSwitch, reinterpret_cast<void**>(&unit))))
        return nullptr;
    return unit;
}

void CUacUnitChannelControl::StoreChannel(ULONG Channel) {
    AccessChannelValue(m_pDeviceObject, RegistryWrite, m_lId, m_ulGroup, Channel,
                       &m_pFlags[Channel], 1);
}

NTSTATUS CUacUnitChannelControl::Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    m_pUnit = Unit;
    m_ulSelector = Selector;
    m_pDeviceObject = DeviceObject;
    IUacUnitSwitch* unit = nullptr;
    NTSTATUS status = Unit->QueryInterface(IID_IUacUnitSwitch, reinterpret_cast<void**>(&unit));
    if (!NT_SUCCESS(status))
        return status;
    ULONG channels = 0;
    status = unit->GetChannelCount(Selector, &channels);
    // The loop below depends on m_ulChannelCount and m_pFlags, so the base init has to succeed
    // first.
    if (NT_SUCCESS(status))
        status = CUacChannelControl::Init(0, channels);
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < m_ulChannelCount; ++i) {
            UCHAR value = 0;
            if (!NT_SUCCESS(unit->GetSwitch(Selector, i, &value)))
                value = 0;
            // value already holds the device's byte, or 0 if that read failed, and a missing
            // stored value leaves it so. Device 1 with stored 0 gives 0; device 1 with nothing
            // stored stays 1.
            AccessChannelValue(m_pDeviceObject, RegistryRead, m_lId, m_ulGroup, i, &value, 1);
            m_pFlags[i] = value;
        }
    }
    unit->Release();
    return status;
}

NTSTATUS CUacUnitChannelControl::Set(ULONG Channel, UCHAR Value) {
    if (!m_pFlags || Channel >= m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
    if (IUacUnitSwitch* unit = QueryUnitSwitch()) {
        status = unit->SetSwitch(m_ulSelector, Channel, Value);
        unit->Release();
    }
    // Done whatever the status, so a later ApplyStoredValues sends the wanted value again.
    m_pFlags[Channel] = Value;
    StoreChannel(Channel);
    return status;
}

NTSTATUS CUacUnitChannelControl::SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) {
    // Must come before the loop: the group is part of the value name for both the read here and
    // the write in Set.
    m_ulGroup = Group;
    ULONG count = 0;
    GetChannelCount(&count);
    for (ULONG i = 0; i < count && m_pFlags; ++i) {
        // Starting from the current byte means that a group with nothing stored takes over the old
        // group's value, which Set then sends to the device.
        UCHAR value = m_pFlags[i];
        AccessChannelValue(m_pDeviceObject, RegistryRead, m_lId, m_ulGroup, i, &value, 1);
        Set(i, value);
    }
    NotifyControlChange(CallbackObject, GetId());
    return STATUS_SUCCESS;
}

NTSTATUS CUacUnitChannelControl::ApplyStoredValues() {
    if (!m_pFlags || m_ulChannelCount == 0)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < m_ulChannelCount; ++i)
        Set(i, m_pFlags[i]);
    return STATUS_SUCCESS;
}

NTSTATUS CUacUnitChannelControl::RefreshFromDevice() {
    IUacUnitSwitch* unit = QueryUnitSwitch();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_ulChannelCount && m_pFlags; ++i) {
        UCHAR value = 0;
        status = unit->GetSwitch(m_ulSelector, i, &value);
        // Channels before the failing one are already updated and stored; the rest keep their old
        // bytes.
        if (!NT_SUCCESS(status))
            break;
        m_pFlags[i] = value;
        StoreChannel(i);
    }
    unit->Release();
    return status;
}

NTSTATUS CUacUnitChannelControlEx::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacSelectorInput)) {
        *Object = static_cast<IUacSelectorInput*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacUnitChannelControl::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CUacUnitChannelControlEx::SetSelectedInput(ULONG Value) {
    if (Value != m_ulSelectedInput)
        m_ulSelectedInput = Value;
    return STATUS_SUCCESS;
}

NTSTATUS CUacUnitChannelControlEx::SetInputNumber(ULONG Number) {
    m_ulInputNumber = Number;
    return STATUS_SUCCESS;
}

NTSTATUS CUacCheckedSwitchControl::Set(ULONG Channel, UCHAR Value) {
    if (!m_pFlags || Channel >= m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    // Asked for before any state changes, so an unreachable unit leaves the byte and the stored
    // value as they were.
    IUacUnitSwitch* unit = QueryUnitSwitch();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = unit->SetSwitch(m_ulSelector, Channel, Value);
    unit->Release();
    if (NT_SUCCESS(status)) {
        m_pFlags[Channel] = Value;
        StoreChannel(Channel);
    }
    return status;
}
