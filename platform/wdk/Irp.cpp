// IRPs: allocation, sending, completion with its routines, cancellation, and the device
// controls the I/O manager builds for drivers. The verifier watches who owns each IRP: an IRP
// completed twice, freed while a driver owns it, or sent with no stack location left stops the
// run.
#include <cstring>

#include <wdk/ex.h>
#include <wdk/io.h>
#include <wdk/ke.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"

namespace {

using hx::kernel::BugCheck;
using namespace hx::io;

// Blocks are allocated and freed under the same tag: this one for the IRP with its stack
// locations, the next for the system buffer of a device control.
constexpr ULONG kIrpTag = HX_TAG("Irp ");
constexpr ULONG kSystemBufferTag = HX_TAG("IoSb");
constexpr CSHORT kIrpType = 6;

// One lock for all IRPs. IoCancelIrp takes it and the driver's cancel routine gives it back, at
// the IRQL left in the IRP's CancelIrql.
KSPIN_LOCK g_cancelLock = 0;

ULONG_PTR IrpAddress(PIRP irp) {
    return reinterpret_cast<ULONG_PTR>(irp);
}

// The verifier's state of an IRP is read by IoCancelIrp while another thread may complete the
// IRP, so every access to it is atomic.
ULONG IrpStateOf(PIRP irp) {
    return __atomic_load_n(&irp->HxState, __ATOMIC_ACQUIRE);
}

void SetIrpState(PIRP irp, ULONG state) {
    __atomic_store_n(&irp->HxState, state, __ATOMIC_RELEASE);
}

// The stack locations follow the IRP header in the same block, which is the layout IoSizeOfIrp
// measures.
PIO_STACK_LOCATION FirstLocation(PIRP irp) {
    return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
}

// Clears the whole packet, so anything that must survive, such as HxRequest, has to be saved
// before and set again after.
void InitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize, ULONG origin) {
    std::memset(irp, 0, packetSize);
    irp->Type = kIrpType;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    // Starts one past the last location: with three locations CurrentLocation is 4, and the first
    // IofCallDriver steps down to 3. No location is current until then.
    irp->CurrentLocation = CCHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = FirstLocation(irp) + stackSize;
    InitializeListHead(&irp->ThreadListEntry);
    SetIrpState(irp, kIrpAtCreator);
    irp->HxOrigin = origin;
}

// Lets an IRP in any state but freed pass; callers that care who owns it test the state
// themselves.
void CheckIrp(PIRP irp, const char* what) {
    if (irp == nullptr || irp->Type != kIrpType || IrpStateOf(irp) == kIrpFreed) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x100, IrpAddress(irp), 0, 0, what);
    }
}

PIRP NewIrp(CCHAR stackSize, ULONG origin, POOL_TYPE pool = NonPagedPoolNx) {
    if (stackSize < 1) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x101, ULONG_PTR(LONG_PTR(stackSize)), 0, 0,
                 "an IRP asked for with no stack location");
    }
    const USHORT size = IoSizeOfIrp(stackSize);
    auto irp = static_cast<PIRP>(ExAllocatePoolWithTag(pool, size, kIrpTag));
    // A failed allocation comes back as null, and the callers pass that on or undo their own work.
    if (irp != nullptr) {
        InitializeIrp(irp, size, stackSize, origin);
    }
    return irp;
}

// The request of a device control built for a driver.
class DriverIoControl : public IoRequest {
public:
    DriverIoControl(ULONG method, PVOID output, ULONG outputLength, PKEVENT event,
                    PIO_STATUS_BLOCK iosb)
        : method_(method),
          output_(output),
          outputLength_(outputLength),
          event_(event),
          iosb_(iosb) {}

    // Runs once the completion walk has passed the top location. It ends the lives of the system
    // buffer, the IRP and this object, so IofCompleteRequest touches none of them afterwards.
    void Finish(PIRP irp) override {
        const NTSTATUS status = irp->IoStatus.Status;
        PVOID system = irp->AssociatedIrp.SystemBuffer;
        // Only error statuses suppress the copy. A warning such as STATUS_BUFFER_OVERFLOW still
        // returns its partial data.
        if (method_ != METHOD_NEITHER && system != nullptr && output_ != nullptr &&
            !NT_ERROR(status)) {
            // The driver sets Information, so it is capped by the caller's buffer: 64 reported
            // against an output length of 16 copies 16 bytes.
            const ULONG_PTR count = std::min<ULONG_PTR>(irp->IoStatus.Information, outputLength_);
            std::memcpy(output_, system, count);
        }
        if (system != nullptr) {
            ExFreePoolWithTag(system, kSystemBufferTag);
        }
        if (iosb_ != nullptr) {
            *iosb_ = irp->IoStatus;
        }
        PKEVENT event = event_;
        FreeRequestIrp(irp);
        // Signalled last: the waiter may wake at once, read the status block and give up the
        // memory of both the block and the event, so nothing may be written to them after this.
        if (event != nullptr) {
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        }
        delete this;
    }

private:
    ULONG method_;
    PVOID output_;
    ULONG outputLength_;
    PKEVENT event_;
    PIO_STATUS_BLOCK iosb_;
};

// Stopping the walk here keeps IofCompleteRequest from touching the IRP again, so the woken waiter
// may free or reuse it straight away.
NTSTATUS SignalWaiter(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

namespace hx::io {

// The IRP only points to the request. If it is freed before completion, the request must be
// deleted separately, as IoBuildDeviceIoControlRequest does.
PIRP AllocateRequestIrp(CCHAR stackSize, IoRequest* request) {
    PIRP irp = NewIrp(stackSize, kIrpIoManager);
    if (irp != nullptr) {
        irp->HxRequest = request;
    }
    return irp;
}

// Has the origin of an IoAllocateIrp IRP, so no request is finished for it and its creator frees
// it with IoFreeIrp.
PIRP AllocateIrpMustSucceed(CCHAR stackSize) {
    return NewIrp(stackSize, kIrpAllocated, NonPagedPoolMustSucceed);
}

void FreeRequestIrp(PIRP irp) {
    // Marked before the memory goes back to the pool, since the IRP may not be written afterwards.
    SetIrpState(irp, kIrpFreed);
    ExFreePoolWithTag(irp, kIrpTag);
}

NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // All three conditions are set because the wait has no timeout: a success, error or
    // cancellation that skipped the routine would leave this thread waiting forever. The event
    // lives on this stack, so the function may not return before the routine has signalled it.
    IoSetCompletionRoutine(irp, SignalWaiter, &done, TRUE, TRUE, TRUE);
    if (IofCallDriver(device, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    } else {
        // Completed already, or returned early: the routine has run or will.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // The final status is read from the IRP, as the value returned by the dispatch routine may be
    // just STATUS_PENDING.
    return irp->IoStatus.Status;
}

// Stands in as a dispatch routine, so it must complete the IRP itself. It returns the constant
// rather than reading the IRP, which completion may already have freed.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace hx::io

USHORT IoSizeOfIrp(CCHAR StackSize) {
    return USHORT(sizeof(IRP) + size_t(UCHAR(StackSize)) * sizeof(IO_STACK_LOCATION));
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, DISPATCH_LEVEL, 0, 0,
                 "IoAllocateIrp above DISPATCH_LEVEL");
    }
    return NewIrp(StackSize, kIrpAllocated);
}

// The memory stays the caller's. PacketSize may exceed what the locations need, and all of it is
// cleared.
void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
    if (Irp == nullptr || StackSize < 1 || PacketSize < IoSizeOfIrp(StackSize)) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x102, IrpAddress(Irp), PacketSize,
                 ULONG_PTR(LONG_PTR(StackSize)), "IoInitializeIrp with a packet too small");
    }
    InitializeIrp(Irp, PacketSize, StackSize, kIrpInitialized);
}

void IoFreeIrp(PIRP Irp) {
    CheckIrp(Irp, "IoFreeIrp of something that is not a live IRP");
    if (IrpStateOf(Irp) == kIrpInDriver) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x103, IrpAddress(Irp), 0, 0,
                 "IRP freed while a driver owns it");
    }
    // An IRP set up by IoInitializeIrp lies in its caller's memory, and one of the I/O manager is
    // freed when its request finishes; freeing either here would release the wrong memory or
    // release it twice.
    if (Irp->HxOrigin != kIrpAllocated) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x104, IrpAddress(Irp), Irp->HxOrigin, 0,
                 "IoFreeIrp of an IRP that IoAllocateIrp did not make");
    }
    FreeRequestIrp(Irp);
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status) {
    CheckIrp(Irp, "IoReuseIrp of something that is not a live IRP");
    if (IrpStateOf(Irp) == kIrpInDriver) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x105, IrpAddress(Irp), 0, 0,
                 "IoReuseIrp of an IRP a driver owns");
    }
    // InitializeIrp wipes the packet, so these three are carried across it. Stack locations,
    // completion routines and the cancel flag are not: the caller must fill in the next location
    // again before sending.
    const UCHAR allocationFlags = Irp->AllocationFlags;
    const ULONG origin = Irp->HxOrigin;
    PVOID request = Irp->HxRequest;
    InitializeIrp(Irp, Irp->Size, Irp->StackCount, origin);
    Irp->AllocationFlags = allocationFlags;
    Irp->HxRequest = request;
    Irp->IoStatus.Status = Status;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    CheckIrp(Irp, "IoCallDriver with something that is not a live IRP");
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, DISPATCH_LEVEL, IrpAddress(Irp), 0,
                 "IoCallDriver above DISPATCH_LEVEL");
    }
    if (DeviceObject == nullptr || DeviceObject->DriverObject == nullptr) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x106,
                 reinterpret_cast<ULONG_PTR>(DeviceObject), IrpAddress(Irp), 0,
                 "IoCallDriver to a device without a driver");
    }
    // CurrentLocation counts down with each send. An IRP of two locations starts at 3 and goes to
    // 2, then 1; a third send is stopped here, before it would step below the first location.
    if (Irp->CurrentLocation <= 1) {
        BugCheck(NO_MORE_IRP_STACK_LOCATIONS, IrpAddress(Irp), 0, 0, 0,
                 "IRP sent with no stack location left");
    }
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    // Set before the dispatch routine runs, because that routine may complete the IRP before it
    // returns and IofCompleteRequest accepts only this state.
    SetIrpState(Irp, kIrpInDriver);
    PDRIVER_DISPATCH routine = stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION
                                   ? DeviceObject->DriverObject->MajorFunction[stack->MajorFunction]
                                   : nullptr;
    // Both an unset entry and a major function beyond the table end up here, so the IRP is still
    // completed, with an error.
    if (routine == nullptr) {
        routine = InvalidDeviceRequest;
    }
    // The IRP may be completed and freed by the time this returns, so only the returned status is
    // used.
    return routine(DeviceObject, Irp);
}

// Walks from the current location up to the creator, calling the completion routines set on the
// way. A routine may stop the walk by returning STATUS_MORE_PROCESSING_REQUIRED; a later call
// resumes from the location reached.
void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    CheckIrp(Irp, "IoCompleteRequest of something that is not a live IRP");
    const ULONG state = IrpStateOf(Irp);
    if (state != kIrpInDriver) {
        BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, IrpAddress(Irp), state, 0, 0,
                 state == kIrpCompleted ? "IRP completed twice"
                                        : "IRP completed that no driver owns");
    }
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, DISPATCH_LEVEL, IrpAddress(Irp), 0,
                 "IoCompleteRequest above DISPATCH_LEVEL");
    }
    // IoCancelIrp may be exchanging the routine on another thread: read it once, atomically.
    const PDRIVER_CANCEL cancelRoutine = __atomic_load_n(&Irp->CancelRoutine, __ATOMIC_SEQ_CST);
    // A cancel routine left in place could still be called by IoCancelIrp on an IRP that is
    // already finished, so the driver must clear it before completing.
    if (cancelRoutine != nullptr) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x107, IrpAddress(Irp),
                 reinterpret_cast<ULONG_PTR>(cancelRoutine), 0,
                 "IRP completed with its cancel routine still set");
    }
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x108, IrpAddress(Irp), 0, 0,
                 "IRP completed with STATUS_PENDING");
    }
    SetIrpState(Irp, kIrpCompleted);  // a completion inside the walk is the second one
    // An IRP of two locations completed by the lowest driver is at 1: the loop handles 1 and 2 and
    // ends at 3. One completed before it was sent any lower starts at 2.
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        // Taken from the location before its Control is cleared below, so the routine can see
        // whether the driver beneath returned pending.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        const bool error = !NT_SUCCESS(Irp->IoStatus.Status);
        const UCHAR control = stack->Control;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        const bool invoke =
            routine != nullptr && ((!error && (control & SL_INVOKE_ON_SUCCESS)) ||
                                   (error && (control & SL_INVOKE_ON_ERROR)) ||
                                   (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) &&
                                    (control & SL_INVOKE_ON_CANCEL)));
        // Cleared once the values are copied, so a driver that sends the IRP down again does not
        // inherit the old routine.
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        // Moves up one before the call: the routine was stored in the lower driver's location by
        // the driver above, and must run with that driver's own location current.
        IoSkipCurrentIrpStackLocation(Irp);
        if (invoke) {
            // Past the last location there is no stack location to read a device from, so a
            // routine set by the IRP's creator receives a null device.
            const bool top = Irp->CurrentLocation == Irp->StackCount + 1;
            PDEVICE_OBJECT device = top ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            // The routine's driver owns the IRP while it runs.
            SetIrpState(Irp, top ? kIrpAtCreator : kIrpInDriver);
            const NTSTATUS status = routine(device, Irp, context);
            // The routine may have freed the IRP or passed it to another thread, so it is not
            // touched again. The state set before the call stands, which lets a driver complete
            // the IRP a second time to resume the walk.
            if (status == STATUS_MORE_PROCESSING_REQUIRED) {
                return;  // the IRP is the routine's again
            }
            SetIrpState(Irp, kIrpCompleted);
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine called, the pending mark is carried up to the next location here; a
            // routine that is called has to do so itself. The bound keeps the mark from being
            // written past the last location.
            IoMarkIrpPending(Irp);
        }
    }
    // Reached only when no routine kept the IRP. Finish frees it, so this must stay the last step.
    if (Irp->HxOrigin == kIrpIoManager && Irp->HxRequest != nullptr) {
        static_cast<IoRequest*>(Irp->HxRequest)->Finish(Irp);
    }
}

void IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&g_cancelLock, Irql);
}

void IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&g_cancelLock, Irql);
}

// Returns TRUE only if a cancel routine was called. FALSE means that just the flag was set, and
// the IRP completes whenever its driver gets to it.
BOOLEAN IoCancelIrp(PIRP Irp) {
    CheckIrp(Irp, "IoCancelIrp of something that is not a live IRP");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Atomic: the driver may be completing the IRP on another thread and reads the flag there.
    __atomic_store_n(&Irp->Cancel, BOOLEAN(TRUE), __ATOMIC_SEQ_CST);
    // The exchange gives the routine to one side only: either this call gets it, or a driver that
    // has already cleared it does and goes on to complete the IRP. Setting the flag first lets a
    // driver that installs its routine later notice the cancellation by testing Cancel.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine needs this value to release the lock at the IRQL held before it was taken. The
    // IRP is not used after the call, as the routine may complete it.
    Irp->CancelIrql = irql;
    // The routine releases the cancel spin lock.
    routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    return TRUE;
}

// Builds the IRP but does not send it. Once sent, the caller must not free it: completion fills
// the status block, frees the IRP and signals the event. Null means no device or no memory, with
// nothing left allocated.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    if (DeviceObject == nullptr) {
        return nullptr;
    }
    const ULONG method = METHOD_FROM_CTL_CODE(IoControlCode);
    auto* request =
        new DriverIoControl(method, OutputBuffer, OutputBufferLength, Event, IoStatusBlock);
    PIRP irp = AllocateRequestIrp(DeviceObject->StackSize, request);
    if (irp == nullptr) {
        delete request;
        return nullptr;
    }
    irp->RequestorMode = KernelMode;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    // Filled in the next location, not the current one, because IofCallDriver steps down to it and
    // the driver then finds it as its own.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    // The driver gets the caller's pointers as they are, so there is no system buffer to copy
    // into, copy back from or free.
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        return irp;
    }
    // Buffered (and, without memory descriptor lists, the direct methods as well): one system
    // buffer of the larger length with the input copied in.
    const ULONG length = std::max(InputBufferLength, OutputBufferLength);
    // Input of 8 bytes and output of 32 give a 32-byte buffer holding the input in its first 8.
    // With both lengths zero SystemBuffer stays null, which Finish allows for.
    if (length != 0) {
        PVOID system = ExAllocatePoolWithTag(NonPagedPoolNx, length, kSystemBufferTag);
        if (system == nullptr) {
            // The IRP was never sent, so Finish will not run and both objects are released here.
            FreeRequestIrp(irp);
            delete request;
            return nullptr;
        }
        // Cleared because Finish copies back as many bytes as the driver reports, whether or not
        // it wrote them all; the rest would otherwise be old pool contents.
        std::memset(system, 0, length);
        if (InputBuffer != nullptr && InputBufferLength != 0) {
            std::memcpy(system, InputBuffer, InputBufferLength);
        }
        irp->AssociatedIrp.SystemBuffer = system;
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    }
    // The direct methods also expose the output address in the IRP, but Finish still fills it from
    // the system buffer through its own saved pointer.
    if (method != METHOD_BUFFERED) {
        irp->UserBuffer = OutputBuffer;
    }
    return irp;
}
