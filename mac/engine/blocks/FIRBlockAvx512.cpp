// The FIR block's spectrum product with AVX-512.
#include "mac/engine/blocks/FIRBlockKernels.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
// g++ 12's AVX-512 duplicating and permuting intrinsics start from an undefined vector, which it
// then reports as (maybe) used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace HalvionQRT2::SBP::FIR {

namespace {

// Eight complex products of interleaved pairs: (ar br - ai bi, ar bi + ai br), added to `acc`.
inline __m512 MulAdd8(__m512 a, __m512 b, __m512 acc, __m512 sign) {
    const __m512 re = _mm512_moveldup_ps(b);
    const __m512 im = _mm512_castsi512_ps(
        _mm512_xor_si512(_mm512_castps_si512(_mm512_movehdup_ps(b)), _mm512_castps_si512(sign)));
    const __m512 swapped = _mm512_permute_ps(a, 0xB1);
    return _mm512_fmadd_ps(swapped, im, _mm512_fmadd_ps(a, re, acc));
}

}  // namespace

void MulPermAddAvx512(const float* in, const float* filter, float* out, int n, float g,
                       bool overwrite) {
    // The first pair is DC and Nyquist, two real products: kept aside and put back after the
    // vector pass, which treats it as a complex pair.
    const float dc = in[0] * filter[0] * g, nyquist = in[1] * filter[1] * g;
    const float dc0 = overwrite ? 0.0f : out[0], nyquist0 = overwrite ? 0.0f : out[1];
    const __m512 sign = _mm512_castsi512_ps(_mm512_set1_epi64(0x80000000));  // the real lanes
    const __m512 zero = _mm512_setzero_ps(), gain = _mm512_set1_ps(g);
    int i = 0;
    if (g == 1.0f && !overwrite) {
        for (; i + 32 <= n; i += 32) {
            const __m512 o0 = MulAdd8(_mm512_loadu_ps(in + i), _mm512_loadu_ps(filter + i),
                                      _mm512_loadu_ps(out + i), sign);
            const __m512 o1 = MulAdd8(_mm512_loadu_ps(in + i + 16), _mm512_loadu_ps(filter + i + 16),
                                      _mm512_loadu_ps(out + i + 16), sign);
            _mm512_storeu_ps(out + i, o0);
            _mm512_storeu_ps(out + i + 16, o1);
        }
        for (; i + 16 <= n; i += 16)
            _mm512_storeu_ps(out + i, MulAdd8(_mm512_loadu_ps(in + i), _mm512_loadu_ps(filter + i),
                                              _mm512_loadu_ps(out + i), sign));
    } else {
        for (; i + 16 <= n; i += 16) {
            const __m512 p =
                MulAdd8(_mm512_loadu_ps(in + i), _mm512_loadu_ps(filter + i), zero, sign);
            const __m512 o = overwrite ? _mm512_mul_ps(p, gain)
                                       : _mm512_fmadd_ps(p, gain, _mm512_loadu_ps(out + i));
            _mm512_storeu_ps(out + i, o);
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
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
