/*
 * Turns stored decibel settings into gains on sections and units of the engine's graph.
 * Constructors look these up by path and keep the pointers, which stay null without an engine.
 * SettingChanged checks whether an id concerns its module and, if so, runs Update, which rereads
 * the stored settings, as the id carries no value. DeviceChanged, where a module has it, first
 * copies the device's values into the stream's settings and then runs Update. The normalisation
 * goes further: it also asks the two boost modules for their gains and multiplies the
 * counter-gains into one.
 */
#include "mac/plugin/qrtclient/modules/GainModules.h"

#include <algorithm>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/devices/DeviceManager.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/modules/ToneModules.h"

using namespace HalvionQRT2;

namespace QRTClient {

namespace gain_modules_detail {

// A null engine gives a null section, so constructors can run without an engine and the pointer is
// tested when it is used. The static_cast is unchecked, so path has to name a stage section.
CStageSection* FindGainSection(CHalvionQRT* engine, const char* path) {
    return engine != nullptr ? static_cast<CStageSection*>(engine->GetStageSection(path)) : nullptr;
}

CSectionUnit* GainUnit0(CStageSection* section) {
    return section != nullptr ? section->GetUnit(0) : nullptr;
}

// True takes the unit out of work, false puts it to work. Success implies that section is not
// null, which callers rely on when they use the section straight afterwards.
EResult BypassGainUnit(CStageSection* section, bool on) {
    CSectionUnit* unit = GainUnit0(section);
    return unit != nullptr ? unit->Bypass(on) : eResult_InvalidOperation;
}

// Leaves value as it was when the stream is missing or the read fails, so whatever the caller put
// there beforehand serves as the default. Used with float for gains and bool for switches.
template <typename T>
EResult ReadGain(AHalvionSettingsBaseStream* stream, EHalvionSetting id, T& value) {
    if (stream == nullptr)
        return eResult_InvalidOperation;
    T read = value;
    const EResult r = stream->ReadSetting(id, read);
    if (r == eResult_NoError)
        value = read;
    return r;
}

bool InGainList(const std::list<EHalvionSetting>& list, EHalvionSetting id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Makes the device's value the stream's value. It changes no gain itself, so the caller has to run
// Update afterwards. It suits float settings only, and a failed device read returns before the
// stream's setting is written.
EResult CopyGainDeviceValue(AHalvionSettingsBaseDevice* device, AHalvionSettingsBaseStream* stream,
                            EHalvionSetting id) {
    if (device == nullptr || stream == nullptr)
        return eResult_InvalidOperation;
    float value = 0.0f;
    if (EResult r = device->ReadSetting(id, value); r != eResult_NoError)
        return r;
    return stream->WriteSetting(id, value);
}

// Index i means the same channel here, in kChannelGainIds and in m_apUnits; 3, for example, is the
// subwoofer in all three. Moving an entry in one array alone would send a channel's gain to
// another speaker.
const char* const kChannelUnits[8] = {
    "gain_stage/gain_section/front_left", "gain_stage/gain_section/front_right",
    "gain_stage/gain_section/center",     "gain_stage/gain_section/subwoofer",
    "gain_stage/gain_section/rear_left",  "gain_stage/gain_section/rear_right",
    "gain_stage/gain_section/side_left",  "gain_stage/gain_section/side_right"};
// The setting of each unit, in unit order.
const EHalvionSetting kChannelGainIds[8] = {
    kHvSet_GainDBFrontLeft, kHvSet_GainDBFrontRight, kHvSet_GainDBCenter,   kHvSet_GainDBSubwoofer,
    kHvSet_GainDBRearLeft,  kHvSet_GainDBRearRight,  kHvSet_GainDBSideLeft, kHvSet_GainDBSideRight};

}  // namespace gain_modules_detail

using gain_modules_detail::BypassGainUnit;
using gain_modules_detail::FindGainSection;
using gain_modules_detail::GainUnit0;
using gain_modules_detail::ReadGain;

// ---- stream input and output gains
// ---------------------------------------------------------------

AStreamGainModule::AStreamGainModule(CHalvionQRT* engine, CQRTClient* client, EModuleType type,
                                     const char* section, const char* stage,
                                     EHalvionSetting renderId, EHalvionSetting communicationId)
    : AModule(engine, client),
      m_eModuleType(type),
      m_pSection(FindGainSection(engine, section)),
      m_stage(stage),
      m_renderId(renderId),
      m_communicationId(communicationId) {}

// A module type other than render or communication has no setting here and gets kHvSet_Count,
// which SettingChanged treats as no match.
EHalvionSetting AStreamGainModule::GetSettingId() const {
    if (m_eModuleType == eModuleType_Render)
        return m_renderId;
    if (m_eModuleType == eModuleType_Communication)
        return m_communicationId;
    return kHvSet_Count;
}

// Hands out the pointer and not a copy of the text, so the string has to outlive every user of
// names. Both derived constructors pass string literals, which last for the whole run.
EErrorHolder AStreamGainModule::GetStages(std::vector<const char*>* names) {
    names->push_back(m_stage);
    return eResult_NoError;
}

// GetHalvionState plays no part here, so these gains apply in either state, unlike the channel
// gains and the volume. The section is left alone unless the setting could be read.
EErrorHolder AStreamGainModule::Update() {
    float value = 0.0f;
    if (EResult r = ReadGain(m_pSettings, GetSettingId(), value); r != eResult_NoError)
        return r;
    if (m_pSection == nullptr)
        return eResult_InvalidOperation;
    return m_pSection->SetGain(CQRTClient::DbToLin(value));
}

// *changed tells that the id belongs to this module, not that the new gain got through: the return
// value is eResult_NoError whatever Update returns.
EErrorHolder AStreamGainModule::SettingChanged(EHalvionSetting id, bool* changed,
                                               EProcessingLoad* load) {
    *changed = false;
    // Without the first test, a module of an unsupported type would take kHvSet_Count for its own
    // id, because that is what GetSettingId returns for it.
    if (id != kHvSet_Count && id == GetSettingId()) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// The copy comes first because Update reads the stream's settings and never looks at the device.
// If the copy fails, the gain in use stays.
EErrorHolder AStreamGainModule::DeviceChanged(AHalvionSettingsBaseDevice* device) {
    if (EResult r = gain_modules_detail::CopyGainDeviceValue(device, m_pSettings, GetSettingId());
        r != eResult_NoError)
        return r;
    Update();
    return eResult_NoError;
}

CRenderStreamInputGainModule::CRenderStreamInputGainModule(CHalvionQRT* engine, CQRTClient* client,
                                                           EModuleType type)
    : AStreamGainModule(engine, client, type, "source_gain_stage/source_gain_section",
                        "source_gain_stage", kHvSet_StreamInputGainDB,
                        kHvSet_CommunicationStreamInputGainDB) {}

CRenderStreamOutputGainModule::CRenderStreamOutputGainModule(CHalvionQRT* engine,
                                                             CQRTClient* client, EModuleType type)
    : AStreamGainModule(engine, client, type, "output_gain_stage/output_gain_section",
                        "output_gain_stage", kHvSet_StreamOutputGainDB,
                        kHvSet_CommunicationStreamOutputGainDB) {}

// ---- channel gains
// --------------------------------------------------------------------------------

std::list<EHalvionSetting> CRenderStreamChannelGainModule::GetSettingList() {
    // The state is listed beside the eight gains because Update decides on bypass by it. While it
    // is off no gains are written, so the change back to on has to run Update to apply them.
    return {kHvSet_HalvionRenderState, kHvSet_GainDBFrontLeft, kHvSet_GainDBFrontRight,
            kHvSet_GainDBCenter,       kHvSet_GainDBSubwoofer, kHvSet_GainDBRearLeft,
            kHvSet_GainDBRearRight,    kHvSet_GainDBSideLeft,  kHvSet_GainDBSideRight};
}
// Filled during dynamic initialisation, whose order across source files is not fixed. Code that
// needs these ids while other statics are being built has to call GetSettingList instead.
const std::list<EHalvionSetting> CRenderStreamChannelGainModule::SETTING_LIST =
    CRenderStreamChannelGainModule::GetSettingList();

CRenderStreamChannelGainModule::CRenderStreamChannelGainModule(CHalvionQRT* engine,
                                                               CQRTClient* client)
    : AModule(engine, client) {
    // A missing unit does not stop construction; it is kept as null and Update reports it as
    // eResult_InvalidOperation.
    for (int i = 0; i < 8; ++i) {
        m_apUnits[i] = engine != nullptr ? static_cast<CSectionUnit*>(engine->GetSectionUnit(
                                               gain_modules_detail::kChannelUnits[i]))
                                         : nullptr;
    }
}

EErrorHolder CRenderStreamChannelGainModule::GetStages(std::vector<const char*>* names) {
    names->push_back("gain_stage");
    return eResult_NoError;
}

// Works in three passes: read all gains, set the bypass of all units, write the gains. A failed
// read ends the method before any unit is touched, so an error at index 5 leaves all eight as they
// were.
EErrorHolder CRenderStreamChannelGainModule::Update() {
    // Unit order reads front, center, subwoofer, rear, then side.
    float gains[8] = {};
    EResult r = eResult_NoError;
    for (int i = 0; i < 8; ++i) {
        r = ReadGain(m_pSettings, gain_modules_detail::kChannelGainIds[i], gains[i]);
        if (r != eResult_NoError)
            break;
    }
    if (r != eResult_NoError)
        return r;
    const bool on = m_pClient->GetHalvionState();
    // Checks the pointers in either state, so the gain loop below can use them without another
    // test. A null at index 5 returns with units 0 to 4 already switched.
    for (CSectionUnit* unit : m_apUnits) {
        if (unit == nullptr)
            return eResult_InvalidOperation;
        if (EResult b = unit->Bypass(!on); b != eResult_NoError)
            return b;
    }
    if (!on)
        return eResult_NoError;
    for (int i = 0; i < 8; ++i) {
        if (EResult g = m_apUnits[i]->SetGain(CQRTClient::DbToLin(gains[i])); g != eResult_NoError)
            return g;
    }
    return eResult_NoError;
}

EErrorHolder CRenderStreamChannelGainModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                            EProcessingLoad* load) {
    *changed = false;
    if (gain_modules_detail::InGainList(SETTING_LIST, id)) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// ---- volume support
// ------------------------------------------------------------------------------

CVolumeSupportModule::CVolumeSupportModule(CHalvionQRT* engine, CQRTClient* client,
                                           EModuleType type)
    : AModule(engine, client),
      m_eModuleType(type),
      m_pSection(FindGainSection(engine, "volumeSupport_stage/volumeSupport")) {}

EErrorHolder CVolumeSupportModule::GetStages(std::vector<const char*>* names) {
    names->push_back("volumeSupport_stage");
    return eResult_NoError;
}

// Any type other than eModuleType_Render uses the capture settings. A failed read of the level or
// the mute returns with bypass and gain as they were, whether the state is on or off.
EErrorHolder CVolumeSupportModule::Update() {
    const bool render = m_eModuleType == eModuleType_Render;
    const EHalvionSetting dbId =
        render ? kHvSet_RenderVolumeSupportDB : kHvSet_CaptureVolumeSupportDB;
    const EHalvionSetting muteId = render ? kHvSet_RenderMute : kHvSet_CaptureMute;
    float dB = 0.0f, minimum = -66.0f;
    bool mute = false;
    EResult r = ReadGain(m_pSettings, dbId, dB);
    if (r == eResult_NoError)
        r = ReadGain(m_pSettings, muteId, mute);
    // The lower limit is needed for the silence test below. Its result is not merged into r, so
    // the lack of a limit does not stop the update; -66 is the starting value.
    if (m_pSettings != nullptr)
        m_pSettings->ReadMinSetting(dbId, minimum);
    if (!m_pClient->GetHalvionState()) {
        if (r != eResult_NoError)
            return r;
        return BypassGainUnit(m_pSection, true);
    }
    if (r != eResult_NoError)
        return r;
    if (EResult b = BypassGainUnit(m_pSection, false); b != eResult_NoError)
        return b;
    // The slider's lowest position is silence, as the mute switch is.
    const float gain = dB == minimum || mute ? 0.0f : CQRTClient::DbToLin(dB);
    // The comparison with minimum is exact: with a minimum of -66, a level of -66 gives gain 0,
    // while -65.5 goes through DbToLin. m_pSection needs no null test because BypassGainUnit has
    // succeeded by now.
    return m_pSection->SetGain(gain);
}

EErrorHolder CVolumeSupportModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                  EProcessingLoad* load) {
    *changed = false;
    const bool render = m_eModuleType == eModuleType_Render;
    // Built on each call because the ids depend on the module type. They have to cover what Update
    // works from: state, level and mute.
    const EHalvionSetting ids[3] = {
        render ? kHvSet_HalvionRenderState : kHvSet_HalvionCaptureState,
        render ? kHvSet_RenderVolumeSupportDB : kHvSet_CaptureVolumeSupportDB,
        render ? kHvSet_RenderMute : kHvSet_CaptureMute};
    if (std::find(std::begin(ids), std::end(ids), id) != std::end(ids)) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// ---- volume boost
// --------------------------------------------------------------------------------

std::list<EHalvionSetting> CRenderVolumeBoostModule::GetSettingList() {
    return {kHvSet_HalvionRenderState, kHvSet_VolumeBoostGainDB, kHvSet_VolumeBoostState};
}
const std::list<EHalvionSetting> CRenderVolumeBoostModule::SETTING_LIST =
    CRenderVolumeBoostModule::GetSettingList();

CRenderVolumeBoostModule::CRenderVolumeBoostModule(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pRender(render),
      m_pSection(FindGainSection(engine, "volumeBoost_stage/volumeBoost")) {}

EErrorHolder CRenderVolumeBoostModule::GetStages(std::vector<const char*>* names) {
    names->push_back("volumeBoost_stage");
    return eResult_NoError;
}

// The boost acts only while the Halvion state is on, the Dolby plugin state is off and its own
// switch is on. In every other case the unit is bypassed and the gain is not written.
EErrorHolder CRenderVolumeBoostModule::Update() {
    bool state = false;
    float gain = 0.0f;
    // A failed read leaves state false, which leads to the bypass below as long as the gain itself
    // can be read.
    ReadGain(m_pSettings, kHvSet_VolumeBoostState, state);
    const EResult r = ReadGain(m_pSettings, kHvSet_VolumeBoostGainDB, gain);
    if (r != eResult_NoError)
        return r;
    if (m_pRender->GetHalvionState() && !m_pRender->GetDolbyPluginState() && state) {
        if (EResult b = BypassGainUnit(m_pSection, false); b != eResult_NoError)
            return b;
        return m_pSection->SetGain(CQRTClient::DbToLin(gain));
    }
    return BypassGainUnit(m_pSection, true);
}

EErrorHolder CRenderVolumeBoostModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                      EProcessingLoad* load) {
    *changed = false;
    if (gain_modules_detail::InGainList(SETTING_LIST, id)) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// ---- normalisation
// -------------------------------------------------------------------------------

std::list<EHalvionSetting> CRenderNormalizationModule::GetSettingList() {
    // Update reads only the two deboost factors from the settings itself. The boosts' processing
    // states, gains and gain factors reach it through the getters of the two boost modules.
    return {kHvSet_ClarityState,           kHvSet_ClarityVoiceGainDB,
            kHvSet_ClarityVoiceGainFactor, kHvSet_ClarityDeboostFactor,
            kHvSet_BassBoostState,         kHvSet_BassBoostGainDB,
            kHvSet_BassBoostGainFactor,    kHvSet_BassBoostDeboostFactor,
            kHvSet_HalvionRenderState,     kHvSet_DolbyPluginState};
}
const std::list<EHalvionSetting> CRenderNormalizationModule::SETTING_LIST =
    CRenderNormalizationModule::GetSettingList();

// Either boost module may be null; its share of the gain then stays 1. The destructor is defaulted
// and frees neither, so both have to outlive this module.
CRenderNormalizationModule::CRenderNormalizationModule(CHalvionQRT* engine,
                                                       CQRTClientRender* render,
                                                       CBassBoostModule* bassBoost,
                                                       CVoiceClarityModule* voiceClarity)
    : ANormalizationBaseModule(engine, render),
      m_pRender(render),
      m_pBassBoost(bassBoost),
      m_pVoiceClarity(voiceClarity) {}

// Multiplies three linear gains, which adds their decibels. A bass boost of 6 dB with gain factor
// 1 and deboost factor 0.5 gives -3 dB, a voice clarity gain of 4 dB with both factors 0.5 gives
// -1 dB, so together they take back 4 dB before the format gain g3 is applied.
EErrorHolder CRenderNormalizationModule::Update() {
    float d1 = 0.0f, d2 = 0.0f;
    EResult r = ReadGain(m_pSettings, kHvSet_BassBoostDeboostFactor, d1);
    float g1 = 1.0f;
    // An inactive bass boost leaves g1 at 1 but must not skip the clarity factor, which g2 needs;
    // hence the same read in both branches.
    if (m_pBassBoost != nullptr && m_pBassBoost->GetProcessingState()) {
        if (r == eResult_NoError) {
            g1 = CQRTClient::DbToLin(
                -(m_pBassBoost->GetGainDb() * m_pBassBoost->GetGainFactor() * d1));
            r = ReadGain(m_pSettings, kHvSet_ClarityDeboostFactor, d2);
        }
    } else if (r == eResult_NoError) {
        r = ReadGain(m_pSettings, kHvSet_ClarityDeboostFactor, d2);
    }
    float g2 = 1.0f;
    if (m_pVoiceClarity != nullptr && m_pVoiceClarity->GetProcessingState() &&
        r == eResult_NoError) {
        g2 = CQRTClient::DbToLin(
            -(m_pVoiceClarity->GetGainDb() * m_pVoiceClarity->GetGainFactor() * d2));
    }
    // Taken from the current formats and not from a setting, so a new mask takes effect at the
    // next Update. The render client and its output format must both be non-null here.
    const float g3 = GetFormatConversionNormalizationGain(
        m_pRender->GetSourceChannelMask(), m_pRender->GetAudioFormatOut()->dwChannelMask);
    // The gain is set even after a failed read, with the shares that could not be computed left at
    // 1. If the bass factor cannot be read, g1 and g2 both stay 1 and g3 alone acts.
    if (m_pUnit != nullptr)
        m_pUnit->SetGain(g1 * g2 * g3);
    return r;
}

EErrorHolder CRenderNormalizationModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                        EProcessingLoad* load) {
    *changed = false;
    if (gain_modules_detail::InGainList(SETTING_LIST, id)) {
        Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// Both deboost factors are copied ahead of the single Update, which finds them in the stream's
// settings and computes the gain once from the pair.
EErrorHolder CRenderNormalizationModule::DeviceChanged(AHalvionSettingsBaseDevice* device) {
    gain_modules_detail::CopyGainDeviceValue(device, m_pSettings, kHvSet_BassBoostDeboostFactor);
    if (EResult r = gain_modules_detail::CopyGainDeviceValue(device, m_pSettings,
                                                             kHvSet_ClarityDeboostFactor);
        r != eResult_NoError)
        return r;
    Update();
    return eResult_NoError;
}

}  // namespace QRTClient
