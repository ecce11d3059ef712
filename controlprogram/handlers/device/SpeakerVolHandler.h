// The speaker's volume panel: a master volume with its decibel box, up to eight channels whose
// groups are laid out by the device's channel count, the master mute, four balance locks and
// the output selector.
#pragma once

#include <windows.h>

#include "controlprogram/handlers/device/VolHandler.h"

class CSpeakerVolHandler : public CVolHandler {
public:
    // Channel positions the panel has (rows 5 to 12 of the level box table) and their pairs.
    static constexpr int kMaxPositions = 8;
    static constexpr int kMaxPairs = 4;

    CSpeakerVolHandler() { m_strName = u"SpeakerVolHandler"; }

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnSliderChanged(const WCHAR* name, float position, int done) override;
    int OnTextSubmitted(const WCHAR* name, const WCHAR* text) override;
    int OnEditEnded(const WCHAR* name, const WCHAR* text) override;

    virtual void SetDeviceSpecificControl(int which);

    void CaptureChannelGroups();
    void ApplyChannelLayout();
    float ReadVolume(int channel, int scalar);
    float ReadVolumeLimit(int max);
    int IsVolumeChanged(const WCHAR* name, int scalar);
    int RefreshLevelTexts(const WCHAR* name);

    int GetChannelCount() const { return m_nChannelCount; }
    int GetGroupShift() const { return m_nGroupShift; }

private:
    // The channel positions and pairs a count reaches, bounded by the panel's table.
    int PositionCount() const;
    int PairCount() const;
    // The master level as "%.2f" without a negative zero.
    std::u16string MasterText();
    void CheckOutputButton(int selector);

    int m_nChannelCount = 8;
    int m_nGroupLayoutPending = 1;
    int m_nGroupShift = 0;
    RECT m_rcFrontGroup{};
    RECT m_rcRearGroup{};
    RECT m_rcCWGroup{};
    RECT m_rcSideGroup{};
    // Which of the four groups the layout had (only those are placed).
    bool m_bGroupCaptured[4] = {};
};
