// The surround max panel: channel copy on or off, with a diagram of the speaker layout that goes
// with the output's channel count. One state is shared by the speakers and headphones panels.
#pragma once

#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"

// Surround max as last read from or switched on the device, for every panel of the family.
extern int SurroundMaxOn;

class ISurroundMaxHandler {
public:
    virtual int ToggleEnable() = 0;

protected:
    ~ISurroundMaxHandler() = default;
};

class CSurroundMaxHandler : public CSurroundEffectHandler, public ISurroundMaxHandler {
public:
    CSurroundMaxHandler() { m_strName = u"SurroundMaxHandler"; }
    ~CSurroundMaxHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int ToggleEnable() override;

    // The diagram shown for a channel count (null: none).
    static const char16_t* DiagramFor(int channels);
};

class CHeadPhoneSurroundMaxHandler : public CSurroundMaxHandler {
public:
    CHeadPhoneSurroundMaxHandler() { m_strName = u"HeadPhoneSurroundMaxHandler"; }
};

class CSpeakerSurroundMaxHandler : public CSurroundMaxHandler {
public:
    CSpeakerSurroundMaxHandler() { m_strName = u"SpeakerSurroundMaxHandler"; }
};
