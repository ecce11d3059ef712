// The Audio Class 1.0 feature unit: volume, mute, tone, automatic gain, loudness and two vendor
// controls. It keeps its descriptor and the optional vendor control block of its memory space,
// creates one control per selector it has, and turns a selector and a channel index into class
// or vendor requests.
#pragma once

#include "driver/uac/model/UacFeatureUnitBase.h"

// USB channels 5 and 6 trade places with 7 and 8 on the wire.
ULONG FeatureUsbChannel(ULONG Entry);

class CUacFeatureUnit : public CUacFeatureUnitBase {
public:
    static constexpr ULONG kTag = HX_TAG("UA10");
    // Below this a control block has no room for its control size and one bitmap.
    static constexpr ULONG kMinControlBlock = 21;

    explicit CUacFeatureUnit(LONG lOrdinal);

    NTSTATUS OnUnitChange(ULONG, ULONG, PULONG) override { return STATUS_SUCCESS; }
    // Function: the CAudioHal part of the owning function.
    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;
    NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
    LONG LevelAsRead(ULONG Selector, LONG Level) override;

protected:
    bool IsFeatureDescriptor() const override;
    // Descriptor entries (the master is entry 0) and their bits.
    ULONG ClassEntryCount() const;
    bool ClassEntryHas(ULONG Entry, ULONG Selector) const;
    ULONG VendorEntryCount() const;
    bool VendorEntryHas(ULONG Entry, ULONG Selector) const;
    bool EntryHas(ULONG Entry, ULONG Selector) const { return EntryPresent(Entry, Selector); }
    ULONG EntryCount(ULONG Selector) const override;
    bool EntryPresent(ULONG Entry, ULONG Selector) const override;
    // Levels of vendor selectors skip the bitmap unless the descriptor's entries are words.
    NTSTATUS MapChannel(ULONG Selector, ULONG Channel, EChannelUse Use, PULONG UsbChannel) override;
    // The USB channel of a channel index; SkipBitmap for the level form of vendor selectors.
    NTSTATUS MapUsbChannel(ULONG Selector, ULONG Channel, bool SkipBitmap, PULONG UsbChannel);
};

// Builds a standard feature unit for the walk (the entity keeps its construction reference
// when it was allocated; the status is its Init's).
NTSTATUS BuildUacFeatureUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                             ULONG PoolTag, CUacUnit** Unit);
