/*
 * Carries four-byte property values between handlers and the driver, and passes state on to panel
 * controls found by name. Reads give the driver the address of a pointer to a local variable, and
 * a result of 0 means success. The helpers in the namespace address a device by its kind to fill
 * in defaults, while the class's methods name no kind. Control methods do nothing when the lookup
 * finds no fitting control.
 */
#include "controlprogram/handlers/effects/EffectFrame.h"

#include <cmath>
#include <limits>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

namespace effect_frame {

// A null name is turned away first, because a string view must not be built from a null pointer.
int IndexOfName(const char16_t* const* names, int count, const WCHAR* name) {
    if (!name)
        return -1;
    const std::u16string_view wanted(name);
    for (int i = 0; i < count; ++i) {
        if (wanted == names[i])
            return i;
    }
    return -1;
}

// 3.9 gives 3 and -3.9 gives -3, while 3e9 gives the largest int. The limits are tested before the
// cast, since converting a value outside the range is undefined. double holds both limits exactly,
// which float does not.
int TruncatePosition(float position) {
    if (std::isnan(position))
        return 0;
    const double v = std::trunc(double(position));
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

namespace effect_frame_detail {

// Only the success of the read matters here; the value itself is dropped.
bool ReadOnKind(int kind, const char16_t* name, int type) {
    int value = 0;
    void* out = &value;
    return GetDriverInstance()->GetPropertyOnKind(kind, name, &out, type, 4, nullptr, 0, 0, 1,
                                                  kCopyLive) == 0;
}

void WriteOnKind(int kind, const DefaultValue& v) {
    int value = v.value;
    GetDriverInstance()->SetPropertyOnKind(kind, v.name, &value, v.type, 4, nullptr, 0, 0);
}

}  // namespace effect_frame_detail

// The enable property must stand first in values: if it can be read, nothing is written, even
// where later ones are missing. The count is tested before values[0] is touched.
void WriteDefaultsIfEnableMissing(int kind, const DefaultValue* values, int count) {
    if (count <= 0 || effect_frame_detail::ReadOnKind(kind, values[0].name, kValueFlag))
        return;
    for (int i = 0; i < count; ++i)
        effect_frame_detail::WriteOnKind(kind, values[i]);
}

// Each property is judged by itself, so values the device already has stay untouched.
void WriteMissingDefaults(int kind, const DefaultValue* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!effect_frame_detail::ReadOnKind(kind, values[i].name, values[i].type))
            effect_frame_detail::WriteOnKind(kind, values[i]);
    }
}

}  // namespace effect_frame

// TryReadLive writes to value only on success, so the fallback survives a failed read.
int CEffectHandler::ReadLive(const WCHAR* name, int type, int fallback) {
    int value = fallback;
    TryReadLive(name, type, &value);
    return value;
}

float CEffectHandler::ReadLiveFloat(const WCHAR* name, float fallback) {
    float value = fallback;
    void* out = &value;
    if (GetDriverInstance()->GetProperty(name, &out, kValueFloat, 4, nullptr, 0, 0, 1, kCopyLive) !=
        0)
        return fallback;
    return value;
}

// Reads into a local, so that a failed call cannot disturb the caller's variable.
bool CEffectHandler::TryReadLive(const WCHAR* name, int type, int* value) {
    int local = 0;
    void* out = &local;
    if (GetDriverInstance()->GetProperty(name, &out, type, 4, nullptr, 0, 0, 1, kCopyLive) != 0)
        return false;
    *value = local;
    return true;
}

// If both reads fail, 0 is compared with 0 and nothing differs; if only the live read fails, a
// stored 1 counts as a difference.
bool CEffectHandler::DiffersFromStored(const WCHAR* name, int type, int* live) {
    int device = 0, stored = 0;
    void* out = &device;
    GetDriverInstance()->GetProperty(name, &out, type, 4, nullptr, 0, 0, 0, kCopyLive);
    // out must be pointed at the second variable, or both reads would be given the same target.
    out = &stored;
    GetDriverInstance()->GetProperty(name, &out, type, 4, nullptr, 0, 0, 0, kCopyStored);
    if (live)
        *live = device;
    return device != stored;
}

int CEffectHandler::WriteValue(const WCHAR* name, int value, int type) {
    return GetDriverInstance()->SetProperty(name, &value, type, 4, nullptr, 0, 0);
}

int CEffectHandler::WriteFloatValue(const WCHAR* name, float value) {
    return GetDriverInstance()->SetProperty(name, &value, kValueFloat, 4, nullptr, 0, 0);
}

int CEffectHandler::IsFeatureSupported(const std::u16string& feature) {
    return GetDriverInstance()->IsSupported(feature);
}

void CEffectHandler::Report(const WCHAR* name, int flag) {
    if (CMainHandler* main = GetMainHandler())
        static_cast<IMainHandler*>(main)->OnPropertyChanged(name, flag);
}

void CEffectHandler::InvalidatePanel() {
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

// The cast in Find also yields null for a control of another type, so a name used by something
// other than a button is skipped as well.
void CEffectHandler::SetCheck(const WCHAR* name, int check, int redraw) {
    if (auto* b = Find<IxSkinButton>(name))
        b->SetCheck(check, redraw);
}

void CEffectHandler::SetSliderPos(const WCHAR* name, float position, int repaint) {
    if (auto* s = Find<IxSkinSlider>(name))
        s->SetPos(position, repaint);
}

void CEffectHandler::SetEnabled(const WCHAR* name, BOOL enabled, BOOL repaint) {
    if (CxSkinCtrl* c = FindControl(name))
        c->SetEnabled(enabled ? TRUE : FALSE, repaint);
}

// Leaves the repaint argument at its default FALSE, so the controls are not asked to redraw one by
// one.
void CEffectHandler::SetEnabledAll(const char16_t* const* names, int count, BOOL enabled) {
    for (int i = 0; i < count; ++i)
        SetEnabled(names[i], enabled);
}

void CEffectHandler::SetVisible(const WCHAR* name, BOOL visible, BOOL repaint) {
    if (CxSkinCtrl* c = FindControl(name))
        c->SetVisible(visible ? TRUE : FALSE, repaint);
}

void CEffectHandler::SetBoxText(const WCHAR* name, const std::u16string& text, BOOL repaint) {
    if (auto* t = Find<IxSkinTextBox>(name))
        t->SetText(text.c_str(), repaint);
}
