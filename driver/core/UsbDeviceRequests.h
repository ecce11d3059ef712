// Standard and vendor requests that the device object and the device families send through the
// device's URB path: descriptors, string texts and one-byte chip registers.
#pragma once

#include <usb.h>
#include <wdm.h>

#include "driver/core/kernel/UsbRequest.h"

constexpr UCHAR kProductStringIndex = 0x50;     // the model text
constexpr UCHAR kProductStringFallback = 0x32;  // read when 0x50 is missing
constexpr ULONG kModelStringBufferBytes = 104;  // one request's buffer for the model text
constexpr USHORT kUsbLanguageEnglish = 0x0409;
constexpr ULONG kModelTextCapacity = 52;  // ANSI characters with the terminator

// GET_DESCRIPTOR_FROM_DEVICE into Buffer (Length bytes, non-paged); Received gets the bytes the
// device returned. The URB comes from non-paged pool with Tag.
NTSTATUS GetDeviceDescriptorBytes(IUsbRequest* Request, UCHAR Type, UCHAR Index, USHORT Language,
                                  PVOID Buffer, ULONG Length, ULONG Tag, PULONG Received);

// Reads string descriptor Index in English into a non-paged buffer of RequestBytes (Tag) and
// copies its text into Text (Capacity wide characters, terminated), cut at the smaller of
// bLength and the bytes received. STATUS_DEVICE_DATA_ERROR for a reply that is no string.
NTSTATUS ReadUsbStringText(IUsbRequest* Request, UCHAR Index, ULONG RequestBytes, ULONG Tag,
                           WCHAR* Text, ULONG Capacity, PULONG Characters);

// The product model text: string 0x50, else 0x32, as ANSI (the low byte of each character).
// The status of the last read when neither answers.
NTSTATUS ReadModelText(IUsbRequest* Request, char* Text, ULONG Capacity, PULONG Length);

// A one-byte vendor register: vendor request Request to recipient "other", direction in, the
// register as value, index 0. STATUS_DEVICE_DATA_ERROR when no byte came back.
NTSTATUS ReadVendorRegister(IUsbRequest* Request, UCHAR VendorRequest, USHORT Register,
                            PUCHAR Value);
