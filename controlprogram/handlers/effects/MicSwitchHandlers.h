// The microphone's voice-effect panels: echo cancellation, beam forming, environmental noise
// cancellation and noise reduction as on/off switches over a diagram, and the boost as either
// a check box or a level slider, by the range the driver reports.
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

namespace mic_switch_handlers {

// Whether a boost range shows the check box: at most one step between minimum and maximum. A
// step of 0 or less counts as 1; a maximum below the minimum has no slider range and shows the
// check box.
bool BoostIsCheckBox(int maximum, int minimum, int step);

// What tells the three shared-state switches apart.
struct Switch {
    const char16_t* property;
    const char16_t* button;
    const char16_t* diagramOn;
    const char16_t* diagramOff;
    const char16_t* logoBefore;  // enabled with the state before the diagrams, or null
    const char16_t* logoAfter;   // after them, or null
};

}  // namespace mic_switch_handlers

// The switch mechanism: refresh, test and defaults over the effect's one property.
class CMicSwitchHandler : public CEffectHandler {
public:
    void Refresh() override;
    int IsChanged() override;

    int GetState() const { return *m_pState; }

protected:
    CMicSwitchHandler(const mic_switch_handlers::Switch& words, int* state);

    int WriteSwitch(int on);
    // Turns the state over, writes it through the family's setter, reports, refreshes.
    int ClickShared();
    static void WriteSwitchDefault(int kind, const char16_t* property);

    const mic_switch_handlers::Switch& m_words;
    int* m_pState;
};

class IMicInAECHandler {
public:
    virtual int SetEnable(const WCHAR* name, int on) = 0;

protected:
    ~IMicInAECHandler() = default;
};

class CMicInAECHandler : public CMicSwitchHandler, public IMicInAECHandler {
public:
    CMicInAECHandler();
    int OnButtonClicked(const WCHAR* name) override;
    int SetEnable(const WCHAR* name, int on) override;
    static void InitDefaultSettings(int kind);
    // The state shared by the microphone and desk-microphone panels.
    static int s_nState;
};

class IMicInENCHandler {
public:
    virtual int SetEnable(const WCHAR* name, int on) = 0;

protected:
    ~IMicInENCHandler() = default;
};

class CMicInENCHandler : public CMicSwitchHandler, public IMicInENCHandler {
public:
    CMicInENCHandler();
    int OnButtonClicked(const WCHAR* name) override;
    int SetEnable(const WCHAR* name, int on) override;
    static void InitDefaultSettings(int kind);
    static int s_nState;
};

class IMicInNoiseReductionHandler {
public:
    virtual int SetEnable(const WCHAR* name, int on) = 0;

protected:
    ~IMicInNoiseReductionHandler() = default;
};

class CMicInNoiseReductionHandler : public CMicSwitchHandler, public IMicInNoiseReductionHandler {
public:
    CMicInNoiseReductionHandler();
    int OnButtonClicked(const WCHAR* name) override;
    int SetEnable(const WCHAR* name, int on) override;
    static void InitDefaultSettings(int kind);
    static int s_nState;
};

class IMicInBeamFormingHandler {
public:
    virtual int Reserved() { return 0; }

protected:
    ~IMicInBeamFormingHandler() = default;
};

class CMicInBeamFormingHandler : public CMicSwitchHandler, public IMicInBeamFormingHandler {
public:
    CMicInBeamFormingHandler();
    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;
    static void InitDefaultSettings(int kind);

private:
    int m_nState = 0;
};

class IMicInBoostHandler {
public:
    virtual int SetBoost(float boost) = 0;

protected:
    ~IMicInBoostHandler() = default;
};

class CMicInBoostHandler : public CEffectHandler, public IMicInBoostHandler {
public:
    CMicInBoostHandler();

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    int SetBoost(float boost) override;
    int ToggleBoost();
    void ShowBoostMode(int checkBox);

    static void InitDefaultSettings(int kind);

    int GetValue() const { return m_nValue; }
    int GetMaximum() const { return m_nMax; }
    int GetMinimum() const { return m_nMin; }
    int GetStep() const { return m_nStep; }

private:
    int m_nValue = 0;
    int m_nMax = 20;
    int m_nMin = 0;
    int m_nStep = 20;
};
