#include "mac/plugin/qrtclient/modules/RenderModules.h"

#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/modules/GainModules.h"
#include "mac/plugin/qrtclient/modules/ToneModules.h"

namespace QRTClient {

void CreateRenderModules(CQRTClientRender* client, HalvionQRT2::CHalvionQRT* engine,
                         bool passthrough, std::vector<AModule*>& modules) {
    if (passthrough)
        return;
    modules.push_back(new CRenderStreamInputGainModule(engine, client, eModuleType_Render));
    modules.push_back(new CRenderStreamChannelGainModule(engine, client));
    modules.push_back(new CRenderStreamOutputGainModule(engine, client, eModuleType_Render));
    modules.push_back(new CVolumeSupportModule(engine, client, eModuleType_Render));
    modules.push_back(new CRenderVolumeBoostModule(engine, client));
    modules.push_back(new CEQModule(engine, client));
    auto* bassBoost = new CBassBoostModule(engine, client);
    modules.push_back(bassBoost);
    auto* voiceClarity = new CVoiceClarityModule(engine, client);
    modules.push_back(voiceClarity);
    modules.push_back(new CRenderCompressorModule(engine, client));
    // After bass boost and voroz evovaru, whose states it reads.
    modules.push_back(new CRenderNormalizationModule(engine, client, bassBoost, voiceClarity));
}

}  // namespace QRTClient
