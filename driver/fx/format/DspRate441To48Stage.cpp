#include "driver/fx/format/DspRate441To48Stage.h"

#include "driver/fx/format/DspFilterTables.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr int kUpPhases = 160;    // output steps per input sample, upwards
constexpr int kDownPhases = 147;  // input steps per output sample, downwards
constexpr int kUpStep = 147;
constexpr int kDownStep = 160 - 147;
}  // namespace

int CDspRate441To48Stage::GetUpStateSize() const {
    int size = 0;
    ippsFIRGetStateSize_32f(kUpTaps, &size);
    return size;
}

int CDspRate441To48Stage::GetDownStateSize() const {
    int size = 0;
    ippsFIRGetStateSize_32f(kDownTaps, &size);
    return size;
}

bool CDspRate441To48Stage::Reset() {
    CDspStage::Reset();
    for (int ch = 0; ch < kChannels; ++ch) {
        m_nPhase[ch] = 0;
        ippsZero_32f(m_fHistory[ch], kHistory);
    }
    if (!m_bInitialised)
        return true;
    // The per-channel FIR states of the current direction, with the taps of phase 0.
    for (int ch = 0; ch < kChannels; ++ch) {
        if (m_bUp)
            ippsFIRInit_32f(&m_pFilter[ch], g_DspRate441To48UpTable, kUpTaps, nullptr,
                            m_pUpState[ch]);
        else
            ippsFIRInit_32f(&m_pFilter[ch], g_DspRate441To48DownTable, kDownTaps, nullptr,
                            m_pDownState[ch]);
    }
    return true;
}

namespace {

// sum of taps[j] w[T - 1 - j] over j < T (w oldest first, the newest at w[T - 1]): the window
// read backwards in groups of four lanes, the groups alternating between two sets of lanes,
// which are joined lane by lane and then (0 + 2) + (1 + 3).
template <int T>
inline float PhaseDot(const float* taps, const float* w) {
    static_assert(T % 4 == 0, "whole groups of four taps");
#if defined(__SSE2__)
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int g = 0; g < T / 4; ++g) {
        const __m128 x = _mm_loadu_ps(w + T - 4 - 4 * g);
        const __m128 p =
            _mm_mul_ps(_mm_loadu_ps(taps + 4 * g), _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)));
        if (g % 2 == 0) {
            a = _mm_add_ps(a, p);
        } else {
            b = _mm_add_ps(b, p);
        }
    }
    a = _mm_add_ps(a, b);
    a = _mm_add_ps(a, _mm_movehl_ps(a, a));
    return _mm_cvtss_f32(_mm_add_ss(a, _mm_shuffle_ps(a, a, 1)));
#else
    float a[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float b[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int g = 0; g < T / 4; ++g) {
        float* lanes = g % 2 == 0 ? a : b;
        for (int l = 0; l < 4; ++l) {
            lanes[l] += taps[4 * g + l] * w[T - 1 - 4 * g - l];
        }
    }
    for (int l = 0; l < 4; ++l) {
        a[l] += b[l];
    }
    return (a[0] + a[2]) + (a[1] + a[3]);
#endif
}

}  // namespace

bool CDspRate441To48Stage::ProcessChannel(int channel, const float* input, int* count) {
    const int n = *count;
    const int taps = m_bUp ? kUpTaps : kDownTaps;
    const int h = taps - 1;
    float* history = m_fHistory[channel];
    // The first inputs follow the history, so that every window is one run of memory.
    const int bridged = n < h ? n : h;
    if (bridged > 0) {
        memcpy(history + h, input, size_t(bridged) * sizeof(float));
    }
    auto window = [&](int i) { return i < h ? history + i : input + i - h; };
    int& p = m_nPhase[channel];
    int& fill = m_nFill[channel];
    float* buffer = m_pBuffer[channel];
    int i = 0;  // inputs taken
    if (m_bUp) {
        // Each input serves the outputs whose phase it covers, then is taken.
        while (i < n && fill < m_nCapacity) {
            buffer[fill++] = PhaseDot<kUpTaps>(g_DspRate441To48UpTable + p * kUpTaps, window(i));
            p += kUpStep;
            if (p >= kUpPhases) {
                p -= kUpPhases;
                ++i;
            }
        }
    } else {
        // An input either ends the window of an output or only enters the history.
        while (i < n && fill < m_nCapacity) {
            if (p >= kDownPhases) {
                ++i;
                p -= kDownPhases;
                continue;
            }
            buffer[fill++] =
                PhaseDot<kDownTaps>(g_DspRate441To48DownTable + p * kDownTaps, window(i));
            ++i;
            p += kDownStep;
            if (p >= kDownPhases && i < n) {
                ++i;
                p -= kDownPhases;
            }
        }
    }
    // The history keeps the last h inputs taken.
    if (i >= h) {
        memcpy(history, input + i - h, size_t(h) * sizeof(float));
    } else if (i > 0) {
        memmove(history, history + i, size_t(h) * sizeof(float));
    }
    *count = i;
    return true;
}
