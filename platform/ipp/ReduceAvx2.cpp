// AVX2 sums, chosen at run time: four quadruples of double lanes.
#include "platform/ipp/ReduceKernels.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace hxipp::reduce {
namespace {

// a[k] holds lanes 4k .. 4k + 3. Lane j takes lane j + 8, then the sum at j + 4, then the one
// at j + 2, then the last two are added: the SSE2 form's order.
double Join(const __m256d* a) {
    const __m256d b0 = _mm256_add_pd(a[0], a[2]), b1 = _mm256_add_pd(a[1], a[3]);
    const __m256d c = _mm256_add_pd(b0, b1);
    const __m128d d = _mm_add_pd(_mm256_castpd256_pd128(c), _mm256_extractf128_pd(c, 1));
    return _mm_cvtsd_f64(_mm_add_sd(d, _mm_unpackhi_pd(d, d)));
}

double Sum(const float* s, int n) {
    __m256d a[4];
    for (__m256d& v : a) {
        v = _mm256_setzero_pd();
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 4; ++k) {
            a[k] = _mm256_add_pd(a[k], _mm256_cvtps_pd(_mm_loadu_ps(s + i + 4 * k)));
        }
    }
    double r = Join(a);
    for (; i < n; ++i) {
        r += s[i];
    }
    return r;
}

double Dot(const float* p, const float* q, int n) {
    __m256d a[4];
    for (__m256d& v : a) {
        v = _mm256_setzero_pd();
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 4; ++k) {
            // The product of two floats is exact in double, so the fused form rounds once,
            // as the multiply and add of the SSE2 form do.
            a[k] = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(p + i + 4 * k)),
                                   _mm256_cvtps_pd(_mm_loadu_ps(q + i + 4 * k)), a[k]);
        }
    }
    double r = Join(a);
    for (; i < n; ++i) {
        r += double(p[i]) * double(q[i]);
    }
    return r;
}

const Kernels kAvx2{Sum, Dot};

}  // namespace

const Kernels& Avx2Kernels() {
    return kAvx2;
}

}  // namespace hxipp::reduce

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace hxipp::reduce {
bool Avx2Available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
}  // namespace hxipp::reduce
