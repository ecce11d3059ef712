/*
 * Works out from a feature unit's descriptors which controls exist and which USB channel a request
 * for them names. The bitmaps come from two places: the class descriptor for ordinary selectors
 * and the vendor control block for those IsVendorSelector picks, with EntryPresent and EntryCount
 * choosing between them. MapChannel turns a control's channel into a bitmap entry, checks the
 * selector's bit there and translates the entry with FeatureUsbChannel. BuildControls passes the
 * selector table to the base class, which builds from it.
 */
#include "driver/uac/model/UacFeatureUnit.h"

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/controls/UacUnitChannelControl.h"
#include "driver/uac/controls/UacVendorByteControl.h"
#include "driver/uac/model/UacRequest.h"

namespace uac_feature_unit_detail {

constexpr UCHAR kFeatureCsInterface = 0x24;
constexpr UCHAR kFeatureSubtype = 6;
// In the control block, byte 18 gives the size of one entry, and the entries follow directly after
// it.
constexpr ULONG kBlockControlSizeOffset = 18;
constexpr ULONG kBlockFirstEntry = 19;

// Which selectors get a control, in the build order.
constexpr SFeatureControlRow kSelectorRows[] = {
    {kFeatureMute, kEntityKindMute, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureVolume, kEntityKindVolume, MakeFeatureControl<CUacFeatureLevelControl>},
    {kFeatureBass, kEntityKindBass, MakeFeatureControl<CUacToneControl>},
    {kFeatureMid, kEntityKindMid, MakeFeatureControl<CUacToneControl>},
    {kFeatureTreble, kEntityKindTreble, MakeFeatureControl<CUacToneControl>},
    {kFeatureAutomaticGain, kEntityKindAutomaticGain, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureLoudness, kEntityKindLoudness, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureVendorFirst, kEntityKindVendorByte, MakeFeatureControl<CUacVendorByteControl>},
    {kFeatureVendorSecond, kEntityKindVendorByte, MakeFeatureControl<CUacVendorByteControl>},
};

// Drops bit 7 and counts from 0: selector 0x01 gives bit 0, and 0x8B gives 0x0B - 1 = bit 10. The
// last mask keeps the shift below 32 even for selector 0, which gives 31.
ULONG SelectorBit(ULONG selector) {
    return ((selector & 0x7F) - 1) & 31;
}

}  // namespace uac_feature_unit_detail

using namespace uac_feature_unit_detail;

// Exchanges the pair 5, 6 with the pair 7, 8, so applying it twice gives the entry back. Entry 0,
// the master channel, and the other entries pass unchanged.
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

CUacFeatureUnit::CUacFeatureUnit(LONG lOrdinal)
    : CUacFeatureUnitBase(lOrdinal, SFeatureForm{8, kUacGetCur, kUacSetCur, kUacGetMem,
                                                 kMinControlBlock, true, kTag}) {}

// Byte 0 is the length and byte 5 the entry size. Seven fixed bytes and at least one whole entry
// must fit, so size 2 needs a length of 9 or more. The test for a zero size also protects the
// division in ClassEntryCount.
bool CUacFeatureUnit::IsFeatureDescriptor() const {
    const UCHAR* d = m_pDescriptor;
    // The walk's validation table guarantees these; a unit built elsewhere checks them again.
    return d && d[0] >= 8 && d[1] == kFeatureCsInterface && d[2] == kFeatureSubtype && d[5] != 0 &&
           ULONG(d[0]) >= 7u + d[5];
}

ULONG CUacFeatureUnit::ClassEntryCount() const {
    if (!IsFeatureDescriptor())
        return 0;
    // The count includes the master entry: length 13 with size 2 gives (13 - 7) / 2 = 3, the
    // master and two channels.
    return (ULONG(m_pDescriptor[0]) - 7) / m_pDescriptor[5];
}

bool CUacFeatureUnit::ClassEntryHas(ULONG Entry, ULONG Selector) const {
    if (Entry >= ClassEntryCount())
        return false;
    const ULONG size = m_pDescriptor[5];
    const UCHAR* entry = m_pDescriptor + 6 + Entry * size;
    // Wider entries are little-endian and only their first two bytes are read, so a selector bit
    // above 15 counts as absent, as does one above 7 in a one-byte entry.
    const ULONG bits = size == 1 ? entry[0] : ULONG(entry[0] | entry[1] << 8);
    return (bits >> SelectorBit(Selector) & 1) != 0;
}

ULONG CUacFeatureUnit::VendorEntryCount() const {
    if (!m_pControlBlock)
        return 0;
    const ULONG size = m_pControlBlock[kBlockControlSizeOffset];
    // The subtraction is unsigned, so the block must be at least 19 bytes long. A 25-byte block
    // with size 2 holds (25 - 19) / 2 = 3 entries.
    return size == 0 ? 0 : (m_ulBlockLength - kBlockFirstEntry) / size;
}

bool CUacFeatureUnit::VendorEntryHas(ULONG Entry, ULONG Selector) const {
    // Only two-byte entries are accepted: selectors 0x8B and 0x8C test bits 10 and 11, which a
    // single byte does not have.
    if (!m_pControlBlock || m_pControlBlock[kBlockControlSizeOffset] != 2 ||
        Entry >= VendorEntryCount())
        return false;
    const UCHAR* entry = m_pControlBlock + kBlockFirstEntry + 2 * Entry;
    const ULONG bits = ULONG(entry[0] | entry[1] << 8);
    return (bits >> SelectorBit(Selector) & 1) != 0;
}

bool CUacFeatureUnit::EntryPresent(ULONG Entry, ULONG Selector) const {
    return IsVendorSelector(Selector) ? VendorEntryHas(Entry, Selector)
                                      : ClassEntryHas(Entry, Selector);
}

ULONG CUacFeatureUnit::EntryCount(ULONG Selector) const {
    return IsVendorSelector(Selector) ? VendorEntryCount() : ClassEntryCount();
}

NTSTATUS CUacFeatureUnit::MapChannel(ULONG Selector, ULONG Channel, EChannelUse Use,
                                     PULONG UsbChannel) {
    // For level access to a vendor selector, class entries that are not two bytes wide turn the
    // bitmap check off, and the entry is used as ChannelEntry gave it.
    const bool skip = IsLevel(Use) && IsVendorSelector(Selector) && IsFeatureDescriptor() &&
                      m_pDescriptor[5] != 2;
    return MapUsbChannel(Selector, Channel, skip, UsbChannel);
}

NTSTATUS CUacFeatureUnit::MapUsbChannel(ULONG Selector, ULONG Channel, bool SkipBitmap,
                                        PULONG UsbChannel) {
    ULONG count = 0;
    ULONG entry = 0;
    const NTSTATUS status = ChannelEntry(Selector, Channel, &count, &entry);
    if (!NT_SUCCESS(status))
        return status;
    if (!SkipBitmap && !EntryHas(entry, Selector)) {
        // With a count of 1 the control may sit one entry further on: if entry 0 lacks the bit and
        // entry 1 has it, the request goes to USB channel 1. With another count a clear bit is
        // refused.
        if (count == 1 && EntryHas(entry + 1, Selector))
            ++entry;
        else
            return STATUS_INVALID_PARAMETER;
    }
    *UsbChannel = FeatureUsbChannel(entry);
    return STATUS_SUCCESS;
}

// Converts the level to its wire form and back, which shows what the device format keeps of it,
// without a transfer.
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
    const ULONG entry = RangeEntry(Selector, count);
    const ULONG length = FeatureLevelIsByte(Selector) ? 1 : 2;
    const UCHAR requests[3] = {kUacGetMax, kUacGetMin, kUacGetRes};
    // Collected here and handed out only after all three requests succeed, so a failure leaves the
    // caller's values untouched.
    LONG values[3] = {};
    for (ULONG i = 0; i < 3; ++i) {
        // Cleared for each request, so a one-byte transfer leaves the second byte 0 for the
        // conversion.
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

NTSTATUS CUacFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    return BuildControlRows(Function, kSelectorRows, kTag);
}

NTSTATUS BuildUacFeatureUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                             ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUacFeatureUnit>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
