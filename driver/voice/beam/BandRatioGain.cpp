/*
 * Estimates for each frequency bin how likely speech is, by comparing sudden rises in a signal
 * with those in a noise cue. UpdateNoise runs both trackers, turns their results into transient,
 * absence and presence values, and moves the inherited noise estimate accordingly. GetGains
 * weights the spectral gain by the presence left from the last update, so it belongs after
 * UpdateNoise.
 */
#include "driver/voice/beam/BandRatioGain.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace {
constexpr ULONG kTagBandRatio = HX_TAG("BRRC");
constexpr float kFloor = 1.0e-5f;
}  // namespace

CBandRatioGain::CBandRatioGain(float windowMs, float frameMs, int rate)
    : voice_dsp::CSpectralGain(windowMs, rate) {
    const bool base = m_Ready != 0;
    // Readiness is withdrawn until the trackers and the block exist, so each early return leaves
    // an object that reports not ready.
    m_Ready = 0;
    if (!base) {
        return;
    }
    m_pSignal = VoicePoolNew<CConfTracker>(kTagBandRatio, 1, windowMs, frameMs, rate);
    m_pCue = VoicePoolNew<CConfTracker>(kTagBandRatio, 1, windowMs, frameMs, rate);
    const int k = m_Bins;
    m_pBlock = VoicePoolFloats(5 * SIZE_T(k), kTagBandRatio);
    if (!m_pSignal || !m_pCue || !m_pBlock || !m_pSignal->IsReady() || !m_pCue->IsReady()) {
        return;
    }
    m_pTransient = m_pBlock;
    m_pAbsence = m_pBlock + k;
    m_pPresence = m_pBlock + 2 * k;
    m_pOmGain = m_pBlock + 3 * k;
    m_pSmoothedGain = m_pBlock + 4 * k;
    // Bin index is frequency times window length, rounded: a 20 ms window puts 500 Hz at bin 10
    // and 3000 Hz at bin 60.
    m_BandLow = int(windowMs * 500.0f / 1000.0f + 0.5f);
    m_BandHigh = int(windowMs * 3000.0f / 1000.0f + 0.5f);
    if (m_BandHigh > k) {
        m_BandHigh = k;
    }
    if (m_BandLow > m_BandHigh) {
        m_BandLow = m_BandHigh;
    }
    for (int i = 0; i < k; ++i) {
        m_pOmGain[i] = 1.0f;
        m_pSmoothedGain[i] = 1.0f;
    }
    // Must follow the carving of the block, because it writes the absence and presence arrays.
    CBandRatioGain::Reset();
    m_Ready = 1;
}

CBandRatioGain::~CBandRatioGain() {
    VoicePoolDelete(m_pSignal);
    VoicePoolDelete(m_pCue);
    VoicePoolFree(m_pBlock);
}

bool CBandRatioGain::SetParams(float low, float high, float meanThreshold) {
    if (!(low < high) || !(meanThreshold >= 0.0f)) {
        return false;
    }
    m_Low = low;
    m_High = high;
    m_MeanThreshold = meanThreshold;
    return true;
}

bool CBandRatioGain::SetTrackerParams(int halfWidth, float smoothingMs, float presenceSmoothing) {
    if (!m_pSignal || !m_pCue) {
        return false;
    }
    // Checked against the signal tracker first so that both take the values or neither does.
    if (!m_pSignal->SetParams(halfWidth, smoothingMs, presenceSmoothing)) {
        return false;
    }
    return m_pCue->SetParams(halfWidth, smoothingMs, presenceSmoothing);
}

float CBandRatioGain::TransientIndicator(float s1, float l1, float s2, float l2, float low,
                                         float high) {
    if (s1 <= kSignalTransient * l1) {
        return 0.0f;
    }
    if (s2 <= kCueTransient * l2) {
        return 1.0f;
    }
    // Both excesses are positive here for non-negative noise estimates, given the two tests above.
    // With bounds 0.3 and 1.2, a ratio of 0.75 gives 0.45 / 0.9 = 0.5.
    const float ratio = (s1 - l1) / (s2 - l2);
    if (ratio > high) {
        return 1.0f;
    }
    if (ratio < low) {
        return 0.0f;
    }
    return (ratio - low) / (high - low);
}

float CBandRatioGain::Absence(float gamma, float indicator, int mode) {
    if (gamma <= 1.0f) {
        return 1.0f;
    }
    if (mode == 0 && gamma > kSnrBound) {
        return 0.0f;
    }
    // The larger absence wins: gamma 2.8 gives 1.8 / 3.6 = 0.5, which beats 0.2 from an indicator
    // of 0.8. In mode 1 a gamma above the bound makes this term negative, leaving the decision to
    // the indicator.
    const float bySnr = (kSnrBound - gamma) / (kSnrBound - 1.0f);
    const float byRatio = 1.0f - indicator;
    return bySnr > byRatio ? bySnr : byRatio;
}

void CBandRatioGain::UpdateNoise(const float* power, const float* cue) {
    const int k = m_Bins;
    if (!cue) {
        return;  // no cue, no ratio: the noise estimate stays
    }
    m_pSignal->Update(power, nullptr);
    m_pCue->Update(cue, nullptr);
    const float* s1 = m_pSignal->Smoothed();
    const float* l1 = m_pSignal->Noise();
    const float* s2 = m_pCue->Smoothed();
    const float* l2 = m_pCue->Noise();

    for (int i = 0; i < k; ++i) {
        m_pTransient[i] = TransientIndicator(s1[i], l1[i], s2[i], l2[i], m_Low, m_High);
    }

    // An empty band keeps the mean at 0, which cannot exceed the threshold, so every bin then
    // counts as speech-free.
    float mean = 0.0f;
    if (m_BandHigh > m_BandLow) {
        mean = VecMean(m_pTransient + m_BandLow, m_BandHigh - m_BandLow);
    }
    for (int i = 0; i < k; ++i) {
        float q = 1.0f;
        if (mean > m_MeanThreshold) {
            const float gamma = power[i] / (l1[i] > kFloor ? l1[i] : kFloor);
            q = Absence(gamma, m_pTransient[i], m_Mode);
        }
        m_pAbsence[i] = q;
        const float xi = m_pPrioriSnr[i];
        const float v = xi * m_pPostSnr[i] / (1.0f + xi);
        float den = (1.0f + xi) * q * std::exp(-v) + (1.0f - q);
        if (!(den >= kFloor)) {
            den = kFloor;
        }
        // Absence 1 gives presence 0, and absence 0 gives presence 1.
        const float p = (1.0f - q) / den;
        m_pPresence[i] = p;
        // Presence 1 makes a equal 1 and freezes the noise estimate; presence 0 makes it 0.85, so
        // 15 percent of the biased power enters.
        const float a = kNoiseSmoothing + (1.0f - kNoiseSmoothing) * p;
        m_pNoise[i] = a * m_pNoise[i] + (1.0f - a) * kBias * power[i];
    }
}

void CBandRatioGain::GetGains(float* gains) {
    const int k = m_Bins;
    const float floor = m_GainFloor;
    for (int i = 0; i < k; ++i) {
        // Dividing by the floor, raising to the presence and multiplying back slides the gain
        // between the floor at presence 0 and its full value at presence 1.
        m_pOmGain[i] = m_pGain[i] / floor;
    }
    VecPow(m_pOmGain, m_pPresence, k);
    VecScale(m_pOmGain, floor, k);
    for (int i = 0; i < k; ++i) {
        const float g = 0.5f * (m_pOmGain[i] + m_pSmoothedGain[i]);
        m_pSmoothedGain[i] = g;
        gains[i] = g;
    }
}

void CBandRatioGain::Reset() {
    // Bounds and mode return to their defaults too, so values set through SetParams or SetMode
    // must be applied again after a reset.
    m_Low = 0.3f;
    m_High = 1.2f;
    m_MeanThreshold = 0.03f;
    m_Mode = 0;
    for (int i = 0; i < m_Bins; ++i) {
        m_pAbsence[i] = 1.0f;
        m_pPresence[i] = 0.0f;
    }
    if (m_pSignal) {
        m_pSignal->Reset();
    }
    if (m_pCue) {
        m_pCue->Reset();
    }
    voice_dsp::CSpectralGain::Reset();
}
