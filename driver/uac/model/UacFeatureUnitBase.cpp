/*
 * Brings a feature unit up from its descriptor and then answers channel count, switch and level
 * calls on it. Init copies the descriptor, fetches the optional control block and has the derived
 * class build its controls, in that order, because selector lookups depend on both. Each later get
 * or set maps the channel index to a request number through the derived class, converts the value
 * and goes through Transfer to the owner. Current values are not cached here.
 */
#include "driver/uac/model/UacFeatureUnitBase.h"

#include "driver/uac/model/UacRequest.h"

namespace uac_feature_unit_base_detail {

constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kSubtype = 6;
constexpr LONG kUnitKind = 6;
constexpr ULONG kLengthOffset = 16;
constexpr ULONG kControlSizeOffset = 18;

}  // namespace uac_feature_unit_base_detail

namespace base_detail = uac_feature_unit_base_detail;

bool FeatureLevelIsByte(ULONG Selector) {
    return Selector == kFeatureBass || Selector == kFeatureMid || Selector == kFeatureTreble;
}

// The result is in 1/65536 dB for both forms. A byte of 0x04 is 1 dB and gives 4 * 16384 = 65536;
// a word of 0xFF00 is -256, or -1 dB, and gives -65536. The signed casts must come before the
// scaling, or negative levels would turn large and positive.
LONG FeatureLevelFromWire(ULONG Selector, const UCHAR* Wire) {
    if (FeatureLevelIsByte(Selector))
        return LONG(static_cast<signed char>(Wire[0])) * 16384;
    const auto word = static_cast<SHORT>(USHORT(Wire[0] | Wire[1] << 8));
    return LONG(word) * 256;
}

void FeatureLevelToWire(ULONG Selector, LONG Level, PUCHAR Wire) {
    if (FeatureLevelIsByte(Selector)) {
        // Undoes the factor 16384 and rounds down, so -1 becomes 0xFF, a quarter dB below zero.
        // One byte spans -32 to 31.75 dB, so Level has to lie within that.
        Wire[0] = UCHAR(Level >> 14);
        return;
    }
    // Silence has its own wire code and is not scaled. Other levels lose their low 8 bits: 65536
    // goes out as 0x0100, low byte first.
    const USHORT word = Level == kLevelSilence ? USHORT(0x8000) : USHORT(Level >> 8);
    Wire[0] = UCHAR(word);
    Wire[1] = UCHAR(word >> 8);
}

CUacFeatureUnitBase::~CUacFeatureUnitBase() {
    FreeControlBlock();
}

// The tag has to be the one ReadControlBlock allocated with. Clearing both fields lets the call be
// repeated and makes HasControlBlock false again.
void CUacFeatureUnitBase::FreeControlBlock() {
    if (m_pControlBlock)
        ExFreePoolWithTag(m_pControlBlock, m_Form.BlockTag);
    m_pControlBlock = nullptr;
    m_ulBlockLength = 0;
}

NTSTATUS CUacFeatureUnitBase::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUacUnitSwitch)) {
        *Object = static_cast<IUacUnitSwitch*>(this);
    } else if (IsEqualGUID(Interface, IID_IUacUnitLevel)) {
        *Object = static_cast<IUacUnitLevel*>(this);
    } else {
        return CUacUnit::NonDelegatingQueryInterface(Interface, Object);
    }
    AddRef();
    return STATUS_SUCCESS;
}

bool CUacFeatureUnitBase::HasSelector(ULONG Selector) const {
    const ULONG entries = EntryCount(Selector);
    for (ULONG e = 0; e < entries; ++e) {
        if (EntryPresent(e, Selector))
            return true;
    }
    return false;
}

// The master counts only when no entry past it has the selector. A master and two channels that
// all have volume give 2, not 3; the master alone gives 1. When no entry has it, *Count becomes 0
// and the call fails.
NTSTATUS CUacFeatureUnitBase::GetChannelCount(ULONG Selector, PULONG Count) {
    if (!Count || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    if (IsVendorSelector(Selector) && !m_pControlBlock)
        return STATUS_INVALID_PARAMETER;
    const ULONG entries = EntryCount(Selector);
    ULONG count = 0;
    for (ULONG e = 1; e < entries; ++e) {
        if (EntryPresent(e, Selector))
            ++count;
    }
    if (count == 0 && EntryPresent(0, Selector))
        count = 1;
    *Count = count;
    return count == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// With a count of 2, channels 0 and 1 become entries 1 and 2, and channel 2 is refused.
NTSTATUS CUacFeatureUnitBase::ChannelEntry(ULONG Selector, ULONG Channel, PULONG Count,
                                           PULONG Entry) {
    const NTSTATUS status = GetChannelCount(Selector, Count);
    if (!NT_SUCCESS(status))
        return status;
    if (Channel >= *Count)
        return STATUS_INVALID_PARAMETER;
    *Entry = *Count > 1 ? Channel + 1 : Channel;
    return STATUS_SUCCESS;
}

ULONG CUacFeatureUnitBase::RangeEntry(ULONG Selector, ULONG Count) const {
    for (ULONG e = 1; e <= Count; ++e) {
        if (EntryPresent(e, Selector))
            return e;
    }
    return 0;
}

NTSTATUS CUacFeatureUnitBase::Transfer(ULONG Selector, bool In, UCHAR Request, ULONG Number,
                                       PUCHAR Data, ULONG Length) {
    // The value field holds the selector in its high byte and the number in its low byte: volume
    // (2) on number 1 is 0x0201. Byte 3 is the unit id.
    const SUacRequest request{IsVendorRequest(Selector), In, Request,
                              USHORT((Selector & 0xFF) << 8 | (Number & 0xFF)), m_pDescriptor[3]};
    if (!In)
        return SendUacRequest(m_pOwner, request, Data, Length);
    // A reply shorter than the value is no value.
    return ReadUacExact(m_pOwner, request, Data, Length);
}

NTSTATUS CUacFeatureUnitBase::GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, EChannelUse::ReadSwitch, &number);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire = 0;
    status = Transfer(Selector, true, m_Form.GetCur, number, &wire, 1);
    if (NT_SUCCESS(status))
        *Value = wire;
    return status;
}

NTSTATUS CUacFeatureUnitBase::SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) {
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, EChannelUse::WriteSwitch, &number);
    if (!NT_SUCCESS(status))
        return status;
    return Transfer(Selector, false, m_Form.SetCur, number, &Value, 1);
}

NTSTATUS CUacFeatureUnitBase::GetLevel(ULONG Selector, ULONG Channel, PLONG Level) {
    if (!Level)
        return STATUS_INVALID_PARAMETER;
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, EChannelUse::ReadLevel, &number);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    const ULONG length = FeatureLevelIsByte(Selector) ? 1 : 2;
    status = Transfer(Selector, true, m_Form.GetCur, number, wire, length);
    if (NT_SUCCESS(status))
        *Level = FeatureLevelFromWire(Selector, wire);
    return status;
}

NTSTATUS CUacFeatureUnitBase::SetLevel(ULONG Selector, ULONG Channel, LONG Level) {
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, EChannelUse::WriteLevel, &number);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    FeatureLevelToWire(Selector, Level, wire);
    return Transfer(Selector, false, m_Form.SetCur, number, wire,
                    FeatureLevelIsByte(Selector) ? 1 : 2);
}

// A failure here is not reported: the unit simply has no block, Init goes on, and GetChannelCount
// refuses vendor selectors. The length is read first because it sizes the buffer for the second
// read, which starts at offset 0.
void CUacFeatureUnitBase::ReadControlBlock() {
    // The block's length sits at offset 16 of the unit's memory space.
    const SUacRequest lengthRequest{false, true, m_Form.MemRequest,
                                    USHORT(base_detail::kLengthOffset), m_pDescriptor[3]};
    UCHAR lengthBytes[2] = {};
    if (!NT_SUCCESS(ReadUacExact(m_pOwner, lengthRequest, lengthBytes, sizeof(lengthBytes))))
        return;
    const ULONG length = ULONG(lengthBytes[0] | lengthBytes[1] << 8);
    // A block without room for the master's bitmap has no entries: it is no block.
    if (length < m_Form.MinControlBlock)
        return;
    auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, m_Form.BlockTag));
    if (!block)
        return;
    RtlZeroMemory(block, length);
    const SUacRequest blockRequest{false, true, m_Form.MemRequest, 0, m_pDescriptor[3]};
    ULONG moved = 0;
    const NTSTATUS status = SendUacRequest(m_pOwner, blockRequest, block, length, &moved);
    // Only what the device sent is the block.
    if (!NT_SUCCESS(status) || moved < m_Form.MinControlBlock ||
        (m_Form.SizedBlock && block[base_detail::kControlSizeOffset] == 0)) {
        ExFreePoolWithTag(block, m_Form.BlockTag);
        return;
    }
    m_pControlBlock = block;
    // The second read may come back short, so the received size is kept, not the announced one: 40
    // bytes announced and 30 sent give 30. Lookups must stay below it.
    m_ulBlockLength = moved;
}

NTSTATUS CUacFeatureUnitBase::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() ||
        Descriptor[0] < m_Form.MinDescriptor || Descriptor[1] != base_detail::kCsInterface ||
        Descriptor[2] != base_detail::kSubtype)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    if (!IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    // Has to come before BuildControls, since HasSelector finds vendor selectors through this
    // block and their rows would otherwise be skipped.
    if (ReadsControlBlock())
        ReadControlBlock();
    status = BuildControls(Function->GetAudioHal());
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CUacFeatureUnitBase::BuildControlRows(IUsbAudioAdapter* Function,
                                               std::span<const SFeatureControlRow> Rows, ULONG Tag,
                                               bool AllocationFails) {
    if (!Function || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    // The owner of every unit is the CAudioHal part of its function.
    auto* function = static_cast<CAudioHal*>(Function);
    SetId(m_pDescriptor[3]);
    SetKind(base_detail::kUnitKind);
    const ULONG source = m_pDescriptor[4];
    NTSTATUS status = SetSourceIds(1, &source);
    if (!NT_SUCCESS(status))
        return status;
    // Ids continue from the function's terminal count. With a count of 7 the first control gets 7;
    // a skipped row uses up no id, so the next control gets 8.
    SFeatureControlSite site{static_cast<IUacEntity*>(this), function->GetDeviceObject(),
                             LONG(function->GetTerminalCount()), Tag};
    for (const SFeatureControlRow& row : Rows) {
        const bool required = row.Selector == kFeatureMute;
        if (!HasSelector(row.Selector)) {
            if (required)
                return STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        IUacEntity* control = nullptr;
        status = row.Make(site, row.Kind, row.Selector, &control);
        // Null means the allocation failed. A control whose Init failed does come back, with the
        // failing status, and that fails the unit after the release below.
        if (!control) {
            if (required || AllocationFails)
                return STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        if (NT_SUCCESS(status))
            status = AddUnitControl(function, this, control);
        if (NT_SUCCESS(status))
            OnControlAdded(row, control);
        // Gives up the maker's reference on success and failure alike, once OnControlAdded is done
        // with the pointer.
        control->Release();
        if (!NT_SUCCESS(status))
            return status;
        ++site.Id;
    }
    return STATUS_SUCCESS;
}
