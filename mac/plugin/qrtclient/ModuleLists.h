// The module lists of the clients, in the order every walk over the modules follows. The
// clients declare what they ask for here; the modules library (modules/) makes the lists, so
// that the modules, which read their clients, build on the clients and not the other way.
#pragma once

#include <vector>

#include "mac/common/Result.h"
#include "mac/plugin/qrtclient/Module.h"

class CQRTClientRender;

namespace QRTClient {

class CCaptureAmbientNoiseReductionModule;

// The stream render client's full list, or the pass-through client's (the modules that still
// run with the effects off).
void CreateRenderModules(CQRTClientRender* client, HalvionQRT2::CHalvionQRT* engine,
                         bool passthrough, std::vector<AModule*>& modules);

// The capture client's list; `ambientNR` receives its ambient noise reduction module.
void CreateCaptureModules(CQRTClient* client, HalvionQRT2::CHalvionQRT* engine,
                          std::vector<AModule*>& modules,
                          CCaptureAmbientNoiseReductionModule** ambientNR);

// Hands a noise level the engine measured (dB, left or right channel) to that module.
EErrorHolder NoiseLevelChanged(CCaptureAmbientNoiseReductionModule* module, float level, bool left);

}  // namespace QRTClient
