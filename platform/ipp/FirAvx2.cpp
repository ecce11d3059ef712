// AVX2 + FMA FIR kernel, chosen at run time: thirty-two outputs at a time in registers.
#include "platform/ipp/FirKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace hxipp::fir {

// Each output is the dot product of the reversed taps with T consecutive inputs. The work is
// vectorised across outputs, not taps: one tap is broadcast and added into 32 neighbouring sums,
// which are stored once all taps have passed. The remainder goes to an 8-wide loop and then a
// scalar one, so n = 45 splits into 32, 8 and 5. On x86, DotAvx2 may run only where Avx2Available
// is true, which SelectDot checks; elsewhere it forwards to DotSse2.
void DotAvx2(const float* rev, int T, const float* x, float* dst, int n) {
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        const float* p = x + i;
        for (int j = 0; j < T; ++j) {
            const __m256 r = _mm256_broadcast_ss(rev + j);
            // Unaligned loads are needed because the window moves on by a single float per tap.
            a0 = _mm256_fmadd_ps(r, _mm256_loadu_ps(p + j), a0);
            a1 = _mm256_fmadd_ps(r, _mm256_loadu_ps(p + j + 8), a1);
            a2 = _mm256_fmadd_ps(r, _mm256_loadu_ps(p + j + 16), a2);
            a3 = _mm256_fmadd_ps(r, _mm256_loadu_ps(p + j + 24), a3);
        }
        _mm256_storeu_ps(dst + i, a0);
        _mm256_storeu_ps(dst + i + 8, a1);
        _mm256_storeu_ps(dst + i + 16, a2);
        _mm256_storeu_ps(dst + i + 24, a3);
    }
    for (; i + 8 <= n; i += 8) {
        __m256 a = _mm256_setzero_ps();
        for (int j = 0; j < T; ++j)
            a = _mm256_fmadd_ps(_mm256_broadcast_ss(rev + j), _mm256_loadu_ps(x + i + j), a);
        _mm256_storeu_ps(dst + i, a);
    }
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (int j = 0; j < T; ++j)
            acc += rev[j] * x[i + j];
        dst[i] = acc;
    }
}

}  // namespace hxipp::fir

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace hxipp::fir {
bool Avx2Available() {
    // Fills in the processor data that __builtin_cpu_supports reads, in case this runs before
    // static constructors have.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
}  // namespace hxipp::fir

#else

namespace hxipp::fir {
void DotAvx2(const float* rev, int T, const float* x, float* dst, int n) {
    DotSse2(rev, T, x, dst, n);
}
bool Avx2Available() {
    return false;
}
}  // namespace hxipp::fir

#endif
