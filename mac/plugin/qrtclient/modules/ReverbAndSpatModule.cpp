/*
 * Routes the rendered channels either through virtual surround or through a plain downmix, with
 * optional reverb, by switching sections of the engine's stage graph. The constructor looks the
 * sections up once by path. Each update method then reads the settings afresh, where needed
 * combines them with the client's channel masks and effect states, and writes to a section or its
 * unit, so the methods pass no values to each other. Update runs them all in sequence, while
 * SettingChanged runs those that a changed setting feeds. Room responses take their own way,
 * through filter data sets opened and closed around the change.
 */
#include "mac/plugin/qrtclient/modules/ReverbAndSpatModule.h"

#include <algorithm>
#include <initializer_list>

#include "mac/engine/blocks/BiQuadBlock.h"
#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/common/Log.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/plugin/devices/DeviceManager.h"
#include "mac/plugin/devices/PackedData.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"

using namespace HalvionQRT2;

namespace QRTClient {

namespace reverb_spat_detail {

// The cast is unchecked, so the path must name a stage section. Without an engine the result is
// null, and the update methods test their section pointers for that before using them.
CStageSection* FindSpatSection(CHalvionQRT* engine, const char* path) {
    return engine != nullptr ? static_cast<CStageSection*>(engine->GetStageSection(path)) : nullptr;
}

bool InSpatList(const std::list<EHalvionSetting>& list, EHalvionSetting id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Sections switched in order; the first failure ends the sequence.
EResult Switch(std::initializer_list<std::pair<CStageSection*, bool>> steps) {
    for (const auto& step : steps) {
        // A missing section counts as a failure just like a refused switch. Nothing is rolled
        // back: the steps before the failing one stay switched and the later ones are not tried,
        // so the order of a list decides what state a failure leaves behind.
        if (step.first == nullptr)
            return eResult_InvalidOperation;
        if (EResult r = step.first->SetEnabled(step.second); r != eResult_NoError)
            return r;
    }
    return eResult_NoError;
}

// Converts degrees to radians by pi / 180 and clamps to the range the coordinate type allows, so
// 90 degrees becomes about 1.5708 and an out-of-range setting ends at the nearest limit.
float Azimuth(float degrees) {
    return std::clamp(degrees * 0.017453292f, SphericalCoord::AZIMUTH_MIN,
                      SphericalCoord::AZIMUTH_MAX);
}

// Loads one channel's response into its data set; the previous data stays when it is refused.
void LoadRoomChannel(CHalvionQRT* engine, const char* path, const ImpulseResponse& response) {
    auto* set = static_cast<CFilterDataSet*>(engine->GetFilterDataSet(path));
    // The null test must come first, as the second half calls through the pointer. After a
    // successful HostCallEnter there must be no early return, because HostCallLeave at the end has
    // to match it.
    if (set == nullptr || set->HostCallEnter(true) != eResult_NoError)
        return;
    // Taken before anything changes, so that the data ID in use can be put back if the new one is
    // refused.
    const FilterDataChange previous{set->GetDataID(), static_cast<int32_t>(set->GetSourceType())};
    size_t dataID = 0;
    // Asks for a new buffer instead of writing over the current one, and receives its ID in
    // dataID. The ID saved above can therefore still be named when the change has to be undone.
    if (GatheredCopy::Duplicate(response, set->GetMemBuffer(), eBufferOp_New, &dataID) ==
        eResult_NoError) {
        const FilterDataChange change{dataID, static_cast<int32_t>(set->GetSourceType())};
        if (set->TryProperty(kProp_FilterData, &change, kSense_Origin) != eResult_NoError)
            set->TryProperty(kProp_FilterData, &previous, kSense_Origin);
    }
    // Reached on success, on a refused change and on a failed duplicate alike, and while the host
    // call is still open.
    set->Property_CleanUp();
    set->HostCallLeave(true);
}

}  // namespace reverb_spat_detail

using reverb_spat_detail::FindSpatSection;
using reverb_spat_detail::Switch;

// The settings that decide which sections run, matching what UpdateSpatReverbState reads. Both
// surround states are listed because the render client decides which of the two is current.
std::list<EHalvionSetting> CReverbAndSpatModule::GetSpatReverbSettingList() {
    return {kHvSet_HpVirtualSurroundState, kHvSet_SpkVirtualSurroundState,
            kHvSet_StereoWideningState, kHvSet_ReverbState};
}
std::list<EHalvionSetting> CReverbAndSpatModule::GetChannelPositionSettingList() {
    std::list<EHalvionSetting> list;
    // Walks the enum by value with both ends included, so the channel position ids must stay
    // consecutive; an unrelated id placed between them would join the list.
    for (uint32_t id = kHvSet_ChannelPositionFrontLeft20; id <= kHvSet_ChannelPositionSideRight71;
         ++id)
        list.push_back(static_cast<EHalvionSetting>(id));
    return list;
}
// Both lists are filled during static initialisation, so static initialisers in other source files
// must not count on them being ready.
const std::list<EHalvionSetting> CReverbAndSpatModule::SPAT_REVERB_SETTING_LIST =
    CReverbAndSpatModule::GetSpatReverbSettingList();
const std::list<EHalvionSetting> CReverbAndSpatModule::CHANNEL_POSITION_SETTING_LIST =
    CReverbAndSpatModule::GetChannelPositionSettingList();

// The client must not be null: the update methods use m_pRender without testing it. Section
// pointers may be null, for example when there is no engine, and are kept that way.
CReverbAndSpatModule::CReverbAndSpatModule(CHalvionQRT* engine, CQRTClientRender* render,
                                           bool variant)
    : AModule(engine, render),
      m_pRender(render),
      m_bPassthroughVariant(variant),
      m_pMonoMixSection(FindSpatSection(engine, "mono_mix_reverb_stage/mix_section")),
      m_pDelaySection(FindSpatSection(engine, "delay_mono_reverb_stage/delay_section")),
      m_pGainNormSection(
          FindSpatSection(engine, "gain_normalization_entry_stage/gain_norm_center_sub_section")),
      m_pMixSubCenterSection(FindSpatSection(engine, "mix_sub_center_stage/mix_section")),
      m_pSubCenterPassthroughSection(
          FindSpatSection(engine, "mix_sub_center_stage/passthrough_section")),
      m_pReverbFirSection(FindSpatSection(engine, "reverb_downmix_stage/rev_fir")),
      m_pDownmix20Section(FindSpatSection(engine, "reverb_downmix_stage/downmix_71_to_20_section")),
      m_pDownmix40Section(FindSpatSection(engine, "reverb_downmix_stage/downmix_71_to_40_section")),
      m_pDownmix51Section(FindSpatSection(engine, "reverb_downmix_stage/downmix_71_to_51_section")),
      m_pPassthrough71Section(
          FindSpatSection(engine, "reverb_downmix_stage/passthrough_71_to_71_section")),
      m_pReverbToFrontSection(
          FindSpatSection(engine, "mix_reverb_to_front_stage/mix_reverb_to_front_section")),
      m_pReverbToFrontPassthroughSection(
          FindSpatSection(engine, "mix_reverb_to_front_stage/passthrough_reverb_to_front_section")),
      m_pDyn3DSection(FindSpatSection(engine, "fft_rev_spat_rev_stage/spat_dyn3D_section")),
      m_pFftRevSpatSection(FindSpatSection(engine, "fft_rev_spat_rev_stage/fft_rev_spat")),
      m_pFftRevDownmixSection(FindSpatSection(engine, "fft_rev_spat_rev_stage/fft_rev_downmix")),
      m_pLowpassSection(FindSpatSection(engine, "lowpass_stage/biquad_section")) {
    // Two cascaded low-pass sections at 177 Hz on the subwoofer; only bypassed or not later.
    SBP::BiQuad::UserSettings_Parametric<2> lowpass{};
    // Each section has a Q of 0.7071 and is 3 dB down at its corner, so the two in series are 6 dB
    // down at 177 Hz and fall by about 24 dB per octave above it.
    for (SignalPrimitives::BiQuadParameters& p : lowpass.params)
        p = {SignalPrimitives::BiQuadParameters::eLowPass, 177.0f, 0.70710677f, 0.0f,
             SignalPrimitives::BiQuadParameters::eWidthIsQ};
    if (CSectionUnit* unit = m_pLowpassSection != nullptr ? m_pLowpassSection->GetUnit(0) : nullptr)
        unit->WriteProcessSettings(lowpass);
}

// Appends to the caller's list. The names are string literals, so the pointers stay valid for the
// life of the program. The reduced variant leaves out the mono mix, the delay, the mix of reverb
// to the front and the low-pass.
EErrorHolder CReverbAndSpatModule::GetStages(std::vector<const char*>* names) {
    if (m_bPassthroughVariant) {
        for (const char* s :
             {"gain_normalization_entry_stage", "mix_sub_center_stage", "fft_fwd_spat_rev_stage",
              "reverb_downmix_stage", "fft_rev_spat_rev_stage"})
            names->push_back(s);
    } else {
        for (const char* s :
             {"mono_mix_reverb_stage", "delay_mono_reverb_stage", "gain_normalization_entry_stage",
              "mix_sub_center_stage", "fft_fwd_spat_rev_stage", "reverb_downmix_stage",
              "mix_reverb_to_front_stage", "fft_rev_spat_rev_stage", "lowpass_stage"})
            names->push_back(s);
    }
    return eResult_NoError;
}

// Each step runs only if the one before it succeeded, and the first error is returned. The room
// responses are therefore loaded last, after the routing has been set.
EErrorHolder CReverbAndSpatModule::Update() {
    EResult r = UpdateChannelPosition();
    if (r == eResult_NoError)
        r = UpdateSpatReverbDelay();
    if (r == eResult_NoError)
        r = UpdateReverbGain();
    if (r == eResult_NoError)
        r = UpdateSpatReverbState();
    if (r == eResult_NoError)
        r = UpdateSubwooferLowpassStage();
    if (r != eResult_NoError)
        return r;
    UpdateReverbFilterId();
    return eResult_NoError;
}

EErrorHolder CReverbAndSpatModule::SettingChanged(EHalvionSetting id, bool* changed,
                                                  EProcessingLoad* load) {
    *changed = false;
    // Both states feed the effects test behind the routing and the low-pass, so everything is
    // refreshed and the finer checks below are skipped.
    if (id == kHvSet_HalvionRenderState || id == kHvSet_DolbyPluginState) {
        Update();
        *changed = true;
        *load = eProcessingLoad_Light;
        return eResult_NoError;
    }
    // These branches exclude each other, but the two list checks after them are separate on
    // purpose. A surround or widening setting needs both the low-pass update here and the routing
    // update below; kHvSet_ReverbState matches none of these branches and is caught only by the
    // list.
    if (id == kHvSet_ReverbFilterId) {
        UpdateReverbFilterId();
        *changed = true;
    } else if (id == kHvSet_ReverbDelaySec) {
        UpdateSpatReverbDelay();
        *changed = true;
    } else if (id == kHvSet_ReverbGainDB || id == kHvSet_ReverbGainFactor) {
        UpdateReverbGain();
        *changed = true;
    } else if (id == kHvSet_SpkVirtualSurroundState || id == kHvSet_HpVirtualSurroundState ||
               id == kHvSet_StereoWideningState) {
        UpdateSubwooferLowpassStage();
        *changed = true;
    }
    if (reverb_spat_detail::InSpatList(SPAT_REVERB_SETTING_LIST, id)) {
        UpdateSpatReverbState();
        *changed = true;
    }
    if (reverb_spat_detail::InSpatList(CHANNEL_POSITION_SETTING_LIST, id)) {
        UpdateChannelPosition();
        *changed = true;
    }
    // A room load is heavy: the client ends its pass after it.
    *load = id == kHvSet_ReverbFilterId ? eProcessingLoad_Heavy : eProcessingLoad_Light;
    return eResult_NoError;
}

// Copies the new device's reverb gain factor into the client's settings before calling
// UpdateReverbGain, which reads it from there and not from the device. The routing follows because
// the surround setting it reads is whichever one the render client calls current.
EErrorHolder CReverbAndSpatModule::DeviceChanged(AHalvionSettingsBaseDevice* device) {
    if (device == nullptr || m_pSettings == nullptr)
        return eResult_InvalidOperation;
    float factor = 1.0f;
    if (EResult r = device->ReadSetting(kHvSet_ReverbGainFactor, factor); r != eResult_NoError)
        return r;
    if (EResult r = m_pSettings->WriteSetting(kHvSet_ReverbGainFactor, factor);
        r != eResult_NoError)
        return r;
    UpdateReverbGain();
    UpdateSpatReverbState();
    return eResult_NoError;
}

// Builds a full set of channel directions and writes it to the 3D unit in one go. If a setting
// cannot be read, the record is dropped and the unit keeps its earlier directions.
EErrorHolder CReverbAndSpatModule::UpdateChannelPosition() {
    SBP::Dynamic3DFIR::UserSettings record;
    // Gives all entries a defined position, as the layouts below do not set every one. With
    // stereo, entries 2 to 4 keep this azimuth of 0.
    for (SphericalCoord& c : record.aStreamCoordinates)
        c = SphericalCoord{1.0f, 0.0f, 0.0f};
    float degrees[16] = {};
    EResult r = m_pSettings != nullptr ? eResult_NoError : eResult_InvalidOperation;
    // Reads 16 ids counted up from the first position id, stopping at the first error. The lambda
    // below turns an id back into an index by subtracting that same first id, so the ids it is
    // given must lie within those 16.
    for (int i = 0; i < 16 && r == eResult_NoError; ++i) {
        float v = 0.0f;
        r = m_pSettings->ReadSetting(
            static_cast<EHalvionSetting>(kHvSet_ChannelPositionFrontLeft20 + i), v);
        if (r == eResult_NoError)
            degrees[i] = v;
    }
    auto at = [&](EHalvionSetting id) {
        return reverb_spat_detail::Azimuth(degrees[id - kHvSet_ChannelPositionFrontLeft20]);
    };
    const uint32_t recorded = m_pRender->GetSourceChannelMask();
    const uint32_t in = m_pRender->GetAudioFormatIn()->dwChannelMask;
    SphericalCoord* e = record.aStreamCoordinates;
    e[0].fAzimuth = at(kHvSet_ChannelPositionFrontLeft71);
    e[1].fAzimuth = at(kHvSet_ChannelPositionFrontRight71);
    // Either mask is enough to pick a layout, and stereo is tested first: a stereo source on a 5.1
    // input is placed as stereo. All layouts use the angles of the 71 settings and differ in which
    // entries receive them.
    if (recorded == 0x3 || in == 0x3) {
        e[5].fAzimuth = at(kHvSet_ChannelPositionSideLeft71);
        e[6].fAzimuth = at(kHvSet_ChannelPositionSideRight71);
    } else if (recorded == 0x3F || in == 0x3F) {
        // A 5.1 layout has one surround pair. It goes into entries 3 and 4, which hold the rear
        // pair in the last branch, but at the side angles.
        e[2].fAzimuth = at(kHvSet_ChannelPositionCenter71);
        e[3].fAzimuth = at(kHvSet_ChannelPositionSideLeft71);
        e[4].fAzimuth = at(kHvSet_ChannelPositionSideRight71);
    } else {
        e[2].fAzimuth = at(kHvSet_ChannelPositionCenter71);
        e[3].fAzimuth = at(kHvSet_ChannelPositionRearLeft71);
        e[4].fAzimuth = at(kHvSet_ChannelPositionRearRight71);
        e[5].fAzimuth = at(kHvSet_ChannelPositionSideLeft71);
        e[6].fAzimuth = at(kHvSet_ChannelPositionSideRight71);
    }
    // Without the section there is nothing to write, and the result is that of the settings reads.
    // If those succeeded, Update carries on with its next step.
    if (m_pDyn3DSection == nullptr) {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn",
                    "CQRTClientRender::UpdateChannelPosition() m_pDyn3DSection NULL");
        return r;
    }
    if (r != eResult_NoError) {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn",
                    "CQRTClientRender::UpdateChannelPosition() error on before "
                    "m_pDyn3DSection->GetUnit()->WriteProcessSettings(&userSettings)");
        return r;
    }
    CSectionUnit* unit = m_pDyn3DSection->GetUnit(0);
    return unit != nullptr ? unit->WriteProcessSettings(record) : eResult_InvalidOperation;
}

EErrorHolder CReverbAndSpatModule::UpdateSpatReverbDelay() {
    float delay = 0.0f;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_ReverbDelaySec, delay); r != eResult_NoError)
        return r;
    // The setting is in seconds and is passed on with that unit, so no sample rate is needed here.
    SBP::Delay::UserSettings record{};
    record.delay.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(delay));
    CSectionUnit* unit = m_pDelaySection != nullptr ? m_pDelaySection->GetUnit(0) : nullptr;
    return unit != nullptr ? unit->WriteProcessSettings(record) : eResult_InvalidOperation;
}

EErrorHolder CReverbAndSpatModule::UpdateReverbGain() {
    float gain = 0.0f, factor = 1.0f;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    // Both values are read before either result is looked at; if both reads fail, the error of the
    // factor is the one returned.
    const EResult rg = m_pSettings->ReadSetting(kHvSet_ReverbGainDB, gain);
    const EResult rf = m_pSettings->ReadSetting(kHvSet_ReverbGainFactor, factor);
    const EResult r = rf != eResult_NoError ? rf : rg;
    if (r != eResult_NoError)
        return r;
    if (m_pReverbFirSection == nullptr)
        return eResult_InvalidOperation;
    // The factor scales the decibel value, not the linear gain: -12 dB with a factor of 0.5 gives
    // -6 dB. A factor of 0 thus means 0 dB, which is unchanged level and not silence.
    return m_pReverbFirSection->SetGain(CQRTClient::DbToLin(gain * factor));
}

// Reads all its settings before switching anything, so a failed read leaves the routing as it was.
// It then picks one of two paths and sets the entry gain to suit.
EErrorHolder CReverbAndSpatModule::UpdateSpatReverbState() {
    bool surround = false, widening = false, reverb = false;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    EResult r =
        m_pSettings->ReadSetting(m_pRender->GetCurrentVirtualSurroundStateSetting(), surround);
    if (r == eResult_NoError)
        r = m_pSettings->ReadSetting(kHvSet_StereoWideningState, widening);
    if (r == eResult_NoError)
        r = m_pSettings->ReadSetting(kHvSet_ReverbState, reverb);
    if (r != eResult_NoError)
        return r;
    const uint32_t recorded = m_pRender->GetSourceChannelMask();
    const uint32_t out = m_pRender->GetAudioFormatOut()->dwChannelMask;
    // Virtual surround needs a stereo output. A 5.1 source (0x3F) then qualifies with surround
    // alone, while a stereo source (0x3) needs stereo widening as well.
    const bool spatial = surround && (widening || recorded != 0x3) && out == 0x3;
    const bool effects = m_pRender->GetHalvionState() && !m_pRender->GetDolbyPluginState();
    if (effects && spatial) {
        // The 3D section takes the place of the downmixes, so the 7.1 signal passes through
        // unreduced and each of the three downmix sections is turned off. The sections of this
        // path are enabled before those of the other path are disabled.
        r = Switch({{m_pPassthrough71Section, true},
                    {m_pMixSubCenterSection, true},
                    {m_pReverbToFrontPassthroughSection, true},
                    {m_pDyn3DSection, true},
                    {m_pDownmix20Section, false},
                    {m_pDownmix40Section, false},
                    {m_pDownmix51Section, false},
                    {m_pFftRevDownmixSection, false},
                    {m_pReverbToFrontSection, false},
                    {m_pSubCenterPassthroughSection, false}});
        // On this path the reverb goes through the spatial FFT section, so these three sections
        // follow the reverb setting together and the mix to the front stays off.
        if (r == eResult_NoError)
            r = Switch({{m_pFftRevSpatSection, reverb},
                        {m_pReverbFirSection, reverb},
                        {m_pMonoMixSection, reverb}});
    } else {
        // Exactly one of the four conditions is true for any output mask, so one section feeds the
        // output. For example, 0x33 enables only the 4.0 downmix, and 0x63F matches none of the
        // three and takes the passthrough.
        r = Switch({{m_pDownmix20Section, out == 0x3},
                    {m_pDownmix40Section, out == 0x33},
                    {m_pDownmix51Section, out == 0x3F},
                    {m_pPassthrough71Section, out != 0x3 && out != 0x33 && out != 0x3F}});
        if (r == eResult_NoError)
            r = Switch({{m_pSubCenterPassthroughSection, true},
                        {m_pFftRevDownmixSection, true},
                        {m_pDyn3DSection, false},
                        {m_pMixSubCenterSection, false},
                        {m_pFftRevSpatSection, false}});
        if (r == eResult_NoError) {
            // Without the 3D section the reverb has to be mixed into the front channels. That
            // needs the effects active too; otherwise the passthrough is enabled and the room
            // filter and its mono feed are switched off.
            if (effects && reverb)
                r = Switch({{m_pReverbToFrontPassthroughSection, false},
                            {m_pReverbToFrontSection, true},
                            {m_pReverbFirSection, true},
                            {m_pMonoMixSection, true}});
            else
                r = Switch({{m_pReverbToFrontPassthroughSection, true},
                            {m_pReverbFirSection, false},
                            {m_pMonoMixSection, false},
                            {m_pReverbToFrontSection, false}});
        }
    }
    if (r != eResult_NoError)
        return r;
    // Plain stereo and 4.0 outputs are lowered by about 3 dB, as 0.7071 is 1 / sqrt(2). Other
    // outputs always get 1.0: with 0x3F the first line gives 0.7071, because spatial needs a
    // stereo output, and the next test replaces it.
    float gain = m_pRender->GetHalvionState() && spatial ? 1.0f : 0.70710677f;
    if (out != 0x3 && out != 0x33)
        gain = 1.0f;
    if (m_pGainNormSection == nullptr)
        return eResult_InvalidOperation;
    return m_pGainNormSection->SetGain(gain);
}

EErrorHolder CReverbAndSpatModule::UpdateSubwooferLowpassStage() {
    bool spk = false, hp = false, widening = false;
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    EResult r = m_pSettings->ReadSetting(kHvSet_SpkVirtualSurroundState, spk);
    if (r == eResult_NoError)
        r = m_pSettings->ReadSetting(kHvSet_HpVirtualSurroundState, hp);
    if (r == eResult_NoError)
        r = m_pSettings->ReadSetting(kHvSet_StereoWideningState, widening);
    if (r != eResult_NoError)
        return r;
    // Both surround states were read above; the one that counts is the one the render client names
    // as current, headphones or speakers.
    const bool surround =
        m_pRender->GetCurrentVirtualSurroundStateSetting() == kHvSet_HpVirtualSurroundState ? hp
                                                                                            : spk;
    const uint32_t recorded = m_pRender->GetSourceChannelMask();
    const uint32_t in = m_pRender->GetAudioFormatIn()->dwChannelMask;
    // The filter runs only with the effects active, surround on and neither the source nor the
    // input stereo. A 5.1 source on a 5.1 input with surround on is filtered; the same source on a
    // stereo input is bypassed. Bypass takes the opposite sense, hence the negation.
    const bool processing = m_pRender->GetHalvionState() && !m_pRender->GetDolbyPluginState() &&
                            surround && (widening || recorded != 0x3) && in != 0x3 &&
                            recorded != 0x3;
    CSectionUnit* unit = m_pLowpassSection != nullptr ? m_pLowpassSection->GetUnit(0) : nullptr;
    return unit != nullptr ? unit->Bypass(!processing) : eResult_InvalidOperation;
}

EErrorHolder CReverbAndSpatModule::UpdateReverbFilterId() {
    // Room 6 is the choice when there is no settings store to read from.
    long id = 6;
    if (m_pSettings != nullptr)
        m_pSettings->ReadSetting(kHvSet_ReverbFilterId, id);
    using namespace HalvionSettings::ReverbFilterDatabase;
    const EReverbFilterId room = Long2EReverbFilterId(id);
    ReverbFilterSet set(room);
    // Having no engine is not an error here: there are no data sets to fill, so the call ends with
    // success.
    if (m_pQRT == nullptr)
        return eResult_NoError;
    // Each ear has its own data set and is loaded by its own call, with its own fallback.
    // LoadRoomChannel returns nothing, so a refused load does not show in this method's result.
    reverb_spat_detail::LoadRoomChannel(
        m_pQRT, "reverb_downmix_stage/rev_fir/reverb_left/reverbL/FIRBase", set.m_left);
    reverb_spat_detail::LoadRoomChannel(
        m_pQRT, "reverb_downmix_stage/rev_fir/reverb_right/reverbR/FIRBase", set.m_right);
    return eResult_NoError;
}

}  // namespace QRTClient
