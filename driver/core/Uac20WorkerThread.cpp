// The Audio Class 2.0 family's worker thread: the 6-byte interrupt messages of the AudioControl
// interface become unit changes, and a bulk IN endpoint of the interface is kept drained.
#include <usbioctl.h>

#include "driver/core/kernel/KernelPool.h"
#include "driver/core/UacInterfaces.h"
#include "driver/core/UsbAudioFunction.h"

namespace uac20_worker_thread_detail {

// Priority 16 is the lowest real-time level, so the thread runs ahead of ordinary threads.
constexpr KPRIORITY kUac20Priority = 16;
// Must hold at least a _URB_BULK_OR_INTERRUPT_TRANSFER, since Arm clears this many bytes and then
// fills in that structure.
constexpr ULONG kTransferUrbBytes = 128;
constexpr ULONG kBulkBytes = 512;
constexpr ULONG kMessageBytes = 6;
constexpr UCHAR kConnectorControl = 2;
constexpr LONG kInputTerminalKind = 2;
constexpr LONG kOutputTerminalKind = 3;

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from completing the IRP any
// further, so it stays with the thread, which reads its status and sends it again.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID Context) {
    KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// One IN transfer that the thread keeps armed.
struct SArmedRead {
    KEVENT Done;
    PURB Urb;
    PIRP Irp;
    PUCHAR Buffer;
    ULONG Length;
    USBD_PIPE_HANDLE Pipe;
    // True from an accepted send until the thread has taken the completion; Finish cancels and
    // waits only while it is set.
    bool Pending;
};

// The URB is rebuilt for each send because a completed transfer leaves its results in it: after a
// 4-byte message TransferBufferLength reads 4, and the next request must ask for the full Length
// again.
bool Arm(IUsbRequest* Request, SArmedRead* Read) {
    RtlZeroMemory(Read->Urb, kTransferUrbBytes);
    _URB_BULK_OR_INTERRUPT_TRANSFER& t = Read->Urb->UrbBulkOrInterruptTransfer;
    t.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    t.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    t.PipeHandle = Read->Pipe;
    t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    t.TransferBufferLength = Read->Length;
    t.TransferBuffer = Read->Buffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Read->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = Read->Urb;
    IoSetCompletionRoutine(Read->Irp, SignalDone, &Read->Done, TRUE, TRUE, TRUE);
    // Cleared before the send, since the transfer may complete before PassIrpDown returns and a
    // later clear would wipe out its signal.
    KeClearEvent(&Read->Done);
    const NTSTATUS s = Request->PassIrpDown(Read->Irp);
    Read->Pending = NT_SUCCESS(s) || s == STATUS_PENDING;
    // A refused send may never reach the completion routine, so the event is set here and no wait
    // on it can hang.
    if (!Read->Pending)
        KeSetEvent(&Read->Done, 0, FALSE);
    return Read->Pending;
}

// Only for an IRP whose completion has been taken: IoReuseIrp resets it, and Arm then sets the
// stack location and completion routine again.
bool Rearm(IUsbRequest* Request, SArmedRead* Read) {
    IoReuseIrp(Read->Irp, STATUS_NOT_SUPPORTED);
    return Arm(Request, Read);
}

bool Prepare(IUsbRequest* Request, SArmedRead* Read, ULONG Length, USBD_PIPE_HANDLE Pipe,
             ULONG Tag) {
    KeInitializeEvent(&Read->Done, NotificationEvent, TRUE);
    Read->Length = Length;
    Read->Pipe = Pipe;
    Read->Urb = static_cast<PURB>(AllocateZeroedPool(kTransferUrbBytes, NonPagedPool, Tag));
    Read->Buffer = static_cast<PUCHAR>(AllocateZeroedPool(Length, NonPagedPool, Tag));
    Read->Irp = Request->AllocateIrp();
    // On failure some of the three may still be allocated. Finish releases what is there, so it
    // has to run after a failed Prepare too.
    return Read->Urb && Read->Buffer && Read->Irp;
}

void Finish(IUsbRequest* Request, SArmedRead* Read) {
    if (Read->Pending) {
        // The cancel only asks for completion. Until Done is set the lower driver may still use
        // the IRP, URB and buffer, so nothing is freed before the wait ends.
        IoCancelIrp(Read->Irp);
        KeWaitForSingleObject(&Read->Done, Executive, KernelMode, FALSE, nullptr);
        Read->Pending = false;
    }
    SafeFreePool(Read->Urb);
    SafeFreePool(Read->Buffer);
    if (Read->Irp)
        Request->FreeIrp(Read->Irp);
    Read->Urb = nullptr;
    Read->Buffer = nullptr;
    Read->Irp = nullptr;
}

}  // namespace uac20_worker_thread_detail

NTSTATUS CUsbAudio20Function::Start() {
    using namespace uac20_worker_thread_detail;
    // The pipe index doubles as the mark that a thread was started; Stop puts it back to kNoPipe.
    if (m_StatusPipeIndex != kNoPipe)
        return STATUS_SUCCESS;  // already listening
    NTSTATUS status = SelectControlInterface();
    if (status == STATUS_NO_MORE_ENTRIES)
        return STATUS_SUCCESS;
    if (!NT_SUCCESS(status))
        return status;
    m_StatusPipeIndex = kNoPipe;
    m_SecondPipeIndex = kNoPipe;
    // Only IN endpoints (address bit 7 set) count. The first interrupt pipe with 6-byte packets
    // and the first bulk pipe are taken, and a second match of either sort ends the scan.
    for (ULONG i = 0; i < m_pInterfaceInformation->NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& pipe = m_pInterfaceInformation->Pipes[i];
        if (!(pipe.EndpointAddress & 0x80))
            continue;
        if (pipe.PipeType == UsbdPipeTypeInterrupt && pipe.MaximumPacketSize == 6) {
            if (m_StatusPipeIndex != kNoPipe)
                break;
            m_StatusPipeIndex = UCHAR(i);
        } else if (pipe.PipeType == UsbdPipeTypeBulk) {
            if (m_SecondPipeIndex != kNoPipe)
                break;
            m_SecondPipeIndex = UCHAR(i);
        }
    }
    if (m_StatusPipeIndex == kNoPipe) {
        FreeInterfaceInformation();
        m_SecondPipeIndex = kNoPipe;
        return STATUS_SUCCESS;
    }
    // Both events are cleared before the thread exists: a leftover stop signal would end it at
    // once, and a leftover exit signal would let Stop pass too early.
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ExitEvent);
    status = CreateFamilyThread(&CUsbAudio20Function::MessageThread, this, kUac20Priority,
                                &m_pWorkerThread);
    if (!NT_SUCCESS(status)) {
        FreeInterfaceInformation();
        m_StatusPipeIndex = kNoPipe;
        m_SecondPipeIndex = kNoPipe;
    }
    return status;
}

NTSTATUS CUsbAudio20Function::Stop() {
    if (m_StatusPipeIndex == kNoPipe)
        return STATUS_SUCCESS;
    KeSetEvent(&m_StopEvent, 0, FALSE);
    // The interface information is freed only after this wait, because the thread reads its pipe
    // handles from there.
    KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, nullptr);
    ReleaseFamilyThread(&m_pWorkerThread);
    FreeInterfaceInformation();
    m_StatusPipeIndex = kNoPipe;
    m_SecondPipeIndex = kNoPipe;
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ExitEvent);
    return STATUS_SUCCESS;
}

void CUsbAudio20Function::MessageThread(PVOID Context) {
    static_cast<CUsbAudio20Function*>(Context)->RunMessageThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Bytes 2 to 5 are channel, selector, interface and entity. With control interface 0, the message
// 00 01 00 02 00 05 is a current-value change of selector 2, channel 0, on entity 5.
NTSTATUS CUsbAudio20Function::HandleInterruptMessage(const UCHAR* Message, ULONG Length) {
    using namespace uac20_worker_thread_detail;
    if (Length < kMessageBytes)
        return STATUS_UNSUCCESSFUL;
    const UCHAR info = Message[0];
    const UCHAR attribute = Message[1];
    const UCHAR channel = Message[2];
    const UCHAR selector = Message[3];
    const UCHAR interfaceNumber = Message[4];
    const UCHAR entity = Message[5];
    // Class-specific CUR changes of this function's AudioControl interface only.
    if ((info & 0x3) != 0 || attribute != 1 || interfaceNumber != m_ControlInterfaceNumber)
        return STATUS_UNSUCCESSFUL;
    PUACENTITY unit = nullptr;
    NTSTATUS status = FindUnit(entity, &unit);
    if (!NT_SUCCESS(status))
        return status;
    const SUnitChangeHooks& hooks = UnitChangeHooks();
    if (!hooks.OnUnitChange)
        return STATUS_UNSUCCESSFUL;
    ULONG controlId = 0;
    status = hooks.OnUnitChange(unit, selector, channel, &controlId);
    if (!NT_SUCCESS(status))
        return status;
    // For entity 5 above, a terminal kind leads to RegisterStreamsAgain because the selector is 2;
    // another selector on a terminal ends in success with nothing sent. Other kinds pass on the
    // control id that the hook filled in.
    const LONG kind = unit->GetKind();
    if (kind != kInputTerminalKind && kind != kOutputTerminalKind) {
        NotifyUnitChange(controlId);
    } else if (selector == kConnectorControl) {
        RegisterStreamsAgain(false);
    }
    return STATUS_SUCCESS;
}

void CUsbAudio20Function::RunMessageThread() {
    using namespace uac20_worker_thread_detail;
    IUsbRequest* request = QueryUsbRequest();
    // Both records start zeroed, so Finish can also run on one that was never prepared: Pending is
    // false and Irp is null.
    SArmedRead status = {};
    SArmedRead bulk = {};
    const bool hasBulk = m_SecondPipeIndex != kNoPipe;
    bool ready = request != nullptr;
    if (ready && hasBulk) {
        ready = Prepare(request, &bulk, kBulkBytes,
                        m_pInterfaceInformation->Pipes[m_SecondPipeIndex].PipeHandle, kTag) &&
                Arm(request, &bulk);
    }
    if (ready) {
        ready = Prepare(request, &status, kMessageBytes,
                        m_pInterfaceInformation->Pipes[m_StatusPipeIndex].PipeHandle, kTag) &&
                Arm(request, &status);
    }
    while (ready) {
        // The order fixes the wait results: 0 is a message, 1 the stop event, 2 bulk data. Without
        // a bulk pipe bulk.Done was never initialized, so it stands last and the count of 2 leaves
        // it out.
        PVOID objects[3] = {&status.Done, &m_StopEvent, &bulk.Done};
        const NTSTATUS wait = KeWaitForMultipleObjects(hasBulk ? 3 : 2, objects, WaitAny, Executive,
                                                       KernelMode, FALSE, nullptr, nullptr);
        if (wait == STATUS_WAIT_0) {
            status.Pending = false;
            if (!NT_SUCCESS(status.Irp->IoStatus.Status))
                break;
            // After completion TransferBufferLength holds the bytes received, not those asked for.
            // The result is ignored, so a message that does not apply does not end the listening.
            HandleInterruptMessage(status.Buffer,
                                   status.Urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
            if (!Rearm(request, &status))
                break;
        } else if (wait == STATUS_WAIT_0 + 2) {
            bulk.Pending = false;
            if (!NT_SUCCESS(bulk.Irp->IoStatus.Status))
                break;
            if (!Rearm(request, &bulk))
                break;  // the data itself is not looked at
        } else {
            break;  // the stop event, or a failed wait
        }
    }
    if (request) {
        Finish(request, &status);
        Finish(request, &bulk);
        request->Release();
    }
    // Set on every way out, even when nothing could be armed, since Stop waits for it without a
    // time limit. It comes after both Finish calls, so no transfer is in flight when Stop goes on.
    KeSetEvent(&m_ExitEvent, 0, FALSE);
}
