/*
 * Drives the speaker panel of the surround engine from a small cache. Refresh fills the cache
 * through ReadDeviceState and pushes it to the controls, while the click and slider handlers pick
 * a setter that writes the device property and reports it. SwitchEnable and SwitchChannelCopy flip
 * cached flags, so the cache has to be read before a click is handled. The engine switch also
 * involves other effects, so SwitchEnable adjusts those and then reads everything again.
 */
#include "controlprogram/handlers/effects/AurelSurroundSpeakersHandler.h"

#include <cmath>
#include <string_view>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"

namespace aurel_surround_speakers {

// Every five positions make one code, with both ends clamped. Position 17 gives n = 3 and code 2,
// and position 30 gives n = 6 and code 4.
int AngleCodeFromPosition(float position) {
    const int p = effect_frame::TruncatePosition(position);
    if (p < 5)
        return 0;
    const int n = p / 5;
    const int code = n == 6 ? 4 : n - 1;
    return code > 4 ? 4 : code;
}

// This is not an exact inverse of AngleCodeFromPosition, because a code keeps only the start of
// its step: position 17 becomes code 2 and comes back as 15. Code 4 breaks the step of five and
// comes back as 30, so position 25 returns as 30.
float PositionFromAngleCode(int code) {
    if (code <= 0)
        return 5;
    if (code >= 4)
        return 30;
    return float(5 * (code + 1));
}

namespace aurel_surround_speakers_detail {

const char16_t* const kSpeakersEnable = u"BtnEnableAurelSurroundSpeakers";

const char16_t* const kSpeakersDecorations[] = {u"AurelSurroundSpeakers_ChannelCopySF",
                                                u"Diagram",
                                                u"Aurel_Logo_BW",
                                                u"AurelSurroundSpeakers_Sound_Field_Expansion",
                                                u"AurelSurroundSpeakers_Speaker_Angle",
                                                u"Tick1",
                                                u"Tick2",
                                                u"Tick3",
                                                u"Tick4",
                                                u"Tick5",
                                                u"Tick6",
                                                u"Tick7",
                                                u"AurelSurroundSpeakers_Narrow",
                                                u"AurelSurroundSpeakers_Wide",
                                                u"Angle5",
                                                u"Angle10",
                                                u"Angle15",
                                                u"Angle20",
                                                u"Angle30"};
// Refresh passes the literal 19 with this table, so a name added or removed stops the build here
// until the count is looked at again.
static_assert(sizeof(kSpeakersDecorations) / sizeof(kSpeakersDecorations[0]) == 19);

// Both mode buttons with their captions, handled as one set: Refresh enables them with the engine,
// or hides all four when the mode cannot be read.
const char16_t* const kSpeakersModeControls[] = {u"BtnAurelMusic", u"BtnAurelMusic_Text",
                                                 u"BtnAurelMovie", u"BtnAurelMovie_Text"};

// A null name matches nothing, so the handlers can pass on whatever name they receive.
bool SpeakersIs(const WCHAR* name, const char16_t* wanted) {
    return name && std::u16string_view(name) == wanted;
}

}  // namespace aurel_surround_speakers_detail

}  // namespace aurel_surround_speakers

using namespace aurel_surround_speakers;
using namespace aurel_surround_speakers::aurel_surround_speakers_detail;

CAurelSurroundSpeakersHandler::~CAurelSurroundSpeakersHandler() = default;

// Fills the cache from the device alone. The enabled flag combines two properties: the engine must
// be on and its headphone flag must be 0. With the engine on and the flag 1, the other panel owns
// it and this one shows off.
void CAurelSurroundSpeakersHandler::ReadDeviceState() {
    int value = 0;
    TryReadLive(u"Enable_RIRIRO_HPSPK_LFX", kValueFlag, &value);
    m_cache.enabled = value;
    if (m_cache.enabled) {
        // The engine is this panel's only in speaker mode; an unreadable mode shows it off.
        TryReadLive(u"RIRIRO_HPSPK_USEHP", kValueFlag, &value);
        m_cache.enabled = value == 0 ? 1 : 0;
    }
    // The variable is shared by the reads, so it is zeroed before each one that follows; otherwise
    // a failed read could pass on the previous property's value. A fallback of 0 for the angle
    // shows position 5.
    value = 0;
    TryReadLive(u"Enable_Channel_COPY_LFX", kValueFlag, &value);
    m_cache.channelCopy = value;
    value = 0;
    TryReadLive(u"RIRIRO_HPSPK_SFX", kValueFlag, &value);
    m_cache.soundFieldExpansion = float(value);
    value = 0;
    TryReadLive(u"RIRIRO_HPSPK_SPKANGLE", kValueFlag, &value);
    m_cache.speakerAngle = PositionFromAngleCode(value);
}

// The content is greyed unless the output has exactly two channels, but the controls are filled in
// either case. ReadDeviceState has to come before them, since their check marks, positions and
// enabled state come from the cache.
void CAurelSurroundSpeakersHandler::Refresh() {
    ShowGreyMainContent(ReadChannelCount() != 2 ? TRUE : FALSE);
    ReadDeviceState();
    const BOOL on = m_cache.enabled ? TRUE : FALSE;
    SetCheck(kSpeakersEnable, m_cache.enabled, 0);
    SetVisible(u"Speaker_Diagram_On", on, FALSE);
    SetVisible(u"Speaker_Diagram_Off", !on, FALSE);
    SetCheck(u"ChannelCopy", m_cache.channelCopy, 0);
    SetEnabled(u"ChannelCopy", on);
    SetSliderPos(u"SFExpansion", m_cache.soundFieldExpansion, 0);
    SetEnabled(u"SFExpansion", on);
    SetSliderPos(u"SPKAngle", m_cache.speakerAngle, 0);
    SetEnabled(u"SPKAngle", on);
    SetEnabledAll(kSpeakersDecorations, 19, on);
    int mode = 0;
    if (TryReadLive(u"RIRIRO_HPSPK_MODE", kValueFlag, &mode)) {
        SetEnabledAll(kSpeakersModeControls, 4, on);
        // A mode other than 0 or 1 checks neither button and leaves the group as it was.
        const char16_t* checked =
            mode == 0 ? u"BtnAurelMusic" : (mode == 1 ? u"BtnAurelMovie" : nullptr);
        if (checked) {
            if (auto* radio = Find<CxSkinRadioButton>(checked))
                radio->CheckInGroup(0);
        }
    } else {
        for (const char16_t* name : kSpeakersModeControls)
            SetVisible(name, FALSE, TRUE);
    }
    InvalidatePanel();
}

// Flips the panel's own view of the switch, not the raw property. If the engine is on for
// headphones, the cached flag is 0, so a click writes 1 again and then sets the headphone flag to
// 0, which moves the engine to this panel.
int CAurelSurroundSpeakersHandler::SwitchEnable() {
    m_cache.enabled = m_cache.enabled ? 0 : 1;
    if (WriteValue(u"Enable_RIRIRO_HPSPK_LFX", m_cache.enabled ? 1 : 0, kValueFlag) != 0)
        return 0;
    if (m_cache.enabled) {
        SwitchOffDolbyHPVS();  // Dolby Headphone and surround sensation off, "GFSControl" 1
        WriteValue(u"RIRIRO_HPSPK_USEHP", 0, kValueFlag);
    } else {
        SwitchOffSurround();  // "GFSControl" 0, channel copy off unless the room needs it
        UncheckSpeakerTest();
    }
    // The calls above can change channel copy and the headphone flag as well, so the cache and
    // controls are read anew and all three properties are reported.
    Refresh();
    Report(u"Enable_RIRIRO_HPSPK_LFX", 1);
    Report(u"RIRIRO_HPSPK_USEHP", 1);
    Report(u"Enable_Channel_COPY_LFX", 1);
    return 1;
}

int CAurelSurroundSpeakersHandler::SwitchChannelCopy() {
    m_cache.channelCopy = m_cache.channelCopy ? 0 : 1;
    if (WriteValue(u"Enable_Channel_COPY_LFX", m_cache.channelCopy, kValueFlag) != 0)
        return 0;
    Report(u"Enable_Channel_COPY_LFX", 1);
    return 1;
}

// The device gets the truncated position while the cache keeps the exact one, and only after a
// successful write.
int CAurelSurroundSpeakersHandler::SetSoundFieldExpansion(float position) {
    if (WriteValue(u"RIRIRO_HPSPK_SFX", effect_frame::TruncatePosition(position), kValueFlag) != 0)
        return 0;
    Report(u"RIRIRO_HPSPK_SFX", 0);
    m_cache.soundFieldExpansion = position;
    return 1;
}

// The cache holds the position as dragged until the next ReadDeviceState. A drag to 17 writes code
// 2 and caches 17; the next read replaces it with 15.
int CAurelSurroundSpeakersHandler::SetSpeakerAngle(float position) {
    if (WriteValue(u"RIRIRO_HPSPK_SPKANGLE", AngleCodeFromPosition(position), kValueFlag) != 0)
        return 0;
    Report(u"RIRIRO_HPSPK_SPKANGLE", 0);
    m_cache.speakerAngle = position;
    return 1;
}

int CAurelSurroundSpeakersHandler::IsChanged() {
    int live = 0;
    if (DiffersFromStored(u"Enable_RIRIRO_HPSPK_LFX", kValueFlag, &live))
        return 1;
    // The remaining engine settings are compared only while the engine is on. This is the raw
    // switch, not the cached flag, so a change of owner between the two panels is noticed too.
    if (live != 0) {
        for (const char16_t* name :
             {u"RIRIRO_HPSPK_USEHP", u"Enable_Channel_COPY_LFX", u"RIRIRO_HPSPK_SPKANGLE",
              u"RIRIRO_HPSPK_SFX", u"RIRIRO_HPSPK_MODE"}) {
            if (DiffersFromStored(name, kValueFlag))
                return 1;
        }
    }
    // Compared even with the engine off, because Refresh greys the content by this count.
    return DiffersFromStored(u"DevChannelNumControl", kValueFlag) ? 1 : 0;
}

// Answers 1 only when one of the two switches was written; the speaker test, the settings request
// and the mode buttons answer 0, as does an unknown name.
int CAurelSurroundSpeakersHandler::OnButtonClicked(const WCHAR* name) {
    if (SpeakersIs(name, kSpeakersEnable))
        return SwitchEnable();
    if (SpeakersIs(name, u"ChannelCopy"))
        return SwitchChannelCopy();
    if (SpeakersIs(name, u"BtnSpeakerTest")) {
        RunSpeakerTest();
        return 0;
    }
    // SpeakerFromImageName gives 0 for names it does not know, so the channel is turned back into
    // a name and compared. Without this, "ChannelsSetting" would count as channel 0 and play a
    // sound instead of reaching its own branch below.
    if (name && !ImageNameFromSpeaker(SpeakerFromImageName(name)).empty() &&
        ImageNameFromSpeaker(SpeakerFromImageName(name)) == name) {
        PlaySpeaker(name);
        return 0;
    }
    if (SpeakersIs(name, u"ChannelsSetting")) {
        RequestSettingPanel();
        return 0;
    }
    if (SpeakersIs(name, u"BtnAurelMusic"))
        return SetMode(0);
    if (SpeakersIs(name, u"BtnAurelMovie"))
        return SetMode(1);
    return 0;
}

int CAurelSurroundSpeakersHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    if (SpeakersIs(name, u"SFExpansion"))
        return SetSoundFieldExpansion(value);
    if (SpeakersIs(name, u"SPKAngle"))
        return SetSpeakerAngle(value);
    return 0;
}

void CAurelSurroundSpeakersHandler::InitDefaultSettings(int kind) {
    // The count passed below must match the rows here. Angle code 0 stands for position 5.
    static const effect_frame::DefaultValue kDefaults[] = {
        {u"Enable_RIRIRO_HPSPK_LFX", kValueFlag, 0},
        {u"RIRIRO_HPSPK_USEHP", kValueFlag, 0},
        {u"Enable_Channel_COPY_LFX", kValueFlag, 0},
        {u"RIRIRO_HPSPK_SPKANGLE", kValueFlag, 0},
        {u"RIRIRO_HPSPK_MODE", kValueFlag, 0}};
    effect_frame::WriteDefaultsIfEnableMissing(kind, kDefaults, 5);
}
