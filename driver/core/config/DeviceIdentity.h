// What the USB device object derives from the device's descriptors: the family it creates, the
// component id it reports and the texts of its string descriptors.
#pragma once

#include <ks.h>
#include <wdm.h>

enum EDeviceFamily : ULONG {
    FamilyGeneric,       // CUsbAudioFunction
    FamilyAudioClass20,  // CUsbAudio20Function
    FamilyGpio,          // CGpioAudioFunction
    FamilyVendor1,       // CVendorUnitFunction1
    FamilyVendor2,       // CVendorUnitFunction2
    FamilyHeadphone,     // CHeadphoneAudioFunction
    FamilyNone,          // the device cannot be served
};

// Protocol 0x20 is the Audio Class 2.0 family whatever the text; another non-zero protocol
// is FamilyNone. For protocol 0 the product text (ANSI, Length characters; null when no string
// could be read) chooses the family by model group: 2 (GPIO), 3, 1, 4, else the generic one.
EDeviceFamily ChooseDeviceFamily(UCHAR InterfaceProtocol, const char* Text, ULONG Length);
// Whether the family is chosen from the product string, which must then be read first.
inline bool FamilyNeedsProductString(UCHAR InterfaceProtocol) {
    return InterfaceProtocol == 0;
}

// The component id of a USB audio device: the manufacturer and product GUIDs derived from its
// ids, the USB audio component GUID, a zero name, version and revision 0.
void FillUsbAudioComponentId(USHORT VendorId, USHORT ProductId, KSCOMPONENTID* Id);

// Copies the text of a string descriptor reply of Received bytes into Text (Capacity wide
// characters, terminator included), cut at the smaller of bLength and Received. Answers the
// characters copied, or STATUS_DEVICE_DATA_ERROR for a reply that is no string descriptor
// (fewer than 2 bytes, bLength below 2 or odd, descriptor type not 3).
NTSTATUS CopyStringDescriptorText(const UCHAR* Reply, ULONG Received, WCHAR* Text, ULONG Capacity,
                                  ULONG* Characters);
