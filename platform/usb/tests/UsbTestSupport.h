// Sending URBs and bus requests to a simulated device's PDO from a test, as a client driver would.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <usbbusif.h>
#include <usbdlib.h>
#include <usbioctl.h>
#include <wdm.h>

#include "platform/usb/include/hxusb.h"

namespace usbtest {

// An internal device control in flight: completion is recorded, the IRP freed by the owner.
struct CRequest {
    // Null until Send allocates it. An object is meant for one Send, since a second would replace
    // this pointer and find done already set.
    PIRP irp = nullptr;
    bool done = false;
    NTSTATUS status = STATUS_PENDING;

    // Static because the kernel calls it through a plain function pointer; the object arrives as
    // the context registered in Send.
    static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto* self = static_cast<CRequest*>(context);
        self->done = true;
        self->status = irp->IoStatus.Status;
        // Stops the I/O manager from finishing with the IRP, which leaves it to this object to
        // free. Returning success instead would let completion processing go on with an IRP that
        // the destructor also frees.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    // Sends the control; returns what the bus returned (STATUS_PENDING while it holds it).
    NTSTATUS Send(PDEVICE_OBJECT pdo, ULONG code, PVOID argument1) {
        // One stack location is reserved for each driver from this device object down.
        irp = IoAllocateIrp(pdo->StackSize, FALSE);
        // The sender has no stack location of its own, so the request is written into the next
        // one, which the bus driver sees as its current location.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = code;
        // Argument1 carries the URB pointer. It shares a union with the control code set above but
        // lies at a different offset, so neither overwrites the other.
        next->Parameters.Others.Argument1 = argument1;
        // The three flags ask for the callback on success, error and cancellation. The context is
        // this object, so it has to stay at the same address until the IRP completes.
        IoSetCompletionRoutine(irp, OnComplete, this, TRUE, TRUE, TRUE);
        return IoCallDriver(pdo, irp);
    }
    ~CRequest() {
        // An IRP may be freed only after its completion has been recorded; until then the bus
        // still owns it.
        if (irp != nullptr && done) {
            IoFreeIrp(irp);
        }
    }
};

inline NTSTATUS Submit(PDEVICE_OBJECT pdo, PURB urb) {
    CRequest r;
    r.Send(pdo, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
    // The result is the status recorded at completion, not what IoCallDriver returned. It suits
    // URBs that finish within the call; a transfer that stays queued needs a CRequest that lives
    // longer, as CIsoTransfer has.
    return r.done ? r.status : STATUS_PENDING;
}

inline std::vector<uint8_t> GetDescriptor(PDEVICE_OBJECT pdo, UCHAR type, UCHAR index,
                                          USHORT language, ULONG length,
                                          NTSTATUS* status = nullptr) {
    URB urb{};
    std::vector<uint8_t> buffer(length);
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index,
                                 language, buffer.data(), nullptr, length, nullptr);
    const NTSTATUS s = Submit(pdo, &urb);
    if (status != nullptr) {
        *status = s;
    }
    // On completion the URB's length field holds the bytes transferred, so a short descriptor is
    // cut to its real size. A failure gives an empty vector, which is how a caller that passes no
    // status can notice it.
    buffer.resize(NT_SUCCESS(s) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0);
    return buffer;
}

// A class or vendor request; returns the NTSTATUS, *urbStatus the USBD status.
inline NTSTATUS ClassRequest(PDEVICE_OBJECT pdo, USHORT function, bool in, UCHAR request,
                             USHORT value, USHORT index, std::vector<uint8_t>& data,
                             USBD_STATUS* urbStatus = nullptr) {
    URB urb{};
    // The vendor macro serves class requests too, because both use the same URB layout and differ
    // in the function code. The vector's size becomes the transfer length, so for a read the
    // caller sizes it beforehand.
    UsbBuildVendorRequest(&urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, 0, request,
                          value, index, data.data(), nullptr, static_cast<ULONG>(data.size()),
                          nullptr);
    const NTSTATUS s = Submit(pdo, &urb);
    if (urbStatus != nullptr) {
        *urbStatus = urb.UrbHeader.Status;
    }
    // After a failure the vector keeps its size and contents. After success it has the transferred
    // length, for writes as well as reads.
    if (NT_SUCCESS(s)) {
        data.resize(urb.UrbControlVendorClassRequest.TransferBufferLength);
    }
    return s;
}

// The configuration selected with every interface at alternate setting 0; the URB is kept so
// that tests can read the pipe information.
struct CConfigured {
    // Holds the bytes that the interface descriptors in the list point into.
    std::vector<uint8_t> config;
    PURB urb = nullptr;
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    // This value remains when the constructor returns early, before anything has been submitted.
    NTSTATUS status = STATUS_UNSUCCESSFUL;

    explicit CConfigured(PDEVICE_OBJECT pdo) {
        // The first nine bytes are read on their own because they contain wTotalLength, which the
        // second read needs as its size.
        std::vector<uint8_t> head = GetDescriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 9);
        if (head.size() < 9) {
            return;
        }
        config =
            GetDescriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, head[2] | head[3] << 8);
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
        // Interface numbers may have gaps, so numbers are tried in turn until the declared count
        // is found. With two interfaces numbered 0 and 3, the loop ends after trying 3. The limit
        // of 32 ends the search if the count is not reached.
        for (LONG number = 0; list.size() < cd->bNumInterfaces && number < 32; ++number) {
            // Each -1 leaves class, subclass or protocol open, so the match is on the interface
            // number and alternate setting 0.
            PUSB_INTERFACE_DESCRIPTOR d =
                USBD_ParseConfigurationDescriptorEx(cd, cd, number, 0, -1, -1, -1);
            if (d != nullptr) {
                list.push_back({d, nullptr});
            }
        }
        // The entry with a null descriptor marks the end of the list for the call below.
        list.push_back({nullptr, nullptr});
        // Allocates the URB from pool and points each entry's Interface at its part of it. The
        // pipe handles are filled in there when the bus completes the request.
        urb = USBD_CreateConfigurationRequestEx(cd, list.data());
        status = Submit(pdo, urb);
    }
    ~CConfigured() {
        if (urb != nullptr) {
            ExFreePool(urb);
        }
    }
    PUSBD_INTERFACE_INFORMATION Interface(UCHAR number) const {
        // The result points into the URB and is valid for as long as this object. The closing list
        // entry has no interface, hence the null check.
        for (const auto& e : list) {
            if (e.Interface != nullptr && e.Interface->InterfaceNumber == number) {
                return e.Interface;
            }
        }
        return nullptr;
    }
};

// Selects an alternate setting; returns the pipe handles of the new setting.
inline NTSTATUS SelectAlternate(PDEVICE_OBJECT pdo, const CConfigured& c, UCHAR number,
                                UCHAR alternate, ULONG pipes,
                                std::vector<USBD_PIPE_INFORMATION>* out = nullptr) {
    const size_t size = GET_SELECT_INTERFACE_REQUEST_SIZE(pipes);
    // The extra URB's worth of room lets the buffer be used as a whole URB even when few pipes
    // make the request smaller. The Length fields below still give the exact size.
    std::vector<uint8_t> memory(size + sizeof(URB));
    auto* urb = reinterpret_cast<PURB>(memory.data());
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    // The handle comes from the earlier selection, so the configuration must have been selected
    // successfully first.
    urb->UrbSelectInterface.ConfigurationHandle = c.urb->UrbSelectConfiguration.ConfigurationHandle;
    urb->UrbSelectInterface.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
    urb->UrbSelectInterface.Interface.InterfaceNumber = number;
    urb->UrbSelectInterface.Interface.AlternateSetting = alternate;
    urb->UrbSelectInterface.Interface.NumberOfPipes = pipes;
    const NTSTATUS s = Submit(pdo, urb);
    if (out != nullptr) {
        // The pipes are copied out because the URB's memory goes away on return. This happens
        // whatever the status, so callers check the result before using the handles.
        out->assign(urb->UrbSelectInterface.Interface.Pipes,
                    urb->UrbSelectInterface.Interface.Pipes +
                        urb->UrbSelectInterface.Interface.NumberOfPipes);
    }
    return s;
}

// An isochronous transfer of equal packets, with its memory.
struct CIsoTransfer {
    std::vector<uint8_t> memory;
    std::vector<uint8_t> data;
    CRequest request;

    CIsoTransfer(USBD_PIPE_HANDLE pipe, const std::vector<ULONG>& packets, bool in,
                 ULONG startFrame = 0, bool asap = true) {
        const size_t size = GET_ISO_URB_SIZE(packets.size());
        memory.assign(size, 0);
        ULONG total = 0;
        for (ULONG p : packets) {
            total += p;
        }
        data.assign(total, 0);
        // Bytes count up and wrap after 255, so data[256] is 0 again and misplaced data can be
        // recognised.
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        PURB u = Urb();
        u->UrbHeader.Length = static_cast<USHORT>(size);
        u->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
        auto& t = u->UrbIsochronousTransfer;
        t.PipeHandle = pipe;
        t.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) |
                          (asap ? USBD_START_ISO_TRANSFER_ASAP : 0);
        t.TransferBufferLength = total;
        t.TransferBuffer = data.data();
        // The bus takes the start frame into account only when the ASAP flag is not set.
        t.StartFrame = startFrame;
        t.NumberOfPackets = static_cast<ULONG>(packets.size());
        ULONG offset = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            // Offsets are running sums of the packet sizes: 192, 192 and 196 start at 0, 192 and
            // 384, in a buffer of 580 bytes.
            t.IsoPacket[i].Offset = offset;
            // For reads the bus fills in the received length, so it starts at 0. For writes it is
            // the size to send.
            t.IsoPacket[i].Length = in ? 0 : packets[i];
            offset += packets[i];
        }
    }
    PURB Urb() { return reinterpret_cast<PURB>(memory.data()); }
    NTSTATUS Send(PDEVICE_OBJECT pdo) {
        // The bus may hold the transfer after this returns. The URB, the data and the completion
        // record all live in this object, so it must stay in place until request.done is set.
        return request.Send(pdo, IOCTL_INTERNAL_USB_SUBMIT_URB, Urb());
    }
};

inline void AdvanceMs(LONGLONG ms) {
    // A millisecond is 10000 units of 100 ns, so advancing by 5 ms passes 50000.
    HxClockAdvance(ms * 10000);
}

}  // namespace usbtest
