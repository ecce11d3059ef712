// The four enhancement effect panels (brilliance, dynamic bass, smart volume, voice clarity):
// an enable button, one or two integer settings each shown on a slider and in a numeric text
// box that takes typed values within a fixed range, reset buttons or a mode combo box, and a
// main part plus logo greyed while the effect is off. None sets a handler name.
#pragma once

#include <string>

#include "controlprogram/handlers/effects/EffectFrame.h"

namespace enhancer_handlers {

// One integer setting of an enhancer panel.
struct Setting {
    const char16_t* property;
    const char16_t* slider;
    const char16_t* textBox;
    const char16_t* reset;  // null: no reset button
    int minimum;            // accepted typed values, panel scale
    int maximum;
    const char16_t* message;  // shown for a typed value out of range
    int resetValue;           // panel scale
    bool deviceScale;         // panel 0..6 held by the device as 0 or 5..10
    int initial;              // panel scale, at construction
};

// The panel's 0..6 from the device's value (compared unsigned: 5 and more shows v - 4).
int LevelFromDevice(int device);
// The device's value of a panel level: 0 stays 0, n becomes n + 4.
int LevelToDevice(int level);
// Base-10 conversion of typed text: leading white space and one sign, digits up to the first
// non-digit, 0 without leading digits; beyond the integer range its end.
int ParseTypedValue(const std::u16string& text);

struct Family {
    const char16_t* enable;
    const char16_t* enableButton;
    const char16_t* logo;
    const Setting* settings;
    int settingCount;
    const char16_t* modeProperty;  // Smart Volume's mode, else null
    bool writeModeAfterEnable;     // Dynamic Bass's "VIRTUALBASS_Mode" 1
};

}  // namespace enhancer_handlers

class CAurelEnhancerHandler : public CEffectHandler {
public:
    static constexpr int kMaxSettings = 2;

    ~CAurelEnhancerHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;
    int OnTextSubmitted(const WCHAR* name, const WCHAR* text) override;
    int OnEditEnded(const WCHAR* name, const WCHAR* text) override;

    int GetEnable() const { return m_nEnable; }
    int GetValue(int setting) const;

protected:
    explicit CAurelEnhancerHandler(const enhancer_handlers::Family& family);

    int DoSetEnable(int value);
    // The slider path: writes even an unchanged value; sets the text box.
    int DoSetSetting(int index, int value);
    // The text-box path: nothing for the stored value; sets the slider. Always 1.
    int DoSetFromTextBox(int index, int value);
    int DoReset(int index);
    static void WriteDefaults(int kind, const enhancer_handlers::Family& family,
                              const int* deviceDefaults, int modeDefault);

    const enhancer_handlers::Family& m_family;
    int m_nEnable = 0;
    int m_values[kMaxSettings] = {};
    int m_nMode = 0;

private:
    int Find(const WCHAR* name, const char16_t* enhancer_handlers::Setting::*control) const;
    int WriteSetting(int index, int value);
    void ShowValue(int index, BOOL repaint);
};

class IAurelAudioBrilliantHandler {
public:
    virtual int SetEnable(int value) = 0;
    virtual int SetLevel(int value) = 0;

protected:
    ~IAurelAudioBrilliantHandler() = default;
};

class CAurelAudioBrilliantHandler : public CAurelEnhancerHandler,
                                    public IAurelAudioBrilliantHandler {
public:
    CAurelAudioBrilliantHandler();
    int SetEnable(int value) override { return DoSetEnable(value); }
    int SetLevel(int value) override { return DoSetSetting(0, value); }
    int SetLevelFromTextBox(int value) { return DoSetFromTextBox(0, value); }
    static void InitDefaultSettings(int kind);
};

class IAurelDynamicBassHandler {
public:
    virtual int SetEnable(int value) = 0;
    virtual int ReservedOperation(int value) = 0;
    virtual int SetLevel(int value) = 0;
    virtual int SetCutoffFrequency(int value) = 0;

protected:
    ~IAurelDynamicBassHandler() = default;
};

class CAurelDynamicBassHandler : public CAurelEnhancerHandler, public IAurelDynamicBassHandler {
public:
    CAurelDynamicBassHandler();
    int SetEnable(int value) override { return DoSetEnable(value); }
    int ReservedOperation(int) override { return 0; }
    int SetLevel(int value) override { return DoSetSetting(0, value); }
    int SetCutoffFrequency(int value) override { return DoSetSetting(1, value); }
    int SetLevelFromTextBox(int value) { return DoSetFromTextBox(0, value); }
    int SetCutoffFrequencyFromTextBox(int value) { return DoSetFromTextBox(1, value); }
    static void InitDefaultSettings(int kind);
};

class IAurelSmartVolHandler {
public:
    virtual int SetEnable(int value) = 0;
    virtual int SetMode(int index) = 0;
    virtual int SetLevel(int value) = 0;

protected:
    ~IAurelSmartVolHandler() = default;
};

class CAurelSmartVolHandler : public CAurelEnhancerHandler, public IAurelSmartVolHandler {
public:
    CAurelSmartVolHandler();
    void OnSelectionChanged(const WCHAR* name, int index) override;
    int SetEnable(int value) override { return DoSetEnable(value); }
    int SetMode(int index) override;
    int SetLevel(int value) override { return DoSetSetting(0, value); }
    int SetLevelFromTextBox(int value) { return DoSetFromTextBox(0, value); }
    int GetMode() const { return m_nMode; }
    static void InitDefaultSettings(int kind);
};

class IAurelVoiceClarityHandler {
public:
    virtual int SetEnable(int value) = 0;
    virtual int SetLevel(int value) = 0;
    virtual int SetNoiseSuppressionLevel(int value) = 0;

protected:
    ~IAurelVoiceClarityHandler() = default;
};

class CAurelVoiceClarityHandler : public CAurelEnhancerHandler, public IAurelVoiceClarityHandler {
public:
    CAurelVoiceClarityHandler();
    int SetEnable(int value) override { return DoSetEnable(value); }
    int SetLevel(int value) override { return DoSetSetting(0, value); }
    int SetNoiseSuppressionLevel(int value) override { return DoSetSetting(1, value); }
    int SetLevelFromTextBox(int value) { return DoSetFromTextBox(0, value); }
    int SetNoiseSuppressionLevelFromTextBox(int value) { return DoSetFromTextBox(1, value); }
    static void InitDefaultSettings(int kind);
};
