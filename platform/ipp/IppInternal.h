// Shared helpers of the signal-primitive library's sources.
#pragma once

#include <ipp.h>

#include <cstddef>
#include <cstdint>

namespace hxipp {

// Argument checks in the library's order: pointers first, then sizes.
#define IPP_BAD_PTR(p)  \
    if ((p) == nullptr) \
    return ippStsNullPtrErr
#define IPP_BAD_SIZE(n) \
    if ((n) < 1)        \
    return ippStsSizeErr

constexpr size_t kAlign = 64;

inline size_t AlignUp(size_t v, size_t a = kAlign) {
    return (v + a - 1) / a * a;
}
inline uint8_t* AlignPtr(void* p, size_t a = kAlign) {
    return reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(p), a));
}

// Code paths chosen by ippStaticInit / ippSetCpuFeatures.
bool UseAvx2();
bool UseAvx512();  // the FFT's sixteen-lane kernels (AVX-512F on top of AVX2 and FMA)
// Whether this processor runs AVX2 and FMA code.
bool CpuHasAvx2Fma();

}  // namespace hxipp
