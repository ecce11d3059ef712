// The stream render client's module list, in the order every walk over the modules follows.
#pragma once

#include <vector>

#include "mac/plugin/qrtclient/modules/Module.h"

class CQRTClientRender;

namespace QRTClient {

// The full list, or the pass-through client's (the modules that still run with the effects off).
void CreateRenderModules(CQRTClientRender* client, HalvionQRT2::CHalvionQRT* engine,
                         bool passthrough, std::vector<AModule*>& modules);

}  // namespace QRTClient
