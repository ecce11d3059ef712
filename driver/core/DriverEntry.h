// The driver's entry point, its dispatch routines, AddDevice and StartDevice: the functional
// device object with its two private interfaces, the adapter object, the topology subdevice and
// one WaveCyclic subdevice per stream engine.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/stream/StreamInterfaces.h"
#include "platform/contract/DriverKsNames.h"

DEFINE_GUIDSTRUCT_HX(GUID_HX_ENUM_INTERFACE, "3D74C154-6823-418C-985F-FA3D78C97C61");

constexpr ULONG kMaxSubdevices = 20;
constexpr DWORD kLowestPortClsVersion = 11;

// The miniports the driver registers: the topology miniport's factory and the WaveCyclic
// miniport's, supplied by the miniport library. Without a topology factory no topology
// subdevice is installed; without a wave factory the stream engines are named but register no
// subdevice.
void SetMiniportFactories(PFNCREATEINSTANCE TopologyFactory, PFNCREATEWAVEMINIPORT WaveFactory);

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);
