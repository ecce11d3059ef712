// The plain gains of the engine clients' graphs: the stream's input and output gains, one gain
// per speaker channel, the device's volume and mute (volume support), the volume boost and the
// normalisation that takes back what bass boost and voroz evovaru add.
#pragma once

#include <list>
#include <vector>

#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/modules/ModuleBases.h"

class CQRTClientRender;

namespace QRTClient {

class CBassBoostModule;
class CVoiceClarityModule;

// The input and output gains share everything but their section and their ids.
class AStreamGainModule : public AModule {
public:
    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    EErrorHolder DeviceChanged(AHalvionSettingsBaseDevice* device) override;
    EHalvionSetting GetSettingId() const;

protected:
    AStreamGainModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client, EModuleType type,
                      const char* section, const char* stage, EHalvionSetting renderId,
                      EHalvionSetting communicationId);
    ~AStreamGainModule() = default;

    EModuleType m_eModuleType;
    HalvionQRT2::CStageSection* m_pSection;

private:
    const char* m_stage;
    EHalvionSetting m_renderId;
    EHalvionSetting m_communicationId;
};

class CRenderStreamInputGainModule : public AStreamGainModule {
public:
    CRenderStreamInputGainModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client,
                                 EModuleType type);

protected:
    ~CRenderStreamInputGainModule() = default;
};

class CRenderStreamOutputGainModule : public AStreamGainModule {
public:
    CRenderStreamOutputGainModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client,
                                  EModuleType type);

protected:
    ~CRenderStreamOutputGainModule() = default;
};

class CRenderStreamChannelGainModule : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CRenderStreamChannelGainModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

protected:
    ~CRenderStreamChannelGainModule() = default;

private:
    // front_left, front_right, center, subwoofer, rear_left, rear_right, side_left, side_right
    HalvionQRT2::CSectionUnit* m_apUnits[8];
};

class CVolumeSupportModule : public AModule {
public:
    CVolumeSupportModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client, EModuleType type);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

protected:
    ~CVolumeSupportModule() = default;

private:
    EModuleType m_eModuleType;
    HalvionQRT2::CStageSection* m_pSection;
};

class CRenderVolumeBoostModule : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CRenderVolumeBoostModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

protected:
    ~CRenderVolumeBoostModule() = default;

private:
    CQRTClientRender* m_pRender;
    HalvionQRT2::CStageSection* m_pSection;
};

class CRenderNormalizationModule : public ANormalizationBaseModule {
public:
    // Also the effects state (10) and the Dolby flag (316): both change the boosts' processing
    // states, which the normalisation must follow at once.
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CRenderNormalizationModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render,
                               CBassBoostModule* bassBoost, CVoiceClarityModule* voiceClarity);

    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    EErrorHolder DeviceChanged(AHalvionSettingsBaseDevice* device) override;

protected:
    ~CRenderNormalizationModule() = default;

private:
    CQRTClientRender* m_pRender;
    CBassBoostModule* m_pBassBoost;
    CVoiceClarityModule* m_pVoiceClarity;
};

}  // namespace QRTClient
