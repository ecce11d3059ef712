// AVX2 kernels, chosen at run time: the sums over four quadruples of double lanes.
#include "platform/ipp/VectorKernels.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace hxipp::vec {
namespace {

// a<k> holds lanes 4k .. 4k + 3. Lane j takes lane j + 8, then the sum at j + 4, then the one
// at j + 2, then the last two are added: the SSE2 form's order.
double Join(__m256d a0, __m256d a1, __m256d a2, __m256d a3) {
    const __m256d c = _mm256_add_pd(_mm256_add_pd(a0, a2), _mm256_add_pd(a1, a3));
    const __m128d d = _mm_add_pd(_mm256_castpd256_pd128(c), _mm256_extractf128_pd(c, 1));
    return _mm_cvtsd_f64(_mm_add_sd(d, _mm_unpackhi_pd(d, d)));
}

double Sum(const float* s, int n) {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        a0 = _mm256_add_pd(a0, _mm256_cvtps_pd(_mm_loadu_ps(s + i)));
        a1 = _mm256_add_pd(a1, _mm256_cvtps_pd(_mm_loadu_ps(s + i + 4)));
        a2 = _mm256_add_pd(a2, _mm256_cvtps_pd(_mm_loadu_ps(s + i + 8)));
        a3 = _mm256_add_pd(a3, _mm256_cvtps_pd(_mm_loadu_ps(s + i + 12)));
    }
    double r = Join(a0, a1, a2, a3);
    for (; i < n; ++i) {
        r += s[i];
    }
    return r;
}

// The product of two floats is exact in double, so the fused form rounds once, as the multiply
// and add of the SSE2 form do.
inline __m256d Mac(const float* p, const float* q, __m256d a) {
    return _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(p)), _mm256_cvtps_pd(_mm_loadu_ps(q)), a);
}

double Dot(const float* p, const float* q, int n) {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        a0 = Mac(p + i, q + i, a0);
        a1 = Mac(p + i + 4, q + i + 4, a1);
        a2 = Mac(p + i + 8, q + i + 8, a2);
        a3 = Mac(p + i + 12, q + i + 12, a3);
    }
    double r = Join(a0, a1, a2, a3);
    for (; i < n; ++i) {
        r += double(p[i]) * double(q[i]);
    }
    return r;
}

}  // namespace
}  // namespace hxipp::vec

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The element-wise kernels without FMA, so that no product and sum are fused into one rounding.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace hxipp::vec {
namespace {

void AddProductC(const float* s, float v, float* sd, int n) {
    const __m256 k = _mm256_set1_ps(v);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a =
            _mm256_add_ps(_mm256_loadu_ps(sd + i), _mm256_mul_ps(_mm256_loadu_ps(s + i), k));
        const __m256 b = _mm256_add_ps(_mm256_loadu_ps(sd + i + 8),
                                       _mm256_mul_ps(_mm256_loadu_ps(s + i + 8), k));
        _mm256_storeu_ps(sd + i, a);
        _mm256_storeu_ps(sd + i + 8, b);
    }
    for (; i < n; ++i) {
        sd[i] += s[i] * v;
    }
}

const Kernels kAvx2{Sum, Dot, AddProductC};

}  // namespace

const Kernels& Avx2Kernels() {
    return kAvx2;
}

}  // namespace hxipp::vec

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
