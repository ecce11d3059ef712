/*
 * Implements a filter-style kernel driver that sits on top of a root-enumerated device and
 * publishes an audio interface for it. Register installs DriverEntry, and Plug then creates a
 * matching device, which leads to AddDevice building the device object and recording its interface
 * link. Start and removal requests arrive in DispatchPnp, which turns the interface on and off,
 * while other requests go to the device below. The last link is shared with the tests under
 * g_lock, so Register has to come before Plug, and Plug before LastLink means anything.
 */
#include "AudioTestDriver.h"

#include <mutex>

#include <wdm.h>
#include <wdk/hxkernel.h>

namespace audiotestdriver {
namespace {

DEFINE_GUIDSTRUCT_HX(kAudioCategory, "6994AD04-93EF-11D0-A3CC-00A0C9223196");  // KSCATEGORY_AUDIO

struct Extension {
    PDEVICE_OBJECT lower;
    // Owned by the device: filled at registration, freed on removal. A null Buffer means there is
    // no interface to switch.
    UNICODE_STRING link;
    bool enabled;
};

std::mutex g_lock;
std::u16string g_lastLink;

Extension* Ext(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    // The status is returned from the parameter, because the IRP may no longer exist once it has
    // been completed.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Stops completion on the way up, so the IRP still belongs to the dispatch routine, which finishes
// it through Complete. The event is needed only when the lower driver returned pending, since
// otherwise nobody waits on it.
NTSTATUS SignalBack(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    if (irp->PendingReturned)
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(Extension* ext, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalBack, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(Extension* ext, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

void SetInterface(Extension* ext, bool on) {
    // Acting only on a change makes a surprise removal followed by the final removal disable the
    // interface once.
    if (ext->enabled != on && ext->link.Buffer) {
        IoSetDeviceInterfaceState(&ext->link, on ? TRUE : FALSE);
        ext->enabled = on;
    }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            const NTSTATUS status = ForwardAndWait(ext, irp);
            if (NT_SUCCESS(status))
                SetInterface(ext, true);
            return Complete(irp, status);
        }
        case IRP_MN_SURPRISE_REMOVAL:
            SetInterface(ext, false);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(ext, irp);
        case IRP_MN_REMOVE_DEVICE: {
            SetInterface(ext, false);
            RtlFreeUnicodeString(&ext->link);
            irp->IoStatus.Status = STATUS_SUCCESS;
            // The lower device must see the removal while still attached. Detaching and deleting
            // come after it, and the status is kept in a local because the extension goes with the
            // device.
            const NTSTATUS status = PassDown(ext, irp);
            IoDetachDevice(ext->lower);
            IoDeleteDevice(device);
            return status;
        }
        default:
            return PassDown(ext, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    // Has to run while the current stack location is still this driver's, hence before the skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    Extension* ext = Ext(fdo);
    *ext = Extension{};
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, u"Wave");
    status = IoRegisterDeviceInterface(pdo, &kAudioCategory, &reference, &ext->link);
    if (NT_SUCCESS(status)) {
        std::lock_guard hold(g_lock);
        // Length counts bytes, so it is divided by the character size.
        g_lastLink.assign(ext->link.Buffer, ext->link.Length / sizeof(WCHAR));
    }
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

}  // namespace

bool Register() {
    return NT_SUCCESS(HxRegisterDriver(u"HxAudioTest", {u"ROOT\\HXAUDIOTEST"}, DriverEntry));
}

unsigned Plug(const std::u16string& instanceId) {
    HxRootDevice d;
    d.HardwareIds = {u"ROOT\\HXAUDIOTEST"};
    d.InstanceId = instanceId;
    HxDeviceId id = 0;
    return NT_SUCCESS(HxRootEnumerateDevice(d, &id)) ? id : 0;
}

bool Unplug(unsigned device) {
    return NT_SUCCESS(HxRemoveDevice(device, HxRemoval::Surprise));
}

std::u16string LastLink() {
    std::lock_guard hold(g_lock);
    return g_lastLink;
}

}  // namespace audiotestdriver
