/*
 * Carries stream settings into the engine units of an equaliser, a bass boost, a voice clarity
 * effect and a compressor. An Update reads the settings, decides whether the effect may run, and
 * then either lets the unit work or bypasses it. For the first three effects a changed setting
 * leads back into this path. Bass boost and clarity also take device tuning, which is first copied
 * into the stream settings because Update reads nothing but the stream. The helpers at the top
 * turn a null engine, section, unit or stream into eResult_InvalidOperation instead of a null
 * access.
 */
#include "mac/plugin/qrtclient/modules/ToneModules.h"

#include <algorithm>

#include "mac/engine/blocks/BiQuadBlock.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/devices/DeviceManager.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"

using namespace HalvionQRT2;

namespace QRTClient {

namespace tone_modules_detail {

// A null engine gives a null section, which shows up as an error only when the section is used.
// The cast is unchecked, so the path must name a CStageSection.
CStageSection* FindToneSection(CHalvionQRT* engine, const char* path) {
    return engine != nullptr ? static_cast<CStageSection*>(engine->GetStageSection(path)) : nullptr;
}

// The modules here drive unit 0 of their section and no other.
CSectionUnit* ToneUnit(CStageSection* section) {
    return section != nullptr ? section->GetUnit(0) : nullptr;
}

// A null section and a null unit both end as eResult_InvalidOperation, so callers can pass a
// looked-up section without testing it.
EResult BypassTone(CStageSection* section, bool on) {
    CSectionUnit* unit = ToneUnit(section);
    return unit != nullptr ? unit->Bypass(on) : eResult_InvalidOperation;
}

// Reads into a local copy, so after a failure value still holds what the caller put there: the
// default for a local variable, the last good value for a member.
template <typename T>
EResult ReadTone(AHalvionSettingsBaseStream* stream, EHalvionSetting id, T& value) {
    if (stream == nullptr)
        return eResult_InvalidOperation;
    T read = value;
    const EResult r = stream->ReadSetting(id, read);
    if (r == eResult_NoError)
        value = read;
    return r;
}

bool InList(const std::list<EHalvionSetting>& list, EHalvionSetting id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Halvion on and the client's Dolby processing off.
bool ToneAllowed(const CQRTClientRender* render) {
    // A null render counts as not allowed, which leads the callers to bypass.
    return render != nullptr && render->GetHalvionState() && !render->GetDolbyPluginState();
}

// A device tuning value copied into the stream.
EResult CopyDeviceValue(AHalvionSettingsBaseDevice* device, AHalvionSettingsBaseStream* stream,
                        EHalvionSetting id) {
    if (device == nullptr || stream == nullptr)
        return eResult_InvalidOperation;
    // Read and written as float, so only settings of that type can be copied this way.
    float value = 0.0f;
    // Nothing is written after a failed device read; the stream keeps its own value.
    if (EResult r = device->ReadSetting(id, value); r != eResult_NoError)
        return r;
    return stream->WriteSetting(id, value);
}

}  // namespace tone_modules_detail

using tone_modules_detail::BypassTone;
using tone_modules_detail::FindToneSection;
using tone_modules_detail::ReadTone;
using tone_modules_detail::ToneAllowed;
using tone_modules_detail::ToneUnit;

// ---- the graphic equaliser ---------------------------------------------------------------------

std::map<EHalvionSetting, EEQBand> CEQModule::GetSettingConverter() {
    // Relies on the gain settings being numbered one after another in band order:
    // kHvSet_EQ31HzGainDB + 5 maps to band 5, eEQBand_1kHz. UpdateBandGainSetting computes the
    // same sum to get from a band back to its setting.
    std::map<EHalvionSetting, EEQBand> map;
    for (int band = 0; band < eEQBand_Count; ++band)
        map[static_cast<EHalvionSetting>(kHvSet_EQ31HzGainDB + band)] = static_cast<EEQBand>(band);
    return map;
}
const std::map<EHalvionSetting, EEQBand> CEQModule::SETTING_CONVERTER =
    CEQModule::GetSettingConverter();

CEQModule::CEQModule(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pSection(FindToneSection(engine, "equalizer_stage/equalizer")),
      m_pRender(render) {
    // These limits last until UpdateSection first finds the equaliser active and sets 31 to 16000.
    m_userSettings.uMinFreq = SBP::Equalizer::DEF_MIN_FREQ;
    m_userSettings.uMaxFreq = SBP::Equalizer::DEF_MAX_FREQ;
    // The midpoint of the gain range, which is 0 dB only if the two limits are symmetric. Update
    // overwrites every band.
    std::fill(std::begin(m_userSettings.afDBGain), std::end(m_userSettings.afDBGain),
              (SBP::Equalizer::MIN_dB_GAIN + SBP::Equalizer::MAX_dB_GAIN) / 2.0f);
}

EErrorHolder CEQModule::GetStages(std::vector<const char*>* names) {
    // Appends without clearing, so one list can collect the stages of several modules. The pointer
    // is to a string literal and stays valid for the life of the program.
    names->push_back("equalizer_stage");
    return eResult_NoError;
}

// Changes only the stored record; the engine hears nothing of it until UpdateSection sends the
// record.
EErrorHolder CEQModule::UpdateBandGainSetting(EEQBand band) {
    if (band < 0 || band >= eEQBand_Count)
        return eResult_InvalidParameter;
    float value = 0.0f;
    const EResult r =
        ReadTone(m_pSettings,
                 static_cast<EHalvionSetting>(kHvSet_EQ31HzGainDB + static_cast<int>(band)), value);
    // An unreadable band goes flat, to 0 dB, instead of keeping its former gain.
    m_userSettings.afDBGain[band] = r == eResult_NoError ? value : 0.0f;
    return r;
}

EErrorHolder CEQModule::UpdateSection() {
    // Starts as false so that a failed read cannot count as switched on.
    bool state = false;
    EResult r = ReadTone(m_pSettings, kHvSet_EQState, state);
    if (ToneAllowed(m_pRender) && state) {
        if (r != eResult_NoError) {
            m_userSettings.uMinFreq = 31;
            m_userSettings.uMaxFreq = 16000;
            return r;
        }
        CSectionUnit* unit = ToneUnit(m_pSection);
        r = unit != nullptr ? unit->Bypass(false) : eResult_InvalidOperation;
        m_userSettings.uMinFreq = 31;
        m_userSettings.uMaxFreq = 16000;
        // This return also covers the null unit, for which r is eResult_InvalidOperation, so unit
        // can be dereferenced below.
        if (r != eResult_NoError)
            return r;
        return unit->WriteProcessSettings(m_userSettings);
    }
    // With the switch unreadable the unit keeps its present bypass state.
    if (r != eResult_NoError)
        return r;
    return BypassTone(m_pSection, true);
}

// The band results are dropped because an unreadable band has already been set to 0 dB. The bands
// go first, since UpdateSection sends the record they fill.
EErrorHolder CEQModule::Update() {
    for (int band = 0; band < eEQBand_Count; ++band)
        UpdateBandGainSetting(static_cast<EEQBand>(band));
    return UpdateSection();
}

EErrorHolder CEQModule::SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) {
    *changed = false;
    // These ids decide whether the equaliser runs at all, so the whole record is rebuilt.
    if (id == kHvSet_HalvionRenderState || id == kHvSet_EQState || id == kHvSet_DolbyPluginState) {
        Update();
        *changed = true;
    } else if (const auto it = SETTING_CONVERTER.find(id); it != SETTING_CONVERTER.end()) {
        // Only the band concerned is read again, but the full record is sent, with the other nine
        // gains as last stored.
        UpdateBandGainSetting(it->second);
        UpdateSection();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    // The result of the update is not passed on; the caller learns only whether the id was one of
    // this module's.
    return eResult_NoError;
}

// ---- the bass boost
// ------------------------------------------------------------------------------

std::list<EHalvionSetting> CBassBoostModule::GetSettingList() {
    // Update does not read the last four ids. They are listed so that a change to one of them runs
    // Update, which hands them to IgnoreModification.
    return {
        kHvSet_HalvionRenderState,       kHvSet_DolbyPluginState,      kHvSet_BassBoostState,
        kHvSet_BassBoostGainDB,          kHvSet_BassBoostGainFactor,   kHvSet_BassBoostFrequencyHz,
        kHvSet_BassBoostBandWidthOctave, kHvSet_BassBoostType,         kHvSet_BassBoostMono,
        kHvSet_VirtualBassBoostFloorDB,  kHvSet_VirtualBassBoostNormDB};
}
const std::list<EHalvionSetting> CBassBoostModule::SETTING_LIST =
    CBassBoostModule::GetSettingList();

CBassBoostModule::CBassBoostModule(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pRender(render),
      m_pSection(FindToneSection(engine, "bassboost_stage/bassboost_section")),
      m_bState(true),
      m_fGainDb(0.0f),
      m_fGainFactor(1.0f) {}

EErrorHolder CBassBoostModule::SetHalvionSettings(AHalvionSettingsBaseStream* settings) {
    // The base call goes first because the reads below go through m_pSettings. They fill the
    // cached values early, so the getters can answer before the first Update; a failed read keeps
    // the former value.
    AModule::SetHalvionSettings(settings);
    ReadTone(m_pSettings, kHvSet_BassBoostState, m_bState);
    ReadTone(m_pSettings, kHvSet_BassBoostGainDB, m_fGainDb);
    ReadTone(m_pSettings, kHvSet_BassBoostGainFactor, m_fGainFactor);
    return eResult_NoError;
}

EErrorHolder CBassBoostModule::GetStages(std::vector<const char*>* names) {
    names->push_back("bassboost_stage");
    return eResult_NoError;
}

// Joins the cached switch with the render's present state. A Halvion or Dolby change shows at
// once, a change of the user's switch only after the next SetHalvionSettings or Update.
bool CBassBoostModule::GetProcessingState() const {
    return m_bState && ToneAllowed(m_pRender);
}

// All five reads must succeed for the boost to run; the first failure ends the chain and leads to
// bypass. A read error is not returned as such: the result is that of the bypass and of the steps
// after it.
EErrorHolder CBassBoostModule::Update() {
    float frequency = 80.0f, bandwidth = 1.0f;
    EResult read = ReadTone(m_pSettings, kHvSet_BassBoostState, m_bState);
    if (read == eResult_NoError)
        read = ReadTone(m_pSettings, kHvSet_BassBoostGainDB, m_fGainDb);
    if (read == eResult_NoError)
        read = ReadTone(m_pSettings, kHvSet_BassBoostGainFactor, m_fGainFactor);
    if (read == eResult_NoError)
        read = ReadTone(m_pSettings, kHvSet_BassBoostFrequencyHz, frequency);
    if (read == eResult_NoError)
        read = ReadTone(m_pSettings, kHvSet_BassBoostBandWidthOctave, bandwidth);
    EResult r;
    if (read != eResult_NoError || !GetProcessingState()) {
        r = BypassTone(m_pSection, true);
    } else {
        CSectionUnit* unit = ToneUnit(m_pSection);
        r = unit != nullptr ? unit->Bypass(false) : eResult_InvalidOperation;
        if (unit != nullptr) {
            // Value-initialised, so a field not set below is zero.
            SBP::BiQuad::UserSettings_Parametric<1> record{};
            record.params[0].type = SignalPrimitives::BiQuadParameters::ePeaking;
            record.params[0].frequency = frequency;
            record.params[0].width = bandwidth;
            // The gain in dB is scaled by the factor that DeviceChanged copies from the device: 6
            // dB with a factor of 0.5 gives a peak of 3 dB.
            record.params[0].gain = m_fGainDb * m_fGainFactor;
            record.params[0].flags = 0;
            unit->WriteProcessSettings(record);
        }
    }
    // Settings of the other bass processing: cleared so the client does not report them.
    static const EHalvionSetting aIgnoredSettings[] = {
        kHvSet_BassBoostMono, kHvSet_BassBoostType, kHvSet_VirtualBassBoostNormDB,
        kHvSet_VirtualBassBoostFloorDB, kHvSet_Count};
    // Done for the active and the bypassed unit alike, but skipped after an error so that the
    // earlier error is the one returned.
    if (r == eResult_NoError && m_pSettings != nullptr) {
        for (const EHalvionSetting id : aIgnoredSettings) {
            // kHvSet_Count closes the list and must not be passed on as a setting.
            if (id == kHvSet_Count)
                break;
            r = m_pSettings->IgnoreModification(id);
            if (r != eResult_NoError)
                break;
        }
    }
    return r;
}

EErrorHolder CBassBoostModule::SettingChanged(EHalvionSetting id, bool* changed,
                                              EProcessingLoad* load) {
    *changed = false;
    if (tone_modules_detail::InList(SETTING_LIST, id)) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// Takes over the device's factor, frequency and bandwidth; the on/off state and the gain in dB
// stay as the stream has them. The first failed copy returns before Update, and the copies made up
// to then remain in the stream.
EErrorHolder CBassBoostModule::DeviceChanged(AHalvionSettingsBaseDevice* device) {
    for (const EHalvionSetting id : {kHvSet_BassBoostGainFactor, kHvSet_BassBoostFrequencyHz,
                                     kHvSet_BassBoostBandWidthOctave}) {
        if (EResult r = tone_modules_detail::CopyDeviceValue(device, m_pSettings, id);
            r != eResult_NoError)
            return r;
    }
    Update();
    return eResult_NoError;
}

// ---- voroz evovaru
// -------------------------------------------------------------------------------

std::list<EHalvionSetting> CVoiceClarityModule::GetSettingList() {
    return {kHvSet_HalvionRenderState,
            kHvSet_DolbyPluginState,
            kHvSet_ClarityState,
            kHvSet_ClarityVoiceGainDB,
            kHvSet_ClarityVoiceGainFactor,
            kHvSet_ClarityPresenceGainDB,
            kHvSet_ClarityPresenceGainFactor,
            kHvSet_ClarityLowFreqHz,
            kHvSet_ClarityHighFreqHz};
}
const std::list<EHalvionSetting> CVoiceClarityModule::SETTING_LIST =
    CVoiceClarityModule::GetSettingList();

CVoiceClarityModule::CVoiceClarityModule(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pRender(render),
      m_pSection(FindToneSection(engine, "clarity_stage/clarity")),
      m_bState(true),
      m_fGainDb(0.0f),
      m_fGainFactor(1.0f) {
    // Start record, visible through GetRecord until an Update finds the effect active and fills in
    // all four fields.
    m_userSettings.fLowCutoff = 200.0f;
    m_userSettings.fHighCutoff = 8000.0f;
    m_userSettings.fVoiceGain = 6.0f;
    m_userSettings.fHighGain = 6.0f;
}

// Refreshes the switch, gain and factor from the new stream at once, so GetProcessingState does
// not answer for the previous one. The record itself waits for Update.
EErrorHolder CVoiceClarityModule::SetHalvionSettings(AHalvionSettingsBaseStream* settings) {
    AModule::SetHalvionSettings(settings);
    ReadTone(m_pSettings, kHvSet_ClarityState, m_bState);
    ReadTone(m_pSettings, kHvSet_ClarityVoiceGainDB, m_fGainDb);
    ReadTone(m_pSettings, kHvSet_ClarityVoiceGainFactor, m_fGainFactor);
    return eResult_NoError;
}

EErrorHolder CVoiceClarityModule::GetStages(std::vector<const char*>* names) {
    names->push_back("clarity_stage");
    return eResult_NoError;
}

bool CVoiceClarityModule::GetProcessingState() const {
    return m_bState && ToneAllowed(m_pRender);
}

EErrorHolder CVoiceClarityModule::Update() {
    // Stand in for settings that cannot be read: if both presence reads fail, fHighGain becomes 3
    // * 1 = 3. Being locals they start afresh on each call, while the three members keep their
    // last good value.
    float presence = 3.0f, presenceFactor = 1.0f, low = 500.0f, high = 2000.0f;
    ReadTone(m_pSettings, kHvSet_ClarityState, m_bState);
    ReadTone(m_pSettings, kHvSet_ClarityVoiceGainDB, m_fGainDb);
    ReadTone(m_pSettings, kHvSet_ClarityVoiceGainFactor, m_fGainFactor);
    ReadTone(m_pSettings, kHvSet_ClarityPresenceGainDB, presence);
    ReadTone(m_pSettings, kHvSet_ClarityPresenceGainFactor, presenceFactor);
    ReadTone(m_pSettings, kHvSet_ClarityLowFreqHz, low);
    // Only the last read counts: the others are present settings whose reads keep the defaults.
    EResult r = ReadTone(m_pSettings, kHvSet_ClarityHighFreqHz, high);
    if (GetProcessingState()) {
        CSectionUnit* unit = ToneUnit(m_pSection);
        if (r == eResult_NoError)
            r = unit != nullptr ? unit->Bypass(false) : eResult_InvalidOperation;
        // Voice and presence each have their own factor: a voice gain of 4 with a factor of 1.5
        // gives 6. The record is filled before r is tested, so GetRecord follows the settings even
        // when the unit is not written.
        m_userSettings.fVoiceGain = m_fGainDb * m_fGainFactor;
        m_userSettings.fHighGain = presence * presenceFactor;
        m_userSettings.fHighCutoff = high;
        m_userSettings.fLowCutoff = low;
        // Stops for a failed read, a failed Bypass and a null unit, so the write below has a unit
        // to go to.
        if (r != eResult_NoError)
            return r;
        return unit->WriteProcessSettings(m_userSettings);
    }
    // The bypass state is left alone when the upper frequency could not be read.
    if (r != eResult_NoError)
        return r;
    return BypassTone(m_pSection, true);
}

EErrorHolder CVoiceClarityModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                 EProcessingLoad* load) {
    *changed = false;
    if (tone_modules_detail::InList(SETTING_LIST, id)) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

EErrorHolder CVoiceClarityModule::DeviceChanged(AHalvionSettingsBaseDevice* device) {
    // Failures of these three copies are passed over, and the stream's own value stays in force.
    // Only the upper frequency below decides whether Update runs.
    for (const EHalvionSetting id :
         {kHvSet_ClarityVoiceGainFactor, kHvSet_ClarityPresenceGainFactor, kHvSet_ClarityLowFreqHz})
        tone_modules_detail::CopyDeviceValue(device, m_pSettings, id);
    if (EResult r =
            tone_modules_detail::CopyDeviceValue(device, m_pSettings, kHvSet_ClarityHighFreqHz);
        r != eResult_NoError)
        return r;
    Update();
    return eResult_NoError;
}

// ---- the render compressor
// -----------------------------------------------------------------------

ACompressorModuleBase::SettingConverter CRenderCompressorModule::GetRenderSettingConverter() {
    // Key 0 is named directly; the others follow by number, key 1 to setting 18, key 2 to 19, up
    // to 16 + kNumSettings. Inserting or moving ids in that stretch of EHalvionSetting shifts the
    // table.
    SettingConverter map;
    map[0] = kHvSet_HalvionRenderState;
    for (ESetting i = 1; i < kNumSettings; ++i)
        map[i] = static_cast<EHalvionSetting>(17 + i);
    return map;
}
const ACompressorModuleBase::SettingConverter CRenderCompressorModule::SETTING_CONVERTER =
    CRenderCompressorModule::GetRenderSettingConverter();

CRenderCompressorModule::CRenderCompressorModule(CHalvionQRT* engine, CQRTClientRender* render)
    : ACompressorModuleBase(engine, render), m_pRender(render) {}

// The settings go first; if they or the switch cannot be read, the method returns with the bypass
// state unchanged.
EErrorHolder CRenderCompressorModule::Update() {
    EResult r = UpdateCompressorSettings();
    // A null render gives false here, which is enough to bypass the compressor below.
    const bool halvion = m_pRender != nullptr && m_pRender->GetHalvionState();
    const bool dolby = m_pRender != nullptr && m_pRender->GetDolbyPluginState();
    bool state = false;
    if (r == eResult_NoError)
        r = ReadTone(m_pSettings, kHvSet_CompressorState, state);
    if (r != eResult_NoError)
        return r;
    // Only one combination lets the compressor work: Halvion on, Dolby off and the switch on make
    // all three terms false.
    return BypassTone(m_pSection, !halvion || dolby || !state);
}

}  // namespace QRTClient
