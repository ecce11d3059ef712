// Work items on the stand-in's passive-level worker.
#include <wdm.h>

#include "platform/wdk/KernelInternal.h"

// Carries one deferred call from its queuer to the passive-level worker. IoQueueWorkItem claims an
// idle item, stores the routine and context and posts RunWorkItem, which copies them out, marks
// the item idle and makes the call. State decides who may touch the item: queuing or freeing it
// while State is 1 is a bug check. The device is referenced from queuing until the routine
// returns.
struct _IO_WORKITEM {
    PDEVICE_OBJECT Device;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
    volatile LONG State;  // 0 idle, 1 queued or running
};

namespace work_items_detail {

constexpr ULONG kWorkItemTag = HX_TAG("IoWk");

void RunWorkItem(void* p) {
    auto* item = static_cast<_IO_WORKITEM*>(p);
    // All three fields are copied while State is still 1; once it is 0 the item may be freed or
    // queued again with another routine.
    PDEVICE_OBJECT device = item->Device;
    PIO_WORKITEM_ROUTINE routine = item->Routine;
    PVOID context = item->Context;
    // The routine may free the item: it is idle again before the call.
    InterlockedExchange(&item->State, 0);
    routine(device, context);
    ObfDereferenceObject(device);
}

}  // namespace work_items_detail

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    if (!DeviceObject)
        return nullptr;
    auto* item = static_cast<_IO_WORKITEM*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_IO_WORKITEM), work_items_detail::kWorkItemTag));
    if (!item)
        return nullptr;
    RtlZeroMemory(item, sizeof(*item));
    // A bare pointer: no reference is held until the item is queued, so the caller keeps the
    // device alive meanwhile.
    item->Device = DeviceObject;
    return item;
}

void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE,
                     PVOID Context) {
    if (!IoWorkItem || !WorkerRoutine)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1060,
                             reinterpret_cast<ULONG_PTR>(IoWorkItem), 0, 0,
                             "IoQueueWorkItem without an item or a routine");
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), DISPATCH_LEVEL, 0, 0,
                             "IoQueueWorkItem above DISPATCH_LEVEL");
    if (InterlockedExchange(&IoWorkItem->State, 1) != 0)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1061,
                             reinterpret_cast<ULONG_PTR>(IoWorkItem), 0, 0,
                             "a work item queued while it is queued already");
    IoWorkItem->Routine = WorkerRoutine;
    IoWorkItem->Context = Context;
    // Taken before posting, since the worker may run and drop this reference before
    // PostPassiveWork returns.
    ObfReferenceObject(IoWorkItem->Device);
    hx::kernel::PostPassiveWork(work_items_detail::RunWorkItem, IoWorkItem);
}

void IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    if (!IoWorkItem)
        return;
    if (IoWorkItem->State != 0)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1062,
                             reinterpret_cast<ULONG_PTR>(IoWorkItem), 0, 0,
                             "a work item freed while it is queued");
    ExFreePoolWithTag(IoWorkItem, work_items_detail::kWorkItemTag);
}
