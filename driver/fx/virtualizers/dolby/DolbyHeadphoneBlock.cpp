/*
 * Turns a raw filter block, whose fields are unaligned, into a view whose coefficients stay in
 * place. Parse copies the header fields out, checks them against limits and the block's length,
 * and works out where the head and room coefficients begin. The two coefficient readers index from
 * those pointers with no checks of their own, so they need a view that Parse has filled and a
 * block that outlives it.
 */
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneBlock.h"

#include <cmath>
#include <cstring>

#include "driver/fx/filterdata/FilterDataFormat.h"

namespace {

// 2 partitions x 2 ears x 512 bins = 2048 values, or 4096 bytes, for each marked source.
constexpr ULONG kHeadValuesPerSource = kDhHeadPartitions * 2 * kDhBins;
constexpr ULONG kRoomValues = kDhRoomPartitions * 2 * kDhBins;

// The largest gain a block may carry in a send gain, a mix weight or a coefficient (value x
// scale): +24 dB, far above any filter the tools make, and low enough that no block can drive
// the transform's sums past the float range.
constexpr float kMaxGain = 16.0f;

bool IsUsableGain(float v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxGain;
}

template <class T>
T ReadAt(const BYTE* block, ULONG at) {
    // Offsets such as 11 and 15 are not multiples of four, so the bytes are copied out instead of
    // read through a cast pointer.
    T value;
    std::memcpy(&value, block + at, sizeof(value));
    return value;
}

float ReadCoefficient(const BYTE* values, ULONG index, float scale) {
    SHORT v;
    std::memcpy(&v, values + 2 * size_t(index), sizeof(v));
    return float(v) * scale;
}

}  // namespace

bool DolbyHeadphoneBlock::IsKnownRate(ULONG rate) {
    switch (rate) {
        case kDhRateAny:
        case 48000:
        case 44100:
        case 32000:
        case 22050:
        case 192000:
        case 96000:
            return true;
        default:
            return false;
    }
}

bool DolbyHeadphoneBlock::ReadRateRoom(const BYTE* block, ULONG* rate, LONG* room) {
    if (!block || FilterBlockLength(block) < kDhRoomAt + sizeof(LONG)) {
        return false;
    }
    *rate = ReadAt<ULONG>(block, kDhRateAt);
    *room = ReadAt<LONG>(block, kDhRoomAt);
    return true;
}

bool DolbyHeadphoneBlock::Parse(const BYTE* block, DolbyHeadphoneBlock* out) {
    if (!block) {
        return false;
    }
    const ULONG length = FilterBlockLength(block);
    // The last header field, the scale, ends at 109 + 4 = 113, so past this check each
    // fixed-offset read below stays inside the block.
    if (length < kDhCoefficientsAt) {
        return false;
    }
    // Filled locally and copied at the end, so a rejected block leaves *out as it was.
    DolbyHeadphoneBlock b;
    b.nRate = ReadAt<ULONG>(block, kDhRateAt);
    b.nRoom = ReadAt<LONG>(block, kDhRoomAt);
    b.nMode = ReadAt<LONG>(block, kDhModeAt);
    if (!IsKnownRate(b.nRate)) {
        return false;
    }
    for (ULONG c = 0; c < kDhSources; ++c) {
        b.afSendGain[c] = ReadAt<float>(block, kDhSendGainAt + 4 * c);
        b.afMix[c][0] = ReadAt<float>(block, kDhMixAt + 8 * c);
        b.afMix[c][1] = ReadAt<float>(block, kDhMixAt + 8 * c + 4);
        if (!IsUsableGain(b.afSendGain[c]) || !IsUsableGain(b.afMix[c][0]) ||
            !IsUsableGain(b.afMix[c][1])) {
            return false;
        }
    }
    for (ULONG p = 0; p < kDhRoomPartitions; ++p) {
        const ULONG n = ReadAt<USHORT>(block, kDhBinCountAt + 2 * p);
        b.anBinCount[p] = n < kDhMaxBinCount ? n : kDhMaxBinCount;
    }
    // Bits 5 to 7 are dropped, which keeps the count of marked sources at five or fewer.
    b.nHeadMask = block[kDhHeadMaskAt] & ((1u << kDhSources) - 1);
    b.bRoom = block[kDhRoomFlagAt] != 0;
    b.fScale = ReadAt<float>(block, kDhScaleAt);
    if (!std::isfinite(b.fScale)) {
        return false;
    }
    ULONG marked = 0;
    for (ULONG c = 0; c < kDhSources; ++c) {
        marked += (b.nHeadMask >> c) & 1;
    }
    // The scale matters only to a block that carries coefficients.
    if ((marked != 0 || b.bRoom) && !IsUsableGain(b.fScale * 32768.0f)) {
        // A 16-bit value reaches 32768 in magnitude, so the limit on the scale itself is 16 /
        // 32768 = 1/2048.
        return false;
    }
    // The coefficients the header fields promise must lie inside the block.
    const ULONG64 need =
        ULONG64(kDhCoefficientsAt) +
        2ull * (ULONG64(marked) * kHeadValuesPerSource + (b.bRoom ? kRoomValues : 0));
    // Two marked sources with a room part need 113 + 2 x (2 x 2048 + 12288) = 32881 bytes.
    if (need > length) {
        return false;
    }
    b.pHead = block + kDhCoefficientsAt;
    b.pRoom = b.bRoom ? b.pHead + 2 * size_t(marked) * kHeadValuesPerSource : nullptr;
    *out = b;
    return true;
}

// Only marked sources are stored, so the slot is not the source number: with mask 10100 binary,
// source 4 is slot 1. Slot 1, partition 1, ear 0, j 3 gives index 2048 + 1024 + 3 = 3075.
float DolbyHeadphoneBlock::HeadCoefficient(ULONG slot, ULONG partition, ULONG ear, ULONG j) const {
    const ULONG index = slot * kHeadValuesPerSource + (partition * 2 + ear) * kDhBins + j;
    return ReadCoefficient(pHead, index, fScale);
}

float DolbyHeadphoneBlock::RoomCoefficient(ULONG partition, ULONG ear, ULONG j) const {
    return ReadCoefficient(pRoom, (partition * 2 + ear) * kDhBins + j, fScale);
}
