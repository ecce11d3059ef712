// The coefficient block of the Dolby Headphone engine, as the filter data file carries it
// (after the loader has descrambled it). Every field is checked against the block's own length
// before it is read; coefficients stay in the block and are read through the view.
//
// Layout after the 11-byte header (little-endian, unaligned):
//   11  u32 rate (0: any rate)    15  i32 room    19  i32 processing mode (0 or 4: matrix)
//   23  f32 room-send gain per source (5)         43  f32 (left, right) mix per source (5)
//   83  u16 bin count per room partition (12)     107 u8 head channel mask (bits 0..4)
//   108 u8 room part present                      109 f32 coefficient scale
//   113 i16 coefficients: for each marked source [partition 0..1][ear 0..1][512], then, with
//       the room part, [partition 0..11][ear 0..1][512]
// Sources: 0 left, 1 centre, 2 right, 3 surround left, 4 surround right.
#pragma once

#include <ntdef.h>

constexpr ULONG kDhSources = 5;
constexpr ULONG kDhBins = 512;
constexpr ULONG kDhHeadPartitions = 2;
constexpr ULONG kDhRoomPartitions = 12;
constexpr ULONG kDhMaxBinCount = 256;
constexpr ULONG kDhRateAny = 0;

constexpr ULONG kDhRateAt = 11;
constexpr ULONG kDhRoomAt = 15;
constexpr ULONG kDhModeAt = 19;
constexpr ULONG kDhSendGainAt = 23;
constexpr ULONG kDhMixAt = 43;
constexpr ULONG kDhBinCountAt = 83;
constexpr ULONG kDhHeadMaskAt = 107;
constexpr ULONG kDhRoomFlagAt = 108;
constexpr ULONG kDhScaleAt = 109;
constexpr ULONG kDhCoefficientsAt = 113;

struct DolbyHeadphoneBlock {
    ULONG nRate;
    LONG nRoom;
    LONG nMode;
    float afSendGain[kDhSources];
    float afMix[kDhSources][2];
    ULONG anBinCount[kDhRoomPartitions];  // bounded to 0..256
    ULONG nHeadMask;                      // bits 0..4
    bool bRoom;
    float fScale;
    const BYTE* pHead;  // coefficients of the marked sources, in source order
    const BYTE* pRoom;  // null without the room part

    // Rate and room of a block; false when it is too short to hold them.
    static bool ReadRateRoom(const BYTE* block, ULONG* rate, LONG* room);
    // Fills the view; false when the block is shorter than its fields and coefficients, its
    // rate is not a known code or a gain, mix weight or coefficient (value x scale) is not
    // finite or beyond +-16.
    static bool Parse(const BYTE* block, DolbyHeadphoneBlock* out);
    static bool IsKnownRate(ULONG rate);

    bool IsMatrixMode() const { return nMode == 0 || nMode == 4; }
    // Coefficient j of a head partition of marked source `slot` (0 = first marked source).
    float HeadCoefficient(ULONG slot, ULONG partition, ULONG ear, ULONG j) const;
    float RoomCoefficient(ULONG partition, ULONG ear, ULONG j) const;
};
