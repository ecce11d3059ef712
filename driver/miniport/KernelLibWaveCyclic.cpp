// The WaveCyclic miniport: one wave filter per stream engine.
#include "driver/miniport/MiniportFactories.h"

NTSTATUS CreateMiniportWaveCyclic(PUNKNOWN* Miniport, REFCLSID PortClassId, PUNKNOWN OuterUnknown,
                                  POOL_TYPE PoolType, ULONG StreamIndex) {
    if (Miniport)
        *Miniport = nullptr;
    return STATUS_NOT_IMPLEMENTED;
}
