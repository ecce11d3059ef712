// The surround-sensation virtualiser panel of a two-channel output: speaker or headphone
// rendering, movie or music content, sound-stage expansion, speaker angle, the low-frequency
// mix and dialog clarity with its gain. It keeps nothing: every control comes from a fresh read,
// and the setters answer the driver link's code unchanged.
#pragma once

#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"

class IDTSSSHandler {
public:
    virtual int SwitchEnable() = 0;
    virtual int GetEnable() = 0;
    virtual int SetUseHeadphone(int value) = 0;
    virtual int GetUseHeadphone() = 0;
    virtual int SetContentType(int value) = 0;
    virtual int GetContentType() = 0;
    virtual int SetExpansionFactor(int value) = 0;
    virtual int GetExpansionFactor() = 0;
    virtual int SetSpeakerAngle(int value) = 0;
    virtual int GetSpeakerAngle() = 0;
    virtual int SetMixLFE(int value) = 0;
    virtual int GetMixLFE() = 0;
    virtual int SetDialogClarity(int value) = 0;
    virtual int GetDialogClarity() = 0;
    virtual int SetDialogClarityGain(int value) = 0;
    virtual int GetDialogClarityGain() = 0;

protected:
    ~IDTSSSHandler() = default;
};

class CDTSSSHandler : public CSurroundEffectHandler, public IDTSSSHandler {
public:
    CDTSSSHandler() { m_strName = u"DTSSSHandler"; }
    ~CDTSSSHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int IsControlVisible(const WCHAR*) override { return 1; }
    int IsControlEnabled(const WCHAR* name) override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    int SwitchEnable() override;
    int GetEnable() override;
    int SetUseHeadphone(int value) override;
    int GetUseHeadphone() override;
    int SetContentType(int value) override;
    int GetContentType() override;
    int SetExpansionFactor(int value) override;
    int GetExpansionFactor() override;
    int SetSpeakerAngle(int value) override;
    int GetSpeakerAngle() override;
    int SetMixLFE(int value) override;
    int GetMixLFE() override;
    int SetDialogClarity(int value) override;
    int GetDialogClarity() override;
    int SetDialogClarityGain(int value) override;
    int GetDialogClarityGain() override;

    void UpdateModeControls(int repaint);
    static void InitDefaultSettings(int kind);

private:
    // A write reported with flag 0 whatever its result; the link's code.
    int WriteAndReport(const WCHAR* name, int value);
    void RedrawPanel();
};

class CSpeakerDTSSSHandler : public CDTSSSHandler {
public:
    CSpeakerDTSSSHandler() { m_strName = u"SpeakerDTSSSHandler"; }
};

class CHeadPhoneDTSSSHandler : public CDTSSSHandler {
public:
    CHeadPhoneDTSSSHandler() { m_strName = u"HeadPhoneDTSSSHandler"; }
};
