// The Audio Class 1.0 feature unit: volume, mute, tone, automatic gain, loudness and two vendor
// controls. It keeps its descriptor and the optional vendor control block of its memory space,
// creates one control per selector it has, and turns a selector and a channel index into class
// or vendor requests.
#pragma once

#include "driver/uac/model/UacFunctionHost.h"
#include "driver/uac/model/UacUnit.h"

enum : ULONG {
    kFeatureMute = 1,
    kFeatureVolume = 2,
    kFeatureBass = 3,
    kFeatureMid = 4,
    kFeatureTreble = 5,
    kFeatureGraphicEq = 6,
    kFeatureAutomaticGain = 7,
    kFeatureDelay = 8,
    kFeatureBassBoost = 9,
    kFeatureLoudness = 10,
    kFeatureVendorFirst = 0x8B,
    kFeatureVendorSecond = 0x8C,
};

// The wire forms of a level: selectors 3 to 5 in 1/4 dB bytes, the others in 1/256 dB words.
bool FeatureLevelIsByte(ULONG Selector);
LONG FeatureLevelFromWire(ULONG Selector, const UCHAR* Wire);
void FeatureLevelToWire(ULONG Selector, LONG Level, PUCHAR Wire);
// USB channels 5 and 6 trade places with 7 and 8 on the wire.
ULONG FeatureUsbChannel(ULONG Entry);

class CUacFeatureUnit : public IUacUnitSwitch, public IUacUnitLevel, public CUacUnit {
public:
    static constexpr ULONG kTag = HX_TAG("UA10");
    // Below this a control block has no room for its control size and one bitmap.
    static constexpr ULONG kMinControlBlock = 21;

    explicit CUacFeatureUnit(LONG lOrdinal) : CUacUnit(lOrdinal) {}
    ~CUacFeatureUnit() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    using CUacUnit::Init;
    // Copies the descriptor, reads the control block and builds the controls.
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    NTSTATUS OnUnitChange(ULONG, ULONG, PULONG) override { return STATUS_SUCCESS; }

    // IUacUnitSwitch
    NTSTATUS GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) override;
    NTSTATUS SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) override;
    NTSTATUS GetChannelCount(ULONG Selector, PULONG Count) override;
    // Function: the CAudioHal part of the owning function.
    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;

    // IUacUnitLevel
    NTSTATUS GetLevel(ULONG Selector, ULONG Channel, PLONG Level) override;
    NTSTATUS SetLevel(ULONG Selector, ULONG Channel, LONG Level) override;
    NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
    LONG LevelAsRead(ULONG Selector, LONG Level) override;

    // Whether some channel (the master included) has the selector.
    bool HasSelector(ULONG Selector) const;
    bool HasControlBlock() const { return m_pControlBlock != nullptr; }
    ULONG GetControlBlockLength() const { return m_ulBlockLength; }

protected:
    static bool IsVendorSelector(ULONG Selector) { return (Selector & 0x80) != 0; }
    bool IsFeatureDescriptor() const;
    // Descriptor entries (the master is entry 0) and their bits.
    ULONG ClassEntryCount() const;
    bool ClassEntryHas(ULONG Entry, ULONG Selector) const;
    ULONG VendorEntryCount() const;
    bool VendorEntryHas(ULONG Entry, ULONG Selector) const;
    bool EntryHas(ULONG Entry, ULONG Selector) const;
    // The USB channel of a channel index; SkipBitmap for the level form of vendor selectors.
    NTSTATUS MapChannel(ULONG Selector, ULONG Channel, bool SkipBitmap, PULONG UsbChannel);
    NTSTATUS ReadControlBlock();
    void FreeControlBlock();
    NTSTATUS Transfer(ULONG Selector, bool In, UCHAR Request, ULONG UsbChannel, PUCHAR Data,
                      ULONG Length);

    PUCHAR m_pControlBlock = nullptr;
    ULONG m_ulBlockLength = 0;
};

// Builds a standard feature unit for the walk (the entity keeps its construction reference
// when it was allocated; the status is its Init's).
NTSTATUS BuildUacFeatureUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                             ULONG PoolTag, CUacUnit** Unit);
