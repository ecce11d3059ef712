#include "driver/voice/dsp/NlmsFir.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define HX_NLMS_FIR_SIMD 1
#endif

namespace {

// The output's products are exact in double; their sum runs over sixteen double lanes (lane k
// takes the taps i = k mod 16), lane k joined with k + 8, then with the sums at k + 4 and k + 2,
// then the last two, and the taps beyond the last sixteen added in order: the signal library's
// dot product, so every path gives its result. The taps' update rounds the product, then the
// sum (never fused), as the library's AddProductC does.
enum EPath { kPlain = 0, kAvx2 = 1, kAvx512 = 2 };

double Join16(const double* l) {
    const double d0 = ((l[0] + l[8]) + (l[4] + l[12])) + ((l[2] + l[10]) + (l[6] + l[14]));
    const double d1 = ((l[1] + l[9]) + (l[5] + l[13])) + ((l[3] + l[11]) + (l[7] + l[15]));
    return d0 + d1;
}

// t += m . prev first when prev is given.
double DotPlain(float* t, const float* prev, float m, const double* w, int n) {
    double lane[16] = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 16; ++k) {
            if (prev) {
                t[i + k] += prev[i + k] * m;
            }
            lane[k] += double(t[i + k]) * w[i + k];
        }
    }
    double r = Join16(lane);
    for (; i < n; ++i) {
        if (prev) {
            t[i] += prev[i] * m;
        }
        r += double(t[i]) * w[i];
    }
    return r;
}

// The taps beyond the last sixteen, in order, compiled for the base target: inside the vector
// code the compiler would fuse the update's product and sum.
__attribute__((noinline)) double Tail(float* t, const float* prev, float m, const double* w,
                                      int from, int n, double r) {
    for (int i = from; i < n; ++i) {
        if (prev) {
            t[i] += prev[i] * m;
        }
        r += double(t[i]) * w[i];
    }
    return r;
}

// Tail for taps already widened.
__attribute__((noinline)) double TailWide(const double* t, const double* w, int from, int n,
                                          double r) {
    for (int i = from; i < n; ++i) {
        r += t[i] * w[i];
    }
    return r;
}

#if defined(HX_NLMS_FIR_SIMD)
// The product of the taps' update is held in a register before the sum, so that no compiler
// fuses the two into one rounding; the double products are exact, so their fused sum rounds as
// the plain one does.
#define HX_ROUNDED(v)                  \
    __extension__({                    \
        auto hxRounded = (v);          \
        __asm__("" : "+x"(hxRounded)); \
        hxRounded;                     \
    })

__attribute__((target("avx2,fma"))) inline double Join(__m256d a0, __m256d a1, __m256d a2,
                                                       __m256d a3) {
    const __m256d c = _mm256_add_pd(_mm256_add_pd(a0, a2), _mm256_add_pd(a1, a3));
    const __m128d d = _mm_add_pd(_mm256_castpd256_pd128(c), _mm256_extractf128_pd(c, 1));
    return _mm_cvtsd_f64(_mm_add_sd(d, _mm_unpackhi_pd(d, d)));
}

template <bool kUpdate>
__attribute__((target("avx2,fma"))) double DotAvx2(float* t, const float* prev, float m,
                                                   const double* w, int n) {
    const __m256 k = _mm256_set1_ps(m);
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 t0 = _mm256_loadu_ps(t + i), t1 = _mm256_loadu_ps(t + i + 8);
        if (kUpdate) {
            t0 = _mm256_add_ps(t0, HX_ROUNDED(_mm256_mul_ps(_mm256_loadu_ps(prev + i), k)));
            t1 = _mm256_add_ps(t1, HX_ROUNDED(_mm256_mul_ps(_mm256_loadu_ps(prev + i + 8), k)));
            _mm256_storeu_ps(t + i, t0);
            _mm256_storeu_ps(t + i + 8, t1);
        }
        a0 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(t0)), _mm256_loadu_pd(w + i),
                             a0);
        a1 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(t0, 1)),
                             _mm256_loadu_pd(w + i + 4), a1);
        a2 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(t1)),
                             _mm256_loadu_pd(w + i + 8), a2);
        a3 = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(t1, 1)),
                             _mm256_loadu_pd(w + i + 12), a3);
    }
    const double r = Join(a0, a1, a2, a3);
    return i < n ? Tail(t, kUpdate ? prev : nullptr, m, w, i, n, r) : r;
}

template <int R>
__attribute__((target("avx2,fma"))) void WideDotsAvx2(const double* t, const double* w, int n,
                                                      double* out) {
    __m256d a[R][4];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            a[r][q] = _mm256_setzero_pd();
        }
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256d p[4] = {_mm256_loadu_pd(t + i), _mm256_loadu_pd(t + i + 4),
                              _mm256_loadu_pd(t + i + 8), _mm256_loadu_pd(t + i + 12)};
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                a[r][q] = _mm256_fmadd_pd(p[q], _mm256_loadu_pd(w + r + i + 4 * q), a[r][q]);
            }
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        out[r] = TailWide(t, w + r, i, n, Join(a[r][0], a[r][1], a[r][2], a[r][3]));
    }
}

// Sixteen lanes in two registers of eight. g++ 12 takes the undefined pass-through operand of
// its intrinsics for an uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Lanes 0..3, 4..7 of the first register and 8..11, 12..15 of the second, joined as the
// 256-bit form joins its four.
__attribute__((target("avx512f"))) inline double Join8(__m512d a, __m512d b) {
    const __m256d c =
        _mm256_add_pd(_mm256_add_pd(_mm512_castpd512_pd256(a), _mm512_castpd512_pd256(b)),
                      _mm256_add_pd(_mm512_extractf64x4_pd(a, 1), _mm512_extractf64x4_pd(b, 1)));
    const __m128d d = _mm_add_pd(_mm256_castpd256_pd128(c), _mm256_extractf128_pd(c, 1));
    return _mm_cvtsd_f64(_mm_add_sd(d, _mm_unpackhi_pd(d, d)));
}

template <bool kUpdate>
__attribute__((target("avx512f"))) double DotAvx512(float* t, const float* prev, float m,
                                                    const double* w, int n) {
    const __m512 k = _mm512_set1_ps(m);
    __m512d a = _mm512_setzero_pd(), b = a;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 v = _mm512_loadu_ps(t + i);
        if (kUpdate) {
            v = _mm512_add_ps(v, HX_ROUNDED(_mm512_mul_ps(_mm512_loadu_ps(prev + i), k)));
            _mm512_storeu_ps(t + i, v);
        }
        // Products apart from the sums: the chain of sums from one sample's step to its output is
        // shorter than one of fused multiply-adds.
        const __m256 lo = _mm512_castps512_ps256(v);
        const __m256 hi = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
        a = _mm512_add_pd(a,
                          HX_ROUNDED(_mm512_mul_pd(_mm512_cvtps_pd(lo), _mm512_loadu_pd(w + i))));
        b = _mm512_add_pd(
            b, HX_ROUNDED(_mm512_mul_pd(_mm512_cvtps_pd(hi), _mm512_loadu_pd(w + i + 8))));
    }
    const double r = Join8(a, b);
    return i < n ? Tail(t, kUpdate ? prev : nullptr, m, w, i, n, r) : r;
}

template <int R>
__attribute__((target("avx512f"))) void WideDotsAvx512(const double* t, const double* w, int n,
                                                       double* out) {
    __m512d a[R], b[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        a[r] = b[r] = _mm512_setzero_pd();
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512d lo = _mm512_loadu_pd(t + i), hi = _mm512_loadu_pd(t + i + 8);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            a[r] = _mm512_fmadd_pd(lo, _mm512_loadu_pd(w + r + i), a[r]);
            b[r] = _mm512_fmadd_pd(hi, _mm512_loadu_pd(w + r + i + 8), b[r]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        out[r] = TailWide(t, w + r, i, n, Join8(a[r], b[r]));
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

int EnabledPath() {
#if defined(HX_NLMS_FIR_SIMD)
    const Ipp64u f = ippGetEnabledCpuFeatures();
    if ((f & ippCPUID_AVX512F) && (f & ippCPUID_AVX2)) {
        return kAvx512;
    }
    if (f & ippCPUID_AVX2) {
        return kAvx2;
    }
#endif
    return kPlain;
}

double Dot(int path, float* t, const double* w, int n) {
#if defined(HX_NLMS_FIR_SIMD)
    if (path == kAvx512) {
        return DotAvx512<false>(t, nullptr, 0.0f, w, n);
    }
    if (path == kAvx2) {
        return DotAvx2<false>(t, nullptr, 0.0f, w, n);
    }
#endif
    return DotPlain(t, nullptr, 0.0f, w, n);
}

double UpdateDot(int path, float* t, const float* prev, float m, const double* w, int n) {
#if defined(HX_NLMS_FIR_SIMD)
    if (path == kAvx512) {
        return DotAvx512<true>(t, prev, m, w, n);
    }
    if (path == kAvx2) {
        return DotAvx2<true>(t, prev, m, w, n);
    }
#endif
    return DotPlain(t, prev, m, w, n);
}

// The outputs of count windows one sample apart, w the first, with taps t already widened.
void WideDots(int path, const double* t, const double* w, int n, int count, float* out) {
    int j = 0;
#if defined(HX_NLMS_FIR_SIMD)
    double r[8];
    if (path == kAvx512) {
        for (; j + 8 <= count; j += 8) {
            WideDotsAvx512<8>(t, w + j, n, r);
            for (int k = 0; k < 8; ++k) {
                out[j + k] = float(r[k]);
            }
        }
        for (; j + 4 <= count; j += 4) {
            WideDotsAvx512<4>(t, w + j, n, r);
            for (int k = 0; k < 4; ++k) {
                out[j + k] = float(r[k]);
            }
        }
        for (; j < count; ++j) {
            WideDotsAvx512<1>(t, w + j, n, r);
            out[j] = float(r[0]);
        }
    } else if (path == kAvx2) {
        for (; j + 3 <= count; j += 3) {
            WideDotsAvx2<3>(t, w + j, n, r);
            for (int k = 0; k < 3; ++k) {
                out[j + k] = float(r[k]);
            }
        }
        for (; j + 2 <= count; j += 2) {
            WideDotsAvx2<2>(t, w + j, n, r);
            out[j] = float(r[0]);
            out[j + 1] = float(r[1]);
        }
        for (; j < count; ++j) {
            WideDotsAvx2<1>(t, w + j, n, r);
            out[j] = float(r[0]);
        }
    }
#endif
    for (; j < count; ++j) {
        double lane[16] = {};
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            for (int k = 0; k < 16; ++k) {
                lane[k] += t[i + k] * w[j + i + k];
            }
        }
        out[j] = float(TailWide(t, w + j, i, n, Join16(lane)));
    }
}

}  // namespace

CNlmsFir::CNlmsFir(int taps) {
    m_Started = 0;
    if (taps < 1 || taps > kMaxTaps) {
        return;
    }
    m_pBuffer = ippsMalloc_32f(6 * taps);
    m_pWide = ippsMalloc_64f(5 * taps);
    if (!m_pBuffer || !m_pWide) {
        return;
    }
    m_Taps = taps;
    m_Path = EnabledPath();
    m_pScratch = m_pBuffer + 4 * taps;
    m_pTaps = m_pBuffer + 5 * taps;
    // The window slides from buffer + 1 to 3L - 4 before it is copied back to the start; the
    // newest sample then sits at 4L - 5, inside the 4L delay-line region. Very short filters
    // repack after every step.
    m_RepackAt = 3 * taps - 4 < 2 ? 2 : 3 * taps - 4;
    Reset();
    m_Started = 1;
}

CNlmsFir::~CNlmsFir() {
    if (m_pBuffer) {
        ippsFree(m_pBuffer);
    }
    if (m_pWide) {
        ippsFree(m_pWide);
    }
}

void CNlmsFir::Reset() {
    if (!m_pBuffer || !m_pWide) {
        return;
    }
    ippsZero_32f(m_pBuffer, 6 * m_Taps);
    std::memset(m_pWide, 0, sizeof(Ipp64f) * 5 * size_t(m_Taps));
    m_pWrite = m_pBuffer + m_Taps;
    m_pRead = m_pBuffer + 1;
    m_Energy = 0.0f;
    m_LastOutput = 0.0f;
}

float CNlmsFir::Output() {
    if (!m_pBuffer || !m_pWide) {
        return 0.0f;
    }
    m_LastOutput = float(Dot(m_Path, m_pTaps, m_pWide + (m_pRead - m_pBuffer), m_Taps));
    return m_LastOutput;
}

float CNlmsFir::Update(float m) {
    if (!m_pBuffer || !m_pWide) {
        return 0.0f;
    }
    m_LastOutput += m * m_Energy;
    ippsAddProductC_32f(m_pRead, m, m_pTaps, m_Taps);
    return m_LastOutput;
}

void CNlmsFir::UpdatePrevious(float m) {
    if (!m_pBuffer || !m_pWide) {
        return;
    }
    ippsAddProductC_32f(m_pRead - 1, m, m_pTaps, m_Taps);
}

float CNlmsFir::UpdatePreviousAndOutput(float m) {
    if (!m_pBuffer || !m_pWide) {
        return 0.0f;
    }
    m_LastOutput =
        float(UpdateDot(m_Path, m_pTaps, m_pRead - 1, m, m_pWide + (m_pRead - m_pBuffer), m_Taps));
    return m_LastOutput;
}

void CNlmsFir::OutputRun(const float* x, float* y, int count) {
    if (!m_pBuffer || !m_pWide || count <= 0) {
        return;
    }
    while (count > 0) {
        // As many samples as the window takes before its next repack.
        const ptrdiff_t room = m_RepackAt - (m_pRead - m_pBuffer);
        const int k = room < count ? int(room) : count;
        float* write = m_pWrite;
        double* wide = m_pWide + (write - m_pBuffer);
        const float* leaving = m_pRead - 1;
        float energy = m_Energy;
        for (int j = 0; j < k; ++j) {
            wide[j] = x[j];
            write[j] = x[j];
            energy += x[j] * x[j] - leaving[j] * leaving[j];
        }
        m_pWrite = write + k;
        m_Energy = energy;
        const double* window = m_pWide + (m_pRead - m_pBuffer);
        if (k >= 4) {
            // The taps widened once for the run.
            double* wideTaps = m_pWide + 4 * m_Taps;
            for (int i = 0; i < m_Taps; ++i) {
                wideTaps[i] = m_pTaps[i];
            }
            WideDots(m_Path, wideTaps, window, m_Taps, k, y);
        } else {
            for (int j = 0; j < k; ++j) {
                y[j] = float(Dot(m_Path, m_pTaps, window + j, m_Taps));
            }
        }
        m_LastOutput = y[k - 1];
        m_pRead += k - 1;
        Advance();
        x += k;
        y += k;
        count -= k;
    }
}

void CNlmsFir::Repack() {
    // Keep the sample before the window (the next one to leave the energy, and the window an
    // update of the previous sample reads) and the window. The regions overlap for very short
    // filters, hence a move.
    const ptrdiff_t distance = (m_pRead - 1) - m_pBuffer;
    ippsMove_32f(m_pRead - 1, m_pBuffer, m_Taps + 1);
    std::memmove(m_pWide, m_pWide + distance, sizeof(Ipp64f) * size_t(m_Taps + 1));
    m_pWrite -= distance;
    m_pRead = m_pBuffer + 1;
}

int CNlmsFir::Diverged() {
    if (!m_pBuffer) {
        return 0;
    }
    const int half = m_Taps / 2;
    Ipp32f older = 0.0f;
    Ipp32f newer = 0.0f;
    ippsAbs_32f(m_pTaps, m_pScratch, m_Taps);
    ippsSum_32f(m_pScratch, half, &older, ippAlgHintAccurate);
    ippsSum_32f(m_pScratch + m_Taps - half, half, &newer, ippAlgHintAccurate);
    return older > 0.5f * newer ? -1 : 0;
}
