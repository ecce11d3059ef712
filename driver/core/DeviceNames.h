// The device's names in the registry, after its string descriptors: the product string as the
// "FriendlyName" of its Enum key and of its audio interfaces, the manufacturer string as "Mfg".
#pragma once

#include <wdm.h>

#include "driver/core/kernel/UsbRequest.h"
#include "driver/core/stream/StreamInterfaces.h"

enum : ULONG {
    kEnumValueDeviceDesc = 0,
    kEnumValueMfg = 8,
    kEnumValueFriendlyName = 9,
};

// Sets the REG_SZ value of the kind in the device's Enum key, found through each hardware id
// and the instance name. STATUS_INVALID_PARAMETER for another kind. PASSIVE_LEVEL.
NTSTATUS WriteEnumKeyValue(PDEVICE_OBJECT Pdo, ULONG Kind, PCWSTR Text);

// Names the device from its string descriptors; every failure is skipped. Function gives the
// streams, counted per direction. PASSIVE_LEVEL.
void WriteDeviceNames(IUsbRequest* Request, IUsbAudioAdapter* Function, PDEVICE_OBJECT Pdo,
                      USHORT VendorId, USHORT ProductId, UCHAR ManufacturerIndex,
                      UCHAR ProductIndex);
