// Short-time Fourier transform frame that multiplies the spectrum of a signal by a gain per
// bin and resynthesises it by overlap-add: the noise suppressor (one input) and the centre
// extractor (two inputs, the sum and the difference of a stereo pair).
#pragma once

#include <ntdef.h>

class CEngineRealFft;
class CSpectralGain;

class CSpectralProcessor {
public:
    enum Kind { kOneInput = 0, kTwoInputs = 1 };

    // Transform length n (a power of two), window w and hop h (h <= w <= n, w <= 2h); the
    // output lags the input by w - h samples.
    CSpectralProcessor(INT kind, INT rate, INT n, INT w, INT h, float fullScale);
    ~CSpectralProcessor();

    CSpectralProcessor(const CSpectralProcessor&) = delete;
    CSpectralProcessor& operator=(const CSpectralProcessor&) = delete;

    // Gain floor of -max(dB, 6) dB.
    void SetSuppression(float dB);
    // One hop: h samples in, h samples out; output may be one of the inputs.
    void Process(float* output, const float* input1, const float* input2);
    void Reset();
    void Free();

    bool IsOk() const { return m_bOk != 0; }
    float Suppression() const { return m_fSuppressionGain; }
    INT Latency() const { return m_nWindow - m_nHop; }
    CSpectralGain* GainRule() const { return m_pGainRule; }

private:
    void Analyse(const float* input, float* held, float* re, float* im, float* power);

    INT m_nKind;
    CSpectralGain* m_pGainRule;
    INT m_bOk;
    INT m_nRate;
    INT m_nN;
    INT m_nWindow;
    INT m_nHop;
    INT m_nBins;
    INT m_nOverlap;
    float m_fFullScale;
    float* m_pWork;  // the arrays below, one allocation
    float* m_pPower1;
    float* m_pPower2;
    float* m_pWindowCoeffs;
    float* m_pRe1;
    float* m_pIm1;
    float* m_pRe2;
    float* m_pIm2;
    float* m_pOverlapOut;
    float* m_pHeld1;
    float* m_pHeld2;
    const float* m_pGains;
    CEngineRealFft* m_pFft;
    float m_fSuppressionGain;
};
