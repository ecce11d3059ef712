// SSE2 sums: eight pairs of double lanes.
#include "platform/ipp/ReduceKernels.h"

#include <emmintrin.h>

namespace hxipp::reduce {
namespace {

// a[m] holds lanes 2m and 2m + 1. Lane j takes lane j + 8, then the sum at j + 4, then the one
// at j + 2, then the last two are added: the AVX2 form's order.
double Join(const __m128d* a) {
    const __m128d b0 = _mm_add_pd(a[0], a[4]), b1 = _mm_add_pd(a[1], a[5]);
    const __m128d b2 = _mm_add_pd(a[2], a[6]), b3 = _mm_add_pd(a[3], a[7]);
    const __m128d c0 = _mm_add_pd(b0, b2), c1 = _mm_add_pd(b1, b3);
    const __m128d d = _mm_add_pd(c0, c1);
    return _mm_cvtsd_f64(_mm_add_sd(d, _mm_unpackhi_pd(d, d)));
}

double Sum(const float* s, int n) {
    __m128d a[8];
    for (__m128d& v : a) {
        v = _mm_setzero_pd();
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 4; ++k) {
            const __m128 x = _mm_loadu_ps(s + i + 4 * k);
            a[2 * k] = _mm_add_pd(a[2 * k], _mm_cvtps_pd(x));
            a[2 * k + 1] = _mm_add_pd(a[2 * k + 1], _mm_cvtps_pd(_mm_movehl_ps(x, x)));
        }
    }
    double r = Join(a);
    for (; i < n; ++i) {
        r += s[i];
    }
    return r;
}

double Dot(const float* p, const float* q, int n) {
    __m128d a[8];
    for (__m128d& v : a) {
        v = _mm_setzero_pd();
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 4; ++k) {
            const __m128 x = _mm_loadu_ps(p + i + 4 * k);
            const __m128 y = _mm_loadu_ps(q + i + 4 * k);
            a[2 * k] = _mm_add_pd(a[2 * k], _mm_mul_pd(_mm_cvtps_pd(x), _mm_cvtps_pd(y)));
            a[2 * k + 1] = _mm_add_pd(a[2 * k + 1], _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)),
                                                               _mm_cvtps_pd(_mm_movehl_ps(y, y))));
        }
    }
    double r = Join(a);
    for (; i < n; ++i) {
        r += double(p[i]) * double(q[i]);
    }
    return r;
}

const Kernels kSse2{Sum, Dot};

}  // namespace

const Kernels& Sse2Kernels() {
    return kSse2;
}

}  // namespace hxipp::reduce
