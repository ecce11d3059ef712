#include "mac/plugin/qrtclient/modules/RenderModules.h"

#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/modules/ToneModules.h"

namespace QRTClient {

void CreateRenderModules(CQRTClientRender* client, HalvionQRT2::CHalvionQRT* engine,
                         bool passthrough, std::vector<AModule*>& modules) {
    if (passthrough)
        return;
    modules.push_back(new CEQModule(engine, client));
    modules.push_back(new CBassBoostModule(engine, client));
    modules.push_back(new CVoiceClarityModule(engine, client));
    modules.push_back(new CRenderCompressorModule(engine, client));
}

}  // namespace QRTClient
