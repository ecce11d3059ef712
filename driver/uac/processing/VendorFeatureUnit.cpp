/*
 * Builds feature units for the unit ids of two family tables and translates levels between 16.16
 * dB and the word or byte sent over USB. BuildFromTable picks the scale by unit id. GetLevel,
 * SetLevel and LevelAsRead then share one pair of conversions, VendorLevelFromDevice and
 * VendorLevelToDevice, so the two formulas of a scale must change together. LevelChannel resolves
 * a channel to its wire entry before Transfer carries the request. GetRange reports the device's
 * own limits for byte-wide tones and a fixed table for the rest.
 */
#include "driver/uac/processing/VendorFeatureUnit.h"

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/controls/UacUnitChannelControl.h"

namespace vendor_feature_unit_detail {

constexpr LONG kDeviceSilence = -32768;
constexpr LONG kOneDb = 65536;
constexpr LONG kStep = 98304;  // 1.5 dB

// Host level and device value of the taper scale, both in 1/256 dB.
struct STaperRow {
    SHORT level;
    SHORT device;
};
// Both columns fall from row to row, which the two searches below rely on. The last level is the
// lowest 16-bit value, so the search in TaperWrite finds a row for every input.
constexpr STaperRow kTaper[38] = {
    {0, 0},         {-192, -256},    {-256, -512},   {-320, -768},   {-386, -1024},  {-455, -1280},
    {-527, -1536},  {-599, -1792},   {-676, -2048},  {-752, -2304},  {-835, -2560},  {-916, -2816},
    {-1006, -3072}, {-1096, -3328},  {-1193, -3584}, {-1290, -3840}, {-1395, -4096}, {-1503, -4352},
    {-1618, -4608}, {-1736, -4864},  {-1866, -5120}, {-1999, -5376}, {-2145, -5632}, {-2296, -5888},
    {-2465, -6144}, {-2637, -6400},  {-2816, -6656}, {-3046, -6912}, {-3277, -7168}, {-3533, -7424},
    {-3840, -7680}, {-4198, -7936},  {-4582, -8192}, {-5120, -8448}, {-5767, -8704}, {-6707, -8960},
    {-8294, -9216}, {-32768, -9472},
};

// C++ division cuts toward zero; this corrects it to the lower value. -300 / 256 gives -1 with a
// remainder and unlike signs, so the result is -2.
LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
    LONGLONG q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
LONGLONG CeilDiv(LONGLONG a, LONGLONG b) {
    LONGLONG q = a / b;
    if ((a % b != 0) && ((a < 0) == (b < 0)))
        ++q;
    return q;
}
bool IsTone(ULONG selector) {
    return selector == kFeatureBass || selector == kFeatureMid || selector == kFeatureTreble;
}
// The device value as the wire's signed 16-bit word.
LONG AsWord(LONGLONG value) {
    return LONG(SHORT(USHORT(value & 0xFFFF)));
}

// Returns the row before the first one with a lower device value, so a value between rows reads as
// the louder row: -300 stops at -512 and returns level -192, or -0.75 dB. From -9472 down no row
// is lower, and the value itself is scaled.
LONG TaperRead(LONG d) {
    for (ULONG r = 1; r < 38; ++r) {
        if (kTaper[r].device < d)
            return LONG(kTaper[r - 1].level) * 256;
    }
    return d * 256;
}
// Rounds to the quieter row: -0.5 dB is -128, the first level not above it is -192, and the device
// gets -256, which TaperRead returns as -0.75 dB.
LONG TaperWrite(LONG level) {
    const LONG v = LONG(SHORT(USHORT((level >> 8) & 0xFFFF)));
    for (const STaperRow& row : kTaper) {
        if (row.level <= v)
            return row.device;
    }
    return kTaper[37].device;
}

// The descriptor alone decides which of these the unit has.
constexpr SFeatureControlRow kVendorRows[] = {
    {kFeatureMute, kEntityKindMute, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureVolume, kEntityKindVolume, MakeFeatureControl<CUacFeatureLevelControl>},
    {kFeatureBass, kEntityKindBass, MakeFeatureControl<CUacToneControl>},
    {kFeatureMid, kEntityKindMid, MakeFeatureControl<CUacToneControl>},
    {kFeatureTreble, kEntityKindTreble, MakeFeatureControl<CUacToneControl>},
    {kFeatureAutomaticGain, kEntityKindAutomaticGain, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureLoudness, kEntityKindLoudness, MakeFeatureControl<CUacUnitChannelControl>},
};

struct SVendorUnitId {
    UCHAR unitId;
    ULONG scale;
};
// Ids 9, 10 and 13 stand in both tables with different scales, so an id selects a scale only
// together with its family.
constexpr SVendorUnitId kSet1Units[] = {
    {9, VendorScaleWholeDb}, {10, VendorScaleQuarterDb}, {13, VendorScaleStepOffset}};
constexpr SVendorUnitId kSet2Units[] = {
    {9, VendorScaleTaper},     {10, VendorScaleHighByte},     {11, VendorScaleHighByte},
    {12, VendorScaleHighByte}, {13, VendorScaleHighByteOff4}, {14, VendorScaleHighByteOff4}};

constexpr ULONG kSet1ControlTag = HX_TAG("UFV1");
constexpr ULONG kSet2ControlTag = HX_TAG("UVC2");

template <size_t N>
NTSTATUS BuildFromTable(const SVendorUnitId (&table)[N], ULONG controlTag,
                        IUacFunctionHost* function, const UCHAR* descriptor, LONG ordinal,
                        ULONG poolTag, CUacUnit** unit) {
    if (!unit || !descriptor)
        return STATUS_INVALID_PARAMETER;
    *unit = nullptr;
    ULONG scale = 0;
    for (const SVendorUnitId& row : table) {
        if (row.unitId == descriptor[3])
            scale = row.scale;
    }
    // Scale numbers start at 1, so 0 means the id is not in this table.
    if (scale == 0)
        return BuildUacFeatureUnit(function, descriptor, ordinal, poolTag, unit);
    auto* vendor = new (NonPagedPool, poolTag) CVendorFeatureUnit(ordinal, scale, controlTag);
    if (!vendor)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The unit is referenced and handed out before Init runs, so *unit is set even when Init
    // returns an error.
    vendor->AddRef();
    *unit = vendor;
    if (descriptor[3] == 9 && function)
        vendor->SetFamily(function->GetAudioHal());
    return vendor->Init(descriptor, function);
}

}  // namespace vendor_feature_unit_detail

using namespace vendor_feature_unit_detail;

bool VendorLevelIsByte(ULONG Scale, ULONG Selector) {
    // Scales 1 and 3 carry their tone selectors as words in their own rule.
    return IsTone(Selector) && Scale != VendorScaleWholeDb && Scale != VendorScaleStepOffset;
}

LONG VendorLevelFromDevice(ULONG Scale, ULONG Selector, LONG Device) {
    if (VendorLevelIsByte(Scale, Selector))
        return LONG(static_cast<signed char>(UCHAR(Device & 0xFF))) * 16384;
    const LONG d = AsWord(Device);
    if (d == kDeviceSilence)
        return kLevelSilence;
    switch (Scale) {
        case VendorScaleWholeDb:
            // Divides before multiplying so that the level lands on a whole decibel: -208 + 16 is
            // -192, which gives -1 dB.
            return LONG((LONGLONG(d) + 16) / 192 * kOneDb);
        case VendorScaleQuarterDb:
            return d * 256;
        case VendorScaleStepOffset:
            // 3456 is nine steps of 384, so device 0 lies nine steps below 0 dB.
            return LONG((LONGLONG(d) - 3456) / 384 * kStep);
        case VendorScaleTaper:
            return TaperRead(d);
        // The floor takes the signed high byte and ignores the low one: -3800 gives -15 just as
        // -3840 does, and both read as 6 dB.
        case VendorScaleHighByte:
            // The inverse of the write: device -23 to 3 dB are -6 to 33 dB.
            return LONG((FloorDiv(d, 256) + 15) * kStep + 393216);
        case VendorScaleHighByteOff4:
            return LONG((FloorDiv(d, 256) + 4) * 384 * 256);
        default:
            return d * 256;
    }
}

LONG VendorLevelToDevice(ULONG Scale, ULONG Selector, LONG Level) {
    if (VendorLevelIsByte(Scale, Selector))
        return LONG(static_cast<signed char>(UCHAR((Level >> 14) & 0xFF)));
    if (Level == kLevelSilence)
        return kDeviceSilence;
    const LONGLONG l = Level;
    LONGLONG d = 0;
    switch (Scale) {
        case VendorScaleWholeDb:
            // Rounds up to a whole decibel: -1.5 dB becomes -1 and goes out as -208.
            d = 192 * CeilDiv(l, kOneDb) - 16;
            break;
        case VendorScaleQuarterDb:
            d = l >> 8;
            break;
        case VendorScaleStepOffset:
            // 884736 is 13.5 dB; adding it makes levels in range non-negative, so the division
            // rounds down. -1 dB gives 8 steps, 3072, which reads back as -1.5 dB.
            d = (l + 884736) / kStep * 384;
            break;
        case VendorScaleTaper:
            d = TaperWrite(Level);
            break;
        case VendorScaleHighByte:
            // The division cuts toward 6 dB from both sides: 5 dB and 7 dB both give -15 * 256 =
            // -3840, which reads as 6 dB.
            d = ((l - 393216) / kStep - 15) * 256;
            break;
        case VendorScaleHighByteOff4:
            // Adds 36 dB, the depth of the scale's fixed minimum, so levels in range round down. 0
            // dB gives 24 - 28 = -4, device -1024.
            d = ((l + 2359296) / kStep - 28) * 256;
            break;
        default:
            d = l >> 8;
            break;
    }
    // The result is cut to 16 bits, not clamped, so the level must already lie within the scale's
    // range.
    return AsWord(d);
}

void VendorFixedRange(ULONG Scale, PLONG Maximum, PLONG Minimum, PLONG Resolution) {
    struct SRange {
        LONG maximum, minimum, resolution;
    };
    // Indexed by scale number, values in 16.16: row 1 runs from 0xFFDB0000, -37 dB, up to 0 in
    // steps of 1 dB. Row 0 serves scale 0 and numbers past the table.
    static constexpr SRange kRanges[7] = {
        {0, 0, 0},
        {0, LONG(0xFFDB0000), 0x10000},
        {0x168000, 0, 0x18000},
        {0x00090001, LONG(0xFFF28000), 0x18000},
        {0, LONG(0xFFDF0000), 0x2000},
        {0x210000, LONG(0xFFFA0000), 0x18000},
        {0x168000, LONG(0xFFDC0000), 0x18000},
    };
    const SRange& r = kRanges[Scale < 7 ? Scale : 0];
    *Maximum = r.maximum;
    *Minimum = r.minimum;
    *Resolution = r.resolution;
}

bool CVendorFeatureUnit::IsSwitchSelector(ULONG Selector) {
    return Selector == kFeatureMute || Selector == kFeatureAutomaticGain ||
           Selector == kFeatureLoudness;
}

NTSTATUS CVendorFeatureUnit::GetChannelCount(ULONG Selector, PULONG Count) {
    if (!Count || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    if (IsSwitchSelector(Selector)) {
        *Count = 1;
        return STATUS_SUCCESS;
    }
    // Entry 0 is the master and counts only when no channel entry has the selector: volume on the
    // master and two channels reports 2, volume on the master alone reports 1.
    const ULONG entries = ClassEntryCount();
    ULONG count = 0;
    for (ULONG e = 1; e < entries; ++e) {
        if (ClassEntryHas(e, Selector))
            ++count;
    }
    if (count == 0 && ClassEntryHas(0, Selector))
        count = 1;
    *Count = count;
    return count == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS CVendorFeatureUnit::GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) {
    if (!Value || Channel != 0 || !IsFeatureDescriptor() || IsVendorSelector(Selector))
        return STATUS_INVALID_PARAMETER;
    UCHAR wire = 0;
    const NTSTATUS status = Transfer(Selector, true, kUacGetCur, 0, &wire, 1);
    if (NT_SUCCESS(status))
        *Value = wire;
    return status;
}

NTSTATUS CVendorFeatureUnit::SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) {
    if (Channel != 0 || !IsFeatureDescriptor() || IsVendorSelector(Selector))
        return STATUS_INVALID_PARAMETER;
    return Transfer(Selector, false, kUacSetCur, 0, &Value, 1);
}

// Common gate of GetLevel and SetLevel: it turns a control's channel into the entry number for the
// request and writes UsbChannel on success alone.
NTSTATUS CVendorFeatureUnit::LevelChannel(ULONG Selector, ULONG Channel, PULONG UsbChannel) {
    if (IsVendorSelector(Selector))
        return STATUS_INVALID_PARAMETER;
    ULONG count = 0;
    ULONG entry = 0;
    const NTSTATUS status = ChannelEntry(Selector, Channel, &count, &entry);
    if (!NT_SUCCESS(status))
        return status;
    if (!ClassEntryHas(entry, Selector))
        return STATUS_INVALID_PARAMETER;
    // Channels go out as they are: no exchange.
    *UsbChannel = entry;
    return STATUS_SUCCESS;
}

NTSTATUS CVendorFeatureUnit::GetLevel(ULONG Selector, ULONG Channel, PLONG Level) {
    if (!Level)
        return STATUS_INVALID_PARAMETER;
    ULONG usb = 0;
    NTSTATUS status = LevelChannel(Selector, Channel, &usb);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    const bool byte = VendorLevelIsByte(m_ulScale, Selector);
    status = Transfer(Selector, true, kUacGetCur, usb, wire, byte ? 1 : 2);
    if (NT_SUCCESS(status)) {
        // The word arrives low byte first and is still unsigned here; the conversion restores the
        // sign.
        const LONG device = byte ? LONG(wire[0]) : LONG(wire[0] | wire[1] << 8);
        *Level = VendorLevelFromDevice(m_ulScale, Selector, device);
    }
    return status;
}

NTSTATUS CVendorFeatureUnit::SetLevel(ULONG Selector, ULONG Channel, LONG Level) {
    ULONG usb = 0;
    const NTSTATUS status = LevelChannel(Selector, Channel, &usb);
    if (!NT_SUCCESS(status))
        return status;
    const bool byte = VendorLevelIsByte(m_ulScale, Selector);
    const LONG device = VendorLevelToDevice(m_ulScale, Selector, Level);
    // For a byte selector the second byte holds only the sign extension, and the length of 1
    // leaves it out.
    UCHAR wire[2] = {UCHAR(device & 0xFF), UCHAR((device >> 8) & 0xFF)};
    return Transfer(Selector, false, kUacSetCur, usb, wire, byte ? 1 : 2);
}

// Runs a level through both conversions without a transfer: on the whole-decibel scale -1.5 dB
// goes to -208 and comes back as -1 dB.
LONG CVendorFeatureUnit::LevelAsRead(ULONG Selector, LONG Level) {
    const LONG device = VendorLevelToDevice(m_ulScale, Selector, Level);
    // The wire carries a byte or a word: what comes back is what the read would see.
    const LONG wire = VendorLevelIsByte(m_ulScale, Selector) ? (device & 0xFF) : (device & 0xFFFF);
    return VendorLevelFromDevice(m_ulScale, Selector, wire);
}

NTSTATUS CVendorFeatureUnit::GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum,
                                      PLONG Resolution) {
    if (!Maximum || !Minimum || !Resolution || !IsFeatureDescriptor() || IsVendorSelector(Selector))
        return STATUS_INVALID_PARAMETER;
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(Selector, &count);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG entry = RangeEntry(Selector, count);
    const bool byte = VendorLevelIsByte(m_ulScale, Selector);
    const UCHAR requests[3] = {kUacGetMax, kUacGetMin, kUacGetRes};
    LONG values[3] = {};
    // Word selectors are asked too, and a failed request ends the call, though their limits come
    // from the fixed table. The outputs are written after all three requests succeed.
    for (ULONG i = 0; i < 3; ++i) {
        UCHAR wire[2] = {};
        status = Transfer(Selector, true, requests[i], entry, wire, byte ? 1 : 2);
        if (!NT_SUCCESS(status))
            return status;
        values[i] = LONG(static_cast<signed char>(wire[0])) * 16384;
    }
    if (byte) {
        *Maximum = values[0];
        *Minimum = values[1];
        *Resolution = values[2];
    } else {
        VendorFixedRange(m_ulScale, Maximum, Minimum, Resolution);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CVendorFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    return BuildControlRows(Function, kVendorRows, m_ulControlTag);
}

// The two builders differ only in the unit table and the control tag they pass on; the context
// argument is ignored.
NTSTATUS BuildVendor1FeatureUnit(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                 LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildFromTable(kSet1Units, kSet1ControlTag, Function, Descriptor, Ordinal, PoolTag,
                          Unit);
}

NTSTATUS BuildVendor2FeatureUnit(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                 LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildFromTable(kSet2Units, kSet2ControlTag, Function, Descriptor, Ordinal, PoolTag,
                          Unit);
}
