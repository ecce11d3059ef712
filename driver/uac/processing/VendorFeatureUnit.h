// The feature unit the two vendor families build at fixed unit ids: the class requests of the
// Audio Class 1.0 feature unit, but levels in a device scale of the unit's own, a fixed range,
// no exchange of channels, switches on the master channel only, and no vendor selectors.
#pragma once

#include "driver/uac/model/UacFeatureUnit.h"

// The six device scales (three per vendor family).
enum EVendorScale : ULONG {
    VendorScaleWholeDb = 1,      // 192 units per dB, offset -16, whole decibels
    VendorScaleQuarterDb = 2,    // 256 units per dB
    VendorScaleStepOffset = 3,   // 384 units per 1.5 dB step, device zero at -13.5 dB
    VendorScaleTaper = 4,        // the volume taper table
    VendorScaleHighByte = 5,     // whole device dB in the high byte, 1.5 dB each
    VendorScaleHighByteOff4 = 6  // as 5, offset 4 device dB
};

// Whether the selector's level travels as one byte in 1/4 dB on this scale.
bool VendorLevelIsByte(ULONG Scale, ULONG Selector);
// Device value (the wire's signed word, or its byte) to a 16.16 dB level, and back.
LONG VendorLevelFromDevice(ULONG Scale, ULONG Selector, LONG Device);
LONG VendorLevelToDevice(ULONG Scale, ULONG Selector, LONG Level);
// The scale's fixed range of its two-byte selectors.
void VendorFixedRange(ULONG Scale, PLONG Maximum, PLONG Minimum, PLONG Resolution);

class CVendorFeatureUnit : public CUacFeatureUnit {
public:
    // ControlTag: what the unit's controls are allocated from.
    CVendorFeatureUnit(LONG lOrdinal, ULONG Scale, ULONG ControlTag)
        : CUacFeatureUnit(lOrdinal), m_ulScale(Scale), m_ulControlTag(ControlTag) {}

    // IUacUnitSwitch (mute, automatic gain and loudness: one channel, the master) and
    // IUacUnitLevel (the class-selector count).
    NTSTATUS GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) override;
    NTSTATUS SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) override;
    NTSTATUS GetChannelCount(ULONG Selector, PULONG Count) override;
    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;
    NTSTATUS GetLevel(ULONG Selector, ULONG Channel, PLONG Level) override;
    NTSTATUS SetLevel(ULONG Selector, ULONG Channel, LONG Level) override;
    NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
    // The scale's device step of the level, as the device reads it back.
    LONG LevelAsRead(ULONG Selector, LONG Level) override;

    ULONG GetScale() const { return m_ulScale; }
    // Unit 9 of both families keeps its family; the unit's own operations do not use it.
    void SetFamily(IUsbAudioAdapter* Family) { m_pFamily = Family; }
    IUsbAudioAdapter* GetFamily() const { return m_pFamily; }

protected:
    // The controls come from the descriptor alone: no memory-space read.
    bool ReadsControlBlock() const override { return false; }

private:
    static bool IsSwitchSelector(ULONG Selector);
    NTSTATUS LevelChannel(ULONG Selector, ULONG Channel, PULONG UsbChannel);

    ULONG m_ulScale;
    ULONG m_ulControlTag;
    IUsbAudioAdapter* m_pFamily = nullptr;  // not referenced
};

// The walk's builders of the two families' feature units: the unit ids of the family's table
// get a vendor feature unit (unit 9 with the family pointer), every other id the standard one.
NTSTATUS BuildVendor1FeatureUnit(void* Context, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                 LONG Ordinal, ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildVendor2FeatureUnit(void* Context, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                 LONG Ordinal, ULONG PoolTag, CUacUnit** Unit);
