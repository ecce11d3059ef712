/*
 * Implements four on/off microphone effects and the boost. The switches share one mechanism: a
 * table row names the property and the controls, and a state pointer says where the on/off value
 * lives, in a static for three of them and in the object for beam forming. A click turns the state
 * over, writes it, reports it and refreshes from the device. Switching on echo cancellation or
 * beam forming also calls SwitchOffENC. The boost uses a float property with sub-codes on Vista
 * and later and a plain on/off flag before that, and shows a check box or a slider to match.
 */
#include "controlprogram/handlers/effects/MicSwitchHandlers.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/Utility.h"

namespace mic_switch_handlers {

bool BoostIsCheckBox(int maximum, int minimum, int step) {
    if (maximum < minimum)
        return true;
    // Widened first, because the difference of two ints can overflow. The division drops the
    // remainder: 0 to 30 in steps of 1 gives 30 and a slider, while 0 to 20 in steps of 20 gives 1
    // and a check box, as does 0 to 30 in steps of 20.
    const long long span = static_cast<long long>(maximum) - minimum;
    return span / (step > 0 ? step : 1) <= 1;
}

namespace mic_switch_handlers_detail {

// The last two entries name a logo enabled before or after the diagrams; null means there is none
// at that point.
const Switch kMicAEC = {u"Enable_AEC_LFX", u"BtnEnableAEC", u"Diagram_AECOn", u"Diagram_AECOff",
                     nullptr, nullptr};
const Switch kMicENC = {u"Enable_ENC_LFX", u"BtnEnableENC", u"Diagram_ENCOn", u"Diagram_ENCOff",
                     u"MicInENC_Logo_Image", nullptr};
const Switch kMicNR = {u"Enable_NOISEREDUCTION_LFX", u"BtnEnableNR", u"Diagram_NROn",
                    u"Diagram_NROff", nullptr, u"NR_Logo"};
const Switch kMicBeam = {u"Enable_MICARRAY_LFX", u"BtnEnableBeamForming", u"Diagram_BEAMOn",
                      u"Diagram_BEAMOff", nullptr, nullptr};

constexpr const char16_t* kMicBoost = u"BoostControl";
constexpr float kBoostTolerance = 0.03f;

// With no program services the answer is no, and the callers take the on/off flag path.
bool MicVista(IProgramServices* app) {
    return app && app->IsVistaOrLater();
}

// "BoostControl" as a float of a sub-code (Vista and later).
bool MicReadBoost(int subCode, int record, float* value) {
    // Sub-code 0 is the current boost, 1 the maximum, 2 the minimum and 3 the step, as Refresh
    // uses them. The caller's value is written only on success, so whatever it held before serves
    // as the fallback.
    float local = 0;
    void* out = &local;
    int sub = subCode;
    void* args = &sub;
    if (GetDriverInstance()->GetProperty(kMicBoost, &out, kValueFloat, 4, &args, kValueInt, 0, record,
                                         kCopyLive) != 0)
        return false;
    *value = local;
    return true;
}

// Writes go to sub-code 0, the current boost. Returns the driver link's own result, where 0 means
// success.
int MicWriteBoost(float value) {
    int sub = 0;
    return GetDriverInstance()->SetProperty(kMicBoost, &value, kValueFloat, 4, &sub, kValueInt, 0);
}

}  // namespace mic_switch_handlers_detail

}  // namespace mic_switch_handlers

using namespace mic_switch_handlers;
using namespace mic_switch_handlers::mic_switch_handlers_detail;

// The switch mechanism.

CMicSwitchHandler::CMicSwitchHandler(const Switch& words, int* state)
    : m_words(words), m_pState(state) {}

// The value is reduced to 0 or 1 and stored through the pointer, so for the three static states it
// reaches all handlers of that class. Exactly one of the two diagrams is then shown.
void CMicSwitchHandler::Refresh() {
    *m_pState = ReadLive(m_words.property, kValueFlag) != 0 ? 1 : 0;
    const int state = *m_pState;
    SetCheck(m_words.button, state, 0);
    if (m_words.logoBefore)
        SetEnabled(m_words.logoBefore, state ? TRUE : FALSE);
    SetVisible(m_words.diagramOn, state != 0, FALSE);
    SetVisible(m_words.diagramOff, state == 0, FALSE);
    if (m_words.logoAfter)
        SetEnabled(m_words.logoAfter, state ? TRUE : FALSE);
    InvalidatePanel();
}

int CMicSwitchHandler::IsChanged() {
    return DiffersFromStored(m_words.property, kValueFlag) ? 1 : 0;
}

// Turns the result round: WriteValue gives 0 for success, this gives 1. Callers must not mix up
// the two.
int CMicSwitchHandler::WriteSwitch(int on) {
    return WriteValue(m_words.property, on != 0 ? 1 : 0, kValueFlag) == 0 ? 1 : 0;
}

void CMicSwitchHandler::WriteSwitchDefault(int kind, const char16_t* property) {
    const effect_frame::DefaultValue value = {property, kValueFlag, 0};
    effect_frame::WriteMissingDefaults(kind, &value, 1);
}

// One value per class, not per object: a click or refresh on one panel changes what the others of
// that class read from GetState.
int CMicInAECHandler::s_nState = 0;
int CMicInENCHandler::s_nState = 0;
int CMicInNoiseReductionHandler::s_nState = 0;

// The base keeps a reference to the table row and a pointer to the state, so both must outlive the
// handler; static storage ensures that.
CMicInAECHandler::CMicInAECHandler() : CMicSwitchHandler(kMicAEC, &s_nState) {
    m_strName = u"MicInAECHandler";
}

int CMicInAECHandler::SetEnable(const WCHAR*, int on) {
    if (!WriteSwitch(on))
        return 0;
    // Noise cancellation is switched off only once echo cancellation has really been accepted by
    // the device, and switching off leaves it alone.
    if (on != 0)
        SwitchOffENC();
    return 1;
}

int CMicInAECHandler::OnButtonClicked(const WCHAR*) {
    s_nState = s_nState == 0 ? 1 : 0;
    SetEnable(kMicAEC.button, s_nState);
    Report(kMicAEC.property, 1);
    // Refresh reads the property again, so if the write failed the turned state is replaced by
    // what the device reports.
    Refresh();
    return 1;
}

void CMicInAECHandler::InitDefaultSettings(int kind) {
    WriteSwitchDefault(kind, kMicAEC.property);
}

CMicInENCHandler::CMicInENCHandler() : CMicSwitchHandler(kMicENC, &s_nState) {
    m_strName = u"MicInENCHandler";
}

// Unlike echo cancellation, this switch does not turn another effect off.
int CMicInENCHandler::SetEnable(const WCHAR*, int on) {
    return WriteSwitch(on);
}

int CMicInENCHandler::OnButtonClicked(const WCHAR*) {
    s_nState = s_nState == 0 ? 1 : 0;
    SetEnable(kMicENC.button, s_nState);
    Report(kMicENC.property, 1);
    Refresh();
    return 1;
}

void CMicInENCHandler::InitDefaultSettings(int kind) {
    WriteSwitchDefault(kind, kMicENC.property);
}

CMicInNoiseReductionHandler::CMicInNoiseReductionHandler() : CMicSwitchHandler(kMicNR, &s_nState) {
    m_strName = u"MicInNoiseReductionHandler";
}

int CMicInNoiseReductionHandler::SetEnable(const WCHAR*, int on) {
    return WriteSwitch(on);
}

int CMicInNoiseReductionHandler::OnButtonClicked(const WCHAR*) {
    s_nState = s_nState == 0 ? 1 : 0;
    SetEnable(kMicNR.button, s_nState);
    Report(kMicNR.property, 1);
    Refresh();
    return 1;
}

void CMicInNoiseReductionHandler::InitDefaultSettings(int kind) {
    WriteSwitchDefault(kind, kMicNR.property);
}

// The base constructor runs before m_nState is initialised; it only stores the address, so it must
// not read the state there.
CMicInBeamFormingHandler::CMicInBeamFormingHandler() : CMicSwitchHandler(kMicBeam, &m_nState) {
    m_strName = u"MicInBeamForming";
}

void CMicInBeamFormingHandler::Refresh() {
    // Cleared before the read whose result is ignored. The logo steps of the base version are left
    // out because this table row has none.
    m_nState = 0;
    TryReadLive(kMicBeam.property, kValueFlag, &m_nState);
    SetCheck(kMicBeam.button, m_nState, 0);
    SetVisible(kMicBeam.diagramOn, m_nState != 0, FALSE);
    SetVisible(kMicBeam.diagramOff, m_nState == 0, FALSE);
    InvalidatePanel();
}

int CMicInBeamFormingHandler::OnButtonClicked(const WCHAR*) {
    m_nState = m_nState == 0 ? 1 : 0;
    if (WriteValue(kMicBeam.property, m_nState, kValueFlag) != 0)
        return 1;
    Report(kMicBeam.property, 1);
    // Runs after the write succeeded and before Refresh, and only when beam forming went on.
    if (m_nState == 1)
        SwitchOffENC();
    Refresh();
    return 1;
}

void CMicInBeamFormingHandler::InitDefaultSettings(int kind) {
    WriteSwitchDefault(kind, kMicBeam.property);
}

// The boost.

CMicInBoostHandler::CMicInBoostHandler() {
    m_strName = u"MicInBoostHandler";
}

// Shows one of the two layouts and hides the other.
void CMicInBoostHandler::ShowBoostMode(int checkBox) {
    SetVisible(u"ShowSlider", checkBox == 0, FALSE);
    SetVisible(u"ShowCheckBox", checkBox != 0, FALSE);
}

void CMicInBoostHandler::Refresh() {
    int checkBox = 1;
    if (MicVista(GetProgramServices())) {
        // Fallbacks set before the reads, each of which may fail on its own. If all fail on a new
        // handler, the range is 0 to 30 in steps of 1 and the slider is shown. The minimum is not
        // preset and keeps its last value.
        m_nMax = 30;
        m_nStep = 1;
        float f = 0;
        if (MicReadBoost(1, 0, &f))
            m_nMax = effect_frame::TruncatePosition(f);
        if (MicReadBoost(2, 0, &f))
            m_nMin = effect_frame::TruncatePosition(f);
        if (MicReadBoost(3, 0, &f))
            m_nStep = effect_frame::TruncatePosition(f);
        if (MicReadBoost(0, 1, &f))
            m_nValue = effect_frame::TruncatePosition(f);
        checkBox = BoostIsCheckBox(m_nMax, m_nMin, m_nStep) ? 1 : 0;
    } else {
        int value = 0;
        // Before Vista there is only on or off; on is kept as 20, the maximum the field starts
        // with, and the check box stays the chosen layout.
        if (TryReadLive(kMicBoost, kValueFlag, &value))
            m_nValue = value != 0 ? 20 : 0;
    }
    ShowBoostMode(checkBox);
    if (checkBox) {
        SetCheck(u"BtnEnableBoost", m_nValue != 0 ? 1 : 0, 1);
    } else {
        if (auto* slider = Find<IxSkinSlider>(u"Boost")) {
            // Only a range the check-box decision let through gets here: maximum above minimum.
            slider->SetMax(m_nMax);
            slider->SetMin(m_nMin);
            // Same rule as in BoostIsCheckBox, so the slider never gets a step of 0 or less.
            slider->SetStep(m_nStep > 0 ? m_nStep : 1);
            slider->SetPos(float(m_nValue), 0);
        }
        if (CxSkinCtrl* low = FindControl(u"BoostLowValue"))
            low->SetText(FormatString(u"%d", m_nMin).c_str());
        if (CxSkinCtrl* high = FindControl(u"BoostHighValue"))
            high->SetText(FormatString(u"%d", m_nMax).c_str());
        SetBoxText(u"BoostValue", FormatString(u"%d", m_nValue), FALSE);
    }
    InvalidatePanel();
}

// Before Vista a boost of 20 is written as 1 and 0 as 0, while the field keeps the 20. If the
// write fails the field is unchanged and the text goes back to the old value.
int CMicInBoostHandler::SetBoost(float boost) {
    int result = 0;
    if (MicVista(GetProgramServices()))
        result = MicWriteBoost(boost) == 0 ? 1 : 0;
    else
        result = WriteValue(kMicBoost, effect_frame::TruncatePosition(boost) != 0 ? 1 : 0,
                            kValueInt) == 0
                     ? 1
                     : 0;
    if (result)
        m_nValue = effect_frame::TruncatePosition(boost);
    SetBoxText(u"BoostValue", FormatString(u"%d", m_nValue), TRUE);
    return result;
}

// Decides from a fresh device read, not from the field: with a range of 0 to 20, a device at 0 is
// sent 20 and one at 20 is sent 0. If the read fails, 0 is sent.
int CMicInBoostHandler::ToggleBoost() {
    float boost = 0;
    if (MicVista(GetProgramServices())) {
        float f = 0;
        if (MicReadBoost(0, 1, &f))
            boost = float(f == 0.0f ? m_nMax : m_nMin);
    } else {
        int value = 0;
        if (TryReadLive(kMicBoost, kValueFlag, &value))
            boost = float(value == 0 ? m_nMax : m_nMin);
    }
    SetBoost(boost);
    // The check box turned itself over on the click; it shows the boost the device holds now
    // (a range whose maximum is 0 leaves it off).
    SetCheck(u"BtnEnableBoost", m_nValue != 0 ? 1 : 0, 1);
    return 1;
}

int CMicInBoostHandler::OnButtonClicked(const WCHAR* name) {
    if (name && std::u16string_view(name) == u"BtnEnableBoost")
        ToggleBoost();
    return 1;
}

// The last argument is ignored, so each slider move is written at once.
int CMicInBoostHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    if (name && std::u16string_view(name) == u"Boost")
        return SetBoost(value);
    return 0;
}

int CMicInBoostHandler::IsChanged() {
    if (!IsFeatureSupported(u"Boost"))
        return 0;
    if (MicVista(GetProgramServices())) {
        float device = 0, stored = 0;
        MicReadBoost(0, 0, &device);
        // The stored copy is read without a sub-code, unlike the live value above.
        void* out = &stored;
        GetDriverInstance()->GetProperty(kMicBoost, &out, kValueFloat, 4, nullptr, 0, 0, 0,
                                         kCopyStored);
        // Compared with a tolerance, so a small rounding difference between the two floats is not
        // taken for a change.
        return IsFloatNear(device, stored, kBoostTolerance) ? 0 : 1;
    }
    return DiffersFromStored(kMicBoost, kValueFlag) ? 1 : 0;
}

void CMicInBoostHandler::InitDefaultSettings(int kind) {
    IDriverInstance* link = GetDriverInstance();
    // The driver link runs the default-setting writers with no handler: the calling program.
    if (MicVista(GetDefaultProgramServices())) {
        float value = 0;
        void* out = &value;
        int sub = 0;
        void* args = &sub;
        // Only whether the read works matters here: a boost that can be read is kept whatever its
        // value, and 0 is written only when there is none to read.
        if (link->GetPropertyOnKind(kind, kMicBoost, &out, kValueFloat, 4, &args, kValueInt, 0, 0,
                                    kCopyLive) != 0) {
            float zero = 0;
            link->SetPropertyOnKind(kind, kMicBoost, &zero, kValueFloat, 4, &sub, kValueInt, 0);
        }
        return;
    }
    int value = 0;
    void* out = &value;
    const bool read = link->GetPropertyOnKind(kind, kMicBoost, &out, kValueFlag, 4, nullptr, 0, 0, 1,
                                              kCopyLive) == 0;
    // The older flag must also be a proper 0 or 1: a stored 1 is kept, while a 7 is replaced by 0
    // just like a failed read.
    if (!read || (value != 0 && value != 1)) {
        int zero = 0;
        link->SetPropertyOnKind(kind, kMicBoost, &zero, kValueFlag, 4, nullptr, 0, 0);
    }
}
