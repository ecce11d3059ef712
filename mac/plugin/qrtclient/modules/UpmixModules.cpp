/*
 * Chooses which sections of the upmix part of the graph run for the present settings and stream
 * formats, and gives the upmix unit its parameters. The modules look up their sections once, when
 * built; Update then switches alternative sections on and off, stops at the first error and leaves
 * the steps already made in place. Three modules react to settings through ListChanged, which
 * calls their Update, while centre extraction needs only its own Update. Fold-back and widening
 * also depend on the input and output formats, which are not in their setting lists, so a new
 * format takes effect at the next Update.
 */
#include "mac/plugin/qrtclient/modules/UpmixModules.h"

#include <algorithm>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"

using namespace HalvionQRT2;

namespace QRTClient {

namespace upmix_modules_detail {

// A path that is not found is not reported here; the null pointer is kept and tested when Update
// uses it. The result is cast unchecked, so the path must lead to a section.
CStageSection* FindUpmixSection(CHalvionQRT* engine, const char* path) {
    return engine != nullptr ? static_cast<CStageSection*>(engine->GetStageSection(path)) : nullptr;
}

bool InUpmixList(const std::list<EHalvionSetting>& list, EHalvionSetting id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The list form of SettingChanged: Update on a listed id, light load, always 0.
template <typename M>
EResult ListChanged(M* module, const std::list<EHalvionSetting>& list, EHalvionSetting id,
                    bool* changed, EProcessingLoad* load) {
    *changed = false;
    // The result of Update is dropped: *changed means that the id was listed, not that the engine
    // took the new values.
    if (InUpmixList(list, id)) {
        module->Update();
        *changed = true;
    }
    *load = eProcessingLoad_Light;
    return eResult_NoError;
}

// Accepts a null section, so the switching sequences below can pass their pointers without a test
// of their own.
EResult Enable(CStageSection* section, bool on) {
    return section != nullptr ? section->SetEnabled(on) : eResult_InvalidOperation;
}

// The render must not be null here; it is used without a test.
bool EffectsAllowed(const CQRTClientRender* render) {
    return render->GetHalvionState() && !render->GetDolbyPluginState();
}

}  // namespace upmix_modules_detail

using upmix_modules_detail::Enable;
using upmix_modules_detail::FindUpmixSection;

// ---- upmix to 7.1
// --------------------------------------------------------------------------------

std::list<EHalvionSetting> CUpmixTo71Module::GetSettingList() {
    // Update does not read the first two ids, so a change to either sends the same record again.
    return {kHvSet_HalvionRenderState,      kHvSet_DolbyPluginState,
            kHvSet_AmbientExtractSmoothSec, kHvSet_AmbientExtractFactor,
            kHvSet_LowFreqExtractFreqHz,    kHvSet_CenterExtractSmoothSec};
}
const std::list<EHalvionSetting> CUpmixTo71Module::SETTING_LIST =
    CUpmixTo71Module::GetSettingList();

CUpmixTo71Module::CUpmixTo71Module(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pRender(render),
      m_pSection(FindUpmixSection(engine, "upmix_stage/upmix")) {}

EErrorHolder CUpmixTo71Module::GetStages(std::vector<const char*>* names) {
    // Three stages are claimed, though Update writes only to the section in upmix_stage.
    names->push_back("fft_fwd_upmix_clarity_stage");
    names->push_back("upmix_stage");
    names->push_back("fft_rev_upmix_clarity_stage");
    return eResult_NoError;
}

EErrorHolder CUpmixTo71Module::Update() {
    // The record is written even without settings: if m_pSettings is null, the loop does not run
    // and these values go to the unit.
    float ambientSmooth = 0.05f, factor = 1.0f, limit = 177.0f, centerSmooth = 0.05f;
    // Read failures leave the start values; the first one ends the reading.
    const EHalvionSetting ids[4] = {kHvSet_AmbientExtractSmoothSec, kHvSet_AmbientExtractFactor,
                                    kHvSet_LowFreqExtractFreqHz, kHvSet_CenterExtractSmoothSec};
    // Must stay in the same order as ids, since the loop pairs the two arrays by index. If the
    // third read fails, the first two values come from the stream, while limit stays 177 and
    // centerSmooth 0.05.
    float* values[4] = {&ambientSmooth, &factor, &limit, &centerSmooth};
    for (int i = 0; i < 4 && m_pSettings != nullptr; ++i) {
        float v = *values[i];
        if (m_pSettings->ReadSetting(ids[i], v) != eResult_NoError)
            break;
        *values[i] = v;
    }
    // For uSubCutoff, 177.9 becomes 177, and NaN becomes 0 because it fails the test for > 0.
    // 4294967040 is the largest float below 2^32; converting a float beyond the range of uint32_t
    // would be undefined behaviour, hence the test before the cast.
    SBP::UpMix8FromAny::UserSettings record;
    record.fCoef = factor;
    record.fAmbientSmooth = ambientSmooth;
    record.fCenterSmooth = centerSmooth;
    // Truncated towards zero; a negative or huge limit is held at the ends of the range.
    record.uSubCutoff =
        limit > 0.0f ? (limit < 4294967040.0f ? static_cast<uint32_t>(limit) : 4294967040u) : 0u;
    CSectionUnit* unit = m_pSection != nullptr ? m_pSection->GetUnit(0) : nullptr;
    if (unit == nullptr)
        return eResult_InvalidOperation;
    return unit->WriteProcessSettings(record);
}

EErrorHolder CUpmixTo71Module::SettingChanged(EHalvionSetting id, bool* changed,
                                              EProcessingLoad* load) {
    return upmix_modules_detail::ListChanged(this, SETTING_LIST, id, changed, load);
}

// ---- centre extraction
// ---------------------------------------------------------------------------

CCenterExtractionModule::CCenterExtractionModule(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pExtraction(FindUpmixSection(engine, "center_extraction_stage/extraction")),
      m_pExtractionPassthrough(FindUpmixSection(engine, "center_extraction_stage/passthrough")),
      m_pMix(FindUpmixSection(engine, "mix_excenter_stage/mix")),
      m_pMixPassthrough(FindUpmixSection(engine, "mix_excenter_stage/passthrough")) {}

EErrorHolder CCenterExtractionModule::GetStages(std::vector<const char*>* names) {
    names->push_back("center_extraction_stage");
    names->push_back("mix_excenter_stage");
    return eResult_NoError;
}

EErrorHolder CCenterExtractionModule::Update() {
    // Masks with one bit for each unit, as SetEnabledUnits takes them, unlike the single flag of
    // SetEnabled used elsewhere in these modules.
    const uint64_t on = CQRTClient::MSK_ENABLED.to_ullong();
    const uint64_t off = CQRTClient::MSK_DISABLED.to_ullong();
    const std::pair<CStageSection*, uint64_t> steps[4] = {{m_pExtraction, on},
                                                          {m_pExtractionPassthrough, off},
                                                          {m_pMix, on},
                                                          {m_pMixPassthrough, off}};
    // The order of the table is the order of the calls: in both pairs the working section comes on
    // before its passthrough goes off. A null section or an error ends the sequence there.
    for (const auto& step : steps) {
        if (step.first == nullptr)
            return eResult_InvalidOperation;
        if (EResult r = step.first->SetEnabledUnits(step.second); r != eResult_NoError)
            return r;
    }
    return eResult_NoError;
}

// ---- upmix or fold back
// --------------------------------------------------------------------------

std::list<EHalvionSetting> CRealUpmixModule::GetSettingList() {
    return {kHvSet_HalvionRenderState, kHvSet_DolbyPluginState, kHvSet_UpmixState};
}
const std::list<EHalvionSetting> CRealUpmixModule::SETTING_LIST =
    CRealUpmixModule::GetSettingList();

CRealUpmixModule::CRealUpmixModule(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pRender(render),
      m_pDownmixTo20(FindUpmixSection(engine, "no_upmix_downmix_stage/downmix_To_20_section")),
      m_pDownmixTo51(FindUpmixSection(engine, "no_upmix_downmix_stage/downmix_To_51_section")),
      m_pPassthrough(FindUpmixSection(engine, "no_upmix_downmix_stage/passthrough_section")),
      m_pGainNorm(
          FindUpmixSection(engine, "gain_norm_before_downmix_to_20_stage/passthtough_section")) {}

EErrorHolder CRealUpmixModule::GetStages(std::vector<const char*>* names) {
    names->push_back("no_upmix_downmix_stage");
    names->push_back("gain_norm_before_downmix_to_20_stage");
    return eResult_NoError;
}

EErrorHolder CRealUpmixModule::Update() {
    bool upmix = false;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_UpmixState, upmix); r != eResult_NoError)
        return r;
    // Tested up front because SetGain is called on it directly, whereas Enable copes with null
    // sections. Nothing has been switched yet at this point.
    if (m_pGainNorm == nullptr)
        return eResult_InvalidOperation;
    // The user's wish counts only while Halvion is on and Dolby off; otherwise the case is decided
    // by the channel counts.
    const bool wanted = upmix && upmix_modules_detail::EffectsAllowed(m_pRender);
    const WaveFormatExtensible* in = m_pRender->GetAudioFormatIn();
    const WaveFormatExtensible* out = m_pRender->GetAudioFormatOut();
    EResult r = eResult_NoError;
    // If upmixing is wanted, the second test is skipped and the formats do not matter. The
    // passthrough comes on before the two downmixes go off, so no step leaves all three sections
    // disabled.
    if (wanted || out->nChannels <= in->nChannels) {
        if ((r = Enable(m_pPassthrough, true)) != eResult_NoError)
            return r;
        if ((r = m_pGainNorm->SetGain(1.0f)) != eResult_NoError)
            return r;
        if ((r = Enable(m_pDownmixTo20, false)) != eResult_NoError)
            return r;
        return Enable(m_pDownmixTo51, false);
    }
    // 0x3 is front left and front right. The gain of 1/sqrt(2), about -3 dB, is set before the
    // downmix is enabled, so the downmix does not start at the louder level.
    if (in->dwChannelMask == 0x3) {
        if ((r = m_pGainNorm->SetGain(0.70710677f)) != eResult_NoError)
            return r;
        if ((r = Enable(m_pDownmixTo20, true)) != eResult_NoError)
            return r;
        if ((r = Enable(m_pDownmixTo51, false)) != eResult_NoError)
            return r;
        return Enable(m_pPassthrough, false);
    }
    // 0x3F is 5.1 with back speakers: front pair, centre, low frequency and back pair. The gain
    // returns to 1 because an earlier stereo input may have left it at 0.7071.
    if (in->dwChannelMask == 0x3F) {
        if ((r = m_pGainNorm->SetGain(1.0f)) != eResult_NoError)
            return r;
        if ((r = Enable(m_pDownmixTo51, true)) != eResult_NoError)
            return r;
        if ((r = Enable(m_pDownmixTo20, false)) != eResult_NoError)
            return r;
        return Enable(m_pPassthrough, false);
    }
    return Enable(m_pPassthrough, false);
}

EErrorHolder CRealUpmixModule::SettingChanged(EHalvionSetting id, bool* changed,
                                              EProcessingLoad* load) {
    return upmix_modules_detail::ListChanged(this, SETTING_LIST, id, changed, load);
}

// ---- widening
// ------------------------------------------------------------------------------------

std::list<EHalvionSetting> CWideningModule::GetSettingList() {
    return {kHvSet_HalvionRenderState, kHvSet_DolbyPluginState, kHvSet_StereoWideningState};
}
const std::list<EHalvionSetting> CWideningModule::SETTING_LIST = CWideningModule::GetSettingList();

CWideningModule::CWideningModule(CHalvionQRT* engine, CQRTClientRender* render)
    : AModule(engine, render),
      m_pRender(render),
      m_pWidening(FindUpmixSection(engine, "widening_stage/widening")),
      m_pNoWidening(FindUpmixSection(engine, "widening_stage/no_widening")) {}

EErrorHolder CWideningModule::GetStages(std::vector<const char*>* names) {
    names->push_back("widening_stage");
    return eResult_NoError;
}

EErrorHolder CWideningModule::Update() {
    bool state = false;
    // Without settings neither section is touched.
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_StereoWideningState, state);
        r != eResult_NoError)
        return r;
    // Stereo in and stereo out only.
    const bool active = state && m_pRender->GetAudioFormatIn()->dwChannelMask == 0x3 &&
                        m_pRender->GetAudioFormatOut()->dwChannelMask == 0x3 &&
                        upmix_modules_detail::EffectsAllowed(m_pRender);
    // The two sections get opposite states, so one of them is on after a complete run. If the
    // first call fails, the second is not made and no_widening keeps its state.
    if (EResult r = Enable(m_pWidening, active); r != eResult_NoError)
        return r;
    return Enable(m_pNoWidening, !active);
}

EErrorHolder CWideningModule::SettingChanged(EHalvionSetting id, bool* changed,
                                             EProcessingLoad* load) {
    return upmix_modules_detail::ListChanged(this, SETTING_LIST, id, changed, load);
}

}  // namespace QRTClient
