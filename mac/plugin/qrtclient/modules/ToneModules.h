// The tone modules of the stream render client: the ten-band graphic equaliser, the bass boost
// (one peaking biquad), voroz evovaru (the voice-clarity block) and the render multiband
// compressor. Each turns its settings into the record of unit 0 of its section and bypasses the
// unit when the effect, Halvion or the client is not in a state to use it.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "mac/engine/blocks/ClarityBlocks.h"
#include "mac/engine/blocks/EqualizerBlock.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/modules/ModuleBases.h"

// Declared at global scope because inside QRTClient the same line would name a different class.
// The headers need only pointers to it.
class CQRTClientRender;

namespace QRTClient {

// The ten octave bands from 31 Hz to 16 kHz.
enum EEQBand : int32_t {
    // The values are used as indexes into afDBGain and as offsets from kHvSet_EQ31HzGainDB, so
    // they must start at 0 and keep the order of the settings.
    eEQBand_31Hz = 0,
    eEQBand_62Hz,
    eEQBand_125Hz,
    eEQBand_250Hz,
    eEQBand_500Hz,
    eEQBand_1kHz,
    eEQBand_2kHz,
    eEQBand_4kHz,
    eEQBand_8kHz,
    eEQBand_16kHz,
    // Equals 10; the bound of the band loops and the first value UpdateBandGainSetting refuses.
    eEQBand_Count,
};

// Keeps a full record of all bands and sends it as a whole, whichever setting has changed.
class CEQModule : public AModule {
public:
    // Also tells SettingChanged whether an id is a band gain at all.
    static const std::map<EHalvionSetting, EEQBand> SETTING_CONVERTER;
    static std::map<EHalvionSetting, EEQBand> GetSettingConverter();

    CEQModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

    // Returns eResult_InvalidParameter for a band outside 0 to 9. Call UpdateSection afterwards to
    // make the new gain heard.
    EErrorHolder UpdateBandGainSetting(EEQBand band);
    EErrorHolder UpdateSection();
    // A reference to the live record, so its content changes with the next update.
    const HalvionQRT2::SBP::Equalizer::UserSettings& GetRecord() const { return m_userSettings; }

protected:
    // Protected, so outside code can neither create the module as a local variable nor delete it
    // through this type.
    ~CEQModule() = default;

private:
    // Looked up once in the constructor; if null, an attempt to switch the unit gives
    // eResult_InvalidOperation.
    HalvionQRT2::CStageSection* m_pSection;
    CQRTClientRender* m_pRender;
    // Kept between calls so that a change to one band can be sent with the other nine unchanged.
    HalvionQRT2::SBP::Equalizer::UserSettings m_userSettings;
};

// Caches the switch, gain and factor as members; frequency and bandwidth are read afresh in each
// Update.
class CBassBoostModule : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CBassBoostModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder SetHalvionSettings(AHalvionSettingsBaseStream* settings) override;
    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    EErrorHolder DeviceChanged(AHalvionSettingsBaseDevice* device) override;

    bool GetProcessingState() const;
    // The gain before scaling; the biquad gets this value times GetGainFactor.
    float GetGainDb() const { return m_fGainDb; }
    float GetGainFactor() const { return m_fGainFactor; }

protected:
    ~CBassBoostModule() = default;

private:
    CQRTClientRender* m_pRender;
    HalvionQRT2::CStageSection* m_pSection;
    // The user's switch alone, true until a read succeeds; GetProcessingState adds the render's
    // state.
    bool m_bState;
    float m_fGainDb;
    float m_fGainFactor;
};

// Built like the bass boost, but it keeps its record as a member and tolerates unreadable
// settings, except for the upper frequency.
class CVoiceClarityModule : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CVoiceClarityModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder SetHalvionSettings(AHalvionSettingsBaseStream* settings) override;
    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    EErrorHolder DeviceChanged(AHalvionSettingsBaseDevice* device) override;

    bool GetProcessingState() const;
    float GetGainDb() const { return m_fGainDb; }
    float GetGainFactor() const { return m_fGainFactor; }
    // Refreshed only by an Update that finds the effect active; while it is bypassed the last
    // values stay.
    const HalvionQRT2::SBP::Clarity::UserSettings& GetRecord() const { return m_userSettings; }

protected:
    ~CVoiceClarityModule() = default;

private:
    CQRTClientRender* m_pRender;
    HalvionQRT2::CStageSection* m_pSection;
    HalvionQRT2::SBP::Clarity::UserSettings m_userSettings;
    bool m_bState;
    float m_fGainDb;
    float m_fGainFactor;
};

// Supplies the setting table and the bypass decision; the section pointer and the writing of the
// compressor's settings come from the base.
class CRenderCompressorModule : public ACompressorModuleBase {
public:
    static const SettingConverter SETTING_CONVERTER;
    static SettingConverter GetRenderSettingConverter();

    CRenderCompressorModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    // Replaces the base's Update but still calls UpdateCompressorSettings as its first step.
    EErrorHolder Update() override;
    const SettingConverter& GetSettingConverter() const override { return SETTING_CONVERTER; }

protected:
    ~CRenderCompressorModule() = default;

private:
    CQRTClientRender* m_pRender;
};

}  // namespace QRTClient
