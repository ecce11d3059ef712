/*
 * Runs two upmix panels from one shared mechanism, with a Vocabulary for each that supplies
 * property names, control names and defaults. Clicks and slider moves go through the derived
 * handlers into DoSwitchEnable, DoSetMode, DoSetSlider and DoReset, which write to the device.
 * UpdateControls then sets the controls from fresh device reads, so a write has to come before it.
 * UpdateShape works differently: it takes its numbers from the two sliders on the panel, so they
 * must be in place before it runs.
 */
#include "controlprogram/handlers/effects/UpmixHandlers.h"

#include <cmath>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/controls/SkinShape.h"
#include "controlprogram/skin/controls/SkinSlider.h"

namespace upmix_handlers {

// With a bound of 7 and a position of 3, the plain fan opens to 3 * 80 / 7 + 10 = 44.28, cut to 44
// degrees, and the inverted one to 4 * 80 / 7 + 10 = 55.7, cut to 55. For positions from 0 to the
// bound the result stays between 10 and 90.
bool FanAngle(float p, int max, bool inverted, int* degrees) {
    // The bound is a divisor and the quotient becomes an integer, so a zero bound or a position
    // that is not a number has to stop here, with the output untouched.
    if (max <= 0 || std::isnan(p))
        return false;
    const float open = inverted ? float(max) - p : p;
    *degrees = effect_frame::TruncatePosition(open * 80.0f / float(max) + 10.0f);
    return true;
}

// Runs against the slider: position 0 gives 1.0, half the bound gives 0.5 and the bound itself
// gives 0.
bool GradientCenter(float p, int max, double* centre) {
    if (max <= 0 || std::isnan(p))
        return false;
    *centre = (double(max) - double(p)) / double(max);
    return true;
}

namespace upmix_handlers_detail {

// The order of the first two entries matters: IsControlEnabled and UpdateControls take entry 0 as
// the enable button and entry 1 as the logo. The rest are only walked through.
const char16_t* const kPLIIxNames[] = {
    u"BtnEnableDolby_PLIIx", u"ProLogic_Logo", u"BtnMusicMode", u"BtnMovieMode", u"CenterGain",
    u"Dimension",  u"BtnReset",   u"Fan",        u"Shape",      u"BtnPanorama", u"Panorama",
    u"FanNarrow",  u"FanWide",    u"CircleFront", u"CircleBack", u"Circle",     u"Speaker_L",
    u"Speaker_C",  u"Speaker_W",  u"Speaker_R",  u"Speaker_Ls", u"Speaker_Rs", u"Speaker_Lb",
    u"Speaker_Rb", u"Speaker_Head"};
// The same number is written by hand as nameCount in the vocabulary below, and UpdateControls
// loops up to it; a name added here has to raise both.
static_assert(sizeof(kPLIIxNames) / sizeof(kPLIIxNames[0]) == 25);

const char16_t* const kNeoPCNames[] = {
    u"BtnEnableDTSNeoPC", u"NeoPC_Logo", u"BtnMusicMode", u"BtnMovieMode", u"CenterGain",
    u"Dimension",  u"BtnReset",   u"Fan",        u"Shape",      u"FanNarrow",  u"FanWide",
    u"CircleFront", u"CircleBack", u"Circle",    u"Speaker_L",  u"Speaker_C",  u"Speaker_W",
    u"Speaker_R",  u"Speaker_Ls", u"Speaker_Rs", u"Speaker_Lb", u"Speaker_Rb", u"Speaker_Head"};
static_assert(sizeof(kNeoPCNames) / sizeof(kNeoPCNames[0]) == 23);

const Vocabulary kPLIIx = {u"Enable_PLIIX_LFX",
                           u"PLIIX_MODE",
                           u"PLIIX_SLIDER_CENTERWIDTH",
                           u"PLIIX_SLIDER_DIMENSION",
                           u"PLIIX_PANORAMA",
                           kPLIIxNames,
                           25,
                           4,
                           false};
// The null panorama makes UpdateControls, IsChanged and WriteDefaults pass over that setting.
const Vocabulary kNeoPC = {u"Enable_NEOPC_LFX",
                           u"NEOPC_MODE",
                           u"NEOPC_SLIDER_CENTERGAIN",
                           u"NEOPC_SLIDER_DIMENSION",
                           nullptr,
                           kNeoPCNames,
                           23,
                           5,
                           true};

constexpr int kDimensionDefault = 7;

bool UpmixIs(const WCHAR* name, const char16_t* wanted) {
    return name && wanted && std::u16string_view(name) == wanted;
}

}  // namespace upmix_handlers_detail

}  // namespace upmix_handlers

using namespace upmix_handlers;
using namespace upmix_handlers::upmix_handlers_detail;

CUpmixHandler::CUpmixHandler(const Vocabulary& words) : m_words(words) {}

// Works in three tiers: the enable button can be used at any time, the logo and the mode buttons
// need the effect on, and the other controls also need music mode, which is mode 1. A failed read
// of either property counts as off.
int CUpmixHandler::IsControlEnabled(const WCHAR* name) {
    // Must come before the device read, or an effect that is off could not be switched on again
    // from the panel.
    if (UpmixIs(name, m_words.names[0]))
        return 1;
    int enable = 0;
    if (!TryReadLive(m_words.enable, kValueFlag, &enable) || enable == 0)
        return 0;
    if (UpmixIs(name, m_words.names[1]) || UpmixIs(name, u"BtnMusicMode") || UpmixIs(name, u"BtnMovieMode"))
        return enable;
    int mode = 0;
    return TryReadLive(m_words.mode, kValueFlag, &mode) && mode == 1 ? 1 : 0;
}

void CUpmixHandler::UpdateControls(int setEnableCheck, int repaint) {
    // One local for every read: a failed read leaves the value of the read before it.
    int value = 0;
    // DoSwitchEnable and DoSetMode pass 0 here, which leaves the check of the enable button as it
    // is; Refresh passes 1.
    if (setEnableCheck == 1 && FindControl(m_words.names[0])) {
        TryReadLive(m_words.enable, kValueFlag, &value);
        SetCheck(m_words.names[0], value, repaint);
    }
    // Starts at 1 because entry 0, the enable button, was dealt with above.
    for (int i = 1; i < m_words.nameCount; ++i)
        UpdateControlState(m_words.names[i], repaint);
    // Any mode other than 1 selects the movie button; if the read fails, the radio group keeps its
    // choice.
    if (TryReadLive(m_words.mode, kValueFlag, &value)) {
        const char16_t* checked = value == 1 ? u"BtnMusicMode" : u"BtnMovieMode";
        if (auto* radio = Find<CxSkinRadioButton>(checked))
            radio->CheckInGroup(0);
    }
    if (auto* slider = Find<IxSkinSlider>(u"CenterGain")) {
        TryReadLive(m_words.centre, kValueFlag, &value);
        slider->SetPos(float(value), 0);
    }
    if (auto* slider = Find<IxSkinSlider>(u"Dimension")) {
        TryReadLive(m_words.dimension, kValueFlag, &value);
        slider->SetPos(float(value), 0);
    }
    // Has to follow both SetPos calls, since the fan and the gradient are worked out from the
    // slider positions.
    UpdateShape(0);
    if (m_words.panorama && FindControl(u"BtnPanorama")) {
        TryReadLive(m_words.panorama, kValueFlag, &value);
        SetCheck(u"BtnPanorama", value, 0);
    }
    if (repaint == 1 && m_pPanel) {
        if (auto* ctrl = dynamic_cast<CxSkinCtrl*>(m_pPanel))
            ctrl->Redraw(0);
        else
            m_pPanel->Invalidate(0);
    }
}

void CUpmixHandler::UpdateShape(int repaint) {
    // A bound of 0 or less from the layout leaves the drawing as it is.
    auto* centre = Find<IxSkinSlider>(u"CenterGain");
    CxSkinCtrl* fan = FindControl(u"Fan");
    int degrees = 0;
    // The angle is only stored here; a redraw comes from the shape below or from the caller.
    if (centre && fan && FanAngle(centre->GetPos(), centre->GetMax(), m_words.invertedFan, &degrees))
        fan->SetSectorAngle(degrees, FALSE);
    auto* dimension = Find<IxSkinSlider>(u"Dimension");
    auto* shape = Find<CxSkinShape>(u"Shape");
    double offset = 0;
    if (dimension && shape && GradientCenter(dimension->GetPos(), dimension->GetMax(), &offset))
        shape->SetGradientCenter(offset);
    if (repaint == 1 && shape)
        shape->Redraw(0);
}

void CUpmixHandler::Refresh() {
    short channels = 0;
    void* out = &channels;
    // The size 2 matches the short. If the read fails, channels stays 0 and the panel is treated
    // like a stereo one.
    GetDriverInstance()->GetProperty(u"DevChannelNumControl", &out, kValueFlag, 2, nullptr, 0, 0,
                                     1, kCopyLive);
    ShowMainContent(channels > 2 ? TRUE : FALSE);
    // The panel needs more than two channels: 2 hides the main content and skips the device reads,
    // 6 shows it and fills it in.
    if (channels > 2)
        UpdateControls(1, 0);
    InvalidatePanel();
}

int CUpmixHandler::IsChanged() {
    int live = 0;
    if (DiffersFromStored(m_words.enable, kValueFlag, &live))
        return 1;
    // While the effect is off and its switch is unchanged, differences in the other settings do
    // not count as a change.
    if (live == 0)
        return 0;
    const char16_t* rest[] = {m_words.mode, m_words.panorama, m_words.centre, m_words.dimension};
    for (const char16_t* name : rest) {
        if (name && DiffersFromStored(name, kValueFlag))
            return 1;
    }
    return 0;
}

int CUpmixHandler::OnSliderChanged(const WCHAR* name, float value, int done) {
    const int position = effect_frame::TruncatePosition(value);
    // A move still under way writes each position to the device but reports nothing; only the
    // final call, with done equal to 1, also reports.
    const int notify = done == 1 ? 1 : 0;
    if (UpmixIs(name, u"CenterGain"))
        SetCentre(position, notify);
    else if (UpmixIs(name, u"Dimension"))
        SetDimensionValue(position, notify);
    // Reads the slider positions again instead of using the value passed in, and runs for any
    // slider name.
    UpdateShape(1);
    return 1;
}

int CUpmixHandler::DoSwitchEnable() {
    int value = 0;
    // A failed read counts as off, so the click then switches the effect on.
    const int now = TryReadLive(m_words.enable, kValueFlag, &value) && value != 0 ? 0 : 1;
    WriteValue(m_words.enable, now, kValueFlag);
    // The other effects are switched off only when this one goes on; switching it off brings none
    // of them back.
    if (now == 1)
        SwitchOffOthers();
    UpdateControls(0, 0);
    InvalidatePanel();
    Report(m_words.enable, 1);
    return 1;
}

int CUpmixHandler::DoSetMode(int mode) {
    WriteValue(m_words.mode, mode, kValueFlag);
    UpdateControls(0, 0);
    InvalidatePanel();
    Report(m_words.mode, 0);
    return 1;
}

// The shared end of both sliders, reached through SetCentre or SetDimensionValue and the derived
// class's own setter. A failed write returns 0 and skips the report.
int CUpmixHandler::DoSetSlider(const WCHAR* property, int value, int notify) {
    if (WriteValue(property, value, kValueFlag) != 0)
        return 0;
    if (notify)
        Report(property, 0);
    return 1;
}

int CUpmixHandler::DoReset() {
    // The sliders move first and the device is written after, with UpdateShape last because it
    // reads the sliders. The enable switch and the mode keep their values.
    SetSliderPos(u"CenterGain", float(m_words.centreDefault), 1);
    SetSliderPos(u"Dimension", float(kDimensionDefault), 1);
    SetCentre(m_words.centreDefault, 1);
    SetDimensionValue(kDimensionDefault, 1);
    UpdateShape(1);
    return 1;
}

void CUpmixHandler::WriteDefaults(int kind, const Vocabulary& words) {
    const effect_frame::DefaultValue all[] = {
        {words.enable, kValueFlag, 0},
        {words.mode, kValueFlag, 0},
        {words.panorama, kValueFlag, 0},
        {words.centre, kValueFlag, words.centreDefault},
        {words.dimension, kValueFlag, kDimensionDefault},
    };
    effect_frame::DefaultValue values[5];
    int count = 0;
    for (const effect_frame::DefaultValue& v : all) {
        // Drops settings without a name, so the writer gets five values for Pro Logic IIx and four
        // for Neo:PC. The enable switch stays first in both.
        if (v.name)
            values[count++] = v;
    }
    effect_frame::WriteDefaultsIfEnableMissing(kind, values, count);
}

// Pro Logic IIx.

CSpeakerDolbyPLIIxHandler::CSpeakerDolbyPLIIxHandler() : CUpmixHandler(kPLIIx) {
    m_strName = u"SpeakerDolbyPLIIx";
}

CSpeakerDolbyPLIIxHandler::~CSpeakerDolbyPLIIxHandler() = default;

// A null or unknown name matches nothing, because UpmixIs tests for null, and the click is still
// answered with 1.
int CSpeakerDolbyPLIIxHandler::OnButtonClicked(const WCHAR* name) {
    if (UpmixIs(name, u"BtnEnableDolby_PLIIx"))
        SwitchEnable();
    else if (UpmixIs(name, u"BtnMusicMode"))
        SetMusicMode();
    else if (UpmixIs(name, u"BtnMovieMode"))
        SetMovieMode();
    else if (UpmixIs(name, u"BtnPanorama"))
        SwitchPanorama();
    else if (UpmixIs(name, u"BtnReset"))
        Reset();
    else if (UpmixIs(name, u"ChannelsSetting"))
        RequestSettingPanel();
    return 1;
}

int CSpeakerDolbyPLIIxHandler::SwitchEnable() {
    return DoSwitchEnable();
}

// Called by DoSwitchEnable after this effect has been written as on.
void CSpeakerDolbyPLIIxHandler::SwitchOffOthers() {
    SwitchOffNeoPCChannelCopy();
}

int CSpeakerDolbyPLIIxHandler::SwitchPanorama() {
    int value = 0;
    // As with the main switch, a failed read counts as off and leads to 1.
    const int now = TryReadLive(kPLIIx.panorama, kValueFlag, &value) && value != 0 ? 0 : 1;
    SetPanorama(now, 0);
    return 1;
}

void CSpeakerDolbyPLIIxHandler::SetPanorama(int value, int repaint) {
    WriteValue(kPLIIx.panorama, value, kValueFlag);
    Report(kPLIIx.panorama, 0);
    SetCheck(u"BtnPanorama", value, repaint);
}

// Mode 1 is also what IsControlEnabled asks for before it enables the sliders.
int CSpeakerDolbyPLIIxHandler::SetMusicMode() {
    return DoSetMode(1);
}

int CSpeakerDolbyPLIIxHandler::SetMovieMode() {
    return DoSetMode(0);
}

int CSpeakerDolbyPLIIxHandler::SetCenterWidth(int value, int notify) {
    return DoSetSlider(kPLIIx.centre, value, notify);
}

int CSpeakerDolbyPLIIxHandler::SetDimension(int value, int notify) {
    return DoSetSlider(kPLIIx.dimension, value, notify);
}

int CSpeakerDolbyPLIIxHandler::Reset() {
    DoReset();
    // Panorama is outside the shared DoReset because Neo:PC has no such setting.
    SetPanorama(0, 1);
    return 1;
}

void CSpeakerDolbyPLIIxHandler::InitDefaultSettings(int kind) {
    WriteDefaults(kind, kPLIIx);
}

// Neo:PC.

CSpeakerDTSNeoPCHandler::CSpeakerDTSNeoPCHandler() : CUpmixHandler(kNeoPC) {
    m_strName = u"SpeakerDTSNeoPC";
}

CSpeakerDTSNeoPCHandler::~CSpeakerDTSNeoPCHandler() = default;

int CSpeakerDTSNeoPCHandler::OnButtonClicked(const WCHAR* name) {
    if (UpmixIs(name, u"BtnEnableDTSNeoPC"))
        SwitchEnable();
    else if (UpmixIs(name, u"BtnMusicMode"))
        SetMusicMode();
    else if (UpmixIs(name, u"BtnMovieMode"))
        SetMovieMode();
    else if (UpmixIs(name, u"BtnReset"))
        Reset();
    else if (UpmixIs(name, u"ChannelsSetting"))
        RequestSettingPanel();
    return 1;
}

int CSpeakerDTSNeoPCHandler::SwitchEnable() {
    return DoSwitchEnable();
}

// The counterpart of the Pro Logic IIx version, so the two upmixers are not left on together by a
// click.
void CSpeakerDTSNeoPCHandler::SwitchOffOthers() {
    SwitchOffPLIIxChannelCopy();
}

int CSpeakerDTSNeoPCHandler::SetMusicMode() {
    return DoSetMode(1);
}

int CSpeakerDTSNeoPCHandler::SetMovieMode() {
    return DoSetMode(0);
}

int CSpeakerDTSNeoPCHandler::SetCenterGain(int value, int notify) {
    return DoSetSlider(kNeoPC.centre, value, notify);
}

int CSpeakerDTSNeoPCHandler::SetDimension(int value, int notify) {
    return DoSetSlider(kNeoPC.dimension, value, notify);
}

int CSpeakerDTSNeoPCHandler::Reset() {
    return DoReset();
}

void CSpeakerDTSNeoPCHandler::InitDefaultSettings(int kind) {
    WriteDefaults(kind, kNeoPC);
}
