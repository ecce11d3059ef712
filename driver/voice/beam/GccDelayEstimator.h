// Time delay between the two microphones of the array by generalised cross-correlation with
// phase-transform weighting over 500 to 3000 Hz. Each call takes one block (half a 32 ms frame)
// of each microphone; the two spectra and the per-bin normalised cross-spectrum of the last
// frame stay readable for the beamformer that owns the estimator.
#pragma once

#include <ntdef.h>

#include "driver/voice/dsp/VoiceToolbox.h"

class CGccDelayEstimator {
public:
    static constexpr float kSmoothing = 0.45f;
    static constexpr float kFlatPeak = 1.0e-5f;

    CGccDelayEstimator(CVoiceToolbox& tools, int rate, float fullScale);
    ~CGccDelayEstimator();

    CGccDelayEstimator(const CGccDelayEstimator&) = delete;
    CGccDelayEstimator& operator=(const CGccDelayEstimator&) = delete;

    // GetBlockLength() new samples of each microphone: spectra, smoothed spectra, normalised
    // cross-spectrum and its real part (the coherence). False when the transform failed.
    bool Analyze(const float* x1, const float* x2);
    // Analyze, then the delay of the second microphone behind the first in samples (positive:
    // the second hears the sound later), parabolically interpolated around the correlation
    // peak. 0 when the transforms failed.
    float EstimateDelay(const float* x1, const float* x2);
    void Free();

    bool IsStarted() const { return m_Started != 0; }
    bool HasFailed() const { return m_Failed != 0; }
    int GetFrameLength() const { return m_Frame; }  // N
    int GetBlockLength() const { return m_Frame / 2; }
    int GetBinCount() const { return m_Bins; }  // K = N / 2 + 1
    int GetBandLow() const { return m_Bin500; }
    int GetBandHigh() const { return m_Bin3000; }
    float GetLastDelay() const { return m_LastDelay; }
    void SetSmoothing(int on) { m_SmoothingOn = on; }

    // The current frame's spectra (N each) and the coherence of the last frame (K bins).
    const float* Mic1Re() const { return m_pX1Re; }
    const float* Mic1Im() const { return m_pX1Im; }
    const float* Mic2Re() const { return m_pX2Re; }
    const float* Mic2Im() const { return m_pX2Im; }
    const float* Coherence() const { return m_pCoherence; }
    // The cross-correlation of the last EstimateDelay (N lags, lag 0 first, negative lags from
    // N / 2 on).
    const float* Correlation() const { return m_pGammaRe; }

private:
    CVoiceToolbox& m_Tools;
    int m_Rate = 0;
    int m_Frame = 0;
    int m_Bins = 0;
    int m_Bin500 = 0;
    int m_Bin3000 = 0;
    float m_FullScale = 32768.0f;
    float m_Floor = 0.0f;
    int m_SmoothingOn = 1;
    float m_LastDelay = 0.0f;
    int m_Started = 0;
    int m_Failed = 0;

    float* m_pBlock = nullptr;  // 9N + 9K
    float* m_pFrame1 = nullptr;
    float* m_pFrame2 = nullptr;
    float* m_pWindow = nullptr;
    float* m_pX1Re = nullptr;
    float* m_pX1Im = nullptr;
    float* m_pX2Re = nullptr;
    float* m_pX2Im = nullptr;
    float* m_pGammaRe = nullptr;
    float* m_pGammaIm = nullptr;
    float* m_pP11 = nullptr;
    float* m_pP22 = nullptr;
    float* m_pG12Re = nullptr;
    float* m_pG12Im = nullptr;
    float* m_pS11 = nullptr;
    float* m_pS22 = nullptr;
    float* m_pS12Re = nullptr;
    float* m_pS12Im = nullptr;
    float* m_pDenominator = nullptr;
    float* m_pCoherence = nullptr;  // K, its own allocation
};
