// The beamformer of an end-fire array: the microphones lie one behind the other along the
// talker's direction, the talker reaching the first one first. The first microphone, delayed, is
// the primary; a differential beam whose null points at the talker is the noise reference. The
// array base's NLMS filter removes from the primary what correlates with the reference,
// adaptation freezes while a front beam shows the talker above the reference, and a spectral
// post-filter removes what is left.
#pragma once

#include "driver/voice/beam/BandRatioGain.h"
#include "driver/voice/dsp/FracDelayLine.h"
#include "driver/voice/beam/MicArrayModule.h"

class CEndFireBeamformer : public CMicArrayModule {
public:
    static constexpr float kSpeedOfSound = 342.0f;  // m/s
    static constexpr float kFractionalLimit = 0.15f;
    static constexpr int kLineOrder = 20;
    static constexpr int kLineHistory = kLineOrder / 2;  // the lines' least whole-sample latency
    static constexpr int kBands = 3;
    static constexpr float kSmoothing = 0.7f;

    // frameMs is the analysis window, hopMs the block.
    CEndFireBeamformer(CVoiceToolbox& tools, int rate, float filterMs, float frameMs, float hopMs,
                       int halfRate, float spacingMm, float fullScale);
    ~CEndFireBeamformer() override;

    void DelayPrimary(float* x1, float* x2, int n) override;
    void FormReference(float* x1, float* x2, int n) override;
    void UpdateAdaptMask(float* x1, float* x2, int n) override;
    void PostFilter(float* output, const float* estimate, const float* reference, int n) override;
    const float* NoiseReferencePower() const override { return m_pRefPower; }
    // Adaptation threshold 2.0 for 0, 4.0 otherwise.
    void SetSensitivity(int value) override;
    // The post-filter's gain estimator: (0.5, 1.2, 0.03) for 0, (1.0, 2.0, 0.05) for 2,
    // (0.8, 1.5, 0.04) otherwise.
    void SetCriteria(int criterion) override;
    void Reset();

    // --- state for tools and tests ------------------------------------------------------------
    float GetSpacing() const { return m_Spacing; }
    float GetDelay() const { return m_DelayF; }  // Df, samples
    int GetWholeDelay() const { return m_Delay; }
    int IsFractional() const { return m_Fractional; }
    int GetPrimaryDelay() const { return m_PrimaryDelay; }
    float GetThreshold() const { return m_Threshold; }
    int GetBandEdge(int i) const { return m_BandEdge[i]; }
    float GetDecision() const { return m_Decision; }
    const CFracDelayLine* Line(int mic) const { return m_pLine[mic]; }
    const CBandRatioGain* GainEstimator() const { return m_pGain; }
    const float* FrontBeam() const { return m_pFront; }
    const float* PostGains() const { return m_pPostGain; }

private:
    // Sets up the inter-microphone delay; false when a line or the history is missing.
    bool SetupDelay();
    // frame = history (O) + block (H), the frame's last O samples kept as the history; windowed
    // and transformed into m_pRe / m_pIm, its power into `power`. False when the transform failed.
    bool Spectrum(float* history, const float* block, float* power);

    CBandRatioGain* m_pGain = nullptr;
    float m_Spacing = 0.0f;
    float m_DelayF = 0.0f;
    int m_Delay = 0;
    int m_Fractional = 0;
    int m_PrimaryDelay = 0;
    CFracDelayLine* m_pLine[2] = {};  // [0] on x1, [1] on x2
    float* m_pHistory = nullptr;      // 2 x the delay history: x1 then x2
    int m_HistoryLength = 0;
    int m_DelayReady = 0;
    float m_SmoothingFactor = kSmoothing;
    float m_Threshold = 2.0f;
    float m_Decision = 0.0f;
    int m_BandEdge[kBands + 1] = {};

    float* m_pWork = nullptr;
    int m_WorkLength = 0;
    float* m_pPostHistory = nullptr;   // O
    float* m_pRefHistory = nullptr;    // O
    float* m_pFrontHistory = nullptr;  // O
    float* m_pOverlap = nullptr;       // O
    float* m_pOutPower = nullptr;      // K
    float* m_pRefPower = nullptr;      // K
    float* m_pFrontPower = nullptr;    // K
    float* m_pRefSmooth = nullptr;     // K
    float* m_pFrontSmooth = nullptr;   // K
    float* m_pPostGain = nullptr;      // K
    float* m_pFront = nullptr;         // H
    float* m_pWindow = nullptr;        // N
    float* m_pRe = nullptr;            // N
    float* m_pIm = nullptr;            // N
    float* m_pPrimaryLine = nullptr;   // Dp
    float* m_pBandSums = nullptr;      // 2 x bands
};
