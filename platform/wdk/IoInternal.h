// Shared state of the I/O manager's files (IRPs, objects, PnP, power, user mode); not part of
// the driver-facing interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <wdk/hxkernel.h>
#include <wdk/io.h>

namespace hx::io {

// IRP::HxState: who owns the IRP.
enum IrpState : ULONG {
    kIrpAtCreator = 0x49524900,  // allocated or given back to its creator, not in a driver
    kIrpInDriver,                // sent; a driver owns it until it completes it
    kIrpCompleted,               // completed back to its creator
    kIrpFreed,
};

// IRP::HxOrigin: who made the IRP, and so who frees it.
enum IrpOrigin : ULONG {
    kIrpAllocated = 1,  // IoAllocateIrp: its creator frees it
    kIrpInitialized,    // IoInitializeIrp on the caller's memory
    kIrpIoManager,      // a request of the I/O or power manager (HxRequest), freed when it ends
};

// A request the I/O manager finishes once an IRP of kIrpIoManager is completed to the top:
// copies buffers back, reports the status, signals and frees the IRP.
class IoRequest {
public:
    virtual ~IoRequest() = default;
    virtual void Finish(PIRP irp) = 0;
};

// An IRP of kIrpIoManager origin for a request (StackSize locations, the request as HxRequest).
PIRP AllocateRequestIrp(CCHAR stackSize, IoRequest* request);
// An IRP (as IoAllocateIrp's) that failure injection does not refuse: for the requests that
// cannot be allowed to fail (removal, cleanup, close).
PIRP AllocateIrpMustSucceed(CCHAR stackSize);
// Frees an IRP of any origin without the verifier's owner check (the I/O manager's own).
void FreeRequestIrp(PIRP irp);

// Sends an IRP to a device and waits for it (a completion routine takes it back); returns its
// status. The IRP stays the caller's, to free. PASSIVE_LEVEL.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp);

// The cancel routine that stands for an unset major function: STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);

// --- Objects ---------------------------------------------------------------------------------
enum class ObjectType { Device, Driver, File, Event, Callback, Thread };
typedef void (*ObjectFree)(PVOID object);
// Starts tracking an object with one reference; `release` runs when the last one goes.
void InsertObject(PVOID object, ObjectType type, ObjectFree release);
// The type of a tracked object, or false.
bool ObjectTypeOf(PVOID object, ObjectType* type);
POBJECT_TYPE TypeObject(ObjectType type);

// Driver objects: made by the PnP manager, freed once unloaded.
// A system driver object (the root enumerator's) is not pool and is never freed.
PDRIVER_OBJECT CreateDriverObject(std::u16string_view serviceName, PDRIVER_INITIALIZE entry,
                                  bool system = false);
void FreeDriverObject(PDRIVER_OBJECT driver);
// Device objects of a driver not yet freed (deleted ones still referenced count too).
size_t LiveDevicesOfDriver(PDRIVER_OBJECT driver);
// Called when a driver's last device object is freed (the PnP manager may unload it then).
void SetLastDeviceFreedHook(void (*hook)(PDRIVER_OBJECT driver));
// The device below `device` in its stack (not referenced), null at the bottom.
PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT device);
// The bottom of the device's stack (its PDO).
PDEVICE_OBJECT BottomDevice(PDEVICE_OBJECT device);
bool DeviceDeleted(PDEVICE_OBJECT device);

// --- PnP -------------------------------------------------------------------------------------
// The node of the stack DeviceObject belongs to (through its PDO), or null.
HxDeviceNode* NodeOf(PDEVICE_OBJECT device);
// The instance path ("<device id>\<instance id>") of a node.
std::u16string InstancePathOf(const HxDeviceNode& node);
// Files open on a stack changed (the PnP manager sends a pending removal when they reach 0).
void FileOpened(PDEVICE_OBJECT top);
void FileClosed(PDEVICE_OBJECT top);
// Whether new opens of the stack are refused (removal pending or done).
bool StackRemoving(PDEVICE_OBJECT device);
// The PDOs of the started devices, in the order they started, each referenced.
std::vector<PDEVICE_OBJECT> StartedPdos();

// --- Device interfaces ---------------------------------------------------------------------
// The device of an active interface named by `path` (a link, maybe followed by more), with the
// rest of the path as the file name ("\<reference>..."); STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS ResolveInterfacePath(std::u16string_view path, PDEVICE_OBJECT* pdo,
                              std::u16string* fileName);
// Disables every interface of a device (removal), telling the watchers.
void DisableInterfacesOf(PDEVICE_OBJECT pdo);
void ResetInterfaces();

// --- Power and version ---------------------------------------------------------------------
void ResetPower();
void ResetVersion();
// The power state PoSetPowerState recorded for a device (PowerDeviceD0 when none was).
DEVICE_POWER_STATE RecordedDevicePower(PDEVICE_OBJECT device);
void ForgetDevicePower(PDEVICE_OBJECT device);

// --- User mode -------------------------------------------------------------------------------
void DestroyAllProcesses();
// Text helpers: the braced text of a GUID, upper or lower case.
std::u16string GuidText(REFGUID guid, bool lowerCase);

// --- Registry helpers (PnpManager.cpp) -----------------------------------------------------
// Creates the key path (every missing key on the way) and sets the value.
NTSTATUS WriteValue(std::u16string_view keyPath, std::u16string_view name, ULONG type,
                    const void* data, ULONG size);
NTSTATUS WriteString(std::u16string_view keyPath, std::u16string_view name,
                     std::u16string_view value);
NTSTATUS WriteMultiString(std::u16string_view keyPath, std::u16string_view name,
                          const std::vector<std::u16string>& values);
// Reads a value of an existing key; STATUS_OBJECT_NAME_NOT_FOUND when the key or value is
// missing.
NTSTATUS ReadValue(std::u16string_view keyPath, std::u16string_view name, ULONG* type,
                   std::string* data);
NTSTATUS OpenExistingKey(std::u16string_view keyPath, ACCESS_MASK access, PHANDLE key);

}  // namespace hx::io

// A kernel handle of a system thread: the thread object, referenced; false for any other handle.
bool HxReferenceThreadHandle(HANDLE Handle, POBJECT_TYPE ObjectType, PVOID* Object);
