/*
 * Steers a block's loudness toward a target. Process copies the block, walks it in 4 ms sub-blocks
 * and, for each full one, updates a smoothed energy and then the gain before scaling the samples;
 * the limiter, if enabled, runs last over the whole output. Level and gain carry over between
 * calls, so blocks must come in order. Rejected parameters or a failed allocation leave the object
 * not ready, and Process then leaves the output unwritten.
 */
#include "driver/voice/echo/AutoGainControl.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

CAutoGainControl::CAutoGainControl(int rate, float blockMs, float targetDb, float fullScale)
    : m_Rate(rate), m_FullScale(fullScale) {
    if (rate <= 0 || rate > 192000 || !(blockMs > 0.0f && blockMs <= 1000.0f) ||
        !(fullScale > 0.0f)) {
        return;
    }
    m_FullScaleDb = 20.0f * std::log10(fullScale);
    m_Block = int(rate * blockMs * 0.001f + 0.5f);
    m_SubBlock = int(rate * 0.004f + 0.5f);
    if (m_SubBlock < 1 || m_Block < m_SubBlock) {
        return;
    }
    m_SubBlocks = m_Block / m_SubBlock;
    m_Target = m_FullScaleDb + targetDb;
    m_Gate = m_FullScaleDb - kGateBelowFullScale;
    m_pBuffer = VoicePoolFloats(2 * SIZE_T(m_Block), kVoiceTagAgc);
    m_pLimiter = VoicePoolNew<CLookaheadLimiter>(kVoiceTagAgc, rate, fullScale);
    m_Ready = m_pBuffer && m_pLimiter && m_pLimiter->IsStarted() ? 1 : 0;
}

CAutoGainControl::~CAutoGainControl() {
    Free();
}

void CAutoGainControl::Free() {
    VoicePoolFree(m_pBuffer);
    m_pBuffer = nullptr;
    VoicePoolDelete(m_pLimiter);
    m_pLimiter = nullptr;
    m_Ready = 0;
}

void CAutoGainControl::Process(const float* input, float* output) {
    if (!m_Ready || !input || !output) {
        return;
    }
    VecCopy(m_pBuffer, input, m_Block);
    // A block that is not a whole number of sub-blocks passes its tail at the last gain.
    for (int s = 0; s * m_SubBlock < m_Block; ++s) {
        const float* in = m_pBuffer + s * m_SubBlock;
        float* out = output + s * m_SubBlock;
        const int n = m_Block - s * m_SubBlock < m_SubBlock ? m_Block - s * m_SubBlock : m_SubBlock;
        if (n == m_SubBlock) {
            const float e = VecEnergy(in, n);
            m_Level = e < m_Level ? 0.8f * (m_Level - e) + e : 0.2f * (m_Level - e) + e;
            const float level = 10.0f * std::log10(m_Level / float(m_SubBlock));
            // Written negated so that silence from the start, where log10(0) is minus infinity,
            // lands here too. With a full scale of 32768 (90.3 dB) the gate is 50.3 dB.
            if (!(level >= m_Gate)) {
                m_Gain = m_Gain > 1.0f ? 0.9f * m_Gain : 1.0f;
            } else {
                // The constant is ln(10)/20, from dB to an amplitude factor: a level 6 dB under
                // the target gives g of about 2.0.
                const float g = std::exp((m_Target - level) * 0.115129255f);
                m_Gain = kGainSmoothing * (m_Gain - g) + g;
            }
        }
        VecScaleTo(out, in, m_Gain, n);
    }
    if (m_UseLimiter) {
        m_pLimiter->Process(output, m_Block);
    }
}
