/*
 * Converts runs of samples to floats and back with the IPP signal primitives. Each function passes
 * its run to InPieces, which cuts a size_t count into lengths that fit an int and calls the
 * conversion once per piece.
 */
#include "mac/common/VectorOps.h"

#include <climits>

#include <ipp.h>

namespace Common {
namespace VectorOps {

namespace {

// The primitives count in int; longer runs go in pieces.
constexpr size_t kPiece = size_t(1) << 30;

// The step gets its offset in samples, not bytes, so callers add it to typed pointers. A run of
// 2^30 + 5 gives step(0, 2^30) and step(2^30, 5); an empty run makes no call.
template <typename Step>
void InPieces(size_t n, Step step) {
    for (size_t done = 0; done < n;) {
        const size_t len = n - done < kPiece ? n - done : kPiece;
        step(done, int(len));
        done += len;
    }
}

}  // namespace

void Copy(const float* source, size_t n, float* destination) {
    InPieces(n, [&](size_t at, int len) { ippsCopy_32f(source + at, destination + at, len); });
}

void ToFloat(const uint8_t* source, size_t n, float* destination) {
    InPieces(n, [&](size_t at, int len) {
        // Worked in place in the destination: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes
        // 127/128.
        ippsConvert_8u32f(source + at, destination + at, len);
        ippsAddC_32f_I(-128.0f, destination + at, len);
        ippsMulC_32f_I(1.0f / 128.0f, destination + at, len);
    });
}

void ToFloat(const int16_t* source, size_t n, float* destination) {
    InPieces(n, [&](size_t at, int len) {
        ippsConvert_16s32f_Sfs(source + at, destination + at, len, 15);
    });
}

void ToFloat(const int24_t* source, size_t n, float* destination) {
    InPieces(n, [&](size_t at, int len) {
        // The offset is added before the cast, while the pointer still steps by three bytes.
        ippsConvert_24s32f_Sfs(reinterpret_cast<const Ipp8u*>(source + at), destination + at, len,
                               23);
    });
}

void ToFloat(const int32_t* source, size_t n, float* destination) {
    InPieces(n, [&](size_t at, int len) {
        ippsConvert_32s32f_Sfs(source + at, destination + at, len, 31);
    });
}

void FromFloat(const float* source, size_t n, uint8_t* destination) {
    InPieces(n, [&](size_t at, int len) {
        Ipp8s* d = reinterpret_cast<Ipp8s*>(destination + at);
        // A negative scale factor multiplies, here by 2^7: 0.5 gives 64 and ends as 192; 1.0 gives
        // 128, saturates to 127 and ends as 255.
        ippsConvert_32f8s_Sfs(source + at, d, len, ippRndFinancial, -7);
        // -128..127 to 0..255: adding 128 flips the top bit.
        for (int i = 0; i < len; ++i) {
            destination[at + size_t(i)] ^= 0x80;
        }
    });
}

void FromFloat(const float* source, size_t n, int16_t* destination) {
    InPieces(n, [&](size_t at, int len) {
        ippsConvert_32f16s_Sfs(source + at, destination + at, len, ippRndFinancial, -15);
    });
}

void FromFloat(const float* source, size_t n, int24_t* destination) {
    InPieces(n, [&](size_t at, int len) {
        ippsConvert_32f24s_Sfs(source + at, reinterpret_cast<Ipp8u*>(destination + at), len, -23);
    });
}

void FromFloat(const float* source, size_t n, int32_t* destination) {
    InPieces(n, [&](size_t at, int len) {
        ippsConvert_32f32s_Sfs(source + at, destination + at, len, ippRndFinancial, -31);
    });
}

}  // namespace VectorOps
}  // namespace Common
