// The automatic gain control panel: one switch ("BtnEnableAGC") and one slider ("AGC") over
// the one property "AGCControl".
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

class CAGCHandler : public CEffectHandler {
public:
    CAGCHandler();

    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;
    void Refresh() override;
    int IsChanged() override;

    // On when the value truncated toward zero is nonzero; 1 on success.
    virtual int SetEnable(float value);
    // Flips the device's state; 1 whatever the write answered.
    virtual int SwitchEnable();
    // The device's state; 0 when it cannot be read.
    virtual int GetEnable();
};
