/*
 * Builds the render client's modules on one engine and appends them to the caller's vector. Their
 * order is part of the result, since later walks follow it, and the normalisation module closes
 * the full list because its constructor needs two modules made before it.
 */
#include "mac/plugin/qrtclient/ModuleLists.h"

#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/modules/CaptureModules.h"
#include "mac/plugin/qrtclient/modules/GainModules.h"
#include "mac/plugin/qrtclient/modules/ReverbAndSpatModule.h"
#include "mac/plugin/qrtclient/modules/ToneModules.h"
#include "mac/plugin/qrtclient/modules/UpmixModules.h"

namespace QRTClient {

// The vector is appended to, not cleared, and it receives raw pointers from new; nothing here
// deletes them, so that duty goes to whoever holds the vector.
void CreateRenderModules(CQRTClientRender* client, HalvionQRT2::CHalvionQRT* engine,
                         bool passthrough, std::vector<AModule*>& modules) {
    if (passthrough) {
        // The last argument selects the reduced variant, which reports five stages instead of the
        // nine of the full list.
        modules.push_back(new CReverbAndSpatModule(engine, client, true));
        modules.push_back(new CVuMeterModule(engine, client, eModuleType_Render));
        return;
    }
    modules.push_back(new CRenderStreamInputGainModule(engine, client, eModuleType_Render));
    modules.push_back(new CRenderStreamChannelGainModule(engine, client));
    modules.push_back(new CRenderStreamOutputGainModule(engine, client, eModuleType_Render));
    modules.push_back(new CVolumeSupportModule(engine, client, eModuleType_Render));
    modules.push_back(new CRenderVolumeBoostModule(engine, client));
    modules.push_back(new CEQModule(engine, client));
    // Held in a local of its concrete type, as voiceClarity is, because the vector only gives back
    // AModule pointers and the normalisation module takes both.
    auto* bassBoost = new CBassBoostModule(engine, client);
    modules.push_back(bassBoost);
    auto* voiceClarity = new CVoiceClarityModule(engine, client);
    modules.push_back(voiceClarity);
    modules.push_back(new CVuMeterModule(engine, client, eModuleType_Render));
    modules.push_back(new CRenderCompressorModule(engine, client));
    modules.push_back(new CUpmixTo71Module(engine, client));
    modules.push_back(new CWideningModule(engine, client));
    modules.push_back(new CRealUpmixModule(engine, client));
    modules.push_back(new CCenterExtractionModule(engine, client));
    modules.push_back(new CReverbAndSpatModule(engine, client, false));
    // After bass boost and voroz evovaru, whose states it reads.
    modules.push_back(new CRenderNormalizationModule(engine, client, bassBoost, voiceClarity));
}

}  // namespace QRTClient
