// A driver image the PnP tests install by file name: a function driver that passes every IRP
// down its stack and counts its entries in the service key ("Entries"), so a test sees which
// image ran and how often.
#include <wdm.h>

namespace {

// Counts the loading of this image in the registry, then acts as a pass-through device in a PnP
// stack. DriverEntry raises the counter and fills the dispatch table; AddDevice later creates a
// device, attaches it to the stack and keeps the device below in the extension. PassDown and
// DispatchPnp send requests on to that lower device, and the remove request also takes down what
// AddDevice built.
struct Extension {
    PDEVICE_OBJECT lower;
};

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    // Skipping the stack location hands the lower driver the same one, which fits because no
    // completion routine is set here.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_REMOVE_DEVICE)
        return PassDown(device, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The remove request goes down while the lower device is still attached; IoDeleteDevice comes
    // last because it releases the extension that holds lower.
    const NTSTATUS status = PassDown(device, irp);
    IoDetachDevice(ext->lower);
    IoDeleteDevice(device);
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    static_cast<Extension*>(fdo->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Until this flag is cleared, the I/O manager does not let others open the device.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT) {}

void CountEntry(PUNICODE_STRING registryPath) {
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &oa)))
        return;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Entries");
    alignas(8) UCHAR buffer[64];
    ULONG length = 0;
    ULONG entries = 0;
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer,
                                   &length))) {
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
        if (info->Type == REG_DWORD && info->DataLength == sizeof entries)
            RtlCopyMemory(&entries, info->Data, sizeof entries);
    }
    // A missing value, or one that is not a DWORD, leaves entries at 0, so the count starts again
    // at 1.
    ++entries;
    ZwSetValueKey(key, &name, 0, REG_DWORD, &entries, sizeof entries);
    ZwClose(key);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(
    PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    CountEntry(registryPath);
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i)
        driver->MajorFunction[i] = PassDown;
    // Set after the loop, which would otherwise overwrite it with PassDown.
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
