/*
 * Mirrors a terminal's values, jack records and selection in controls, and keeps the selection in
 * the registry. The list controls read through ReadTerminalValues and ReadTerminalJacks;
 * ReloadJacks later swaps fresh records into the array a control owns. The selector's Init fills
 * its list and picks a starting value, and its SetValue moves the terminal, the function and the
 * channel groups, putting the terminal back when a step fails. Init must succeed first, because
 * the other methods work through the terminal pointer it stores.
 */
#include "driver/uac/model/UacTerminalControls.h"

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/uac/controls/UacSettings.h"

namespace uac_terminal_controls_detail {

constexpr ULONG kScratchTag = HX_TAG("UA10");

}  // namespace uac_terminal_controls_detail

// GetValues is given no buffer size, so the count is checked first and Values must have room for
// kMaxValues entries. Count is written only on success.
NTSTATUS CUacTerminalBoundList::ReadTerminalValues(PULONG Count, PULONG Values) {
    if (!m_pTerminal)
        return STATUS_INVALID_PARAMETER;
    ULONG count = 0;
    NTSTATUS status = m_pTerminal->GetCount(&count);
    if (!NT_SUCCESS(status))
        return status;
    if (count < 1 || count > kMaxValues)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = m_pTerminal->GetValues(Values);
    if (NT_SUCCESS(status))
        *Count = count;
    return status;
}

// On success the caller owns the array and frees it with kScratchTag. Both outputs are cleared
// first, so a failure leaves nothing to free. m_pTerminal is used unchecked, so callers test it
// beforehand.
NTSTATUS CUacTerminalBoundList::ReadTerminalJacks(ULONG Index, PULONG Count, JackRecord** Jacks) {
    *Count = 0;
    *Jacks = nullptr;
    ULONG count = 0;
    if (!NT_SUCCESS(m_pTerminal->GetJackCount(&count, Index)))
        return STATUS_INSUFFICIENT_RESOURCES;
    if (count == 0)
        return STATUS_SUCCESS;
    if (count > kMaxJacks)
        count = kMaxJacks;
    const ULONG bytes = count * ULONG(sizeof(JackRecord));
    auto* jacks = static_cast<JackRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, bytes, uac_terminal_controls_detail::kScratchTag));
    if (!jacks)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(jacks, bytes);
    // A failing presence read still fills the records.
    m_pTerminal->GetJackRecords(bytes, jacks, Index);
    *Count = count;
    *Jacks = jacks;
    return STATUS_SUCCESS;
}

// Reads into a temporary array, then copies into the held one, which is reused when the count is
// unchanged. Going from 3 records to 1 frees the old array and allocates a smaller one; going to 0
// leaves a null array. If the read fails, the held records are dropped too.
NTSTATUS CUacTerminalBoundList::ReloadJacks(ULONG Index) {
    ULONG count = 0;
    JackRecord* jacks = nullptr;
    NTSTATUS status = ReadTerminalJacks(Index, &count, &jacks);
    if (!NT_SUCCESS(status)) {
        if (m_pJacks)
            ExFreePoolWithTag(m_pJacks, m_ulJackTag);
        m_pJacks = nullptr;
        m_ulJackCount = 0;
        return status;
    }
    if (count != m_ulJackCount || !m_pJacks) {
        if (m_pJacks)
            ExFreePoolWithTag(m_pJacks, m_ulJackTag);
        m_pJacks = nullptr;
        m_ulJackCount = 0;
        if (count != 0) {
            const ULONG bytes = count * ULONG(sizeof(JackRecord));
            m_pJacks =
                static_cast<JackRecord*>(ExAllocatePoolWithTag(PagedPool, bytes, m_ulJackTag));
            // Pointer and count were reset above, so this exit leaves a consistent empty list.
            if (!m_pJacks) {
                ExFreePoolWithTag(jacks, uac_terminal_controls_detail::kScratchTag);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    if (count != 0)
        RtlCopyMemory(m_pJacks, jacks, count * sizeof(JackRecord));
    m_ulJackCount = count;
    if (jacks)
        ExFreePoolWithTag(jacks, uac_terminal_controls_detail::kScratchTag);
    return STATUS_SUCCESS;
}

NTSTATUS CUacTerminalJackList::Init(IUacTerminal* Terminal, const void* Record32) {
    if (!Terminal)
        return STATUS_INVALID_PARAMETER;
    m_pTerminal = Terminal;
    ULONG values[kMaxValues] = {};
    ULONG count = 0;
    NTSTATUS status = ReadTerminalValues(&count, values);
    if (!NT_SUCCESS(status))
        return status;
    ULONG jackCount = 0;
    JackRecord* jacks = nullptr;
    status = ReadTerminalJacks(0, &jackCount, &jacks);
    if (!NT_SUCCESS(status))
        return status;
    status = CUacListControl::Init(count, values, jackCount, jacks);
    // Freed before the status is looked at, so that a failing base Init does not leak the array.
    if (jacks)
        ExFreePoolWithTag(jacks, uac_terminal_controls_detail::kScratchTag);
    if (!NT_SUCCESS(status))
        return status;
    ULONG current = 0;
    if (NT_SUCCESS(Terminal->GetValue(&current)) && HasValue(current))
        m_ulValue = current;
    SetFeatureRecord(Record32);
    return STATUS_SUCCESS;
}

NTSTATUS CUacTerminalJackList::RefreshFromDevice() {
    if (!m_pTerminal)
        return STATUS_INVALID_DEVICE_STATE;
    ULONG current = 0;
    if (NT_SUCCESS(m_pTerminal->GetValue(&current)) && HasValue(current))
        m_ulValue = current;
    return ReloadJacks(0);
}

// Index picks one value and its jacks: with terminal values 1 and 3, Index 1 gives a list holding
// just 3. The index is kept so that a refresh asks for the same jacks.
NTSTATUS CUacTerminalTypeJacks::Init(IUacTerminal* Terminal, ULONG Index, const void* Record32) {
    if (!Terminal)
        return STATUS_INVALID_PARAMETER;
    m_pTerminal = Terminal;
    m_ulIndex = Index;
    ULONG values[kMaxValues] = {};
    ULONG count = 0;
    NTSTATUS status = ReadTerminalValues(&count, values);
    if (!NT_SUCCESS(status))
        return status;
    if (Index >= count)
        return STATUS_INVALID_PARAMETER;
    ULONG jackCount = 0;
    JackRecord* jacks = nullptr;
    status = ReadTerminalJacks(Index, &jackCount, &jacks);
    if (!NT_SUCCESS(status))
        return status;
    status = CUacListControl::Init(0, 1, &values[Index], jackCount, jacks);
    if (jacks)
        ExFreePoolWithTag(jacks, uac_terminal_controls_detail::kScratchTag);
    if (NT_SUCCESS(status))
        SetFeatureRecord(Record32);
    return status;
}

NTSTATUS CUacTerminalTypeJacks::RefreshFromDevice() {
    if (!m_pTerminal)
        return STATUS_INVALID_DEVICE_STATE;
    return ReloadJacks(m_ulIndex);
}

// The starting value is the registry value stored under m_lId if the terminal lists it, else the
// terminal's current value if listed, else what m_ulValue already held. With types 1 and 3 and the
// terminal on 1, a stored 3 gives 3 but a stored 2 gives 1. The terminal is not switched here;
// ApplyStoredValues does that.
NTSTATUS CUacBoundTerminalSelector::Init(IUacTerminal* Terminal, PDEVICE_OBJECT DeviceObject,
                                         CAudioHal* Function) {
    if (!Terminal || !Function)
        return STATUS_INVALID_PARAMETER;
    m_pTerminal = Terminal;
    m_pDeviceObject = DeviceObject;
    m_pFunction = Function;
    ULONG count = 0;
    NTSTATUS status = Terminal->GetCount(&count);
    if (!NT_SUCCESS(status))
        return status;
    if (count < 1 || count > kMaxValues)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG values[kMaxValues] = {};
    status = Terminal->GetValues(values);
    if (NT_SUCCESS(status))
        status = CUacTerminalSelector::Init(0, count, values);
    if (!NT_SUCCESS(status))
        return status;
    ULONG current = m_ulValue;
    Terminal->GetValue(&current);
    ULONG stored = current;
    // A stored value that is not one of the terminal's types would fail every restore.
    if (NT_SUCCESS(AccessSingleValue(DeviceObject, RegistryRead, m_lId, &stored, sizeof(stored))) &&
        HasValue(stored))
        current = stored;
    if (HasValue(current))
        m_ulValue = current;
    return STATUS_SUCCESS;
}

void CUacBoundTerminalSelector::StoreValue() {
    ULONG value = m_ulValue;
    AccessSingleValue(m_pDeviceObject, RegistryWrite, m_lId, &value, sizeof(value));
}

// The terminal's answer replaces the cached value; if the terminal cannot be read, the cached
// value is returned with success.
NTSTATUS CUacBoundTerminalSelector::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    if (m_pTerminal) {
        ULONG current = 0;
        if (NT_SUCCESS(m_pTerminal->GetValue(&current)))
            m_ulValue = current;
    }
    *Value = m_ulValue;
    return STATUS_SUCCESS;
}

// The terminal switches first, then the family is told the terminal's id, then the channel groups
// get the new value with the family's callback object, and the registry is written last. status
// carries the first failure past the remaining steps to the rollback. Setting the held value again
// returns at once, without any notification.
NTSTATUS CUacBoundTerminalSelector::SetValue(ULONG Value) {
    if (!m_pTerminal || !m_pFunction)
        return STATUS_INVALID_DEVICE_STATE;
    if (Value == m_ulValue)
        return STATUS_SUCCESS;
    const ULONG old = m_ulValue;
    NTSTATUS status = m_pTerminal->SetValue(Value);
    if (NT_SUCCESS(status)) {
        m_ulValue = Value;
        IUacEntity* entity = nullptr;
        status = m_pTerminal->QueryInterface(IID_IUacEntity, reinterpret_cast<void**>(&entity));
        ULONG terminalId = 0;
        if (NT_SUCCESS(status) && entity) {
            terminalId = entity->GetId();
            entity->Release();
        }
        IUsbAudioFamily* family = nullptr;
        if (NT_SUCCESS(status))
            status =
                m_pFunction->QueryInterface(IID_IUsbAudioFamily, reinterpret_cast<void**>(&family));
        if (NT_SUCCESS(status) && !family)
            status = STATUS_UNSUCCESSFUL;
        if (NT_SUCCESS(status)) {
            m_ulPending = 1;
            status = family->OnSelectorChange(terminalId);
        }
        PCALLBACK_OBJECT callback = nullptr;
        if (NT_SUCCESS(status))
            status = family->GetCallbackObject(&callback);
        if (family)
            family->Release();
        if (NT_SUCCESS(status) && m_pChildren) {
            CKernelList::Node* position = m_pChildren->GetHeadPosition();
            PVOID data = nullptr;
            while (NT_SUCCESS(status) && m_pChildren->GetNext(&position, &data))
                status = static_cast<IUacChannelGroup*>(data)->SetGroup(Value, callback);
        }
        if (NT_SUCCESS(status))
            StoreValue();
    }
    if (!NT_SUCCESS(status)) {
        m_ulValue = old;
        m_pTerminal->SetValue(old);
    }
    return status;
}

NTSTATUS CUacBoundTerminalSelector::ApplyStoredValues() {
    if (!m_pTerminal)
        return STATUS_INVALID_DEVICE_STATE;
    // Calls the terminal directly: this class's SetValue would return early, because the value to
    // apply is the one already held.
    return m_pTerminal->SetValue(m_ulValue);
}

NTSTATUS CUacBoundTerminalSelector::RefreshFromDevice() {
    if (!m_pTerminal)
        return STATUS_INVALID_DEVICE_STATE;
    ULONG current = 0;
    NTSTATUS status = m_pTerminal->GetValue(&current);
    if (!NT_SUCCESS(status))
        return status;
    // A changed type is saved and then run through SetValue for its notifications. m_ulValue must
    // still hold the old value at that call, or SetValue would see no change and skip them.
    if (current != m_ulValue) {
        AccessSingleValue(m_pDeviceObject, RegistryWrite, m_lId, &current, sizeof(current));
        SetValue(current);
    }
    m_ulValue = current;
    return STATUS_SUCCESS;
}
