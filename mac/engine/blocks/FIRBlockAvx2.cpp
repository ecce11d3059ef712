// The FIR block's spectrum product with AVX2 and fused multiply-adds.
#include "mac/engine/blocks/FIRBlockKernels.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace HalvionQRT2::SBP::FIR {

namespace {

// Four complex products of interleaved pairs: (ar br - ai bi, ar bi + ai br), added to `acc`.
inline __m256 MulAdd4(__m256 a, __m256 b, __m256 acc, __m256 sign) {
    const __m256 re = _mm256_moveldup_ps(b);
    const __m256 im = _mm256_xor_ps(_mm256_movehdup_ps(b), sign);
    const __m256 swapped = _mm256_permute_ps(a, 0xB1);
    return _mm256_fmadd_ps(swapped, im, _mm256_fmadd_ps(a, re, acc));
}

}  // namespace

void MulPermAddAvx2Fma(const float* in, const float* filter, float* out, int n, float g,
                       bool overwrite) {
    // The first pair is DC and Nyquist, two real products: kept aside and put back after the
    // vector pass, which treats it as a complex pair.
    const float dc = in[0] * filter[0] * g, nyquist = in[1] * filter[1] * g;
    const float dc0 = overwrite ? 0.0f : out[0], nyquist0 = overwrite ? 0.0f : out[1];
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi64x(0x80000000));  // the real lanes
    const __m256 zero = _mm256_setzero_ps(), gain = _mm256_set1_ps(g);
    int i = 0;
    if (g == 1.0f && !overwrite) {
        for (; i + 16 <= n; i += 16) {
            const __m256 o0 = MulAdd4(_mm256_loadu_ps(in + i), _mm256_loadu_ps(filter + i),
                                      _mm256_loadu_ps(out + i), sign);
            const __m256 o1 = MulAdd4(_mm256_loadu_ps(in + i + 8), _mm256_loadu_ps(filter + i + 8),
                                      _mm256_loadu_ps(out + i + 8), sign);
            _mm256_storeu_ps(out + i, o0);
            _mm256_storeu_ps(out + i + 8, o1);
        }
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(out + i, MulAdd4(_mm256_loadu_ps(in + i), _mm256_loadu_ps(filter + i),
                                              _mm256_loadu_ps(out + i), sign));
    } else {
        for (; i + 8 <= n; i += 8) {
            const __m256 p =
                MulAdd4(_mm256_loadu_ps(in + i), _mm256_loadu_ps(filter + i), zero, sign);
            const __m256 o = overwrite ? _mm256_mul_ps(p, gain)
                                       : _mm256_fmadd_ps(p, gain, _mm256_loadu_ps(out + i));
            _mm256_storeu_ps(out + i, o);
        }
    }
    for (; i + 1 < n; i += 2) {
        const float ar = in[i], ai = in[i + 1], br = filter[i], bi = filter[i + 1];
        const float re = (ar * br - ai * bi) * g, im = (ar * bi + ai * br) * g;
        out[i] = overwrite ? re : out[i] + re;
        out[i + 1] = overwrite ? im : out[i + 1] + im;
    }
    out[0] = dc0 + dc;
    out[1] = nyquist0 + nyquist;
}

}  // namespace HalvionQRT2::SBP::FIR

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
