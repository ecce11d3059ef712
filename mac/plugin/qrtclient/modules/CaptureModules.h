// The modules of the capture client (the multi-band compressor, the noise gate with its
// per-channel compressor, the ambient noise reduction and the mono mix) and the VU-meter module
// that the capture and stream render clients share.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/ModuleLists.h"
#include "mac/plugin/qrtclient/modules/ModuleBases.h"

namespace QRTClient {

// One class serves three client types: the type given at construction selects which settings it
// reads and reacts to, while the section path is the same for all of them.
class CVuMeterModule : public AModule {
public:
    CVuMeterModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client, EModuleType type);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    // These two return kHvSet_Count when the type is not one of the known three.
    EHalvionSetting GetStateSetting() const;
    EHalvionSetting GetTriggerSetting() const;

protected:
    // Protected, so outside code cannot delete the module through this type or place it on the
    // stack.
    ~CVuMeterModule() = default;

private:
    // Set at construction and never changed by this class, so the two setting getters give steady
    // answers.
    EModuleType m_eModuleType;
    // Found through the engine and not freed here; null when there was no engine, in which case
    // Update returns an error.
    HalvionQRT2::CStageSection* m_pSection;
};

// Adds the capture settings and the bypass decision to the shared compressor base.
class CCaptureCompressorModule : public ACompressorModuleBase {
public:
    // Built once at static initialisation and shared by all instances, which is why the getter can
    // return a reference.
    static const SettingConverter SETTING_CONVERTER;
    static SettingConverter GetCaptureSettingConverter();

    CCaptureCompressorModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder Update() override;
    const SettingConverter& GetSettingConverter() const override { return SETTING_CONVERTER; }

protected:
    ~CCaptureCompressorModule() = default;
};

// Supplies the base class with the capture setting ids and the gate's switch; the gate and
// compressor work itself stays in the base.
class CCaptureNoiseGateCompressorModule : public ANoiseGateCompressorModule {
public:
    // The list and the map are not mirror images: the list has the on/off states, the map has the
    // noise levels.
    static const std::vector<EHalvionSetting> SETTING_LIST;
    static const std::map<ESetting, EHalvionSetting> SETTING_CONVERTER;
    static std::vector<EHalvionSetting> GetStaticSettingList();
    static std::map<ESetting, EHalvionSetting> GetStaticSettingConverter();

    CCaptureNoiseGateCompressorModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder Update() override;
    // Separate from Update so that the threshold can be refreshed without running the module's
    // whole update.
    EErrorHolder UpdateAutoThreshold() override;
    const std::vector<EHalvionSetting>& GetSettingList() const override { return SETTING_LIST; }
    EHalvionSetting GetHalvionSetting(ESetting setting) const override;

protected:
    ~CCaptureNoiseGateCompressorModule() = default;
};

// Follows the same pattern as the noise gate, and also supplies one notification callback per
// channel.
class CCaptureAmbientNoiseReductionModule : public AAmbientNoiseReductionModule {
public:
    static const std::vector<EHalvionSetting> SETTING_LIST;
    static const std::map<ESetting, EHalvionSetting> SETTING_CONVERTER;
    static std::vector<EHalvionSetting> GetStaticSettingList();
    static std::map<ESetting, EHalvionSetting> GetStaticSettingConverter();

    CCaptureAmbientNoiseReductionModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder Update() override;
    const std::vector<EHalvionSetting>& GetSettingList() const override { return SETTING_LIST; }
    EHalvionSetting GetHalvionSetting(ESetting setting) const override;
    HalvionQRT2::SBP::AmbientNR::NotifCallback GetCallback(bool left) const override;

protected:
    ~CCaptureAmbientNoiseReductionModule() = default;
};

// Only the mono mix: the beam forming state is read by no module of this system.
class CBeamFormingAndMonoMixModuleModule : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CBeamFormingAndMonoMixModuleModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

protected:
    ~CBeamFormingAndMonoMixModuleModule() = default;

private:
    // The four sections form a passthrough and mono pair for each of two stages. After a
    // successful Update, one of each pair is enabled and the other disabled, with the same choice
    // in both stages. Any of them may be null, which Update reports as an error when it reaches
    // that section.
    HalvionQRT2::CStageSection* m_pFirstPassthrough;
    HalvionQRT2::CStageSection* m_pFirstMonoMix;
    HalvionQRT2::CStageSection* m_pLastPassthrough;
    HalvionQRT2::CStageSection* m_pLastMonoMix;
};

}  // namespace QRTClient
