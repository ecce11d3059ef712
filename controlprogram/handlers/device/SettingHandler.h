// The output setting panels of the speakers, the headphone and the S/PDIF output: the output
// terminal type, the channel count with the speaker images it shows, the three channel options,
// the headphone amplifier gain and the speaker test, one test sound per speaker in turn or for
// the one speaker clicked. Also the defaults a device without its settings gets at start-up.
#pragma once

#include <windows.h>

#include "controlprogram/core/BaseHandler.h"

class CTestSoundPlayer;

class ISettingHandler {
public:
    virtual void SetChannelNumber(int count) = 0;
    virtual void ToggleChannelCopy() = 0;
    virtual void ToggleSwapLfeCenter() = 0;
    virtual void ToggleSwapSideBack() = 0;

protected:
    ~ISettingHandler() = default;
};

// A terminal the output can switch to: its name in the list, its bit in the device's
// availability mask and its OutputTerminalTypeControl value.
struct OutputTerminalTypeEntry {
    const WCHAR* name;
    int availability;
    int value;
};
constexpr int kOutputTerminalTypeCount = 3;
extern const OutputTerminalTypeEntry OutputTerminalTypeTable[kOutputTerminalTypeCount];

class CSettingHandler : public CBaseHandler, public ISettingHandler {
public:
    // Test clicks closer than this to the last accepted one are ignored.
    static constexpr DWORD kTestClickInterval = 500;

    CSettingHandler() = default;
    ~CSettingHandler() override = default;

    // IHandler.
    void OnPanelChanged(int, int) override {}
    void Refresh() override;
    void OnDeviceEvent(void*, int) override {}
    // Stops a running speaker test without telling anyone.
    void OnLeave() override;
    int HasSpeakerRoom() override { return 0; }
    int IsChanged() override { return 0; }
    int IsControlVisible(const WCHAR*) override { return 1; }
    int IsControlEnabled(const WCHAR*) override { return 1; }
    // Hands the output's test sequence to the player.
    virtual void StartSpeakerTest() = 0;

    // ISettingHandler.
    void SetChannelNumber(int) override {}
    void ToggleChannelCopy() override;
    void ToggleSwapLfeCenter() override;
    void ToggleSwapSideBack() override;

    // Listeners.
    int OnButtonClicked(const WCHAR* name) override;
    void OnSelectionChanged(const WCHAR* name, int index) override;
    void OnTestSoundStarted(int speaker) override;
    void OnTestSoundStopped(int speaker) override;

    // Writes the output defaults to the device of that kind unless it reports its channel count.
    static void InitDefaultSettings(int kind);

    int IsTestClickAllowed();
    void SetSpeakerImagesArmed(int armed);

    int GetChannelCount() const { return m_nChannelCount; }
    int GetOutputTypeMask() const { return m_nOutputTypeMask; }
    DWORD GetLastTestClick() const { return m_dwLastTestClick; }

protected:
    // The main handler's player, or null without a main handler.
    CTestSoundPlayer* GetPlayer();
    void OnSpeakerTestClicked();
    void OnSpeakerImageClicked(const WCHAR* image);
    void ToggleOption(const WCHAR* property, const WCHAR* button, bool channelCopy);
    // The channel-copy check (and its visibility) for the surround panel name given.
    void RefreshChannelCopy(bool supported);
    // The two-channel outputs' speaker test (front left, front right) and channel-count write
    // (a changed count written and, when taken, noted).
    void PlayFrontPair();
    void WriteTwoChannelOutputCount(int count);

    int m_nChannelCount = 2;
    int m_nOutputTypeMask = 0;
    DWORD m_dwLastTestClick = 0;
};

class CHeadPhoneSettingHandler : public CSettingHandler {
public:
    CHeadPhoneSettingHandler() { m_strName = u"HeadPhoneSettingHandler"; }

    void Refresh() override;
    int IsChanged() override;
    void StartSpeakerTest() override;
    void SetChannelNumber(int count) override;
    void OnSelectionChanged(const WCHAR* name, int index) override;

    int GetAmplifierMinimum() const { return m_nAmplifierMin; }
    int GetAmplifierMaximum() const { return m_nAmplifierMax; }
    int GetAmplifierStep() const { return m_nAmplifierStep; }

private:
    int m_nAmplifierMin = 0;
    int m_nAmplifierMax = 0;
    int m_nAmplifierStep = 0;
};

class CSPDIFOutSettingHandler : public CSettingHandler {
public:
    CSPDIFOutSettingHandler() { m_strName = u"SPDIFOutSettingHandler"; }

    void Refresh() override;
    void StartSpeakerTest() override;
    void SetChannelNumber(int count) override;
};

class CSpeakerSettingHandler : public CSettingHandler {
public:
    CSpeakerSettingHandler() { m_strName = u"SpeakerSettingHandler"; }

    void Refresh() override;
    int IsChanged() override;
    int IsControlVisible(const WCHAR* name) override;
    void StartSpeakerTest() override;
    void SetChannelNumber(int count) override;

    void UpdateSpeakerImages(int redraw);
};
