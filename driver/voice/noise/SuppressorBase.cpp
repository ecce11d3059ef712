/*
 * Holds the per-band state of a noise suppressor and runs its frame schedule. Analyze warps the
 * bin powers to bands if the switch is on, takes the first frame after a reset as the noise
 * estimate, and hands later frames to the virtual stages in a fixed order. UpdateSnr is meant for
 * those stages: it combines the stored noise, the last gain and the last gamma into the new SNR
 * values.
 */
#include "driver/voice/noise/SuppressorBase.h"

#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace {
constexpr ULONG kTagBase = HX_TAG("HEA4");
}

CSuppressorBase::CSuppressorBase(float frameMs, int rate) : m_Rate(rate) {
    // The negated form also turns away a NaN frame length, for which both comparisons are false.
    if (!(rate == 8000 || rate == 16000) || !(frameMs > 0.0f && frameMs <= 1000.0f)) {
        return;
    }
    // Rounded to the nearest sample: 32 ms at 16000 Hz gives 512, hence 257 bins.
    m_Frame = int(float(rate) * frameMs / 1000.0f + 0.5f);
    m_Bins = m_Frame / 2 + 1;
    m_pMap = VoicePoolNew<CWarpedBandMap>(kTagBase, rate, m_Frame);
    if (!m_pMap || !m_pMap->IsStarted()) {
        return;
    }
    m_Bands = m_pMap->GetBandCount();
    const SIZE_T m = SIZE_T(m_Bands);
    // Eight arrays of M values, then m_pWarpU with room for K.
    m_pBlock = VoicePoolFloats(8 * m + SIZE_T(m_Bins), kTagBase);
    if (!m_pBlock) {
        return;
    }
    float* p = m_pBlock;
    for (float** a : {&m_pPrevGamma, &m_pXi, &m_pGain, &m_pNoise, &m_pGamma, &m_pPresence,
                      &m_pAbsence, &m_pWarpY}) {
        *a = p;
        p += m;
    }
    m_pWarpU = p;
    m_Started = 1;
    // The derived part does not exist yet, so this resets the base state alone; CSpeechSuppressor
    // calls its own Reset later.
    CSuppressorBase::Reset();
}

CSuppressorBase::~CSuppressorBase() {
    VoicePoolFree(m_pBlock);
    VoicePoolDelete(m_pMap);
}

void CSuppressorBase::Reset() {
    if (!m_pBlock) {
        return;
    }
    for (int b = 0; b < m_Bands; ++b) {
        m_pPrevGamma[b] = 1.0f;
        m_pXi[b] = 0.0f;
        m_pGain[b] = 1.0f;
        m_pAbsence[b] = 0.99f;
    }
    m_FirstFrame = 1;
    m_BandDomain = 1;
}

void CSuppressorBase::Analyze(const float* py, const float* pu) {
    if (!m_Started || !py) {
        return;
    }
    const float* y = py;
    const float* u = pu;
    if (m_BandDomain) {
        m_pMap->Warp(m_pWarpY, py);
        y = m_pWarpY;
        if (pu) {
            m_pMap->Warp(m_pWarpU, pu);
            u = m_pWarpU;
        }
    }
    // The stages do not run on this frame, so the gains keep their reset value of 1.
    if (m_FirstFrame > 0) {
        TakeFirstFrame(y);
        --m_FirstFrame;
        return;
    }
    FirstUpdate(y, u);
    SecondUpdate(y, u);
    GainStage();
}

void CSuppressorBase::TakeFirstFrame(const float* p) {
    VecCopy(m_pNoise, p, m_Bands);
}

void CSuppressorBase::UpdateSnr(const float* x) {
    for (int b = kFirstBand; b < m_Bands; ++b) {
        const float l = m_pNoise[b] > kLevelFloor ? m_pNoise[b] : kLevelFloor;
        float g = x[b] / l;
        g = g < 0.01f ? 0.01f : (g > 100.0f ? 100.0f : g);
        const float excess = g - 1.0f > 0.0f ? g - 1.0f : 0.0f;
        // Reads the previous gamma and gain, so both must still be those of the last frame. With
        // both at 1 and a power of five times the noise, xi = 0.92 + 0.08 x 4 = 1.24.
        float xi = kDecisionWeight * m_pPrevGamma[b] * m_pGain[b] * m_pGain[b] +
                   (1.0f - kDecisionWeight) * excess;
        xi = xi < 0.01f ? 0.01f : (xi > 100.0f ? 100.0f : xi);
        m_pGamma[b] = g;
        m_pXi[b] = xi;
        m_pPrevGamma[b] = g;
    }
}

float CSuppressorBase::Indicator(float v) {
    if (v < kIndicatorLow) {
        return 1.0f;
    }
    if (v > kIndicatorHigh) {
        return 0.0f;
    }
    // Falls linearly between the limits: v = 1.6 gives 0.8 / 1.6 = 0.5.
    return (kIndicatorHigh - v) / (kIndicatorHigh - kIndicatorLow);
}
