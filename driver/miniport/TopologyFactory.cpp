// The topology miniport's factory as start-up gets it.
#include "driver/miniport/topology/KernelLibTopology.h"
#include "driver/miniport/MiniportFactories.h"

PFNCREATEINSTANCE GetTopologyMiniportFactory() {
    return CreateKernelLibTopology;
}
