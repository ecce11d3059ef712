/*
 * Represents an Audio Class 2.0 selector unit, whose current input is read and set with one-byte
 * requests to the device. Init checks the descriptor, lets the base take it, records the source
 * ids and adds a selector control that works on this unit. The other methods read the unit's own
 * descriptor, and check it again before use, so they fail cleanly on a unit that was never
 * initialized.
 */
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/model/UacSelectorUnit.h"
#include "driver/uac/uac20/Uac20Units.h"

namespace uac20_selector_unit_detail {

constexpr UCHAR kSelectorCsInterface20 = 0x24;
constexpr UCHAR kSelectorSubtype20 = 5;
constexpr USHORT kSelectorControlValue = 0x0100;

}  // namespace uac20_selector_unit_detail

using namespace uac20_selector_unit_detail;

NTSTATUS CUac20SelectorUnit::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacSelector)) {
        *Object = static_cast<IUacSelector*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacUnit::NonDelegatingQueryInterface(Interface, Object);
}

// Seven bytes are fixed and each pin adds one, so 3 pins need 10 bytes. Callers rely on this
// before they read the id in byte 3 or the pin count in byte 4.
bool CUac20SelectorUnit::IsSelectorDescriptor() const {
    const UCHAR* d = m_pDescriptor;
    return d && d[0] >= 7 && d[1] == kSelectorCsInterface20 && d[2] == kSelectorSubtype20 &&
           ULONG(d[0]) >= 7u + d[4];
}

NTSTATUS CUac20SelectorUnit::GetValue(PULONG Value) {
    if (!Value || !IsSelectorDescriptor())
        return STATUS_INVALID_PARAMETER;
    UCHAR wire = 0;
    const SUacRequest request{false, true, kUac20Cur, kSelectorControlValue, m_pDescriptor[3]};
    const NTSTATUS status = ReadUacExact(m_pOwner, request, &wire, 1);
    if (NT_SUCCESS(status))
        *Value = wire;
    return status;
}

NTSTATUS CUac20SelectorUnit::SetValue(ULONG Value) {
    // Pins count from 1, so 0 is refused without asking the device. The upper limit comes from a
    // byte, so the cast below loses nothing.
    if (!IsSelectorDescriptor() || Value < 1 || Value > m_pDescriptor[4])
        return STATUS_INVALID_PARAMETER;
    UCHAR wire = UCHAR(Value);
    const SUacRequest request{false, false, kUac20Cur, kSelectorControlValue, m_pDescriptor[3]};
    return SendUacRequest(m_pOwner, request, &wire, 1);
}

NTSTATUS CUac20SelectorUnit::GetCount(PULONG Count) {
    if (!Count || !IsSelectorDescriptor())
        return STATUS_INVALID_PARAMETER;
    *Count = m_pDescriptor[4];
    return STATUS_SUCCESS;
}

NTSTATUS CUac20SelectorUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < 7 ||
        Descriptor[1] != kSelectorCsInterface20 || Descriptor[2] != kSelectorSubtype20 ||
        ULONG(Descriptor[0]) < 7u + Descriptor[4])
        return STATUS_INVALID_PARAMETER;
    CAudioHal* function = Function->GetAudioHal();
    NTSTATUS status = CUacUnit::Init(Descriptor, function);
    if (!NT_SUCCESS(status))
        return status;
    SetId(m_pDescriptor[3]);
    SetKind(5);
    const ULONG pins = m_pDescriptor[4];
    if (pins == 0) {
        status = SetSourceIds(0, nullptr);
    } else {
        auto* ids =
            static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, pins * sizeof(ULONG), kTag));
        if (!ids)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The source ids start right after the count byte and are widened from one byte to ULONG.
        for (ULONG i = 0; i < pins; ++i)
            ids[i] = m_pDescriptor[5 + i];
        // The buffer is freed at once, so SetSourceIds must not keep the pointer.
        status = SetSourceIds(pins, ids);
        ExFreePoolWithTag(ids, kTag);
    }
    if (!NT_SUCCESS(status))
        return status;
    auto* control =
        new (NonPagedPool, kTag) CUacSelectorControl(LONG(function->GetTerminalCount()));
    if (!control)
        return STATUS_INSUFFICIENT_RESOURCES;
    control->AddRef();
    // Init comes before the control is added, so one that fails to set up is never registered.
    status = control->Init(static_cast<IUacEntity*>(this), function->GetDeviceObject());
    if (NT_SUCCESS(status))
        status = AddUnitControl(function, this, control);
    // Drops the local reference on success and failure alike; chaining follows only if the control
    // was added.
    control->Release();
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS BuildUac20SelectorUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUac20SelectorUnit>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
