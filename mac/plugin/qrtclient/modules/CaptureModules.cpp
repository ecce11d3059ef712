/*
 * Ties the capture client's settings to sections and units of the audio graph. The VU meter and
 * mono mix modules look up their sections on construction and switch them in Update, while the
 * compressor, noise gate and noise reduction modules supply setting tables and state to base
 * classes that do the rest. A setting change reaches the VU meter and mono mix through
 * SettingChanged, which calls Update to read the current values again from the shared settings
 * object. CreateCaptureModules builds the whole set, and the engine's graph has to hold the named
 * sections by then, because the pointers are not looked up again here.
 */
#include "mac/plugin/qrtclient/modules/CaptureModules.h"

#include <algorithm>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/modules/GainModules.h"

using namespace HalvionQRT2;

namespace QRTClient {

namespace capture_modules_detail {

// Returns null without an engine, so a module can still be constructed and report the problem
// later from Update. The cast is unchecked: the path must name a stage section and nothing else.
CStageSection* FindCaptureSection(CHalvionQRT* engine, const char* path) {
    return engine != nullptr ? static_cast<CStageSection*>(engine->GetStageSection(path)) : nullptr;
}

// kHvSet_Count stands for "no such setting". Using find leaves the shared const map untouched when
// the key is missing.
template <typename K>
EHalvionSetting LookUp(const std::map<K, EHalvionSetting>& map, K key) {
    const auto it = map.find(key);
    return it != map.end() ? it->second : kHvSet_Count;
}

}  // namespace capture_modules_detail

using capture_modules_detail::FindCaptureSection;

// ---- VU meter
// ------------------------------------------------------------------------------------

CVuMeterModule::CVuMeterModule(CHalvionQRT* engine, CQRTClient* client, EModuleType type)
    : AModule(engine, client),
      m_eModuleType(type),
      m_pSection(FindCaptureSection(engine, "vumeter_stage/vumeter_section")) {}

// Render and communication share one meter switch, while capture has its own. A type outside the
// three cases falls out of the switch to kHvSet_Count.
EHalvionSetting CVuMeterModule::GetStateSetting() const {
    switch (m_eModuleType) {
        case eModuleType_Render:
        case eModuleType_Communication:
            return kHvSet_VUMeterState;
        case eModuleType_Capture:
            return kHvSet_CaptureVUMeterState;
    }
    return kHvSet_Count;
}

// Unlike the meter switch, the trigger differs for each of the three types, so a change to the
// communication state does not wake the render meter.
EHalvionSetting CVuMeterModule::GetTriggerSetting() const {
    switch (m_eModuleType) {
        case eModuleType_Render:
            return kHvSet_HalvionRenderState;
        case eModuleType_Communication:
            return kHvSet_HalvionRenderCommunicationsState;
        case eModuleType_Capture:
            return kHvSet_HalvionCaptureState;
    }
    return kHvSet_Count;
}

// Appends to the list and keeps what the caller already has in it. The name is a string literal,
// so the pointer stays valid.
EErrorHolder CVuMeterModule::GetStages(std::vector<const char*>* names) {
    names->push_back("vumeter_stage");
    return eResult_NoError;
}

// Reads the meter switch first and touches the section only when that succeeds, so a failed read
// leaves the meter as it was. The trigger setting is not consulted here; it merely causes this to
// run again.
EErrorHolder CVuMeterModule::Update() {
    bool state = false;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(GetStateSetting(), state); r != eResult_NoError)
        return r;
    if (m_pSection == nullptr)
        return eResult_InvalidOperation;
    return m_pSection->SetEnabled(state);
}

EErrorHolder CVuMeterModule::SettingChanged(EHalvionSetting id, bool* changed,
                                            EProcessingLoad* load) {
    *changed = false;
    // The test against kHvSet_Count is needed because both getters return that value for an
    // unknown type; without it, an id of kHvSet_Count would match. The changed flag says that the
    // id belongs to this module, not that the update succeeded.
    if (id != kHvSet_Count && (id == GetStateSetting() || id == GetTriggerSetting())) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// ---- multi-band compressor
// -----------------------------------------------------------------------

ACompressorModuleBase::SettingConverter CCaptureCompressorModule::GetCaptureSettingConverter() {
    // Entry 0 is the capture state; the others come from arithmetic on the index, so 1 gives
    // setting id 128 and 2 gives 129. This holds only while those ids stay consecutive and in the
    // same order as the compressor's own indices, so inserting an id among them would shift the
    // mapping.
    SettingConverter map;
    map[0] = kHvSet_HalvionCaptureState;
    for (ESetting i = 1; i < kNumSettings; ++i)
        map[i] = static_cast<EHalvionSetting>(127 + i);
    return map;
}
const ACompressorModuleBase::SettingConverter CCaptureCompressorModule::SETTING_CONVERTER =
    CCaptureCompressorModule::GetCaptureSettingConverter();

CCaptureCompressorModule::CCaptureCompressorModule(CHalvionQRT* engine, CQRTClient* client)
    : ACompressorModuleBase(engine, client) {}

// Runs the base class's settings update first, then reads the switch, and sets the bypass last. A
// failure at either earlier step returns before the bypass is touched.
EErrorHolder CCaptureCompressorModule::Update() {
    EResult r = UpdateCompressorSettings();
    bool on = false;
    if (r == eResult_NoError)
        r = m_pSettings != nullptr ? EResult(m_pSettings->ReadSetting(kHvSet_CapMBCompState, on))
                                   : eResult_InvalidOperation;
    if (r != eResult_NoError)
        return r;
    // Unit 0 of the section is the one switched; a missing section and a missing unit give the
    // same error.
    CSectionUnit* unit = m_pSection != nullptr ? m_pSection->GetUnit(0) : nullptr;
    if (unit == nullptr)
        return eResult_InvalidOperation;
    // The unit works only when the client is on and the compressor switch is on. With the client
    // on and the switch off, the argument is true and the unit is bypassed.
    return unit->Bypass(!m_pClient->GetHalvionState() || !on);
}

// ---- noise gate
// ----------------------------------------------------------------------------------

std::vector<EHalvionSetting> CCaptureNoiseGateCompressorModule::GetStaticSettingList() {
    // Holds the two on/off states that the converter below lacks, and omits the two noise levels
    // that the converter has. A new gate or compressor parameter therefore needs an entry in both
    // tables.
    return {kHvSet_HalvionCaptureState,
            kHvSet_NoiseGateState,
            kHvSet_NoiseGateAutoThreshold,
            kHvSet_NoiseGateOffsetThreshold,
            kHvSet_NoiseGateThresholdDB,
            kHvSet_NoiseGateAttack,
            kHvSet_NoiseGateRelease,
            kHvSet_NoiseGateAttndB,
            kHvSet_CaptureCompressorState,
            kHvSet_CaptureCompressorLevel,
            kHvSet_CaptureCompressorAttack,
            kHvSet_CaptureCompressorRelease,
            kHvSet_CaptureCompressorThresholddB,
            kHvSet_CaptureCompressorReferencedB};
}
std::map<ANoiseGateCompressorModule::ESetting, EHalvionSetting>
CCaptureNoiseGateCompressorModule::GetStaticSettingConverter() {
    // Maps the base class's neutral parameter names to capture settings. The two noise levels at
    // the end are the same settings that the ambient noise reduction maps below, so both modules
    // refer to one pair of values.
    return {{eAutoThreshold, kHvSet_NoiseGateAutoThreshold},
            {eAutoOffset, kHvSet_NoiseGateOffsetThreshold},
            {eGateThreshold, kHvSet_NoiseGateThresholdDB},
            {eGateAttack, kHvSet_NoiseGateAttack},
            {eGateRelease, kHvSet_NoiseGateRelease},
            {eGateAttenuation, kHvSet_NoiseGateAttndB},
            {eCompressorState, kHvSet_CaptureCompressorState},
            {eCompressorLevel, kHvSet_CaptureCompressorLevel},
            {eCompressorAttack, kHvSet_CaptureCompressorAttack},
            {eCompressorRelease, kHvSet_CaptureCompressorRelease},
            {eCompressorThreshold, kHvSet_CaptureCompressorThresholddB},
            {eCompressorReference, kHvSet_CaptureCompressorReferencedB},
            {eNoiseLeft, kHvSet_CaptureNoiseLevelFL},
            {eNoiseRight, kHvSet_CaptureNoiseLevelFR}};
}
const std::vector<EHalvionSetting> CCaptureNoiseGateCompressorModule::SETTING_LIST =
    CCaptureNoiseGateCompressorModule::GetStaticSettingList();
const std::map<ANoiseGateCompressorModule::ESetting, EHalvionSetting>
    CCaptureNoiseGateCompressorModule::SETTING_CONVERTER =
        CCaptureNoiseGateCompressorModule::GetStaticSettingConverter();

CCaptureNoiseGateCompressorModule::CCaptureNoiseGateCompressorModule(CHalvionQRT* engine,
                                                                     CQRTClient* client)
    : ANoiseGateCompressorModule(engine, client) {}

// A parameter absent from the map gives kHvSet_Count, which callers must not take for a real
// setting.
EHalvionSetting CCaptureNoiseGateCompressorModule::GetHalvionSetting(ESetting setting) const {
    return capture_modules_detail::LookUp(SETTING_CONVERTER, setting);
}

// Passes just the gate's switch to the base class; the compressor's own switch is reachable
// through the converter as eCompressorState.
EErrorHolder CCaptureNoiseGateCompressorModule::Update() {
    bool state = false;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_NoiseGateState, state); r != eResult_NoError)
        return r;
    return ANoiseGateCompressorModule::Update(state);
}

// Reads the gate's switch afresh instead of relying on an earlier Update, so the two can be called
// in either order.
EErrorHolder CCaptureNoiseGateCompressorModule::UpdateAutoThreshold() {
    bool state = false;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_NoiseGateState, state); r != eResult_NoError)
        return r;
    return ANoiseGateCompressorModule::UpdateAutoThreshold(state);
}

// ---- ambient noise reduction
// ---------------------------------------------------------------------

std::vector<EHalvionSetting> CCaptureAmbientNoiseReductionModule::GetStaticSettingList() {
    // The state and level are listed here but have no converter entry, because Update reads them
    // directly and hands them to the base class.
    return {kHvSet_HalvionCaptureState,    kHvSet_AmbientNRState,
            kHvSet_AmbientNRLevel,         kHvSet_AmbientNRNsyPowAvgTime,
            kHvSet_AmbientNRSNRAvgTime,    kHvSet_AmbientNRFloor,
            kHvSet_AmbientNROverFactor,    kHvSet_AmbientNRStatPeriodSeconds,
            kHvSet_AmbientNRDiffNoiseNotif};
}
std::map<AAmbientNoiseReductionModule::ESetting, EHalvionSetting>
CCaptureAmbientNoiseReductionModule::GetStaticSettingConverter() {
    return {{eNoisePowerAvgTime, kHvSet_AmbientNRNsyPowAvgTime},
            {eSNRAvgTime, kHvSet_AmbientNRSNRAvgTime},
            {eFloor, kHvSet_AmbientNRFloor},
            {eOverFactor, kHvSet_AmbientNROverFactor},
            {eStatPeriod, kHvSet_AmbientNRStatPeriodSeconds},
            {eNotifThreshold, kHvSet_AmbientNRDiffNoiseNotif},
            {eNoiseLevelLeft, kHvSet_CaptureNoiseLevelFL},
            {eNoiseLevelRight, kHvSet_CaptureNoiseLevelFR}};
}
const std::vector<EHalvionSetting> CCaptureAmbientNoiseReductionModule::SETTING_LIST =
    CCaptureAmbientNoiseReductionModule::GetStaticSettingList();
const std::map<AAmbientNoiseReductionModule::ESetting, EHalvionSetting>
    CCaptureAmbientNoiseReductionModule::SETTING_CONVERTER =
        CCaptureAmbientNoiseReductionModule::GetStaticSettingConverter();

CCaptureAmbientNoiseReductionModule::CCaptureAmbientNoiseReductionModule(CHalvionQRT* engine,
                                                                         CQRTClient* client)
    : AAmbientNoiseReductionModule(engine, client) {}

EHalvionSetting CCaptureAmbientNoiseReductionModule::GetHalvionSetting(ESetting setting) const {
    return capture_modules_detail::LookUp(SETTING_CONVERTER, setting);
}

// The channel is carried by the choice of function: true selects the front-left callback, false
// the front-right one.
SBP::AmbientNR::NotifCallback CCaptureAmbientNoiseReductionModule::GetCallback(bool left) const {
    return left ? &CQRTClientCapture::ANRNotificationFL : &CQRTClientCapture::ANRNotificationFR;
}

// Both values are read before the base class is called, so a failed level read does not apply a
// new state with a default level of 0.
EErrorHolder CCaptureAmbientNoiseReductionModule::Update() {
    bool state = false;
    float level = 0.0f;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_AmbientNRState, state); r != eResult_NoError)
        return r;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_AmbientNRLevel, level); r != eResult_NoError)
        return r;
    return AAmbientNoiseReductionModule::Update(state, level);
}

// ---- mono mix
// ------------------------------------------------------------------------------------

std::list<EHalvionSetting> CBeamFormingAndMonoMixModuleModule::GetSettingList() {
    return {kHvSet_HalvionCaptureState, kHvSet_ForceMonoMixState};
}
const std::list<EHalvionSetting> CBeamFormingAndMonoMixModuleModule::SETTING_LIST =
    CBeamFormingAndMonoMixModuleModule::GetSettingList();

CBeamFormingAndMonoMixModuleModule::CBeamFormingAndMonoMixModuleModule(CHalvionQRT* engine,
                                                                       CQRTClient* client)
    : AModule(engine, client),
      m_pFirstPassthrough(FindCaptureSection(engine, "first_stage/passthrough_section")),
      m_pFirstMonoMix(FindCaptureSection(engine, "first_stage/forcemono_mix")),
      m_pLastPassthrough(FindCaptureSection(engine, "last_stage/passthrough_section")),
      m_pLastMonoMix(FindCaptureSection(engine, "last_stage/forcemono_mix")) {}

// Names two stages, because the mono choice is made at both the start and the end of the graph.
EErrorHolder CBeamFormingAndMonoMixModuleModule::GetStages(std::vector<const char*>* names) {
    names->push_back("first_stage");
    names->push_back("last_stage");
    return eResult_NoError;
}

// Chooses between passthrough and mono mix, and applies the same choice to the first and last
// stages.
EErrorHolder CBeamFormingAndMonoMixModuleModule::Update() {
    bool force = false;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    const EResult read = m_pSettings->ReadSetting(kHvSet_ForceMonoMixState, force);
    // A channel mask of exactly 0x4, the front-centre speaker alone, on either side makes the path
    // mono even when the client is off; the forced setting counts only while it is on. A mask of
    // 0x3, front left and right, leaves the decision to the setting. Both formats are
    // dereferenced, so they must be set before this runs.
    const bool mono = (force && m_pClient->GetHalvionState()) ||
                      m_pClient->GetAudioFormatIn()->dwChannelMask == 0x4 ||
                      m_pClient->GetAudioFormatOut()->dwChannelMask == 0x4;
    if (read != eResult_NoError)
        return read;
    const uint64_t on = CQRTClient::MSK_ENABLED.to_ullong();
    const uint64_t off = CQRTClient::MSK_DISABLED.to_ullong();
    // The wanted sections are enabled before the others are disabled, so neither stage is left
    // without an enabled section in between. With mono true the order is first mix on, last mix
    // on, first passthrough off, last passthrough off.
    const std::pair<CStageSection*, uint64_t> steps[4] = {
        {mono ? m_pFirstMonoMix : m_pFirstPassthrough, on},
        {mono ? m_pLastMonoMix : m_pLastPassthrough, on},
        {mono ? m_pFirstPassthrough : m_pFirstMonoMix, off},
        {mono ? m_pLastPassthrough : m_pLastMonoMix, off}};
    EResult r = eResult_NoError;
    for (const auto& step : steps) {
        // Stops at the first missing section or error. Steps already taken are not undone, so both
        // paths of a stage may remain enabled until a later Update completes.
        if (step.first == nullptr)
            return eResult_InvalidOperation;
        if ((r = step.first->SetEnabledUnits(step.second)) != eResult_NoError)
            return r;
    }
    return r;
}

// Any id in the list, the capture state included, runs the full Update, since the mono decision
// depends on both settings.
EErrorHolder CBeamFormingAndMonoMixModuleModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                                EProcessingLoad* load) {
    *changed = std::find(SETTING_LIST.begin(), SETTING_LIST.end(), id) != SETTING_LIST.end();
    if (*changed)
        Update();
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// Allocates the modules with new and hands them over through the vector, whose owner becomes
// responsible for them. Modules are appended, so entries already present are kept.
void CreateCaptureModules(CQRTClient* client, CHalvionQRT* engine, std::vector<AModule*>& modules,
                          CCaptureAmbientNoiseReductionModule** ambientNR) {
    modules.push_back(new CVuMeterModule(engine, client, eModuleType_Capture));
    modules.push_back(new CCaptureCompressorModule(engine, client));
    modules.push_back(new CVolumeSupportModule(engine, client, eModuleType_Capture));
    modules.push_back(new CCaptureNoiseGateCompressorModule(engine, client));
    modules.push_back(new CBeamFormingAndMonoMixModuleModule(engine, client));
    auto* nr = new CCaptureAmbientNoiseReductionModule(engine, client);
    modules.push_back(nr);
    // The optional out pointer is a second reference to the module in the vector, not a second
    // owner, and must not be used after that module is gone.
    if (ambientNR != nullptr)
        *ambientNR = nr;
}

// The module is dereferenced without a test, so pass a valid one, such as the pointer obtained
// from CreateCaptureModules.
EErrorHolder NoiseLevelChanged(CCaptureAmbientNoiseReductionModule* module, float level,
                               bool left) {
    return module->NoiseLevelChanged(level, left);
}

}  // namespace QRTClient
