// What every effect panel handler shares: the property reads and writes of the common patterns
// (a refresh read, the device-against-stored comparison, a write from a control), the control
// calls that skip absent controls, the listener dispatch by exact control name and the two ways
// of writing an effect's defaults for a device that has none.
#pragma once

#include <string>

#include <windows.h>

#include "controlprogram/core/BaseHandler.h"

class CxSkinCtrl;

namespace effect_frame {

// The index of `name` in a table of control names (exact, case-sensitive), or -1.
int IndexOfName(const char16_t* const* names, int count, const WCHAR* name);

// A slider position as an integer property value: truncated toward zero; a position that is no
// number gives 0 and one beyond the integer range its end.
int TruncatePosition(float position);

// One default value of an effect: property, value type and value.
struct DefaultValue {
    const char16_t* name;
    int type;
    int value;
};

// The enable-only scheme: reads the first (enable) property from the device of that kind
// (value type 1, stored copy updated, live value) and only when that read fails writes every
// value in order. Results of the writes are ignored.
void WriteDefaultsIfEnableMissing(int kind, const DefaultValue* values, int count);
// The per-property scheme: reads each property in order (with its value type) and writes the
// default of each one that cannot be read.
void WriteMissingDefaults(int kind, const DefaultValue* values, int count);

}  // namespace effect_frame

// The base of the effect handler families, on the handler base.
class CEffectHandler : public CBaseHandler {
protected:
    CEffectHandler() = default;

    // The refresh read: the live value with the stored copy updated; `fallback` when the read
    // fails.
    static int ReadLive(const WCHAR* name, int type, int fallback = 0);
    static float ReadLiveFloat(const WCHAR* name, float fallback = 0);
    // As ReadLive, answering whether the read succeeded (the value is written only then).
    static bool TryReadLive(const WCHAR* name, int type, int* value);
    // Live value and stored copy, each read without updating the copy into a local that a
    // failed read leaves 0; true when they differ. The live value goes to `live` when given.
    static bool DiffersFromStored(const WCHAR* name, int type, int* live = nullptr);
    // A write with a null argument block; the link's result (0 success).
    static int WriteValue(const WCHAR* name, int value, int type);
    static int WriteFloatValue(const WCHAR* name, float value);
    static int IsFeatureSupported(const std::u16string& feature);

    // Tells the main handler, when there is one, that the property changed.
    void Report(const WCHAR* name, int flag);
    void InvalidatePanel();

    // Control calls; every one is skipped when the panel lacks the control.
    template <class T>
    T* Find(const WCHAR* name) {
        return dynamic_cast<T*>(FindControl(name));
    }
    void SetCheck(const WCHAR* name, int check, int redraw);
    void SetSliderPos(const WCHAR* name, float position, int repaint);
    void SetEnabled(const WCHAR* name, BOOL enabled, BOOL repaint = FALSE);
    void SetEnabledAll(const char16_t* const* names, int count, BOOL enabled);
    void SetVisible(const WCHAR* name, BOOL visible, BOOL repaint);
    void SetBoxText(const WCHAR* name, const std::u16string& text, BOOL repaint);
};
