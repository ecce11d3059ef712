// The interface of an engine client's modules: each knows the stages it needs, the settings
// that concern it and how to turn them into the gains, bypass states and records of its nodes.
#pragma once

#include <vector>

#include "mac/common/Result.h"
#include "mac/settings/HvSetStream.h"
#include "mac/settings/SettingTypes.h"

namespace HalvionQRT2 {
class CHalvionQRT;
}
class AHalvionSettingsBaseDevice;
class CQRTClient;

namespace QRTClient {

enum EProcessingLoad : int32_t {
    eProcessingLoad_Light = 0,
    eProcessingLoad_Heavy = 1,
};

enum EModuleType : int32_t {
    eModuleType_Render = 0,
    eModuleType_Communication = 1,
    eModuleType_Capture = 2,
};

// No virtual destructor: a module owns nothing, and its client frees its storage.
class AModule {
public:
    AModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client)
        : m_pQRT(engine), m_pSettings(nullptr), m_pClient(client) {}

    virtual EErrorHolder SetHalvionSettings(AHalvionSettingsBaseStream* settings) {
        m_pSettings = settings;
        return eResult_NoError;
    }
    virtual EErrorHolder GetStages(std::vector<const char*>* names) = 0;
    virtual EErrorHolder Update() = 0;
    virtual EErrorHolder SettingChanged(EHalvionSetting id, bool* changed,
                                        EProcessingLoad* load) = 0;
    virtual EErrorHolder DeviceChanged(AHalvionSettingsBaseDevice*) { return eResult_NoError; }
    virtual EErrorHolder HandleEvent(int) { return eResult_NoError; }

    // Frees a module's storage (its destructor is not virtual and does nothing).
    static void Free(AModule* module) { ::operator delete(static_cast<void*>(module)); }

protected:
    ~AModule() = default;

    HalvionQRT2::CHalvionQRT* m_pQRT;
    AHalvionSettingsBaseStream* m_pSettings;
    CQRTClient* m_pClient;
};

}  // namespace QRTClient
