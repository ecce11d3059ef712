// The feature, partner and record words each device family sets before its configuration
// walks, from the device's quirk row, product model and vendor registers.
#pragma once

#include <wdm.h>

#include "driver/core/config/DeviceConfiguration.h"
#include "driver/core/config/FeatureRecord.h"

// Reads a one-byte vendor register of the device (a vendor request to recipient "other",
// direction in, the register as value, index 0).
typedef NTSTATUS (*PFN_READ_VENDOR_REGISTER)(PVOID Context, UCHAR Request, USHORT Register,
                                             PUCHAR Value);

// The generic Audio Class 1.0 family. StringStatus is the outcome of the product string read
// and Text/Length the string (ANSI) when it succeeded. Fails with StringStatus for a device
// without product string outside rows Q1 and Q2, with the status of a failing register read,
// and with STATUS_UNSUCCESSFUL for a model 0c device whose registers give no known chip.
NTSTATUS SetGenericFamilyWords(NTSTATUS StringStatus, const char* Text, ULONG Length,
                               EDeviceQuirk Quirk, PFN_READ_VENDOR_REGISTER ReadRegister,
                               PVOID Context, SFamilyWords* Words);
void SetVendor1FamilyWords(EDeviceQuirk Quirk, SFamilyWords* Words);
void SetVendor2FamilyWords(SFamilyWords* Words);
// Version is the headphone group's hardware version (FindHeadphoneVersion).
void SetHeadphoneFamilyWords(EDeviceQuirk Quirk, ULONG Version, SFamilyWords* Words);
