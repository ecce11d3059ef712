// The ASIO settings a device starts with: the defaults, the values stored in "Settings", and
// the partner devices' sample type.
#pragma once

#include <wdm.h>

constexpr ULONG kAsioDefaultSampleType = 16;  // Int16LSB
constexpr ULONG kAsioDefaultLatencyIndex = 4;
constexpr ULONG kAsioDefaultSampleRate = 48000;
constexpr ULONG kAsioLatencyCount = 9;  // entries of the latency table

struct SAsioDefaults {
    ULONG CurrentSampleType;
    ULONG PendingSampleType;
    ULONG LatencyIndex;
    ULONG SampleRate;
};

// Whether the sample type is one the driver's ASIO path serves (16, 17, 18, 24 to 27).
bool IsAsioSampleType(ULONG SampleType);

// Fills Defaults from "ASIOMLDataBitDepth", "ASIOMLDataLatency" and "ASIOMLSampleRate" over the
// defaults; a stored sample type the path does not serve and a latency index beyond the table
// are ignored. When the device has a stream with the ASIO flag and no stored sample type, a
// partner device gets its table's sample type, which is then stored. PASSIVE_LEVEL.
void ReadAsioDefaults(PDEVICE_OBJECT DeviceObject, USHORT VendorId, USHORT ProductId,
                      bool HasAsioStream, SAsioDefaults* Defaults);
