/*
 * Sends single USB control transfers through the caller's IUsbRequest and returns descriptor
 * bytes, string text or one register value. The string path is layered: ReadModelText asks
 * ReadUsbStringText for wide characters, which takes the raw reply from GetDeviceDescriptorBytes
 * and lets CopyStringDescriptorText check and cut it. Pool blocks are allocated, used and freed
 * within one call, so no state stays behind.
 */
#include "driver/core/UsbDeviceRequests.h"

#include "driver/core/config/DeviceIdentity.h"
#include "driver/core/kernel/KernelPool.h"

namespace usb_device_requests_detail {
constexpr ULONG kUrbTag = HX_TAG("USBd");
constexpr ULONG kStringTag = HX_TAG("pmet");
constexpr ULONG kRegisterTag = HX_TAG("USBd");
}  // namespace usb_device_requests_detail

NTSTATUS GetDeviceDescriptorBytes(IUsbRequest* Request, UCHAR Type, UCHAR Index, USHORT Language,
                                  PVOID Buffer, ULONG Length, ULONG Tag, PULONG Received) {
    if (Received)
        *Received = 0;
    if (!Request || !Buffer || Length == 0)
        return STATUS_INVALID_PARAMETER;
    auto* urb = static_cast<PURB>(AllocateZeroedPool(sizeof(URB), NonPagedPool, Tag));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), Type, Index,
                                 Language, Buffer, nullptr, Length, nullptr);
    NTSTATUS status = Request->SubmitUrb(urb);
    if (NT_SUCCESS(status) && Received) {
        // The reported count is capped at the buffer size because callers parse that many bytes:
        // with Length 104 and a reported 200, Received becomes 104.
        ULONG got = urb->UrbControlDescriptorRequest.TransferBufferLength;
        *Received = got < Length ? got : Length;
    }
    ExFreePoolWithTag(urb, Tag);
    return status;
}

NTSTATUS ReadUsbStringText(IUsbRequest* Request, UCHAR Index, ULONG RequestBytes, ULONG Tag,
                           WCHAR* Text, ULONG Capacity, PULONG Characters) {
    if (Characters)
        *Characters = 0;
    // A string descriptor starts with two bytes, length and type, so a smaller request could never
    // hold one.
    if (!Text || Capacity == 0 || RequestBytes < 2)
        return STATUS_INVALID_PARAMETER;
    Text[0] = 0;
    auto* buffer = static_cast<PUCHAR>(AllocateZeroedPool(RequestBytes, NonPagedPool, Tag));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG received = 0;
    NTSTATUS status =
        GetDeviceDescriptorBytes(Request, USB_STRING_DESCRIPTOR_TYPE, Index, kUsbLanguageEnglish,
                                 buffer, RequestBytes, Tag, &received);
    if (NT_SUCCESS(status))
        status = CopyStringDescriptorText(buffer, received, Text, Capacity, Characters);
    ExFreePoolWithTag(buffer, Tag);
    return status;
}

NTSTATUS ReadModelText(IUsbRequest* Request, char* Text, ULONG Capacity, PULONG Length) {
    if (Length)
        *Length = 0;
    if (!Text || Capacity == 0)
        return STATUS_INVALID_PARAMETER;
    Text[0] = 0;
    // 104 bytes give 52 wide characters: a full reply carries at most (104 - 2) / 2 = 51
    // characters, which leaves the last place for the terminator.
    WCHAR wide[kModelStringBufferBytes / 2] = {};
    ULONG characters = 0;
    NTSTATUS status = ReadUsbStringText(Request, kProductStringIndex, kModelStringBufferBytes,
                                        usb_device_requests_detail::kStringTag, wide,
                                        kModelStringBufferBytes / 2, &characters);
    // Any failure of the first read leads here, not only a missing string.
    if (!NT_SUCCESS(status))
        status = ReadUsbStringText(Request, kProductStringFallback, kModelStringBufferBytes,
                                   usb_device_requests_detail::kStringTag, wide,
                                   kModelStringBufferBytes / 2, &characters);
    if (!NT_SUCCESS(status))
        return status;
    ULONG n = 0;
    // Stopping at n + 1 < Capacity keeps a place for the terminator, so Capacity 4 takes at most
    // three characters. The mask keeps only the low byte: 0x0141 becomes 0x41.
    for (; n < characters && n + 1 < Capacity; ++n)
        Text[n] = char(wide[n] & 0xFF);
    Text[n] = 0;
    if (Length)
        *Length = n;
    return STATUS_SUCCESS;
}

NTSTATUS ReadVendorRegister(IUsbRequest* Request, UCHAR VendorRequest, USHORT Register,
                            PUCHAR Value) {
    if (!Request || !Value)
        return STATUS_INVALID_PARAMETER;
    // The extra bytes after the URB hold the transfer byte, so it is non-paged like the URB and
    // one free releases both.
    auto* urb = static_cast<PURB>(AllocateZeroedPool(sizeof(URB) + 8, NonPagedPool,
                                                     usb_device_requests_detail::kRegisterTag));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    PUCHAR byte = reinterpret_cast<PUCHAR>(urb) + sizeof(URB);
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_OTHER,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, VendorRequest,
                          Register, 0, byte, nullptr, 1, nullptr);
    NTSTATUS status = Request->SubmitUrb(urb);
    if (NT_SUCCESS(status)) {
        // The flags allow a short transfer, so success can come with zero bytes; Value is then
        // left unwritten.
        if (urb->UrbControlVendorClassRequest.TransferBufferLength < 1)
            status = STATUS_DEVICE_DATA_ERROR;
        else
            *Value = *byte;
    }
    ExFreePoolWithTag(urb, usb_device_requests_detail::kRegisterTag);
    return status;
}
