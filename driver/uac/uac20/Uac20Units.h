// The Audio Class 2.0 feature and selector units. They answer the same unit interfaces as the
// Audio Class 1.0 units, so the controls and the topology work on them unchanged, but they
// speak the 2.0 requests: 32-bit bmaControls entries with a readable and a writable bit per
// control, CUR, RANGE and MEM, and a vendor control block with 32-bit bitmaps.
#pragma once

#include "driver/uac/controls/UacControlGroup.h"
#include "driver/uac/model/UacFeatureUnitBase.h"
#include "driver/uac/model/UacFunctionHost.h"
#include "driver/uac/model/UacUnit.h"

// The Audio Class 2.0 control requests (bRequest of the class request).
enum : UCHAR {
    kUac20Cur = 0x01,
    kUac20Range = 0x02,
    kUac20Mem = 0x03,
};

// Table-driven power: base 2 to integer exponents 0 to 15, base 10 to 0.005 steps of the
// exponent (0.1 dB when the exponent is dB / 20). 0 for any other base, an exponent that is not
// a number, or one outside the tables' reach.
float ExponentTableLookup(double Base, double Exponent);

class CUac20FeatureUnit : public CUacFeatureUnitBase {
public:
    static constexpr ULONG kTag = HX_TAG("UA20");
    // A control block holds 16 unused bytes, its length and at least the master's bitmap.
    static constexpr ULONG kMinControlBlock = 22;

    explicit CUac20FeatureUnit(LONG lOrdinal);

    // The unit-change handler: refreshes the first control of the selector's kind.
    NTSTATUS OnUnitChange(ULONG Selector, ULONG Channel, PULONG ControlId) override;
    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;
    NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;

protected:
    bool IsFeatureDescriptor() const override;
    ULONG EntryCount(ULONG Selector) const override;
    // The readable (Write false) or writable bit of an entry; Present: either.
    bool EntryBit(ULONG Entry, ULONG Selector, bool Write) const;
    bool EntryPresent(ULONG Entry, ULONG Selector) const override {
        return EntryBit(Entry, Selector, false) || EntryBit(Entry, Selector, true);
    }
    // The entry itself, whose bit for the request's direction must be set.
    NTSTATUS MapChannel(ULONG Selector, ULONG Channel, EChannelUse Use, PULONG Number) override;
    // Every request is a class request, vendor selectors' too.
    bool IsVendorRequest(ULONG) const override { return false; }
};

class CUac20SelectorUnit : public IUacSelector, public CUacUnit {
public:
    static constexpr ULONG kTag = HX_TAG("UA20");

    explicit CUac20SelectorUnit(LONG lOrdinal) : CUacUnit(lOrdinal) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);

    // IUacSelector: inputs numbered from 1, one byte of the selector control on the wire.
    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS AddChild(IUacSelectorInput*) override { return STATUS_NOT_IMPLEMENTED; }

protected:
    bool IsSelectorDescriptor() const;
};

// Builders for the walk (the entity keeps its construction reference when it was allocated;
// the status is its Init's).
NTSTATUS BuildUac20FeatureUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                               ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildUac20SelectorUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                ULONG PoolTag, CUacUnit** Unit);
