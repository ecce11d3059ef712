/*
 * Models two units with several input pins: one passes on a chosen source, the other stands for
 * their sum. Each Init checks the descriptor, lets the base class take it over, sets id, kind and
 * sources, builds one control and chains it only when all that succeeded. The selector's control
 * reaches its unit through IUacSelector, and the unit turns get and set into one-byte requests.
 * The control keeps the choice in m_ulValue and in the registry.
 */
#include "driver/uac/model/UacSelectorUnit.h"

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/controls/UacListControl.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/controls/UacSettings.h"

namespace uac_selector_unit_detail {

constexpr UCHAR kSelectorCsInterface = 0x24;
constexpr UCHAR kMixerSubtype = 4;
constexpr UCHAR kSelectorSubtype = 5;

// A selector or mixer unit's descriptor: its subtype, at least MinLength bytes, and room for
// them besides its bNrInPins source ids.
bool IsPinUnitDescriptor(const UCHAR* d, UCHAR subtype, ULONG minLength) {
    // The order matters: d[4] is read only after the length is known to cover it. A selector
    // (minLength 6) with 3 pins needs 6 + 3 = 9 bytes, so a length of 8 is refused. This is what
    // lets SetPinSources read bytes 5 to 4 + pins without a check of its own.
    return d && d[0] >= minLength && d[1] == kSelectorCsInterface && d[2] == subtype &&
           ULONG(d[0]) >= minLength + d[4];
}

// The sources baSourceID(1..p) at byte 5, through a paged copy.
NTSTATUS SetPinSources(CUacUnit* unit, const UCHAR* descriptor, ULONG tag) {
    const ULONG pins = descriptor[4];
    // Without pins there is nothing to copy, and a zero-byte allocation is avoided.
    if (pins == 0)
        return unit->SetSourceIds(0, nullptr);
    auto* ids = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, pins * sizeof(ULONG), tag));
    if (!ids)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Widens each one-byte id to the ULONG that SetSourceIds takes.
    for (ULONG i = 0; i < pins; ++i)
        ids[i] = descriptor[5 + i];
    const NTSTATUS status = unit->SetSourceIds(pins, ids);
    ExFreePoolWithTag(ids, tag);
    return status;
}

}  // namespace uac_selector_unit_detail

using namespace uac_selector_unit_detail;

// --- Selector unit -----------------------------------------------------------------------------

NTSTATUS CUacSelectorUnit::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacSelector)) {
        *Object = static_cast<IUacSelector*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacUnit::NonDelegatingQueryInterface(Interface, Object);
}

bool CUacSelectorUnit::IsSelectorDescriptor() const {
    return IsPinUnitDescriptor(m_pDescriptor, kSelectorSubtype, 6);
}

NTSTATUS CUacSelectorUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Function || !Function->GetAudioHal() ||
        !IsPinUnitDescriptor(Descriptor, kSelectorSubtype, 6))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    // Build needs the descriptor and owner from the base Init, because the new control queries
    // this unit and reads the current pin while it is being built.
    status = Build(Function->GetAudioHal());
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CUacSelectorUnit::Build(CAudioHal* Function) {
    SetId(m_pDescriptor[3]);
    SetKind(5);
    NTSTATUS status = SetPinSources(this, m_pDescriptor, kTag);
    if (!NT_SUCCESS(status))
        return status;
    // The terminal count serves as the control's id, which is also the key of its registry value,
    // so the order in which units are built decides which stored value a control gets.
    auto* control =
        new (NonPagedPool, kTag) CUacSelectorControl(LONG(Function->GetTerminalCount()));
    if (!control)
        return STATUS_INSUFFICIENT_RESOURCES;
    control->AddRef();
    status = control->Init(static_cast<IUacEntity*>(this), Function->GetDeviceObject());
    // The control is listed only after its Init succeeded. The release below ends the reference
    // taken here in both cases.
    if (NT_SUCCESS(status))
        status = AddUnitControl(Function, this, control);
    control->Release();
    return status;
}

NTSTATUS CUacSelectorUnit::GetValue(PULONG Value) {
    if (!Value || !IsSelectorDescriptor())
        return STATUS_INVALID_PARAMETER;
    UCHAR wire = 0;
    const SUacRequest request{false, true, kUacGetCur, 0, m_pDescriptor[3]};
    NTSTATUS status = ReadUacExact(m_pOwner, request, &wire, 1);
    if (NT_SUCCESS(status))
        *Value = wire;
    return status;
}

NTSTATUS CUacSelectorUnit::SetValue(ULONG Value) {
    // Pins are numbered from 1. With 3 pins, 0 and 4 are refused before any request is sent.
    if (!IsSelectorDescriptor() || Value == 0 || Value > m_pDescriptor[4])
        return STATUS_INVALID_PARAMETER;
    UCHAR wire = UCHAR(Value);
    const SUacRequest request{false, false, kUacSetCur, 0, m_pDescriptor[3]};
    return SendUacRequest(m_pOwner, request, &wire, 1);
}

NTSTATUS CUacSelectorUnit::GetCount(PULONG Count) {
    if (!Count || !IsSelectorDescriptor())
        return STATUS_INVALID_PARAMETER;
    *Count = m_pDescriptor[4];
    return STATUS_SUCCESS;
}

// --- Selector control --------------------------------------------------------------------------

IUacSelector* CUacSelectorControl::QueryUnitSelector() {
    // The query adds a reference, so a caller that gets a non-null pointer must release it.
    IUacSelector* unit = nullptr;
    if (!m_pUnit ||
        !NT_SUCCESS(m_pUnit->QueryInterface(IID_IUacSelector, reinterpret_cast<void**>(&unit))))
        return nullptr;
    return unit;
}

NTSTATUS CUacSelectorControl::Init(PUNKNOWN Unit, PDEVICE_OBJECT DeviceObject) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    m_pUnit = Unit;
    m_pDeviceObject = DeviceObject;
    IUacSelector* unit = nullptr;
    NTSTATUS status = Unit->QueryInterface(IID_IUacSelector, reinterpret_cast<void**>(&unit));
    if (!NT_SUCCESS(status))
        return status;
    ULONG count = 0;
    status = unit->GetCount(&count);
    if (NT_SUCCESS(status) && count != 0) {
        // Only the number of sources is known at this point, so the ids start as zeros. The count
        // matters at once: SetValue checks its argument against m_ulSourceCount.
        auto* zeros =
            static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), kTag));
        if (!zeros) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            RtlZeroMemory(zeros, count * sizeof(ULONG));
            status = SetSourceIds(count, zeros);
            ExFreePoolWithTag(zeros, kTag);
        }
    } else if (NT_SUCCESS(status)) {
        status = SetSourceIds(0, nullptr);
    }
    if (NT_SUCCESS(status)) {
        ULONG value = 0;
        // The device's value is only the starting point, and an unreadable one counts as 0. The
        // registry read below gets the same variable, so a stored choice replaces it.
        if (!NT_SUCCESS(unit->GetValue(&value)))
            value = 0;
        AccessSingleValue(m_pDeviceObject, RegistryRead, m_lId, &value, sizeof(value));
        // Brings the value into 1 to count. With 3 pins a stored 5 becomes 3 and a 0 becomes 1.
        // The lower limit is applied last, so a unit without pins ends at 1 as well. Nothing is
        // sent to the device here; ApplyStoredValues does that.
        if (value > count)
            value = count;
        if (value == 0)
            value = 1;
        m_ulValue = value;
    }
    unit->Release();
    return status;
}

NTSTATUS CUacSelectorControl::SetValue(ULONG Value) {
    if (Value == 0 || Value > m_ulSourceCount)
        return STATUS_INVALID_PARAMETER;
    IUacSelector* unit = QueryUnitSelector();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    // The device comes first: if it refuses the pin, neither m_ulValue nor the registry changes,
    // and both still name the previous choice.
    NTSTATUS status = unit->SetValue(Value);
    unit->Release();
    if (!NT_SUCCESS(status))
        return status;
    status = CUacControlGroup::SetValue(Value);
    // Saves the value the group now holds, not the argument, so the registry follows m_ulValue.
    ULONG stored = m_ulValue;
    AccessSingleValue(m_pDeviceObject, RegistryWrite, m_lId, &stored, sizeof(stored));
    return status;
}

// Sends the remembered choice through the normal path, which also writes it to the registry again.
NTSTATUS CUacSelectorControl::ApplyStoredValues() {
    return SetValue(m_ulValue);
}

NTSTATUS CUacSelectorControl::RefreshFromDevice() {
    IUacSelector* unit = QueryUnitSelector();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    ULONG value = 0;
    NTSTATUS status = unit->GetValue(&value);
    unit->Release();
    // Takes over the device's choice without storing it in the registry. A failed read leaves
    // m_ulValue as it was.
    if (NT_SUCCESS(status))
        m_ulValue = value;
    return status;
}

// --- Mixer unit --------------------------------------------------------------------------------

NTSTATUS CUacMixerUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    // The mixer's minimum is 10 bytes besides its source ids, so 4 pins need a length of at least
    // 14.
    if (!Function || !Function->GetAudioHal() ||
        !IsPinUnitDescriptor(Descriptor, kMixerSubtype, 10))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    status = Build(Function->GetAudioHal());
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CUacMixerUnit::Build(CAudioHal* Function) {
    SetId(m_pDescriptor[3]);
    SetKind(4);
    NTSTATUS status = SetPinSources(this, m_pDescriptor, kTag);
    if (!NT_SUCCESS(status))
        return status;
    auto* control =
        new (NonPagedPool, kTag) CUacJackListControl(LONG(Function->GetTerminalCount()));
    if (!control)
        return STATUS_INSUFFICIENT_RESOURCES;
    control->AddRef();
    // The sum takes as many sources as the unit; the link step fills them in.
    const ULONG count = GetSourceCount();
    // Stays null for a unit without sources, which makes SetSourceIds get a count of 0 and no
    // array, and skips the free below.
    PULONG zeros = nullptr;
    if (count != 0) {
        zeros = static_cast<PULONG>(
            ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), kSourceScratchTag));
        if (!zeros) {
            // This early return has to drop the control's reference itself, as it bypasses the
            // shared release at the end.
            control->Release();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlZeroMemory(zeros, count * sizeof(ULONG));
    }
    status = control->SetSourceIds(count, zeros);
    if (zeros)
        ExFreePoolWithTag(zeros, kSourceScratchTag);
    if (NT_SUCCESS(status))
        status = AddUnitControl(Function, this, control);
    control->Release();
    return status;
}

// --- Builders ----------------------------------------------------------------------------------

NTSTATUS BuildUacSelectorUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                              ULONG PoolTag, CUacUnit** Unit) {
    // A null Function or Descriptor is caught only by the unit's Init, after the allocation. *Unit
    // is then set although the status is a failure, and the caller still has to release it.
    return BuildHostUnit<CUacSelectorUnit>(Function, Descriptor, PoolTag, Unit, Ordinal);
}

NTSTATUS BuildUacMixerUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                           ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUacMixerUnit>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
