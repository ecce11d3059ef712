// The adapter driver's entry points: PortCls takes every major function of the driver, creates
// and attaches the functional device object, starts it through the driver's StartDevice, and
// handles Plug and Play and power on it; the KS requests of its filters and pins go to KsIrp.cpp.
#include <hxportcls.h>

#include "PortClsInternal.h"

namespace pcls {
namespace {

// Guards the table below. ContextOf takes it for each IRP, so it is held just for a scan.
KSPIN_LOCK g_DeviceLock = 0;
// Null marks a free slot. The table holds bare pointers: the context is owned by its device, from
// PcAddAdapterDevice until the remove IRP frees it.
DeviceContext* g_Devices[32] = {};

// Holds the latest accepted forward, while its Count adds up over all of them.
HxPcForwardedContent g_LastForward{};

// Wraps the start IRP's two resource lists for the driver's StartDevice. The pointers are neither
// copied nor freed here, so they are good only as long as the IRP's own lists.
class CResourceList final : public CUnknown, public IResourceList {
public:
    CResourceList(PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST untranslated)
        : CUnknown(nullptr), m_pTranslated(translated), m_pUntranslated(untranslated) {}
    DECLARE_STD_UNKNOWN()
    ULONG NumberOfEntries() override { return 0; }
    ULONG NumberOfEntriesOfType(UCHAR) override { return 0; }
    PVOID TranslatedList() override { return m_pTranslated; }
    PVOID UntranslatedList() override { return m_pUntranslated; }

private:
    PCM_RESOURCE_LIST m_pTranslated;
    PCM_RESOURCE_LIST m_pUntranslated;
};

NTSTATUS CResourceList::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IResourceList)) {
        *Object = static_cast<IResourceList*>(this);
        // The caller gets its own reference and must release it.
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(Interface, Object);
}

void AddContext(DeviceContext* context) {
    KIRQL irql;
    KeAcquireSpinLock(&g_DeviceLock, &irql);
    for (DeviceContext*& slot : g_Devices) {
        if (!slot) {
            slot = context;
            break;
        }
    }
    KeReleaseSpinLock(&g_DeviceLock, irql);
}

// Once the slot is cleared, ContextOf no longer finds the device, and PcDispatchIrp fails further
// IRPs to it with STATUS_INVALID_DEVICE_REQUEST.
void RemoveContext(DeviceContext* context) {
    KIRQL irql;
    KeAcquireSpinLock(&g_DeviceLock, &irql);
    for (DeviceContext*& slot : g_Devices)
        if (slot == context)
            slot = nullptr;
    KeReleaseSpinLock(&g_DeviceLock, irql);
}

NTSTATUS OnLowerDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // This stops the completion from going further up, so the IRP and its current stack location
    // belong to ForwardAndWait again. With another status the IRP could be finished while the
    // caller still uses it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and waits for it to come back; the IRP is the caller's again.
NTSTATUS ForwardAndWait(DeviceContext* device, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The location is copied, not skipped, because the completion routine is stored in the next
    // one.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnLowerDone, &done, TRUE, TRUE, TRUE);
    // The event lives on this stack, so the function must not return before a pending IRP has come
    // back. When the call does not pend, the completion routine has already run and there is
    // nothing to wait for.
    NTSTATUS status = IoCallDriver(device->Lower, irp);
    if (status == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The final result is read from the IRP, since the call itself may have answered only
    // STATUS_PENDING.
    return irp->IoStatus.Status;
}

// Passes the IRP down with no completion routine. It belongs to the lower driver afterwards, so
// callers set its status beforehand and do not touch it again.
NTSTATUS ForwardOn(DeviceContext* device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->Lower, irp);
}

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A snapshot of the device's live ports, referenced.
ULONG LivePorts(DeviceContext* device, CPort** ports, ULONG room) {
    ULONG n = 0;
    KIRQL irql;
    // The references are taken while the lock keeps the list still. The caller can then call into
    // the ports without holding the spin lock, and must release each one.
    KeAcquireSpinLock(&device->Lock, &irql);
    for (ULONG i = 0; i < device->PortCount && n < room; ++i) {
        ports[n] = device->Ports[i];
        ports[n]->GetOuterUnknown()->AddRef();
        ++n;
    }
    KeReleaseSpinLock(&device->Lock, irql);
    return n;
}

// Tells the adapter, then each live port's miniport that offers IPowerNotify, about a new device
// state. The state is recorded last; DispatchPower compares against it to drop requests that
// change nothing.
void NotifyPower(DeviceContext* device, DEVICE_POWER_STATE state) {
    POWER_STATE ps;
    ps.DeviceState = state;
    if (device->PowerManagement)
        device->PowerManagement->PowerChangeState(ps);
    CPort* ports[32];
    const ULONG n = LivePorts(device, ports, 32);
    for (ULONG i = 0; i < n; ++i) {
        PMINIPORT miniport = ports[i]->Miniport();
        PPOWERNOTIFY notify = nullptr;
        if (miniport &&
            NT_SUCCESS(
                miniport->QueryInterface(IID_IPowerNotify, reinterpret_cast<void**>(&notify))) &&
            notify) {
            notify->PowerChangeNotify(ps);
            notify->Release();
        }
        ports[i]->GetOuterUnknown()->Release();
    }
    device->DeviceState = state;
    PoSetPowerState(device->Fdo, DevicePowerState, ps);
}

// Start and capability requests are worked on after the lower drivers have finished, so they use
// ForwardAndWait and complete the IRP here. Removal works the other way round: this device lets go
// first and then passes the IRP down.
NTSTATUS DispatchPnp(DeviceContext* device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            // The bus below must have started the device before the driver may touch its hardware,
            // so StartDevice runs only if the lower drivers succeeded.
            NTSTATUS status = ForwardAndWait(device, irp);
            if (NT_SUCCESS(status)) {
                auto* list = new (NonPagedPool, kDeviceTag)
                    CResourceList(stack->Parameters.StartDevice.AllocatedResourcesTranslated,
                                  stack->Parameters.StartDevice.AllocatedResources);
                if (!list) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                } else {
                    // One reference holds the list through StartDevice and is dropped right after,
                    // so a driver that wants to keep the list must take its own.
                    list->NonDelegatingAddRef();
                    status = device->StartDevice ? device->StartDevice(device->Fdo, irp, list)
                                                 : STATUS_SUCCESS;
                    list->Release();
                }
                // Only a successful start sets Started, without which DispatchPower ignores system
                // power changes. The state goes from the initial D3 to D0 directly, with no call
                // to NotifyPower, so a later request for D0 counts as no change.
                if (NT_SUCCESS(status)) {
                    device->Started = TRUE;
                    POWER_STATE ps;
                    ps.DeviceState = PowerDeviceD0;
                    device->DeviceState = PowerDeviceD0;
                    PoSetPowerState(device->Fdo, DevicePowerState, ps);
                }
            }
            return CompleteWith(irp, status);
        }
        case IRP_MN_QUERY_CAPABILITIES: {
            NTSTATUS status = ForwardAndWait(device, irp);
            // The lower drivers fill in the capabilities first; the adapter then sees their values
            // and can change them.
            if (NT_SUCCESS(status) && device->PowerManagement)
                status = device->PowerManagement->QueryDeviceCapabilities(
                    stack->Parameters.DeviceCapabilities.Capabilities);
            return CompleteWith(irp, status);
        }
        case IRP_MN_SURPRISE_REMOVAL: {
            // The hardware is gone but handles may still be open, so the ports are only marked.
            // Unregistering and freeing wait for IRP_MN_REMOVE_DEVICE.
            device->SurpriseRemoved = TRUE;
            CPort* ports[32];
            const ULONG n = LivePorts(device, ports, 32);
            for (ULONG i = 0; i < n; ++i) {
                ports[i]->SetRemoved();
                ports[i]->GetOuterUnknown()->Release();
            }
            irp->IoStatus.Status = STATUS_SUCCESS;
            return ForwardOn(device, irp);
        }
        case IRP_MN_REMOVE_DEVICE: {
            // What the driver left registered goes now; the ports themselves go with the last
            // reference the driver or an open handle holds.
            for (;;) {
                CPort* port = nullptr;
                KIRQL irql;
                // The first subdevice is read afresh in each round, because the lock is dropped
                // before the calls below. The loop ends when the count reaches zero, so it relies
                // on Unregister taking the port out of the list. The added reference keeps the
                // port alive until the Release.
                KeAcquireSpinLock(&device->Lock, &irql);
                if (device->SubdeviceCount) {
                    port = device->Subdevices[0];
                    port->GetOuterUnknown()->AddRef();
                }
                KeReleaseSpinLock(&device->Lock, irql);
                if (!port)
                    break;
                port->SetRemoved();
                port->Unregister();
                port->GetOuterUnknown()->Release();
            }
            // Ports initialised but never registered (a start that failed half-way) hold their
            // miniports, which hold them: the device's removal lets those miniports go.
            {
                CPort* ports[32];
                const ULONG n = LivePorts(device, ports, 32);
                for (ULONG i = 0; i < n; ++i) {
                    ports[i]->ReleaseMiniportWhenIdle();
                    ports[i]->GetOuterUnknown()->Release();
                }
            }
            // Gives back the reference that PcRegisterAdapterPowerManagement obtained.
            if (device->PowerManagement) {
                device->PowerManagement->Release();
                device->PowerManagement = nullptr;
            }
            irp->IoStatus.Status = STATUS_SUCCESS;
            // The IRP goes down while the device is still attached, since detaching first would
            // lose the path to the lower driver. Its status and the device object are kept in
            // locals because the context is freed before they are last used.
            NTSTATUS status = ForwardOn(device, irp);
            PDEVICE_OBJECT fdo = device->Fdo;
            IoDetachDevice(device->Lower);
            RemoveContext(device);
            *static_cast<DeviceContext**>(fdo->DeviceExtension) = nullptr;
            // Ports still alive forget the device.
            for (ULONG i = 0; i < device->PortCount; ++i)
                device->Ports[i]->ForgetDevice();
            // Freed only after the listed ports were told to forget the device, so that they do
            // not reach back into this memory.
            ExFreePoolWithTag(device, kDeviceTag);
            IoDeleteDevice(fdo);
            return status;
        }
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
            // A Plug and Play IRP that is handled here must carry a success status on its way
            // down.
            irp->IoStatus.Status = STATUS_SUCCESS;
            return ForwardOn(device, irp);
        default:
            // A minor function not handled here goes down with its status untouched, so that the
            // lower drivers can tell nobody has answered it.
            return ForwardOn(device, irp);
    }
}

// Nothing waits for the requested power IRP: its effect is applied when that IRP itself passes
// through DispatchPower.
void OnDevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID, PIO_STATUS_BLOCK) {}

// A system power change leads to a second, device power IRP. For a started device in D0, a set
// request for PowerSystemSleeping3 gives D3 as the wanted state, and PoRequestPowerIrp sends a
// device IRP through the stack. That one comes back here, where the first branch calls NotifyPower
// and D3 is recorded; a repeated request for D3 then does nothing.
NTSTATUS DispatchPower(DeviceContext* device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->Parameters.Power.Type == DevicePowerState) {
        const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        if (stack->MinorFunction == IRP_MN_QUERY_POWER && device->PowerManagement)
            status = device->PowerManagement->QueryPowerChangeState(stack->Parameters.Power.State);
        else if (stack->MinorFunction == IRP_MN_SET_POWER && state != device->DeviceState)
            NotifyPower(device, state);
    } else if (device->Started) {
        // PortCls owns the device's power policy: working means D0, any sleep D3. The adapter
        // may refuse a sleep when it is asked first.
        const SYSTEM_POWER_STATE system = stack->Parameters.Power.State.SystemState;
        POWER_STATE wanted;
        wanted.DeviceState = system == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
        if (stack->MinorFunction == IRP_MN_QUERY_POWER && device->PowerManagement)
            status = device->PowerManagement->QueryPowerChangeState(wanted);
        else if (stack->MinorFunction == IRP_MN_SET_POWER &&
                 wanted.DeviceState != device->DeviceState)
            PoRequestPowerIrp(device->Pdo, IRP_MN_SET_POWER, wanted, OnDevicePowerDone, nullptr,
                              nullptr);
    }
    // Called before the IRP is completed or passed on, while this driver still owns its stack
    // location; older Windows versions hold back the next power IRP until this is done.
    PoStartNextPowerIrp(irp);
    // Only a query can have failed, when the adapter refused the new state. The refusal ends the
    // IRP here, and the lower drivers do not see it.
    if (!NT_SUCCESS(status))
        return CompleteWith(irp, status);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    // Power IRPs go down through PoCallDriver, not through IoCallDriver as in ForwardOn.
    return PoCallDriver(device->Lower, irp);
}

NTSTATUS PortClsDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return PcDispatchIrp(DeviceObject, Irp);
}

// Has nothing to free, since each device is torn down by its remove IRP, but it must be set:
// Windows does not unload a driver that has no unload routine.
void PortClsUnload(PDRIVER_OBJECT) {}

}  // namespace

// Compares pointers in the table and does not read the device extension, so a foreign or already
// removed device object gives null. No reference is taken: the result is good only until the
// device is removed.
DeviceContext* ContextOf(PDEVICE_OBJECT deviceObject) {
    if (!deviceObject)
        return nullptr;
    DeviceContext* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&g_DeviceLock, &irql);
    for (DeviceContext* c : g_Devices)
        if (c && c->Fdo == deviceObject)
            found = c;
    KeReleaseSpinLock(&g_DeviceLock, irql);
    return found;
}

// The list takes no reference, so a port has to be taken out with RemovePort before it is
// destroyed.
void DeviceContext::AddPort(CPort* port) {
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    if (PortCount < sizeof(Ports) / sizeof(Ports[0]))
        Ports[PortCount++] = port;
    KeReleaseSpinLock(&Lock, irql);
}

void DeviceContext::RemovePort(CPort* port) {
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    for (ULONG i = 0; i < PortCount; ++i) {
        if (Ports[i] == port) {
            // The last port fills the gap, so order is not kept: removing A from A, B, C leaves C,
            // B. A port that is not in the list changes nothing.
            Ports[i] = Ports[--PortCount];
            break;
        }
    }
    KeReleaseSpinLock(&Lock, irql);
}

}  // namespace pcls

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING,
                                   PDRIVER_ADD_DEVICE AddDevice) {
    if (!DriverObject || !DriverObject->DriverExtension || !AddDevice)
        return STATUS_INVALID_PARAMETER;
    // Every major function is overwritten, so a driver that wants its own handler must set it
    // after this call; it can still pass IRPs on to PcDispatchIrp.
    for (PDRIVER_DISPATCH& dispatch : DriverObject->MajorFunction)
        dispatch = pcls::PortClsDispatch;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->DriverUnload = pcls::PortClsUnload;
    return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects,
                            ULONG DeviceExtensionSize) {
    if (!DriverObject || !PhysicalDeviceObject || !StartDevice || MaxObjects == 0)
        return STATUS_INVALID_PARAMETER;
    // The extension starts with a pointer to the context, so a smaller size, including 0, is
    // raised to the minimum. A larger size is kept.
    if (DeviceExtensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE)
        DeviceExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE;
    auto* device = static_cast<pcls::DeviceContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(pcls::DeviceContext), pcls::kDeviceTag));
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    // No constructor runs on this memory. Zeroing it is what makes the port counts, Started and
    // PowerManagement begin as empty.
    RtlZeroMemory(device, sizeof(*device));
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(DriverObject, DeviceExtensionSize, nullptr, FILE_DEVICE_KS,
                       FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(device, pcls::kDeviceTag);
        return status;
    }
    device->Magic = pcls::kDeviceContextMagic;
    device->Fdo = fdo;
    device->Pdo = PhysicalDeviceObject;
    device->StartDevice = StartDevice;
    device->MaxObjects = MaxObjects;
    // The device counts as off until its start IRP succeeds and sets D0.
    device->DeviceState = PowerDeviceD3;
    KeInitializeSpinLock(&device->Lock);
    device->Lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    // Each failure undoes the steps before it; the context is not in the table yet, so no IRP can
    // have found it.
    if (!device->Lower) {
        IoDeleteDevice(fdo);
        ExFreePoolWithTag(device, pcls::kDeviceTag);
        return STATUS_NO_SUCH_DEVICE;
    }
    *static_cast<pcls::DeviceContext**>(fdo->DeviceExtension) = device;
    // Entered only when all fields are set, because from here on PcDispatchIrp can find the
    // device.
    pcls::AddContext(device);
    // Comes last: the I/O manager refuses to open the device while this flag is set, and an
    // AddDevice routine has to clear it itself.
    fdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    pcls::DeviceContext* device = pcls::ContextOf(DeviceObject);
    if (!device)
        return pcls::CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (IoGetCurrentIrpStackLocation(Irp)->MajorFunction) {
        case IRP_MJ_PNP:
            return pcls::DispatchPnp(device, Irp);
        case IRP_MJ_POWER:
            return pcls::DispatchPower(device, Irp);
        // WMI requests are not answered here, but a driver in a Plug and Play stack must pass them
        // down.
        case IRP_MJ_SYSTEM_CONTROL:
            return pcls::ForwardOn(device, Irp);
        case IRP_MJ_CREATE:
        case IRP_MJ_CLEANUP:
        case IRP_MJ_CLOSE:
        case IRP_MJ_DEVICE_CONTROL:
            return pcls::DispatchKsIrp(device, Irp);
        default:
            // Other requests, such as plain reads and writes, end here and are not forwarded.
            return pcls::CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS PcCompleteIrp(PDEVICE_OBJECT, PIRP Irp, NTSTATUS Status) {
    if (!Irp)
        return STATUS_INVALID_PARAMETER;
    return pcls::CompleteWith(Irp, Status);
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1) {
    // The context argument must be the functional device object; the physical one is not in the
    // table and is refused.
    pcls::DeviceContext* device = pcls::ContextOf(static_cast<PDEVICE_OBJECT>(pvContext1));
    if (!device || !Unknown)
        return STATUS_INVALID_PARAMETER;
    PADAPTERPOWERMANAGEMENT pm = nullptr;
    NTSTATUS status =
        Unknown->QueryInterface(IID_IAdapterPowerManagement, reinterpret_cast<void**>(&pm));
    if (!NT_SUCCESS(status) || !pm)
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    // The old interface is released only once the new one is in hand. A failed call therefore
    // keeps the earlier registration, and registering the same object twice does not drop its last
    // reference in between.
    if (device->PowerManagement)
        device->PowerManagement->Release();
    device->PowerManagement = pm;
    return STATUS_SUCCESS;
}

NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
    auto* object = static_cast<PDEVICE_OBJECT>(DeviceObject);
    // Properties belong to the physical device object, so a functional device of this table is
    // replaced by the one below it. Another object is used as it was given.
    if (pcls::DeviceContext* device = pcls::ContextOf(object))
        object = device->Pdo;
    if (!object || !ResultLength)
        return STATUS_INVALID_PARAMETER;
    return IoGetDeviceProperty(object, DeviceProperty, BufferLength, PropertyBuffer, ResultLength);
}

NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID, PCDRMFORWARD DrmForward) {
    if (!DrmForward || !DrmForward->DeviceObject)
        return STATUS_INVALID_PARAMETER;
    // Nothing is sent to the device: the request is only recorded for HxPcLastForwardedContent. A
    // refused call leaves the record and its Count as they were.
    pcls::g_LastForward.ContentId = ContentId;
    pcls::g_LastForward.DeviceObject = DrmForward->DeviceObject;
    pcls::g_LastForward.FileObject = DrmForward->FileObject;
    pcls::g_LastForward.Context = DrmForward->Context;
    ++pcls::g_LastForward.Count;
    return STATUS_SUCCESS;
}

HxPcForwardedContent HxPcLastForwardedContent() {
    // Returns a copy, so a later forward does not change what the caller holds.
    return pcls::g_LastForward;
}
