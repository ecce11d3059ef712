// What every feature unit has, whatever its audio class and family: the descriptor's channel
// entries (the master is entry 0) and the optional vendor control block of its memory space,
// the channel count of a selector, the switch and level requests on the current value, and the
// loop that builds one control per row of the family's table. The audio classes give the entry
// form and the channel mapping; the families give their tables and their wire scales.
#pragma once

#include <span>
#include <type_traits>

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

// Where a row's control is made: the unit it serves, the device whose "Settings" it keeps, its
// id and the pool tag of the unit's controls.
struct SFeatureControlSite {
    PUNKNOWN Unit;
    PDEVICE_OBJECT DeviceObject;
    LONG Id;
    ULONG Tag;
};

// Allocates a row's control with one reference (*Control stays null when the allocation fails)
// and returns its Init's status.
using FeatureControlMaker = NTSTATUS (*)(const SFeatureControlSite& Site, LONG Kind, ULONG Selector,
                                         IUacEntity** Control);

// One row of a family's table: a selector the unit may have, and the control it gets.
struct SFeatureControlRow {
    ULONG Selector;
    LONG Kind;
    FeatureControlMaker Make;
};

// The maker of a control class: (id, kind) when it takes a kind, else (id) and its own kind.
template <class TControl>
NTSTATUS MakeFeatureControl(const SFeatureControlSite& Site, LONG Kind, ULONG Selector,
                            IUacEntity** Control) {
    *Control = nullptr;
    TControl* control = nullptr;
    if constexpr (std::is_constructible_v<TControl, LONG, LONG>)
        control = new (NonPagedPool, Site.Tag) TControl(Site.Id, Kind);
    else
        control = new (NonPagedPool, Site.Tag) TControl(Site.Id);
    if (!control)
        return STATUS_INSUFFICIENT_RESOURCES;
    control->AddRef();
    *Control = static_cast<IUacEntity*>(control);
    return control->Init(Site.Unit, Selector, Site.DeviceObject);
}

class CUacFeatureUnitBase : public IUacUnitSwitch, public IUacUnitLevel, public CUacUnit {
public:
    ~CUacFeatureUnitBase() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    using CUacUnit::Init;
    // Checks and copies the descriptor, reads the control block where the unit keeps one and
    // builds the controls.
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);

    // IUacUnitSwitch: the value on the wire is one byte of the current-value request.
    NTSTATUS GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) override;
    NTSTATUS SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) override;
    // The channels past the master that have the selector, or 1 for the master alone.
    NTSTATUS GetChannelCount(ULONG Selector, PULONG Count) override;

    // IUacUnitLevel: the class's wire forms of a level (FeatureLevelFromWire).
    NTSTATUS GetLevel(ULONG Selector, ULONG Channel, PLONG Level) override;
    NTSTATUS SetLevel(ULONG Selector, ULONG Channel, LONG Level) override;

    // Whether some channel (the master included) has the selector.
    bool HasSelector(ULONG Selector) const;
    bool HasControlBlock() const { return m_pControlBlock != nullptr; }
    ULONG GetControlBlockLength() const { return m_ulBlockLength; }

protected:
    // The audio class's descriptor and memory-space forms.
    struct SFeatureForm {
        ULONG MinDescriptor;  // a shorter descriptor is no feature unit
        UCHAR GetCur;         // the current-value requests
        UCHAR SetCur;
        UCHAR MemRequest;       // the memory-space read
        ULONG MinControlBlock;  // fewer bytes received are no block
        bool SizedBlock;        // the block names its entry size at byte 18; 0 is no block
        ULONG BlockTag;         // the block's pool tag
    };
    // How a request uses a channel: the bit it needs of the entry differs by class.
    enum class EChannelUse { ReadSwitch, WriteSwitch, ReadLevel, WriteLevel };

    CUacFeatureUnitBase(LONG lOrdinal, const SFeatureForm& Form)
        : CUacUnit(lOrdinal), m_Form(Form) {}

    static bool IsVendorSelector(ULONG Selector) { return (Selector & 0x80) != 0; }
    static bool IsWrite(EChannelUse Use) {
        return Use == EChannelUse::WriteSwitch || Use == EChannelUse::WriteLevel;
    }
    static bool IsLevel(EChannelUse Use) {
        return Use == EChannelUse::ReadLevel || Use == EChannelUse::WriteLevel;
    }

    virtual bool IsFeatureDescriptor() const = 0;
    // The entries of the selector's bitmaps: the descriptor's, or the control block's for
    // vendor selectors.
    virtual ULONG EntryCount(ULONG Selector) const = 0;
    virtual bool EntryPresent(ULONG Entry, ULONG Selector) const = 0;
    // The number a request carries for a channel index (the USB channel or the entry).
    virtual NTSTATUS MapChannel(ULONG Selector, ULONG Channel, EChannelUse Use, PULONG Number) = 0;
    // Whether a selector's requests are vendor requests.
    virtual bool IsVendorRequest(ULONG Selector) const { return IsVendorSelector(Selector); }
    // Whether Init reads the control block.
    virtual bool ReadsControlBlock() const { return true; }
    // A control of the table was built and added to the unit.
    virtual void OnControlAdded(const SFeatureControlRow&, IUacEntity*) {}

    // The entry of a channel index: entry 0 for the master alone, else the index past it;
    // Count is the selector's channel count.
    NTSTATUS ChannelEntry(ULONG Selector, ULONG Channel, PULONG Count, PULONG Entry);
    // The first channel past the master with the selector, 0 when none: where ranges are read.
    ULONG RangeEntry(ULONG Selector, ULONG Count) const;
    NTSTATUS Transfer(ULONG Selector, bool In, UCHAR Request, ULONG Number, PUCHAR Data,
                      ULONG Length);
    void ReadControlBlock();
    void FreeControlBlock();
    // The unit's id, kind and source, then one control per row the unit has. An absent mute, or
    // a mute that cannot be allocated, fails the unit; another control that cannot be
    // allocated is left out, or fails the unit with AllocationFails.
    NTSTATUS BuildControlRows(IUsbAudioAdapter* Function, std::span<const SFeatureControlRow> Rows,
                              ULONG Tag, bool AllocationFails = false);

    PUCHAR m_pControlBlock = nullptr;
    ULONG m_ulBlockLength = 0;  // the bytes of the block the device sent

private:
    SFeatureForm m_Form;
};
