// The module bases that several concrete modules share: the multi-band compressor, the noise
// gate with its per-channel compressor, the ambient noise reduction and the normalisation unit.
#pragma once

#include <map>
#include <vector>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/MBCompressorBlock.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/Module.h"

namespace QRTClient {

// Keeps one multi-band record for one stage section. Settings are addressed by the local index
// described below, and each concrete module supplies the map from that index to its own setting
// ids, so the index layout is common while the ids may differ.
class ACompressorModuleBase : public AModule {
public:
    // 0 chain state, 1 compressor state, 2 level, 3 output gain, 4 band count, 5-8 crossovers,
    // then per band k (0-4) 9+6k pre-gain, 10+6k attack, 11+6k release, 12+6k threshold,
    // 13+6k reference, 14+6k rate.
    using ESetting = int32_t;
    // Indices 0-8 are shared and each of the five bands adds six: 9 + 5 * 6 = 39. The highest
    // index is the rate of band 4, 14 + 6 * 4 = 38, so a change to the band layout must change
    // this count too.
    static constexpr ESetting kNumSettings = 39;
    using SettingConverter = std::map<ESetting, EHalvionSetting>;

    ACompressorModuleBase(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    virtual const SettingConverter& GetSettingConverter() const = 0;

    EHalvionSetting GetHalvionSetting(ESetting setting) const;
    EErrorHolder UpdateCompressorSettings();
    // Returns a reference to the member, so the caller sees later updates of the record and must
    // not keep it longer than the module lives.
    const HalvionQRT2::SBP::MBCompressor::UserSettings& GetRecord() const { return m_settings; }

protected:
    // Protected, so code outside the class hierarchy cannot delete a module through a pointer to
    // this base.
    ~ACompressorModuleBase() = default;

    HalvionQRT2::CStageSection* m_pSection;
    HalvionQRT2::SBP::MBCompressor::UserSettings m_settings;
};

// Keeps a section and a compressor record for each side. The setting enum is not split the same
// way: only the two noise values are per side, and the gate and compressor values exist once.
class ANoiseGateCompressorModule : public AModule {
public:
    enum ESetting : int32_t {
        eAutoThreshold = 0,
        eAutoOffset = 1,
        eGateThreshold = 2,
        eGateAttack = 3,
        eGateRelease = 4,
        eGateAttenuation = 5,
        eCompressorState = 6,
        eCompressorLevel = 7,
        eCompressorAttack = 8,
        eCompressorRelease = 9,
        eCompressorThreshold = 10,
        eCompressorReference = 11,
        eNoiseLeft = 12,
        eNoiseRight = 13,
    };

    ANoiseGateCompressorModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    EErrorHolder HandleEvent(int event) override;
    virtual EErrorHolder UpdateAutoThreshold() = 0;
    virtual const std::vector<EHalvionSetting>& GetSettingList() const = 0;
    virtual EHalvionSetting GetHalvionSetting(ESetting setting) const = 0;

    const HalvionQRT2::SBP::Compressor::UserSettings& GetLeft() const { return m_leftSettings; }
    const HalvionQRT2::SBP::Compressor::UserSettings& GetRight() const { return m_rightSettings; }

protected:
    ~ANoiseGateCompressorModule() = default;
    using AModule::Update;
    // Takes the gate state as an argument because ESetting has no entry for it. The
    // using-declaration above keeps the inherited Update visible, which this overload would
    // otherwise hide.
    EErrorHolder Update(bool gateState);
    // A concrete module that overrides the version without arguments hides this overload by name,
    // so it must qualify the call with this class or add a using-declaration.
    EErrorHolder UpdateAutoThreshold(bool gateState);

    HalvionQRT2::CStageSection* m_pLeftSection;
    HalvionQRT2::CStageSection* m_pRightSection;
    HalvionQRT2::SBP::Compressor::UserSettings m_leftSettings;
    HalvionQRT2::SBP::Compressor::UserSettings m_rightSettings;

private:
    // The limits come back through the two references and the return value carries only the error,
    // so test it before using them.
    EErrorHolder GateLimits(float& min, float& max) const;
};

class AAmbientNoiseReductionModule : public AModule {
public:
    enum ESetting : int32_t {
        eNoisePowerAvgTime = 0,
        eSNRAvgTime = 1,
        eFloor = 2,
        eOverFactor = 3,
        eStatPeriod = 4,
        eNotifThreshold = 5,
        eNoiseLevelLeft = 6,
        eNoiseLevelRight = 7,
    };

    AAmbientNoiseReductionModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    virtual const std::vector<EHalvionSetting>& GetSettingList() const = 0;
    virtual EHalvionSetting GetHalvionSetting(ESetting setting) const = 0;
    // The side is picked by the same left flag that NoiseLevelChanged takes, so a callback and the
    // level it reports must agree on it.
    virtual HalvionQRT2::SBP::AmbientNR::NotifCallback GetCallback(bool left) const = 0;

    EErrorHolder NoiseLevelChanged(float level, bool left);
    const HalvionQRT2::SBP::AmbientNR::UserSettings& GetLeft() const { return m_leftSettings; }

protected:
    ~AAmbientNoiseReductionModule() = default;
    using AModule::Update;
    // As in the noise gate base, this overload needs the using-declaration above to leave the
    // inherited Update callable.
    EErrorHolder Update(bool enabled, float level);

    HalvionQRT2::CStageSection* m_pLeftSection;
    HalvionQRT2::CStageSection* m_pRightSection;
    HalvionQRT2::CStageSection* m_pVolumeBoostSection;
    HalvionQRT2::SBP::AmbientNR::UserSettings m_leftSettings;
    HalvionQRT2::SBP::AmbientNR::UserSettings m_rightSettings;
};

class ANormalizationBaseModule : public AModule {
public:
    ANormalizationBaseModule(HalvionQRT2::CHalvionQRT* engine, CQRTClient* client);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    // The gain that keeps the level of a downmix from the input layout to the output layout.
    static float GetFormatConversionNormalizationGain(unsigned inMask, unsigned outMask);

protected:
    ~ANormalizationBaseModule() = default;

    HalvionQRT2::CSectionUnit* m_pUnit;
};

}  // namespace QRTClient
