/*
 * Runs a 71-tap low-pass as a divide-by-three decimator and a times-three interpolator. Both work
 * in passes over a stack window that opens with samples saved in a RateFilterHistory, and each
 * pass ends by saving the newest 70 inputs back. The vector kernels put one output in each lane
 * and go through the taps in order; AVX-512, AVX2 and SSE2 code take over from one another at the
 * index the last one reached, and scalar loops do whatever is left. The history is the signal
 * state carried between calls, so each stream and direction needs its own, fed in sample order.
 */
#include "driver/voice/dsp/RateFilter.h"

#include <cstring>

#include <ipp.h>

#if defined(__x86_64__)
#include <immintrin.h>
// Set for any x86-64 build, even one whose baseline lacks AVX2: the wide kernels carry their own
// target attributes and are entered only after a run-time check.
#define HX_RATE_FILTER_AVX2 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// h[n] = sin(pi n / 3) / (pi n) . I0(5 sqrt(1 - (n / 35)^2)) / I0(5), n = -35 ... 35.
const float kRateFilter71[kRateFilterTaps] = {
    -0.000289139658f, -0.000412017223f, 0.0f, 0.000733814435f,  0.000938346609f,  0.0f,
    -0.00145006587f,  -0.00176403834f,  0.0f, 0.00252713892f,   0.00298483297f,   0.0f,
    -0.00407730369f,  -0.00472381711f,  0.0f, 0.00625330815f,   0.00715434598f,   0.0f,
    -0.00928815454f,  -0.010552817f,    0.0f, 0.0135903833f,    0.0154289585f,    0.0f,
    -0.0199996959f,   -0.0228949208f,   0.0f, 0.0306213666f,    0.0359865166f,    0.0f,
    -0.0526655465f,   -0.066929169f,    0.0f, 0.136829972f,     0.27516222f,      0.333333343f,
    0.27516222f,      0.136829972f,     0.0f, -0.066929169f,    -0.0526655465f,   0.0f,
    0.0359865166f,    0.0306213666f,    0.0f, -0.0228949208f,   -0.0199996959f,   0.0f,
    0.0154289585f,    0.0135903833f,    0.0f, -0.010552817f,    -0.00928815454f,  0.0f,
    0.00715434598f,   0.00625330815f,   0.0f, -0.00472381711f,  -0.00407730369f,  0.0f,
    0.00298483297f,   0.00252713892f,   0.0f, -0.00176403834f,  -0.00145006587f,  0.0f,
    0.000938346609f,  0.000733814435f,  0.0f, -0.000412017223f, -0.000289139658f,
};

namespace {

constexpr int kHistory = kRateFilterTaps - 1;    // 70
constexpr int kPhaseTaps = kRateFilterTaps / 3;  // 23 per interpolator phase; taps 69, 70 unused
constexpr int kCentre = kRateFilterTaps / 2;     // 35
// Outputs of one decimator pass, inputs of one interpolator pass.
constexpr int kPassOutputs = 64;
// InterpolateBlocksAvx512 and InterpolateBlocksAvx2 take y as rows of a literal 64 floats, so this
// constant and their parameter types have to change together.
constexpr int kPassInputs = 64;

// n samples (non-overlapping), in vector moves: the string moves a compiler makes of a copy
// loop, and the library copy, start slowly for a few hundred bytes. The empty statement keeps
// the loop a loop.
inline void CopyFloats(float* dst, const float* src, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        __m128 v = _mm_loadu_ps(src + i);
        __asm__("" : "+x"(v));
        _mm_storeu_ps(dst + i, v);
    }
#endif
    for (; i < n; ++i) {
        dst[i] = src[i];
    }
}

// The empty asm statement claims to modify z, so the compiler can no longer treat it as a known
// zero and turn the loop into a memset call.
inline void ZeroFloats(float* dst, int n) {
    int i = 0;
#if defined(__SSE2__)
    __m128 z = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
        __asm__("" : "+x"(z));
        _mm_storeu_ps(dst + i, z);
    }
#endif
    for (; i < n; ++i) {
        dst[i] = 0.0f;
    }
}

// A history's worth of samples.
inline void CopyHistory(float* dst, const float* src) {
    CopyFloats(dst, src, kHistory);
}

// The sinc crosses zero at multiples of three from the centre, so taps 2, 5, ... 68 are zero
// except 35. That drops 22 of the 71 taps and leaves 49. For k below 35 the remainder is negative
// or zero, which the comparison with zero handles.
bool IsZeroTap(int k) {
    return k != kCentre && (k - kCentre) % 3 == 0;
}

// A decimator tap: its weight, and where its samples lie in the phase arrays of the pass's
// window (phase[r][m + s] is the sample that meets tap k in output m).
struct DecimatorTap {
    float h;
    int r;
    int s;
};

struct DecimatorTaps {
    DecimatorTap tap[kRateFilterTaps];
    int count;
};

// Built on the first call and shared afterwards. Taps are stored in rising k, so the vector
// kernels add them in the same order as DecimateOne; reordering the table would change how the
// sums round.
const DecimatorTaps& Taps() {
    static const DecimatorTaps taps = [] {
        DecimatorTaps t{};
        for (int k = 0; k < kRateFilterTaps; ++k) {
            if (!IsZeroTap(k)) {
                // Output m's newest sample is window[kHistory + 3m + 2] = window[3(m + 24)].
                const int at = kHistory + 2 - k;
                // Window index 3m + at lies in phase at % 3, at position m + at / 3. Tap 0 gives
                // at = 72, phase 0, offset 24; tap 70 gives at = 2, phase 2, offset 0. The centre
                // tap gives at = 37, phase 1, offset 12, and is the only one to read phase 1,
                // because the others that would are the zero taps.
                t.tap[t.count++] = DecimatorTap{kRateFilter71[k], at % 3, at / 3};
            }
        }
        return t;
    }();
    return taps;
}

#if defined(HX_RATE_FILTER_AVX2)
// The processor's AVX2 and AVX-512 where the signal primitives use them: more lanes, the same
// sums.
bool UseAvx2() {
    // Asks IPP for its enabled features rather than the processor directly, so a feature held back
    // from IPP is not used here either. The answer is cached on the first call; a later change to
    // IPP's setting has no effect.
    static const bool avx2 = (ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0;
    return avx2;
}
bool UseAvx512() {
    static const bool avx512 = (ippGetEnabledCpuFeatures() & (ippCPUID_AVX2 | ippCPUID_AVX512F)) ==
                               (ippCPUID_AVX2 | ippCPUID_AVX512F);
    return avx512;
}

// A product held in a register before its sum, so that no compiler fuses the two (the AVX-512
// target has fused multiply-adds).
#define HX_PRODUCT(v)                  \
    __extension__({                    \
        auto hxProduct = (v);          \
        __asm__("" : "+v"(hxProduct)); \
        hxProduct;                     \
    })

// Sixty-four outputs at a time in registers.
__attribute__((target("avx512f"))) int DecimateBlocksAvx512(const DecimatorTaps& t,
                                                            float* const* phase, float* output,
                                                            int groups) {
    int m = 0;
    for (; m + 64 <= groups; m += 64) {
        __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < t.count; ++j) {
            const __m512 h = _mm512_set1_ps(t.tap[j].h);
            // x points at the sample this tap needs for output m, and the samples for outputs m +
            // 1, m + 2 and so on follow it directly. That is what the phase split is for: one
            // unaligned load serves 16 outputs. In a full pass the furthest read is position 24 +
            // 63 = 87, inside the 92 floats of a phase.
            const float* x = phase[t.tap[j].r] + t.tap[j].s + m;
            a0 = _mm512_add_ps(a0, HX_PRODUCT(_mm512_mul_ps(h, _mm512_loadu_ps(x))));
            a1 = _mm512_add_ps(a1, HX_PRODUCT(_mm512_mul_ps(h, _mm512_loadu_ps(x + 16))));
            a2 = _mm512_add_ps(a2, HX_PRODUCT(_mm512_mul_ps(h, _mm512_loadu_ps(x + 32))));
            a3 = _mm512_add_ps(a3, HX_PRODUCT(_mm512_mul_ps(h, _mm512_loadu_ps(x + 48))));
        }
        _mm512_storeu_ps(output + m, a0);
        _mm512_storeu_ps(output + m + 16, a1);
        _mm512_storeu_ps(output + m + 32, a2);
        _mm512_storeu_ps(output + m + 48, a3);
    }
    // The index of the first output not made, which the next narrower kernel takes as its start.
    return m;
}

// Phases 0 and 1 of sixty-four inputs at a time (thirty-two where there are).
__attribute__((target("avx512f"))) int InterpolateBlocksAvx512(const float* window, int w, int c,
                                                               float (*y)[64]) {
    int i = 0;
    for (; i + 64 <= c; i += 64) {
        __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        __m512 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (int k = 0; k < kPhaseTaps; ++k) {
            const __m512 h0 = _mm512_set1_ps(kRateFilter71[3 * k]);
            const __m512 h1 = _mm512_set1_ps(kRateFilter71[3 * k + 1]);
            // Lane l of this load is the sample k inputs before input i + l. The largest k is 22,
            // equal to w, so even for i = 0 the load starts no earlier than window[0].
            const float* x = window + w + i - k;
            const __m512 x0 = _mm512_loadu_ps(x), x1 = _mm512_loadu_ps(x + 16);
            const __m512 x2 = _mm512_loadu_ps(x + 32), x3 = _mm512_loadu_ps(x + 48);
            a0 = _mm512_add_ps(a0, HX_PRODUCT(_mm512_mul_ps(h0, x0)));
            a1 = _mm512_add_ps(a1, HX_PRODUCT(_mm512_mul_ps(h0, x1)));
            a2 = _mm512_add_ps(a2, HX_PRODUCT(_mm512_mul_ps(h0, x2)));
            a3 = _mm512_add_ps(a3, HX_PRODUCT(_mm512_mul_ps(h0, x3)));
            b0 = _mm512_add_ps(b0, HX_PRODUCT(_mm512_mul_ps(h1, x0)));
            b1 = _mm512_add_ps(b1, HX_PRODUCT(_mm512_mul_ps(h1, x1)));
            b2 = _mm512_add_ps(b2, HX_PRODUCT(_mm512_mul_ps(h1, x2)));
            b3 = _mm512_add_ps(b3, HX_PRODUCT(_mm512_mul_ps(h1, x3)));
        }
        _mm512_storeu_ps(y[0] + i, a0);
        _mm512_storeu_ps(y[0] + i + 16, a1);
        _mm512_storeu_ps(y[0] + i + 32, a2);
        _mm512_storeu_ps(y[0] + i + 48, a3);
        _mm512_storeu_ps(y[1] + i, b0);
        _mm512_storeu_ps(y[1] + i + 16, b1);
        _mm512_storeu_ps(y[1] + i + 32, b2);
        _mm512_storeu_ps(y[1] + i + 48, b3);
    }
    // Runs at most once, since fewer than 64 inputs remain here. With c = 63 it makes 32 and
    // leaves 31 to the narrower kernels.
    for (; i + 32 <= c; i += 32) {
        __m512 a0 = _mm512_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
        for (int k = 0; k < kPhaseTaps; ++k) {
            const __m512 h0 = _mm512_set1_ps(kRateFilter71[3 * k]);
            const __m512 h1 = _mm512_set1_ps(kRateFilter71[3 * k + 1]);
            const float* x = window + w + i - k;
            const __m512 x0 = _mm512_loadu_ps(x), x1 = _mm512_loadu_ps(x + 16);
            a0 = _mm512_add_ps(a0, HX_PRODUCT(_mm512_mul_ps(h0, x0)));
            a1 = _mm512_add_ps(a1, HX_PRODUCT(_mm512_mul_ps(h0, x1)));
            b0 = _mm512_add_ps(b0, HX_PRODUCT(_mm512_mul_ps(h1, x0)));
            b1 = _mm512_add_ps(b1, HX_PRODUCT(_mm512_mul_ps(h1, x1)));
        }
        _mm512_storeu_ps(y[0] + i, a0);
        _mm512_storeu_ps(y[0] + i + 16, a1);
        _mm512_storeu_ps(y[1] + i, b0);
        _mm512_storeu_ps(y[1] + i + 16, b1);
    }
    return i;
}

// Thirty-two outputs at a time in registers (no fused multiply-add: the sums round as the
// SSE2 ones do).
__attribute__((target("avx2"))) int DecimateBlocksAvx2(const DecimatorTaps& t, float* const* phase,
                                                       float* output, int from, int groups) {
    // Outputs before from were already made by the AVX-512 kernel; from is 0 when that one did not
    // run.
    int m = from;
    for (; m + 32 <= groups; m += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < t.count; ++j) {
            const __m256 h = _mm256_set1_ps(t.tap[j].h);
            const float* x = phase[t.tap[j].r] + t.tap[j].s + m;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(h, _mm256_loadu_ps(x)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(h, _mm256_loadu_ps(x + 8)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(h, _mm256_loadu_ps(x + 16)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(h, _mm256_loadu_ps(x + 24)));
        }
        _mm256_storeu_ps(output + m, a0);
        _mm256_storeu_ps(output + m + 8, a1);
        _mm256_storeu_ps(output + m + 16, a2);
        _mm256_storeu_ps(output + m + 24, a3);
    }
    return m;
}

// Phases 0 and 1 of sixteen inputs at a time (thirty-two where there are): both phases read the
// same window, each output's taps summed in order.
__attribute__((target("avx2"))) int InterpolateBlocksAvx2(const float* window, int w, int from,
                                                          int c, float (*y)[64]) {
    // Continues both phases from the same index, so whoever ran before must have finished phases 0
    // and 1 equally far.
    int i = from;
    for (; i + 32 <= c; i += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (int k = 0; k < kPhaseTaps; ++k) {
            const __m256 h0 = _mm256_set1_ps(kRateFilter71[3 * k]);
            const __m256 h1 = _mm256_set1_ps(kRateFilter71[3 * k + 1]);
            const float* x = window + w + i - k;
            const __m256 x0 = _mm256_loadu_ps(x), x1 = _mm256_loadu_ps(x + 8);
            const __m256 x2 = _mm256_loadu_ps(x + 16), x3 = _mm256_loadu_ps(x + 24);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(h0, x0));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(h0, x1));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(h0, x2));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(h0, x3));
            b0 = _mm256_add_ps(b0, _mm256_mul_ps(h1, x0));
            b1 = _mm256_add_ps(b1, _mm256_mul_ps(h1, x1));
            b2 = _mm256_add_ps(b2, _mm256_mul_ps(h1, x2));
            b3 = _mm256_add_ps(b3, _mm256_mul_ps(h1, x3));
        }
        _mm256_storeu_ps(y[0] + i, a0);
        _mm256_storeu_ps(y[0] + i + 8, a1);
        _mm256_storeu_ps(y[0] + i + 16, a2);
        _mm256_storeu_ps(y[0] + i + 24, a3);
        _mm256_storeu_ps(y[1] + i, b0);
        _mm256_storeu_ps(y[1] + i + 8, b1);
        _mm256_storeu_ps(y[1] + i + 16, b2);
        _mm256_storeu_ps(y[1] + i + 24, b3);
    }
    for (; i + 16 <= c; i += 16) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
        for (int k = 0; k < kPhaseTaps; ++k) {
            const __m256 h0 = _mm256_set1_ps(kRateFilter71[3 * k]);
            const __m256 h1 = _mm256_set1_ps(kRateFilter71[3 * k + 1]);
            const float* x = window + w + i - k;
            const __m256 x0 = _mm256_loadu_ps(x), x1 = _mm256_loadu_ps(x + 8);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(h0, x0));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(h0, x1));
            b0 = _mm256_add_ps(b0, _mm256_mul_ps(h1, x0));
            b1 = _mm256_add_ps(b1, _mm256_mul_ps(h1, x1));
        }
        _mm256_storeu_ps(y[0] + i, a0);
        _mm256_storeu_ps(y[0] + i + 8, a1);
        _mm256_storeu_ps(y[1] + i, b0);
        _mm256_storeu_ps(y[1] + i + 8, b1);
    }
    return i;
}
#endif

#if defined(__SSE2__)
// Sixteen outputs at a time in registers.
int DecimateBlocks(const DecimatorTaps& t, float* const* phase, float* output, int groups) {
    // m passes through the kernels from widest to narrowest, each making whole blocks only. With
    // 47 outputs on an AVX2 machine, the 32-wide loop makes 32, the 16-wide loop none, the 4-wide
    // loop 12, and 3 are left for DecimateTail.
    int m = 0;
#if defined(HX_RATE_FILTER_AVX2)
    if (UseAvx512()) {
        m = DecimateBlocksAvx512(t, phase, output, groups);
    }
    if (UseAvx2()) {
        m = DecimateBlocksAvx2(t, phase, output, m, groups);
    }
#endif
    for (; m + 16 <= groups; m += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < t.count; ++j) {
            const __m128 h = _mm_set1_ps(t.tap[j].h);
            const float* x = phase[t.tap[j].r] + t.tap[j].s + m;
            a0 = _mm_add_ps(a0, _mm_mul_ps(h, _mm_loadu_ps(x)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(h, _mm_loadu_ps(x + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(h, _mm_loadu_ps(x + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(h, _mm_loadu_ps(x + 12)));
        }
        _mm_storeu_ps(output + m, a0);
        _mm_storeu_ps(output + m + 4, a1);
        _mm_storeu_ps(output + m + 8, a2);
        _mm_storeu_ps(output + m + 12, a3);
    }
    // Brings m to within three of groups, which is the most DecimateTail can make in its single
    // vector.
    for (; m + 4 <= groups; m += 4) {
        __m128 a = _mm_setzero_ps();
        for (int j = 0; j < t.count; ++j) {
            const float* x = phase[t.tap[j].r] + t.tap[j].s + m;
            a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(t.tap[j].h), _mm_loadu_ps(x)));
        }
        _mm_storeu_ps(output + m, a);
    }
    return m;
}

// The last 1 to 3 outputs of a pass (from output m on) as the lanes of one vector of four, each
// summed as above.
int DecimateTail(const DecimatorTaps& t, float* const* phase, float* output, int m, int left) {
    // output already points at output m, unlike in DecimateBlocks, while m is still needed to find
    // the samples in the phases.
    __m128 a = _mm_setzero_ps();
    for (int j = 0; j < t.count; ++j) {
        const float* x = phase[t.tap[j].r] + t.tap[j].s + m;
        a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(t.tap[j].h), _mm_loadu_ps(x)));
    }
    float v[4];
    // Stored through a local array because output may have room for just the left values; the
    // surplus lanes must not reach it.
    _mm_storeu_ps(v, a);
    for (int i = 0; i < left; ++i) {
        output[i] = v[i];
    }
    return left;
}
#else
// Without SSE2 both helpers report no outputs, and the scalar loop in Decimate3 then makes the
// whole pass.
int DecimateBlocks(const DecimatorTaps&, float* const*, float*, int) {
    return 0;
}
int DecimateTail(const DecimatorTaps&, float* const*, float*, int, int) {
    return 0;
}
#endif

// One output whose newest sample is window[newest], the taps in order.
float DecimateOne(const float* window, int newest) {
    float y = 0.0f;
    for (int k = 0; k < kRateFilterTaps; ++k) {
        if (!IsZeroTap(k)) {
            y += kRateFilter71[k] * window[newest - k];
        }
    }
    return y;
}

}  // namespace

// Zeros stand for silence before the first sample. The struct has no initialisers and a conversion
// reads the history before writing it, so a history that was not zeroed otherwise needs this call
// before its first use.
void RateFilterHistory::Reset() {
    for (float& s : Last) {
        s = 0.0f;
    }
}

// Lets a caller skip the outputs for a stretch of input and resume with Decimate3 later, with no
// gap in the history.
void Decimate3History(RateFilterHistory& history, const float* input, int count) {
    if (count <= 0) {
        return;
    }
    if (count >= kHistory) {
        CopyHistory(history.Last, input + count - kHistory);
        return;
    }
    const int keep = kHistory - count;
    // The two ranges overlap when count is under 35, hence memmove. With count = 10, samples 10 to
    // 69 move to 0 to 59 and the new ones fill 60 to 69.
    memmove(history.Last, history.Last + count, size_t(keep) * sizeof(float));
    memcpy(history.Last + keep, input, size_t(count) * sizeof(float));
}

// Each call starts a new group of three, so outputs stay evenly spaced across calls only while
// count is a multiple of three. A count of 200 makes 64 outputs in the first pass, then 2 whole
// groups and a partial one from the remaining 8, 67 in all. Inputs are copied to the window before
// outputs are stored, and outputs never overtake them, so output may be the same buffer as input.
// A count of zero returns 0 and leaves the history alone.
int Decimate3(RateFilterHistory& history, const float* input, float* output, int count) {
    const DecimatorTaps& taps = Taps();
    // The window of a pass: the history, then its inputs; split into the three phases.
    constexpr int kWindow = kHistory + 3 * kPassOutputs;
    // The 262 window samples give 87 whole triples and one sample over, so the longest phase holds
    // 88.
    constexpr int kPhaseLength = kWindow / 3 + 1;
    float window[kWindow];
    // Four spare samples per phase: the last outputs of a pass run as one more vector of four,
    // whose lanes past the pass's end read zeros and are dropped.
    float phases[3][kPhaseLength + 4];
    float* phase[3] = {phases[0], phases[1], phases[2]};
    int made = 0;
    for (int done = 0; done < count;) {
        // Every pass but the last takes a full 192 inputs, a multiple of three, so a partial group
        // can arise only at the end of the call.
        const int c = count - done < 3 * kPassOutputs ? count - done : 3 * kPassOutputs;
        CopyHistory(window, history.Last);
        CopyFloats(window + kHistory, input + done, c);
        const int length = kHistory + c;
        int q = 0;
#if defined(__SSE2__)
        // Four samples of each phase from twelve in a row.
        for (; 3 * q + 11 < length; q += 4) {
            const __m128 a = _mm_loadu_ps(window + 3 * q);
            const __m128 b = _mm_loadu_ps(window + 3 * q + 4);
            const __m128 d = _mm_loadu_ps(window + 3 * q + 8);
            const __m128 a03 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 0, 0));
            const __m128 b2d1 = _mm_shuffle_ps(b, d, _MM_SHUFFLE(1, 1, 2, 2));
            const __m128 a1b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
            const __m128 b3d2 = _mm_shuffle_ps(b, d, _MM_SHUFFLE(2, 2, 3, 3));
            const __m128 a2b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
            const __m128 d03 = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 0, 0));
            // With the twelve samples numbered from 0, this stores 0 3 6 9; the next two lines
            // store 1 4 7 10 and 2 5 8 11. The shuffles above first gather each wanted sample in
            // pairs, and this last one keeps one of each pair.
            _mm_storeu_ps(phases[0] + q, _mm_shuffle_ps(a03, b2d1, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(phases[1] + q, _mm_shuffle_ps(a1b0, b3d2, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(phases[2] + q, _mm_shuffle_ps(a2b1, d03, _MM_SHUFFLE(2, 0, 2, 0)));
        }
#endif
        for (; 3 * q + 2 < length; ++q) {
            phases[0][q] = window[3 * q];
            phases[1][q] = window[3 * q + 1];
            phases[2][q] = window[3 * q + 2];
        }
        for (float* ph : phase) {
            // Clears everything past the whole triples, so the spare lanes read zeros and not
            // uninitialised stack. It has to come before the loop below, which puts real samples
            // at position q.
            ZeroFloats(ph + q, kPhaseLength + 4 - q);
        }
        // These one or two leftover samples matter. In a full pass window[261] goes to
        // phases[0][87], which is exactly where tap 0 of the last output, number 63, finds its
        // newest sample.
        for (int i = 3 * q; i < length; ++i) {
            phases[i - 3 * q][q] = window[i];
        }
        const int groups = c / 3;
        int m = DecimateBlocks(taps, phase, output + made, groups);
        if (m < groups) {
            m += DecimateTail(taps, phase, output + made + m, m, groups - m);
        }
        for (; m < groups; ++m) {
            output[made + m] = DecimateOne(window, kHistory + 3 * m + 2);
        }
        if (c % 3 != 0) {
            // A partial last group: its newest sample is the last input.
            output[made + m] = DecimateOne(window, length - 1);
            ++m;
        }
        // The window holds 70 + c samples, so its last 70 start at c. This also covers a pass
        // shorter than the history, where some of the old samples stay.
        CopyHistory(history.Last, window + c);
        made += m;
        done += c;
    }
    return made;
}

// Output 3i + j comes from phase j at input i. Output must not overlap input: three values are
// written per sample read, and the pass's inputs are read again for the history after its outputs
// are stored.
int Interpolate3(RateFilterHistory& history, const float* input, float* output, int count) {
    // The window of a pass: the last kPhaseTaps - 1 inputs, then the pass's inputs; phase j of
    // input i sums kRateFilter71[3k + j] x window[w + i - k]. Phase 2 has only the centre tap.
    constexpr int w = kPhaseTaps - 1;
    // Eight spare samples: a pass's last outputs run as one more vector of eight, whose lanes past
    // the pass's end read zeros and are dropped.
    float window[w + kPassInputs + 8];
    float y[2][kPassInputs];
    for (int done = 0; done < count;) {
        const int c = count - done < kPassInputs ? count - done : kPassInputs;
        // Only the newest 22 of the 70 history samples are needed, since a phase reaches back 22
        // inputs; they sit at Last[48] to Last[69].
        CopyFloats(window, history.Last + kHistory - w, w);
        CopyFloats(window + w, input + done, c);
        ZeroFloats(window + w + c, 8);
        // Inputs finished in both phases by the wide kernels. With c = 63 and all kernels
        // available, AVX-512 makes 32, AVX2 16, the 8-wide loop below 8, and the padded vector the
        // last 7.
        int done2 = 0;
#if defined(HX_RATE_FILTER_AVX2)
        if (UseAvx512()) {
            done2 = InterpolateBlocksAvx512(window, w, c, y);
        }
        if (UseAvx2()) {
            done2 = InterpolateBlocksAvx2(window, w, done2, c, y);
        }
#endif
        for (int j = 0; j < 2; ++j) {
            int i = done2;
#if defined(__SSE2__)
            for (; i + 8 <= c; i += 8) {
                __m128 a0 = _mm_setzero_ps(), a1 = a0;
                for (int k = 0; k < kPhaseTaps; ++k) {
                    const __m128 h = _mm_set1_ps(kRateFilter71[3 * k + j]);
                    const float* x = window + w + i - k;
                    a0 = _mm_add_ps(a0, _mm_mul_ps(h, _mm_loadu_ps(x)));
                    a1 = _mm_add_ps(a1, _mm_mul_ps(h, _mm_loadu_ps(x + 4)));
                }
                _mm_storeu_ps(y[j] + i, a0);
                _mm_storeu_ps(y[j] + i + 4, a1);
            }
            // Between one and seven inputs remain. The loads reach at most six samples past the
            // pass's last input, within the eight zeros written above, and the copy out of v stops
            // at c.
            if (i < c) {
                __m128 a0 = _mm_setzero_ps(), a1 = a0;
                for (int k = 0; k < kPhaseTaps; ++k) {
                    const __m128 h = _mm_set1_ps(kRateFilter71[3 * k + j]);
                    const float* x = window + w + i - k;
                    a0 = _mm_add_ps(a0, _mm_mul_ps(h, _mm_loadu_ps(x)));
                    a1 = _mm_add_ps(a1, _mm_mul_ps(h, _mm_loadu_ps(x + 4)));
                }
                float v[8];
                _mm_storeu_ps(v, a0);
                _mm_storeu_ps(v + 4, a1);
                for (int l = 0; i < c; ++i, ++l) {
                    y[j][i] = v[l];
                }
            }
#endif
            for (; i < c; ++i) {
                float v = 0.0f;
                for (int k = 0; k < kPhaseTaps; ++k) {
                    v += kRateFilter71[3 * k + j] * window[w + i - k];
                }
                y[j][i] = v;
            }
        }
        // Tap 35 is 3 * 11 + 2, so the third output of each group is the input from 11 samples
        // earlier.
        constexpr int kCentreLag = kCentre / 3;  // 11
        float* out = output + 3 * done;
        int i = 0;
#if defined(__SSE2__)
        // Four inputs' three outputs at a time, each scaled as below.
        const __m128 three = _mm_set1_ps(3.0f), zero = _mm_setzero_ps();
        const __m128 centre = _mm_set1_ps(kRateFilter71[kCentre]);
        for (; i + 4 <= c; i += 4) {
            const __m128 x = _mm_mul_ps(three, _mm_loadu_ps(y[0] + i));
            const __m128 v = _mm_mul_ps(three, _mm_loadu_ps(y[1] + i));
            const __m128 z = _mm_mul_ps(
                three,
                _mm_add_ps(zero, _mm_mul_ps(centre, _mm_loadu_ps(window + w + i - kCentreLag))));
            const __m128 x0v0 = _mm_shuffle_ps(x, v, _MM_SHUFFLE(1, 0, 1, 0));  // x0 x1 v0 v1
            const __m128 z0x1 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(1, 1, 0, 0));
            const __m128 v1z1 = _mm_shuffle_ps(v, z, _MM_SHUFFLE(1, 1, 1, 1));
            const __m128 x2v2 = _mm_shuffle_ps(x, v, _MM_SHUFFLE(2, 2, 2, 2));
            const __m128 z2x3 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(3, 3, 2, 2));
            const __m128 v3z3 = _mm_shuffle_ps(v, z, _MM_SHUFFLE(3, 3, 3, 3));
            // With x, v and z as phases 0, 1 and 2, the three stores write x0 v0 z0 x1, then v1 z1
            // x2 v2, then z2 x3 v3 z3, the same order as the scalar loop below.
            _mm_storeu_ps(out + 3 * i, _mm_shuffle_ps(x0v0, z0x1, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(out + 3 * i + 4, _mm_shuffle_ps(v1z1, x2v2, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(out + 3 * i + 8, _mm_shuffle_ps(z2x3, v3z3, _MM_SHUFFLE(2, 0, 2, 0)));
        }
#endif
        for (; i < c; ++i) {
            // Raising the rate by three leaves each output with only a third of the filter's
            // weight, so the factor 3 restores unit gain. For the centre tap, 3 * 0.333333343 is
            // about 1, and that output repeats an input.
            out[3 * i] = 3.0f * y[0][i];
            out[3 * i + 1] = 3.0f * y[1][i];
            // Adding to 0.0f turns a negative zero product into positive zero, as the sums of the
            // other two phases do by starting from zero.
            out[3 * i + 2] = 3.0f * (0.0f + kRateFilter71[kCentre] * window[w + i - kCentreLag]);
        }
        // The history keeps the newest kHistory inputs.
        const int keep = kHistory - c;
        if (keep > 0) {
            // The old samples must move down before the new ones are written over the end. A full
            // pass of 64 keeps the 6 newest old samples and appends 64.
            memmove(history.Last, history.Last + c, size_t(keep) * sizeof(float));
            CopyFloats(history.Last + keep, input + done, c);
        } else {
            CopyHistory(history.Last, input + done + c - kHistory);
        }
        done += c;
    }
    return 3 * count;
}
