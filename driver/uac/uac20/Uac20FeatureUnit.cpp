/*
 * Gives the common feature unit its Audio Class 2.0 form: bitmap entries of four bytes with two
 * bits a control, and a RANGE request that returns both limits and the step in one reply.
 * EntryCount and EntryBit look up these bits, in the unit's descriptor or, for vendor selectors,
 * in the control block. BuildControls makes controls from the rows of the table, and OnUnitChange
 * later finds one of them by its selector and refreshes it. A table-driven power function for
 * bases 2 and 10 stands beside them.
 */
#include <cmath>

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/model/UacFeatureUnit.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/controls/UacUnitChannelControl.h"
#include "driver/uac/uac20/Uac20Units.h"

namespace uac20_feature_unit_detail {

constexpr UCHAR kCsInterface20 = 0x24;
constexpr UCHAR kFeatureSubtype20 = 6;
constexpr ULONG kBlockEntriesAt = 18;
constexpr ULONG kSelectorLevel12 = 12;
constexpr ULONG kVendorSwitch90 = 0x90;
constexpr ULONG kSoftwareLevel82 = 0x82;
// Beyond this 10^n has left a float's range on either side.
constexpr double kMaxDecade = 64.0;

// A row ties a selector to the kind of its control and to the factory that makes it. Kinds need
// not be unique: the device volume and the software level 0x82 both make a volume. KindOfSelector
// must agree with these rows, since OnUnitChange searches by kind.
constexpr SFeatureControlRow kRows20[] = {
    {kFeatureMute, kEntityKindMute, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureVolume, kEntityKindVolume, MakeFeatureControl<CUacFeatureLevelControl>},
    {kFeatureBass, kEntityKindBass, MakeFeatureControl<CUacToneControl>},
    {kFeatureMid, kEntityKindMid, MakeFeatureControl<CUacToneControl>},
    {kFeatureTreble, kEntityKindTreble, MakeFeatureControl<CUacToneControl>},
    {kFeatureAutomaticGain, kEntityKindAutomaticGain, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureLoudness, kEntityKindLoudness, MakeFeatureControl<CUacUnitChannelControl>},
    {kSelectorLevel12, kEntityKindLevel2, MakeFeatureControl<CUacFeatureLevelControl>},
    {kVendorSwitch90, kEntityKindVendorSwitch, MakeFeatureControl<CUacUnitChannelControl>},
    {kSoftwareLevel82, kEntityKindVolume, MakeFeatureControl<CUacSoftwareVolumeControl>},
};

// An answer of -1 makes OnUnitChange fail before it looks at the controls.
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
    // The mask drops the vendor bit, so 0x82 uses the bits of selector 2, which are 2 and 3, and
    // 0x90 becomes 16 with bits 30 and 31. The limit of 16 keeps the shift inside 32 bits.
    const ULONG s = selector & 0x7F;
    if (s == 0 || s > 16)
        return false;
    return (bits >> (2 * (s - 1) + (write ? 1 : 0)) & 1) != 0;
}

// 10^(k / 200), k = 0 to 200.
const double* DecadeTable() {
    // The table is filled on the first call and shared by later ones.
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

CUac20FeatureUnit::CUac20FeatureUnit(LONG lOrdinal)
    : CUacFeatureUnitBase(lOrdinal, SFeatureForm{10, kUac20Cur, kUac20Cur, kUac20Mem,
                                                 kMinControlBlock, false, kTag}) {}

// Zero is the answer for whatever cannot be computed: NaN, a base other than 2 or 10, or an
// exponent out of range.
float ExponentTableLookup(double Base, double Exponent) {
    if (std::isnan(Exponent))
        return 0.0f;
    // Base 2 knows whole powers from 0 to 15 only: 3.4 rounds to 3 and gives 8, while 16 gives
    // zero.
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
        // The fraction picks the table entry and the whole part multiplies: for 1.5, k is 100, the
        // entry is about 3.162, and one step of ten makes 31.62.
        const long k = std::lround(200.0 * (Exponent - n));
        result = table[k < 0 ? 0 : k > 200 ? 200 : k];
        for (int i = 0; i < int(n); ++i)
            result *= 10.0;
    } else {
        // Adding one keeps the index from going negative, and one extra division makes up for it.
        // For -1.5, n is -1 and k is 100, so 3.162 divided twice gives 0.0316.
        const long k = std::lround(200.0 * (Exponent - n + 1.0));
        result = table[k < 0 ? 0 : k > 200 ? 200 : k];
        const int divisions = 1 - int(n);
        for (int i = 0; i < divisions; ++i)
            result /= 10.0;
    }
    return float(result);
}

bool CUac20FeatureUnit::IsFeatureDescriptor() const {
    const UCHAR* d = m_pDescriptor;
    // Ten bytes are the six fixed ones and a single bitmap entry.
    return d && d[0] >= 10 && d[1] == kCsInterface20 && d[2] == kFeatureSubtype20;
}

// Entry 0 is the master channel, so a descriptor of 18 bytes has (18 - 6) / 4 = 3 entries: master
// and two channels. For a vendor selector the block, once present, must be at least
// kBlockEntriesAt bytes long, as the subtraction is unsigned.
ULONG CUac20FeatureUnit::EntryCount(ULONG Selector) const {
    if (IsVendorSelector(Selector)) {
        // Only the bytes the device sent hold bitmaps.
        return m_pControlBlock ? (m_ulBlockLength - kBlockEntriesAt) / 4 : 0;
    }
    return IsFeatureDescriptor() ? (ULONG(m_pDescriptor[0]) - 6) / 4 : 0;
}

bool CUac20FeatureUnit::EntryBit(ULONG Entry, ULONG Selector, bool Write) const {
    // This bound keeps the read below inside the counted entries; an entry past them simply has no
    // control.
    if (Entry >= EntryCount(Selector))
        return false;
    const UCHAR* entry = IsVendorSelector(Selector) ? m_pControlBlock + kBlockEntriesAt + 4 * Entry
                                                    : m_pDescriptor + 5 + 4 * Entry;
    return BitOf(Le32At(entry), Selector, Write);
}

NTSTATUS CUac20FeatureUnit::MapChannel(ULONG Selector, ULONG Channel, EChannelUse Use,
                                       PULONG Number) {
    ULONG count = 0;
    ULONG entry = 0;
    const NTSTATUS status = ChannelEntry(Selector, Channel, &count, &entry);
    if (!NT_SUCCESS(status))
        return status;
    const bool write = IsWrite(Use);
    // A unit with a count of 1 may declare the control in the entry after the one found, so that
    // entry is tried too. Vendor selectors get no second try.
    if (!EntryBit(entry, Selector, write)) {
        if (!IsVendorSelector(Selector) && count == 1 && EntryBit(entry + 1, Selector, write))
            ++entry;
        else
            return STATUS_INVALID_PARAMETER;
    }
    *Number = entry;
    return STATUS_SUCCESS;
}

NTSTATUS CUac20FeatureUnit::GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum,
                                     PLONG Resolution) {
    if (!Maximum || !Minimum || !Resolution || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(Selector, &count);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG number = RangeEntry(Selector, count);
    const bool byte = FeatureLevelIsByte(Selector);
    const ULONG width = byte ? 1 : 2;
    // The reply is a two-byte count, then minimum, maximum and resolution: 2 + 3 = 5 bytes for
    // byte-wide levels, 2 + 6 = 8 for the others.
    UCHAR reply[8] = {};
    status = Transfer(Selector, true, kUac20Range, number, reply, byte ? 5 : 8);
    if (!NT_SUCCESS(status))
        return status;
    // The three results can describe one subrange, so a reply with several is refused.
    if (USHORT(reply[0] | reply[1] << 8) != 1)
        return STATUS_UNSUCCESSFUL;
    *Minimum = FeatureLevelFromWire(Selector, reply + 2);
    *Maximum = FeatureLevelFromWire(Selector, reply + 2 + width);
    *Resolution = FeatureLevelFromWire(Selector, reply + 2 + 2 * width);
    return STATUS_SUCCESS;
}

NTSTATUS CUac20FeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    return BuildControlRows(Function, kRows20, kTag);
}

// The channel is ignored: the whole control is refreshed. Having no control of the kind counts as
// success, and ControlId is then left as it was.
NTSTATUS CUac20FeatureUnit::OnUnitChange(ULONG Selector, ULONG, PULONG ControlId) {
    if (!HasSelector(Selector))
        return STATUS_UNSUCCESSFUL;
    const LONG kind = KindOfSelector(Selector);
    if (kind < 0)
        return STATUS_UNSUCCESSFUL;
    // Leaves before m_pControls is touched when there is nothing to search.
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
    return BuildHostUnit<CUac20FeatureUnit>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
