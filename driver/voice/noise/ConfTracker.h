// Minima-controlled recursive-averaging noise estimate (minimum statistics over eight
// sub-windows) with a speech-presence-weighted gain on top of the spectral gain rule.
#pragma once

#include "driver/voice/noise/SpectralGain.h"

class CConfTracker : public voice_dsp::CSpectralGain {
public:
    static constexpr int kSubWindows = 8;
    static constexpr int kMaxHalfWidth = 8;  // frequency-smoothing kernel of at most 17 taps
    static constexpr float kEmptyMinimum = 1.0e25f;

    // trackingOnly: only the noise estimate runs (UpdateSnr and UpdateGain do nothing).
    CConfTracker(int trackingOnly, float windowMs, float frameMs, int rate);
    ~CConfTracker() override;

    void Init(const float* power, const float* cue) override;
    void UpdateSnr(const float* power) override;
    void UpdateGain() override;
    void UpdateNoise(const float* power, const float* cue) override;
    // G^p Gmin^(1 - p): the full gain where speech is present, the floor where it is absent.
    void GetGains(float* gains) override;
    void Reset() override;

    // Frequency-smoothing half-width, time smoothing (as the time span in ms it replaces the
    // 64 ms default with) and presence smoothing. False, changing nothing, for a half-width
    // outside 0..kMaxHalfWidth or one whose kernel is wider than the spectrum, a span that is
    // not positive or a smoothing outside [0, 1].
    bool SetParams(int halfWidth, float smoothingMs, float presenceSmoothing);

    const float* Smoothed() const { return m_pSmoothed; }
    const float* Minimum() const { return m_pMinimum; }
    const float* Presence() const { return m_pPresence; }
    int GetHalfWidth() const { return m_HalfWidth; }
    float GetTimeSmoothing() const { return m_TimeSmoothing; }
    float GetPresenceSmoothing() const { return m_PresenceSmoothing; }
    const float* Kernel() const { return m_Kernel; }
    int GetSubWindowLength() const { return m_SubWindowLength; }

protected:
    // The smoothing, minimum tracking and sub-window bookkeeping of one frame.
    void Track(const float* power);

    int m_TrackingOnly = 0;

private:
    void BuildKernel();
    void SmoothFrequency(const float* power, float* out) const;

    float m_FrameMs = 0.0f;
    int m_HalfWidth = 1;
    float m_Kernel[2 * kMaxHalfWidth + 1] = {};
    float m_TimeSmoothing = 0.75f;     // alpha_s
    float m_PresenceSmoothing = 0.3f;  // alpha_p
    float m_NoiseSmoothing = 0.85f;    // alpha_d
    int m_Bin1k = 0;
    int m_Bin3k = 0;
    int m_SubWindowLength = 12;  // frames
    int m_FrameCounter = 0;
    int m_SubWindow = 0;

    float* m_pBlock = nullptr;
    float* m_pSmoothed = nullptr;   // S
    float* m_pMinimum = nullptr;    // Smin
    float* m_pPresence = nullptr;   // p
    float* m_pThreshold = nullptr;  // delta
    float* m_pFreq = nullptr;       // frequency-smoothed power of the frame
    float* m_pRows = nullptr;       // kSubWindows rows of K minima
};
