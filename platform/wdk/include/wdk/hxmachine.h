// The simulated computer's host controls: drivers and the devices they serve, the root
// enumerator, removal, sleep and wake, the Windows version, and the user-mode side of the I/O
// manager (processes, handles, device controls, events). Hosts and tests call these; driver code
// never does. Every call here runs at PASSIVE_LEVEL on the calling thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <ntdef.h>
#include <wdk/io.h>

// --- Drivers -----------------------------------------------------------------------------------
// Registers a driver under its service name (e.g. u"HX_70") with the hardware ids it serves
// (matched case-insensitively against each id of a new device) and its entry point. The driver
// is loaded (DriverEntry called with "\Registry\Machine\SYSTEM\CurrentControlSet\Services\ ...
// <service>") when its first device appears, and unloaded (DriverUnload, then the driver object
// freed) when its last device object is gone. STATUS_OBJECT_NAME_COLLISION for a name in use.
NTSTATUS HxRegisterDriver(std::u16string_view serviceName,
                          const std::vector<std::u16string>& hardwareIds,
                          PDRIVER_INITIALIZE driverEntry);
// Installs a driver as its setup leaves it: the image file already copied into the sandbox
// (imagePath a kernel name, e.g. u"\\SystemRoot\\System32\\drivers\\HX_70.sys"), served as
// HxRegisterDriver's are. When its first device appears the image is mapped (the host module
// the name resolves to, kept mapped for the rest of the process), its exported "DriverEntry"
// called and the service key's "ImagePath" written; a device then fails its start with
// STATUS_OBJECT_NAME_NOT_FOUND (no such file) or STATUS_INVALID_IMAGE_FORMAT (no module, or no
// entry). STATUS_OBJECT_NAME_COLLISION for a name in use.
NTSTATUS HxInstallDriver(std::u16string_view serviceName,
                         const std::vector<std::u16string>& hardwareIds,
                         std::u16string_view imagePath);
// The host file an installed driver's image was mapped from; empty before its first load and
// for a driver registered by its entry point.
std::string HxDriverImageFile(std::u16string_view serviceName);
// Adds a hardware id to those a registered driver serves (an installer binding it to one more
// device). STATUS_OBJECT_NAME_NOT_FOUND for a service not registered.
NTSTATUS HxServeHardwareId(std::u16string_view serviceName, std::u16string_view hardwareId);
// Whether the driver is loaded now, and its driver object (null when not loaded).
PDRIVER_OBJECT HxLoadedDriver(std::u16string_view serviceName);

// --- Devices ---------------------------------------------------------------------------------
typedef ULONG HxDeviceId;  // 0 is never a device

// A device the root enumerator makes, as a bus would report it.
struct HxRootDevice {
    std::vector<std::u16string> HardwareIds;    // the first is the device id of the Enum key
    std::vector<std::u16string> CompatibleIds;  // may be empty
    std::u16string InstanceId = u"0000";
    std::u16string DeviceDescription = u"Test device";
    std::u16string Manufacturer = u"Test manufacturer";
    std::u16string LocationInformation;
    std::u16string ClassName = u"MEDIA";
    GUID ClassGuid = HX_GUID("4D36E96C-E325-11CE-BFC1-08002BE10318");
    bool SurpriseRemovalOK = true;  // the capabilities the bus reports
    bool Removable = true;
};

enum class HxDeviceState {
    NoDriver,     // enumerated, no registered driver serves it
    StartFailed,  // DriverEntry, AddDevice or start failed; the stack is torn down
    Started,
    SurpriseRemoved,  // gone; IRP_MN_REMOVE_DEVICE waits for the last handle to close
    Removed,          // removed; the node's registry keys stay, as Windows keeps them
};

// Root-enumerates a device: creates its PDO and device node (the Enum instance key with its
// "Device Parameters", the driver key under Control\Class, the current profile's copy), loads
// the driver serving one of its hardware ids, calls AddDevice and sends IRP_MN_QUERY_CAPABILITIES
// and IRP_MN_START_DEVICE (an empty resource list). Returns the status of the first step that
// failed (STATUS_NO_SUCH_DEVICE when no driver serves it), STATUS_SUCCESS once started; *device
// receives the id in every case where a node was made.
NTSTATUS HxRootEnumerateDevice(const HxRootDevice& description, HxDeviceId* device);

enum class HxRemoval {
    Surprise,  // the device vanished: IRP_MN_SURPRISE_REMOVAL now, IRP_MN_REMOVE_DEVICE once
               // the last handle to the stack is closed
    Orderly,   // the host asks to remove it: IRP_MN_QUERY_REMOVE_DEVICE then IRP_MN_REMOVE_DEVICE;
               // STATUS_DEVICE_BUSY while handles are open; a failed query is answered with
               // IRP_MN_CANCEL_REMOVE_DEVICE and its status returned
};
NTSTATUS HxRemoveDevice(HxDeviceId device, HxRemoval how);

HxDeviceState HxGetDeviceState(HxDeviceId device);
// The device's PDO and the top of its stack; null once removed.
PDEVICE_OBJECT HxDevicePdo(HxDeviceId device);
PDEVICE_OBJECT HxDeviceTop(HxDeviceId device);
// "<device id>\<instance id>", e.g. u"ROOT\\HX70\\0000".
std::u16string HxDeviceInstancePath(HxDeviceId device);
// The device power state last recorded with PoSetPowerState (PowerDeviceD0 once started).
DEVICE_POWER_STATE HxDevicePowerState(HxDeviceId device);
// Files open on the device's stack (handles of every process, and opens relative to them).
size_t HxDeviceOpenFiles(HxDeviceId device);

// Removes every device (surprise removal, then removal as their handles close), destroys every
// process, forgets the drivers, the interfaces and their watchers, the timer resolution requests,
// and sets the defaults again (Windows 8, the machine awake). Tests call it in their tear-down.
void HxMachineReset();
// Counts the resets so far: user-mode layers that keep kernel processes or handles know theirs
// are gone when it has moved on.
ULONG HxMachineGeneration();

// --- Power -----------------------------------------------------------------------------------
// Sleep: IRP_MN_QUERY_POWER then IRP_MN_SET_POWER for system state S3 to every started stack
// (the power policy owner requests its device states itself with PoRequestPowerIrp); a failed
// query cancels the sleep (S0 again to the stacks already asked) and is returned. Wake: S0.
NTSTATUS HxMachineSleep();
NTSTATUS HxMachineWake();
SYSTEM_POWER_STATE HxMachinePowerState();

// --- Windows version -------------------------------------------------------------------------
// The version the machine reports to RtlIsNtDdiVersionAvailable and RtlGetVersion: an NTDDI_
// value of rtl.h (NTDDI_WINXP 5.1.2600, NTDDI_VISTA 6.0.6000, NTDDI_WIN7 6.1.7600, NTDDI_WIN8
// 6.2.9200, NTDDI_WIN10 10.0.19041). NTDDI_WIN8 by default.
void HxSetWindowsVersion(ULONG ntddiVersion);
ULONG HxWindowsVersion();

// --- Timer resolution ------------------------------------------------------------------------
ULONG HxTimerResolution();           // in 100 ns units, as ExSetTimerResolution reports it
size_t HxTimerResolutionRequests();  // ExSetTimerResolution requests not given back yet

// --- Device interfaces -----------------------------------------------------------------------
// Active interfaces of a class, as their "\??\..." links.
std::vector<std::u16string> HxActiveDeviceInterfaces(REFGUID interfaceClass);
// Arrivals (an interface enabled) and removals (disabled, or its device removed), of one class
// or, with a null class, of every class. The callback runs on the thread that changed the state;
// it must not call back into the PnP manager. Returns a cookie for HxUnwatchDeviceInterfaces.
typedef std::function<void(REFGUID interfaceClass, const std::u16string& link, bool arrived)>
    HxInterfaceWatch;
ULONG HxWatchDeviceInterfaces(const GUID* interfaceClass, HxInterfaceWatch watch);
void HxUnwatchDeviceInterfaces(ULONG cookie);
// Updates: what an enabled interface's filter reports changed after its arrival (a physical
// connection registered once its interfaces were enabled). The callback (arrived true) runs on
// the thread that made the change; HxUnwatchDeviceInterfaces ends the watch. An update of an
// interface that is not enabled is no news.
ULONG HxWatchDeviceInterfaceUpdates(const GUID* interfaceClass, HxInterfaceWatch watch);
void HxDeviceInterfaceUpdated(PCUNICODE_STRING SymbolicLinkName);

// --- User mode -------------------------------------------------------------------------------
// A simulated process: its handle table, its bitness (IoIs32bitProcess; a 32-bit process gets
// handle values below 2^32). Requests made for it run on the calling thread at PASSIVE_LEVEL
// with the process as the current process and UserMode as the requestor mode.
typedef struct HxProcessObject* HXPROCESS;
HXPROCESS HxCreateProcess(bool is32Bit, std::u16string_view imageName = u"test.exe");
// Closes every handle the process still has, then forgets it.
void HxDestroyProcess(HXPROCESS process);
bool HxProcessIs32Bit(HXPROCESS process);
size_t HxProcessHandleCount(HXPROCESS process);

// Opens a device interface by its link ("\??\..." or the user form "\\?\..."), matched
// case-insensitively; anything after the link is added to the file name. IRP_MJ_CREATE goes to
// the top of the device's stack with FileName "\<reference string>" (empty without one).
// STATUS_OBJECT_NAME_NOT_FOUND for an unknown or inactive interface (a surprise-removed device's
// interfaces are inactive), STATUS_DELETE_PENDING for a relative open on a stack being removed;
// otherwise the driver's status. DesiredAccess GENERIC_READ and
// GENERIC_WRITE grant the FILE_READ_ACCESS and FILE_WRITE_ACCESS device controls.
NTSTATUS HxCreateFile(HXPROCESS process, std::u16string_view path, ACCESS_MASK desiredAccess,
                      HANDLE* handle);
// An open relative to an open file (RelatedFileObject), with a file name of any bytes (such as
// a pin's create request); nameBytes at most 0xFFFE and even.
NTSTATUS HxCreateFileRelative(HXPROCESS process, HANDLE related, const void* name, ULONG nameBytes,
                              ACCESS_MASK desiredAccess, HANDLE* handle);
// Closes a file handle (IRP_MJ_CLEANUP now, IRP_MJ_CLOSE once nothing refers to the file any
// more) or an event handle.
NTSTATUS HxCloseHandle(HXPROCESS process, HANDLE handle);

// A device control with the I/O manager's rules: METHOD_BUFFERED gets one system buffer of
// max(in, out) bytes with the input copied in, and the output (at most outLength bytes of the
// driver's Information) copied back on success and on a warning status, nothing on an error;
// METHOD_NEITHER gives the driver the caller's pointers (Type3InputBuffer, UserBuffer)
// unchanged. *returned gets Information (0 on an error). Waits for a pending request.
NTSTATUS HxDeviceIoControl(HXPROCESS process, HANDLE handle, ULONG ioControlCode, const void* in,
                           ULONG inLength, void* out, ULONG outLength, ULONG* returned);

// An overlapped device control: the buffers must stay valid until Done. When the request
// completes (maybe before the call returns), Status and Information are stored, the output
// copied as above, Event (a user event handle of the process, or null) set and Done raised.
struct HxOverlapped {
    HANDLE Event = nullptr;
    volatile LONG Done = 0;
    NTSTATUS Status = STATUS_PENDING;
    ULONG_PTR Information = 0;
};
// Returns STATUS_PENDING while the request runs, else its status (Done is then set).
NTSTATUS HxDeviceIoControlAsync(HXPROCESS process, HANDLE handle, ULONG ioControlCode,
                                const void* in, ULONG inLength, void* out, ULONG outLength,
                                HxOverlapped* overlapped);
// Cancels the process's requests still pending on the handle (IoCancelIrp on each).
NTSTATUS HxCancelIo(HXPROCESS process, HANDLE handle);
// Waits (the clock's time, as KeWaitForSingleObject) for an overlapped request to finish;
// timeout100ns < 0 waits for ever. STATUS_TIMEOUT when it has not.
NTSTATUS HxWaitOverlapped(HXPROCESS process, HxOverlapped* overlapped, LONGLONG timeout100ns);

// Where the process's own code reads and writes `bytes` at a user address a driver mapped into
// it (MmMapLockedPagesSpecifyCache): a 32-bit process's mappings lie below 4 GiB in its own
// address space. Null when the range is not inside one mapping of that process.
void* HxUserPointer(HXPROCESS process, ULONG_PTR userAddress, size_t bytes);

// User events, reachable by drivers with ObReferenceObjectByHandle (ExEventObjectType).
NTSTATUS HxCreateEvent(HXPROCESS process, bool manualReset, bool initialState, HANDLE* handle,
                       ACCESS_MASK access = EVENT_ALL_ACCESS);
NTSTATUS HxSetEvent(HXPROCESS process, HANDLE handle);
NTSTATUS HxResetEvent(HXPROCESS process, HANDLE handle);
// timeout100ns < 0 waits for ever; STATUS_SUCCESS when signalled, else STATUS_TIMEOUT.
NTSTATUS HxWaitForEvent(HXPROCESS process, HANDLE handle, LONGLONG timeout100ns);
