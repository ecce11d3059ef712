/*
 * Works out a device's starting ASIO settings in layers: constants first, then stored values that
 * can be read and pass their checks, then the partner table. The status of the bit depth read is
 * kept, because it decides whether the partner step may run at all.
 */
#include "driver/core/AsioDefaults.h"

#include "driver/core/config/DeviceConfiguration.h"
#include "driver/core/kernel/RegistryAccess.h"

bool IsAsioSampleType(ULONG SampleType) {
    return (SampleType >= 16 && SampleType <= 18) || (SampleType >= 24 && SampleType <= 27);
}

void ReadAsioDefaults(PDEVICE_OBJECT DeviceObject, USHORT VendorId, USHORT ProductId,
                      bool HasAsioStream, SAsioDefaults* Defaults) {
    Defaults->CurrentSampleType = kAsioDefaultSampleType;
    Defaults->PendingSampleType = kAsioDefaultSampleType;
    Defaults->LatencyIndex = kAsioDefaultLatencyIndex;
    Defaults->SampleRate = kAsioDefaultSampleRate;

    ULONG value = 0;
    const NTSTATUS depth =
        RegistryValueAccess(DeviceObject, RegistryRead, nullptr, u"ASIOMLDataBitDepth", REG_BINARY,
                            &value, sizeof value);
    if (NT_SUCCESS(depth) && IsAsioSampleType(value)) {
        Defaults->CurrentSampleType = value;
        Defaults->PendingSampleType = value;
    }
    // Cleared before each read so that nothing of the previous value can pass for this one.
    value = 0;
    if (NT_SUCCESS(RegistryValueAccess(DeviceObject, RegistryRead, nullptr, u"ASIOMLDataLatency",
                                       REG_BINARY, &value, sizeof value)) &&
        value < kAsioLatencyCount)
        Defaults->LatencyIndex = value;
    value = 0;
    if (NT_SUCCESS(RegistryValueAccess(DeviceObject, RegistryRead, nullptr, u"ASIOMLSampleRate",
                                       REG_BINARY, &value, sizeof value)))
        Defaults->SampleRate = value;

    // Only a missing value lets the partner's type in. A stored but unserved type, say 20, was
    // read successfully, so it stays in the registry and the default 16 remains in force.
    if (!HasAsioStream || depth != STATUS_OBJECT_NAME_NOT_FOUND)
        return;
    const SPartnerDeviceRow* partner = FindPartnerDevice(VendorId, ProductId);
    if (!partner || (partner->DefaultSampleType != 17 && partner->DefaultSampleType != 27))
        return;
    ULONG type = partner->DefaultSampleType;
    Defaults->CurrentSampleType = type;
    Defaults->PendingSampleType = type;
    RegistryValueAccess(DeviceObject, RegistryWrite, nullptr, u"ASIOMLDataBitDepth", REG_BINARY,
                        &type, sizeof type);
}
