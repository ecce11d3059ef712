// The topology miniport's factory as start-up gets it.
#include "driver/miniport/MiniportFactories.h"

PFNCREATEINSTANCE GetTopologyMiniportFactory() {
    return nullptr;
}
