// Karaoke on the microphone inputs: the singing echo with its level, and the magic voice with
// its four characters. The two exclude each other, and a part the device lacks is hidden.
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

class IMicInKaraokeHandler {
public:
    virtual int ToggleEcho() = 0;
    virtual int SetEchoLevel(float position) = 0;
    virtual int ToggleMagicVoice() = 0;
    virtual int SetMagicVoice(int selection) = 0;

protected:
    ~IMicInKaraokeHandler() = default;
};

class CMicInKaraokeHandler : public CEffectHandler, public IMicInKaraokeHandler {
public:
    CMicInKaraokeHandler();
    ~CMicInKaraokeHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    int ToggleEcho() override;
    int SetEchoLevel(float position) override;
    int ToggleMagicVoice() override;
    int SetMagicVoice(int selection) override;

    void ReadDeviceState();
    void UpdateControls(int echoPart, int magicVoicePart);
    int ResetEcho();

    static void InitDefaultSettings(int kind, int karaoke, int magicVoice);

    int GetEchoEnable() const { return m_nEchoEnable; }
    int GetMagicVoiceEnable() const { return m_nMagicVoiceEnable; }
    float GetEchoLevel() const { return m_fEchoLevel; }
    int GetSelection() const { return m_nSelection; }

protected:
    int m_nEchoEnable = 0;
    int m_nMagicVoiceEnable = 0;
    float m_fEchoLevel = 0;
    int m_nSelection = 0;
    int m_nEchoAvailable = 0;
    int m_nMagicVoiceAvailable = 0;
};
