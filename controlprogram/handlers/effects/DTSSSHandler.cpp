/*
 * Ties each control of the panel to one device property: clicks and slider moves choose a setter,
 * which writes and reports, and Refresh fills the controls through the getters. Three settings
 * reach further than their own control. The enable switch turns competing headphone effects off,
 * the speaker or headphone choice swaps the diagram and updates two canvases, and dialog clarity
 * enables its gain canvas.
 */
#include "controlprogram/handlers/effects/DTSSSHandler.h"

#include <string_view>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"

namespace dtsss_handler {

// False for a null name, so callers need no check of their own.
bool DTSSSIs(const WCHAR* name, const char16_t* wanted) {
    return name && std::u16string_view(name) == wanted;
}

}  // namespace dtsss_handler

using dtsss_handler::DTSSSIs;

CDTSSSHandler::~CDTSSSHandler() = default;

int CDTSSSHandler::WriteAndReport(const WCHAR* name, int value) {
    const int result = WriteValue(name, value, kValueFlag);
    Report(name, 0);
    return result;
}

// The cast gives null both for a missing panel and for one of another type, and either case falls
// back to InvalidatePanel.
void CDTSSSHandler::RedrawPanel() {
    if (auto* panel = dynamic_cast<CxSkinCtrl*>(m_pPanel))
        panel->Redraw(0);
    else
        InvalidatePanel();
}

// Like the getters below, this asks the device at each call. Code that bases several decisions on
// one value should read it once and keep it, as UpdateModeControls does.
int CDTSSSHandler::GetEnable() {
    return ReadLive(u"Enable_SURRSENS_LFX", kValueFlag);
}
int CDTSSSHandler::GetUseHeadphone() {
    return ReadLive(u"Enable_SURRSENS_USEHP", kValueFlag);
}
int CDTSSSHandler::GetContentType() {
    return ReadLive(u"SURRSENS_CONTENTTYPE", kValueFlag);
}
int CDTSSSHandler::GetExpansionFactor() {
    return ReadLive(u"SURRSENS_EXPFACTOR", kValueFlag);
}
int CDTSSSHandler::GetSpeakerAngle() {
    return ReadLive(u"SURRSENS_SPEAKERANGLE", kValueFlag);
}
int CDTSSSHandler::GetMixLFE() {
    return ReadLive(u"SURRSENS_MIXLFE", kValueFlag);
}
int CDTSSSHandler::GetDialogClarity() {
    return ReadLive(u"ENABLE_SURRSENS_DIALOGCLARITY", kValueFlag);
}
int CDTSSSHandler::GetDialogClarityGain() {
    return ReadLive(u"SURRSENS_DIALOGCLARITY_GAIN", kValueFlag);
}

// The controls are updated even after a failed write. UpdateModeControls reads the mode back
// instead of using the value given here, so the diagrams follow what the device holds.
int CDTSSSHandler::SetUseHeadphone(int value) {
    const int result = WriteAndReport(u"Enable_SURRSENS_USEHP", value);
    UpdateModeControls(1);
    return result;
}
int CDTSSSHandler::SetContentType(int value) {
    return WriteAndReport(u"SURRSENS_CONTENTTYPE", value);
}
int CDTSSSHandler::SetExpansionFactor(int value) {
    return WriteAndReport(u"SURRSENS_EXPFACTOR", value);
}
// The slider position is stored as it is, without the angle codes that the surround engine's
// speaker panel uses: position 15 is written as 15.
int CDTSSSHandler::SetSpeakerAngle(int value) {
    return WriteAndReport(u"SURRSENS_SPEAKERANGLE", value);
}
// The value can be a button's check state, so any nonzero value is stored as 1.
int CDTSSSHandler::SetMixLFE(int value) {
    return WriteAndReport(u"SURRSENS_MIXLFE", value ? 1 : 0);
}
int CDTSSSHandler::SetDialogClarityGain(int value) {
    return WriteAndReport(u"SURRSENS_DIALOGCLARITY_GAIN", value);
}

// Unlike the setters built on WriteAndReport, this one stops at a failed write: nothing is
// reported and the gain canvas keeps its state, so the gain follows only a setting the device
// accepted.
int CDTSSSHandler::SetDialogClarity(int value) {
    const int result = WriteValue(u"ENABLE_SURRSENS_DIALOGCLARITY", value ? 1 : 0, kValueFlag);
    if (result != 0)
        return result;
    SetEnabled(u"CanvasDTSVoiceClarityGain", value ? TRUE : FALSE, TRUE);
    Report(u"ENABLE_SURRSENS_DIALOGCLARITY", 0);
    return 0;
}

// The new state is the opposite of what the device holds now, not of what the button shows: a live
// 0 writes 1, any other value writes 0.
int CDTSSSHandler::SwitchEnable() {
    const int now = GetEnable() == 0 ? 1 : 0;
    const int result = WriteValue(u"Enable_SURRSENS_LFX", now, kValueFlag);
    if (result != 0)
        return result;
    // Done only after the write succeeded, so a failed attempt to switch on leaves the other
    // headphone effects running.
    if (now)
        SwitchOffHeadphoneFx();  // Dolby Headphone and the surround engine off
    SetCheck(u"EnableDTSSS", now, 0);
    SetEnabled(u"CanvasEnableDTSSS", now ? TRUE : FALSE);
    Report(u"Enable_SURRSENS_LFX", 1);
    RedrawPanel();
    return 0;
}

// Expansion and speaker angle are available only in speaker mode, so both canvases follow the live
// headphone flag; other names are enabled. UpdateModeControls updates the same two canvases when
// the mode changes, so keep the two lists alike.
int CDTSSSHandler::IsControlEnabled(const WCHAR* name) {
    if (DTSSSIs(name, u"CanvasExpanFactor") || DTSSSIs(name, u"CanvasSpeakerAngle"))
        return GetUseHeadphone() == 0 ? 1 : 0;
    return 1;
}

// The mode is read once for both diagrams, so exactly one of them is set visible. Pass 0 for
// repaint when the caller redraws the panel itself.
void CDTSSSHandler::UpdateModeControls(int repaint) {
    const int headphone = GetUseHeadphone();
    SetVisible(u"DiagramSpeaker", headphone == 0 ? TRUE : FALSE, FALSE);
    SetVisible(u"DiagramHeadphone", headphone != 0 ? TRUE : FALSE, FALSE);
    UpdateControlState(u"CanvasExpanFactor", FALSE);
    UpdateControlState(u"CanvasSpeakerAngle", FALSE);
    if (repaint)
        RedrawPanel();
}

// With any channel count other than 2 the main content is hidden and no setting is read.
void CDTSSSHandler::Refresh() {
    const short channels = ReadChannelCount();
    ShowMainContent(channels == 2 ? TRUE : FALSE);
    if (channels == 2) {
        const int on = GetEnable();
        SetCheck(u"EnableDTSSS", on, 0);
        SetEnabled(u"CanvasEnableDTSSS", on ? TRUE : FALSE);
        if (auto* radio =
                Find<CxSkinRadioButton>(GetUseHeadphone() ? u"ModeHeadphone" : u"ModeSpeaker"))
            radio->CheckInGroup(0);
        // No repaint here, because the whole panel is invalidated at the end.
        UpdateModeControls(0);
        // Any nonzero type counts as music, in line with the 0 for movie and 1 for music that
        // OnButtonClicked writes.
        if (auto* radio = Find<CxSkinRadioButton>(GetContentType() ? u"ContentTypeMusic"
                                                                   : u"ContentTypeMovie"))
            radio->CheckInGroup(0);
        const int clarity = GetDialogClarity();
        SetCheck(u"DTSVoiceClarity", clarity, 0);
        SetEnabled(u"CanvasDTSVoiceClarityGain", clarity ? TRUE : FALSE);
        SetCheck(u"MixLFEChanneltoOutput", GetMixLFE(), 0);
        SetSliderPos(u"DTSVoiceClarityGain", float(GetDialogClarityGain()), 0);
        SetSliderPos(u"SoundStageExpansionFactor", float(GetExpansionFactor()), 0);
        SetSliderPos(u"PhysicalSpeakerAngle", float(GetSpeakerAngle()), 0);
    }
    // Needed for every channel count, since the content may just have been shown or hidden.
    InvalidatePanel();
}

int CDTSSSHandler::IsChanged() {
    int live = 0;
    if (DiffersFromStored(u"Enable_SURRSENS_LFX", kValueFlag, &live))
        return 1;
    // While the effect is off, differences in its other settings do not count as a change.
    if (live == 0)
        return 0;
    for (const char16_t* name :
         {u"SURRSENS_CONTENTTYPE", u"SURRSENS_EXPFACTOR", u"ENABLE_SURRSENS_DIALOGCLARITY",
          u"SURRSENS_DIALOGCLARITY_GAIN", u"SURRSENS_SPEAKERANGLE", u"SURRSENS_MIXLFE",
          u"Enable_SURRSENS_USEHP"}) {
        if (DiffersFromStored(name, kValueFlag))
            return 1;
    }
    return 0;
}

// Answers 1 for a known name whatever came of the write, and 0 for an unknown one. The setters'
// result codes are dropped here.
int CDTSSSHandler::OnButtonClicked(const WCHAR* name) {
    if (DTSSSIs(name, u"EnableDTSSS"))
        SwitchEnable();
    else if (DTSSSIs(name, u"ModeSpeaker"))
        SetUseHeadphone(0);
    else if (DTSSSIs(name, u"ModeHeadphone"))
        SetUseHeadphone(1);
    else if (DTSSSIs(name, u"ContentTypeMovie"))
        SetContentType(0);
    else if (DTSSSIs(name, u"ContentTypeMusic"))
        SetContentType(1);
    else if (DTSSSIs(name, u"DTSVoiceClarity")) {
        // The wanted state comes from the button's own check mark, whereas SwitchEnable works from
        // the device. If the button is not found nothing is written, yet the click still counts as
        // handled.
        if (auto* button = Find<IxSkinButton>(u"DTSVoiceClarity"))
            SetDialogClarity(button->GetCheck());
    } else if (DTSSSIs(name, u"MixLFEChanneltoOutput")) {
        if (auto* button = Find<IxSkinButton>(u"MixLFEChanneltoOutput"))
            SetMixLFE(button->GetCheck());
    } else if (DTSSSIs(name, u"ChannelsSetting"))
        RequestSettingPanel();
    else
        return 0;
    return 1;
}

// Passes on the setter's code, where 0 is success. An unknown name gives 0 too, so the result does
// not tell the two apart.
int CDTSSSHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    const int position = effect_frame::TruncatePosition(value);
    if (DTSSSIs(name, u"SoundStageExpansionFactor"))
        return SetExpansionFactor(position);
    if (DTSSSIs(name, u"PhysicalSpeakerAngle"))
        return SetSpeakerAngle(position);
    if (DTSSSIs(name, u"DTSVoiceClarityGain"))
        return SetDialogClarityGain(position);
    return 0;
}

void CDTSSSHandler::InitDefaultSettings(int kind) {
    // The count of 8 below must match these rows. The defaults amount to speaker mode, movie
    // content and the effect off; the angle starts at 5 because this property holds the position
    // itself.
    static const effect_frame::DefaultValue kDefaults[] = {
        {u"Enable_SURRSENS_LFX", kValueFlag, 0},
        {u"Enable_SURRSENS_USEHP", kValueFlag, 0},
        {u"SURRSENS_CONTENTTYPE", kValueFlag, 0},
        {u"SURRSENS_EXPFACTOR", kValueFlag, 0},
        {u"ENABLE_SURRSENS_DIALOGCLARITY", kValueFlag, 0},
        {u"SURRSENS_DIALOGCLARITY_GAIN", kValueFlag, 0},
        {u"SURRSENS_MIXLFE", kValueFlag, 0},
        {u"SURRSENS_SPEAKERANGLE", kValueFlag, 5}};
    effect_frame::WriteDefaultsIfEnableMissing(kind, kDefaults, 8);
}
