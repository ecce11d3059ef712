// The one table of the driver properties that a profile covers: per property the device kinds
// it belongs to, its effect panel, the switch it depends on, its value type and its flags.
#pragma once

#include <cstdint>

#include <windows.h>

// One bit per device kind; every kind without a bit of its own (HDMI among them) counts as a
// Speaker.
enum DeviceKindMask : int32_t {
    kMaskSpeaker = 1,
    kMaskHeadPhone = 2,
    kMaskSPDIFOut = 4,
    kMaskSPDIFIn = 8,
    kMaskMicIn = 16,
    kMaskLineIn = 32,
    kMaskStereoMix = 64,
    kMaskDesktopMic = 128,
    kMaskSPDIFInRCA = 256,
    kMaskSpeakerQuarter = 512,
};
constexpr int kDeviceKindMaskBits = 10;

int KindToMaskBit(int kind);
// Speaker (1) for anything that is not one of the ten bits.
int MaskBitToKind(int bit);

enum ProfilePropertyType : int32_t {
    kProfileInteger = 0,
    kProfileFloat = 2,
    // Two bytes, read as a flag-typed value of size 2 into a 16-bit variable.
    kProfileShort = 5,
};

enum ProfilePropertyFlag : int32_t {
    kProfileSwitch = 1,
    kProfileSavedByName = 2,
    kProfileCompared = 4,
};

struct ProfilePropertyRow {
    const WCHAR* name;
    int32_t kinds;
    const WCHAR* group;
    const WCHAR* switchName;
    int32_t excludedKinds;
    int32_t valueType;
    int32_t flags;
};

constexpr int kProfilePropertyRowCount = 150;
// Rows 118 to 149 are empty: empty strings, every number 0.
extern const ProfilePropertyRow ProfilePropertyTable[kProfilePropertyRowCount];

// Index of the first row of exactly that name, or -1.
int FindProfileProperty(const WCHAR* name);
