/*
 * Turns descriptor data into the device's family, component id and string text. The functions keep
 * no state between calls, and ChooseDeviceFamily leaves the text comparison to FindModelString.
 */
#include "driver/core/config/DeviceIdentity.h"

#include <cstring>

#include <ksmedia.h>

#include "driver/core/config/DeviceConfiguration.h"

namespace {
constexpr UCHAR kProtocolAudioClass20 = 0x20;
constexpr UCHAR kStringDescriptorType = 3;
constexpr uint8_t kUsbAudioGuidTail[8] = {0xA7, 0x2F, 0xA5, 0xBF, 0x64, 0xC8, 0x6E, 0xBA};
}  // namespace

EDeviceFamily ChooseDeviceFamily(UCHAR InterfaceProtocol, const char* Text, ULONG Length) {
    if (InterfaceProtocol == kProtocolAudioClass20)
        return FamilyAudioClass20;
    if (InterfaceProtocol != 0)
        return FamilyNone;
    if (!Text)
        return FamilyGeneric;
    switch (FindModelString(Text, Length)) {
        case ModelGroup2:
            return FamilyGpio;
        case ModelGroup3:
            return FamilyVendor2;
        case ModelGroup1:
            return FamilyVendor1;
        case ModelGroup4:
            return FamilyHeadphone;
        // Takes both ModelNone and the four group 0 sub-models, so an unknown text still gets a
        // family.
        default:
            return FamilyGeneric;
    }
}

void FillUsbAudioComponentId(USHORT VendorId, USHORT ProductId, KSCOMPONENTID* Id) {
    std::memset(Id, 0, sizeof *Id);
    // The id is added to the first GUID field, so each vendor id gets its own GUID: 0x2F70 gives
    // 0x4E1D1C42.
    Id->Manufacturer.Data1 = 0x4E1CECD2u + VendorId;
    Id->Manufacturer.Data2 = 0x1679;
    Id->Manufacturer.Data3 = 0x463B;
    std::memcpy(Id->Manufacturer.Data4, kUsbAudioGuidTail, sizeof kUsbAudioGuidTail);
    Id->Product.Data1 = 0xABCC5A5Eu + ProductId;
    Id->Product.Data2 = 0xC263;
    Id->Product.Data3 = 0x463B;
    std::memcpy(Id->Product.Data4, kUsbAudioGuidTail, sizeof kUsbAudioGuidTail);
    Id->Component = KSCOMPONENTID_USBAUDIO;
}

NTSTATUS CopyStringDescriptorText(const UCHAR* Reply, ULONG Received, WCHAR* Text, ULONG Capacity,
                                  ULONG* Characters) {
    if (Characters)
        *Characters = 0;
    if (!Reply || !Text || Capacity == 0)
        return STATUS_INVALID_PARAMETER;
    Text[0] = 0;
    // Received is tested first, so the two header bytes are read only when they arrived.
    if (Received < 2 || Reply[0] < 2 || (Reply[0] & 1) != 0 || Reply[1] != kStringDescriptorType)
        return STATUS_DEVICE_DATA_ERROR;
    // With bLength 10 but 7 bytes received, bytes is 7 and count is (7 - 2) / 2 = 2; the odd last
    // byte is dropped.
    ULONG bytes = Reply[0] < Received ? Reply[0] : Received;
    ULONG count = (bytes - 2) / 2;
    if (count > Capacity - 1)
        count = Capacity - 1;
    // Characters arrive low byte first: 0x34, 0x12 becomes 0x1234.
    for (ULONG i = 0; i < count; ++i)
        Text[i] = static_cast<WCHAR>(Reply[2 + 2 * i] | (Reply[3 + 2 * i] << 8));
    Text[count] = 0;
    if (Characters)
        *Characters = count;
    return STATUS_SUCCESS;
}
