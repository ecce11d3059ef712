// The device configuration data of the driver in one place: the device-quirk rows, the model
// strings that choose a device family, the hardware versions of the headphone model group, the
// partner devices with their ASIO sample type and the chip vendor's exception list.
#pragma once

#include <wdm.h>

// Device-quirk rows; 0 is "no row".
enum EDeviceQuirk : ULONG {
    QuirkNone = 0,
    QuirkQ1,
    QuirkQ2,
    QuirkQ3,
    QuirkQ4,
    QuirkQ5,
    QuirkQ6,
    QuirkQ7,
    QuirkQ8,
    QuirkQ9,
    QuirkQ10,
    QuirkQ11,
    QuirkQ12,
    QuirkQ13,
};

struct SDeviceQuirkRow {
    EDeviceQuirk Quirk;
    USHORT VendorId;
    USHORT FirstProductId;  // a row covers a range of product ids
    USHORT LastProductId;
};

// Model strings are compared with the start of the product text; Group 0 has four sub-models.
enum EModelString : ULONG {
    ModelNone = 0,
    Model0a,
    Model0b,
    Model0c,
    Model0d,
    ModelGroup1,  // vendor family 1
    ModelGroup2,  // GPIO family
    ModelGroup3,  // vendor family 2
    ModelGroup4,  // headphone family
};

struct SModelStringRow {
    EModelString Model;
    ULONG Group;
    const char* Text;  // compared over its own length
};

// The headphone model group's hardware versions are told apart by the device release
// (bcdDevice of the device descriptor): the last row whose first release the device reaches.
struct SHardwareVersionRow {
    USHORT FirstRelease;
    ULONG Version;  // 1 or 2
};

// Partner devices: the ASIO sample type a first start stores as "ASIOMLDataBitDepth".
struct SPartnerDeviceRow {
    USHORT VendorId;
    USHORT ProductId;
    ULONG DefaultSampleType;  // 17 (Int24LSB) or 27 (Int32LSB24)
};

// The chip vendor whose devices get no "Mfg", apart from the listed product ids.
struct SVendorExceptionTable {
    USHORT ChipVendorId;
    USHORT ProductIds[2];
};

extern const SDeviceQuirkRow g_DeviceQuirks[13];
extern const SModelStringRow g_ModelStrings[8];
extern const SHardwareVersionRow g_HeadphoneVersions[2];
extern const SPartnerDeviceRow g_PartnerDevices[5];
extern const SVendorExceptionTable g_VendorExceptions;

// The quirk row of a device, QuirkNone when it has none.
EDeviceQuirk FindDeviceQuirk(USHORT VendorId, USHORT ProductId);
// Whether a device has the vendor id of a quirk's row, or a product id of its range.
bool SharesQuirkId(EDeviceQuirk Quirk, USHORT VendorId, USHORT ProductId);
// The model string the product text (ANSI, Length characters) begins with. The GPIO group is
// tried first, so a text that begins with it is the GPIO family whatever else it matches;
// then the others in table order.
EModelString FindModelString(const char* Text, ULONG Length);
// 1 or 2: the hardware version of a device of the headphone group by its release.
ULONG FindHeadphoneVersion(USHORT DeviceRelease);
// The partner row of a device, or null.
const SPartnerDeviceRow* FindPartnerDevice(USHORT VendorId, USHORT ProductId);
// Whether the manufacturer string of the device is read (the chip vendor's exception).
bool ReadsManufacturerString(USHORT VendorId, USHORT ProductId, UCHAR ManufacturerIndex);
