/*
 * Answers value, jack and clock queries for both terminals from the stored descriptor and type
 * tables, and refreshes their controls when a change is reported. Init checks the descriptor
 * length before the base class takes over, and the methods here that read m_pDescriptor check it
 * again. Jack records are gated on the connector bit, then left to the base class. The input
 * terminal has one value fixed by its type, while the output terminal can switch types, so its
 * paths update the current type before refreshing the controls.
 */
#include "driver/uac/uac20/Uac20Terminal.h"

#include "driver/core/kernel/UsbRequest.h"

namespace uac20_terminal_detail {

constexpr USHORT kStreaming20 = 0x0101;
// Low bit of the two-bit connector field in bmControls, set when the control is readable. Field
// values 0x04 (read-only) and 0x0C (read and write) both pass the test.
constexpr UCHAR kConnectorBit = 0x04;
constexpr ULONG kSelectorConnector = 2;
constexpr ULONG kSelectorTerminalType = 8;
// Both lengths are lower bounds, so longer descriptors pass. They cover the highest offsets read
// here: byte 14 for input, byte 9 for output.
constexpr ULONG kInputTerminalBytes = 17;
constexpr ULONG kOutputTerminalBytes = 12;

// Every control of a kind (or the first one) re-reads from the device.
bool RefreshControls(CKernelList* controls, LONG kind, bool firstOnly) {
    if (!controls || controls->GetCount() == 0)
        return false;
    IUacEntity* first = nullptr;
    bool any = false;
    CKernelList::Node* position = controls->GetHeadPosition();
    PVOID data = nullptr;
    while (controls->GetNext(&position, &data)) {
        auto* control = static_cast<IUacEntity*>(data);
        if (!control || control->GetKind() != kind)
            continue;
        any = true;
        // There is no break, so each match replaces the one before and the walk ends on the
        // oldest. With matches C, B, A in list order, only A is refreshed.
        if (firstOnly)
            first = control;  // the list runs newest first
        else
            control->RefreshFromDevice();
    }
    if (first)
        first->RefreshFromDevice();
    // True means a control of the kind was found, not that its device read succeeded.
    return any;
}

}  // namespace uac20_terminal_detail

using namespace uac20_terminal_detail;

// Unlisted types fall through to 8. For example, 0x0205 gives 7 and 0x0404 gives 15, but 0x0207
// gives 8.
ULONG Uac20InputTerminalValue(USHORT TerminalType) {
    if (TerminalType == 0x0101)
        return 0;
    if (TerminalType >= 0x0201 && TerminalType <= 0x0206)
        return 7;
    if (TerminalType == 0x0401 || TerminalType == 0x0402)
        return 13;
    if (TerminalType >= 0x0403 && TerminalType <= 0x0405)
        return 15;
    if (TerminalType == 0x0603)
        return 6;
    if (TerminalType == 0x0605)
        return 3;
    return 8;
}

// --- Input terminal ----------------------------------------------------------------------------

NTSTATUS CUac20InputTerminal::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // The cast selects the IUacClockLink base, whose vtable the caller will use; the reference
    // taken here is the caller's to release.
    if (IsEqualGUID(Interface, IID_IUacClockLink)) {
        *Object = static_cast<IUacClockLink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacInputTerminal::NonDelegatingQueryInterface(Interface, Object);
}

bool CUac20InputTerminal::HasConnectorControl() const {
    return m_pDescriptor && m_pDescriptor[0] >= kInputTerminalBytes &&
           (m_pDescriptor[14] & kConnectorBit) != 0;
}

NTSTATUS CUac20InputTerminal::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || Descriptor[0] < kInputTerminalBytes)
        return STATUS_INVALID_PARAMETER;
    return CUacInputTerminal::Init(Descriptor, Function);
}

NTSTATUS CUac20InputTerminal::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    *Value = Uac20InputTerminalValue(GetTerminalType());
    return STATUS_SUCCESS;
}

// Nothing is sent or stored: the value follows from the terminal type, so only that same value is
// accepted.
NTSTATUS CUac20InputTerminal::SetValue(ULONG Value) {
    return Value == Uac20InputTerminalValue(GetTerminalType()) ? STATUS_SUCCESS
                                                               : STATUS_INVALID_PARAMETER;
}

NTSTATUS CUac20InputTerminal::GetJackRecords(ULONG BufferSize, JackRecord* Buffer,
                                             ULONG ValueIndex) {
    if (!HasConnectorControl())
        return STATUS_INVALID_PARAMETER;
    return CUacInputTerminal::GetJackRecords(BufferSize, Buffer, ValueIndex);
}

NTSTATUS CUac20InputTerminal::GetClockSourceId(PULONG Id) {
    // Byte 2 is the descriptor subtype, 2 for an input terminal; it fixes the layout that puts the
    // clock source id at byte 7.
    if (!Id || !m_pDescriptor || m_pDescriptor[2] != 2 || m_pDescriptor[0] < kInputTerminalBytes)
        return STATUS_INVALID_PARAMETER;
    *Id = m_pDescriptor[7];
    return STATUS_SUCCESS;
}

NTSTATUS CUac20InputTerminal::OnUnitChange(ULONG Selector, ULONG Channel, PULONG ControlId) {
    if (Selector != kSelectorConnector || Channel != 0)
        return STATUS_UNSUCCESSFUL;
    IUacEntity* control = FindControl(kEntityKindPlain);
    if (!control)
        return STATUS_UNSUCCESSFUL;
    control->RefreshFromDevice();
    // ControlId is optional, and is written only after a control was found and refreshed.
    if (ControlId)
        *ControlId = control->GetId();
    return STATUS_SUCCESS;
}

// --- Output terminal ---------------------------------------------------------------------------

NTSTATUS CUac20OutputTerminal::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacClockLink)) {
        *Object = static_cast<IUacClockLink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacOutputTerminal::NonDelegatingQueryInterface(Interface, Object);
}

bool CUac20OutputTerminal::HasConnectorControl() const {
    return m_pDescriptor && m_pDescriptor[0] >= kOutputTerminalBytes &&
           (m_pDescriptor[9] & kConnectorBit) != 0;
}

NTSTATUS CUac20OutputTerminal::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || Descriptor[0] < kOutputTerminalBytes)
        return STATUS_INVALID_PARAMETER;
    return CUacOutputTerminal::Init(Descriptor, Function);
}

NTSTATUS CUac20OutputTerminal::GetClockSourceId(PULONG Id) {
    // Subtype 3 is an output terminal. Its source id takes byte 7, so the clock source id sits at
    // byte 8.
    if (!Id || !m_pDescriptor || m_pDescriptor[2] != 3 || m_pDescriptor[0] < kOutputTerminalBytes)
        return STATUS_INVALID_PARAMETER;
    *Id = m_pDescriptor[8];
    return STATUS_SUCCESS;
}

void CUac20OutputTerminal::RefreshKind(LONG Kind, bool FirstOnly) {
    RefreshControls(m_pControls, Kind, FirstOnly);
}

NTSTATUS CUac20OutputTerminal::SetValue(ULONG Value) {
    // Starting at the count marks "not found", which also makes an empty table fail.
    ULONG index = m_ulTypeCount;
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        if (m_pTypeCodes[i] == Value) {
            index = i;
            break;
        }
    }
    if (index == m_ulTypeCount)
        return STATUS_UNSUCCESSFUL;
    // m_pTypeCodes and m_pTerminalTypes run in parallel: the caller's code is matched in one, and
    // the device gets the terminal type at the same index of the other.
    SendTypeSelect(m_pTerminalTypes[index]);
    m_ulCurrentType = Value;
    StoreCurrentType();
    RefreshKind(kEntityKindTerminalTypeList, false);
    return STATUS_SUCCESS;
}

NTSTATUS CUac20OutputTerminal::GetJackCount(PULONG Count, ULONG ValueIndex) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    // This test precedes the index check, so a terminal without jacks reports 0 and success even
    // for an out-of-range ValueIndex.
    if (GetTerminalType() == kStreaming20 || !HasConnectorControl()) {
        *Count = 0;
        return STATUS_SUCCESS;
    }
    if (ValueIndex >= m_ulTypeCount)
        return STATUS_INVALID_PARAMETER;
    *Count = m_pJackCounts[ValueIndex];
    return STATUS_SUCCESS;
}

NTSTATUS CUac20OutputTerminal::GetJackRecords(ULONG BufferSize, JackRecord* Buffer,
                                              ULONG ValueIndex) {
    if (!HasConnectorControl())
        return STATUS_INVALID_PARAMETER;
    return CUacOutputTerminal::GetJackRecords(BufferSize, Buffer, ValueIndex);
}

NTSTATUS CUac20OutputTerminal::OnUnitChange(ULONG Selector, ULONG, PULONG) {
    if (Selector != kSelectorConnector && Selector != kSelectorTerminalType)
        return STATUS_UNSUCCESSFUL;
    if (!m_pOwner)
        return STATUS_INVALID_DEVICE_STATE;
    IUsbRequest* usb = nullptr;
    NTSTATUS status = m_pOwner->QueryInterface(IID_IUsbRequest, reinterpret_cast<void**>(&usb));
    // A successful query that yields a null pointer must still return an error, so it becomes
    // STATUS_INVALID_DEVICE_STATE.
    if (!NT_SUCCESS(status) || !usb)
        return NT_SUCCESS(status) ? STATUS_INVALID_DEVICE_STATE : status;
    // The query only tests that the interface is available; usb is not used after this.
    usb->Release();
    if (Selector == kSelectorTerminalType) {
        USHORT active = 0;
        status = ReadActiveType(&active);
        // A failed read returns before the new type is stored and before any control is refreshed.
        if (!NT_SUCCESS(status))
            return status;
        m_ulCurrentType = TerminalTypeToOutputCode(active);
        StoreCurrentType();
    }
    // Reached for both selectors, so a connector change refreshes the type lists too, without
    // reading the active type.
    RefreshKind(kEntityKindTerminalSelector, true);
    RefreshKind(kEntityKindTerminalTypeList, false);
    return STATUS_SUCCESS;
}

// --- Builders ----------------------------------------------------------------------------------

NTSTATUS BuildUac20InputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                 ULONG PoolTag, CUacUnit** Unit) {
    // Ordinal goes last here, although it comes before PoolTag in this function's own parameters.
    return BuildHostUnit<CUac20InputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal);
}

NTSTATUS BuildUac20OutputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                  ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUac20OutputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
