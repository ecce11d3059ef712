// Checks of the descriptor replies the USB device object keeps, and the interface search of its
// select-configuration step.
#pragma once

#include <usbdlib.h>
#include <wdm.h>

constexpr ULONG kDeviceDescriptorLength = 18;
constexpr ULONG kConfigurationHeaderLength = 9;
constexpr ULONG kLastInterfaceNumber = 255;

// STATUS_DEVICE_DATA_ERROR unless Received bytes hold a whole device descriptor.
NTSTATUS CheckDeviceDescriptorReply(const UCHAR* Reply, ULONG Received);
// STATUS_DEVICE_DATA_ERROR unless Received bytes hold a configuration descriptor header whose
// wTotalLength covers at least the header; TotalLength receives wTotalLength.
NTSTATUS CheckConfigurationHeaderReply(const UCHAR* Reply, ULONG Received, USHORT* TotalLength);
// STATUS_DEVICE_DATA_ERROR when the whole configuration came back shorter than wTotalLength or
// its header disagrees with the one read before.
NTSTATUS CheckConfigurationReply(const UCHAR* Reply, ULONG Received, USHORT TotalLength);

// Fills Interfaces (Capacity entries) with the alternate setting 0 of every interface the
// configuration declares, searching interface numbers from 0 up; Count receives bNumInterfaces.
// STATUS_INVALID_PARAMETER when number 255 is passed before all are found, STATUS_BUFFER_TOO_SMALL
// when Capacity is below bNumInterfaces.
NTSTATUS CollectConfigurationInterfaces(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                        PUSB_INTERFACE_DESCRIPTOR* Interfaces, ULONG Capacity,
                                        ULONG* Count);
