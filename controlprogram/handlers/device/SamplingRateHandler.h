// The sampling-rate panels: the rates and bit depths the current device supports at its channel
// count, packed together in the panel's rate slots, and the two encoded outputs, which take the
// place of the rate choice and switch the bit-depth choice off while one of them is on.
#pragma once

#include <windows.h>

#include "controlprogram/core/BaseHandler.h"

class ISamplingRateHandler {
public:
    virtual int SetSampleRate(int rate) = 0;
    // 0 when the read fails.
    virtual int GetSampleRate() = 0;
    virtual int SetBitDepth(short bits) = 0;
    virtual short GetBitDepth() = 0;
    virtual int IsDolbyDigitalLiveSupported() = 0;
    virtual int SetDolbyDigitalLive(int on) = 0;
    // 1 when supported and on.
    virtual int GetDolbyDigitalLive() = 0;
    virtual int IsDTSInteractiveSupported() = 0;
    virtual int SetDTSInteractive(int on) = 0;
    virtual int GetDTSInteractive() = 0;

protected:
    ~ISamplingRateHandler() = default;
};

// One rate of the panel and its three controls.
struct SampleRateEntry {
    int rate;
    const WCHAR* canvas;
    const WCHAR* radio;
    const WCHAR* diagram;
};
constexpr int kSampleRateCount = 7;
extern const SampleRateEntry SampleRateTable[kSampleRateCount];
// The row taken for a rate that matches none (48000).
constexpr int kFallbackRateRow = 1;

class CSamplingRateHandler : public CBaseHandler, public ISamplingRateHandler {
public:
    // The rate canvases whose positions make the slots, in slot order.
    static constexpr int kSlotCount = 7;

    CSamplingRateHandler() { m_strName = u"SamplingRateHandler"; }

    // IHandler.
    void OnPanelChanged(int, int) override {}
    void Refresh() override;
    void OnDeviceEvent(void*, int) override {}
    void OnLeave() override {}
    int HasSpeakerRoom() override { return 0; }
    int IsChanged() override;
    int IsControlVisible(const WCHAR*) override { return 1; }
    int IsControlEnabled(const WCHAR*) override { return 1; }

    // ISamplingRateHandler.
    int SetSampleRate(int rate) override;
    int GetSampleRate() override;
    int SetBitDepth(short bits) override;
    short GetBitDepth() override;
    int IsDolbyDigitalLiveSupported() override;
    int SetDolbyDigitalLive(int on) override;
    int GetDolbyDigitalLive() override;
    int IsDTSInteractiveSupported() override;
    int SetDTSInteractive(int on) override;
    int GetDTSInteractive() override;

    // Listener.
    int OnButtonClicked(const WCHAR* name) override;

    void RecordRateSlots();
    void UpdateRateChoices();
    void UpdateBitDepthRadio();
    void UpdateBitDepthChoices(int enable);
    // 1 the rate's diagram, 0 the bit depth's.
    void ShowDiagram(int which);

    // For tests: a slot's position and whether the layout had its canvas.
    POINT GetSlot(int index) const { return m_slots[index]; }
    bool IsSlotRecorded(int index) const { return m_slotFound[index]; }

private:
    void NotifyFormatChanged();

    POINT m_slots[kSlotCount] = {};
    // A canvas missing from the layout leaves its slot out of the packing.
    bool m_slotFound[kSlotCount] = {};
    int m_nSlotsRecorded = 0;
};

class CHDMISamplingRateHandler : public CSamplingRateHandler {
public:
    CHDMISamplingRateHandler() { m_strName = u"HDMISamplingRateHandler"; }
};

class CHeadPhoneSamplingRateHandler : public CSamplingRateHandler {
public:
    CHeadPhoneSamplingRateHandler() { m_strName = u"HeadPhoneSamplingRateHandler"; }
};

class CLineInSamplingRateHandler : public CSamplingRateHandler {
public:
    CLineInSamplingRateHandler() { m_strName = u"LineInSamplingRateHandler"; }
};

class CMicInSamplingRateHandler : public CSamplingRateHandler {
public:
    CMicInSamplingRateHandler() { m_strName = u"MicInSamplingRateHandler"; }
};

class CSPDIFInSamplingRateHandler : public CSamplingRateHandler {
public:
    CSPDIFInSamplingRateHandler() { m_strName = u"SPDIFInSamplingRateHandler"; }
};

class CSPDIFOutSamplingRateHandler : public CSamplingRateHandler {
public:
    CSPDIFOutSamplingRateHandler() { m_strName = u"SPDIFOutSamplingRateHandler"; }
};

class CSpeakerSamplingRateHandler : public CSamplingRateHandler {
public:
    CSpeakerSamplingRateHandler() { m_strName = u"SpeakerSamplingRateHandler"; }
};

class CStereoMixSamplingRateHandler : public CSamplingRateHandler {
public:
    CStereoMixSamplingRateHandler() { m_strName = u"StereoMixSamplingRateHandler"; }
};
