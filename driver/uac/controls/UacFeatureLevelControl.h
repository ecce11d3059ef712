// Level controls bound to a unit: volume, bass, mid, treble, the all-channel level of the
// Audio Class 2.0 feature units and the software volume. Sets are clamped to the range and
// rounded toward zero to the resolution; silence (kLevelSilence) is kept as such.
#pragma once

#include "driver/uac/controls/UacChannelControl.h"

// The value a set keeps: clamped to [Minimum, Maximum].
LONG ClampLevel(LONG Level, LONG Maximum, LONG Minimum);
// The value a set sends: truncated toward zero to a multiple of the resolution (unchanged for
// a resolution of 0 or below).
LONG RoundLevel(LONG Level, LONG Resolution);

class CUacFeatureLevelControl : public CUacLevelControl {
public:
    static constexpr ULONG kAllChannels = 0xFFFFFFFFu;

    CUacFeatureLevelControl(LONG lId, LONG lKind) : CUacLevelControl(lId, lKind) {}

    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);
    using CUacLevelControl::Init;

    // Indices below the channel count only.
    NTSTATUS Get(ULONG Channel, PLONG Level) override;
    // The device's refusal comes back to the caller and changes nothing.
    NTSTATUS Set(ULONG Channel, LONG Level) override;
    NTSTATUS SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) override;
    // Sends every channel; a device refusal does not stop the restore.
    NTSTATUS ApplyStoredValues() override;
    NTSTATUS RefreshFromDevice() override;

    ULONG GetSelector() const { return m_ulSelector; }

protected:
    // What a set of silence sends: volume sends the silence value itself.
    virtual LONG SilenceToSend() { return kLevelSilence; }
    IUacUnitLevel* QueryUnitLevel();
    // Clamps, rounds and sends one channel; stores and persists on success.
    NTSTATUS SetChannel(IUacUnitLevel* Unit, ULONG Channel, LONG Level);
    // What a set of the kept level sends.
    LONG SentLevel(LONG Kept);
    // Whether the device's read-back level is the step the channel's kept level was sent as:
    // the device has not changed, and the kept level (the user's, finer than the device's
    // steps) stays.
    bool DeviceHoldsKeptLevel(IUacUnitLevel* Unit, ULONG Channel, LONG Read);
    void StoreChannel(ULONG Channel);
    // Reads the group's stored values into the channels below the group's count.
    void ReloadGroup(ULONG Count);

    PUNKNOWN m_pUnit = nullptr;
    ULONG m_ulSelector = 0;
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
};

// Bass, mid and treble: silence sends the minimum.
class CUacToneControl : public CUacFeatureLevelControl {
public:
    CUacToneControl(LONG lId, LONG lKind) : CUacFeatureLevelControl(lId, lKind) {}

protected:
    LONG SilenceToSend() override { return RoundLevel(m_lMinimum, m_lResolution); }
};

// Index 0xFFFFFFFF stands for every channel at once.
class CUacAllChannelLevelControl : public CUacFeatureLevelControl {
public:
    explicit CUacAllChannelLevelControl(LONG lId)
        : CUacFeatureLevelControl(lId, kEntityKindLevel2) {}
    NTSTATUS Get(ULONG Channel, PLONG Level) override;
    NTSTATUS Set(ULONG Channel, LONG Level) override;
};

// A volume applied to the stream's samples as well, while its input is the selected one.
class CUacSoftwareVolumeControl : public ITerminalEventSink,
                                  public IUacSelectorInput,
                                  public CUacFeatureLevelControl {
public:
    static constexpr ULONG kGainTag = HX_TAG("SVol");

    explicit CUacSoftwareVolumeControl(LONG lId)
        : CUacFeatureLevelControl(lId, kEntityKindVolume) {}
    ~CUacSoftwareVolumeControl() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);
    NTSTATUS Set(ULONG Channel, LONG Level) override;
    NTSTATUS SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) override;
    NTSTATUS RefreshFromDevice() override;

    // ITerminalEventSink
    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
    NTSTATUS OnStreamStop() override { return STATUS_SUCCESS; }

    // IUacSelectorInput
    NTSTATUS OnSelectionChanging(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetSelectedInput(ULONG Value) override;
    NTSTATUS SetInputNumber(ULONG Number) override;

    float GetGain(ULONG Channel) const;

private:
    void UpdateGain(ULONG Channel);

    float* m_pGains = nullptr;  // non-paged: read on the stream path
    volatile ULONG m_ulSelectedInput = 0;
    ULONG m_ulInputNumber = 0;
};
