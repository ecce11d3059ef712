/*
 * Shows bass and treble levels held by the driver as floats on two sliders. Refresh reads both
 * live values and sets the sliders; a slider movement is written straight to the driver and
 * reported if that succeeds. The cached levels change only in ReadLevels.
 */
#include "controlprogram/handlers/effects/HWEQHandler.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/Utility.h"

namespace hweq_handler_detail {

constexpr const char16_t* kHweqBass = u"HWEQBassControl";
constexpr const char16_t* kHweqTreble = u"HWEQTrebleControl";
constexpr float kHweqTolerance = 0.03f;

// The target is assigned only after a successful read, so on failure ReadLevels keeps the earlier
// level.
bool HweqReadFloat(const char16_t* name, int record, int selector, float* value) {
    float local = 0;
    void* out = &local;
    if (GetDriverInstance()->GetProperty(name, &out, kValueFloat, 4, nullptr, 0, 0, record,
                                         selector) != 0)
        return false;
    *value = local;
    return true;
}

bool HweqLevelDiffers(const char16_t* name) {
    // A failed read leaves its side at 0 for the comparison.
    float device = 0, stored = 0;
    HweqReadFloat(name, 0, kCopyLive, &device);
    HweqReadFloat(name, 0, kCopyStored, &stored);
    // The live and stored levels are floats, so they are compared with a tolerance instead of
    // exactly.
    return !IsFloatNear(device, stored, kHweqTolerance);
}

}  // namespace hweq_handler_detail

using namespace hweq_handler_detail;

CSpeakerHWEQHandler::CSpeakerHWEQHandler() {
    m_strName = u"SpeakerHWEQ";
}

void CSpeakerHWEQHandler::ReadLevels() {
    HweqReadFloat(kHweqBass, 1, kCopyLive, &m_fBass);
    HweqReadFloat(kHweqTreble, 1, kCopyLive, &m_fTreble);
}

void CSpeakerHWEQHandler::SetBass(float value) {
    if (WriteFloatValue(kHweqBass, value) == 0)
        Report(kHweqBass, 0);
}

void CSpeakerHWEQHandler::SetTreble(float value) {
    if (WriteFloatValue(kHweqTreble, value) == 0)
        Report(kHweqTreble, 0);
}

void CSpeakerHWEQHandler::Refresh() {
    ReadLevels();
    SetSliderPos(u"BassLevel", m_fBass, 1);
    SetSliderPos(u"TrebleLevel", m_fTreble, 1);
    InvalidatePanel();
}

int CSpeakerHWEQHandler::IsChanged() {
    return HweqLevelDiffers(kHweqBass) || HweqLevelDiffers(kHweqTreble) ? 1 : 0;
}

int CSpeakerHWEQHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    // Needed before the next line, because a string view must not be built from null.
    if (!name)
        return 0;
    const std::u16string_view n(name);
    if (n == u"BassLevel") {
        SetBass(value);
        return 1;
    }
    if (n == u"TrebleLevel") {
        SetTreble(value);
        return 1;
    }
    return 0;
}
