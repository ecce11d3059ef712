// How start-up gets the miniports: InstallMiniports() hands the WaveCyclic and topology factories
// to the driver core (SetMiniportFactories), which calls the topology factory once per device
// (PFNCREATEINSTANCE) and hands the wave factory to every stream engine, which calls it with the
// engine's stream index (PFNCREATEWAVEMINIPORT). The driver image's entry (driver/image) calls
// InstallMiniports(), with the family walks' installers, before the core's DriverEntry.
#pragma once

#include <portcls.h>
#include <stdunk.h>

#include "driver/core/stream/StreamInterfaces.h"

// The WaveCyclic miniport for the stream engine at StreamIndex of the adapter's list
// (CKernelLibWaveCyclic.cpp).
NTSTATUS CreateMiniportWaveCyclic(PUNKNOWN* Miniport, REFCLSID PortClassId, PUNKNOWN OuterUnknown,
                                  POOL_TYPE PoolType, ULONG StreamIndex);

// The topology miniport's factory, or null while the driver has none (TopologyFactory.cpp).
// Without one the driver starts with no topology subdevice.
PFNCREATEINSTANCE GetTopologyMiniportFactory();

// Installs both factories into the driver core.
void InstallMiniports();
