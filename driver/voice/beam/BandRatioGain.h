// Speech-absence probability from the transient ratio of a signal and a noise cue (a second beam,
// an echo estimate), each tracked by its own minimum-statistics tracker; the gain is the spectral
// rule weighted by the resulting speech presence, smoothed over two frames.
#pragma once

#include "driver/voice/noise/ConfTracker.h"

class CBandRatioGain : public voice_dsp::CSpectralGain {
public:
    static constexpr float kSignalTransient = 1.67f;
    static constexpr float kCueTransient = 1.81f;
    static constexpr float kBias = 1.47f;
    static constexpr float kSnrBound = 4.6f;
    static constexpr float kNoiseSmoothing = 0.85f;

    CBandRatioGain(float windowMs, float frameMs, int rate);
    ~CBandRatioGain() override;

    void UpdateNoise(const float* power, const float* cue) override;
    void GetGains(float* gains) override;
    void Reset() override;

    // Lower and upper bound of the transient ratio and the band-mean threshold of speech
    // absence. False, changing nothing, unless low < high.
    bool SetParams(float low, float high, float meanThreshold);
    // Both trackers' CConfTracker::SetParams.
    bool SetTrackerParams(int halfWidth, float smoothingMs, float presenceSmoothing);
    // 1: the ratio rule decides every bin whose SNR exceeds 1, not only those below the bound.
    void SetMode(int mode) { m_Mode = mode; }
    int GetMode() const { return m_Mode; }
    float GetLow() const { return m_Low; }
    float GetHigh() const { return m_High; }
    float GetMeanThreshold() const { return m_MeanThreshold; }

    // The transient indicator of one bin from the smoothed powers and noise estimates of the
    // signal (s1, l1) and of the cue (s2, l2).
    static float TransientIndicator(float s1, float l1, float s2, float l2, float low, float high);
    // Speech absence of one bin with a posteriori SNR gamma, once the band holds transients.
    static float Absence(float gamma, float indicator, int mode);

    const float* Transient() const { return m_pTransient; }
    const float* Absence() const { return m_pAbsence; }
    const float* Presence() const { return m_pPresence; }
    const CConfTracker* SignalTracker() const { return m_pSignal; }
    const CConfTracker* CueTracker() const { return m_pCue; }
    int GetBandLow() const { return m_BandLow; }
    int GetBandHigh() const { return m_BandHigh; }

private:
    CConfTracker* m_pSignal = nullptr;
    CConfTracker* m_pCue = nullptr;
    float m_Low = 0.3f;
    float m_High = 1.2f;
    float m_MeanThreshold = 0.03f;
    int m_Mode = 0;
    int m_BandLow = 0;
    int m_BandHigh = 0;

    float* m_pBlock = nullptr;
    float* m_pTransient = nullptr;
    float* m_pAbsence = nullptr;   // q
    float* m_pPresence = nullptr;  // p
    float* m_pOmGain = nullptr;
    float* m_pSmoothedGain = nullptr;
};
