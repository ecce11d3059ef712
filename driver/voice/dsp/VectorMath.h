// Natural logarithm and exponential of eight floats at once, for the spectral gains' per-bin
// rules on the AVX2 path: within two units in the last place of the C library's logf and expf
// over the ranges the callers use (see each function). Callers test AvxMathEnabled first.
#pragma once

#include <ipp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define HX_VOICE_AVX_MATH 1
#endif

// The processor's enabled level runs AVX2 with fused multiply-adds.
inline bool AvxMathEnabled() {
#if defined(HX_VOICE_AVX_MATH)
    return (ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0;
#else
    return false;
#endif
}

#if defined(HX_VOICE_AVX_MATH)
namespace voice_math {

// ln x for positive, normal, finite x (others give no meaningful result). x = 2^e m with m in
// [sqrt(1/2), sqrt(2)); ln(m) = f - f^2/2 + f^3 P(f) with f = m - 1.
__attribute__((target("avx2,fma"))) inline __m256 Log8(__m256 x) {
    const __m256i bits = _mm256_castps_si256(x);
    __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126));
    // m in [0.5, 1)
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(
        _mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f000000)));
    const __m256 small = _mm256_cmp_ps(m, _mm256_set1_ps(0.707106781186547524f), _CMP_LT_OQ);
    __m256 ef = _mm256_sub_ps(_mm256_cvtepi32_ps(e), _mm256_and_ps(small, _mm256_set1_ps(1.0f)));
    // f = 2m - 1 below sqrt(1/2), else m - 1
    const __m256 f = _mm256_add_ps(_mm256_sub_ps(m, _mm256_set1_ps(1.0f)), _mm256_and_ps(small, m));
    const __m256 z = _mm256_mul_ps(f, f);
    __m256 p = _mm256_set1_ps(7.0376836292e-2f);
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.1514610310e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.1676998740e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.2420140846e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.4249322787e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.6668057665e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(2.0000714765e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-2.4999993993e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(3.3333331174e-1f));
    const __m256 y =
        _mm256_fnmadd_ps(_mm256_set1_ps(0.5f), z, _mm256_mul_ps(_mm256_mul_ps(p, f), z));
    // f is exact and y small beside it: e ln 2 + f + y summed in double and rounded once, so that
    // a large logarithm is rounded as the library rounds it (nearly always the same bits).
    const __m256d ln2 = _mm256_set1_pd(0.693147180559945309);
    const __m256d lo = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(ef)), ln2,
                                       _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(f)),
                                                     _mm256_cvtps_pd(_mm256_castps256_ps128(y))));
    const __m256d hi = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(ef, 1)), ln2,
                                       _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)),
                                                     _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1))));
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

// e^x for x in [-87, 88]; below -87 it gives 0 (the C library gives at most 1.7e-38 there);
// above 88 or for a NaN no meaningful result. x = n ln 2 + r with |r| <= ln 2 / 2, e^r by its
// polynomial, 2^n put into the exponent.
__attribute__((target("avx2,fma"))) inline __m256 Exp8(__m256 x) {
    const __m256 under = _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_LT_OQ);
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    const __m256 z = _mm256_mul_ps(r, r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    const __m256 y = _mm256_add_ps(_mm256_fmadd_ps(p, z, r), _mm256_set1_ps(1.0f));
    const __m256i scale =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(under, _mm256_mul_ps(y, _mm256_castsi256_ps(scale)));
}

}  // namespace voice_math
#endif
