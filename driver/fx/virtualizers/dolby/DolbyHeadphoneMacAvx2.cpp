// AVX2 kernels of CDolbyHeadphone's block. Only AVX2 is enabled here, not FMA: every product
// is rounded before its sum, as in the SSE2 kernels.
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneMac.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

struct Avx2 {
    using T = __m256;
    static constexpr int W = 8;
    static constexpr bool kFused = false;
    static T Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T Set1(float v) { return _mm256_set1_ps(v); }
    static T Add(T a, T b) { return _mm256_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
};

}  // namespace

#include "driver/fx/virtualizers/dolby/DolbyHeadphoneMac.inl"

namespace dhmac {

const Kernels& Avx2Kernels() {
    return Mac<Avx2>::kKernels;
}

}  // namespace dhmac

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
