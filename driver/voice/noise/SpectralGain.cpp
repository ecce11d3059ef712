#include "driver/voice/noise/SpectralGain.h"

#include "driver/voice/dsp/VectorMath.h"
#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace voice_dsp {

namespace {
constexpr ULONG kTagGains = HX_TAG("GAUS");

// The gain's factor for a bin whose v is at least 1e-5: the square root of the exponential of
// the exponential integral's approximation at v.
inline float HalfExpIntegral(float v, float ln10) {
    float e1;
    if (v <= 1.0f) {
        const float lg = logf(v) * 0.4342945f;
        e1 = v < 0.1f ? -2.31f * lg - 0.6f : 0.166f - 1.544f * lg;
    } else {
        e1 = expf((-0.52f * v - 0.26f) * ln10);
    }
    return expf(0.5f * e1);
}

#if defined(HX_VOICE_AVX_MATH)
// A product kept in its register, so that the compiler cannot fuse it into the next add: each
// product rounds once, as in HalfExpIntegral.
__attribute__((target("avx2,fma"))) inline __m256 Product(__m256 a, __m256 b) {
    __m256 p = _mm256_mul_ps(a, b);
    __asm__("" : "+x"(p));
    return p;
}

// gain[k] *= HalfExpIntegral(v[k]) eight bins at a time, each lane choosing its approximation of
// E1 by its own v; returns the bins done.
__attribute__((target("avx2,fma"))) int HalfExpIntegralGainsAvx2(float* gain, const float* v, int n,
                                                                 float ln10) {
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 x = _mm256_loadu_ps(v + k);
        const __m256 lg = Product(voice_math::Log8(x), _mm256_set1_ps(0.4342945f));
        const __m256 below =
            _mm256_sub_ps(Product(_mm256_set1_ps(-2.31f), lg), _mm256_set1_ps(0.6f));
        const __m256 middle =
            _mm256_sub_ps(_mm256_set1_ps(0.166f), Product(_mm256_set1_ps(1.544f), lg));
        const __m256 above = voice_math::Exp8(
            Product(_mm256_sub_ps(Product(_mm256_set1_ps(-0.52f), x), _mm256_set1_ps(0.26f)),
                    _mm256_set1_ps(ln10)));
        const __m256 low =
            _mm256_blendv_ps(middle, below, _mm256_cmp_ps(x, _mm256_set1_ps(0.1f), _CMP_LT_OQ));
        const __m256 e1 =
            _mm256_blendv_ps(above, low, _mm256_cmp_ps(x, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
        const __m256 g = voice_math::Exp8(Product(_mm256_set1_ps(0.5f), e1));
        _mm256_storeu_ps(gain + k, Product(_mm256_loadu_ps(gain + k), g));
    }
    return k;
}
#endif
}  // namespace

CSpectralGain::CSpectralGain(float windowMs, int rate) {
    if (rate <= 0 || !(windowMs > 0.0f)) {
        return;
    }
    const double n = double(rate) * windowMs / 1000.0 + 0.5;
    if (n < 2.0 || n > kMaxWindowLength) {
        return;
    }
    m_WindowLength = int(n);
    m_Bins = m_WindowLength / 2 + 1;
    const int k = m_Bins;
    m_pBlock = VoicePoolFloats(7 * SIZE_T(k), kTagGains);
    if (!m_pBlock) {
        return;
    }
    m_pPostSnr = m_pBlock;
    m_pPrioriSnr = m_pBlock + k;
    m_pGain = m_pBlock + 2 * k;
    m_pNoise = m_pBlock + 3 * k;
    m_pWork = m_pBlock + 4 * k;
    CSpectralGain::Reset();
    m_Ready = 1;
}

CSpectralGain::~CSpectralGain() {
    VoicePoolFree(m_pBlock);
}

void CSpectralGain::Update(const float* power, const float* cue) {
    if (!m_Ready || !power) {
        return;
    }
    if (m_Countdown >= 1) {
        Init(power, cue);
        --m_Countdown;
        return;
    }
    UpdateSnr(power);
    UpdateGain();
    UpdateNoise(power, cue);
}

void CSpectralGain::Init(const float* power, const float* cue) {
    VecCopy(m_pNoise, power, m_Bins);
}

void CSpectralGain::UpdateSnr(const float* power) {
    int k = 0;
#if defined(__SSE2__)
    // Four bins at a time, every operation as below (the larger of noise and floor: the floor
    // where the noise is not a number).
    const __m128 floor = _mm_set1_ps(kSnrFloor), one = _mm_set1_ps(1.0f);
    const __m128 alpha = _mm_set1_ps(m_Alpha), rest = _mm_set1_ps(1.0f - m_Alpha);
    for (; k + 4 <= m_Bins; k += 4) {
        const __m128 noise = _mm_max_ps(_mm_loadu_ps(m_pNoise + k), floor);
        const __m128 gamma = _mm_div_ps(_mm_loadu_ps(power + k), noise);
        const __m128 excess = _mm_and_ps(_mm_cmpgt_ps(gamma, one), _mm_sub_ps(gamma, one));
        const __m128 g = _mm_loadu_ps(m_pGain + k);
        const __m128 carried =
            _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(alpha, g), g), _mm_loadu_ps(m_pPostSnr + k));
        _mm_storeu_ps(m_pPrioriSnr + k, _mm_add_ps(carried, _mm_mul_ps(rest, excess)));
        _mm_storeu_ps(m_pPostSnr + k, gamma);
    }
#endif
    for (; k < m_Bins; ++k) {
        const float noise = m_pNoise[k] > kSnrFloor ? m_pNoise[k] : kSnrFloor;
        const float gamma = power[k] / noise;
        const float excess = gamma > 1.0f ? gamma - 1.0f : 0.0f;
        m_pPrioriSnr[k] =
            m_Alpha * m_pGain[k] * m_pGain[k] * m_pPostSnr[k] + (1.0f - m_Alpha) * excess;
        m_pPostSnr[k] = gamma;
    }
}

void CSpectralGain::UpdateGain() {
    // Per bin: w = priori / (1 + priori), v = w . post (at least 1e-5), the exponential integral
    // E1(v) in three ranges, then G = w exp(E1 / 2). Each bin takes only the range it uses: the
    // logarithm below 1, the power of ten above it, each as the signal library computes it
    // (log10 as ln times 0.4342945, 10^u as exp(u ln 10)). w and v first for all bins, w held
    // in the gains; then the logarithms and exponentials.
    float* v = m_pWork;
    int k = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), least = _mm_set1_ps(1.0e-5f);
    for (; k + 4 <= m_Bins; k += 4) {
        const __m128 priori = _mm_loadu_ps(m_pPrioriSnr + k);
        const __m128 w = _mm_div_ps(priori, _mm_add_ps(one, priori));
        const __m128 wv = _mm_mul_ps(w, _mm_loadu_ps(m_pPostSnr + k));
        const __m128 keep = _mm_cmpge_ps(wv, least);  // false for a NaN, which takes 1e-5
        _mm_storeu_ps(m_pGain + k, w);
        _mm_storeu_ps(v + k, _mm_or_ps(_mm_and_ps(keep, wv), _mm_andnot_ps(keep, least)));
    }
#endif
    for (; k < m_Bins; ++k) {
        const float w = m_pPrioriSnr[k] / (1.0f + m_pPrioriSnr[k]);
        const float wv = w * m_pPostSnr[k];
        m_pGain[k] = w;
        v[k] = wv >= 1.0e-5f ? wv : 1.0e-5f;
    }
    // The bins held at 1e-5 share one value, worked out at run time: from the constant a compiler
    // may fold the logarithm and the exponential to other bits than the library gives.
    const float ln10 = logf(10.0f);
    const volatile float leastValue = 1.0e-5f;
    const float atLeast = HalfExpIntegral(leastValue, ln10);
    k = 0;
#if defined(HX_VOICE_AVX_MATH)
    // On the AVX2 path eight bins at a time, within two units in the last place of HalfExpIntegral.
    if (AvxMathEnabled()) {
        k = HalfExpIntegralGainsAvx2(m_pGain, v, m_Bins, ln10);
    }
#endif
    for (; k < m_Bins; ++k) {
        m_pGain[k] = m_pGain[k] * (v[k] == 1.0e-5f ? atLeast : HalfExpIntegral(v[k], ln10));
    }
}

void CSpectralGain::UpdateNoise(const float* power, const float* cue) {}

void CSpectralGain::GetGains(float* gains) {
    for (int k = 0; k < m_Bins; ++k) {
        gains[k] = m_pGain[k] > m_GainFloor ? m_pGain[k] : m_GainFloor;
    }
}

void CSpectralGain::Reset() {
    m_Countdown = 1;
    m_Alpha = kSmoothing;
    m_GainFloor = kGainFloor;
    for (int k = 0; k < m_Bins; ++k) {
        m_pPostSnr[k] = 1.0f;
        m_pPrioriSnr[k] = 0.0f;
        m_pGain[k] = 1.0f;
    }
}

}  // namespace voice_dsp
