/*
 * Adds harmonics of the low band and a band lift to two channels, one block at a time. Samples are
 * divided by full scale, filtered into two bands, shaped by powers and added back to the input at
 * the original scale. With the limiter on, the result also passes a DC blocker and the look-ahead
 * limiter. Filter states and the low band's tail carry over between blocks.
 */
#include "driver/fx/virtualizers/surround/VsBassHarmonics.h"

#include <cmath>
#include <cstring>

#include "driver/fx/virtualizers/surround/VsCoefficients.h"

void CVsBassHarmonics::Init(LONG scale24, LONG limiter, float gainLeft, float gainRight) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_nStamp = kStamp;
    m_bScale24 = scale24;
    m_bLimiter = limiter;
    m_afGain[0] = std::fmin(2.0f, std::fmax(0.0f, gainLeft));
    m_afGain[1] = std::fmin(2.0f, std::fmax(0.0f, gainRight));
    m_fFullScale = scale24 == 1 ? 8388608.0f : 32768.0f;
    m_Limiter.Init(ULONG(scale24));
}

void CVsBassHarmonics::Process() {
    // Init clears the whole object, input buffers and gains included, so it has to run before the
    // caller fills the inputs.
    if (m_nStamp != kStamp) {
        Init(1, 1, 0.0f, 0.0f);
    }
    const float fs = m_fFullScale;
    float* results[2] = {m_bLimiter ? m_afLimiterIn[0] + CVsLimiter::kLookAhead : m_afOutput[0],
                         m_bLimiter ? m_afLimiterIn[1] + CVsLimiter::kLookAhead : m_afOutput[1]};
    // With no gain the input is only copied, and the band filters and the lag history keep the
    // state of the last shaped block.
    if (m_afGain[0] + m_afGain[1] > 0.0f) {
        for (ULONG c = 0; c < 2; ++c) {
            const float* in = m_afInput[c];
            float* x = m_afBand;
            float* v = m_afLow + kLag;  // v[-90..-1] is the previous block's end
            std::memcpy(m_afLow, m_afHistory[c], sizeof(m_afHistory[c]));
            for (ULONG n = 0; n < kBlock; ++n) {
                x[n] = in[n] / fs;
            }
            // The low band goes to v first because the next two filters overwrite x in place.
            VsIir(g_VsBassLowPass4, 4, &m_aLowPass4[c], x, v, INT(kBlock));
            VsIir(g_VsBassHighPass, 2, &m_aHighPass[c], x, x, INT(kBlock));
            VsIir(g_VsBassLowPass, 2, &m_aLowPass[c], x, x, INT(kBlock));
            const float g = m_afGain[c];
            float* out = results[c];
            for (ULONG n = 0; n < kBlock; ++n) {
                const float a = v[n];
                const float b = v[LONG(n) - LONG(kLag)];
                const float a3 = a * a * a;
                const float b2 = b * b;
                // Gives a^3 + a^5 + b^2 + b^4: with a = b = 0.5 that is 0.125 + 0.03125 + 0.25 +
                // 0.0625 = 0.46875 of full scale, before the gain.
                const float h = a3 + a3 * a * a + b2 + b2 * b2;
                out[n] = in[n] + (fs * h + 0.5f * fs * x[n]) * g;
            }
            std::memcpy(m_afHistory[c], v + kBlock - kLag, sizeof(m_afHistory[c]));
        }
    } else {
        std::memcpy(results[0], m_afInput[0], sizeof(m_afInput[0]));
        std::memcpy(results[1], m_afInput[1], sizeof(m_afInput[1]));
    }
    if (m_bLimiter) {
        VsIir(g_VsDcBlocker, 2, &m_aDc[0], results[0], results[0], INT(kBlock));
        VsIir(g_VsDcBlocker, 2, &m_aDc[1], results[1], results[1], INT(kBlock));
        m_Limiter.Process(m_afLimiterIn[0], m_afLimiterIn[1], m_afOutput[0], m_afOutput[1]);
        for (ULONG c = 0; c < 2; ++c) {
            // The block's already filtered tail moves to the front, where the limiter finds it
            // ahead of the next block.
            std::memmove(m_afLimiterIn[c], m_afLimiterIn[c] + kBlock,
                         sizeof(float) * CVsLimiter::kLookAhead);
        }
    }
}
