// The volume, mute and balance logic shared by every volume panel: channel sliders and decibel
// boxes in pairs with a balance lock, the mute and listen buttons, all tied to the driver's
// volume properties and read back after every change.
#pragma once

#include <string>

#include "controlprogram/core/BaseHandler.h"

class IVolHandler {
public:
    virtual int SetMute(const WCHAR* name, int on) = 0;
    virtual int SetBalance(const WCHAR* name, int on) = 0;
    virtual int SetVolumeScalar(const WCHAR* name, int channel, float value) = 0;
    virtual int SetVolume(const WCHAR* name, int channel, float decibels) = 0;

protected:
    ~IVolHandler() = default;
};

// A channel's slider and decibel box, its partner's, and the balance lock of the pair.
struct ChannelPairEntry {
    std::u16string slider;
    std::u16string levelBox;
    std::u16string partnerSlider;
    std::u16string partnerBox;
    std::u16string balance;
};

// A decibel box and the slider of its channel.
struct LevelBoxEntry {
    std::u16string levelBox;
    std::u16string slider;
};

constexpr int kChannelPairCount = 12;
constexpr int kLevelBoxCount = 12;
// The pairs of every volume panel: the main and AA pairs, then the speaker's front, rear,
// centre/subwoofer and side pairs, each channel in turn.
extern const ChannelPairEntry ChannelPairTable[kChannelPairCount];
// The boxes in the same order; rows 5 to 12 are the speaker's channel positions 1 to 8.
extern const LevelBoxEntry LevelBoxTable[kLevelBoxCount];

class CVolHandler : public CBaseHandler, public IVolHandler {
public:
    // Two levels this close count as the same.
    static constexpr float kChangeTolerance = 0.0019f;

    CVolHandler() = default;
    ~CVolHandler() override = default;

    // IHandler.
    void Refresh() override;
    int IsChanged() override;
    void OnPanelChanged(int axis, int position) override {}
    void OnDeviceEvent(void* parameter, int mask) override {}
    void OnLeave() override {}
    int HasSpeakerRoom() override { return 0; }
    int IsControlVisible(const WCHAR* name) override { return 1; }
    int IsControlEnabled(const WCHAR* name) override { return 1; }

    virtual int SetSliderPos(const WCHAR* name, float position);
    virtual int SetTextBoxText(const WCHAR* name, const std::u16string& text);
    virtual int IsChannelChanged(const WCHAR* name);
    virtual void SetButtonCheck(const WCHAR* name, int checked);
    virtual int RefreshChannel(const WCHAR* name);
    virtual int GetMute(const WCHAR* name);
    virtual int GetListenToDevice(const WCHAR* name) { return 0; }
    virtual int GetBalance(const WCHAR* name);

    // IVolHandler.
    int SetMute(const WCHAR* name, int on) override;
    int SetBalance(const WCHAR* name, int on) override;
    int SetVolumeScalar(const WCHAR* name, int channel, float value) override;
    int SetVolume(const WCHAR* name, int channel, float decibels) override;

    // Listeners.
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float position, int done) override;
    int OnTextSubmitted(const WCHAR* name, const WCHAR* text) override;
    int OnEditEnded(const WCHAR* name, const WCHAR* text) override;

    static float ClampUnit(float x);
    float GetChannelVolume(const WCHAR* name, int channel, int scalar);
    float GetVolumeLimit(const WCHAR* name, int max);
    float ClampToVolumeRange(const WCHAR* name, float x);
    static std::u16string FormatDecibels(float x);
    std::u16string FormatVolumeText(const WCHAR* name, float decibels);
    void ShowVolumeRangeError(const WCHAR* name);
    static ChannelPairEntry FindChannelPair(const std::u16string& name);
    static LevelBoxEntry FindChannelOfLevelBox(const std::u16string& name);
    // Whether a typed level has the form of a number ("-" first only, one "." at most, neither
    // alone); other characters are left to the number's reading.
    static bool IsLevelTextWellFormed(const std::u16string& text);
    // The channel number of a slider (its value string); 0 when it is missing or no number.
    int ChannelOf(const std::u16string& slider);
    // The input kind a listen button's value string names.
    int ListenKindOf(const std::u16string& button);

    int GetMicListenToDevice() const { return m_nMicListenToDevice; }
    int GetLineInListenToDevice() const { return m_nLineInListenToDevice; }

protected:
    // A device property read as float or integer; the preset stays on failure.
    float ReadFloat(const WCHAR* property, int channel, bool withChannel, int record,
                    int selector, bool* ok = nullptr);
    int ReadInt(const WCHAR* property, int record, int selector, bool* ok = nullptr);
    int WriteInt(const WCHAR* property, int value);
    int WriteFloat(const WCHAR* property, int channel, float value);
    // Repaints the parent layer of a control of the panel.
    void RepaintParentOf(const WCHAR* name);

    int m_nMicListenToDevice = 0;
    int m_nLineInListenToDevice = 0;
};
