// The surround virtualiser panels for headphones and two speakers, and the speaker test they
// run: one button per virtual speaker, whose image is checked while its test sound plays.
#pragma once

#include <string>

#include <windows.h>

class CLayerWnd;
class CTestSoundPlayer;

// The test-sound player's channel of a speaker image: "ImgLF" 0, "ImgRF" 1, "ImgLB" 2, "ImgRB" 3,
// "ImgCenter" 4, "ImgWoofer" 5, "ImgLS" 6, "ImgRS" 7; any other name (or none) 0.
int SpeakerFromImageName(const WCHAR* name);
// The image name of a channel; empty outside 0 to 7.
std::u16string ImageNameFromSpeaker(int index);

// What every panel with a speaker test shows when the player starts or stops a channel's sound:
// "BtnSpeakerTest" checked while the player plays and the channel's image checked (started) or
// unchecked (stopped), both redrawn. Absent controls are skipped; a null player counts as idle.
void ShowSpeakerTestSoundStarted(CLayerWnd* panel, const CTestSoundPlayer* player, int channel);
void ShowSpeakerTestSoundStopped(CLayerWnd* panel, const CTestSoundPlayer* player, int channel);

#include "controlprogram/handlers/effects/EffectFrame.h"

// What the headphone and surround virtualiser panels share: the output's channel count, the
// setters of a radio-button choice that put the device's choice back after a failed write, the
// speaker test through the main handler's test-sound player and the virtual-surround switch.
class CSurroundEffectHandler : public CEffectHandler {
public:
    // ISoundPlayListener: the speaker test's button and images follow the player.
    void OnTestSoundStarted(int channel) override;
    void OnTestSoundStopped(int channel) override;

protected:
    CSurroundEffectHandler() = default;

    // "DevChannelNumControl" as the 16-bit count the panels test (stored copy updated); 0 when
    // unreadable.
    static short ReadChannelCount();
    // The main handler's player, or null.
    CTestSoundPlayer* Player();
    // Writes `code` to `property`; on success reports it with `flag`. On failure reads the
    // device's value back and checks its button of `buttons` (indexed by code) in the group.
    // Answers whether the write succeeded.
    bool WriteChoice(const WCHAR* property, int code, int flag, const char16_t* const* buttons,
                     int count);
    // "BtnSpeakerTest": stops a playing test, else plays every speaker once round the listener;
    // the button shows whether the player plays.
    void RunSpeakerTest();
    // One speaker image: its channel's test sound.
    void PlaySpeaker(const WCHAR* image);
    // Unchecks the test button and the eight images, without repaint.
    void UncheckSpeakerTest();
    // Stops a playing test without telling its former listener.
    void StopSpeakerTest() { RunDeviceTaskAndWait(0); }
    // The virtual output's switch "EnableVirtualSurroundEffect": 1 is on, anything else off; a
    // click writes the other state (the write is not tested), refreshes and reports with flag 1.
    int ToggleVirtualSurround();
    // The mode of the surround engine ("RIRIRO_HPSPK_MODE", 0 music, 1 movie) that both of its
    // panels set: reported with flag 0, the device's mode shown again after a failed write.
    // Answers 0.
    int SetAurelMode(int code);
    // The room buttons and the mode buttons of the surround engine's headphone panels from
    // `roomProperty` and `modeProperty` (both enabled by the device state; the mode controls
    // hidden when the mode cannot be read), then the panel repainted.
    void ShowRoomAndMode(const WCHAR* roomProperty, const WCHAR* modeProperty);
};

class IAurelSurroundHeadPhoneHandler {
public:
    virtual int ToggleEnable() = 0;
    virtual int SetRoomSize(int code) = 0;

protected:
    ~IAurelSurroundHeadPhoneHandler() = default;
};

// The surround engine for headphones and two speakers, through its own properties. The engine's
// switch is shared with the surround speakers panel; "RIRIRO_HPSPK_USEHP" says which of the two
// panels owns it.
class CAurelSurroundHeadPhoneHandler : public CSurroundEffectHandler,
                                       public IAurelSurroundHeadPhoneHandler {
public:
    CAurelSurroundHeadPhoneHandler() = default;
    ~CAurelSurroundHeadPhoneHandler() override;

    void Refresh() override;
    void OnLeave() override { StopSpeakerTest(); }
    int IsChanged() override;
    int IsControlVisible(const WCHAR* name) override;
    int IsControlEnabled(const WCHAR* name) override;
    int OnButtonClicked(const WCHAR* name) override;

    int ToggleEnable() override;
    int SetRoomSize(int code) override;
    virtual int ToggleChannelCopy();
    virtual int SetMode(int code);

    void UpdateControls();

    static int SpeakerFromImageName(const WCHAR* name) { return ::SpeakerFromImageName(name); }
    static std::u16string ImageNameFromSpeaker(int index) { return ::ImageNameFromSpeaker(index); }
    static void InitDefaultSettings(int kind);

    int GetEnableFlag() const { return m_nEnable; }
    int GetChannelCopyFlag() const { return m_nChannelCopy; }

protected:
    int m_nEnable = 1;
    int m_nChannelCopy = 1;
};

class CHeadPhoneAurelSurroundHeadPhoneHandler : public CAurelSurroundHeadPhoneHandler {
public:
    CHeadPhoneAurelSurroundHeadPhoneHandler() {
        m_strName = u"HeadPhoneAurelSurroundHeadPhoneHandler";
    }
};

class CSpeakerAurelSurroundHeadPhoneHandler : public CAurelSurroundHeadPhoneHandler {
public:
    CSpeakerAurelSurroundHeadPhoneHandler() { m_strName = u"SpeakerAurelSurroundHeadPhoneHandler"; }
};

// The same panel on the eight-channel virtual speaker output, through the virtual-surround
// properties.
class CVirtualAurelSurroundHeadPhoneHandler : public CSurroundEffectHandler,
                                              public IAurelSurroundHeadPhoneHandler {
public:
    CVirtualAurelSurroundHeadPhoneHandler() = default;
    ~CVirtualAurelSurroundHeadPhoneHandler() override;

    void Refresh() override;
    void OnLeave() override { StopSpeakerTest(); }
    int IsControlVisible(const WCHAR* name) override;
    int IsControlEnabled(const WCHAR* name) override;
    int OnButtonClicked(const WCHAR* name) override;

    int ToggleEnable() override;
    int SetRoomSize(int code) override;
    virtual int SetMode(int code);

    void UpdateControls();

    int GetEnableFlag() const { return m_nEnable; }

protected:
    int m_nEnable = 1;
};

class CSpeakerVirtualAurelSurroundHeadPhoneHandler : public CVirtualAurelSurroundHeadPhoneHandler {
public:
    CSpeakerVirtualAurelSurroundHeadPhoneHandler() {
        m_strName = u"SpeakerVirtualAurelSurroundHeadPhoneHandler";
    }
};
