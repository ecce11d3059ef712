// The wave filters' private effect-settings property set, shared by the driver's effect-setting
// nodes that answer it and the configuration library that asks it: the set, its ids and the
// byte layouts of its values. Every value crosses user mode byte for byte.
#pragma once

#include <cstddef>

#include <ntdef.h>

DEFINE_GUIDSTRUCT_HX(KSPROPSETID_EffectSettings, "54E1B8FD-AEC0-49AB-8923-816C2E7478C5");

// Ids the miniport answers itself.
enum : ULONG {
    kEffectIdStreamInformation = 1,  // GET: the stream's feature record
    kEffectIdCurrentFormat = 2,      // the device format (WAVEFORMATEXTENSIBLE)
    kEffectIdFormatTest = 3,         // SET: a WAVEFORMATEXTENSIBLE the device is asked about
    kEffectIdGlobalReverb = 4,       // EffectGlobalReverbRecord
    kEffectIdEnvironment = 11,       // EffectEnvironmentRecord
};
constexpr ULONG kEffectStreamInformationBytes = 32;
constexpr ULONG kEffectFormatBytes = 40;

// Every other id is the id of an effect-setting node.
enum : LONG {
    kNodeEqualizer = 5,        // EffectItemRequest: items 0-9 band gains, item 10 the enable byte
    kNodeSpeakerPosition = 6,  // EffectSpeakerItem: items 0-7 the speakers
    kNodeSpeakerSetup = 7,     // EffectBassItem and the speaker setup's other items
    kNodeSmartVolume = 8,      // one ULONG
    kNodeMicEffect = 9,        // EffectItemRequest
    kNodeSfx = 10,             // the first kEffectSfxBytes of EffectSfxRecord
    kNodeDolbyHeadphone = 13,  // EffectDolbyHeadphoneRecord
    kNodeProLogicIIx = 14,     // EffectProLogicIIxRecord
    kNodeNeo = 15,             // EffectNeoRecord
    kNodeKaraoke = 16,         // EffectItemRequest
    kNodeSfxExtended = 17,     // EffectSfxRecord
    kNodeGx = 3000,            // EffectGxRecord
    kNodeVoiceProcessing = 0x800C,
    kNodeEnhancement = 0x8BB9,
};

// The ids that reach the voice-processing node (a LONG switch each) and the enhancement node.
enum : LONG {
    kEffectIdNoiseCancel = 12,
    kEffectIdBeamForming = 18,
    kEffectIdNoiseReduction = 19,
    kEffectIdVoiceClarity = 3001,    // EffectVoiceClarityRecord
    kEffectIdVirtualBass = 3002,     // EffectVirtualBassRecord
    kEffectIdAdaptiveVolume = 3003,  // EffectAdaptiveVolumeRecord
    kEffectIdAudioBrilliant = 3004,  // EffectAudioBrilliantRecord
};

// Item-addressed nodes: a SET whose item word carries kEffectItemArm arms the node with the
// request, and the next GET answers the armed item (its word without the bit).
constexpr ULONG kEffectItemArm = 0x80000000u;

struct EffectItemRequest {
    ULONG Item;
    LONG Value;  // an enable item's byte is the first byte
};
static_assert(sizeof(EffectItemRequest) == 8);

// The 20-byte items of nodes 6 and 7: item, sub-item and three values.
struct EffectSpeakerItem {
    ULONG Item;
    ULONG SubItem;
    FLOAT X, Y, Z;  // metres; z ahead of the listener, x to the right
};
static_assert(sizeof(EffectSpeakerItem) == 20 && offsetof(EffectSpeakerItem, X) == 8);

struct EffectBassItem {  // node 7, item 8, sub-item 0
    ULONG Item;
    ULONG SubItem;
    LONG lEnable;
    LONG lCornerFrequency;
    FLOAT fGain;
};
static_assert(sizeof(EffectBassItem) == sizeof(EffectSpeakerItem));

// Mode word bits of the global reverb; byte 0 is the environment number.
constexpr ULONG kEffectReverbOff = 28;
constexpr ULONG kEffectReverbEnable = 0x100;
constexpr ULONG kEffectReverbDisable = 0x200;
constexpr ULONG kEffectReverbNewMode = 0x400;

struct EffectGlobalReverbRecord {
    ULONG Mode;
    LONG RoomSize;
};
static_assert(sizeof(EffectGlobalReverbRecord) == 8);

struct EffectEnvironmentRecord {
    UCHAR Switch;
    UCHAR SwapChannels45;    // output channels 4 and 5 swapped
    UCHAR SwapPairs23And67;  // output channel pairs 2/3 and 6/7 swapped
};
static_assert(sizeof(EffectEnvironmentRecord) == 3);

struct EffectDolbyHeadphoneRecord {
    UCHAR Enable;
    UCHAR Reserved[3];
    LONG Room;
};
static_assert(sizeof(EffectDolbyHeadphoneRecord) == 8);

struct EffectProLogicIIxRecord {
    LONG lEnable;
    LONG lMode;
    LONG lDimension;
    LONG lCenterWidth;
    LONG lPanorama;
};
static_assert(sizeof(EffectProLogicIIxRecord) == 20);

struct EffectNeoRecord {
    LONG lEnable;
    LONG lMode;
    FLOAT fCenterGain;
    LONG lDimension;  // 0..14
};
static_assert(sizeof(EffectNeoRecord) == 16);

// The surround-headphone effect: node 10 holds the first four fields, node 17 all nine.
struct EffectSfxRecord {
    LONG lEnable;
    LONG lMode;
    LONG lSpeakerRoom;
    LONG lHeadphoneRoom;
    LONG lOptionC;
    LONG lOptionD;
    LONG lSwitchA;
    LONG lSwitchB;
    FLOAT fLevel;
};
static_assert(sizeof(EffectSfxRecord) == 36);
constexpr ULONG kEffectSfxBytes = offsetof(EffectSfxRecord, lOptionC);
static_assert(kEffectSfxBytes == 16);

struct EffectGxRecord {
    FLOAT fFactor;
    LONG lWords[5];  // offsets 4, 8, 12, 16, 20
};
static_assert(sizeof(EffectGxRecord) == 24);

struct EffectVoiceClarityRecord {
    LONG lEnable;
    LONG lLevel;
    LONG lNoiseSuppression;
};
static_assert(sizeof(EffectVoiceClarityRecord) == 12);

struct EffectVirtualBassRecord {
    LONG lEnable;
    LONG lMode;
    LONG lLevel;
    LONG lCutOffFrequency;
};
static_assert(sizeof(EffectVirtualBassRecord) == 16);

struct EffectAdaptiveVolumeRecord {
    LONG lEnable;
    LONG lLevel;
    LONG lMode;
};
static_assert(sizeof(EffectAdaptiveVolumeRecord) == 12);

struct EffectAudioBrilliantRecord {
    LONG lEnable;
    LONG lLevel;
};
static_assert(sizeof(EffectAudioBrilliantRecord) == 8);
