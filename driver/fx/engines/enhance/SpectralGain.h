// The gain rule of the spectral processor: a speech-presence-weighted Wiener gain per bin.
// The one-input kind (noise suppressor) estimates the noise by minimum statistics; the
// two-input kind compares the power of two inputs (sum and difference of a stereo pair) and
// pulls down the bins where the second explains the first.
#pragma once

#include <ntdef.h>

class CMinimumTracker;

class CSpectralGain {
public:
    // Transform length N, hop and rate of the processor that owns the rule.
    CSpectralGain(BOOL twoInput, INT n, INT hop, INT rate, float fullScale);
    virtual ~CSpectralGain();

    CSpectralGain(const CSpectralGain&) = delete;
    CSpectralGain& operator=(const CSpectralGain&) = delete;

    // Floor = g above 0.01, else 0.01; the bins outside the analysed band take their fixed
    // gain (the floor below the start bin; above the end bin 1.0 for one input, the floor for
    // two).
    void SetGainFloor(float g);
    virtual void Reset();
    // Fills Gains() from the power spectra (bins values each; power2 only for two inputs).
    void ComputeGain(const float* power1, const float* power2);

    bool IsOk() const { return m_bOk != 0; }
    const float* Gains() const { return m_pGain; }
    INT Bins() const { return m_nBins; }
    INT StartBin() const { return m_nStartBin; }
    INT EndBin() const { return m_nEndBin; }
    float GainFloor() const { return m_fGainFloor; }
    float NoiseFloor() const { return m_fNoiseFloor; }
    // The a priori and posterior SNR of the last frame, per bin of the analysed band.
    const float* PriorSnr() const { return m_pXi; }
    const float* PosteriorSnr() const { return m_pGammaOld; }

protected:
    // Runs on the gains of each frame before they are handed out.
    virtual void PostGain() {}

    INT m_bOk;
    INT m_bTwoInput;
    INT m_nN;
    INT m_nBins;
    INT m_nStartBin;
    INT m_nEndBin;
    INT m_nRate;
    float m_fNoiseFloor;
    float m_fGainFloor;
    float m_fLowerRatio;  // two inputs: below it a bin counts as side
    float m_fUpperRatio;  // and from it on as centre
    INT m_nBin1000;
    INT m_nBin3400;
    INT m_nBin8000;

    float* m_pXi;
    float* m_pGammaOld;
    float* m_pPresence;  // p
    float* m_pAbsence;   // q
    float* m_pWiener;    // G
    float* m_pNoise;     // lambda
    float* m_pAbsenceIndicator;
    float* m_pGain;
    float* m_pSmoothed;
    float* m_pScratch;
    float* m_pS1;
    float* m_pS2;
    CMinimumTracker* m_pTracker;
    void* m_pBlock;
};
