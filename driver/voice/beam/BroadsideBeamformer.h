// The beamformer of a broadside array: the microphones lie side by side, both facing the talker,
// so the talker reaches them together. The first microphone, delayed, is the primary; the
// (emphasised) difference of the microphones, with its null to the front, is the noise
// reference. Adaptation runs while the cross-correlation delay puts the source outside the look
// direction, weighted down while the microphones are coherent; a spectral post-filter and a
// residual gain that attenuates blocks whose power the canceller mostly removed follow.
#pragma once

#include "driver/voice/beam/BandRatioGain.h"
#include "driver/voice/beam/MicArrayModule.h"

class CBroadsideBeamformer : public CMicArrayModule {
public:
    static constexpr float kEndFireDelayHz = 7000.0f;  // 1 / the end-fire acoustic delay / 2
    static constexpr float kMaxWeight = 13.0f;
    static constexpr float kWeightSmoothing = 0.05f;
    static constexpr float kPassRatio = 1.05f;
    static constexpr float kAttackSmoothing = 0.8f;

    // frameMs is the analysis window, hopMs the block.
    CBroadsideBeamformer(CVoiceToolbox& tools, int rate, float filterMs, float frameMs, float hopMs,
                         int halfRate, float fullScale);
    ~CBroadsideBeamformer() override;

    void DelayPrimary(float* x1, float* x2, int n) override;
    void FormReference(float* x1, float* x2, int n) override;
    void UpdateAdaptMask(float* x1, float* x2, int n) override;
    void PostFilter(float* output, const float* estimate, const float* reference, int n) override;
    const float* NoiseReferencePower() const override { return m_pDiffPower; }
    // Look window of the delay estimate: +-(R / 7000) / 2 for 0, +-(R / 7000) / 3 otherwise.
    void SetSensitivity(int value) override;
    // 0: residual gain off and a gentler estimator; 2: the strongest residual gain with the
    // estimator's ratio rule on every bin; anything else the default.
    void SetCriteria(int criterion) override;
    // The residual gain stage on a block and its power spectrum (K bins): attenuates blocks in
    // which the canceller removed most of the microphone's power, more so without a coherent
    // talker.
    void ApplyResidualGain(float* block, const float* outputPower, int length);
    void Reset();

    void SetResidualGain(int on) { m_ResidualOn = on; }
    int GetResidualGainSwitch() const { return m_ResidualOn; }

    // --- state for tools and tests ------------------------------------------------------------
    int GetPrimaryDelay() const { return m_PrimaryDelay; }
    float GetLookWindow() const { return m_Look; }
    float GetLastDelay() const { return m_LastDelay; }
    float GetCoherenceWeight() const { return m_Weight; }
    float GetResidualGain() const { return m_ResidualGain; }
    float GetAttenuation() const { return m_Attenuation; }
    float GetReleaseSmoothing() const { return m_Release; }
    float GetRatioLimit() const { return m_RatioLimit; }
    float GetCoherenceLimit() const { return m_CoherenceLimit; }
    const float* CoherenceTable() const { return m_pTable; }
    const float* MicPower() const { return m_pMicPower; }
    CBandRatioGain* GainEstimator() { return m_pGain; }
    int GetBandEdge500() const { return m_Bin500; }
    int GetBandEdge700() const { return m_Bin700; }
    int GetBandEdge3000() const { return m_Bin3000; }

    // For tests: the coherence weight as if built up by earlier blocks.
    void SetCoherenceWeight(float weight) { m_Weight = weight; }

private:
    CBandRatioGain* m_pGain = nullptr;
    int m_PrimaryDelay = 0;
    int m_ResidualOn = 1;
    float m_Attenuation = 0.15f;
    float m_Release = 0.985f;
    float m_RatioLimit = 0.31622776f;
    float m_CoherenceLimit = 1.1f;
    float m_ResidualGain = 0.01f;
    float m_LevelFloor = 0.0f;
    float m_Weight = 1.0f;
    float m_Look = 0.0f;
    float m_LastDelay = 0.0f;
    float m_Emphasis = 0.0f;  // the previous difference sample
    int m_Bin500 = 0;
    int m_Bin700 = 0;
    int m_Bin3000 = 0;

    float* m_pTable = nullptr;     // K: the end-fire coherence
    float* m_pMicPower = nullptr;  // K
    float* m_pWork = nullptr;
    int m_WorkLength = 0;
    float* m_pHistory = nullptr;      // O
    float* m_pOverlap = nullptr;      // O
    float* m_pOutPower = nullptr;     // K
    float* m_pDiffPower = nullptr;    // K
    float* m_pPostGain = nullptr;     // K
    float* m_pWindow = nullptr;       // N
    float* m_pRe = nullptr;           // N
    float* m_pIm = nullptr;           // N
    float* m_pPrimaryLine = nullptr;  // Dp
};
