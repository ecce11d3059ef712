// AVX2 biquad cascade, chosen at run time. Up to eight sections run as a wavefront: at step t
// lane q runs section q on sample t - 3q, its input the float-rounded output that lane q - 1
// gave three steps before, so the recursions of the sections overlap instead of following each
// other, and the lane shift between them has three steps' time. Each lane does exactly what the
// scalar loop does (double precision, no fused products, the output rounded to float between
// sections), so the results are the same bits.
#include "platform/ipp/IirKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace hxipp::iir {

namespace {

struct Lanes {
    __m256d lo, hi;
};

inline Lanes Load(const double* v) {
    return {_mm256_loadu_pd(v), _mm256_loadu_pd(v + 4)};
}

inline void Store(double* v, const Lanes& l) {
    _mm256_storeu_pd(v, l.lo);
    _mm256_storeu_pd(v + 4, l.hi);
}

}  // namespace

void BiquadWaveAvx2(const double* c, double* z, int q0, int m, const float* src, float* dst,
                    int n) {
    // Lanes past m hold sections that are never read out; their taps and states are zero.
    alignas(32) double t[5][8] = {}, s1[8] = {}, s2[8] = {};
    for (int l = 0; l < m; ++l) {
        for (int k = 0; k < 5; ++k)
            t[k][l] = c[5 * (q0 + l) + k];
        s1[l] = z[2 * (q0 + l)];
        s2[l] = z[2 * (q0 + l) + 1];
    }
    const Lanes b0 = Load(t[0]), b1 = Load(t[1]), b2 = Load(t[2]), a1 = Load(t[3]), a2 = Load(t[4]);
    Lanes z1 = Load(s1), z2 = Load(s2);
    const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const __m256i pick = _mm256_set1_epi32(m - 1);
    constexpr int K = 3;  // steps between neighbouring sections
    const __m256d laneLo = _mm256_setr_pd(0, K, 2 * K, 3 * K);
    const __m256d laneHi = _mm256_setr_pd(4 * K, 5 * K, 6 * K, 7 * K);
    const int lag = K * (m - 1);  // steps from a sample's input to its output
    // The rounded outputs of the step before and of the one before that.
    __m256 y1 = _mm256_setzero_ps(), y2 = y1, y3 = y1;

    auto step = [&](int i, bool masked) {
        const __m256 x8 = _mm256_blend_ps(_mm256_permutevar8x32_ps(y3, rotate),
                                          _mm256_set1_ps(i < n ? src[i] : 0.0f), 1);
        const __m256d xlo = _mm256_cvtps_pd(_mm256_castps256_ps128(x8));
        const __m256d xhi = _mm256_cvtps_pd(_mm256_extractf128_ps(x8, 1));
        const __m256d ylo = _mm256_add_pd(_mm256_mul_pd(b0.lo, xlo), z1.lo);
        const __m256d yhi = _mm256_add_pd(_mm256_mul_pd(b0.hi, xhi), z1.hi);
        Lanes n1{_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1.lo, xlo), _mm256_mul_pd(a1.lo, ylo)),
                               z2.lo),
                 _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1.hi, xhi), _mm256_mul_pd(a1.hi, yhi)),
                               z2.hi)};
        Lanes n2{_mm256_sub_pd(_mm256_mul_pd(b2.lo, xlo), _mm256_mul_pd(a2.lo, ylo)),
                 _mm256_sub_pd(_mm256_mul_pd(b2.hi, xhi), _mm256_mul_pd(a2.hi, yhi))};
        if (masked) {
            // Lane q holds a sample only while 0 <= i - K q < n; elsewhere its state stays.
            const __m256d at = _mm256_set1_pd(double(i)), from = _mm256_set1_pd(double(i - n));
            const __m256d mlo = _mm256_and_pd(_mm256_cmp_pd(laneLo, at, _CMP_LE_OQ),
                                              _mm256_cmp_pd(laneLo, from, _CMP_GT_OQ));
            const __m256d mhi = _mm256_and_pd(_mm256_cmp_pd(laneHi, at, _CMP_LE_OQ),
                                              _mm256_cmp_pd(laneHi, from, _CMP_GT_OQ));
            n1 = {_mm256_blendv_pd(z1.lo, n1.lo, mlo), _mm256_blendv_pd(z1.hi, n1.hi, mhi)};
            n2 = {_mm256_blendv_pd(z2.lo, n2.lo, mlo), _mm256_blendv_pd(z2.hi, n2.hi, mhi)};
        }
        z1 = n1;
        z2 = n2;
        y3 = y2;
        y2 = y1;
        y1 = _mm256_set_m128(_mm256_cvtpd_ps(yhi), _mm256_cvtpd_ps(ylo));
        if (i >= lag)
            dst[i - lag] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(y1, pick));
    };

    // Reading sample i comes before writing sample i - lag, so dst may be src.
    const int steps = n + lag;
    int i = 0;
    for (; i < lag && i < steps; ++i)
        step(i, true);
    for (; i < n; ++i)  // every section on a sample
        step(i, false);
    for (; i < steps; ++i)
        step(i, true);

    Store(s1, z1);
    Store(s2, z2);
    for (int l = 0; l < m; ++l) {
        z[2 * (q0 + l)] = s1[l];
        z[2 * (q0 + l) + 1] = s2[l];
    }
}

}  // namespace hxipp::iir

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
