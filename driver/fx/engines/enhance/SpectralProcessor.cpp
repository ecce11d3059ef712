/*
 * Filters a signal in the frequency domain, one hop per call. Process windows and transforms
 * overlapping frames, lets the gain rule compute a gain per bin from their power, scales the first
 * input's spectrum and overlap-adds the result. The second input only steers the gains and isn't
 * heard itself. Held input samples and the output tail link successive calls, so the output lags
 * the input by the overlap, w - h samples.
 */
#include "driver/fx/engines/enhance/SpectralProcessor.h"

#include <cmath>
#include <cstring>

#include "driver/fx/engines/enhance/CentreGain.h"
#include "driver/fx/engines/primitives/EngineRoutines.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/enhance/SpectralGain.h"

namespace {

// -30 dB until the owner sets its own suppression.
const float kDefaultSuppression = 0.031622777f;

}  // namespace

CSpectralProcessor::CSpectralProcessor(INT kind, INT rate, INT n, INT w, INT h, float fullScale)
    : m_nKind(kind == kTwoInputs ? kTwoInputs : kOneInput),
      m_pGainRule(nullptr),
      m_bOk(0),
      m_nRate(rate),
      m_nN(n),
      m_nWindow(w),
      m_nHop(h),
      m_nBins(n / 2 + 1),
      m_nOverlap(w - h),
      m_fFullScale(fullScale),
      m_pWork(nullptr),
      m_pPower1(nullptr),
      m_pPower2(nullptr),
      m_pWindowCoeffs(nullptr),
      m_pRe1(nullptr),
      m_pIm1(nullptr),
      m_pRe2(nullptr),
      m_pIm2(nullptr),
      m_pOverlapOut(nullptr),
      m_pHeld1(nullptr),
      m_pHeld2(nullptr),
      m_pGains(nullptr),
      m_pFft(nullptr),
      m_fSuppressionGain(kDefaultSuppression) {
    // w <= 2h keeps the overlap within one hop, so a frame overlaps only its direct neighbours and
    // Process needs just one stored tail. w <= n leaves room for the zero padding.
    if (n < 8 || (n & (n - 1)) != 0 || h <= 0 || w < h || w > n || w > 2 * h || rate <= 0) {
        return;
    }
    if (m_nKind == kOneInput) {
        m_pGainRule = FxNew<CSpectralGain>(FALSE, n, h, rate, fullScale);
    } else {
        m_pGainRule = FxNew<CCentreGain>(n, h, rate, fullScale);
    }
    const SIZE_T p = SIZE_T(m_nOverlap);
    // Two power spectra, the window, four transform buffers and three overlap buffers. For n =
    // 512, w = 480, h = 240 that is 514 + 480 + 2048 + 720 = 3762 floats. Reset repeats this sum
    // and must change with it.
    const SIZE_T total = 2 * SIZE_T(m_nBins) + SIZE_T(w) + 4 * SIZE_T(n) + 3 * p;
    m_pWork = FxAllocFloats(total);
    m_pFft = FxNew<CEngineRealFft>(n);
    if (m_pGainRule == nullptr || !m_pGainRule->IsOk() || m_pWork == nullptr || m_pFft == nullptr ||
        !m_pFft->IsOk()) {
        return;
    }
    float* f = m_pWork;
    m_pPower1 = f;
    m_pPower2 = (f += m_nBins);
    m_pWindowCoeffs = (f += m_nBins);
    m_pRe1 = (f += w);
    m_pIm1 = (f += n);
    m_pRe2 = (f += n);
    m_pIm2 = (f += n);
    m_pOverlapOut = (f += n);
    m_pHeld1 = (f += p);
    m_pHeld2 = (f += p);
    // Points into the rule's own array, which ComputeGain refills in place, so it is valid only as
    // long as the rule lives.
    m_pGains = m_pGainRule->Gains();
    // Set before the call to Reset, which does nothing while it is 0.
    m_bOk = 1;
    // The centre extractor holds the sides 20 dB down.
    SetSuppression(m_nKind == kOneInput ? 30.0f : 20.0f);
    Reset();
}

CSpectralProcessor::~CSpectralProcessor() {
    Free();
}

void CSpectralProcessor::Free() {
    FxDelete(m_pGainRule);
    FxFree(m_pWork);
    FxDelete(m_pFft);
    m_pWork = nullptr;
    m_pGains = nullptr;
    m_bOk = 0;
}

void CSpectralProcessor::SetSuppression(float dB) {
    // At least 6 dB, a gain of about 0.5. At the other end the rule's own floor limit of 0.01
    // stops the effect at 40 dB, though m_fSuppressionGain keeps the smaller value.
    const float d = dB > 6.0f ? dB : 6.0f;
    m_fSuppressionGain = std::pow(10.0f, -d / 20.0f);
    if (m_pGainRule != nullptr) {
        m_pGainRule->SetGainFloor(m_fSuppressionGain);
    }
}

void CSpectralProcessor::Reset() {
    if (!m_bOk) {
        return;
    }
    const SIZE_T total =
        2 * SIZE_T(m_nBins) + SIZE_T(m_nWindow) + 4 * SIZE_T(m_nN) + 3 * SIZE_T(m_nOverlap);
    memset(m_pWork, 0, total * sizeof(float));
    // The window lies in the block just cleared, so it has to be built again.
    MakeSineWindow(m_pWindowCoeffs, m_nOverlap, m_nWindow);
    m_pGainRule->Reset();
}

void CSpectralProcessor::Analyse(const float* input, float* held, float* re, float* im,
                                 float* power) {
    const INT p = m_nOverlap;
    const INT h = m_nHop;
    // The frame is the held samples followed by the new hop; its tail is held for the next.
    memcpy(re, held, SIZE_T(p) * sizeof(float));
    memcpy(re + p, input, SIZE_T(h) * sizeof(float));
    // The tail must be saved before the window is multiplied in, since the next frame weights
    // these samples at other positions.
    memcpy(held, re + m_nWindow - p, SIZE_T(p) * sizeof(float));
    MultiplyVectors(re, m_pWindowCoeffs, re, m_nWindow);
    memset(re + m_nWindow, 0, SIZE_T(m_nN - m_nWindow) * sizeof(float));
    // The real part replaces the time samples in the same buffer.
    m_pFft->Forward(re, re, im);
    PowerSpectrum(re, im, power, m_nBins);
}

void CSpectralProcessor::Process(float* output, const float* input1, const float* input2) {
    if (!m_bOk || output == nullptr || input1 == nullptr ||
        (m_nKind == kTwoInputs && input2 == nullptr)) {
        // The output buffer is left untouched in this case.
        return;
    }
    Analyse(input1, m_pHeld1, m_pRe1, m_pIm1, m_pPower1);
    if (m_nKind == kTwoInputs) {
        Analyse(input2, m_pHeld2, m_pRe2, m_pIm2, m_pPower2);
    }
    m_pGainRule->ComputeGain(m_pPower1, m_nKind == kTwoInputs ? m_pPower2 : nullptr);

    // Weighted spectrum back to time.
    float* re = m_pRe1;
    float* im = m_pIm1;
    // The input is real, so the n / 2 + 1 bins describe the whole spectrum and the rest needs no
    // scaling.
    MultiplyVectors(re, m_pGains, re, m_nBins);
    MultiplyVectors(im, m_pGains, im, m_nBins);
    m_pFft->Inverse(re, im, re);
    // The window is applied a second time, so each sample is weighted by its square across
    // analysis and synthesis.
    MultiplyVectors(re, m_pWindowCoeffs, re, m_nWindow);

    // Overlap-add: the first p samples complete the previous frame's tail.
    const INT p = m_nOverlap;
    for (INT i = 0; i < p; ++i) {
        output[i] = m_pOverlapOut[i] + re[i];
    }
    // Samples between the overlap and the end of the hop belong to this frame alone; with w = 2h
    // there are none.
    for (INT i = p; i < m_nHop; ++i) {
        output[i] = re[i];
    }
    // Saves samples h to w - 1, which the next call adds to the start of its own frame.
    memcpy(m_pOverlapOut, re + m_nHop, SIZE_T(p) * sizeof(float));
}
