#include <cmath>

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/model/UacFeatureUnit.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/controls/UacUnitChannelControl.h"
#include "driver/uac/uac20/Uac20Units.h"

namespace uac20_feature_unit_detail {

constexpr UCHAR kCsInterface20 = 0x24;
constexpr UCHAR kFeatureSubtype20 = 6;
constexpr ULONG kBlockLengthAt = 16;
constexpr ULONG kBlockEntriesAt = 18;
constexpr ULONG kSelectorLevel12 = 12;
constexpr ULONG kVendorSwitch90 = 0x90;
constexpr ULONG kSoftwareLevel82 = 0x82;
// Beyond this 10^n has left a float's range on either side.
constexpr double kMaxDecade = 64.0;

enum class EControl20 { Switch, Level, Tone, SoftwareLevel };
struct SRow20 {
    ULONG selector;
    LONG kind;
    EControl20 control;
};
constexpr SRow20 kRows20[] = {
    {kFeatureMute, kEntityKindMute, EControl20::Switch},
    {kFeatureVolume, kEntityKindVolume, EControl20::Level},
    {kFeatureBass, kEntityKindBass, EControl20::Tone},
    {kFeatureMid, kEntityKindMid, EControl20::Tone},
    {kFeatureTreble, kEntityKindTreble, EControl20::Tone},
    {kFeatureAutomaticGain, kEntityKindAutomaticGain, EControl20::Switch},
    {kFeatureLoudness, kEntityKindLoudness, EControl20::Switch},
    {kSelectorLevel12, kEntityKindLevel2, EControl20::Level},
    {kVendorSwitch90, kEntityKindVendorSwitch, EControl20::Switch},
    {kSoftwareLevel82, kEntityKindVolume, EControl20::SoftwareLevel},
};

LONG KindOfSelector(ULONG selector) {
    switch (selector) {
        case kFeatureMute:
            return kEntityKindMute;
        case kFeatureVolume:
        case kSoftwareLevel82:
            return kEntityKindVolume;
        case kFeatureBass:
            return kEntityKindBass;
        case kFeatureMid:
            return kEntityKindMid;
        case kFeatureTreble:
            return kEntityKindTreble;
        case kFeatureAutomaticGain:
            return kEntityKindAutomaticGain;
        case kFeatureLoudness:
            return kEntityKindLoudness;
        default:
            return -1;
    }
}

ULONG Le32At(const UCHAR* p) {
    return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}

// Bit 2(s - 1) of an entry is readable, the next one writable; selectors past 16 have none.
bool BitOf(ULONG bits, ULONG selector, bool write) {
    const ULONG s = selector & 0x7F;
    if (s == 0 || s > 16)
        return false;
    return (bits >> (2 * (s - 1) + (write ? 1 : 0)) & 1) != 0;
}

// 10^(k / 200), k = 0 to 200.
const double* DecadeTable() {
    static const struct STable {
        double values[201];
        STable() {
            for (int k = 0; k <= 200; ++k)
                values[k] = std::pow(10.0, k / 200.0);
        }
    } table;
    return table.values;
}

}  // namespace uac20_feature_unit_detail

using namespace uac20_feature_unit_detail;

float ExponentTableLookup(double Base, double Exponent) {
    if (std::isnan(Exponent))
        return 0.0f;
    if (Base == 2.0) {
        const double index = std::round(Exponent);
        if (!(index >= 0.0 && index <= 15.0))
            return 0.0f;
        return float(1u << unsigned(index));
    }
    if (Base != 10.0 || !(std::fabs(Exponent) <= kMaxDecade))
        return 0.0f;
    const double* table = DecadeTable();
    const double n = std::trunc(Exponent);
    double result = 0.0;
    if (Exponent >= 0.0) {
        const long k = std::lround(200.0 * (Exponent - n));
        result = table[k < 0 ? 0 : k > 200 ? 200 : k];
        for (int i = 0; i < int(n); ++i)
            result *= 10.0;
    } else {
        const long k = std::lround(200.0 * (Exponent - n + 1.0));
        result = table[k < 0 ? 0 : k > 200 ? 200 : k];
        const int divisions = 1 - int(n);
        for (int i = 0; i < divisions; ++i)
            result /= 10.0;
    }
    return float(result);
}

CUac20FeatureUnit::~CUac20FeatureUnit() {
    FreeControlBlock();
}

void CUac20FeatureUnit::FreeControlBlock() {
    if (m_pControlBlock)
        ExFreePoolWithTag(m_pControlBlock, kTag);
    m_pControlBlock = nullptr;
    m_ulBlockLength = 0;
}

NTSTATUS CUac20FeatureUnit::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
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

bool CUac20FeatureUnit::IsFeatureDescriptor() const {
    const UCHAR* d = m_pDescriptor;
    return d && d[0] >= 10 && d[1] == kCsInterface20 && d[2] == kFeatureSubtype20;
}

ULONG CUac20FeatureUnit::EntryCount(ULONG Selector) const {
    if (IsVendorSelector(Selector)) {
        // Only the bytes the device sent hold bitmaps.
        return m_pControlBlock ? (m_ulBlockLength - kBlockEntriesAt) / 4 : 0;
    }
    return IsFeatureDescriptor() ? (ULONG(m_pDescriptor[0]) - 6) / 4 : 0;
}

bool CUac20FeatureUnit::EntryBit(ULONG Entry, ULONG Selector, bool Write) const {
    if (Entry >= EntryCount(Selector))
        return false;
    const UCHAR* entry = IsVendorSelector(Selector) ? m_pControlBlock + kBlockEntriesAt + 4 * Entry
                                                    : m_pDescriptor + 5 + 4 * Entry;
    return BitOf(Le32At(entry), Selector, Write);
}

bool CUac20FeatureUnit::HasSelector(ULONG Selector) const {
    const ULONG entries = EntryCount(Selector);
    for (ULONG e = 0; e < entries; ++e) {
        if (EntryPresent(e, Selector))
            return true;
    }
    return false;
}

NTSTATUS CUac20FeatureUnit::GetChannelCount(ULONG Selector, PULONG Count) {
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

NTSTATUS CUac20FeatureUnit::MapChannel(ULONG Selector, ULONG Channel, bool Write, PULONG Number) {
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(Selector, &count);
    if (!NT_SUCCESS(status))
        return status;
    if (Channel >= count)
        return STATUS_INVALID_PARAMETER;
    ULONG entry = count > 1 ? Channel + 1 : Channel;
    if (!EntryBit(entry, Selector, Write)) {
        if (!IsVendorSelector(Selector) && count == 1 && EntryBit(entry + 1, Selector, Write))
            ++entry;
        else
            return STATUS_INVALID_PARAMETER;
    }
    *Number = entry;
    return STATUS_SUCCESS;
}

NTSTATUS CUac20FeatureUnit::Transfer(ULONG Selector, bool In, UCHAR Request, ULONG Number,
                                     PUCHAR Data, ULONG Length) {
    const SUacRequest request{false, In, Request, USHORT((Selector & 0xFF) << 8 | (Number & 0xFF)),
                              m_pDescriptor[3]};
    if (!In)
        return SendUacRequest(m_pOwner, request, Data, Length);
    // A reply shorter than the value is no value.
    return ReadUacExact(m_pOwner, request, Data, Length);
}

NTSTATUS CUac20FeatureUnit::GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, false, &number);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire = 0;
    status = Transfer(Selector, true, kUac20Cur, number, &wire, 1);
    if (NT_SUCCESS(status))
        *Value = wire;
    return status;
}

NTSTATUS CUac20FeatureUnit::SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) {
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, true, &number);
    if (!NT_SUCCESS(status))
        return status;
    return Transfer(Selector, false, kUac20Cur, number, &Value, 1);
}

NTSTATUS CUac20FeatureUnit::GetLevel(ULONG Selector, ULONG Channel, PLONG Level) {
    if (!Level)
        return STATUS_INVALID_PARAMETER;
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, false, &number);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    status =
        Transfer(Selector, true, kUac20Cur, number, wire, FeatureLevelIsByte(Selector) ? 1 : 2);
    if (NT_SUCCESS(status))
        *Level = FeatureLevelFromWire(Selector, wire);
    return status;
}

NTSTATUS CUac20FeatureUnit::SetLevel(ULONG Selector, ULONG Channel, LONG Level) {
    ULONG number = 0;
    NTSTATUS status = MapChannel(Selector, Channel, true, &number);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    FeatureLevelToWire(Selector, Level, wire);
    return Transfer(Selector, false, kUac20Cur, number, wire, FeatureLevelIsByte(Selector) ? 1 : 2);
}

NTSTATUS CUac20FeatureUnit::GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum,
                                     PLONG Resolution) {
    if (!Maximum || !Minimum || !Resolution || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(Selector, &count);
    if (!NT_SUCCESS(status))
        return status;
    ULONG number = 0;
    for (ULONG e = 1; e <= count; ++e) {
        if (EntryPresent(e, Selector)) {
            number = e;
            break;
        }
    }
    const bool byte = FeatureLevelIsByte(Selector);
    const ULONG width = byte ? 1 : 2;
    UCHAR reply[8] = {};
    status = Transfer(Selector, true, kUac20Range, number, reply, byte ? 5 : 8);
    if (!NT_SUCCESS(status))
        return status;
    if (USHORT(reply[0] | reply[1] << 8) != 1)
        return STATUS_UNSUCCESSFUL;
    *Minimum = FeatureLevelFromWire(Selector, reply + 2);
    *Maximum = FeatureLevelFromWire(Selector, reply + 2 + width);
    *Resolution = FeatureLevelFromWire(Selector, reply + 2 + 2 * width);
    return STATUS_SUCCESS;
}

void CUac20FeatureUnit::ReadControlBlock() {
    const SUacRequest lengthRequest{false, true, kUac20Mem, USHORT(kBlockLengthAt),
                                    m_pDescriptor[3]};
    UCHAR lengthBytes[2] = {};
    if (!NT_SUCCESS(ReadUacExact(m_pOwner, lengthRequest, lengthBytes, sizeof(lengthBytes))))
        return;
    const ULONG length = ULONG(lengthBytes[0] | lengthBytes[1] << 8);
    // A block without room for the master's bitmap has no entries: it is no block.
    if (length < kMinControlBlock)
        return;
    auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, kTag));
    if (!block)
        return;
    RtlZeroMemory(block, length);
    const SUacRequest blockRequest{false, true, kUac20Mem, 0, m_pDescriptor[3]};
    ULONG moved = 0;
    const NTSTATUS status = SendUacRequest(m_pOwner, blockRequest, block, length, &moved);
    if (!NT_SUCCESS(status) || moved < kMinControlBlock) {
        ExFreePoolWithTag(block, kTag);
        return;
    }
    m_pControlBlock = block;
    m_ulBlockLength = moved;
}

NTSTATUS CUac20FeatureUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < 10 ||
        Descriptor[1] != kCsInterface20 || Descriptor[2] != kFeatureSubtype20)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    ReadControlBlock();
    status = BuildControls(Function->GetAudioHal());
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CUac20FeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    if (!Function || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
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
    for (const SRow20& row : kRows20) {
        if (!HasSelector(row.selector)) {
            if (row.selector == kFeatureMute)
                return STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        IUacEntity* control = nullptr;
        CUacUnitChannelControl* switchControl = nullptr;
        CUacFeatureLevelControl* levelControl = nullptr;
        CUacSoftwareVolumeControl* softwareControl = nullptr;
        switch (row.control) {
            case EControl20::Switch:
                control = switchControl =
                    new (NonPagedPool, kTag) CUacUnitChannelControl(LONG(nextId), row.kind);
                break;
            case EControl20::Level:
                control = levelControl =
                    new (NonPagedPool, kTag) CUacFeatureLevelControl(LONG(nextId), row.kind);
                break;
            case EControl20::Tone:
                control = levelControl =
                    new (NonPagedPool, kTag) CUacToneControl(LONG(nextId), row.kind);
                break;
            case EControl20::SoftwareLevel:
                control = softwareControl =
                    new (NonPagedPool, kTag) CUacSoftwareVolumeControl(LONG(nextId));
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
            status = softwareControl->Init(self, row.selector, deviceObject);
        if (NT_SUCCESS(status))
            status = AddUnitControl(function, this, control);
        control->Release();
        if (!NT_SUCCESS(status))
            return status;
        ++nextId;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUac20FeatureUnit::OnUnitChange(ULONG Selector, ULONG, PULONG ControlId) {
    if (!HasSelector(Selector))
        return STATUS_UNSUCCESSFUL;
    const LONG kind = KindOfSelector(Selector);
    if (kind < 0)
        return STATUS_UNSUCCESSFUL;
    if (GetControlCount() == 0)
        return STATUS_SUCCESS;
    CKernelList::Node* position = m_pControls->GetHeadPosition();
    PVOID data = nullptr;
    IUacEntity* found = nullptr;
    // The list runs from the newest control; the first of the kind is the oldest one.
    while (m_pControls->GetNext(&position, &data)) {
        auto* control = static_cast<IUacEntity*>(data);
        if (control && control->GetKind() == kind)
            found = control;
    }
    if (!found)
        return STATUS_SUCCESS;
    if (ControlId)
        *ControlId = found->GetId();
    found->RefreshFromDevice();
    return STATUS_SUCCESS;
}

NTSTATUS BuildUac20FeatureUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                               ULONG PoolTag, CUacUnit** Unit) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    *Unit = nullptr;
    auto* unit = new (NonPagedPool, PoolTag) CUac20FeatureUnit(Ordinal);
    if (!unit)
        return STATUS_INSUFFICIENT_RESOURCES;
    unit->AddRef();
    *Unit = unit;
    return unit->Init(Descriptor, Function);
}
