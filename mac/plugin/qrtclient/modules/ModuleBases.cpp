/*
 * Translates stream settings into the parameters of a multi-band compressor, a noise gate with
 * compressor and an ambient noise reduction, and supplies the base of the normalisation gain.
 * Settings are named by role and turned into ids by GetHalvionSetting, so the same code can serve
 * different sets of ids. An update reads through one CReader, fills a settings struct kept in the
 * object and writes it to the units only if all reads succeeded. The noise reduction stores
 * measured noise levels as settings and sends event 0, the event number on which the gate
 * recomputes its automatic thresholds.
 */
#include "mac/plugin/qrtclient/modules/ModuleBases.h"

#include <algorithm>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/qrtclient/QRTClient.h"

using namespace HalvionQRT2;

namespace QRTClient {

namespace module_bases_detail {

// Yields null for a null engine. FirstUnit carries that null on, and the update methods turn a
// missing unit into eResult_InvalidOperation.
CStageSection* FindSection(CHalvionQRT* engine, const char* path) {
    return engine != nullptr ? static_cast<CStageSection*>(engine->GetStageSection(path)) : nullptr;
}

CSectionUnit* FirstUnit(CStageSection* section) {
    return section != nullptr ? section->GetUnit(0) : nullptr;
}

// Reads settings in order until one fails; the failure stays.
class CReader {
public:
    // A null stream is accepted here and shows up as eResult_InvalidOperation at the first Read,
    // so a reader that has read nothing reports eResult_NoError.
    explicit CReader(AHalvionSettingsBaseStream* stream) : m_pStream(stream) {}
    template <typename T>
    CReader& Read(EHalvionSetting id, T& value) {
        // After a failure the rest of a chain falls through here: those variables keep the values
        // the caller gave them, and Result() still holds the first error.
        if (m_result != eResult_NoError)
            return *this;
        if (m_pStream == nullptr) {
            m_result = eResult_InvalidOperation;
            return *this;
        }
        // The copy makes sure that value changes on success alone, whatever ReadSetting does to
        // its argument when it fails.
        T read = value;
        m_result = m_pStream->ReadSetting(id, read);
        if (m_result == eResult_NoError)
            value = read;
        return *this;
    }
    EResult Result() const { return m_result; }
    bool Ok() const { return m_result == eResult_NoError; }

private:
    AHalvionSettingsBaseStream* m_pStream;
    EResult m_result = eResult_NoError;
};

bool Contains(const std::vector<EHalvionSetting>& list, EHalvionSetting id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace module_bases_detail

using module_bases_detail::CReader;
using module_bases_detail::FindSection;
using module_bases_detail::FirstUnit;

// ---- the multi-band compressor --------------------------------------------------------------

ACompressorModuleBase::ACompressorModuleBase(CHalvionQRT* engine, CQRTClient* client)
    : AModule(engine, client),
      m_pSection(FindSection(engine, "mbcompressor_stage/mbcompressor_section")) {
    // Four bands have three bounds between them, hence three defaults over an array that is zeroed
    // first. UpdateCompressorSettings replaces the band count and the first four bounds;
    // bChanAvgLevel is not touched there and stays false.
    m_settings.nBands = 4;
    for (float& bound : m_settings.afFreqBounds)
        bound = 0.0f;
    for (size_t i = 0; i < 3; ++i)
        m_settings.afFreqBounds[i] = SBP::MBCompressor::UserSettings::DEF_FREQ_BOUNDS[i];
    m_settings.bChanAvgLevel = false;
}

EErrorHolder ACompressorModuleBase::GetStages(std::vector<const char*>* names) {
    names->push_back("mbcompressor_stage");
    return eResult_NoError;
}

// A number without an entry in the map yields kHvSet_Count, which stands for no setting.
EHalvionSetting ACompressorModuleBase::GetHalvionSetting(ESetting setting) const {
    const SettingConverter& map = GetSettingConverter();
    const auto it = map.find(setting);
    return it != map.end() ? it->second : kHvSet_Count;
}

EErrorHolder ACompressorModuleBase::SettingChanged(EHalvionSetting id, bool* changed,
                                                   EProcessingLoad* load) {
    *changed = false;
    *load = eProcessingLoad_Light;
    // Searches the map from id to entry, the opposite way to GetHalvionSetting. The break limits
    // the call to one Update even if two entries share the id.
    for (const auto& entry : GetSettingConverter()) {
        if (entry.second == id) {
            Update();
            *changed = true;
            break;
        }
    }
    return eResult_NoError;
}

// The setting numbers follow a fixed layout: 2 is the level, 3 the output gain, 4 the band count,
// 5 to 8 the frequency bounds, then six numbers per band. Band k starts at 9 + 6 * k, so band 2
// uses 21 to 26 and band 4 ends at 38. The maps behind GetSettingConverter have to keep to this
// layout.
EErrorHolder ACompressorModuleBase::UpdateCompressorSettings() {
    CReader reader(m_pSettings);
    float level = 0.0f, outputGain = 0.0f;
    reader.Read(GetHalvionSetting(2), level).Read(GetHalvionSetting(3), outputGain);
    long bands = 3;
    reader.Read(GetHalvionSetting(4), bands);
    m_settings.nBands = static_cast<uint64_t>(bands);
    for (int i = 0; i < 4; ++i)
        reader.Read(GetHalvionSetting(5 + i), m_settings.afFreqBounds[i]);
    float preGain[5] = {}, rate[5] = {};
    // All five entries are read whatever band count was found above. The reference (13) is read
    // before the threshold (12), so keep number and field together when changing the chain.
    for (int k = 0; k < 5; ++k) {
        SBP::MBCompressor::CompressorSettings& band = m_settings.aCompressor[k];
        reader.Read(GetHalvionSetting(9 + 6 * k), preGain[k])
            .Read(GetHalvionSetting(10 + 6 * k), band.fAttack)
            .Read(GetHalvionSetting(11 + 6 * k), band.fRelease)
            .Read(GetHalvionSetting(13 + 6 * k), band.fReferencedB)
            .Read(GetHalvionSetting(12 + 6 * k), band.fThresholddB)
            .Read(GetHalvionSetting(14 + 6 * k), rate[k]);
    }
    for (int k = 0; k < 5; ++k) {
        SBP::MBCompressor::CompressorSettings& band = m_settings.aCompressor[k];
        // The level blends from no compression to the band's own rate: level 0 gives 1, level 1
        // gives rate[k], and a rate of 0.25 at level 0.5 gives 1 - 0.75 * 0.5 = 0.625.
        band.fRatio = 1.0f - (1.0f - rate[k]) * level;
        band.fPreGain = CQRTClient::DbToLin(preGain[k]);
        band.fPostGain = 1.0f;
    }
    // m_settings has been changed by now even if a read failed, but nothing reaches the unit. The
    // next run that can read everything overwrites these fields.
    if (!reader.Ok())
        return reader.Result();
    CSectionUnit* unit = FirstUnit(m_pSection);
    if (unit == nullptr)
        return eResult_InvalidOperation;
    // The output gain is the unit's own gain and not part of the settings struct. If it cannot be
    // set, the compressor settings are not written either.
    if (EResult r = unit->SetGain(CQRTClient::DbToLin(outputGain)); r != eResult_NoError)
        return r;
    return unit->WriteProcessSettings(m_settings);
}

// ---- the noise gate with its compressor -----------------------------------------------------

namespace module_bases_detail {
// The braced values are positional, so they depend on the member order of the structs. Update
// later replaces the gate's threshold, attack, release and attenuation and the compressor's
// threshold, reference, ratio and times; the limiter level and bUseLoudness keep the values given
// here.
SBP::Compressor::UserSettings GateDefaults() {
    SBP::Compressor::UserSettings s;
    s.compressor = {-21.0f, -30.0f, 1.0f, 0.1f, 0.1f, false};
    s.noiseGate = {0.0f, 0.05f, 0.5f, -20.0f};
    s.limiter.fLinLevel = SBP::Compressor::LimiterSettings::DEF_LIN_LEVEL;
    s.bUseLoudness = false;
    return s;
}
}  // namespace module_bases_detail

// Each side has its own settings struct because the automatic threshold follows the noise level of
// that side. The other fields are set alike on both.
ANoiseGateCompressorModule::ANoiseGateCompressorModule(CHalvionQRT* engine, CQRTClient* client)
    : AModule(engine, client),
      m_pLeftSection(FindSection(engine, "noiseGate_stage/noiseGateLeft")),
      m_pRightSection(FindSection(engine, "noiseGate_stage/noiseGateRight")),
      m_leftSettings(module_bases_detail::GateDefaults()),
      m_rightSettings(module_bases_detail::GateDefaults()) {}

EErrorHolder ANoiseGateCompressorModule::GetStages(std::vector<const char*>* names) {
    names->push_back("noiseGate_stage");
    return eResult_NoError;
}

EErrorHolder ANoiseGateCompressorModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                        EProcessingLoad* load) {
    *load = eProcessingLoad_Light;
    *changed = module_bases_detail::Contains(GetSettingList(), id);
    if (*changed)
        Update();
    return eResult_NoError;
}

// AAmbientNoiseReductionModule::NoiseLevelChanged sends 0 after storing a noise level. Other
// events are accepted without effect.
EErrorHolder ANoiseGateCompressorModule::HandleEvent(int event) {
    if (event == 0)
        UpdateAutoThreshold();
    return eResult_NoError;
}

// Without a settings stream both limits stay at -60, so a clamped threshold comes out as -60. The
// callers pass the pair to std::clamp, which requires that min is not above max.
EErrorHolder ANoiseGateCompressorModule::GateLimits(float& min, float& max) const {
    min = -60.0f;
    max = -60.0f;
    const EHalvionSetting id = GetHalvionSetting(eGateThreshold);
    if (m_pSettings != nullptr) {
        m_pSettings->ReadMinSetting(id, min);
        m_pSettings->ReadMaxSetting(id, max);
    }
    return eResult_NoError;
}

// Gate and compressor share one unit per side, so the unit runs if either of them is wanted. With
// both off, or with the Halvion state off, the two units are bypassed and the stored settings stay
// as they are.
EErrorHolder ANoiseGateCompressorModule::Update(bool gateState) {
    CReader reader(m_pSettings);
    bool autoOn = false;
    float offset = 3.0f;
    float threshold = SBP::Compressor::NoiseGateSettings::DEF_THRESHOLD;
    float attack = SBP::Compressor::NoiseGateSettings::DEF_ATTACK;
    float release = SBP::Compressor::NoiseGateSettings::DEF_RELEASE;
    float attenuation = SBP::Compressor::NoiseGateSettings::DEF_ATTN;
    reader.Read(GetHalvionSetting(eAutoThreshold), autoOn)
        .Read(GetHalvionSetting(eAutoOffset), offset)
        .Read(GetHalvionSetting(eGateThreshold), threshold)
        .Read(GetHalvionSetting(eGateAttack), attack)
        .Read(GetHalvionSetting(eGateRelease), release)
        .Read(GetHalvionSetting(eGateAttenuation), attenuation);
    bool compressorOn = false;
    float level = 0.0f;
    float cAttack = SBP::Compressor::CompressorSettings::DEF_ATTACK;
    float cRelease = SBP::Compressor::CompressorSettings::DEF_RELEASE;
    float cThreshold = SBP::Compressor::CompressorSettings::DEF_THRESHOLD;
    float cReference = SBP::Compressor::CompressorSettings::DEF_REFERENCE;
    reader.Read(GetHalvionSetting(eCompressorState), compressorOn)
        .Read(GetHalvionSetting(eCompressorLevel), level)
        .Read(GetHalvionSetting(eCompressorAttack), cAttack)
        .Read(GetHalvionSetting(eCompressorRelease), cRelease)
        .Read(GetHalvionSetting(eCompressorThreshold), cThreshold)
        .Read(GetHalvionSetting(eCompressorReference), cReference);
    float noiseLeft = -60.0f, noiseRight = -60.0f;
    reader.Read(GetHalvionSetting(eNoiseLeft), noiseLeft)
        .Read(GetHalvionSetting(eNoiseRight), noiseRight);

    const bool active = m_pClient->GetHalvionState() && (compressorOn || gateState);
    CSectionUnit* left = FirstUnit(m_pLeftSection);
    CSectionUnit* right = FirstUnit(m_pRightSection);
    // When a read has failed and a unit is missing as well, the caller gets the read's error.
    if (left == nullptr || right == nullptr)
        return reader.Ok() ? eResult_InvalidOperation : reader.Result();
    if (!active) {
        if (!reader.Ok())
            return reader.Result();
        left->Bypass(true);
        return right->Bypass(true);
    }
    float min = -60.0f, max = -60.0f;
    GateLimits(min, max);
    // After a failed read the units keep their bypass state. The stored settings are still filled
    // below, but the method returns before writing them.
    if (reader.Ok()) {
        left->Bypass(false);
        right->Bypass(false);
    }
    // Automatic mode works per side: a noise level of -50 with offset 3 gives -47, while -70 gives
    // -67, which a lower limit of -60 raises to -60. Manual mode uses one threshold for both
    // sides. If only the compressor is on, the lowest allowed threshold leaves the gate as little
    // signal to act on as its range permits.
    if (gateState && autoOn) {
        m_leftSettings.noiseGate.fThresholddB = std::clamp(noiseLeft + offset, min, max);
        m_rightSettings.noiseGate.fThresholddB = std::clamp(noiseRight + offset, min, max);
    } else if (gateState) {
        m_leftSettings.noiseGate.fThresholddB = threshold;
        m_rightSettings.noiseGate.fThresholddB = threshold;
    } else {
        m_leftSettings.noiseGate.fThresholddB = min;
        m_rightSettings.noiseGate.fThresholddB = min;
    }
    for (SBP::Compressor::UserSettings* s : {&m_leftSettings, &m_rightSettings}) {
        s->noiseGate.fAttack = attack;
        s->noiseGate.fRelease = release;
        s->noiseGate.fAttndB = attenuation;
        s->compressor.fAttack = cAttack;
        s->compressor.fRelease = cRelease;
        s->compressor.fThresholddB = cThreshold;
        s->compressor.fReferencedB = cReference;
        // A ratio of 1 means no compression, which is how the compressor is switched off while the
        // gate keeps running. Level 0.5 gives 0.665 and level 1 gives 0.33.
        s->compressor.fRatio = compressorOn ? 1.0f - 0.67f * level : 1.0f;
    }
    if (!reader.Ok())
        return reader.Result();
    left->WriteProcessSettings(m_leftSettings);
    return right->WriteProcessSettings(m_rightSettings);
}

// Changes only the two thresholds and sends the whole structs again, so all other fields are those
// of the last Update or, before one has run, of GateDefaults. The bypass is not touched: it is
// Update that switches the units on.
EErrorHolder ANoiseGateCompressorModule::UpdateAutoThreshold(bool gateState) {
    CReader reader(m_pSettings);
    bool autoOn = false;
    reader.Read(GetHalvionSetting(eAutoThreshold), autoOn);
    float offset = 3.0f, noiseLeft = -60.0f, noiseRight = -60.0f;
    if (reader.Ok()) {
        reader.Read(GetHalvionSetting(eAutoOffset), offset)
            .Read(GetHalvionSetting(eNoiseLeft), noiseLeft)
            .Read(GetHalvionSetting(eNoiseRight), noiseRight);
    }
    // Outside automatic mode the noise level has no bearing on the threshold, so nothing is
    // written. A failed read of the switch leaves autoOn false and also ends here, with the read's
    // error as the result.
    if (!autoOn || !(gateState && m_pClient->GetHalvionState()))
        return reader.Result();
    float min = -60.0f, max = -60.0f;
    GateLimits(min, max);
    m_leftSettings.noiseGate.fThresholddB = std::clamp(noiseLeft + offset, min, max);
    m_rightSettings.noiseGate.fThresholddB = std::clamp(noiseRight + offset, min, max);
    if (!reader.Ok())
        return reader.Result();
    CSectionUnit* left = FirstUnit(m_pLeftSection);
    CSectionUnit* right = FirstUnit(m_pRightSection);
    if (left == nullptr || right == nullptr)
        return eResult_InvalidOperation;
    // A failure on the left side returns before the right side is written.
    if (EResult r = left->WriteProcessSettings(m_leftSettings); r != eResult_NoError)
        return r;
    return right->WriteProcessSettings(m_rightSettings);
}

// ---- the ambient noise reduction -------------------------------------------------------------

namespace module_bases_detail {
// The callback stays null until the first Update sets it. Update replaces every field given here
// except fNoiseLeveldB.
SBP::AmbientNR::UserSettings NRDefaults() {
    SBP::AmbientNR::UserSettings s;
    s.fNsyPowAvgTime = 0.1f;
    s.fSNRAvgTime = 0.1f;
    s.fFloor = 0.01f;
    s.fOverFactor = 25.0f;
    s.fLevel = 1.0f;
    s.statPeriod.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(1.0f));
    s.notifCallback = nullptr;
    s.fNotifThreshold_dB = 3.0f;
    s.fNoiseLeveldB = 0.0f;
    return s;
}
}  // namespace module_bases_detail

// The volume boost path is the same one that CRenderVolumeBoostModule uses, so a change to that
// section in the graph concerns both classes.
AAmbientNoiseReductionModule::AAmbientNoiseReductionModule(CHalvionQRT* engine, CQRTClient* client)
    : AModule(engine, client),
      m_pLeftSection(FindSection(engine, "ambientNR_stage/ambientNRLeft")),
      m_pRightSection(FindSection(engine, "ambientNR_stage/ambientNRRight")),
      m_pVolumeBoostSection(FindSection(engine, "volumeBoost_stage/volumeBoost")),
      m_leftSettings(module_bases_detail::NRDefaults()),
      m_rightSettings(module_bases_detail::NRDefaults()) {}

// volumeBoost_stage is among the names because Update also sets a gain on its section.
EErrorHolder AAmbientNoiseReductionModule::GetStages(std::vector<const char*>* names) {
    names->push_back("fft_fwd_ambientNR_stage");
    names->push_back("ambientNR_stage");
    names->push_back("fft_rev_ambientNR_stage");
    names->push_back("volumeBoost_stage");
    return eResult_NoError;
}

EErrorHolder AAmbientNoiseReductionModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                          EProcessingLoad* load) {
    *load = eProcessingLoad_Light;
    *changed = module_bases_detail::Contains(GetSettingList(), id);
    if (*changed)
        Update();
    return eResult_NoError;
}

// The switch and the level come from the caller, the remaining parameters from the settings. Both
// structs are filled even after a failed read, but then neither is written to its unit.
EErrorHolder AAmbientNoiseReductionModule::Update(bool enabled, float level) {
    CReader reader(m_pSettings);
    float powTime = SBP::AmbientNR::DEF_NPWAVG_TIME, snrTime = SBP::AmbientNR::DEF_SNRAVG_TIME;
    float floor = SBP::AmbientNR::DEF_FLOOR, over = SBP::AmbientNR::DEF_OVER_FACTOR;
    float period = SBP::AmbientNR::DEF_STAT_SECONDS;
    float threshold = SBP::AmbientNR::DEF_NOTIF_THRESHOLD_dB;
    reader.Read(GetHalvionSetting(eNoisePowerAvgTime), powTime)
        .Read(GetHalvionSetting(eSNRAvgTime), snrTime)
        .Read(GetHalvionSetting(eFloor), floor)
        .Read(GetHalvionSetting(eOverFactor), over)
        .Read(GetHalvionSetting(eStatPeriod), period)
        .Read(GetHalvionSetting(eNotifThreshold), threshold);
    const bool on = m_pClient->GetHalvionState() && enabled;
    // Off is expressed as level 0 and not as a bypass, so the units still receive complete
    // settings while the reduction is off.
    const float nrLevel = on ? level : 0.0f;
    // The section's gain rises with the reduction: level 0.5 gives 3 dB, level 1 gives 6 dB, and
    // off gives the neutral factor 1. A missing section is skipped without an error, and a failed
    // read leaves the gain as it was.
    if (reader.Ok() && m_pVolumeBoostSection != nullptr)
        m_pVolumeBoostSection->SetGain(on ? CQRTClient::DbToLin(6.0f * level) : 1.0f);
    for (SBP::AmbientNR::UserSettings* s : {&m_leftSettings, &m_rightSettings}) {
        s->fLevel = nrLevel;
        s->fNsyPowAvgTime = powTime;
        s->fSNRAvgTime = snrTime;
        s->fFloor = floor;
        s->fOverFactor = over;
        s->statPeriod.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(period));
        s->fNotifThreshold_dB = threshold;
    }
    m_leftSettings.notifCallback = GetCallback(true);
    m_rightSettings.notifCallback = GetCallback(false);
    if (!reader.Ok())
        return reader.Result();
    CSectionUnit* left = FirstUnit(m_pLeftSection);
    CSectionUnit* right = FirstUnit(m_pRightSection);
    if (left == nullptr || right == nullptr)
        return eResult_InvalidOperation;
    left->WriteProcessSettings(m_leftSettings);
    return right->WriteProcessSettings(m_rightSettings);
}

// Stores the measured level of one side as a setting and then sends event 0, even if the write
// failed. The write has to come first, because UpdateAutoThreshold reads noise levels from the
// settings and not from the event.
EErrorHolder AAmbientNoiseReductionModule::NoiseLevelChanged(float level, bool left) {
    const EHalvionSetting id = GetHalvionSetting(left ? eNoiseLevelLeft : eNoiseLevelRight);
    float min = -80.0f, max = 0.0f;
    if (m_pSettings != nullptr) {
        m_pSettings->ReadMinSetting(id, min);
        m_pSettings->ReadMaxSetting(id, max);
    }
    // Every comparison with NaN is false, so the negated test turns NaN into min, which level <=
    // min would not do. With a range of -80 to 0, -95 becomes -80, 5 becomes 0 and -40 is kept.
    const float value = !(level > min) ? min : std::min(level, max);
    EResult r = eResult_InvalidOperation;
    if (m_pSettings != nullptr)
        r = m_pSettings->WriteSetting(id, value);
    m_pClient->SendModuleEvent(0);
    return r;
}

// ---- the normalisation -------------------------------------------------------------------------

ANormalizationBaseModule::ANormalizationBaseModule(CHalvionQRT* engine, CQRTClient* client)
    : AModule(engine, client),
      m_pUnit(engine != nullptr ? static_cast<CSectionUnit*>(engine->GetSectionUnit(
                                      "normalization_stage/normalization_section/unit"))
                                : nullptr) {}

EErrorHolder ANormalizationBaseModule::GetStages(std::vector<const char*>* names) {
    names->push_back("normalization_stage");
    return eResult_NoError;
}

// Chooses by output mask first and by input mask second. Masks are compared as a whole, so one
// differing channel bit makes it another layout. A pair without an entry gives 1, which leaves the
// level unchanged.
float ANormalizationBaseModule::GetFormatConversionNormalizationGain(unsigned inMask,
                                                                     unsigned outMask) {
    // Applies to every input mask, 0x3F itself included.
    if (outMask == 0x3F)
        return 0.5f;
    if (outMask == 0x33)
        return inMask == 0x63F || inMask == 0x3F ? 0.41421357f : 1.0f;
    // An input of 0x63F gives 0.22654092 and 0x3F gives 0.29289323. Any other input, such as 0x33,
    // leaves this block without returning and gets the final 1.
    if (outMask == 0x3) {
        if (inMask == 0x63F)
            return 0.22654092f;
        if (inMask == 0x3F)
            return 0.29289323f;
    }
    return 1.0f;
}

}  // namespace QRTClient
