// AVX2 form of the polyphase stages' row sums: both channels of the pair in one register, the
// left in the low four lanes and the right in the high four, every lane summing as the SSE2 form
// does (no fused products), so that the outputs are the same bits.
#include "driver/fx/engines/nodes/HalfBandStage.h"

#include <ipp.h>

#include "driver/fx/engines/nodes/PolyphaseTables.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

inline __m256 Pair(const float* xl, const float* xr) {
    return _mm256_loadu2_m128(xr, xl);
}

inline __m256 Row(const float* row) {
    return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(row));
}

// The row's products in lane sums: lane j of each channel holds taps j, j + 4, ... (two chains
// of sums, joined at the end).
template <ULONG Taps>
inline __m256 WideLanes(const float* row, const float* xl, const float* xr) {
    static_assert(Taps % 4 == 0 && Taps >= 8, "whole groups of four taps");
    __m256 a = _mm256_mul_ps(Row(row), Pair(xl, xr));
    __m256 b = _mm256_setzero_ps();
    ULONG k = 4;
#pragma GCC unroll 4
    for (; k + 8 <= Taps; k += 8) {
        b = _mm256_add_ps(b, _mm256_mul_ps(Row(row + k), Pair(xl + k, xr + k)));
        a = _mm256_add_ps(a, _mm256_mul_ps(Row(row + k + 4), Pair(xl + k + 4, xr + k + 4)));
    }
    if (k < Taps) {
        b = _mm256_add_ps(b, _mm256_mul_ps(Row(row + k), Pair(xl + k, xr + k)));
    }
    return _mm256_add_ps(a, b);
}

// One output pair from its lane sums: lanes (0 + 2) + (1 + 3) of each channel.
inline void Finish(__m256 a, float* l, float* r) {
    const __m128 al = _mm256_castps256_ps128(a), ar = _mm256_extractf128_ps(a, 1);
    __m128 s = _mm_add_ps(_mm_unpacklo_ps(al, ar), _mm_unpackhi_ps(al, ar));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    *l = _mm_cvtss_f32(s);
    *r = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
}

// Four consecutive output pairs from their lane sums, in the same order of additions as Finish:
// the lanes transposed so that each sum serves all four outputs of both channels at once.
inline void Finish4(const __m256* a, float* l, float* r) {
    const __m256 u01 =
        _mm256_add_ps(_mm256_unpacklo_ps(a[0], a[1]), _mm256_unpackhi_ps(a[0], a[1]));
    const __m256 u23 =
        _mm256_add_ps(_mm256_unpacklo_ps(a[2], a[3]), _mm256_unpackhi_ps(a[2], a[3]));
    const __m256 s = _mm256_add_ps(_mm256_shuffle_ps(u01, u23, _MM_SHUFFLE(1, 0, 1, 0)),
                                   _mm256_shuffle_ps(u01, u23, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(l, _mm256_castps256_ps128(s));
    _mm_storeu_ps(r, _mm256_extractf128_ps(s, 1));
}

template <ULONG Taps>
inline void WideDotPair(const float* row, const float* xl, const float* xr, float* l, float* r) {
    Finish(WideLanes<Taps>(row, xl, xr), l, r);
}

}  // namespace

bool PolyphaseDotPairWide(const float* row, const float* xl, const float* xr, ULONG taps, float* l,
                          float* r) {
    if (taps == CPolyphaseTables::kUpTaps) {
        WideDotPair<CPolyphaseTables::kUpTaps>(row, xl, xr, l, r);
        return true;
    }
    if (taps == CPolyphaseTables::kDownTaps) {
        WideDotPair<CPolyphaseTables::kDownTaps>(row, xl, xr, l, r);
        return true;
    }
    return false;
}

ULONG PolyphaseUp441Wide(const float* left, const float* right, LONG frames, LONG* pos,
                         ULONG* phase, ULONG fill, ULONG queue, float* outLeft, float* outRight) {
    const CPolyphaseTables& tables = CPolyphaseTables::Get();
    constexpr LONG kTaps = LONG(CPolyphaseTables::kUpTaps);
    constexpr ULONG kPhases = CPolyphaseTables::kUpPhases;
    constexpr ULONG kStep = 147;
    LONG p = *pos;
    ULONG ph = *phase;
    const auto advance = [&] {
        ph += kStep;
        if (ph >= kPhases) {
            ++p;
            ph -= kPhases;
        }
    };
    while (p < frames) {
        if (fill + 4 <= queue) {
            // Up to four outputs, finished together.
            __m256 a[4];
            ULONG got = 0;
            while (got < 4 && p < frames) {
                a[got++] = WideLanes<ULONG(kTaps)>(tables.UpRow(ph), left + p - (kTaps - 1),
                                                   right + p - (kTaps - 1));
                advance();
            }
            if (got == 4) {
                Finish4(a, outLeft + fill, outRight + fill);
            } else {
                for (ULONG j = 0; j < got; ++j) {
                    Finish(a[j], outLeft + fill + j, outRight + fill + j);
                }
            }
            fill += got;
            continue;
        }
        if (fill < queue) {
            WideDotPair<ULONG(kTaps)>(tables.UpRow(ph), left + p - (kTaps - 1),
                                      right + p - (kTaps - 1), outLeft + fill, outRight + fill);
            ++fill;
        }
        advance();
    }
    *pos = p;
    *phase = ph;
    return fill;
}

void AddFloatsWide(float* y, const float* x, ULONG n) {
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i)));
    }
    for (; i < n; ++i) {
        y[i] += x[i];
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool PolyphaseWideAvailable() {
    static const bool on = (ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0;
    return on;
}

#else

bool PolyphaseDotPairWide(const float*, const float*, const float*, ULONG, float*, float*) {
    return false;
}
ULONG PolyphaseUp441Wide(const float*, const float*, LONG, LONG*, ULONG*, ULONG fill, ULONG, float*,
                         float*) {
    return fill;
}
bool PolyphaseWideAvailable() {
    return false;
}

void AddFloatsWide(float* y, const float* x, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        y[i] += x[i];
    }
}

#endif
