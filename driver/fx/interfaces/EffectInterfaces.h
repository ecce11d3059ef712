// The effects filter's nineteen small interfaces, one per effect or option group. Each starts
// with IUnknown's three operations; the comment before an operation gives its slot.
#pragma once

#include <unknwn.h>

#include "driver/fx/interfaces/I3dl2Records.h"

// These values are the contract by which a caller asks for an interface through QueryInterface. An
// identifier promises a fixed table of operations, so a reordered or changed table needs a new
// value, or callers built against the present one would call the wrong slot.
DEFINE_GUIDSTRUCT_HX(IID_IStreamGraph, "D5D02360-CC29-11D4-AF01-0050044F07BE");
// This identifier has no struct of its own here: the header has twenty identifiers for nineteen
// interfaces.
DEFINE_GUIDSTRUCT_HX(IID_IStreamGraph2, "681CE8B0-1798-4463-B036-EA39489D2998");
DEFINE_GUIDSTRUCT_HX(IID_IGlobalReverb, "D5D02361-CC29-11D4-AF01-0050044F07BE");
DEFINE_GUIDSTRUCT_HX(IID_IFilterOption, "432B19AE-C5E0-4FF1-B6C9-481A02F44A34");
DEFINE_GUIDSTRUCT_HX(IID_ISpeakerPlacement, "3628B958-AEBA-4C5D-A8C2-5F55A41CB84C");
DEFINE_GUIDSTRUCT_HX(IID_IEqualizer, "D95152C0-5C0E-4B06-94E1-6E70C176FABF");
DEFINE_GUIDSTRUCT_HX(IID_IKaraoke, "06CCCE43-2B65-4D5E-A80D-C05A7E75F175");
DEFINE_GUIDSTRUCT_HX(IID_IProLogicIIx, "4FECDFA5-E409-47D4-B2FA-C06B987490A5");
DEFINE_GUIDSTRUCT_HX(IID_IDolbyHeadphone, "7BBE5D83-F819-4A59-AB56-673394DA92D5");
DEFINE_GUIDSTRUCT_HX(IID_IDolbyHeadphoneV2, "4FF2DFB8-2989-43B1-8472-765C7F232F44");
DEFINE_GUIDSTRUCT_HX(IID_IDolbySpeakerVirtualizer, "3C648A02-B230-4619-81A7-A27BB7E3BF79");
DEFINE_GUIDSTRUCT_HX(IID_INeoPc, "0678CE9B-400A-40FD-909E-FEBFD996708B");
DEFINE_GUIDSTRUCT_HX(IID_IVirtualSpeaker, "B8BD6E95-4A72-4EE4-BBFD-B694D186BBCB");
DEFINE_GUIDSTRUCT_HX(IID_ISmartVolume, "ECEB3483-6F32-4ED9-B0D6-8ECF4AD614DD");
DEFINE_GUIDSTRUCT_HX(IID_IGxEffect, "11CB4E16-F50E-41AA-AA9C-49DD2B4D2777");
DEFINE_GUIDSTRUCT_HX(IID_IEnhancementEffects, "3F3C9658-1504-4AAD-96DF-92FD51084251");
DEFINE_GUIDSTRUCT_HX(IID_IVirtualSurroundHp, "43455288-5BDF-4DB6-A87C-91D773FC3185");
DEFINE_GUIDSTRUCT_HX(IID_IVirtualSurroundSpk, "41FC17DA-09EA-4523-B757-AEC753FDEF99");
DEFINE_GUIDSTRUCT_HX(IID_IFilterOutputOptions, "A335D157-AC39-4B76-A465-7C7BAA17E7FC");
DEFINE_GUIDSTRUCT_HX(IID_ISfxEffect, "556E80C9-C375-425E-B1FB-4C4AADE49286");

// Parameter groups that travel whole.
constexpr ULONG kProLogicWords = 5;     // enable, mode, three mode parameters
// Words 1 and 2 are bounded by the two limits below. CEffectParamBlock::SetEnvironment stores the
// words as they come, so the ranges must hold before they get there.
constexpr ULONG kEnvironmentWords = 3;  // switch, level 0..14, level 0..7
constexpr LONG kEnvironmentFrontMax = 14;
constexpr LONG kEnvironmentCentreMax = 7;

// Callers fill this record and pass its address, so field order and width are part of the
// interface.
struct NeoParams {
    LONG lEnable;
    LONG lMode;
    FLOAT fLevel;
    LONG lIndex;  // 0..14
};
// Four 4-byte fields with no padding give 16 bytes; an added or widened field stops the build here
// instead of shifting what the two sides read.
static_assert(sizeof(NeoParams) == 16);

// The order of declaration is the call table. IUnknown takes slots 0 to 2, so slot 3 lies at byte
// 12 with 4-byte pointers and at byte 24 with 8-byte ones; inserting or moving an operation
// redirects every later call.
struct IStreamGraph : IUnknown {
    virtual HRESULT SetGraphWord0(ULONG value) = 0;  // 3
    virtual HRESULT SetGraphWord1(ULONG value) = 0;  // 4
    virtual HRESULT SetGraphWord2(ULONG value) = 0;  // 5
};

struct IGlobalReverb : IUnknown {
    // 3: flags bit 0x2 the 2D switch, bit 0x1 the lock flag.
    virtual HRESULT SetGlobalReverb(const I3dl2ListenerRecord* params, ULONG flags) = 0;
    virtual HRESULT SetGlobalReverbPair(LONG a, LONG b) = 0;  // 4
};

struct IFilterOption : IUnknown {
    virtual HRESULT SetFilterOption(ULONG value) = 0;  // 3
};

struct ISpeakerPlacement : IUnknown {
    virtual HRESULT SetPlacementMode(ULONG value) = 0;                              // 3
    virtual HRESULT SetSpeakerPosition(ULONG type, FLOAT x, FLOAT y, FLOAT z) = 0;  // 4
    virtual HRESULT SetReferenceDistance(FLOAT distance) = 0;                       // 5
    virtual HRESULT GetSpeakerGain(ULONG type, LONG* gainDb) = 0;                   // 6
    virtual HRESULT SetSpeakerFlag(ULONG type, UCHAR flag) = 0;                     // 7
    // The slot still has to be filled by each implementation, because a pure virtual left
    // undefined makes the class abstract.
    virtual HRESULT SpeakerPlacementUnused8() = 0;                                  // 8
};

// The parameter block keeps gains for 8 channel rows of 10 bands, so channels run from 0 to 7 and
// bands from 0 to 9.
struct IEqualizer : IUnknown {
    virtual HRESULT EnableEq(ULONG value) = 0;                                     // 3
    virtual HRESULT SetBandGain(ULONG band, LONG gain) = 0;                        // 4
    virtual HRESULT SetChannelBandGain(ULONG channel, ULONG band, LONG gain) = 0;  // 5
};

// The block's karaoke dirty bits follow this slot order: slot 3 goes with 0x1, slot 4 with 0x2,
// and so on up to slot 7 with 0x10.
struct IKaraoke : IUnknown {
    virtual HRESULT EnableKaraoke(ULONG value) = 0;       // 3
    virtual HRESULT EnableKeyShift(ULONG value) = 0;      // 4
    virtual HRESULT SetKeyShiftLevel(LONG value) = 0;     // 5
    virtual HRESULT EnableVocalFading(ULONG value) = 0;   // 6
    virtual HRESULT SetVocalFadingLevel(LONG value) = 0;  // 7
};

struct IProLogicIIx : IUnknown {
    // 3: kProLogicWords words; the caller's words 2 to 4 come back marked for modes 2 and 3.
    virtual HRESULT SetProLogicParams(ULONG* words) = 0;
    // The buffer must have room for kProLogicWords words, as no length is passed.
    virtual HRESULT GetProLogicParams(ULONG* words) = 0;  // 4
    virtual HRESULT ProLogicUnused5() = 0;                // 5
};

struct IDolbyHeadphone : IUnknown {
    virtual HRESULT EnableDolbyHeadphone(ULONG value) = 0;   // 3
    virtual HRESULT SetDolbyHeadphoneRoom(ULONG value) = 0;  // 4
};

// The block keeps this switch apart from the IDolbyHeadphone one, and setting either leaves the
// other as it was, so both can be on together.
struct IDolbyHeadphoneV2 : IUnknown {
    virtual HRESULT EnableDolbyHeadphoneV2(ULONG value) = 0;  // 3
};

struct IDolbySpeakerVirtualizer : IUnknown {
    virtual HRESULT EnableDolbySpeaker(ULONG value) = 0;   // 3
    virtual HRESULT SetDolbySpeakerRoom(ULONG value) = 0;  // 4
};

struct INeoPc : IUnknown {
    // The record is const, unlike the words of SetProLogicParams: nothing is written back to the
    // caller.
    virtual HRESULT SetNeoParams(const NeoParams* params) = 0;  // 3
    virtual HRESULT SetNeoExtra(LONG value) = 0;                // 4
};

// The seven setters match the block's seven virtual speaker dirty bits, but not wholly in order:
// distance is slot 7 with bit 0x20, while position is slot 8 with bit 0x10. A bit therefore can't
// be worked out from the slot number.
struct IVirtualSpeaker : IUnknown {
    virtual HRESULT SetVSpeakerMode(ULONG mode, ULONG type) = 0;            // 3
    virtual HRESULT SetVSpeakerLevel(LONG level) = 0;                       // 4
    virtual HRESULT SetVSpeakerGain(FLOAT gainDb) = 0;                      // 5
    // The block holds eight head words, so index runs from 0 to 7.
    virtual HRESULT SetVSpeakerHead(ULONG index, LONG value) = 0;           // 6
    virtual HRESULT SetVSpeakerDistance(LONG value) = 0;                    // 7
    virtual HRESULT SetVSpeakerPosition(ULONG type, FLOAT a, FLOAT b) = 0;  // 8
    virtual HRESULT SetVSpeakerDelays(LONG a, LONG b, LONG c) = 0;          // 9
};

struct ISmartVolume : IUnknown {
    virtual HRESULT SetSmartVolume(ULONG value) = 0;       // 3
    virtual HRESULT SetSmartVolumeWordB(ULONG value) = 0;  // 4
};

struct IGxEffect : IUnknown {
    virtual HRESULT Set3dSourceFactor(FLOAT factor) = 0;  // 3
    virtual HRESULT Set3dSourceWord1(LONG value) = 0;     // 4
    virtual HRESULT Set3dSourceWord2(LONG value) = 0;     // 5
    // Word 4 comes before word 3 in the table: slot 6 sets word 4 and slot 7 sets word 3. Sorting
    // these two by name would swap them for existing callers.
    virtual HRESULT Set3dSourceWord4(LONG value) = 0;     // 6
    virtual HRESULT Set3dSourceWord3(LONG value) = 0;     // 7
    virtual HRESULT Set3dSourceWord5(LONG value) = 0;     // 8
};

// Four effects share this table, each with its switch first and its values after it, so a new
// value for one of them can't be added beside its fellows without moving the slots behind it.
struct IEnhancementEffects : IUnknown {
    virtual HRESULT EnableVoiceClarity(ULONG value) = 0;    // 3
    virtual HRESULT SetVoiceClarityA(LONG value) = 0;       // 4
    virtual HRESULT SetVoiceClarityB(LONG value) = 0;       // 5
    virtual HRESULT EnableVirtualBass(ULONG value) = 0;     // 6
    virtual HRESULT SetVirtualBassMode(LONG value) = 0;     // 7
    virtual HRESULT SetVirtualBassA(LONG value) = 0;        // 8
    virtual HRESULT SetVirtualBassB(LONG value) = 0;        // 9
    virtual HRESULT EnableAudioBrilliant(ULONG value) = 0;  // 10
    virtual HRESULT SetAudioBrilliant(LONG value) = 0;      // 11
    virtual HRESULT EnableAdaptiveVolume(ULONG value) = 0;  // 12
    virtual HRESULT SetAdaptiveVolumeA(LONG value) = 0;     // 13
    virtual HRESULT SetAdaptiveVolumeB(LONG value) = 0;     // 14
};

// The same four setters sit one slot later in IVirtualSurroundSpk, which has an extra float at
// slot 4: word A is slot 4 here and slot 5 there. The two tables are not interchangeable, since a
// float would land in a word setter.
struct IVirtualSurroundHp : IUnknown {
    virtual HRESULT EnableVirtualSurroundHp(ULONG value) = 0;  // 3
    virtual HRESULT SetHpWordA(LONG value) = 0;                // 4
    virtual HRESULT SetHpFloatA(FLOAT value) = 0;              // 5
    virtual HRESULT SetHpWordB(LONG value) = 0;                // 6
    virtual HRESULT SetHpFloatB(FLOAT value) = 0;              // 7
};

struct IVirtualSurroundSpk : IUnknown {
    virtual HRESULT EnableVirtualSurroundSpk(ULONG value) = 0;  // 3
    virtual HRESULT SetSpkFloatC(FLOAT value) = 0;              // 4
    virtual HRESULT SetSpkWordA(LONG value) = 0;                // 5
    virtual HRESULT SetSpkFloatA(FLOAT value) = 0;              // 6
    virtual HRESULT SetSpkWordB(LONG value) = 0;                // 7
    virtual HRESULT SetSpkFloatB(FLOAT value) = 0;              // 8
};

struct IFilterOutputOptions : IUnknown {
    virtual HRESULT SetOutputOption1(ULONG value) = 0;  // 3
    virtual HRESULT SetOutputOption2(ULONG value) = 0;  // 4
};

// Speakers and headphones each have their own room, both 0 to 2, so switching the mode (0
// speakers, 1 headphones) need not disturb the other room.
struct ISfxEffect : IUnknown {
    virtual HRESULT EnableSfx(ULONG value) = 0;      // 3
    virtual HRESULT SetSFXMode(ULONG mode) = 0;      // 4
    virtual HRESULT SetSFXSpkRoom(ULONG room) = 0;   // 5
    virtual HRESULT SetSFXHpRoom(ULONG room) = 0;    // 6
    // Options C and D take slots 7 and 8, ahead of A and B at 9 and 10; the letters don't give the
    // table order.
    virtual HRESULT SetSfxOptionC(ULONG value) = 0;  // 7
    virtual HRESULT SetSfxOptionD(ULONG value) = 0;  // 8
    virtual HRESULT SetSfxOptionA(ULONG value) = 0;  // 9
    virtual HRESULT SetSfxOptionB(ULONG value) = 0;  // 10
    virtual HRESULT SetSfxLevel(FLOAT value) = 0;    // 11
};
