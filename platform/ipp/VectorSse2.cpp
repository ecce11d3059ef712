// SSE2 kernels: the sums over eight pairs of double lanes.
#include "platform/ipp/VectorKernels.h"

#include <emmintrin.h>

namespace hxipp::vec {
namespace {

// Eight accumulators of two lanes, a<m> holding lanes 2m and 2m + 1.
struct Lanes {
    // In each block of 16 elements, a0 takes elements 0 and 1, a1 takes 2 and 3, up to a7 with 14
    // and 15. Join depends on this layout.
    __m128d a0, a1, a2, a3, a4, a5, a6, a7;
};

// Lane j takes lane j + 8, then the sum at j + 4, then the one at j + 2, then the last two are
// added: the AVX2 form's order.
double Join(const Lanes& l) {
    // c0 ends up with lanes 0, 4, 8, 12 in its low half and 1, 5, 9, 13 in its high half; c1 does
    // the same for lanes 2 and 3. Floating-point addition is not associative, so regrouping these
    // adds could break the match with AVX2.
    const __m128d c0 = _mm_add_pd(_mm_add_pd(l.a0, l.a4), _mm_add_pd(l.a2, l.a6));
    const __m128d c1 = _mm_add_pd(_mm_add_pd(l.a1, l.a5), _mm_add_pd(l.a3, l.a7));
    const __m128d d = _mm_add_pd(c0, c1);
    return _mm_cvtsd_f64(_mm_add_sd(d, _mm_unpackhi_pd(d, d)));
}

inline __m128d Low(__m128 x) {
    return _mm_cvtps_pd(x);
}
// The conversion widens only the lower two floats, so the upper pair is moved down first: {1, 2,
// 3, 4} gives {3, 4}.
inline __m128d High(__m128 x) {
    return _mm_cvtps_pd(_mm_movehl_ps(x, x));
}

double Sum(const float* s, int n) {
    const __m128d z = _mm_setzero_pd();
    Lanes l{z, z, z, z, z, z, z, z};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128 x0 = _mm_loadu_ps(s + i), x1 = _mm_loadu_ps(s + i + 4);
        const __m128 x2 = _mm_loadu_ps(s + i + 8), x3 = _mm_loadu_ps(s + i + 12);
        l.a0 = _mm_add_pd(l.a0, Low(x0));
        l.a1 = _mm_add_pd(l.a1, High(x0));
        l.a2 = _mm_add_pd(l.a2, Low(x1));
        l.a3 = _mm_add_pd(l.a3, High(x1));
        l.a4 = _mm_add_pd(l.a4, Low(x2));
        l.a5 = _mm_add_pd(l.a5, High(x2));
        l.a6 = _mm_add_pd(l.a6, Low(x3));
        l.a7 = _mm_add_pd(l.a7, High(x3));
    }
    double r = Join(l);
    // With n = 18, s[16] and s[17] are added to the joined total in order. Below 16 elements the
    // lanes stay zero and this loop does all the work.
    for (; i < n; ++i) {
        r += s[i];
    }
    return r;
}

double Dot(const float* p, const float* q, int n) {
    const __m128d z = _mm_setzero_pd();
    Lanes l{z, z, z, z, z, z, z, z};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128 x0 = _mm_loadu_ps(p + i), x1 = _mm_loadu_ps(p + i + 4);
        const __m128 x2 = _mm_loadu_ps(p + i + 8), x3 = _mm_loadu_ps(p + i + 12);
        const __m128 y0 = _mm_loadu_ps(q + i), y1 = _mm_loadu_ps(q + i + 4);
        const __m128 y2 = _mm_loadu_ps(q + i + 8), y3 = _mm_loadu_ps(q + i + 12);
        // Two 24-bit significands multiply into at most 48 bits, within double's 53, so only the
        // addition rounds.
        l.a0 = _mm_add_pd(l.a0, _mm_mul_pd(Low(x0), Low(y0)));
        l.a1 = _mm_add_pd(l.a1, _mm_mul_pd(High(x0), High(y0)));
        l.a2 = _mm_add_pd(l.a2, _mm_mul_pd(Low(x1), Low(y1)));
        l.a3 = _mm_add_pd(l.a3, _mm_mul_pd(High(x1), High(y1)));
        l.a4 = _mm_add_pd(l.a4, _mm_mul_pd(Low(x2), Low(y2)));
        l.a5 = _mm_add_pd(l.a5, _mm_mul_pd(High(x2), High(y2)));
        l.a6 = _mm_add_pd(l.a6, _mm_mul_pd(Low(x3), Low(y3)));
        l.a7 = _mm_add_pd(l.a7, _mm_mul_pd(High(x3), High(y3)));
    }
    double r = Join(l);
    for (; i < n; ++i) {
        r += double(p[i]) * double(q[i]);
    }
    return r;
}

// Both halves of a block are computed before either is stored, so s and sd must not overlap;
// ippsAddProductC_32f checks that before calling. Elements are independent, so the block size does
// not affect results.
void AddProductC(const float* s, float v, float* sd, int n) {
    const __m128 k = _mm_set1_ps(v);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_add_ps(_mm_loadu_ps(sd + i), _mm_mul_ps(_mm_loadu_ps(s + i), k));
        const __m128 b =
            _mm_add_ps(_mm_loadu_ps(sd + i + 4), _mm_mul_ps(_mm_loadu_ps(s + i + 4), k));
        _mm_storeu_ps(sd + i, a);
        _mm_storeu_ps(sd + i + 4, b);
    }
    for (; i < n; ++i) {
        sd[i] += s[i] * v;
    }
}

// Filled by position, so the order must follow the fields of Kernels.
const Kernels kSse2{Sum, Dot, AddProductC};

}  // namespace

const Kernels& Sse2Kernels() {
    return kSse2;
}

}  // namespace hxipp::vec
