#include "driver/uac/model/UacFeatureUnit.h"

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/controls/UacUnitChannelControl.h"
#include "driver/uac/controls/UacVendorByteControl.h"

namespace uac_feature_unit_detail {

constexpr UCHAR kFeatureCsInterface = 0x24;
constexpr UCHAR kFeatureSubtype = 6;
constexpr ULONG kBlockLengthOffset = 16;
constexpr ULONG kBlockControlSizeOffset = 18;
constexpr ULONG kBlockFirstEntry = 19;

// Which selectors get a control, in the build order.
enum class EControl { Switch, Level, Tone, Vendor };
struct SSelectorRow {
    ULONG selector;
    LONG kind;
    EControl control;
};
constexpr SSelectorRow kSelectorRows[] = {
    {kFeatureMute, kEntityKindMute, EControl::Switch},
    {kFeatureVolume, kEntityKindVolume, EControl::Level},
    {kFeatureBass, kEntityKindBass, EControl::Tone},
    {kFeatureMid, kEntityKindMid, EControl::Tone},
    {kFeatureTreble, kEntityKindTreble, EControl::Tone},
    {kFeatureAutomaticGain, kEntityKindAutomaticGain, EControl::Switch},
    {kFeatureLoudness, kEntityKindLoudness, EControl::Switch},
    {kFeatureVendorFirst, kEntityKindVendorByte, EControl::Vendor},
    {kFeatureVendorSecond, kEntityKindVendorByte, EControl::Vendor},
};

ULONG SelectorBit(ULONG selector) {
    return ((selector & 0x7F) - 1) & 31;
}

}  // namespace uac_feature_unit_detail

using namespace uac_feature_unit_detail;

bool FeatureLevelIsByte(ULONG Selector) {
    return Selector == kFeatureBass || Selector == kFeatureMid || Selector == kFeatureTreble;
}

LONG FeatureLevelFromWire(ULONG Selector, const UCHAR* Wire) {
    if (FeatureLevelIsByte(Selector))
        return LONG(static_cast<signed char>(Wire[0])) * 16384;
    const auto word = static_cast<SHORT>(USHORT(Wire[0] | Wire[1] << 8));
    return LONG(word) * 256;
}

void FeatureLevelToWire(ULONG Selector, LONG Level, PUCHAR Wire) {
    if (FeatureLevelIsByte(Selector)) {
        Wire[0] = UCHAR(Level >> 14);
        return;
    }
    const USHORT word = Level == kLevelSilence ? USHORT(0x8000) : USHORT(Level >> 8);
    Wire[0] = UCHAR(word);
    Wire[1] = UCHAR(word >> 8);
}

ULONG FeatureUsbChannel(ULONG Entry) {
    switch (Entry) {
        case 5:
            return 7;
        case 6:
            return 8;
        case 7:
            return 5;
        case 8:
            return 6;
        default:
            return Entry;
    }
}

CUacFeatureUnit::~CUacFeatureUnit() {
    FreeControlBlock();
}

void CUacFeatureUnit::FreeControlBlock() {
    if (m_pControlBlock)
        ExFreePoolWithTag(m_pControlBlock, kTag);
    m_pControlBlock = nullptr;
    m_ulBlockLength = 0;
}

NTSTATUS CUacFeatureUnit::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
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

bool CUacFeatureUnit::IsFeatureDescriptor() const {
    const UCHAR* d = m_pDescriptor;
    // The walk's validation table guarantees these; a unit built elsewhere checks them again.
    return d && d[0] >= 8 && d[1] == kFeatureCsInterface && d[2] == kFeatureSubtype && d[5] != 0 &&
           ULONG(d[0]) >= 7u + d[5];
}

ULONG CUacFeatureUnit::ClassEntryCount() const {
    if (!IsFeatureDescriptor())
        return 0;
    return (ULONG(m_pDescriptor[0]) - 7) / m_pDescriptor[5];
}

bool CUacFeatureUnit::ClassEntryHas(ULONG Entry, ULONG Selector) const {
    if (Entry >= ClassEntryCount())
        return false;
    const ULONG size = m_pDescriptor[5];
    const UCHAR* entry = m_pDescriptor + 6 + Entry * size;
    const ULONG bits = size == 1 ? entry[0] : ULONG(entry[0] | entry[1] << 8);
    return (bits >> SelectorBit(Selector) & 1) != 0;
}

ULONG CUacFeatureUnit::VendorEntryCount() const {
    if (!m_pControlBlock)
        return 0;
    const ULONG size = m_pControlBlock[kBlockControlSizeOffset];
    return size == 0 ? 0 : (m_ulBlockLength - kBlockFirstEntry) / size;
}

bool CUacFeatureUnit::VendorEntryHas(ULONG Entry, ULONG Selector) const {
    if (!m_pControlBlock || m_pControlBlock[kBlockControlSizeOffset] != 2 ||
        Entry >= VendorEntryCount())
        return false;
    const UCHAR* entry = m_pControlBlock + kBlockFirstEntry + 2 * Entry;
    const ULONG bits = ULONG(entry[0] | entry[1] << 8);
    return (bits >> SelectorBit(Selector) & 1) != 0;
}

bool CUacFeatureUnit::EntryHas(ULONG Entry, ULONG Selector) const {
    return IsVendorSelector(Selector) ? VendorEntryHas(Entry, Selector)
                                      : ClassEntryHas(Entry, Selector);
}

bool CUacFeatureUnit::HasSelector(ULONG Selector) const {
    const ULONG entries = IsVendorSelector(Selector) ? VendorEntryCount() : ClassEntryCount();
    for (ULONG e = 0; e < entries; ++e) {
        if (EntryHas(e, Selector))
            return true;
    }
    return false;
}

NTSTATUS CUacFeatureUnit::GetChannelCount(ULONG Selector, PULONG Count) {
    if (!Count || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    ULONG entries = 0;
    if (IsVendorSelector(Selector)) {
        if (!m_pControlBlock)
            return STATUS_INVALID_PARAMETER;
        entries = VendorEntryCount();
    } else {
        entries = ClassEntryCount();
    }
    ULONG count = 0;
    for (ULONG e = 1; e < entries; ++e) {
        if (EntryHas(e, Selector))
            ++count;
    }
    if (count == 0 && EntryHas(0, Selector))
        count = 1;
    *Count = count;
    return count == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS CUacFeatureUnit::MapChannel(ULONG Selector, ULONG Channel, bool SkipBitmap,
                                     PULONG UsbChannel) {
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(Selector, &count);
    if (!NT_SUCCESS(status))
        return status;
    if (Channel >= count)
        return STATUS_INVALID_PARAMETER;
    ULONG entry = count > 1 ? Channel + 1 : Channel;
    if (!SkipBitmap) {
        if (!EntryHas(entry, Selector)) {
            if (count == 1 && EntryHas(entry + 1, Selector))
                ++entry;
            else
                return STATUS_INVALID_PARAMETER;
        }
    }
    *UsbChannel = FeatureUsbChannel(entry);
    return STATUS_SUCCESS;
}

NTSTATUS CUacFeatureUnit::Transfer(ULONG Selector, bool In, UCHAR Request, ULONG UsbChannel,
                                   PUCHAR Data, ULONG Length) {
    const SUacRequest request{IsVendorSelector(Selector), In, Request,
                              USHORT((Selector & 0xFF) << 8 | (UsbChannel & 0xFF)),
                              m_pDescriptor[3]};
    if (!In)
        return SendUacRequest(m_pOwner, request, Data, Length);
    // A reply shorter than the value is no value.
    return ReadUacExact(m_pOwner, request, Data, Length);
}

NTSTATUS CUacFeatureUnit::GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    ULONG usb = 0;
    NTSTATUS status = MapChannel(Selector, Channel, false, &usb);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire = 0;
    status = Transfer(Selector, true, kUacGetCur, usb, &wire, 1);
    if (NT_SUCCESS(status))
        *Value = wire;
    return status;
}

NTSTATUS CUacFeatureUnit::SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) {
    ULONG usb = 0;
    NTSTATUS status = MapChannel(Selector, Channel, false, &usb);
    if (!NT_SUCCESS(status))
        return status;
    return Transfer(Selector, false, kUacSetCur, usb, &Value, 1);
}

NTSTATUS CUacFeatureUnit::GetLevel(ULONG Selector, ULONG Channel, PLONG Level) {
    if (!Level)
        return STATUS_INVALID_PARAMETER;
    const bool skip = IsVendorSelector(Selector) && IsFeatureDescriptor() && m_pDescriptor[5] != 2;
    ULONG usb = 0;
    NTSTATUS status = MapChannel(Selector, Channel, skip, &usb);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    const ULONG length = FeatureLevelIsByte(Selector) ? 1 : 2;
    status = Transfer(Selector, true, kUacGetCur, usb, wire, length);
    if (NT_SUCCESS(status))
        *Level = FeatureLevelFromWire(Selector, wire);
    return status;
}

NTSTATUS CUacFeatureUnit::SetLevel(ULONG Selector, ULONG Channel, LONG Level) {
    const bool skip = IsVendorSelector(Selector) && IsFeatureDescriptor() && m_pDescriptor[5] != 2;
    ULONG usb = 0;
    NTSTATUS status = MapChannel(Selector, Channel, skip, &usb);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    FeatureLevelToWire(Selector, Level, wire);
    return Transfer(Selector, false, kUacSetCur, usb, wire, FeatureLevelIsByte(Selector) ? 1 : 2);
}

LONG CUacFeatureUnit::LevelAsRead(ULONG Selector, LONG Level) {
    UCHAR wire[2] = {};
    FeatureLevelToWire(Selector, Level, wire);
    return FeatureLevelFromWire(Selector, wire);
}

NTSTATUS CUacFeatureUnit::GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) {
    if (!Maximum || !Minimum || !Resolution || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(Selector, &count);
    if (!NT_SUCCESS(status))
        return status;
    ULONG entry = 0;
    for (ULONG e = 1; e <= count; ++e) {
        if (EntryHas(e, Selector)) {
            entry = e;
            break;
        }
    }
    const ULONG length = FeatureLevelIsByte(Selector) ? 1 : 2;
    const UCHAR requests[3] = {kUacGetMax, kUacGetMin, kUacGetRes};
    LONG values[3] = {};
    for (ULONG i = 0; i < 3; ++i) {
        UCHAR wire[2] = {};
        status = Transfer(Selector, true, requests[i], entry, wire, length);
        if (!NT_SUCCESS(status))
            return status;
        values[i] = FeatureLevelFromWire(Selector, wire);
    }
    *Maximum = values[0];
    *Minimum = values[1];
    *Resolution = values[2];
    return STATUS_SUCCESS;
}

NTSTATUS CUacFeatureUnit::ReadControlBlock() {
    // The block's length sits at offset 16 of the unit's memory space.
    const SUacRequest lengthRequest{false, true, kUacGetMem, USHORT(kBlockLengthOffset),
                                    m_pDescriptor[3]};
    UCHAR lengthBytes[2] = {};
    if (!NT_SUCCESS(ReadUacExact(m_pOwner, lengthRequest, lengthBytes, sizeof(lengthBytes))))
        return STATUS_SUCCESS;
    const ULONG length = ULONG(lengthBytes[0] | lengthBytes[1] << 8);
    if (length < kMinControlBlock)
        return STATUS_SUCCESS;
    auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, kTag));
    if (!block)
        return STATUS_SUCCESS;
    RtlZeroMemory(block, length);
    const SUacRequest blockRequest{false, true, kUacGetMem, 0, m_pDescriptor[3]};
    ULONG moved = 0;
    const NTSTATUS status = SendUacRequest(m_pOwner, blockRequest, block, length, &moved);
    // Only what the device sent is the block; a block without room for one bitmap, or with a
    // control size of 0, is no block.
    if (!NT_SUCCESS(status) || moved < kMinControlBlock || block[kBlockControlSizeOffset] == 0) {
        ExFreePoolWithTag(block, kTag);
        return STATUS_SUCCESS;
    }
    m_pControlBlock = block;
    m_ulBlockLength = moved;
    return STATUS_SUCCESS;
}

NTSTATUS CUacFeatureUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < 8 ||
        Descriptor[1] != kFeatureCsInterface || Descriptor[2] != kFeatureSubtype)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    if (!IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    ReadControlBlock();
    status = BuildControls(Function->GetAudioHal());
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CUacFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    if (!Function || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    // The owner of every unit is the CAudioHal part of its function.
    auto* function = static_cast<CAudioHal*>(Function);
    SetId(m_pDescriptor[3]);
    SetKind(6);
    const ULONG source = m_pDescriptor[4];
    NTSTATUS status = SetSourceIds(1, &source);
    if (!NT_SUCCESS(status))
        return status;
    ULONG nextId = function->GetTerminalCount();
    PDEVICE_OBJECT deviceObject = function->GetDeviceObject();
    PUNKNOWN self = static_cast<IUacEntity*>(this);
    for (const SSelectorRow& row : kSelectorRows) {
        const bool present = HasSelector(row.selector);
        if (!present) {
            if (row.selector == kFeatureMute)
                return STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        IUacEntity* control = nullptr;
        CUacUnitChannelControl* switchControl = nullptr;
        CUacFeatureLevelControl* levelControl = nullptr;
        CUacVendorByteControl* vendorControl = nullptr;
        switch (row.control) {
            case EControl::Switch:
                switchControl =
                    new (NonPagedPool, kTag) CUacUnitChannelControl(LONG(nextId), row.kind);
                control = switchControl;
                break;
            case EControl::Level:
                levelControl =
                    new (NonPagedPool, kTag) CUacFeatureLevelControl(LONG(nextId), row.kind);
                control = levelControl;
                break;
            case EControl::Tone:
                levelControl = new (NonPagedPool, kTag) CUacToneControl(LONG(nextId), row.kind);
                control = levelControl;
                break;
            case EControl::Vendor:
                vendorControl = new (NonPagedPool, kTag) CUacVendorByteControl(LONG(nextId));
                control = vendorControl;
                break;
        }
        if (!control) {
            if (row.selector == kFeatureMute)
                return STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        control->AddRef();
        if (switchControl)
            status = switchControl->Init(self, row.selector, deviceObject);
        else if (levelControl)
            status = levelControl->Init(self, row.selector, deviceObject);
        else
            status = vendorControl->Init(self, row.selector, deviceObject);
        if (NT_SUCCESS(status))
            status = AddUnitControl(function, this, control);
        control->Release();
        if (!NT_SUCCESS(status))
            return status;
        ++nextId;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BuildUacFeatureUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                             ULONG PoolTag, CUacUnit** Unit) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    *Unit = nullptr;
    auto* unit = new (NonPagedPool, PoolTag) CUacFeatureUnit(Ordinal);
    if (!unit)
        return STATUS_INSUFFICIENT_RESOURCES;
    unit->AddRef();
    *Unit = unit;
    return unit->Init(Descriptor, Function);
}
