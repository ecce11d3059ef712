// The units of the GPIO family that differ from the standard classes: feature units whose
// reported decibels are the chip's raw steps scaled (cut and boost scales), the unit whose mute
// the headset switch forces on, and the record selector that sends input codes for its pins.
#pragma once

#include "driver/core/UsbAudioFunction.h"
#include "driver/uac/model/UacFeatureUnit.h"
#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/model/UacSelectorUnit.h"
#include "driver/uac/controls/UacSoftwareMute.h"
#include "driver/uac/model/UacTerminal.h"
#include "driver/uac/controls/UacUnitChannelControl.h"

// Levels in 1/65536 dB; the silence value passes unchanged. Divisions round toward zero.
LONG GpioCutScaleGet(LONG Device);
LONG GpioCutScaleSet(LONG Level);
LONG GpioBoostScaleGet(LONG Device);
LONG GpioBoostScaleSet(LONG Level);

// Feature units 2, 8 and 15: the cut scale.
class CUacFeatureUnitEx : public CUacFeatureUnit {
public:
    using CUacFeatureUnit::CUacFeatureUnit;
    NTSTATUS GetLevel(ULONG Selector, ULONG Channel, PLONG Level) override;
    NTSTATUS SetLevel(ULONG Selector, ULONG Channel, LONG Level) override;
    NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
};

// Feature units 9 and 11: the boost scale.
class CBoostScaledFeatureUnit : public CUacFeatureUnit {
public:
    using CUacFeatureUnit::CUacFeatureUnit;
    NTSTATUS GetLevel(ULONG Selector, ULONG Channel, PLONG Level) override;
    NTSTATUS SetLevel(ULONG Selector, ULONG Channel, LONG Level) override;
    NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
};

// Unit 11 of the switch-poll device: its mute is sent as the value asked OR the forced byte.
// The forced byte and the remembered value are changed under the family's GPIO mutex, by the
// property path and the poll thread alike.
class CForcedMuteFeatureUnit : public IUacForcedMute, public CBoostScaledFeatureUnit {
public:
    CForcedMuteFeatureUnit(LONG Ordinal, CGpioAudioFunction* Family)
        : CBoostScaledFeatureUnit(Ordinal), m_pFamily(Family) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    NTSTATUS GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) override;
    NTSTATUS SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) override;
    // IUacForcedMute: sets the forced byte and writes the remembered mute again.
    NTSTATUS ForceMute(UCHAR Forced) override;

    UCHAR GetForcedMute() const { return m_ForcedMute; }

private:
    NTSTATUS SendSwitch(ULONG Selector, UCHAR Value);

    CGpioAudioFunction* m_pFamily;  // not referenced: the family holds the unit
    UCHAR m_ForcedMute = 0;
    UCHAR m_LastSwitch = 0;
};

// Every selector unit of the family: pin n is sent as the code of its source (8 -> 1, 15 -> 2,
// 16 -> 3, 2 -> 4); a code no pin has reads as pin 1, which is then selected on the device.
class CGpioRecordSelector : public CUacSelectorUnit {
public:
    static constexpr ULONG kMaxPins = 16;
    using CUacSelectorUnit::CUacSelectorUnit;
    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS SetValue(ULONG Value) override;
    UCHAR GetPinCode(ULONG Pin) const { return Pin >= 1 && Pin <= kMaxPins ? m_Codes[Pin - 1] : 0; }

private:
    UCHAR m_Codes[kMaxPins] = {};
};

// The GPIO family's builders for the walk (Context: the CGpioAudioFunction): feature units by
// their unit id and the device's quirk, output terminal 3 as the selectable one (routed for its
// current type), every selector unit as the record selector; other ids get the standard class.
NTSTATUS BuildGpioFeatureUnit(void* Context, IUacFunctionHost* Function, const UCHAR* Descriptor,
                              LONG Ordinal, ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildGpioOutputTerminal(void* Context, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                 LONG Ordinal, ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildGpioSelectorUnit(void* Context, IUacFunctionHost* Function, const UCHAR* Descriptor,
                               LONG Ordinal, ULONG PoolTag, CUacUnit** Unit);

// Feature unit 13: levels through the chip's volume curve (1/256 dB rows), and the mute LED on
// GPIO register 1 when "NeedMuteLED" is set ("ReverseMuteLED" lights it while unmuted).
class CVolumeCurveFeatureUnit : public CUacFeatureUnit {
public:
    static constexpr ULONG kRows = 39;
    struct SCurveRow {
        SHORT Reported;
        SHORT Device;
    };
    static const SCurveRow kCurve[kRows];
    // The curve alone, on raw 1/256 dB values (the shifts to 1/65536 dB are the caller's).
    static LONG ReportedOfDevice(LONG Device);
    static LONG DeviceOfReported(LONG Reported);

    CVolumeCurveFeatureUnit(LONG Ordinal, CUsbAudioFunction* Family)
        : CUacFeatureUnit(Ordinal), m_pFamily(Family) {}
    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    // The mute (required) and the volume in their sink forms: in the S/PDIF group the stream's
    // samples are silenced, or scaled by each channel's linear gain.
    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;

    NTSTATUS SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) override;
    NTSTATUS GetLevel(ULONG Selector, ULONG Channel, PLONG Level) override;
    NTSTATUS SetLevel(ULONG Selector, ULONG Channel, LONG Level) override;
    NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;

private:
    CUsbAudioFunction* m_pFamily;
    UCHAR m_NeedMuteLed = 0;
    UCHAR m_ReverseMuteLed = 0;
};

// Output terminal 3: the output types the switches allow (1 speakers, then 2 headphones with
// "SupportHPOut", 3 S/PDIF with "SupportSpdifOut"), the chip's outputs routed through GPIO
// registers 2, 1 and 0 for the current type, and the jacks of each type.
class CSelectableOutputTerminal : public CUacTerminalBase {
public:
    static constexpr ULONG kMaxOutputTypes = 3;
    CSelectableOutputTerminal(LONG Ordinal, CGpioAudioFunction* Family)
        : CUacTerminalBase(Ordinal), m_pFamily(Family) {}

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    NTSTATUS OnUnitChange(ULONG Word1, ULONG Word2, PULONG ControlId) override;

    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS GetValues(PULONG Values) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetJackCount(PULONG Count, ULONG ValueIndex) override;
    // A buffer shorter than the type's records is STATUS_BUFFER_TOO_SMALL and stays unwritten.
    NTSTATUS GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG ValueIndex) override;

    // The GPIO routing of an output type (results not checked: the caller's status decides).
    static void RouteOutput(CUsbAudioFunction* Family, ULONG Type);

protected:
    // The types the switches allow and the stored one, then their controls.
    NTSTATUS Build(IUacFunctionHost* Function) override;

private:
    CGpioAudioFunction* m_pFamily;
    ULONG m_ulCurrentType = 1;
    ULONG m_ulTypeCount = 0;
    ULONG m_Types[kMaxOutputTypes] = {};
};

// The switch form of the family's stream sinks: a unit-bound mute that also silences the
// stream's samples while its first flag is set and its channel group is 3 (the S/PDIF type).
class CGpioSinkMuteControl : public ITerminalEventSink, public CUacUnitChannelControl {
public:
    static constexpr ULONG kSpdifGroup = 3;
    CGpioSinkMuteControl(LONG Id, LONG Kind) : CUacUnitChannelControl(Id, Kind) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
    NTSTATUS OnStreamStop() override { return STATUS_SUCCESS; }
};

// Feature unit 16: its mute only (it must have one), in the sink form.
class CSinkMuteFeatureUnit : public CUacFeatureUnit {
public:
    using CUacFeatureUnit::CUacFeatureUnit;
    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;
};

// The mute of units 2, 8 and 15 on device Q10: kept in software and in "Settings" only (no
// device request); it silences the stream while set.
class CGpioSoftMuteControl : public CGpioSinkMuteControl {
public:
    using CGpioSinkMuteControl::CGpioSinkMuteControl;
    NTSTATUS Set(ULONG Channel, UCHAR Value) override;
    NTSTATUS ApplyStoredValues() override { return STATUS_SUCCESS; }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
};

// Units 2, 8 and 15 on device Q10: the soft mute, and the volume of the device.
class CSoftMuteFeatureUnit : public CUacFeatureUnitEx {
public:
    using CUacFeatureUnitEx::CUacFeatureUnitEx;
    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;
};

// The extra one-channel switch of units 2, 8 and 15 on device Q11: it drives GPIO register 1
// (0x10 on, 0x30 off, under mask 0x30) and is kept in "Settings"; a failed GPIO write stops it.
class CGpioLedSwitchControl : public CUacChannelControl {
public:
    CGpioLedSwitchControl(LONG Id, CUsbAudioFunction* Family, PDEVICE_OBJECT Device)
        : CUacChannelControl(Id, kEntityKindChannelSwitch), m_pFamily(Family), m_pDevice(Device) {}
    // One channel; the stored value is read back.
    NTSTATUS Init(ULONG SourceId, ULONG ChannelCount) override;
    NTSTATUS Get(ULONG Channel, PUCHAR Value) override;
    NTSTATUS Set(ULONG Channel, UCHAR Value) override;

private:
    CUsbAudioFunction* m_pFamily;
    PDEVICE_OBJECT m_pDevice;
};

class CLedSwitchFeatureUnit : public CUacFeatureUnitEx {
public:
    CLedSwitchFeatureUnit(LONG Ordinal, CUsbAudioFunction* Family)
        : CUacFeatureUnitEx(Ordinal), m_pFamily(Family) {}
    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);

private:
    CUsbAudioFunction* m_pFamily;
};

// The level form of the family's stream sinks: the software volume's gains applied while the
// control's channel group is 3.
class CGpioSinkLevelControl : public CUacSoftwareVolumeControl {
public:
    static constexpr ULONG kSpdifGroup = 3;
    using CUacSoftwareVolumeControl::CUacSoftwareVolumeControl;
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
};
