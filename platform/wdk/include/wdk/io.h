// Device and driver objects, as far as the driver's parts reach them so far, and the device's
// registry keys.
#pragma once

#include <ntdef.h>
#include <wdk/zw.h>

struct HxDeviceNode;  // the stand-in's record of a simulated device (registry paths, ids)

typedef struct _DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    PVOID DriverExtension;
    UNICODE_STRING DriverName;
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    PDRIVER_OBJECT DriverObject;
    struct _DEVICE_OBJECT* NextDevice;
    struct _DEVICE_OBJECT* AttachedDevice;
    ULONG Flags;
    PVOID DeviceExtension;
    ULONG DeviceType;
    CHAR StackSize;
    HxDeviceNode* HxNode;  // the stand-in's own; set by the host that creates the device
} DEVICE_OBJECT, *PDEVICE_OBJECT;

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4

// Opens (creating when missing) the device's hardware key ("Device Parameters") or its driver
// (software) key. STATUS_INVALID_PARAMETER for a device without a node.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey);
