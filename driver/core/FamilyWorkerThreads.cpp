// The generic family's worker thread: the AudioControl interface's status words become unit
// changes, which refresh the unit's controls and tell user mode, or for a terminal make every
// stream engine register its subdevice again.
#include <usbioctl.h>

#include "driver/core/kernel/KernelPool.h"
#include "driver/core/UacInterfaces.h"
#include "driver/core/UsbAudioFunction.h"

namespace family_worker_threads_detail {

// Tags both the selection URB and the kept copy of the interface information.
constexpr ULONG kInterfaceInformationTag = HX_TAG("URB ");
// Lies in the real-time range of thread priorities, 16 to 31, so ordinary threads do not hold up
// the handling of a status word.
constexpr KPRIORITY kGenericPriority = 24;
constexpr ULONG kStatusUrbBytes = 128;
constexpr ULONG kAbortUrbBytes = 40;
// The kinds of the terminals among the units of the list.
constexpr LONG kUnitKindInputTerminal = 2;
constexpr LONG kUnitKindOutputTerminal = 3;

// Wakes the waiting thread and stops the I/O manager from completing the IRP any further, which
// leaves it with the thread to reuse or free.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
    KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The generic thread's transfer state, all from non-paged pool.
struct SStatusRead {
    // Signaled while no transfer is outstanding; the thread may free the block only then.
    KEVENT Done;
    UCHAR Word[2];
};

}  // namespace family_worker_threads_detail

// Starts a system thread and gives back a referenced thread object, which the caller drops with
// ReleaseFamilyThread. Thread is written only on success.
NTSTATUS CreateFamilyThread(PKSTART_ROUTINE Routine, PVOID Context, KPRIORITY Priority,
                            PKTHREAD* Thread) {
    HANDLE handle = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr,
                                           nullptr, Routine, Context);
    if (!NT_SUCCESS(status))
        return status;
    // Setting the priority needs the object, not the handle. The object's own reference also lets
    // the handle be closed right away.
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &object, nullptr);
    if (NT_SUCCESS(status)) {
        *Thread = static_cast<PKTHREAD>(object);
        KeSetPriorityThread(*Thread, Priority);
    }
    ZwClose(handle);
    return status;
}

void ReleaseFamilyThread(PKTHREAD* Thread) {
    if (*Thread) {
        ObDereferenceObject(*Thread);
        *Thread = nullptr;
    }
}

namespace family_worker_threads_detail {
// Shared by all devices. Until SetUnitChangeHooks is called the entries are null, and
// HandleUnitChange fails for every unit it finds.
SUnitChangeHooks g_UnitChangeHooks = {};
}  // namespace family_worker_threads_detail

void CUsbAudioFunction::SetUnitChangeHooks(const SUnitChangeHooks& Hooks) {
    family_worker_threads_detail::g_UnitChangeHooks = Hooks;
}

const SUnitChangeHooks& CUsbAudioFunction::UnitChangeHooks() {
    return family_worker_threads_detail::g_UnitChangeHooks;
}

// Runs on the status thread, both for the first pass over the units and for each status word. The
// hook sees the change first, and its failure ends the handling. After that a terminal leads to a
// new registration of the streams, while another unit has its controls read back.
NTSTATUS CUsbAudioFunction::HandleUnitChange(ULONG UnitId) {
    const SUnitChangeHooks& hooks = family_worker_threads_detail::g_UnitChangeHooks;
    PUACENTITY unit = nullptr;
    NTSTATUS status = FindUnit(UnitId, &unit);
    if (!NT_SUCCESS(status))
        return status;
    if (!hooks.OnUnitChange || !hooks.ControlAt)
        return STATUS_UNSUCCESSFUL;
    ULONG controlId = 0;
    status = hooks.OnUnitChange(unit, 0, 0, &controlId);
    if (!NT_SUCCESS(status))
        return status;
    const LONG kind = unit->GetKind();
    if (kind == family_worker_threads_detail::kUnitKindInputTerminal ||
        kind == family_worker_threads_detail::kUnitKindOutputTerminal)
        return RegisterStreamsAgain(true);
    // The controls have no count: the first null from ControlAt ends the list. Each one is
    // refreshed before user mode is told, so a client that reacts by reading finds the new value.
    for (ULONG i = 0;; ++i) {
        PUACENTITY control = hooks.ControlAt(unit, i);
        if (!control)
            break;
        control->RefreshFromDevice();
        NotifyUnitChange(control->GetId());
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioFunction::RegisterStreamsAgain(bool StopAtFailure) {
    // Held over the whole loop, so that two callers cannot mix their registrations.
    KeWaitForSingleObject(&m_RegisterLock, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS result = STATUS_SUCCESS;
    const ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(GetStream(i, &engine)) || !engine) {
            if (StopAtFailure)
                break;
            continue;
        }
        // No start request is at hand here, so the IRP is null, unlike at the first registration
        // from StartDevice.
        const NTSTATUS status = engine->RegisterSubdevice(m_pDeviceObject, nullptr, AdapterPart());
        if (!NT_SUCCESS(status) && StopAtFailure) {
            result = status;
            break;
        }
    }
    KeReleaseMutex(&m_RegisterLock, FALSE);
    return result;
}

void CUsbAudioFunction::NotifyUnitChange(ULONG ControlId) {
    PCALLBACK_OBJECT callback = CAudioHal::GetCallbackObject();
    if (!callback)
        return;
    // The record can live on the stack, because ExNotifyCallback runs the registered routines
    // before it returns.
    StreamNotification record = MakeUnitChangeNotification(ControlId);
    ExNotifyCallback(callback, &record, nullptr);
}

// Selects alternate setting 0 of the AudioControl interface and keeps a copy of its interface
// information. STATUS_NO_MORE_ENTRIES when the interface has no endpoint or the selection URB
// cannot be allocated (nothing to listen on); any other failure is the caller's to return.
NTSTATUS CUsbAudioFunction::SelectControlInterface() {
    using namespace family_worker_threads_detail;
    IUsbRequest* request = QueryUsbRequest();
    if (!request)
        return STATUS_NO_MORE_ENTRIES;
    PUSB_CONFIGURATION_DESCRIPTOR configuration = request->GetConfigurationDescriptor();
    // Looks for alternate setting 0 with class 1 and subclass 1, which is AudioControl; the -1
    // accepts any protocol.
    PUSB_INTERFACE_DESCRIPTOR control =
        configuration ? USBD_ParseConfigurationDescriptorEx(configuration, configuration,
                                                            m_ControlInterfaceNumber, 0, 1, 1, -1)
                      : nullptr;
    if (!control || control->bNumEndpoints == 0) {
        request->Release();
        return STATUS_NO_MORE_ENTRIES;
    }
    // The request must have room for every pipe of the interface, since the bus driver writes the
    // pipe handles into it.
    const ULONG pipes = control->bNumEndpoints;
    const ULONG size = GET_SELECT_INTERFACE_REQUEST_SIZE(pipes);
    auto* urb = static_cast<PURB>(AllocateZeroedPool(size, NonPagedPool, kInterfaceInformationTag));
    if (!urb) {
        request->Release();
        return STATUS_NO_MORE_ENTRIES;
    }
    urb->UrbHeader.Length = USHORT(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = request->GetConfigurationHandle();
    USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
    info.Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
    info.InterfaceNumber = m_ControlInterfaceNumber;
    info.AlternateSetting = 0;
    info.NumberOfPipes = pipes;
    for (ULONG i = 0; i < pipes; ++i)
        info.Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    NTSTATUS status = request->SubmitUrb(urb);
    request->Release();
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(urb, kInterfaceInformationTag);
        return status;
    }
    // The bus never reports more pipes than the request had room for.
    const ULONG kept = info.NumberOfPipes < pipes ? info.NumberOfPipes : pipes;
    // The copy is sized for the pipes kept, not for the request. With room for 2 and 1 reported,
    // it holds 1, and its length and count are set to match after the copy.
    const ULONG infoBytes = GET_USBD_INTERFACE_SIZE(kept);
    // A copy from an earlier selection is freed before the pointer is replaced.
    SafeFreePool(m_pInterfaceInformation);
    m_pInterfaceInformation = static_cast<PUSBD_INTERFACE_INFORMATION>(
        AllocateZeroedPool(infoBytes, NonPagedPool, kInterfaceInformationTag));
    if (!m_pInterfaceInformation) {
        ExFreePoolWithTag(urb, kInterfaceInformationTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(m_pInterfaceInformation, &info, infoBytes);
    m_pInterfaceInformation->Length = USHORT(infoBytes);
    m_pInterfaceInformation->NumberOfPipes = kept;
    ExFreePoolWithTag(urb, kInterfaceInformationTag);
    return STATUS_SUCCESS;
}

void CUsbAudioFunction::FreeInterfaceInformation() {
    SafeFreePool(m_pInterfaceInformation);
    m_pInterfaceInformation = nullptr;
}

// Finds the status pipe, starts the thread and waits for its first pass before starting the base
// class. A device without a suitable pipe starts without a thread, and m_StatusPipeIndex stays at
// kNoPipe, which is how Stop knows there is nothing to end.
NTSTATUS CUsbAudioFunction::Start() {
    using namespace family_worker_threads_detail;
    if (m_StatusPipeIndex != kNoPipe)
        return CAudioHal::Start();  // already listening
    NTSTATUS status = SelectControlInterface();
    if (status == STATUS_NO_MORE_ENTRIES)
        return CAudioHal::Start();
    if (!NT_SUCCESS(status))
        return status;
    m_StatusPipeIndex = kNoPipe;
    for (ULONG i = 0; i < m_pInterfaceInformation->NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& pipe = m_pInterfaceInformation->Pipes[i];
        // Wants an interrupt IN endpoint whose packet is exactly one two-byte status word. Address
        // 0x83 has the 0x80 bit and qualifies, 0x03 does not; a packet size of 8 is passed over
        // too.
        if ((pipe.EndpointAddress & 0x80) && pipe.PipeType == UsbdPipeTypeInterrupt &&
            pipe.MaximumPacketSize == 2) {
            m_StatusPipeIndex = UCHAR(i);
            break;
        }
    }
    if (m_StatusPipeIndex == kNoPipe) {
        FreeInterfaceInformation();
        return CAudioHal::Start();
    }
    // Must come before the thread exists: a stop event left set would end it at once, and a ready
    // event left set would let the wait below return too early.
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ExitEvent);
    KeClearEvent(&m_ReadyEvent);
    status = CreateFamilyThread(&CUsbAudioFunction::StatusThread, this, kGenericPriority,
                                &m_pWorkerThread);
    if (!NT_SUCCESS(status)) {
        FreeInterfaceInformation();
        m_StatusPipeIndex = kNoPipe;
        return status;
    }
    // The thread's first pass reads every unit's controls back from the device; a set of the
    // user's that ran alongside it could be overwritten by a value read just before the set.
    KeWaitForSingleObject(&m_ReadyEvent, Executive, KernelMode, FALSE, nullptr);
    return CAudioHal::Start();
}

// The base class is stopped first, and its failure leaves the thread running.
NTSTATUS CUsbAudioFunction::Stop() {
    NTSTATUS status = CAudioHal::Stop();
    if (!NT_SUCCESS(status) || m_StatusPipeIndex == kNoPipe)
        return status;
    // The thread reads the interface information and the object's events, so nothing is freed or
    // reset until it has signaled its exit. The wait has no timeout and relies on the thread
    // reaching its end on every path.
    KeSetEvent(&m_StopEvent, 0, FALSE);
    KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, nullptr);
    ReleaseFamilyThread(&m_pWorkerThread);
    SafeFreePool(m_pInterfaceInformation);
    m_pInterfaceInformation = nullptr;
    m_StatusPipeIndex = kNoPipe;
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ExitEvent);
    KeClearEvent(&m_ReadyEvent);
    return status;
}

void CUsbAudioFunction::StatusThread(PVOID Context) {
    static_cast<CUsbAudioFunction*>(Context)->RunStatusThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Keeps one interrupt read outstanding on the status pipe and handles each word as it arrives,
// until the stop event, a failed transfer or a failed submission ends the loop. All paths run
// through the cleanup at the end, also when an allocation failed.
void CUsbAudioFunction::RunStatusThread() {
    using namespace family_worker_threads_detail;
    auto* read = static_cast<SStatusRead*>(
        AllocateZeroedPool(sizeof(SStatusRead), NonPagedPool, UnitListTag()));
    auto* urb = static_cast<PURB>(AllocateZeroedPool(kStatusUrbBytes, NonPagedPool, UnitListTag()));
    auto* abort =
        static_cast<PURB>(AllocateZeroedPool(kAbortUrbBytes, NonPagedPool, UnitListTag()));
    IUsbRequest* request = QueryUsbRequest();
    PIRP irp = request ? request->AllocateIrp() : nullptr;
    bool submitted = false;
    const USBD_PIPE_HANDLE pipe = m_pInterfaceInformation->Pipes[m_StatusPipeIndex].PipeHandle;
    auto submit = [&]() -> bool {
        // The URB is filled anew for each transfer, because the USB stack writes results into it:
        // the length goes in as 2 and comes back as the bytes received.
        RtlZeroMemory(urb, kStatusUrbBytes);
        _URB_BULK_OR_INTERRUPT_TRANSFER& t = urb->UrbBulkOrInterruptTransfer;
        t.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        t.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        t.PipeHandle = pipe;
        t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        t.TransferBufferLength = 2;
        t.TransferBuffer = read->Word;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = urb;
        // The routine is asked for on success, error and cancel alike, so Done is signaled however
        // the transfer ends.
        IoSetCompletionRoutine(irp, SignalCompletion, &read->Done, TRUE, TRUE, TRUE);
        // Has to come before the IRP is sent. A transfer that completed at once would otherwise
        // have its signal wiped out, and the thread would miss it.
        KeClearEvent(&read->Done);
        const NTSTATUS s = request->PassIrpDown(irp);
        submitted = NT_SUCCESS(s) || s == STATUS_PENDING;
        if (!submitted)
            KeSetEvent(&read->Done, 0, FALSE);
        return submitted;
    };
    if (read && urb && abort && irp) {
        // Starts signaled, as nothing is outstanding yet. Being a notification event it stays set
        // after a wait, so the final wait returns at once for a transfer already finished.
        KeInitializeEvent(&read->Done, NotificationEvent, TRUE);
        // The first read is sent before the pass over the units, so a change reported during the
        // pass is held in Done and handled afterwards.
        if (submit()) {
            for (ULONG i = 0;; ++i) {
                PUACENTITY unit = UnitAt(i);
                if (!unit)
                    break;
                HandleUnitChange(unit->GetId());
            }
            // Releases Start, which waits for the first pass.
            KeSetEvent(&m_ReadyEvent, 0, FALSE);
            for (;;) {
                PVOID objects[2] = {&read->Done, &m_StopEvent};
                const NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive,
                                                               KernelMode, FALSE, nullptr, nullptr);
                if (wait == STATUS_WAIT_0) {
                    // A failed transfer ends the thread's loop without a retry; submitted stays
                    // true, and the final wait finds Done already set.
                    if (!NT_SUCCESS(irp->IoStatus.Status))
                        break;
                    const ULONG got = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
                    // The low four bits of the first byte must be zero, and the second byte is the
                    // unit's id. The bytes 0x80, 0x05 report unit 5; 0x82, 0x05 are ignored, as is
                    // a transfer shorter than 2 bytes. In each case the read is sent again.
                    if (got >= 2 && (read->Word[0] & 0x0F) == 0)
                        HandleUnitChange(read->Word[1]);
                    // A completed IRP must be reinitialized before it can be sent once more.
                    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
                    if (!submit())
                        break;
                } else if (wait == STATUS_WAIT_0 + 1) {
                    // Aborting the pipe makes the outstanding read complete, which the wait during
                    // cleanup depends on.
                    _URB_PIPE_REQUEST& a = abort->UrbPipeRequest;
                    RtlZeroMemory(abort, kAbortUrbBytes);
                    a.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
                    a.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
                    a.PipeHandle = pipe;
                    request->SubmitUrb(abort);
                    break;
                } else {
                    break;
                }
            }
        }
    }
    if (read) {
        // The IRP, the URB and the buffer belong to the USB stack until the transfer completes, so
        // nothing is freed before Done is set. After a failed submission there is nothing to wait
        // for.
        if (submitted)
            KeWaitForSingleObject(&read->Done, Executive, KernelMode, FALSE, nullptr);
        ExFreePool(read);
    }
    SafeFreePool(urb);
    SafeFreePool(abort);
    if (irp)
        request->FreeIrp(irp);
    if (request)
        request->Release();
    // Set again for the paths that never reached the first pass; without it Start would wait
    // forever.
    KeSetEvent(&m_ReadyEvent, 0, FALSE);
    // The last use of the object by this thread: once it is set, Stop goes on to free and reset
    // what the thread used.
    KeSetEvent(&m_ExitEvent, 0, FALSE);
}

// Walks the list from its head on each call and returns null past the end or without a list, which
// is what ends the thread's first pass.
PUACENTITY CUsbAudioFunction::UnitAt(ULONG Index) {
    if (!m_pUnits)
        return nullptr;
    CKernelList::Node* position = m_pUnits->GetHeadPosition();
    PVOID data = nullptr;
    for (ULONG i = 0; m_pUnits->GetNext(&position, &data); ++i) {
        if (i == Index)
            return static_cast<PUACENTITY>(data);
    }
    return nullptr;
}
