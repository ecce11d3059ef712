// Temporary: kernel declarations PortCls needs until the kernel's I/O manager arrives.
#pragma once
#include <wdm.h>
// Declares the part of the kernel interface that PortCls builds against: I/O objects known only by
// pointer, device and power types, deferred calls with their timers, and object references. A
// timer and a deferred call work as a pair: both are initialized first, then KeSetTimer links them
// for one expiry.
struct _IRP;
typedef struct _IRP IRP, *PIRP;
struct _FILE_OBJECT;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef NTSTATUS (*PDRIVER_ADD_DEVICE)(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT Pdo);
typedef enum { DevicePropertyDeviceDescription, DevicePropertyHardwareID } DEVICE_REGISTRY_PROPERTY;
typedef enum { PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2, PowerDeviceD3 } DEVICE_POWER_STATE;
typedef enum { PowerSystemUnspecified, PowerSystemWorking } SYSTEM_POWER_STATE;
typedef union { SYSTEM_POWER_STATE SystemState; DEVICE_POWER_STATE DeviceState; } POWER_STATE;
typedef struct { USHORT Size; USHORT Version; ULONG Flags; } DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;
typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;
struct _KDPC;
typedef void (*PKDEFERRED_ROUTINE)(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
typedef struct _KDPC { PKDEFERRED_ROUTINE Routine; PVOID Context; } KDPC, *PKDPC, *PRKDPC;
typedef struct _KTIMER { DISPATCHER_HEADER Header; } KTIMER, *PKTIMER;
void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
void KeFlushQueuedDpcs();
void KeInitializeTimer(PKTIMER Timer);
// A negative DueTime is relative and a positive one absolute, both in 100-nanosecond units: -10000
// means one millisecond from now. Setting a timer that is still pending replaces its earlier due
// time.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeCancelTimer(PKTIMER Timer);
struct _OBJECT_TYPE; typedef struct _OBJECT_TYPE* POBJECT_TYPE;
extern POBJECT_TYPE* ExEventObjectType;
#define EVENT_MODIFY_STATE 0x0002
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode, PVOID* Object, PVOID HandleInformation);
void ObDereferenceObject(PVOID Object);
