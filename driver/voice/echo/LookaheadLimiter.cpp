/*
 * Limits a block in place by feeding each sample into a ring buffer while a held peak drives an
 * envelope, so the gain already falls before the peak comes out m_HoldLength samples later. The
 * constructor raises m_Started only once the hold length fits and the buffer exists; until then
 * Process leaves the block as it is. The setters change values that Process reads on its next
 * call.
 */
#include "driver/voice/echo/LookaheadLimiter.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr int kIndexMask = CLookaheadLimiter::kDelayLength - 1;

// Reaches 99 % of a step within `ms`.
float Coefficient(int rate, float ms) {
    // At 16000 Hz and 1 ms the exponent is 1/16, giving about 0.75, and sixteen steps leave 1 % of
    // the gap.
    return float(std::pow(0.01, 1000.0 / (double(rate) * ms)));
}
}  // namespace

CLookaheadLimiter::CLookaheadLimiter(int rate, float fullScale)
    : m_Rate(rate), m_FullScale(fullScale) {
    m_Ceiling = 0.85f * fullScale;
    m_HoldLength = int(1.0 * 0.001 * rate);
    if (rate <= 0 || m_HoldLength < 1 || m_HoldLength >= kDelayLength) {
        return;
    }
    m_Attack = Coefficient(rate, m_HoldMs);
    m_Release = Coefficient(rate, m_ReleaseMs);
    m_HeldPeak = m_Envelope = m_Ceiling;
    m_pDelay = VoicePoolFloats(kDelayLength, kVoiceTagLimiter);
    m_Started = m_pDelay ? 1 : 0;
}

CLookaheadLimiter::~CLookaheadLimiter() {
    VoicePoolFree(m_pDelay);
}

NTSTATUS CLookaheadLimiter::SetCeiling(float ceiling) {
    if (!(ceiling > 0.0f)) {
        return STATUS_INVALID_PARAMETER;
    }
    m_Ceiling = ceiling;
    return STATUS_SUCCESS;
}

NTSTATUS CLookaheadLimiter::SetHoldTime(float ms) {
    const double samples = double(ms) * 0.001 * m_Rate;
    if (!(samples >= 1.0 && samples < kDelayLength)) {
        return STATUS_INVALID_PARAMETER;
    }
    m_HoldMs = ms;
    m_HoldLength = int(samples);
    m_Attack = Coefficient(m_Rate, ms);
    return STATUS_SUCCESS;
}

NTSTATUS CLookaheadLimiter::SetReleaseTime(float ms) {
    if (!(ms > 0.0f)) {
        return STATUS_INVALID_PARAMETER;
    }
    m_ReleaseMs = ms;
    m_Release = Coefficient(m_Rate, ms);
    return STATUS_SUCCESS;
}

void CLookaheadLimiter::Process(float* block, int length) {
    if (!m_Started || !block) {
        return;
    }
    for (int i = 0; i < length; ++i) {
        const float x = block[i];
        // Values under the ceiling count as the ceiling, so quiet input settles at a gain of 1.
        const float a = std::fabs(x) > m_Ceiling ? std::fabs(x) : m_Ceiling;
        ++m_HoldCounter;
        if (m_HoldCounter >= m_HoldLength || a > m_HeldPeak) {
            m_HeldPeak = a;
            m_HoldCounter = 0;
        }
        const float d = m_HeldPeak;
        const float c = d > m_Envelope ? m_Attack : m_Release;
        m_Envelope = d + (m_Envelope - d) * c;
        // The mask wraps a negative index: write index 0 with a hold of 16 reads slot 1008.
        const float delayed = m_pDelay[(m_WriteIndex - m_HoldLength) & kIndexMask];
        m_pDelay[m_WriteIndex] = x;
        m_WriteIndex = (m_WriteIndex + 1) & kIndexMask;
        block[i] = delayed * m_Ceiling / m_Envelope;
    }
}
