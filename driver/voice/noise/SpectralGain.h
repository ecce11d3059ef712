// Per-bin suppression gains from a short-time power spectrum: decision-directed a priori SNR and
// the log-spectral-amplitude gain with a floor. The base of the voice modules' gain estimators.
#pragma once

#include <ntdef.h>

// In a namespace of its own: the effects engines have a class of this name in the same driver.
namespace voice_dsp {

class CSpectralGain {
public:
    static constexpr float kSmoothing = 0.92f;  // decision-directed a priori SNR
    static constexpr float kGainFloor = 0.1f;
    static constexpr float kSnrFloor = 1.0e-5f;  // noise floor of the a posteriori SNR
    static constexpr int kMaxWindowLength = 32768;

    CSpectralGain(float windowMs, int rate);
    virtual ~CSpectralGain();

    CSpectralGain(const CSpectralGain&) = delete;
    CSpectralGain& operator=(const CSpectralGain&) = delete;

    // The six stages in their table order. Each array argument holds GetBinCount() values; the
    // noise cue may be null where an estimator does not use one.
    virtual void Init(const float* power, const float* cue);
    virtual void UpdateSnr(const float* power);
    virtual void UpdateGain();
    virtual void UpdateNoise(const float* power, const float* cue);
    virtual void GetGains(float* gains);
    virtual void Reset();

    // The owner's one call per frame: the first frame after a reset initialises the noise
    // estimate; every later one updates SNR, gain and then noise, so a frame's gain rests on the
    // noise estimate of the frames before it.
    void Update(const float* power, const float* cue);

    bool IsReady() const { return m_Ready != 0; }
    int GetWindowLength() const { return m_WindowLength; }
    int GetBinCount() const { return m_Bins; }
    const float* Noise() const { return m_pNoise; }
    const float* Gain() const { return m_pGain; }
    const float* PrioriSnr() const { return m_pPrioriSnr; }
    const float* PosterioriSnr() const { return m_pPostSnr; }

protected:
    int m_WindowLength = 0;         // N
    int m_Bins = 0;                 // K = N / 2 + 1
    float* m_pPostSnr = nullptr;    // gamma of the last frame
    float* m_pPrioriSnr = nullptr;  // xi
    float* m_pGain = nullptr;       // G
    float* m_pNoise = nullptr;      // lambda
    float* m_pWork = nullptr;       // 3 x K for the gain rule
    int m_Countdown = 1;
    float m_Alpha = kSmoothing;
    float m_GainFloor = kGainFloor;
    int m_Ready = 0;

private:
    float* m_pBlock = nullptr;
};

}  // namespace voice_dsp
