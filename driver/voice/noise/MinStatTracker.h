// A minimum-statistics noise tracker in the warped band domain: the smoothed power with a
// smoothing that follows the SNR, and the minimum over eight sub-windows of 240 ms with a local
// minimum rule inside the current one. The speech-presence suppressor runs two, on its output and
// on its noise reference; they only track (no gain of their own).
#pragma once

#include "driver/voice/noise/SuppressorBase.h"

class CMinStatTracker : public CSuppressorBase {
public:
    static constexpr int kSubWindows = 8;
    static constexpr float kSubWindowMs = 240.0f;
    static constexpr float kMaxSmoothing = 0.98f;
    static constexpr float kMinSmoothing = 0.3f;
    static constexpr float kEmptyMinimum = 1.0e32f;
    static constexpr float kLocalRise = 1.2f;

    CMinStatTracker(int trackingOnly, float frameMs, float hopMs, int rate);
    ~CMinStatTracker() override;

    void TakeFirstFrame(const float* p) override;
    // Track, then the base's SNR update on the smoothed power.
    void SecondUpdate(const float* p, const float* unused) override;
    void Reset() override;

    bool IsReady() const { return m_Ready != 0; }
    const float* Smoothed() const { return m_pSmoothed; }
    // The absence indicator per band, written by the suppressor that owns the tracker.
    float* AbsenceIndicator() { return m_pIndicator; }
    const float* AbsenceIndicator() const { return m_pIndicator; }
    const float* CurrentMinimum() const { return m_pMinima + m_SubWindow * m_Bands; }
    int GetFramesPerSubWindow() const { return m_FramesPerSubWindow; }
    int GetSubWindow() const { return m_SubWindow; }
    float GetCorrection() const { return m_Correction; }

private:
    void Track(const float* p);

    int m_TrackingOnly = 1;
    float m_HopMs = 0.0f;
    int m_FramesPerSubWindow = 15;
    int m_SubWindow = 0;
    int m_FrameCounter = 0;
    float m_Correction = kMaxSmoothing;  // smoothed alpha_c

    float* m_pBuffers = nullptr;
    float* m_pSmoothed = nullptr;   // S
    float* m_pIndicator = nullptr;  // A
    float* m_pMinima = nullptr;     // 8 sub-windows of M
    float* m_pNewMinimum = nullptr;
    float* m_pLocalMinimum = nullptr;
    int m_Ready = 0;
};
