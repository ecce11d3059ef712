/*
 * Drives four effect panels from one shared base class and a constant table per panel, which names
 * the driver properties and the controls belonging to each setting. A user action arrives by
 * control name, is looked up in the table and written to the driver; a setting is cached and shown
 * on its partner control only after that write succeeds. Refresh runs the other way, from live
 * driver values through the cache to the controls. The cache holds panel-scale numbers, converted
 * only where a value is written or read. The static default writers use the same tables but pass
 * numbers in device scale.
 */
#include "controlprogram/handlers/effects/EnhancerHandlers.h"

#include <cstdint>
#include <limits>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/Utility.h"

namespace enhancer_handlers {

int LevelFromDevice(int device) {
    // In unsigned arithmetic, so that a negative device value cannot overflow.
    const unsigned u = static_cast<unsigned>(device);
    // Device values 1 to 4 have no level of their own and show as 0; 5 gives 1, 7 gives 3 and 10
    // gives 6. There is no upper limit here, so 12 would give 8.
    return u >= 5u ? static_cast<int>(u - 4u) : 0;
}

int LevelToDevice(int level) {
    // Zero needs its own case, or it would go out as 4 instead of 0. Level 1 becomes 5 and level 6
    // becomes 10.
    if (level == 0)
        return 0;
    return level > std::numeric_limits<int>::max() - 4 ? std::numeric_limits<int>::max()
                                                       : level + 4;
}

// Text such as " -12abc" gives -12. Empty text gives 0, which OnTextSubmitted accepts for a
// setting whose minimum is 0 and rejects for the cut-off frequency, whose minimum is 100.
int ParseTypedValue(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    // One more than the largest int, because the smallest int has that magnitude: 2147483648 with
    // a minus sign must still come out exactly.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int>::max()) + 1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Clamping after each digit keeps the next multiplication by ten far inside 64 bits,
        // however many digits were typed.
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

namespace enhancer_handlers_detail {

// Limits, reset and initial value are in panel scale. Level 3 reaches the driver as 7, the same
// number that InitDefaultSettings passes.
const Setting kBrilliant[] = {{u"AUDIOBRILLIANT_LEVEL", u"BrilliantLevel", u"LevelTextBox",
                               u"ResetBrilliant", 0, 6, u"Please input 0 -- 6", 3, true, 3}};
// The order is fixed: the handler's setters address the level as 0 and the cut-off as 1, and the
// defaults array follows the same order.
const Setting kDynamicBass[] = {
    {u"VIRTUALBASS_Level", u"BassLevel", u"LevelTextBox", u"ResetBassLevel", 0, 10,
     u"Please input 0 -- 10", 5, false, 5},
    {u"VIRTUALBASS_CutOffFrequency", u"CutoffFrequency", u"FrequencyTextBox", u"ResetFrequency",
     100, 400, u"Please input 100 -- 400", 200, false, 200}};
// With a null reset name no button can match this entry, so a click never leads to the -1 given as
// its reset value.
const Setting kSmartVol[] = {{u"ADAPTIVEVOLUME_LEVEL", u"VolumeLevel", u"LevelTextBox", nullptr,
                              0, 100, u"Please input 0 -- 100", -1, false, 70}};
// Only the clarity level uses the shifted device scale; the noise suppression level goes to the
// driver unchanged, 0 to 20.
const Setting kVoiceClarity[] = {
    {u"VOICECLARITY_LEVEL", u"VoiceClarityLevel", u"LevelTextBox", u"ResetVoiceLevel", 0, 6,
     u"Please input 0 -- 6", 3, true, 3},
    {u"VOICECLARITY_NOISESUPP_LEVEL", u"SuppLevel", u"SuppLevelTextBox", u"ResetSuppLevel", 0, 20,
     u"Please input 0 -- 20", 0, false, 0}};

// In each family the count must equal the length of its settings array and stay within
// kMaxSettings, which sizes both the value cache and the defaults buffer.
const Family kBrilliantFamily = {u"Enable_AUDIOBRILLIANT_LFX", u"BtnEnableAudioBrilliant",
                                 u"AudioBrilliant_Logo", kBrilliant, 1, nullptr, false};
const Family kDynamicBassFamily = {u"Enable_VIRTUALBASS_LFX", u"BtnEnableDynamicBass",
                                   u"DynamicBass_Logo", kDynamicBass, 2, nullptr, true};
// Naming a mode property here makes Refresh, IsChanged and WriteDefaults include it as well.
const Family kSmartVolFamily = {u"Enable_ADAPTIVEVOLUME_GFX", u"BtnEnableSmartVol",
                                u"SmartVol_Logo", kSmartVol, 1, u"ADAPTIVEVOLUME_MODE", false};
const Family kVoiceClarityFamily = {u"Enable_VOICECLARITY_LFX", u"BtnEnableVoiceClarity",
                                    u"VoiceClarity_Logo", kVoiceClarity, 2, nullptr, false};

constexpr const char16_t* kEnhancerBassMode = u"VIRTUALBASS_Mode";

std::u16string EnhancerDecimal(int value) {
    return FormatString(u"%d", value);
}

// Compares the text, not the pointers; a null on either side is no match, which lets table entries
// leave a name out.
bool EnhancerIs(const WCHAR* name, const char16_t* wanted) {
    return name && wanted && std::u16string_view(name) == wanted;
}

}  // namespace enhancer_handlers_detail

}  // namespace enhancer_handlers

using namespace enhancer_handlers;
using namespace enhancer_handlers::enhancer_handlers_detail;

// Only a reference to the family is kept, so the table must outlive the handler. The initial
// values stand until Refresh manages to read live ones.
CAurelEnhancerHandler::CAurelEnhancerHandler(const Family& family) : m_family(family) {
    for (int i = 0; i < family.settingCount && i < kMaxSettings; ++i)
        m_values[i] = family.settings[i].initial;
}

CAurelEnhancerHandler::~CAurelEnhancerHandler() = default;

int CAurelEnhancerHandler::GetValue(int setting) const {
    return setting >= 0 && setting < m_family.settingCount ? m_values[setting] : 0;
}

// The member pointer selects which name column to search, so one loop serves sliders, text boxes
// and reset buttons. On the dynamic bass panel "CutoffFrequency" in the slider column gives 1.
int CAurelEnhancerHandler::Find(const WCHAR* name, const char16_t* Setting::*control) const {
    for (int i = 0; i < m_family.settingCount; ++i) {
        if (EnhancerIs(name, m_family.settings[i].*control))
            return i;
    }
    return -1;
}

// Takes the value in panel scale and answers the driver's result, where 0 means success. The index
// is not checked, so callers pass one from Find or a fixed one.
int CAurelEnhancerHandler::WriteSetting(int index, int value) {
    const Setting& s = m_family.settings[index];
    return WriteValue(s.property, s.deviceScale ? LevelToDevice(value) : value, kValueFlag);
}

void CAurelEnhancerHandler::ShowValue(int index, BOOL repaint) {
    SetBoxText(m_family.settings[index].textBox, EnhancerDecimal(m_values[index]), repaint);
}

int CAurelEnhancerHandler::DoSetEnable(int value) {
    int result = 0;
    if (WriteValue(m_family.enable, value, kValueFlag) == 0) {
        // Set before Refresh, so that the new state survives if the live read there fails. Refresh
        // then greys or frees the panel to match.
        m_nEnable = value;
        Refresh();
        Report(m_family.enable, 1);
        result = 1;
    } else {
        // The button turned itself over on the click; it shows what the device still holds.
        SetCheck(m_family.enableButton, m_nEnable, 1);
    }
    // Sent on switching on only; its outcome does not affect the returned result.
    if (m_family.writeModeAfterEnable && value != 0)
        WriteValue(kEnhancerBassMode, 1, kValueFlag);
    return result;
}

// A failed write leaves cache and text box as they were. The slider is not set, as it is where
// OnSliderChanged took the value from.
int CAurelEnhancerHandler::DoSetSetting(int index, int value) {
    if (WriteSetting(index, value) != 0)
        return 0;
    Report(m_family.settings[index].property, 0);
    m_values[index] = value;
    ShowValue(index, TRUE);
    return 1;
}

int CAurelEnhancerHandler::DoSetFromTextBox(int index, int value) {
    // Typing "05" while 5 is cached ends here without a write; OnTextSubmitted has already tidied
    // the box.
    if (value == m_values[index])
        return 1;
    if (WriteSetting(index, value) != 0)
        return 1;
    Report(m_family.settings[index].property, 0);
    m_values[index] = value;
    SetSliderPos(m_family.settings[index].slider, float(value), 1);
    return 1;
}

// Neither the slider nor the text box caused this change, so both are set. If the value is already
// at its reset value, it answers 1 without writing.
int CAurelEnhancerHandler::DoReset(int index) {
    const Setting& s = m_family.settings[index];
    if (m_values[index] == s.resetValue)
        return 1;
    if (WriteSetting(index, s.resetValue) != 0)
        return 0;
    Report(s.property, 0);
    m_values[index] = s.resetValue;
    SetSliderPos(s.slider, float(s.resetValue), 1);
    ShowValue(index, TRUE);
    return 1;
}

int CAurelEnhancerHandler::OnButtonClicked(const WCHAR* name) {
    if (EnhancerIs(name, m_family.enableButton)) {
        // The new state is the opposite of the cached one, not read from the button.
        DoSetEnable(m_nEnable == 0 ? 1 : 0);
        return 1;
    }
    const int index = Find(name, &Setting::reset);
    if (index >= 0)
        DoReset(index);
    return 1;
}

// A slider name outside the table answers 0; a known one answers 1 even if its write failed.
int CAurelEnhancerHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    const int index = Find(name, &Setting::slider);
    if (index < 0)
        return 0;
    DoSetSetting(index, effect_frame::TruncatePosition(value));
    return 1;
}

int CAurelEnhancerHandler::OnTextSubmitted(const WCHAR* name, const WCHAR* text) {
    const int index = Find(name, &Setting::textBox);
    if (index < 0)
        return 1;
    const Setting& s = m_family.settings[index];
    const int value = ParseTypedValue(text ? std::u16string(text) : std::u16string());
    // Compared unsigned: a negative number counts as too large.
    const unsigned u = static_cast<unsigned>(value);
    // Both limits are themselves accepted: for the cut-off 100 and 400 pass, while 99 and 401 are
    // refused.
    if (u < static_cast<unsigned>(s.minimum) || u > static_cast<unsigned>(s.maximum)) {
        // The cached number goes back into the box before the message appears.
        ShowValue(index, TRUE);
        if (IProgramServices* app = GetProgramServices()) {
            HWND parent = m_pPanel ? m_pPanel->GetHostWnd() : nullptr;
            app->ShowMessageBox(parent, s.message, app->GetLanguageString(u"ml_Message_Caption"),
                                64);
        }
        return 1;
    }
    // Replaces the typed form by the plain number, so "+7" or "007" reads "7".
    SetBoxText(s.textBox, EnhancerDecimal(value), TRUE);
    DoSetFromTextBox(index, value);
    return 1;
}

// Puts the cached number back when an edit ends with other text in the box, whether it was never
// submitted or its write failed. After a successful submit the texts agree and nothing is set.
int CAurelEnhancerHandler::OnEditEnded(const WCHAR* name, const WCHAR* text) {
    const int index = Find(name, &Setting::textBox);
    if (index < 0)
        return 1;
    const std::u16string stored = EnhancerDecimal(m_values[index]);
    if (!text || stored != text)
        SetBoxText(m_family.settings[index].textBox, stored, FALSE);
    return 1;
}

// Each value is read separately, and a failed read keeps its cached value. Settings are read even
// while the effect is off, so the greyed controls still show them.
void CAurelEnhancerHandler::Refresh() {
    int value = 0;
    if (TryReadLive(m_family.enable, kValueFlag, &value))
        m_nEnable = value;
    SetCheck(m_family.enableButton, m_nEnable, 0);
    for (int i = 0; i < m_family.settingCount; ++i) {
        const Setting& s = m_family.settings[i];
        if (TryReadLive(s.property, kValueFlag, &value)) {
            m_values[i] = s.deviceScale ? LevelFromDevice(value) : value;
            SetSliderPos(s.slider, float(m_values[i]), 0);
        }
        ShowValue(i, FALSE);
    }
    if (m_family.modeProperty && TryReadLive(m_family.modeProperty, kValueFlag, &value)) {
        m_nMode = value != 0 ? 1 : 0;
        // The base class's Find must be named in full, because this class's own Find hides it.
        if (auto* combo = CEffectHandler::Find<IxSkinComboBox>(u"Mode"))
            combo->SetCurSel(m_nMode, 0);
    }
    SetEnabled(u"MainContent", m_nEnable ? TRUE : FALSE);
    SetEnabled(m_family.logo, m_nEnable ? TRUE : FALSE);
    InvalidatePanel();
}

int CAurelEnhancerHandler::IsChanged() {
    int live = 0;
    if (DiffersFromStored(m_family.enable, kValueFlag, &live))
        return 1;
    // While the effect is off and its switch matches the stored one, differing settings do not
    // count as a change.
    if (live == 0)
        return 0;
    for (int i = 0; i < m_family.settingCount; ++i) {
        if (DiffersFromStored(m_family.settings[i].property, kValueFlag))
            return 1;
    }
    if (m_family.modeProperty && DiffersFromStored(m_family.modeProperty, kValueFlag))
        return 1;
    return 0;
}

void CAurelEnhancerHandler::WriteDefaults(int kind, const Family& family,
                                          const int* deviceDefaults, int modeDefault) {
    // The two extra places are for the enable switch and the optional mode.
    effect_frame::DefaultValue values[kMaxSettings + 2];
    int count = 0;
    values[count++] = {family.enable, kValueFlag, 0};
    // The caller's array needs one entry per setting, in table order and in device scale.
    for (int i = 0; i < family.settingCount; ++i)
        values[count++] = {family.settings[i].property, kValueFlag, deviceDefaults[i]};
    if (family.modeProperty)
        values[count++] = {family.modeProperty, kValueFlag, modeDefault};
    effect_frame::WriteMissingDefaults(kind, values, count);
}

CAurelAudioBrilliantHandler::CAurelAudioBrilliantHandler()
    : CAurelEnhancerHandler(kBrilliantFamily) {}

void CAurelAudioBrilliantHandler::InitDefaultSettings(int kind) {
    // Device scale: 7 is panel level 3.
    const int defaults[] = {7};
    WriteDefaults(kind, kBrilliantFamily, defaults, 0);
}

CAurelDynamicBassHandler::CAurelDynamicBassHandler() : CAurelEnhancerHandler(kDynamicBassFamily) {}

void CAurelDynamicBassHandler::InitDefaultSettings(int kind) {
    const int defaults[] = {5, 200};
    WriteDefaults(kind, kDynamicBassFamily, defaults, 0);
    // This family has no mode property in its table, so WriteDefaults leaves the mode out and it
    // is set here on each call.
    int mode = 1;
    GetDriverInstance()->SetPropertyOnKind(kind, kEnhancerBassMode, &mode, kValueFlag, 4, nullptr, 0, 0);
}

CAurelSmartVolHandler::CAurelSmartVolHandler() : CAurelEnhancerHandler(kSmartVolFamily) {}

void CAurelSmartVolHandler::OnSelectionChanged(const WCHAR* name, int index) {
    if (EnhancerIs(name, u"Mode"))
        SetMode(index);
}

// Writes the combo index unchanged. The cached mode is not set here but by Refresh.
int CAurelSmartVolHandler::SetMode(int index) {
    if (WriteValue(kSmartVolFamily.modeProperty, index, kValueFlag) != 0)
        return 0;
    Report(kSmartVolFamily.modeProperty, 0);
    return 1;
}

void CAurelSmartVolHandler::InitDefaultSettings(int kind) {
    const int defaults[] = {70};
    WriteDefaults(kind, kSmartVolFamily, defaults, 0);
}

CAurelVoiceClarityHandler::CAurelVoiceClarityHandler()
    : CAurelEnhancerHandler(kVoiceClarityFamily) {}

void CAurelVoiceClarityHandler::InitDefaultSettings(int kind) {
    // The clarity level is in device scale, 7 for panel level 3; noise suppression has no shift,
    // so 0 is simply 0.
    const int defaults[] = {7, 0};
    WriteDefaults(kind, kVoiceClarityFamily, defaults, 0);
}
