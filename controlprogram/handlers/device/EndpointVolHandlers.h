// The volume panels of the single endpoints: each gives the shared volume logic to one endpoint
// and adds what that endpoint needs (the AA group of the inputs, the microphone's voice
// processing lock and mono layout, the fixed S/PDIF controls, the main window's speaker
// controls following the headphone).
#pragma once

#include <windows.h>

#include "controlprogram/handlers/device/VolHandler.h"

class CHDMIVolHandler : public CVolHandler {
public:
    CHDMIVolHandler() { m_strName = u"HDMIVolHandler"; }
};

class CStereoMixVolHandler : public CVolHandler {
public:
    CStereoMixVolHandler() { m_strName = u"StereoMixVolHandler"; }
};

class CHeadPhoneVolHandler : public CVolHandler {
public:
    CHeadPhoneVolHandler() { m_strName = u"HeadPhoneVolHandler"; }
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float position, int done) override;
    int OnTextSubmitted(const WCHAR* name, const WCHAR* text) override;
};

class CSPDIFInVolHandler : public CVolHandler {
public:
    CSPDIFInVolHandler() { m_strName = u"SPDIFInVolHandler"; }
    void Refresh() override;
};

class CSPDIFOutVolHandler : public CVolHandler {
public:
    CSPDIFOutVolHandler() { m_strName = u"SPDIFOutVolHandler"; }
    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;
};

// The AA group of the line input and the microphone: shown while the device has the AA path;
// without it the main group stands centred where the two groups stood.
struct AAGroupLayout {
    int aaLayoutPending = 1;
    int aaGroupToggled = 0;
    int aaGroupShift = 0;
    RECT mainGroupRect{};

    // Captures the layout once, then follows the device's AA path.
    void Apply(CVolHandler& handler);
};

class CLineInVolHandler : public CVolHandler {
public:
    CLineInVolHandler() { m_strName = u"LineInVolHandler"; }
    void Refresh() override;
    int IsChanged() override;
    const AAGroupLayout& GetAALayout() const { return m_aa; }

private:
    AAGroupLayout m_aa;
};

class CMicrophoneVolHandler : public CVolHandler {
public:
    CMicrophoneVolHandler() { m_strName = u"MicrophoneVolHandler"; }
    void Refresh() override;
    int IsChanged() override;
    void ApplyVoiceProcessingLock();
    void CheckMonoInput();
    void ApplyMonoLayout();
    const AAGroupLayout& GetAALayout() const { return m_aa; }

private:
    AAGroupLayout m_aa;
};
