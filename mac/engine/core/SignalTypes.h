// Signal types of a unit's channels, their widths in floats per frame, and the channel mask.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace HalvionQRT2 {

enum ESignalType : int32_t {
    kSig_AnyType = -1,
    kSig_Wave = 0,
    kSig_FreqReal = 1,
    kSig_FreqComplex = 2,
};

// 0 for any type, 1 for samples, 2 for spectra; all bits set for an unknown value.
size_t GetSigWidth(ESignalType type);
// An undecided target takes `type`; the answer is the target afterwards.
ESignalType AffectSigType(ESignalType type, ESignalType& target);

// Bit p set: system channel p.
using ChanMask = std::bitset<64>;

}  // namespace HalvionQRT2
