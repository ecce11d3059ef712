// The device's own tone control: bass and treble sliders over two float properties, for the
// speaker, quarter speaker and headphone panels.
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

class ISpeakerHWEQHandler {
public:
    virtual int Reserved1() { return 1; }
    virtual int Reserved2() { return 1; }
    virtual int Reserved3() { return 1; }

protected:
    ~ISpeakerHWEQHandler() = default;
};

class CSpeakerHWEQHandler : public CEffectHandler, public ISpeakerHWEQHandler {
public:
    CSpeakerHWEQHandler();

    void Refresh() override;
    int IsChanged() override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;
    int OnButtonClicked(const WCHAR*) override { return 0; }

    // Each level read successfully replaces its field; a failed read keeps it.
    void ReadLevels();
    void SetBass(float value);
    void SetTreble(float value);

    float GetBass() const { return m_fBass; }
    float GetTreble() const { return m_fTreble; }

private:
    float m_fBass = 0;
    float m_fTreble = 0;
};
