#include "driver/voice/noise/ConfTracker.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/voice/dsp/VectorMath.h"
#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace {
constexpr ULONG kTagConf = HX_TAG("CONF");
constexpr float kMinimumFloor = 1.0e-5f;

float TimeSmoothing(float frameMs, float spanMs) {
    const float a = 1.0f - frameMs / spanMs;
    return a < 0.2f ? 0.2f : a;
}

#if defined(HX_VOICE_AVX_MATH)
// gains[i] = b^p with b = gains[i] raised to 1e-5, eight bins at a time (1 where p is 0), for
// groups whose bases are all below 1e38; returns the bins done, stopping at the first group that
// holds a larger base or one that is not a number.
__attribute__((target("avx2,fma"))) int PowersAvx2(float* gains, const float* presence, int n) {
    int i = 0;
    const __m256 least = _mm256_set1_ps(1.0e-5f), most = _mm256_set1_ps(1.0e38f);
    for (; i + 8 <= n; i += 8) {
        const __m256 g = _mm256_loadu_ps(gains + i);
        const __m256 b = _mm256_blendv_ps(g, least, _mm256_cmp_ps(g, least, _CMP_LT_OQ));
        if (_mm256_movemask_ps(_mm256_cmp_ps(b, most, _CMP_LT_OQ)) != 0xff) {
            break;
        }
        const __m256 p = _mm256_loadu_ps(presence + i);
        __m256 x = _mm256_mul_ps(voice_math::Log8(b), p);
        __asm__("" : "+x"(x));  // rounded as the scalar product is, before the exponential
        const __m256 r = voice_math::Exp8(x);
        const __m256 zero = _mm256_cmp_ps(p, _mm256_setzero_ps(), _CMP_EQ_OQ);
        _mm256_storeu_ps(gains + i, _mm256_blendv_ps(r, _mm256_set1_ps(1.0f), zero));
    }
    return i;
}
#endif
}  // namespace

CConfTracker::CConfTracker(int trackingOnly, float windowMs, float frameMs, int rate)
    : voice_dsp::CSpectralGain(windowMs, rate), m_TrackingOnly(trackingOnly ? 1 : 0) {
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base || !(frameMs > 0.0f)) {
        return;
    }
    m_FrameMs = frameMs;
    m_TimeSmoothing = TimeSmoothing(frameMs, 64.0f);
    m_Bin1k = int(windowMs * 1000.0f / 1000.0f + 0.5f);
    m_Bin3k = int(windowMs * 3000.0f / 1000.0f + 0.5f);
    const float subWindow = 192.0f / frameMs;
    m_SubWindowLength = subWindow >= 1.0f ? int(subWindow) : 1;
    const int k = m_Bins;
    m_pBlock = VoicePoolFloats(SIZE_T(5 + kSubWindows) * SIZE_T(k), kTagConf);
    if (!m_pBlock) {
        return;
    }
    m_pSmoothed = m_pBlock;
    m_pMinimum = m_pBlock + k;
    m_pPresence = m_pBlock + 2 * k;
    m_pThreshold = m_pBlock + 3 * k;
    m_pFreq = m_pBlock + 4 * k;
    m_pRows = m_pBlock + 5 * k;
    CConfTracker::Reset();
    m_Ready = 1;
}

CConfTracker::~CConfTracker() {
    VoicePoolFree(m_pBlock);
}

void CConfTracker::BuildKernel() {
    const int taps = 2 * m_HalfWidth + 1;
    double sum = 0.0;
    double w[2 * kMaxHalfWidth + 1];
    for (int i = 1; i <= taps; ++i) {
        w[i - 1] = (1.0 - std::cos(M_PI * i / (m_HalfWidth + 1))) / 2.0;
        sum += w[i - 1];
    }
    for (int i = 0; i < 2 * kMaxHalfWidth + 1; ++i) {
        m_Kernel[i] = i < taps ? float(w[i] / sum) : 0.0f;
    }
}

bool CConfTracker::SetParams(int halfWidth, float smoothingMs, float presenceSmoothing) {
    if (halfWidth < 0 || halfWidth > kMaxHalfWidth || 2 * halfWidth + 1 > m_Bins ||
        !(smoothingMs > 0.0f) || !(presenceSmoothing >= 0.0f && presenceSmoothing <= 1.0f)) {
        return false;
    }
    m_TimeSmoothing = TimeSmoothing(m_FrameMs, smoothingMs);
    m_PresenceSmoothing = presenceSmoothing;
    if (halfWidth != m_HalfWidth) {
        m_HalfWidth = halfWidth;
        BuildKernel();
    }
    return true;
}

void CConfTracker::SmoothFrequency(const float* power, float* out) const {
    const int h = m_HalfWidth;
    const int k = m_Bins;
    for (int i = 0; i < h && i < k; ++i) {
        out[i] = power[i];
    }
    int i = h;
#if defined(__SSE2__)
    // Four bins at a time, each summing the kernel in order.
    for (; i + 4 <= k - h; i += 4) {
        __m128 acc = _mm_setzero_ps();
        for (int j = 0; j <= 2 * h; ++j) {
            acc = _mm_add_ps(acc,
                             _mm_mul_ps(_mm_set1_ps(m_Kernel[j]), _mm_loadu_ps(power + i - h + j)));
        }
        _mm_storeu_ps(out + i, acc);
    }
#endif
    for (; i < k; ++i) {
        if (i >= k - h) {
            out[i] = power[i];
            continue;
        }
        float s = 0.0f;
        for (int j = 0; j <= 2 * h; ++j) {
            s += m_Kernel[j] * power[i - h + j];
        }
        out[i] = s;
    }
}

void CConfTracker::Init(const float* power, const float* cue) {
    const int k = m_Bins;
    SmoothFrequency(power, m_pSmoothed);
    VecCopy(m_pMinimum, m_pSmoothed, k);
    VecCopy(m_pRows, m_pSmoothed, k);
    m_FrameCounter = 1;
    m_SubWindow = 0;
    VecCopy(m_pNoise, power, k);
}

void CConfTracker::UpdateSnr(const float* power) {
    if (!m_TrackingOnly) {
        voice_dsp::CSpectralGain::UpdateSnr(power);
    }
}

void CConfTracker::UpdateGain() {
    if (!m_TrackingOnly) {
        voice_dsp::CSpectralGain::UpdateGain();
    }
}

void CConfTracker::Track(const float* power) {
    const int k = m_Bins;
    const float as = m_TimeSmoothing;
    SmoothFrequency(power, m_pFreq);
    float* row = m_pRows + SIZE_T(m_SubWindow) * k;
    int i = 0;
#if defined(__SSE2__)
    // Four bins at a time; the lesser of two as the comparisons below take it.
    const __m128 va = _mm_set1_ps(as), vr = _mm_set1_ps(1.0f - as);
    for (; i + 4 <= k; i += 4) {
        const __m128 sm = _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(m_pSmoothed + i)),
                                     _mm_mul_ps(vr, _mm_loadu_ps(m_pFreq + i)));
        _mm_storeu_ps(m_pSmoothed + i, sm);
        _mm_storeu_ps(m_pMinimum + i, _mm_min_ps(sm, _mm_loadu_ps(m_pMinimum + i)));
        _mm_storeu_ps(row + i, _mm_min_ps(sm, _mm_loadu_ps(row + i)));
    }
#endif
    for (; i < k; ++i) {
        const float s = as * m_pSmoothed[i] + (1.0f - as) * m_pFreq[i];
        m_pSmoothed[i] = s;
        if (s < m_pMinimum[i]) {
            m_pMinimum[i] = s;
        }
        if (s < row[i]) {
            row[i] = s;
        }
    }
    const int span = kSubWindows * m_SubWindowLength;
    ++m_FrameCounter;
    if (m_FrameCounter % m_SubWindowLength != 0) {
        return;
    }
    ++m_SubWindow;
    const int filled = m_FrameCounter > span ? kSubWindows : m_SubWindow;
    VecCopy(m_pMinimum, m_pRows, k);
    for (int r = 1; r < filled; ++r) {
        const float* other = m_pRows + SIZE_T(r) * k;
        int j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= k; j += 4) {
            _mm_storeu_ps(m_pMinimum + j,
                          _mm_min_ps(_mm_loadu_ps(other + j), _mm_loadu_ps(m_pMinimum + j)));
        }
#endif
        for (int i = j; i < k; ++i) {
            if (other[i] < m_pMinimum[i]) {
                m_pMinimum[i] = other[i];
            }
        }
    }
    if (m_SubWindow == kSubWindows) {
        m_SubWindow = 0;
    }
    float* next = m_pRows + SIZE_T(m_SubWindow) * k;
    for (int i = 0; i < k; ++i) {
        next[i] = kEmptyMinimum;
    }
    // Past the first full span only the residue modulo the sub-window length matters; keep the
    // counter from running out of range on a long session.
    if (m_FrameCounter >= 2 * span) {
        m_FrameCounter -= span;
    }
}

void CConfTracker::UpdateNoise(const float* power, const float* cue) {
    Track(power);
    const float ap = m_PresenceSmoothing;
    const float ad = m_NoiseSmoothing;
    int i = 0;
#if defined(__SSE2__)
    // Four bins at a time, every operation as below (the floor where the minimum is not a
    // number, as the comparison gives).
    const __m128 floor = _mm_set1_ps(kMinimumFloor), one = _mm_set1_ps(1.0f);
    const __m128 vap = _mm_set1_ps(ap), vrp = _mm_set1_ps(1.0f - ap);
    const __m128 vad = _mm_set1_ps(ad), vrd = _mm_set1_ps(1.0f - ad);
    for (; i + 4 <= m_Bins; i += 4) {
        const __m128 minimum = _mm_max_ps(_mm_loadu_ps(m_pMinimum + i), floor);
        const __m128 ratio = _mm_div_ps(_mm_loadu_ps(m_pSmoothed + i), minimum);
        const __m128 present = _mm_and_ps(_mm_cmpgt_ps(ratio, _mm_loadu_ps(m_pThreshold + i)), one);
        const __m128 p =
            _mm_add_ps(_mm_mul_ps(vap, _mm_loadu_ps(m_pPresence + i)), _mm_mul_ps(vrp, present));
        _mm_storeu_ps(m_pPresence + i, p);
        const __m128 a = _mm_add_ps(vad, _mm_mul_ps(vrd, p));
        _mm_storeu_ps(m_pNoise + i,
                      _mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(m_pNoise + i)),
                                 _mm_mul_ps(_mm_sub_ps(one, a), _mm_loadu_ps(power + i))));
    }
#endif
    for (; i < m_Bins; ++i) {
        const float minimum = m_pMinimum[i] > kMinimumFloor ? m_pMinimum[i] : kMinimumFloor;
        const float present = m_pSmoothed[i] / minimum > m_pThreshold[i] ? 1.0f : 0.0f;
        m_pPresence[i] = ap * m_pPresence[i] + (1.0f - ap) * present;
        const float a = ad + (1.0f - ad) * m_pPresence[i];
        m_pNoise[i] = a * m_pNoise[i] + (1.0f - a) * power[i];
    }
}

void CConfTracker::GetGains(float* gains) {
    // floor . (G / floor)^p, the power as VecPow takes it (bases raised to 1e-5, then
    // exp(p ln b)). Where the presence has decayed to exactly zero and the base is finite that is
    // exp(0) = 1 exactly, which takes no logarithm or exponential.
    const float floor = m_GainFloor;
    bool negative = false;
    for (int i = 0; i < m_Bins; ++i) {
        gains[i] = m_pGain[i] / floor;
        negative |= gains[i] < 0.0f;
    }
    if (negative) {
        VecPow(gains, m_pPresence, m_Bins);
    } else {
        // The bases held at 1e-5 share one logarithm, taken at run time: from the constant a
        // compiler may fold it to other bits than the library gives.
        const volatile float leastValue = 1.0e-5f;
        const float lnLeast = logf(leastValue);
        int i = 0;
#if defined(HX_VOICE_AVX_MATH)
        // On the AVX2 path eight bins at a time, within two units in the last place of the
        // below.
        if (AvxMathEnabled()) {
            i = PowersAvx2(gains, m_pPresence, m_Bins);
        }
#endif
        for (; i < m_Bins; ++i) {
            const float b = gains[i] < 1.0e-5f ? 1.0e-5f : gains[i];
            const float p = m_pPresence[i];
            gains[i] =
                p == 0.0f && std::isfinite(b) ? 1.0f : expf((b == 1.0e-5f ? lnLeast : logf(b)) * p);
        }
    }
    VecScale(gains, floor, m_Bins);
}

void CConfTracker::Reset() {
    BuildKernel();
    const int k = m_Bins;
    for (int i = 0; i < k; ++i) {
        float d;
        if (i < m_Bin1k) {
            d = 2.0f;
        } else if (i < m_Bin3k) {
            d = 2.0f + 3.0f * float(i - m_Bin1k) / float(m_Bin3k - m_Bin1k);
        } else {
            d = 5.0f;
        }
        m_pThreshold[i] = d;
        m_pPresence[i] = 1.0f;
    }
    for (int i = 0; i < kSubWindows * k; ++i) {
        m_pRows[i] = kEmptyMinimum;
    }
    m_FrameCounter = 0;
    m_SubWindow = 0;
    voice_dsp::CSpectralGain::Reset();
}
