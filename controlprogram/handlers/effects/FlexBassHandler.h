// Bass management of the speaker output: a switch, the cut frequency, the bass level and for
// each speaker group whether its speakers are large (full range) or small, over a speaker
// diagram that follows the output's channel count. Every value shown is cached.
#pragma once

#include "controlprogram/handlers/effects/EffectFrame.h"

class IxSkinSlider;

class IFlexBassHandler {
public:
    // Each answers 1 when its write succeeded, 0 when it failed.
    virtual int SetEnable(int value) = 0;
    virtual int SetFrequency(int value) = 0;
    virtual int SetBassLevel(int position) = 0;
    virtual int SetFrontLarge(int large) = 0;
    virtual int SetSideLarge(int large) = 0;
    virtual int SetBackLarge(int large) = 0;
    virtual int SetCenterLarge(int large) = 0;

protected:
    ~IFlexBassHandler() = default;
};

class CFlexBassHandler : public CEffectHandler, public IFlexBassHandler {
public:
    static constexpr int kSpeakerCount = 7;
    static constexpr int kLevelOffset = 12;

    CFlexBassHandler();
    ~CFlexBassHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;
    void OnSelectionChanged(const WCHAR* name, int index) override;

    int SetEnable(int value) override;
    int SetFrequency(int value) override;
    int SetBassLevel(int position) override;
    int SetFrontLarge(int large) override;
    int SetSideLarge(int large) override;
    int SetBackLarge(int large) override;
    int SetCenterLarge(int large) override;

    // Stores the flag of one speaker and writes the bit set of all large speakers; 0 for an
    // index above 6 or a failed write (the flag stays stored, no image changes).
    int SetSpeakerLarge(int index, int large);
    void ReadDeviceState();

    IxSkinSlider* GetFrequencySlider();
    IxSkinSlider* GetBassLevelSlider();

    static void InitDefaultSettings(int kind);

    int GetFrequency() const { return m_nFrequency; }
    int GetBassLevel() const { return m_nBassLevel; }
    int GetEnabled() const { return m_nEnabled; }
    int IsLarge(int index) const { return index >= 0 && index < kSpeakerCount ? m_large[index] : 0; }
    int GetChannelCount() const { return m_nChannels; }

private:
    void ShowSpeaker(int index, int large);

    int m_nFrequency = 100;
    int m_nBassLevel = 0;
    int m_nEnabled = 0;
    int m_large[kSpeakerCount] = {};
    int m_nChannels = 2;
};
