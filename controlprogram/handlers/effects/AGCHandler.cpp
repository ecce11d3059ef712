/*
 * Ties the gain control's button and slider to one on/off property of the device. The class adds
 * no field for the state: a click reads the device and writes the opposite, and Refresh shows what
 * the device then answers.
 */
#include "controlprogram/handlers/effects/AGCHandler.h"

#include "controlprogram/core/DriverInstance.h"

namespace agc_handler_detail {
constexpr const char16_t* kProperty = u"AGCControl";
}

CAGCHandler::CAGCHandler() {
    m_strName = u"AGCHandler";
}

int CAGCHandler::SetEnable(float value) {
    // Truncation makes the slider a switch: 0.9 becomes 0 and turns it off, 1.0 turns it on.
    const int on = effect_frame::TruncatePosition(value) != 0 ? 1 : 0;
    return WriteValue(agc_handler_detail::kProperty, on, kValueInt) == 0 ? 1 : 0;
}

int CAGCHandler::SwitchEnable() {
    // GetEnable answers 0 for an unreadable state, so a click then tries to switch on.
    WriteValue(agc_handler_detail::kProperty, GetEnable() == 0 ? 1 : 0, kValueInt);
    return 1;
}

int CAGCHandler::GetEnable() {
    int value = 0;
    return TryReadLive(agc_handler_detail::kProperty, kValueFlag, &value) && value != 0 ? 1 : 0;
}

int CAGCHandler::OnButtonClicked(const WCHAR* name) {
    if (name && std::u16string_view(name) == u"BtnEnableAGC")
        SwitchEnable();
    return 1;
}

int CAGCHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    if (name && std::u16string_view(name) == u"AGC")
        return SetEnable(value);
    return 0;
}

void CAGCHandler::Refresh() {
    SetCheck(u"BtnEnableAGC", GetEnable(), 1);
    InvalidatePanel();
}

int CAGCHandler::IsChanged() {
    // A device without the feature never counts as changed, and its property isn't compared.
    if (!IsFeatureSupported(u"AGC"))
        return 0;
    return DiffersFromStored(agc_handler_detail::kProperty, kValueFlag) ? 1 : 0;
}
