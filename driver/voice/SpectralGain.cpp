/*
 * Computes a noise-suppression gain per frequency bin from the power spectra of successive frames.
 * After construction or Reset the first Update only stores its frame as the noise level and leaves
 * the gains at 1. Each later one derives SNRs from frame and noise, then gains from the SNRs. The
 * previous gain and SNR feed the next estimate, so frames must arrive in order.
 */
#include "driver/voice/SpectralGain.h"

#include "driver/voice/VoicePool.h"
#include "driver/voice/VoiceToolbox.h"

namespace {
constexpr ULONG kTagGains = HX_TAG("GAUS");
}

CSpectralGain::CSpectralGain(float windowMs, int rate) {
    if (rate <= 0 || !(windowMs > 0.0f)) {
        return;
    }
    // Rounds to whole samples: 32 ms at 16000 gives 512, hence 257 bins and a block of 1799
    // floats.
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
    for (int k = 0; k < m_Bins; ++k) {
        const float noise = m_pNoise[k] > kSnrFloor ? m_pNoise[k] : kSnrFloor;
        const float gamma = power[k] / noise;
        const float excess = gamma > 1.0f ? gamma - 1.0f : 0.0f;
        // Needs the previous frame's gain and posterior SNR, so m_pPostSnr is overwritten only
        // afterwards. Right after a Reset, gamma = 4 gives alpha * 1 + (1 - alpha) * 3.
        m_pPrioriSnr[k] =
            m_Alpha * m_pGain[k] * m_pGain[k] * m_pPostSnr[k] + (1.0f - m_Alpha) * excess;
        m_pPostSnr[k] = gamma;
    }
}

void CSpectralGain::UpdateGain() {
    const int n = m_Bins;
    float* w = m_pWork;
    float* lg = m_pWork + n;
    float* high = m_pWork + 2 * n;
    for (int k = 0; k < n; ++k) {
        w[k] = m_pPrioriSnr[k] / (1.0f + m_pPrioriSnr[k]);
        float v = w[k] * m_pPostSnr[k];
        // Keeps the logarithm below finite: a zero SNR gives v = 1e-5 and log10 = -5.
        if (!(v >= 1.0e-5f)) {
            v = 1.0e-5f;
        }
        lg[k] = v;
        high[k] = -0.52f * v - 0.26f;
    }
    VecPowBase(10.0f, high, n);
    // The exponential integral E1(v) in three pieces, then G = w exp(E1 / 2). `lg` still holds v
    // for the piece selection until it is overwritten with the result.
    for (int k = 0; k < n; ++k) {
        // Parks v in m_pGain, whose old gains UpdateSnr has already used, because the logarithm
        // replaces lg in place.
        m_pGain[k] = lg[k];
    }
    VecLog10(lg, n);
    for (int k = 0; k < n; ++k) {
        const float v = m_pGain[k];
        float e1;
        if (v < 0.1f) {
            e1 = -2.31f * lg[k] - 0.6f;
        } else if (v <= 1.0f) {
            e1 = 0.166f - 1.544f * lg[k];
        } else {
            e1 = high[k];
        }
        lg[k] = 0.5f * e1;
    }
    // With a priori SNR 1 and gamma 2: w = 0.5, v = 1, E1 = 0.166, and the gain is 0.5 *
    // exp(0.083), about 0.54.
    VecExp(lg, n);
    VecMul(w, lg, m_pGain, n);
}

void CSpectralGain::UpdateNoise(const float* power, const float* cue) {}

void CSpectralGain::GetGains(float* gains) {
    for (int k = 0; k < m_Bins; ++k) {
        // Only the copy is floored; m_pGain keeps the raw value for the next UpdateSnr.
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
