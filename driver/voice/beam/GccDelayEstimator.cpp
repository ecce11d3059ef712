/*
 * Estimates the time difference between two microphones from the peak of their normalised
 * cross-correlation. Analyze joins the new half frame to the previous one, transforms both
 * channels and normalises the cross-spectrum between 500 and 3000 Hz; EstimateDelay transforms it
 * back and refines the peak. The microphone spectra and the coherence stay in the buffers until a
 * later call overwrites them.
 */
#include "driver/voice/beam/GccDelayEstimator.h"
#include "driver/voice/dsp/SpectrumBins.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagGcc = HX_TAG("GCC\0");

}  // namespace

CGccDelayEstimator::CGccDelayEstimator(CVoiceToolbox& tools, int rate, float fullScale)
    : m_Tools(tools), m_Rate(rate), m_FullScale(fullScale) {
    if (rate < 1000 || rate > 192000) {
        return;
    }
    // At 16 kHz the frame is 512 samples with 257 bins, and a call takes 256 new samples per
    // microphone.
    m_Frame = int(double(rate) * 32.0 / 1000.0 + 0.5);
    m_Bins = m_Frame / 2 + 1;
    m_Bin500 = SpectrumBinOf(m_Frame, 500.0, rate);
    m_Bin3000 = SpectrumBinOf(m_Frame, 3000.0, rate);
    if (m_Bin3000 > m_Bins) {
        m_Bin3000 = m_Bins;
    }
    m_Floor = fullScale * fullScale * 1.0e-5f;
    const SIZE_T n = SIZE_T(m_Frame);
    const SIZE_T k = SIZE_T(m_Bins);
    // Nine arrays of N and nine of K, matching the two lists below.
    m_pBlock = VoicePoolFloats(9 * n + 9 * k, kTagGcc);
    m_pCoherence = VoicePoolFloats(k, kTagGcc);
    if (!m_pBlock || !m_pCoherence || !tools.PrepareFft(m_Frame)) {
        return;
    }
    float* p = m_pBlock;
    for (float** a : {&m_pFrame1, &m_pFrame2, &m_pWindow, &m_pX1Re, &m_pX1Im, &m_pX2Re, &m_pX2Im,
                      &m_pGammaRe, &m_pGammaIm}) {
        *a = p;
        p += n;
    }
    for (float** a : {&m_pP11, &m_pP22, &m_pG12Re, &m_pG12Im, &m_pS11, &m_pS22, &m_pS12Re,
                      &m_pS12Im, &m_pDenominator}) {
        *a = p;
        p += k;
    }
    SqrtHannEdges(m_pWindow, m_Frame / 2, m_Frame);
    m_Started = 1;
}

CGccDelayEstimator::~CGccDelayEstimator() {
    Free();
}

// Clearing m_Started makes later calls to Analyze return false before they touch the released
// buffers.
void CGccDelayEstimator::Free() {
    VoicePoolFree(m_pBlock);
    VoicePoolFree(m_pCoherence);
    m_pBlock = nullptr;
    m_pCoherence = nullptr;
    m_Started = 0;
}

bool CGccDelayEstimator::Analyze(const float* x1, const float* x2) {
    if (!m_Started || !x1 || !x2) {
        return false;
    }
    const int n = m_Frame;
    const int half = n / 2;
    VecCopy(m_pFrame1 + half, x1, half);
    VecCopy(m_pFrame2 + half, x2, half);
    VecMul(m_pFrame1, m_pWindow, m_pX1Re, n);
    VecMul(m_pFrame2, m_pWindow, m_pX2Re, n);
    // The current block becomes the previous one of the next call.
    VecCopy(m_pFrame1, m_pFrame1 + half, half);
    VecCopy(m_pFrame2, m_pFrame2 + half, half);
    // The stored half frames have already moved on at this point, while the coherence still
    // belongs to the last successful call.
    if (!m_Tools.RealFft(m_pX1Re, m_pX1Im, n) || !m_Tools.RealFft(m_pX2Re, m_pX2Im, n)) {
        m_Failed = 1;
        return false;
    }

    const int lo = m_Bin500;
    const int hi = m_Bin3000;
    for (int i = lo; i < hi; ++i) {
        const float ar = m_pX1Re[i], ai = m_pX1Im[i];
        const float br = m_pX2Re[i], bi = m_pX2Im[i];
        m_pP11[i] = ar * ar + ai * ai;
        m_pP22[i] = br * br + bi * bi;
        // X2 conj(X1)
        m_pG12Re[i] = ar * br + ai * bi;
        m_pG12Im[i] = ar * bi - ai * br;
    }
    const float* numRe = m_pG12Re;
    const float* numIm = m_pG12Im;
    // Within a single frame the cross-spectrum's magnitude equals the denominator, so bins above
    // the floor come out with magnitude 1. Averaging over frames lowers it where the phase between
    // the microphones varies, which makes it a measure of coherence.
    if (m_SmoothingOn) {
        const float a = kSmoothing;
        const float b = 1.0f - kSmoothing;
        for (int i = lo; i < hi; ++i) {
            m_pS11[i] = a * m_pS11[i] + b * m_pP11[i];
            m_pS22[i] = a * m_pS22[i] + b * m_pP22[i];
            m_pS12Re[i] = a * m_pS12Re[i] + b * m_pG12Re[i];
            m_pS12Im[i] = a * m_pS12Im[i] + b * m_pG12Im[i];
            m_pDenominator[i] = std::sqrt(m_pS11[i] * m_pS22[i]);
        }
        numRe = m_pS12Re;
        numIm = m_pS12Im;
    } else {
        for (int i = lo; i < hi; ++i) {
            m_pDenominator[i] = std::sqrt(m_pP11[i] * m_pP22[i]);
        }
    }
    // Outside the band the cross-spectrum is zero; the inverse transform of the last frame left
    // its correlation in these arrays.
    VecZero(m_pGammaRe, n);
    VecZero(m_pGammaIm, n);
    for (int i = lo; i < hi; ++i) {
        const float d = m_pDenominator[i] > m_Floor ? m_pDenominator[i] : m_Floor;
        m_pGammaRe[i] = numRe[i] / d;
        m_pGammaIm[i] = numIm[i] / d;
    }
    // Copied now because EstimateDelay's inverse transform overwrites m_pGammaRe with the
    // correlation.
    VecCopy(m_pCoherence, m_pGammaRe, m_Bins);
    return true;
}

// A positive result means that x2 lags x1. A failed analysis or transform returns 0, the same
// value as for a source that reaches both microphones together.
float CGccDelayEstimator::EstimateDelay(const float* x1, const float* x2) {
    if (!Analyze(x1, x2)) {
        return 0.0f;
    }
    const int n = m_Frame;
    for (int j = m_Bins; j < n; ++j) {
        m_pGammaRe[j] = m_pGammaRe[n - j];
        m_pGammaIm[j] = -m_pGammaIm[n - j];
    }
    if (!m_Tools.InverseFft(m_pGammaRe, m_pGammaIm, n)) {
        m_Failed = 1;
        return 0.0f;
    }
    const float* r = m_pGammaRe;
    int b = 0;
    for (int i = 1; i < n; ++i) {
        if (r[i] > r[b]) {
            b = i;
        }
    }
    // The correlation is circular, so the upper half holds negative lags: with n = 512, index 510
    // is -2. The neighbours below wrap round in the same way.
    const float lag = float(b < n / 2 ? b : b - n);
    const float c = r[b == 0 ? n - 1 : b - 1];
    const float d = r[b == n - 1 ? 0 : b + 1];
    // Fits a parabola through the peak and its neighbours. Values of 0.5, 1.0 and 0.7 give e =
    // -0.8 and a shift of +0.125 towards the larger neighbour; a flat top keeps the whole lag and
    // avoids dividing by almost 0.
    const float e = c + d - 2.0f * r[b];
    m_LastDelay = std::fabs(e) <= kFlatPeak ? lag : lag + (c - d) * 0.5f / e;
    return m_LastDelay;
}
