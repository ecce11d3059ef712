// URBs: the requests a USB client driver hands its bus driver (64-bit Windows layouts).
#pragma once

#include <cstddef>

#include <wdm.h>

#include "usbspec.h"

// Lays out the request block that a client driver fills in and the bus driver answers in place.
// Requests share one header: its Function says which member of the URB union applies, and its
// Status carries the result back. A select-configuration request comes first, because the pipe
// handles it returns are what later transfers and pipe requests carry. The static assertions pin
// the 64-bit offsets, so a field that moves stops the build instead of silently changing what a
// driver reads. Requests with a variable tail are sized by the macros here, not by sizeof.
typedef LONG USBD_STATUS;
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// Looks at the sign bit only, so USBD_STATUS_PENDING (0x40000000) passes as success too; test
// USBD_PENDING first where the difference matters.
#define USBD_SUCCESS(s) ((LONG)(s) >= 0)
// The unsigned cast keeps the shift from copying the sign bit down: 0x40000000 gives 1, while
// 0x80000300 gives 2 and 0xC0000004 gives 3.
#define USBD_PENDING(s) ((ULONG)(s) >> 30 == 1)
#define USBD_ERROR(s) ((LONG)(s) < 0)

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_CRC ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_BTSTUFF ((USBD_STATUS)0xC0000002L)
#define USBD_STATUS_DATA_TOGGLE_MISMATCH ((USBD_STATUS)0xC0000003L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_DATA_UNDERRUN ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_BUFFER_OVERRUN ((USBD_STATUS)0xC000000CL)
#define USBD_STATUS_BUFFER_UNDERRUN ((USBD_STATUS)0xC000000DL)
#define USBD_STATUS_NOT_ACCESSED ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_XACT_ERROR ((USBD_STATUS)0xC0000011L)
#define USBD_STATUS_BABBLE_DETECTED ((USBD_STATUS)0xC0000012L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)
// Codes that start with 0x8 are negative as a LONG just like those that start with 0xC, so
// USBD_ERROR catches both groups.
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_ERROR_BUSY ((USBD_STATUS)0x80000400L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_NO_BANDWIDTH ((USBD_STATUS)0x80000700L)
#define USBD_STATUS_INTERNAL_HC_ERROR ((USBD_STATUS)0x80000800L)
// Reported for an IN transfer that ends with fewer bytes than asked for when
// USBD_SHORT_TRANSFER_OK was not set.
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_BAD_START_FRAME ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_NOT_SUPPORTED ((USBD_STATUS)0xC0000E00L)
#define USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR ((USBD_STATUS)0xC0000F00L)
#define USBD_STATUS_INSUFFICIENT_RESOURCES ((USBD_STATUS)0xC0001000L)
#define USBD_STATUS_SET_CONFIG_FAILED ((USBD_STATUS)0xC0002000L)
#define USBD_STATUS_BUFFER_TOO_SMALL ((USBD_STATUS)0xC0003000L)
#define USBD_STATUS_INTERFACE_NOT_FOUND ((USBD_STATUS)0xC0004000L)
#define USBD_STATUS_INVALID_PIPE_FLAGS ((USBD_STATUS)0xC0005000L)
#define USBD_STATUS_TIMEOUT ((USBD_STATUS)0xC0006000L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)
#define USBD_STATUS_ISO_TD_ERROR ((USBD_STATUS)0xC0030000L)
#define USBD_STATUS_ISO_NA_LATE_USBPORT ((USBD_STATUS)0xC0040000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_LATE ((USBD_STATUS)0xC0050000L)

// URB functions.
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE 0x000C
#define URB_FUNCTION_SET_FEATURE_TO_DEVICE 0x000D
#define URB_FUNCTION_SET_FEATURE_TO_INTERFACE 0x000E
#define URB_FUNCTION_SET_FEATURE_TO_ENDPOINT 0x000F
#define URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE 0x0010
#define URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE 0x0011
#define URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT 0x0012
#define URB_FUNCTION_GET_STATUS_FROM_DEVICE 0x0013
#define URB_FUNCTION_GET_STATUS_FROM_INTERFACE 0x0014
#define URB_FUNCTION_GET_STATUS_FROM_ENDPOINT 0x0015
// For vendor and class requests the function code itself names the recipient, as the URB has no
// full request-type byte to carry it.
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
// The same value under a second name, so a switch cannot have a case for both.
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL
// The "other" recipient sits outside the runs 0x17 to 0x19 and 0x1A to 0x1C, with class before
// vendor, so a recipient cannot be computed from the function code by one subtraction.
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT 0x0024
#define URB_FUNCTION_GET_CONFIGURATION 0x0026
#define URB_FUNCTION_GET_INTERFACE 0x0027
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE 0x0028
// This and the next code are the two halves of 0x001E: this one resets the host's side of the
// pipe, the next clears the halt on the device's endpoint.
#define URB_FUNCTION_SYNC_RESET_PIPE 0x0030
#define URB_FUNCTION_SYNC_CLEAR_STALL 0x0031

// Transfer flags.
#define USBD_TRANSFER_DIRECTION_OUT 0
// OUT is 0, so direction has to be read by masking with USBD_TRANSFER_DIRECTION; a test for the
// OUT flag by itself can never be true.
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_TRANSFER_DIRECTION 1
#define USBD_SHORT_TRANSFER_OK 2
// The bus picks the first frame and returns it in StartFrame; without the flag StartFrame is the
// caller's choice.
#define USBD_START_ISO_TRANSFER_ASAP 4
#define USBD_DEFAULT_PIPE_TRANSFER 8

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0xFFFFFFFF
// How far a caller's StartFrame may lie from the current frame: at frame 5000, one up to 6024 is
// in range. The counter is 32 bits wide and wraps, so compare by difference, not by size.
#define USBD_ISO_START_FRAME_RANGE 1024

// The order matches the transfer-type bits (the low two of bmAttributes) in a USB endpoint
// descriptor: 0 control, 1 isochronous, 2 bulk, 3 interrupt. Reordering would break a direct
// conversion.
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

// Used in both directions: the client sets MaximumTransferSize and PipeFlags before the select
// request, and the bus fills in the endpoint's properties and the handle.
typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;  // bytes per (micro)frame: a high-bandwidth endpoint's transactions
                               // times its packet size
    UCHAR EndpointAddress;
    // In the units of the endpoint descriptor. For a high-speed periodic endpoint it is an
    // exponent: 4 means 2^3 = 8 microframes, which is 1 ms.
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);

// A variable-length record: Pipes[1] only marks where the array starts. Step from one record to
// the next by Length, not by sizeof, which is 48 whatever the number of pipes.
typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;  // 24 + 24 per pipe
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    // May be 0, as for an alternate setting without endpoints; the record then ends after 24 bytes
    // and Pipes[0] lies outside it.
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24);
// Counts from the offset of Pipes because sizeof already includes one pipe: 2 pipes give 24 + 2 *
// 24 = 72, and none gives 24.
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
    (offsetof(USBD_INTERFACE_INFORMATION, Pipes) + (numEndpoints) * sizeof(USBD_PIPE_INFORMATION))

typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    // Counted from the start of the transfer buffer. For OUT, a packet's size follows from the
    // next packet's offset, or from TransferBufferLength for the last: offsets 0, 192 and 384 in
    // 576 bytes make three packets of 192.
    ULONG Offset;
    ULONG Length;  // IN: set by the bus to the bytes received
    // Each packet has its own result, so look here as well as at the header's Status.
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);

struct _URB_HEADER {
    // The size of the whole request including its variable tail, not of this header.
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};
// The fields end at 20 bytes; the last 4 are padding that puts the pointer after the header on an
// 8-byte boundary.
static_assert(sizeof(_URB_HEADER) == 24);

// 64 bytes of working space for the bus driver while it owns the request.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure
    // Set by the bus on success; a later select-interface request passes it back.
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // one record per interface, each its own Length
};
static_assert(offsetof(_URB_SELECT_CONFIGURATION, Interface) == 40);

struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};
static_assert(offsetof(_URB_SELECT_INTERFACE, Interface) == 32);
// Room for one interface: 2 pipes need 32 + 72 = 104 bytes.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes) \
    (offsetof(_URB_SELECT_INTERFACE, Interface) + GET_USBD_INTERFACE_SIZE(totalPipes))
static_assert(GET_SELECT_INTERFACE_REQUEST_SIZE(0) == 56);

struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};
static_assert(sizeof(_URB_PIPE_REQUEST) == 40);

struct _URB_FRAME_LENGTH_CONTROL {
    _URB_HEADER Hdr;
};

struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    // Filled in by the bus; the request has no other output besides Status.
    ULONG FrameNumber;
};

// The control layouts keep the length, buffer, MDL, link and reserved area at the same offsets, 36
// to 127. The last 8 bytes follow the USB setup packet: here Index and DescriptorType are the low
// and high bytes of wValue, and LanguageId stands where wIndex does.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    // Matters for string descriptors; 0 for the others.
    USHORT LanguageId;
    USHORT Reserved2;
};
static_assert(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136);

struct _URB_CONTROL_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;  // null with USBD_DEFAULT_PIPE_TRANSFER
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    _URB_HCD_AREA hca;
    // The raw setup bytes, with words in little-endian order. Reading an 18-byte device descriptor
    // is 80 06 00 01 00 00 12 00.
    UCHAR SetupPacket[8];
};
static_assert(sizeof(_URB_CONTROL_TRANSFER) == 136);

// Holds no direction or recipient field: the direction comes from TransferFlags, the recipient
// from the function code.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};
static_assert(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);

// A feature request has no data stage, so the places of the buffer fields are reserved.
struct _URB_CONTROL_FEATURE_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    PVOID Reserved4;
    PMDL Reserved5;
    union _URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved0;
    USHORT FeatureSelector;
    // The interface number or the endpoint address, such as 0x81 for IN endpoint 1; 0 for the
    // device.
    USHORT Index;
    USHORT Reserved1;
};
static_assert(sizeof(_URB_CONTROL_FEATURE_REQUEST) == 136);

struct _URB_CONTROL_GET_STATUS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    // A USB status is one 16-bit word, so this is 2.
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR Reserved1[4];
    USHORT Index;
    USHORT Reserved2;
};
static_assert(sizeof(_URB_CONTROL_GET_STATUS_REQUEST) == 136);

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    // On completion holds the bytes actually moved, so set it again before reusing the URB.
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    _URB_HCD_AREA hca;
};
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 128);

struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    // Set by the bus to the number of packets that failed.
    ULONG ErrorCount;
    // The first of NumberOfPackets entries. Eight packets need 140 + 8 * 12 = 236 bytes, which
    // GET_ISO_URB_SIZE gives.
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};
static_assert(offsetof(_URB_ISOCH_TRANSFER, PipeHandle) == 24);
static_assert(offsetof(_URB_ISOCH_TRANSFER, TransferFlags) == 32);
static_assert(offsetof(_URB_ISOCH_TRANSFER, TransferBufferLength) == 36);
static_assert(offsetof(_URB_ISOCH_TRANSFER, TransferBuffer) == 40);
static_assert(offsetof(_URB_ISOCH_TRANSFER, TransferBufferMDL) == 48);
static_assert(offsetof(_URB_ISOCH_TRANSFER, UrbLink) == 56);
static_assert(offsetof(_URB_ISOCH_TRANSFER, StartFrame) == 128);
static_assert(offsetof(_URB_ISOCH_TRANSFER, NumberOfPackets) == 132);
static_assert(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) == 140);
static_assert(sizeof(_URB_ISOCH_TRANSFER) == 152);
// The bytes an isochronous URB of n packets needs.
#define GET_ISO_URB_SIZE(n) \
    (offsetof(_URB_ISOCH_TRANSFER, IsoPacket) + (n) * sizeof(USBD_ISO_PACKET_DESCRIPTOR))

// As large as its largest member, the 152-byte isochronous request with a single packet. More
// packets, or more interfaces and pipes than fit, need a block sized by the macros above.
typedef union _URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_FRAME_LENGTH_CONTROL UrbFrameLengthControl;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_TRANSFER UrbControlTransfer;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
    _URB_CONTROL_GET_STATUS_REQUEST UrbControlGetStatusRequest;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
} URB, *PURB;

// Fills a descriptor request (Length 136).
inline void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType,
                                         UCHAR descriptorIndex, USHORT languageId,
                                         PVOID transferBuffer, PMDL transferBufferMdl,
                                         ULONG transferBufferLength, PURB link) {
    // Always addresses the device; for an interface or endpoint descriptor, change Function after
    // the call. Fields not assigned here keep whatever the caller's memory held.
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    // The size of the request structure; the number of descriptor bytes wanted goes in
    // transferBufferLength.
    urb->UrbHeader.Length = length;
    urb->UrbControlDescriptorRequest.TransferBufferLength = transferBufferLength;
    urb->UrbControlDescriptorRequest.TransferBufferMDL = transferBufferMdl;
    urb->UrbControlDescriptorRequest.TransferBuffer = transferBuffer;
    urb->UrbControlDescriptorRequest.DescriptorType = descriptorType;
    urb->UrbControlDescriptorRequest.Index = descriptorIndex;
    urb->UrbControlDescriptorRequest.LanguageId = languageId;
    urb->UrbControlDescriptorRequest.UrbLink = link;
}

// The class requests share this layout, so passing a URB_FUNCTION_CLASS_ code builds one of those
// just as well.
inline void UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                                  PVOID transferBuffer, PMDL transferBufferMdl,
                                  ULONG transferBufferLength, PURB link) {
    urb->UrbHeader.Function = function;
    urb->UrbHeader.Length = length;
    urb->UrbControlVendorClassRequest.TransferBufferLength = transferBufferLength;
    urb->UrbControlVendorClassRequest.TransferBufferMDL = transferBufferMdl;
    urb->UrbControlVendorClassRequest.TransferBuffer = transferBuffer;
    urb->UrbControlVendorClassRequest.RequestTypeReservedBits = reservedBits;
    urb->UrbControlVendorClassRequest.Request = request;
    urb->UrbControlVendorClassRequest.Value = value;
    urb->UrbControlVendorClassRequest.Index = index;
    // Must include USBD_TRANSFER_DIRECTION_IN for a request that reads, since 0 means OUT.
    urb->UrbControlVendorClassRequest.TransferFlags = transferFlags;
    urb->UrbControlVendorClassRequest.UrbLink = link;
}
