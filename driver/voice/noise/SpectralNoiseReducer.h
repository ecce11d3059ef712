// The module of noise-reduction mode: a short-time Fourier analysis of one microphone with 50 %
// overlap, a per-bin gain from the minimum-tracking noise estimator, and overlap-add
// resynthesis. Its output lags its block input by one block.
#pragma once

#include "driver/voice/noise/ConfTracker.h"
#include "driver/voice/dsp/VoiceModule.h"

class CSpectralNoiseReducer : public CVoiceModule {
public:
    // frameMs is the analysis window, hopMs the block; the reducer never works at half rate.
    CSpectralNoiseReducer(CVoiceToolbox& tools, int rate, float frameMs, float hopMs, int halfRate,
                          float fullScale);
    ~CSpectralNoiseReducer() override;

    void ProcessBlock(float* output, float* input, float* unused1, float* unused2) override;

    const CConfTracker* Tracker() const { return m_pTracker; }
    // The gains of the last block (bin count values).
    const float* Gains() const { return m_pGain; }

private:
    CConfTracker* m_pTracker = nullptr;
    float* m_pWork = nullptr;
    float* m_pWindow = nullptr;   // N
    float* m_pRe = nullptr;       // N
    float* m_pIm = nullptr;       // N
    float* m_pHistory = nullptr;  // O
    float* m_pOverlap = nullptr;  // O
    float* m_pPower = nullptr;    // K
    float* m_pGain = nullptr;     // K
};
