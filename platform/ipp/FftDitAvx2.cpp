// The eight-lane decimation-in-time kernels that GCC schedules better before register allocation
// (CMakeLists.txt gives this file -fschedule-insns -fsched-pressure): the first pass, whose loads,
// transposes and half stores it interleaves with fewer spills, and the radix-4 passes. The
// radix-8 middle and last passes and the in-register forms lose as much as these gain, and stay
// in FftAvx2.cpp.
#include "platform/ipp/FftCore.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// As in FftAvx2.cpp: everything below is compiled for AVX2 and FMA, and only functions of
// internal linkage follow.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "platform/ipp/FftAvx2Vector.h"
#include "platform/ipp/FftKernels.inl"
#include "platform/ipp/FftDitKernels.inl"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace hxipp::fft {

void DitFirstAvx2(const float* x, bool swap, float* yr, float* yi, int m) {
    FftDit<Avx2>::First(x, swap, yr, yi, m);
}
void DitMid4Avx2(const DitStage& st, const float* tw, const float* xr, const float* xi, float* yr,
                 float* yi, int m) {
    FftDit<Avx2>::Mid<4>(st, tw, xr, xi, yr, yi, m);
}
void DitLast4Avx2(const DitStage& st, const float* tw, const float* xr, const float* xi, float* y,
                  bool swap, float k) {
    FftDit<Avx2>::Last<4>(st, tw, xr, xi, y, swap, k);
}

}  // namespace hxipp::fft

#endif
