/*
 * Drives two independent effects, key shift and vocal cancel, through four device properties that
 * are mirrored in member fields. Refresh reads the properties into the fields and UpdateControls
 * paints the panel from them. Clicks and slider moves go the other way: the property is written
 * first, and the controls and the report follow only if the write returned 0. IsChanged compares
 * the device with the stored settings and does not use the fields. The derived classes at the end
 * change only the handler's name.
 */
#include "controlprogram/handlers/effects/KaraokeHandler.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/Utility.h"

namespace karaoke_handler_detail {

constexpr const char16_t* kKeyShiftEnable = u"Enable_KEYSHIFT_GFX";
constexpr const char16_t* kVocalCancelEnable = u"Enable_VOCALCANCEL_GFX";
constexpr const char16_t* kKeyShiftLevel = u"KEYSHIFT_LEVEL";
constexpr const char16_t* kVocalCancelLevel = u"VOCALCANCEL_LEVEL";

// The family's controls in pairs: key shift side, vocal cancel side.
constexpr int kPairCount = 10;
// Index is pair * 2 + side, so the order of the rows matters: swapping two rows would send one
// side's state to the other side's control. For example, Control(2, 1) is entry 5,
// VocalCancelValue, and Control(9, 0) is entry 18, High.
const char16_t* const kControls[kPairCount * 2] = {
    u"BtnEnableKeyShifting",
    u"BtnEnableVocalCanellation",
    u"KeyShifting",
    u"VocalCanellation",
    u"KeyShiftValue",
    u"VocalCancelValue",
    u"Tick1",
    u"Tick6",
    u"Tick2",
    u"Tick7",
    u"Tick3",
    u"Tick8",
    u"Tick4",
    u"Tick9",
    u"Tick5",
    u"Tick10",
    u"Low",
    u"Voice",
    u"High",
    u"NoVoice",
};

// The controls of one side: switch 0, slider 1, value 2, the scale from 1 on.
const char16_t* Control(int pair, int side) {
    return kControls[pair * 2 + side];
}

}  // namespace karaoke_handler_detail

using namespace karaoke_handler_detail;

CKaraokeHandler::CKaraokeHandler() {
    m_strName = u"KaraokeHandler";
}

CKaraokeHandler::~CKaraokeHandler() = default;

// Each read stands alone and its result is ignored, so one property that fails does not stop the
// others from being fetched.
void CKaraokeHandler::ReadDeviceState() {
    TryReadLive(kKeyShiftEnable, kValueFlag, &m_nKeyShiftEnable);
    TryReadLive(kVocalCancelEnable, kValueFlag, &m_nVocalCancelEnable);
    TryReadLive(kVocalCancelLevel, kValueFlag, &m_nVocalCancelLevel);
    TryReadLive(kKeyShiftLevel, kValueInt, &m_nKeyShiftLevel);
}

// Paints the chosen sides from the fields without reading a level or switch from the device, so
// callers bring the fields up to date first. A part passed as 0 is left as it is on screen.
void CKaraokeHandler::UpdateControls(int keyShiftPart, int vocalCancelPart) {
    struct Part {
        int wanted;
        int side;
        const char16_t* feature;
        const char16_t* reset;
        int* enable;
        int level;
    } parts[] = {
        {keyShiftPart, 0, u"PitchShifter", u"BtnKSReset", &m_nKeyShiftEnable, m_nKeyShiftLevel},
        {vocalCancelPart, 1, u"VocalFading", u"BtnVCReset", &m_nVocalCancelEnable,
         m_nVocalCancelLevel},
    };
    for (Part& p : parts) {
        if (!p.wanted)
            continue;
        // An unsupported switch is greyed here and never enabled again by the handler.
        if (!IsFeatureSupported(p.feature)) {
            // Clearing the field as well makes the code below treat the side as off, so its check
            // mark, reset button, slider and scale all follow.
            SetEnabled(Control(0, p.side), FALSE);
            *p.enable = 0;
        }
        SetCheck(Control(0, p.side), *p.enable, 0);
        SetSliderPos(Control(1, p.side), float(p.level), 0);
        ShowLevelText(p.level, Control(2, p.side));
        // Taken after the support test on purpose, because that test may just have cleared the
        // field.
        const BOOL on = *p.enable ? TRUE : FALSE;
        SetEnabled(p.reset, on);
        // Starts at pair 1: pair 0 is the switch itself, which must stay usable while the effect
        // is off or it could not be turned on again.
        for (int pair = 1; pair < kPairCount; ++pair)
            SetEnabled(Control(pair, p.side), on);
    }
    // The logo belongs to both sides, so it is worked out from both fields even when only one side
    // was asked for. It comes after the loop because the loop may clear a field.
    SetEnabled(u"Chorale_Logo", m_nKeyShiftEnable || m_nVocalCancelEnable ? TRUE : FALSE);
}

void CKaraokeHandler::ShowLevelText(int level, const WCHAR* name) {
    SetBoxText(name, FormatString(u"%d", level), TRUE);
}

void CKaraokeHandler::Refresh() {
    ReadDeviceState();
    UpdateControls(1, 1);
    InvalidatePanel();
}

int CKaraokeHandler::ToggleKeyShift() {
    m_nKeyShiftEnable = m_nKeyShiftEnable == 0 ? 1 : 0;
    if (WriteValue(kKeyShiftEnable, m_nKeyShiftEnable, kValueFlag) != 0)
        return 0;
    // Only the key shift side is repainted; the vocal cancel side is skipped by the 0.
    UpdateControls(1, 0);
    InvalidatePanel();
    Report(kKeyShiftEnable, 1);
    return 1;
}

int CKaraokeHandler::ToggleVocalCancel() {
    m_nVocalCancelEnable = m_nVocalCancelEnable == 0 ? 1 : 0;
    if (WriteValue(kVocalCancelEnable, m_nVocalCancelEnable, kValueFlag) != 0)
        return 0;
    UpdateControls(0, 1);
    InvalidatePanel();
    Report(kVocalCancelEnable, 1);
    return 1;
}

// The field and the text change only after a successful write, so after a failure they still show
// the last accepted level. The slider is not moved here, since the position came from it.
int CKaraokeHandler::SetKeyShiftLevel(float position) {
    const int level = effect_frame::TruncatePosition(position);
    if (WriteValue(kKeyShiftLevel, level, kValueInt) != 0)
        return 0;
    m_nKeyShiftLevel = level;
    ShowLevelText(level, u"KeyShiftValue");
    Report(kKeyShiftLevel, 0);
    InvalidatePanel();
    return 1;
}

int CKaraokeHandler::SetVocalCancelLevel(float position) {
    const int level = effect_frame::TruncatePosition(position);
    if (WriteValue(kVocalCancelLevel, level, kValueFlag) != 0)
        return 0;
    m_nVocalCancelLevel = level;
    ShowLevelText(level, u"VocalCancelValue");
    Report(kVocalCancelLevel, 0);
    InvalidatePanel();
    return 1;
}

// The click came from a button, not from the slider, so the slider has to be moved here along with
// the field and the text.
int CKaraokeHandler::ResetKeyShift() {
    if (WriteValue(kKeyShiftLevel, 0, kValueInt) != 0)
        return 0;
    m_nKeyShiftLevel = 0;
    SetSliderPos(u"KeyShifting", 0.0f, 1);
    ShowLevelText(0, u"KeyShiftValue");
    Report(kKeyShiftLevel, 0);
    return 1;
}

// Goes back to 50, not 0: the same level the field starts with and InitDefaultSettings lists.
int CKaraokeHandler::ResetVocalCancel() {
    if (WriteValue(kVocalCancelLevel, 50, kValueInt) != 0)
        return 0;
    m_nVocalCancelLevel = 50;
    SetSliderPos(u"VocalCanellation", 50.0f, 1);
    ShowLevelText(50, u"VocalCancelValue");
    Report(kVocalCancelLevel, 0);
    return 1;
}

// The third argument is ignored, so each call for a known slider writes to the device. The return
// value says whether the name was recognised, not whether the write worked.
int CKaraokeHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    if (!name)
        return 0;
    const std::u16string_view n(name);
    if (n == u"KeyShifting") {
        SetKeyShiftLevel(value);
        return 1;
    }
    if (n == u"VocalCanellation") {
        SetVocalCancelLevel(value);
        return 1;
    }
    return 0;
}

// Returns 1 whatever happens, also for a null or unknown name; the results of the toggles and
// resets are dropped.
int CKaraokeHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view n(name);
    if (n == u"BtnEnableKeyShifting")
        ToggleKeyShift();
    else if (n == u"BtnKSReset")
        ResetKeyShift();
    else if (n == u"BtnVCReset")
        ResetVocalCancel();
    else if (n == u"BtnEnableVocalCanellation")
        ToggleVocalCancel();
    return 1;
}

// A level counts only while its switch is on in the device. With key shift off both live and
// stored, a live level of 3 against a stored 0 is no change.
int CKaraokeHandler::IsChanged() {
    int device = 0;
    if (DiffersFromStored(kKeyShiftEnable, kValueFlag, &device))
        return 1;
    if (device != 0 && DiffersFromStored(kKeyShiftLevel, kValueFlag))
        return 1;
    if (DiffersFromStored(kVocalCancelEnable, kValueFlag, &device))
        return 1;
    if (device != 0)
        return DiffersFromStored(kVocalCancelLevel, kValueFlag) ? 1 : 0;
    return 0;
}

void CKaraokeHandler::InitDefaultSettings(int kind) {
    static const effect_frame::DefaultValue kDefaults[] = {
        {kKeyShiftEnable, kValueFlag, 0},
        {kVocalCancelEnable, kValueFlag, 0},
        {kVocalCancelLevel, kValueFlag, 50},
        {kKeyShiftLevel, kValueInt, 0},
    };
    // The count must match the rows of the table above; a row added there without raising the 4
    // would be left out.
    effect_frame::WriteDefaultsIfEnableMissing(kind, kDefaults, 4);
}

// The base constructor has already set its own name by now; this assignment replaces it.
CSpeakerKaraokeHandler::CSpeakerKaraokeHandler() {
    m_strName = u"SpeakerKaraokeHandler";
}

CHeadPhoneKaraokeHandler::CHeadPhoneKaraokeHandler() {
    m_strName = u"HeadPhoneKaraokeHandler";
}

CSPDIFOutKaraokeHandler::CSPDIFOutKaraokeHandler() {
    m_strName = u"SPDIFOutKaraokeHandler";
}
