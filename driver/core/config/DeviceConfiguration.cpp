/*
 * Keeps the constant device tables and the lookups that scan them by vendor id, product id,
 * release or product text. The scans run from the first row down: the quirk, model and partner
 * lookups stop at their first match, while the headphone version keeps the last row reached. Row
 * order is therefore part of the data.
 */
#include "driver/core/config/DeviceConfiguration.h"

namespace {
// The vendor id of every headset of the catalogue the driver is configured for.
constexpr USHORT kHxVendorId = 0x2F70;
// The chip vendor (a vendor of its own; its devices carry a manufacturer string of the chip).
constexpr USHORT kHxChipVendorId = 0x2F71;
}  // namespace

const SDeviceQuirkRow g_DeviceQuirks[13] = {
    {QuirkQ1, kHxVendorId, 0x0701, 0x0701},  {QuirkQ2, kHxVendorId, 0x0702, 0x0702},
    {QuirkQ3, kHxVendorId, 0x0703, 0x0705},  {QuirkQ4, kHxVendorId, 0x0706, 0x0706},
    {QuirkQ5, kHxVendorId, 0x0707, 0x0707},  {QuirkQ6, kHxVendorId, 0x0708, 0x0708},
    {QuirkQ7, kHxVendorId, 0x0709, 0x0709},  {QuirkQ8, kHxVendorId, 0x070A, 0x070A},
    {QuirkQ9, kHxVendorId, 0x070B, 0x070B},  {QuirkQ10, kHxVendorId, 0x070C, 0x070C},
    {QuirkQ11, kHxVendorId, 0x070D, 0x070D}, {QuirkQ12, kHxVendorId, 0x070E, 0x070E},
    {QuirkQ13, kHxVendorId, 0x070F, 0x070F},
};

const SModelStringRow g_ModelStrings[8] = {
    {ModelGroup2, 2, "HXG"},  {Model0a, 0, "HXA1"},       {Model0b, 0, "HXB1"},
    {Model0c, 0, "HXC100"},   {Model0d, 0, "HXD100"},     {ModelGroup1, 1, "HXV1"},
    {ModelGroup3, 3, "HXV2"}, {ModelGroup4, 4, "HXPHON"},
};

// Rows must rise by first release, because FindHeadphoneVersion lets a later match replace an
// earlier one: 0x01FF gives version 1, 0x0200 gives 2.
const SHardwareVersionRow g_HeadphoneVersions[2] = {
    {0x0000, 1},
    {0x0200, 2},
};

const SPartnerDeviceRow g_PartnerDevices[5] = {
    {kHxVendorId, 0x0104, 17}, {kHxVendorId, 0x0201, 27}, {kHxVendorId, 0x070B, 27},
    {kHxVendorId, 0x0301, 27}, {kHxVendorId, 0x0302, 27},
};

const SVendorExceptionTable g_VendorExceptions = {kHxChipVendorId, {0x0A01, 0x0A02}};

EDeviceQuirk FindDeviceQuirk(USHORT VendorId, USHORT ProductId) {
    for (const SDeviceQuirkRow& row : g_DeviceQuirks)
        if (row.VendorId == VendorId && ProductId >= row.FirstProductId &&
            ProductId <= row.LastProductId)
            return row.Quirk;
    return QuirkNone;
}

// Looser than FindDeviceQuirk, since either id is enough: for QuirkQ3, product 0x0704 matches
// under any vendor, and vendor 0x2F70 matches with any product. QuirkNone has no row and gives
// false.
bool SharesQuirkId(EDeviceQuirk Quirk, USHORT VendorId, USHORT ProductId) {
    for (const SDeviceQuirkRow& row : g_DeviceQuirks)
        if (row.Quirk == Quirk && (row.VendorId == VendorId || (ProductId >= row.FirstProductId &&
                                                                ProductId <= row.LastProductId)))
            return true;
    return false;
}

EModelString FindModelString(const char* Text, ULONG Length) {
    if (!Text)
        return ModelNone;
    for (const SModelStringRow& row : g_ModelStrings) {
        ULONG n = 0;
        // Length is tested before Text[n] is read, so Text needs no terminator. "HXA" stops at n =
        // 3 against "HXA1", where '1' is left over, and does not match; "HXA1 X" does.
        while (row.Text[n] && n < Length && Text[n] == row.Text[n])
            ++n;
        if (!row.Text[n])
            return row.Model;
    }
    return ModelNone;
}

ULONG FindHeadphoneVersion(USHORT DeviceRelease) {
    ULONG version = g_HeadphoneVersions[0].Version;
    for (const SHardwareVersionRow& row : g_HeadphoneVersions)
        if (DeviceRelease >= row.FirstRelease)
            version = row.Version;
    return version;
}

const SPartnerDeviceRow* FindPartnerDevice(USHORT VendorId, USHORT ProductId) {
    for (const SPartnerDeviceRow& row : g_PartnerDevices)
        if (row.VendorId == VendorId && row.ProductId == ProductId)
            return &row;
    return nullptr;
}

bool ReadsManufacturerString(USHORT VendorId, USHORT ProductId, UCHAR ManufacturerIndex) {
    // For other vendors a zero index means there is no string to read. For the chip vendor only
    // the product list counts, and the index is not looked at.
    if (VendorId != g_VendorExceptions.ChipVendorId)
        return ManufacturerIndex != 0;
    for (USHORT id : g_VendorExceptions.ProductIds)
        if (id == ProductId)
            return true;
    return false;
}
