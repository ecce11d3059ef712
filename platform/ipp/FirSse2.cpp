// SSE2 FIR kernel: sixteen outputs at a time kept in registers while the taps stream by.
#include "platform/ipp/FirKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hxipp::fir {

// Sums rev[j] * x[i + j] for a block of neighbouring outputs at once, so x must hold n + T - 1
// readable floats. Blocks of 16, then 4, then single outputs share the index i: n = 23 splits into
// 16, 4 and 3. Without SSE2 the scalar loop starts at i = 0 and does everything.
void DotSse2(const float* rev, int T, const float* x, float* dst, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        const float* p = x + i;
        for (int j = 0; j < T; ++j) {
            const __m128 r = _mm_set1_ps(rev[j]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(r, _mm_loadu_ps(p + j)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(r, _mm_loadu_ps(p + j + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(r, _mm_loadu_ps(p + j + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(r, _mm_loadu_ps(p + j + 12)));
        }
        // Stored only after the tap loop, so dst is written once per output rather than once per
        // tap.
        _mm_storeu_ps(dst + i, a0);
        _mm_storeu_ps(dst + i + 4, a1);
        _mm_storeu_ps(dst + i + 8, a2);
        _mm_storeu_ps(dst + i + 12, a3);
    }
    for (; i + 4 <= n; i += 4) {
        __m128 a = _mm_setzero_ps();
        for (int j = 0; j < T; ++j)
            a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(rev[j]), _mm_loadu_ps(x + i + j)));
        _mm_storeu_ps(dst + i, a);
    }
#endif
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (int j = 0; j < T; ++j)
            acc += rev[j] * x[i + j];
        dst[i] = acc;
    }
}

}  // namespace hxipp::fir
