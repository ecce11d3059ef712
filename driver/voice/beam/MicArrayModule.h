// The base of the two-microphone beamformers: an adaptive sidelobe canceller. The derived class
// forms a primary (speech) beam and a noise-reference beam and says which samples may adapt; the
// base's NLMS filter predicts the noise in the primary from the reference and subtracts it, and
// the derived class post-filters the result. The base also matches the two microphones' gains
// once from their long-term energies and owns the cross-correlation delay estimator.
// Inputs 0 and 1 are the two microphones.
#pragma once

#include "driver/voice/beam/GccDelayEstimator.h"
#include "driver/voice/dsp/IirFilter.h"
#include "driver/voice/dsp/NlmsFilter.h"
#include "driver/voice/dsp/VoiceModule.h"

class CMicArrayModule : public CVoiceModule {
public:
    // Calibration states.
    static constexpr int kMeasuring = 0;
    static constexpr int kScaleFirst = 1;
    static constexpr int kScaleSecond = 2;
    static constexpr float kCalibrationSeconds = 3.0f;
    static constexpr float kCalibrationHigh = 1.6f;  // gain ratios outside these are refused
    static constexpr float kCalibrationLow = 0.63f;

    CMicArrayModule(CVoiceToolbox& tools, int rate, float filterMs, float windowMs, float frameMs,
                    int halfRate, float fullScale);
    ~CMicArrayModule() override;

    void ProcessBlock(float* output, float* mic1, float* mic2, float* unused) override;

    // --- the derived beamformer's stages, in the order ProcessBlock runs them ---------------
    // Fills the primary beam from the two microphone blocks (M samples each).
    virtual void DelayPrimary(float* x1, float* x2, int n) {}
    // Fills the reference beam.
    virtual void FormReference(float* x1, float* x2, int n) {}
    // Fills the per-sample adaptation gains.
    virtual void UpdateAdaptMask(float* x1, float* x2, int n) {}
    // Spectral post-filter of the output block in place, with the filter's estimate and the
    // reference beam at hand.
    virtual void PostFilter(float* output, const float* estimate, const float* reference, int n) {}
    // The power spectrum (K bins) of the noise reference of the last block, the noise cue of the
    // array echo canceller's post-filter; null before the first block.
    virtual const float* NoiseReferencePower() const { return nullptr; }

    // Measures the microphones (optionally through the calibration low-pass filters) until a
    // gain is decided, then applies it to the quieter one in place.
    void CalibrateMics(float* x1, float* x2, int n, int lowPass);
    // The delay estimator's delay of the second microphone behind the first, in samples.
    float EstimateDelay(const float* x1, const float* x2);

    // --- engine settings ----------------------------------------------------------------------
    void SetMicCalibration(int on) override { m_CalibrationOn = on; }
    void SetPostFilter(int on) override { m_PostFilter = on; }
    int GetPostFilter() const { return m_PostFilter; }

    // --- state for the derived classes, tools and tests -------------------------------------
    int GetCalibrationState() const { return m_CalibrationState; }
    float GetCalibrationGain() const { return m_CalibrationGain; }
    int GetCalibrationSamples() const { return m_CalibrationCount; }
    float GetFilterMs() const { return m_FilterMs; }
    float GetEnergyThreshold() const { return m_EnergyThreshold; }
    CNlmsFilter* Filter() { return m_pFilter; }
    const CNlmsFilter* Filter() const { return m_pFilter; }
    CGccDelayEstimator* DelayEstimator() { return m_pEstimator; }
    const float* PrimaryBeam() const { return m_pPrimary; }
    const float* ReferenceBeam() const { return m_pReference; }
    const float* AdaptGains() const { return m_pGains; }
    const float* FilterEstimate() const { return m_pEstimate; }

protected:
    // Whether the base's members all exist; the derived constructors take it into their ready
    // flag.
    bool BaseReady() const { return m_BaseReady != 0; }

    float* m_pPrimary = nullptr;
    float* m_pEstimate = nullptr;
    float* m_pGains = nullptr;
    float* m_pReference = nullptr;

private:
    float m_FilterMs = 0.0f;
    CGccDelayEstimator* m_pEstimator = nullptr;
    CNlmsFilter* m_pFilter = nullptr;
    voice_dsp::CIirFilter* m_pLowPass[2] = {};
    float* m_pCalibration[2] = {};
    float* m_pBlocks = nullptr;

    int m_CalibrationOn = 1;
    float m_CalibrationGain = 1.0f;
    int m_CalibrationState = kMeasuring;
    float m_EnergyThreshold = 0.0f;  // per sample
    float m_Energy1 = 0.0f;
    float m_Energy2 = 0.0f;
    int m_CalibrationCount = 0;
    int m_PostFilter = 1;
    int m_BaseReady = 0;
};
