// The mode-1 Virtual Bass generator: in a short-time Fourier transform the power of the bins
// below the cut-off is stretched to twice, four and six times their frequency and shapes the
// band from half the cut-off up, whose level is then normalised, limited and resynthesised.
#pragma once

#include <ntdef.h>

class CEngineRealFft;

class CBassSpectralGenerator {
public:
    // Transform n, window w, hop h (w = 2h); the peak limit is the frame gain.
    CBassSpectralGenerator(INT rate, INT n, INT w, INT h, float peakLimit);
    ~CBassSpectralGenerator();

    CBassSpectralGenerator(const CBassSpectralGenerator&) = delete;
    CBassSpectralGenerator& operator=(const CBassSpectralGenerator&) = delete;

    void SetCutoff(INT cutoff);
    void SetLevelFactor(float factor) { m_fLevelFactor = factor; }
    // Zeroes every array and rebuilds the window and the peak curve.
    void Reset();
    // One hop: h samples of bass from a mono input (right null) or the mean of a pair. The
    // output lags the input by w - h samples.
    void Process(float* out, const float* left, const float* right);

    bool IsOk() const { return m_bOk != 0; }
    // The band of the current cut-off: it runs from BandLow() to BandHigh(); false when it
    // does not fit the harmonic buffer (the generator is then silent).
    bool BandFits() const { return m_bBandFits != 0; }
    INT BandLow() const { return m_nF2; }
    INT BandHigh() const { return m_nFe; }
    INT HarmonicLength() const { return m_nHarmonicLen; }

private:
    void Stretch(INT r, INT from, INT to);

    INT m_bOk;
    float m_fPeakLimit;
    INT m_nRate;
    INT m_nN;
    INT m_nW;
    INT m_nH;
    INT m_nBins;
    INT m_nP;
    INT m_nHarmonicLen;
    INT m_nF1;
    INT m_nF2;
    INT m_nF3;
    INT m_nF4;
    INT m_nF6;
    INT m_nFe;
    INT m_bBandFits;
    float m_fHarmonicGain;
    float m_fMeanMagnitude;
    float m_fLevelFactor;
    INT m_nCutoff;
    float* m_pBlock;  // the arrays below
    float* m_pPower;
    float* m_pHarmonic;
    float* m_pWindow;
    float* m_pRe;
    float* m_pIm;
    float* m_pMagnitude;
    float* m_pWeighted;
    float* m_pOutTail;
    float* m_pInTail;
    float* m_pPeakCurve;
    float* m_pOut;
    CEngineRealFft* m_pFft;
};
