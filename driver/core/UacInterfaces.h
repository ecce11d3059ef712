// The audio-class control interfaces that the function, the miniports and the controls share
// beyond those of the stream engine: selectors and their inputs, switches, levels and channel
// groups.
#pragma once

#include <wdm.h>

#include "driver/core/stream/StreamInterfaces.h"

DEFINE_GUIDSTRUCT_HX(IID_IUacSelector, "524FA5C2-9FBF-4FC8-B8D2-DC302DEDB0DF");
DEFINE_GUIDSTRUCT_HX(IID_IUacSelectorInput, "D31296ED-008B-4C8C-A239-4E6B322E9626");
DEFINE_GUIDSTRUCT_HX(IID_IUacSwitch, "8EDE1D42-90E4-4B08-96EF-7CBBC472F9ED");
DEFINE_GUIDSTRUCT_HX(IID_IUacLevel, "B0446B44-06EB-403F-8B78-E1E963DEA3CD");
DEFINE_GUIDSTRUCT_HX(IID_IUacHideNode, "9E3FB612-FCD2-4C51-88BA-B1BD3734F1B5");
DEFINE_GUIDSTRUCT_HX(IID_IUacClock, "E1A6E8A0-3C43-4950-901B-9E84F6C3C2EC");
DEFINE_GUIDSTRUCT_HX(IID_IUacUnitSwitch, "AE45E80C-D8A3-4E59-B8DF-C0EC0B62F3CC");
DEFINE_GUIDSTRUCT_HX(IID_IUacUnitLevel, "934E9EE1-3402-4AE4-B520-E1E4925FAC8E");
DEFINE_GUIDSTRUCT_HX(IID_IUacVendorControl, "34480E1C-F752-41EE-81AE-70174C8FB3B3");

// Entity kinds beyond those the stream engine reads.
enum : LONG {
    kEntityKindMute = 2,
    kEntityKindVolume = 3,
    kEntityKindSelector = 4,
    kEntityKindSum = 5,
    kEntityKindAutomaticGain = 6,
    kEntityKindLoudness = 7,
    kEntityKindLevel2 = 8,
    kEntityKindBass = 9,
    kEntityKindMid = 10,
    kEntityKindTreble = 11,
    kEntityKindClock = 12,
    kEntityKindVendorSwitch = 18,
    kEntityKindChannelSwitch = 22,
    kEntityKindVendorByte = 23,
};

// The kinds that take part in a unit's signal chain (kind 1 takes a source but passes none on).
inline bool IsChainedEntityKind(LONG kind) {
    switch (kind) {
        case 1:
        case 2:
        case 3:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 13:
        case 15:
        case 18:
        case 19:
        case 20:
        case 22:
        case 23:
            return true;
        default:
            return false;
    }
}

// A child of a selector: told before and after every change of the selected input.
struct IUacSelectorInput : public IUnknown {
    virtual NTSTATUS OnSelectionChanging(ULONG NewValue, ULONG OldValue) = 0;
    virtual NTSTATUS SetSelectedInput(ULONG Value) = 0;
    virtual NTSTATUS SetInputNumber(ULONG Number) = 0;
};
typedef IUacSelectorInput* PUACSELECTORINPUT;

// Inputs are numbered from 1.
struct IUacSelector : public IUnknown {
    virtual NTSTATUS GetValue(PULONG Value) = 0;
    virtual NTSTATUS SetValue(ULONG Value) = 0;
    virtual NTSTATUS GetCount(PULONG Count) = 0;
    virtual NTSTATUS AddChild(IUacSelectorInput* Child) = 0;
};
typedef IUacSelector* PUACSELECTOR;

struct IUacSwitch : public IUnknown {
    virtual NTSTATUS Get(ULONG Channel, PUCHAR Value) = 0;
    virtual NTSTATUS Set(ULONG Channel, UCHAR Value) = 0;
    virtual NTSTATUS GetChannelCount(PULONG Count) = 0;
    virtual NTSTATUS Init(ULONG SourceId, ULONG ChannelCount) = 0;
};
typedef IUacSwitch* PUACSWITCH;

// Levels are signed 16.16 decibels; kLevelSilence stands for minus infinity.
constexpr LONG kLevelSilence = LONG(0x80000000u);

struct IUacLevel : public IUnknown {
    virtual NTSTATUS Get(ULONG Channel, PLONG Level) = 0;
    virtual NTSTATUS Set(ULONG Channel, LONG Level) = 0;
    virtual NTSTATUS GetRange(PLONG Maximum, PLONG Minimum, PLONG Resolution) = 0;
    virtual NTSTATUS GetChannelCount(PULONG Count) = 0;
    virtual NTSTATUS Init(ULONG SourceId, ULONG ChannelCount, LONG Maximum, LONG Minimum,
                          LONG Resolution) = 0;
};
typedef IUacLevel* PUACLEVEL;

struct IUacChannelGroup : public IUnknown {
    virtual NTSTATUS SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) = 0;
};
typedef IUacChannelGroup* PUACCHANNELGROUP;

// The channel-group rule: the output types "Stream", "SPK", "HDMI" and "Line" keep every
// channel, every other type reports at most two.
inline ULONG ChannelCountForGroup(ULONG group, ULONG channels) {
    if (group == 0 || group == 1 || group == 4 || group == 6)
        return channels;
    return channels < 2 ? channels : 2;
}

// A sum node that may stand as a plain jack element instead.
struct IUacHideNode : public IUnknown {
    virtual NTSTATUS Hide(ULONG Hidden) = 0;
};
typedef IUacHideNode* PUACHIDENODE;

// The clock rates a clock entity offers.
struct IUacClock : public IUnknown {
    virtual NTSTATUS GetValues(PULONG Count, PULONG Values) = 0;
    virtual NTSTATUS GetCount(PULONG Count) = 0;
    virtual NTSTATUS SetValue(ULONG Value) = 0;
    virtual NTSTATUS GetValue(PULONG Value) = 0;
    virtual ULONG IsValid() = 0;
    virtual NTSTATUS Init(ULONG Count, const ULONG* Values) = 0;
    // A running stream holds the clock at its rate. One clock runs one rate for every interface
    // it drives: while any stream holds it, another rate is refused with STATUS_NO_MATCH.
    virtual NTSTATUS HoldRate(ULONG Rate) { return SetValue(Rate); }
    virtual void ReleaseRate() {}
};
typedef IUacClock* PUACCLOCK;

// PCM streams: format tag 1, or the extensible format whose sub-format starts with 1.
inline bool IsPcmStreamFormat(const WAVEFORMATEXTENSIBLE* format) {
    if (!format)
        return false;
    if (format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        USHORT word;
        RtlCopyMemory(&word, &format->SubFormat, sizeof(word));
        return word == WAVE_FORMAT_PCM;
    }
    return format->Format.wFormatTag == WAVE_FORMAT_PCM;
}

// A unit's one-byte controls, by control selector and channel index.
struct IUacUnitSwitch : public IUnknown {
    virtual NTSTATUS GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) = 0;
    virtual NTSTATUS SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) = 0;
    virtual NTSTATUS GetChannelCount(ULONG Selector, PULONG Count) = 0;
    virtual NTSTATUS BuildControls(IUsbAudioAdapter* Function) = 0;
};
typedef IUacUnitSwitch* PUACUNITSWITCH;

// A unit's level controls in signed 16.16 decibels.
struct IUacUnitLevel : public IUnknown {
    virtual NTSTATUS GetLevel(ULONG Selector, ULONG Channel, PLONG Level) = 0;
    virtual NTSTATUS SetLevel(ULONG Selector, ULONG Channel, LONG Level) = 0;
    virtual NTSTATUS GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum, PLONG Resolution) = 0;
    virtual NTSTATUS GetChannelCount(ULONG Selector, PULONG Count) = 0;
    // What GetLevel reads back once SetLevel has sent Level: a unit whose device keeps levels
    // in steps of its own answers the step's level.
    virtual LONG LevelAsRead(ULONG Selector, LONG Level) {
        (void)Selector;
        return Level;
    }
};
typedef IUacUnitLevel* PUACUNITLEVEL;

// A vendor byte control of a feature unit.
struct IUacVendorControl : public IUnknown {
    virtual NTSTATUS GetNodeName(PVOID Name16) = 0;
    virtual NTSTATUS SetValue(UCHAR Value) = 0;
    virtual NTSTATUS GetValue(PUCHAR Value) = 0;  // writes the one byte only
    virtual NTSTATUS GetParameter(PULONG Parameter) = 0;
    // Count extra values from Index on (the parameter word is how many there are).
    virtual NTSTATUS GetValues(ULONG Index, ULONG Count, PULONG Values) = 0;
    virtual NTSTATUS SetValues(ULONG Index, ULONG Count, const ULONG* Values) = 0;
    virtual NTSTATUS GetItem(ULONG Index, PVOID Buffer, ULONG Length) = 0;
    virtual NTSTATUS Init(ULONG SourceId) = 0;
};
typedef IUacVendorControl* PUACVENDORCONTROL;

// The unit-change record {1, 1, control id, 0} on a function's callback object, field by
// field: the client word holds the marker 1, the code 1, the next word the control's id.
constexpr ULONG kUnitChangeMarker = 1;
inline StreamNotification MakeUnitChangeNotification(ULONG controlId) {
    StreamNotification record{};
    record.Client = reinterpret_cast<StreamClientRecord*>(ULONG_PTR(kUnitChangeMarker));
    record.Code = 1;
    record.Zero = controlId;
    return record;
}
inline bool IsUnitChangeNotification(const StreamNotification* record, ULONG* controlId) {
    if (!record ||
        record->Client != reinterpret_cast<StreamClientRecord*>(ULONG_PTR(kUnitChangeMarker)) ||
        record->Code != 1)
        return false;
    if (controlId)
        *controlId = record->Zero;
    return true;
}
