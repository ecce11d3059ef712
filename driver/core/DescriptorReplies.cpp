/*
 * Validates raw descriptor bytes before other code relies on them, and gathers one interface
 * descriptor per declared interface. The header check supplies the total length against which the
 * full reply is later compared.
 */
#include "driver/core/DescriptorReplies.h"

namespace {
constexpr UCHAR kDeviceDescriptorType = 1;
constexpr UCHAR kConfigurationDescriptorType = 2;

USHORT ReplyTotalLength(const UCHAR* reply) {
    // USB sends the low byte first: 0x20 then 0x01 gives 0x0120, or 288.
    return USHORT(reply[2] | (reply[3] << 8));
}
}  // namespace

NTSTATUS CheckDeviceDescriptorReply(const UCHAR* Reply, ULONG Received) {
    // Received is tested before the bytes are read, so a short reply is never indexed.
    if (!Reply || Received < kDeviceDescriptorLength || Reply[0] < kDeviceDescriptorLength ||
        Reply[1] != kDeviceDescriptorType)
        return STATUS_DEVICE_DATA_ERROR;
    return STATUS_SUCCESS;
}

NTSTATUS CheckConfigurationHeaderReply(const UCHAR* Reply, ULONG Received, USHORT* TotalLength) {
    if (TotalLength)
        *TotalLength = 0;
    if (!Reply || Received < kConfigurationHeaderLength || Reply[0] < kConfigurationHeaderLength ||
        Reply[1] != kConfigurationDescriptorType ||
        ReplyTotalLength(Reply) < kConfigurationHeaderLength)
        return STATUS_DEVICE_DATA_ERROR;
    if (TotalLength)
        *TotalLength = ReplyTotalLength(Reply);
    return STATUS_SUCCESS;
}

NTSTATUS CheckConfigurationReply(const UCHAR* Reply, ULONG Received, USHORT TotalLength) {
    USHORT total = 0;
    // The header is checked again because the device answers a second time and may answer
    // differently. Extra bytes beyond TotalLength are accepted.
    if (!NT_SUCCESS(CheckConfigurationHeaderReply(Reply, Received, &total)) ||
        total != TotalLength || Received < TotalLength)
        return STATUS_DEVICE_DATA_ERROR;
    return STATUS_SUCCESS;
}

NTSTATUS CollectConfigurationInterfaces(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                        PUSB_INTERFACE_DESCRIPTOR* Interfaces, ULONG Capacity,
                                        ULONG* Count) {
    if (Count)
        *Count = 0;
    if (!Configuration || !Interfaces)
        return STATUS_INVALID_PARAMETER;
    const ULONG wanted = Configuration->bNumInterfaces;
    if (Capacity < wanted)
        return STATUS_BUFFER_TOO_SMALL;
    ULONG found = 0;
    // Numbers may have gaps: with two interfaces numbered 0 and 3, the loop tries 0 to 3 and
    // stores two entries. Zero declared interfaces succeed at once.
    for (ULONG number = 0; found < wanted; ++number) {
        if (number > kLastInterfaceNumber)
            return STATUS_INVALID_PARAMETER;
        PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(
            Configuration, Configuration, LONG(number), 0, -1, -1, -1);
        if (d)
            Interfaces[found++] = d;
    }
    if (Count)
        *Count = found;
    return STATUS_SUCCESS;
}
