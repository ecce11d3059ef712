/*
 * A WDM function driver run against a kernel environment, which records what it sees so that tests
 * can compare it afterwards. DriverEntry fills the dispatch table; AddDevice then builds the
 * device object, and the PnP, power, create and control routines find their per-device data
 * through Ext. Requests either go down to the lower device, through PassDown or ForwardAndWait, or
 * end here through Complete. What the tests read lives in the one State that Driver returns, apart
 * from the per-device Extension. Its mutex is not recursive and Log takes it, so a routine must
 * let go of the lock before it logs.
 */
#include "platform/wdk/tests/WdmTestDriver.h"

#include <cstring>

namespace wdmtest {
namespace {

constexpr ULONG kTag = HX_TAG("WdmT");

// Lives in the memory that IoCreateDevice allocates and zeroes along with the device object, so
// the links start without buffers and enabled starts false. It goes away with the device, so
// nothing may use it after IoDeleteDevice.
struct Extension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    UNICODE_STRING links[3];
    bool enabled;
};

Extension* Ext(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension);
}

// Ends the IRP at this driver. The IRP may be freed as soon as IoCompleteRequest is called, which
// is why the status is returned from the parameter and not read back from the IRP. Callers must
// not touch the IRP afterwards either.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Stops completion at this driver, so the IRP belongs to ForwardAndWait's caller again. The event
// is set only if the lower driver returned pending, because that is the only case in which
// ForwardAndWait waits on it.
NTSTATUS SignalBack(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    if (irp->PendingReturned) {
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and returns once the lower drivers are done with it. The caller owns the IRP
// again and has to finish it with Complete, or it never reaches its sender.
NTSTATUS ForwardAndWait(Extension* ext, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The completion routine is stored in the next stack location, so that location needs a copy
    // of the parameters. Skipping the location, as PassDown does, would leave no place for the
    // routine.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalBack, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // Read from the IRP because IoCallDriver may have returned just STATUS_PENDING, which is not
    // the final result.
    return irp->IoStatus.Status;
}

// Hands the IRP down for good: the lower driver reuses this driver's stack location, no completion
// routine is set, and the IRP must not be touched after the call.
NTSTATUS PassDown(Extension* ext, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

// Does nothing if the interfaces are already in the wanted state. A surprise removal followed by a
// remove therefore disables them once, and removing a device that never started does not disable
// them at all.
void SetInterfaces(Extension* ext, BOOLEAN enable) {
    if (ext->enabled == (enable != FALSE)) {
        return;
    }
    for (auto& link : ext->links) {
        // A link without a buffer names no registered interface, so there is nothing to switch.
        if (link.Buffer != nullptr) {
            IoSetDeviceInterfaceState(&link, enable);
        }
    }
    ext->enabled = enable != FALSE;
}

// Has to run before SetInterfaces enables the links, as the two interface counts describe the
// state before that. Each step that fails is passed over and leaves its fields in State as they
// were, so a start never fails because of it.
void ReadStartFacts(Extension* ext) {
    State& s = Driver();
    HANDLE key;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(ext->pdo,
                                           PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                                           KEY_READ, &key))) {
        // KEY_BASIC_INFORMATION begins with a 64-bit time, hence the alignment. The fixed part
        // takes 16 bytes, which leaves 240 bytes or 120 characters for the name; with a longer one
        // the query does not succeed and the name is not stored.
        alignas(8) UCHAR buffer[256];
        ULONG length;
        if (NT_SUCCESS(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof buffer, &length))) {
            auto info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
            std::lock_guard guard(s.lock);
            // The name has no terminating null and its length is in bytes, so the character count
            // is passed explicitly.
            s.profileKeyName.assign(info->Name, info->NameLength / sizeof(WCHAR));
        }
        ZwClose(key);
    }
    // The hardware id and instance name give the "Device Parameters" key by its full path.
    ULONG size = 0;
    // Asking with a zero-length buffer fails on purpose: STATUS_BUFFER_TOO_SMALL comes with the
    // size to allocate.
    if (IoGetDeviceProperty(ext->pdo, DevicePropertyHardwareID, 0, nullptr, &size) ==
        STATUS_BUFFER_TOO_SMALL) {
        auto ids = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, size, kTag));
        if (ids != nullptr) {
            if (NT_SUCCESS(IoGetDeviceProperty(ext->pdo, DevicePropertyHardwareID, size, ids, &size))) {
                std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\";
                // The property is a list of null-terminated strings, and appending it as a plain
                // string takes just the first id. For ROOT\HXWDMTEST the path becomes
                // ...\Enum\ROOT\HXWDMTEST\, then the key name read above, then \Device Parameters.
                path += ids;
                path += u"\\";
                std::lock_guard guard(s.lock);
                path += s.profileKeyName;
                path += u"\\Device Parameters";
                // UNICODE_STRING lengths count bytes, so they are twice the number of characters.
                // The string borrows path's buffer, so path must not change until the key has been
                // opened.
                UNICODE_STRING name{USHORT(path.size() * 2), USHORT(path.size() * 2), path.data()};
                OBJECT_ATTRIBUTES oa;
                InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                           nullptr, nullptr);
                HANDLE parameters;
                if (NT_SUCCESS(ZwOpenKey(&parameters, KEY_READ, &oa))) {
                    s.partPathOpened = true;
                    ZwClose(parameters);
                }
            }
            ExFreePoolWithTag(ids, kTag);
        }
    }
    // The first pass counts the registered interfaces including inactive ones, the second (flags
    // 0) just the enabled ones.
    for (ULONG flags : {ULONG(DEVICE_INTERFACE_INCLUDE_NONACTIVE), 0u}) {
        PWSTR list = nullptr;
        if (NT_SUCCESS(IoGetDeviceInterfaces(&kStreamClass, nullptr, flags, &list))) {
            size_t count = 0;
            // The list is a run of null-terminated strings closed by an empty one: A, null, B,
            // null, null counts as 2, and a list that starts with a null counts as 0.
            for (PWSTR p = list; *p != 0; p += std::char_traits<char16_t>::length(p) + 1) {
                ++count;
            }
            std::lock_guard guard(s.lock);
            (flags ? s.interfacesBeforeEnable : s.activeBeforeEnable) = count;
            // IoGetDeviceInterfaces allocated the list and leaves it to the caller to free.
            ExFreePool(list);
        }
    }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            PCM_RESOURCE_LIST resources = stack->Parameters.StartDevice.AllocatedResources;
            // A null list is logged as a plain start; the other text needs a list that is present
            // and has a count of zero.
            Log(resources != nullptr && resources->Count == 0 ? "start (no resources)" : "start");
            // A device starts from the bottom of the stack up, so the lower drivers must have
            // finished before this driver reads keys or enables interfaces. If they fail, neither
            // happens and their status goes back unchanged.
            NTSTATUS status = ForwardAndWait(ext, irp);
            if (NT_SUCCESS(status)) {
                ReadStartFacts(ext);
                SetInterfaces(ext, TRUE);
            }
            return Complete(irp, status);
        }
        case IRP_MN_QUERY_CAPABILITIES: {
            // The structure is filled in by the drivers below, so it can be read only on the way
            // back up. The IRP is still held here, which keeps stack and the buffer valid.
            const NTSTATUS status = ForwardAndWait(ext, irp);
            PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
            Log(caps->SurpriseRemovalOK ? "capabilities (surprise removal ok)" : "capabilities");
            return Complete(irp, status);
        }
        case IRP_MN_QUERY_REMOVE_DEVICE:
            Log("query remove");
            if (Driver().failQueryRemove) {
                // A veto ends the IRP here; the lower drivers are not asked at all.
                return Complete(irp, STATUS_UNSUCCESSFUL);
            }
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(ext, irp);
        case IRP_MN_CANCEL_REMOVE_DEVICE:
            Log("cancel remove");
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(ext, irp);
        case IRP_MN_SURPRISE_REMOVAL:
            Log("surprise removal");
            SetInterfaces(ext, FALSE);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(ext, irp);
        // The order matters: the links are disabled while their names still exist, then the names
        // are freed, then the IRP goes down while the device is still attached. The extension
        // holds lower, so detaching has to come before deleting the device.
        case IRP_MN_REMOVE_DEVICE: {
            Log("remove");
            SetInterfaces(ext, FALSE);
            for (auto& link : ext->links) {
                RtlFreeUnicodeString(&link);
            }
            irp->IoStatus.Status = STATUS_SUCCESS;
            const NTSTATUS status = PassDown(ext, irp);
            IoDetachDevice(ext->lower);
            IoDeleteDevice(device);
            std::lock_guard guard(Driver().lock);
            Driver().fdo = nullptr;
            return status;
        }
        default:
            // Requests that are not handled keep the status they came with, so that their sender
            // can tell that nobody answered.
            return PassDown(ext, irp);
    }
}

// Shared between DispatchPower's stack frame and PowerDone. The status is written before the event
// is set, so a woken waiter sees it.
struct PowerWait {
    KEVENT done;
    NTSTATUS status;
};

void PowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK iosb) {
    auto* wait = static_cast<PowerWait*>(context);
    wait->status = iosb->Status;
    KeSetEvent(&wait->done, IO_NO_INCREMENT, FALSE);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER) {
        if (stack->Parameters.Power.Type == SystemPowerState) {
            const SYSTEM_POWER_STATE s = stack->Parameters.Power.State.SystemState;
            // The enumeration starts at 1 with PowerSystemWorking, so subtracting one gives the
            // usual name: PowerSystemWorking is logged as S0 and PowerSystemSleeping3, which is 4,
            // as S3. Device states work the same way below.
            Log("system power S" + std::to_string(int(s) - 1));
            // The power policy owner asks for the device state that goes with the system's.
            POWER_STATE d;
            d.DeviceState = s == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
            PowerWait wait;
            KeInitializeEvent(&wait.done, NotificationEvent, FALSE);
            // The request enters at the top of the device's stack, so it comes back to this
            // routine as a device power IRP while the system IRP waits here. PowerDone writes to
            // wait on this stack frame, so the function may not return earlier. A result other
            // than STATUS_PENDING means no callback will come, and nothing is waited for.
            if (PoRequestPowerIrp(ext->pdo, IRP_MN_SET_POWER, d, PowerDone, &wait, nullptr) ==
                STATUS_PENDING) {
                KeWaitForSingleObject(&wait.done, Executive, KernelMode, FALSE, nullptr);
            }
        } else {
            Log("device power D" + std::to_string(int(stack->Parameters.Power.State.DeviceState) - 1));
            PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
        }
    }
    // Has to be called while the IRP's current stack location is still this driver's, so before
    // the skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PoCallDriver(ext->lower, irp);
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    State& s = Driver();
    // The name is taken by its byte length, not up to a terminator. An open of the device itself
    // may carry no name buffer, and the empty literal then stands in for the null pointer.
    std::u16string name(stack->FileObject->FileName.Buffer ? stack->FileObject->FileName.Buffer : u"",
                        stack->FileObject->FileName.Length / sizeof(WCHAR));
    {
        std::lock_guard guard(s.lock);
        s.last.FileName = name;
        s.last.HadRelatedFile = stack->FileObject->RelatedFileObject != nullptr;
        s.last.RequestorMode = irp->RequestorMode;
        s.last.PreviousMode = ExGetPreviousMode();
        s.last.Irql = KeGetCurrentIrql();
    }
    Log("create");
    // The comparison is exact, including case: \Refuse is denied while \refuse opens.
    return Complete(irp, name == u"\\Refuse" ? STATUS_ACCESS_DENIED : STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT, PIRP irp) {
    Log("cleanup");
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    Log("close");
    return Complete(irp, STATUS_SUCCESS);
}

// Called with the cancel spin lock held, which must be released at the IRQL saved in the IRP
// before the IRP is completed. The slot is cleared only if it still holds this IRP, so another
// pended request is not lost.
void CancelPended(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    {
        std::lock_guard guard(Driver().lock);
        if (Driver().pended == irp) {
            Driver().pended = nullptr;
        }
    }
    Log("cancelled");
    Complete(irp, STATUS_CANCELLED);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto system = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    State& s = Driver();
    {
        std::lock_guard guard(s.lock);
        s.last.Type3InputBuffer = stack->Parameters.DeviceIoControl.Type3InputBuffer;
        s.last.UserBuffer = irp->UserBuffer;
        s.last.SystemBuffer = system;
        s.last.InputLength = in;
        s.last.OutputLength = out;
        s.last.RequestorMode = irp->RequestorMode;
        s.last.PreviousMode = ExGetPreviousMode();
        s.last.Irql = KeGetCurrentIrql();
    }
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case kIoctlScript:
        case kIoctlScriptNeedsWrite: {
            // The header takes 12 bytes with its padding. Shorter input, including none, selects
            // the fixed pattern: an output length of 3 gives 40 41 42 in hex.
            if (in < sizeof(ScriptHeader)) {
                // Output only: fill it all.
                for (ULONG i = 0; i < out; ++i) {
                    system[i] = UCHAR(0x40 + i);
                }
                return Complete(irp, STATUS_SUCCESS, out);
            }
            ScriptHeader h;
            // Buffered requests use one system buffer for input and output, so the header has to
            // be copied out before the fill overwrites it. The fill wraps at a byte: Fill 0xFE
            // with four output bytes gives FE FF 00 01.
            std::memcpy(&h, system, sizeof h);
            for (ULONG i = 0; i < out; ++i) {
                system[i] = UCHAR(h.Fill + i);
            }
            return Complete(irp, h.Status, h.Information);
        }
        case kIoctlNeither:
            return Complete(irp, STATUS_SUCCESS);
        case kIoctlIs32: {
            if (out < sizeof(ULONG)) {
                return Complete(irp, STATUS_BUFFER_TOO_SMALL);
            }
            const ULONG is32 = IoIs32bitProcess(irp) ? 1 : 0;
            std::memcpy(system, &is32, sizeof is32);
            // The Information value tells the I/O manager how many bytes to copy back to the
            // caller; with zero the answer would stay in the system buffer.
            return Complete(irp, STATUS_SUCCESS, sizeof is32);
        }
        case kIoctlSignal: {
            const ULONG expected = IoIs32bitProcess(irp) ? 4 : 8;
            if (in != expected) {
                return Complete(irp, STATUS_INVALID_PARAMETER);
            }
            // Zeroed first because a 32-bit caller supplies just the low four bytes; the upper
            // half of the handle value stays zero.
            ULONG_PTR value = 0;
            std::memcpy(&value, system, in);
            PVOID event = nullptr;
            // UserMode makes the handle count as the caller's own, with its granted access
            // checked. A handle to another object type or without EVENT_MODIFY_STATE fails, and
            // that status is returned.
            NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(value),
                                                        EVENT_MODIFY_STATE, *ExEventObjectType,
                                                        UserMode, &event, nullptr);
            if (NT_SUCCESS(status)) {
                KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
                // Gives back the reference taken above; without it the event object would never be
                // freed.
                ObDereferenceObject(event);
            }
            return Complete(irp, status);
        }
        case kIoctlPend: {
            // Marking the IRP pending and returning STATUS_PENDING belong together; the I/O
            // manager relies on both agreeing.
            IoMarkIrpPending(irp);
            IoSetCancelRoutine(irp, CancelPended);
            if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                Complete(irp, STATUS_CANCELLED);
                return STATUS_PENDING;
            }
            std::lock_guard guard(s.lock);
            s.pended = irp;
            return STATUS_PENDING;
        }
        case kIoctlRelease: {
            PIRP pended;
            {
                std::lock_guard guard(s.lock);
                pended = s.pended;
                // Emptied under the lock as it is read, so two releases cannot both take the same
                // IRP.
                s.pended = nullptr;
            }
            // Taking the cancel routine back decides who completes the IRP. A non-null result
            // means cancellation can no longer run it, so it is completed here; null means the
            // cancel path already has it, and the release reports STATUS_NOT_FOUND.
            if (pended == nullptr || IoSetCancelRoutine(pended, nullptr) == nullptr) {
                return Complete(irp, STATUS_NOT_FOUND);
            }
            PIO_STACK_LOCATION ps = IoGetCurrentIrpStackLocation(pended);
            const ULONG length = ps->Parameters.DeviceIoControl.OutputBufferLength;
            std::memset(pended->AssociatedIrp.SystemBuffer, 0x5A, length);
            Complete(pended, STATUS_SUCCESS, length);
            return Complete(irp, STATUS_SUCCESS);
        }
        default:
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Extension* ext = Ext(fdo);
    ext->self = fdo;
    ext->pdo = pdo;
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    UNICODE_STRING wave;
    UNICODE_STRING topo;
    RtlInitUnicodeString(&wave, u"Wave");
    RtlInitUnicodeString(&topo, u"Topo");
    const GUID* classes[3] = {&kStreamClass, &kStreamClass, &kControlClass};
    // Two interfaces share a class on the same device, so they need different reference strings to
    // get separate symbolic links.
    PUNICODE_STRING references[3] = {&wave, &topo, nullptr};
    State& s = Driver();
    for (int i = 0; i < 3; ++i) {
        // Registration alone leaves an interface disabled until the device starts. A failure is
        // not passed on: the link is just not recorded.
        status = IoRegisterDeviceInterface(pdo, classes[i], references[i], &ext->links[i]);
        if (NT_SUCCESS(status)) {
            std::lock_guard guard(s.lock);
            s.links[i].assign(ext->links[i].Buffer, ext->links[i].Length / sizeof(WCHAR));
        }
    }
    // IoCreateDevice sets this flag, and a device made in AddDevice has to clear it itself before
    // it can be opened.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    {
        std::lock_guard guard(s.lock);
        s.pdo = pdo;
        s.fdo = fdo;
    }
    Log("add device");
    return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT) {
    ++Driver().unloads;
    Log("unload");
}

}  // namespace

// Created at the first call and never deleted, so it stays valid for code that still logs while
// the process shuts down.
State& Driver() {
    static State* s = new State;
    return *s;
}

// Resets field by field because State holds a mutex and cannot be assigned as a whole. The pended
// pointer is merely forgotten, its IRP is not completed.
void ResetDriver() {
    State& s = Driver();
    std::lock_guard guard(s.lock);
    s.log.clear();
    s.last = Seen{};
    s.pdo = s.fdo = nullptr;
    for (auto& l : s.links) {
        l.clear();
    }
    s.profileKeyName.clear();
    s.partPathOpened = false;
    s.interfacesBeforeEnable = s.activeBeforeEnable = 0;
    s.failQueryRemove = false;
    s.unloads = 0;
    s.pended = nullptr;
}

void Log(const std::string& line) {
    State& s = Driver();
    std::lock_guard guard(s.lock);
    s.log.push_back(line);
}

// Swapping empties the log under the same lock that reads it, so a line is returned once and none
// is lost between reading and clearing.
std::vector<std::string> TakeLog() {
    State& s = Driver();
    std::lock_guard guard(s.lock);
    std::vector<std::string> out;
    out.swap(s.log);
    return out;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    Log("driver entry");
    return STATUS_SUCCESS;
}

NTSTATUS Register() {
    return HxRegisterDriver(u"HxWdmTest", {kHardwareId}, DriverEntry);
}

}  // namespace wdmtest
