/*
 * Lowers the level when a smoothed look-ahead peak passes the threshold. Each window's peak feeds
 * a one-pole smoother kept in a 32-entry ring, and the ring's running mean sets one gain for both
 * channels, which preserves their balance.
 */
#include "driver/fx/virtualizers/surround/VsLimiter.h"

#include <cmath>
#include <cstring>

void CVsLimiter::Init(ULONG scale24) {
    m_bStarted = 0;
    m_bScale24 = scale24 ? 1 : 0;
    m_fMean = 0.0f;
    std::memset(m_afRing, 0, sizeof(m_afRing));
    m_fThreshold = m_bScale24 ? 7130317.0f : 27852.8f;
    m_nBlock = kBlock;
    m_nWrite = kLookAhead;
    m_nPrevious = kLookAhead - 1;
}

void CVsLimiter::Process(const float* inA, const float* inB, float* outA, float* outB) {
    ULONG start = 0;
    if (!m_bStarted) {
        start = kLookAhead;
        std::memset(outA, 0, sizeof(float) * kLookAhead);
        if (outB) {
            std::memset(outB, 0, sizeof(float) * kLookAhead);
        }
        m_bStarted = 1;
    }
    for (ULONG i = start; i < kBlock; ++i) {
        float peak = 0.0f;
        for (ULONG m = i; m <= i + kLookAhead; ++m) {
            const float a = std::fabs(inA[m]);
            const float b = inB ? std::fabs(inB[m]) : 0.0f;
            peak = std::fmax(peak, std::fmax(a, b));
        }
        const ULONG w = m_nWrite % kLookAhead;
        const ULONG p = m_nPrevious % kLookAhead;
        // Rises close a fifth of the gap per sample, falls a hundredth: from 0, a peak of 30000
        // gives 6000 at once.
        const float attack = peak > m_afRing[p] ? 0.2f : 0.01f;
        const float old = m_afRing[w];
        m_afRing[w] = (1.0f - attack) * m_afRing[p] + attack * peak;
        m_fMean += (m_afRing[w] - old) / float(kLookAhead);
        // Keeps silence or rounding in the running sum from making the divisor zero or negative.
        m_fMean = std::fmax(m_fMean, 1e-11f);
        // With a threshold of 27852.8, a mean of 55705.6 gives a gain of 0.5.
        const float gain = std::fmin(m_fThreshold / m_fMean, 1.0f);
        outA[i] = gain * inA[i];
        if (outB) {
            outB[i] = gain * (inB ? inB[i] : 0.0f);
        }
        ++m_nWrite;
        ++m_nPrevious;
    }
}
