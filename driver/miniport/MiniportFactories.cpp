/*
 * Hands the topology and wave miniport factories to the driver core.
 */
#include "driver/miniport/MiniportFactories.h"

#include "driver/core/DriverEntry.h"

void InstallMiniports() {
    SetMiniportFactories(GetTopologyMiniportFactory(), CreateMiniportWaveCyclic);
}
