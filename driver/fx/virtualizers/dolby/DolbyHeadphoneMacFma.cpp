// AVX2 kernels of CDolbyHeadphone's block with fused multiply-adds, for processors with FMA.
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneMac.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace {

// The operations the shared Mac template is built from. Because the type sits in an unnamed
// namespace, Mac<Fma> is local to this translation unit, and the linker cannot merge its code with
// kernels built for another instruction set.
struct Fma {
    using T = __m256;
    static constexpr int W = 8;
    static constexpr bool kFused = true;
    static T Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T Set1(float v) { return _mm256_set1_ps(v); }
    static T Add(T a, T b) { return _mm256_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
    // Computes a x b - c, so the third operand is the one subtracted.
    static T MulSub(T a, T b, T c) { return _mm256_fmsub_ps(a, b, c); }
};

}  // namespace

#include "driver/fx/virtualizers/dolby/DolbyHeadphoneMac.inl"

namespace dhmac {

// Call it only after checking the processor for AVX2 and FMA, as SelectKernels does; elsewhere
// these kernels would raise an illegal instruction.
const Kernels& FmaKernels() {
    return Mac<Fma>::kKernels;
}

}  // namespace dhmac

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
