/*
 * Makes bass one hop at a time by overlapping windowed frames that are reshaped in the frequency
 * domain. Process joins the saved input tail to the new hop, transforms the frame, builds a
 * harmonic envelope with Stretch, scales the band by it and overlaps the result with the previous
 * frame. SetCutoff fixes the bins this uses, and Reset builds the window and the peak curve; the
 * constructor runs both once the buffers exist.
 */
#include "driver/fx/engines/bass/BassSpectralGenerator.h"

#include <cmath>
#include <cstring>

#include "driver/fx/engines/primitives/EngineRoutines.h"
#include "driver/fx/support/FxMemory.h"

namespace {

// Adding a half and truncating rounds to nearest only from zero up: -1.2 would give 0.
INT RoundBin(double x) {
    return INT(x + 0.5);
}

// Must match the pointer steps in the constructor, as Reset clears this many floats. With n =
// 1024, w = 512, p = 256 and 32 harmonic floats, bins is 513 and the total is 5155.
SIZE_T BlockFloats(INT bins, INT hlen, INT n, INT w, INT p) {
    return SIZE_T(bins) + SIZE_T(hlen) + SIZE_T(w) + 2 * SIZE_T(n) + 2 * SIZE_T(bins) +
           2 * SIZE_T(p) + SIZE_T(w);
}

}  // namespace

CBassSpectralGenerator::CBassSpectralGenerator(INT rate, INT n, INT w, INT h, float peakLimit)
    : m_bOk(0),
      m_fPeakLimit(peakLimit),
      m_nRate(rate),
      m_nN(n),
      m_nW(w),
      m_nH(h),
      m_nBins(n / 2 + 1),
      m_nP(w - h),
      m_nHarmonicLen(rate == 8000 || rate == 11025 ? 64 : 32),
      m_nF1(0),
      m_nF2(0),
      m_nF3(0),
      m_nF4(0),
      m_nF6(0),
      m_nFe(0),
      m_bBandFits(0),
      m_fHarmonicGain(2.0f),
      m_fMeanMagnitude(0.0f),
      m_fLevelFactor(0.5f),
      m_nCutoff(100),
      m_pBlock(nullptr),
      m_pPower(nullptr),
      m_pHarmonic(nullptr),
      m_pWindow(nullptr),
      m_pRe(nullptr),
      m_pIm(nullptr),
      m_pMagnitude(nullptr),
      m_pWeighted(nullptr),
      m_pOutTail(nullptr),
      m_pInTail(nullptr),
      m_pPeakCurve(nullptr),
      m_pOut(nullptr),
      m_pFft(nullptr) {
    // w = 2h makes the overlap p equal to h, which the folding in Reset relies on. A rejected
    // shape leaves m_bOk at 0, and Process then returns without writing to out.
    if (rate <= 0 || n < 8 || (n & (n - 1)) != 0 || h <= 0 || w != 2 * h || w > n) {
        return;
    }
    m_pBlock = FxAllocFloats(BlockFloats(m_nBins, m_nHarmonicLen, n, w, m_nP));
    m_pOut = FxAllocFloats(SIZE_T(h));
    m_pFft = FxNew<CEngineRealFft>(n);
    if (m_pBlock == nullptr || m_pOut == nullptr || m_pFft == nullptr || !m_pFft->IsOk()) {
        return;
    }
    float* f = m_pBlock;
    m_pPower = f;
    // Each step advances by the length of the array placed just before, so reordering the arrays
    // means changing the steps too.
    m_pHarmonic = (f += m_nBins);
    m_pWindow = (f += m_nHarmonicLen);
    m_pRe = (f += w);
    m_pIm = (f += n);
    m_pMagnitude = (f += n);
    m_pWeighted = (f += m_nBins);
    m_pOutTail = (f += m_nBins);
    m_pInTail = (f += m_nP);
    m_pPeakCurve = (f += m_nP);
    // Has to be set before Reset, which returns at once while it is 0 and would leave the window
    // unbuilt.
    m_bOk = 1;
    SetCutoff(m_nCutoff);
    Reset();
}

CBassSpectralGenerator::~CBassSpectralGenerator() {
    FxFree(m_pBlock);
    FxFree(m_pOut);
    FxDelete(m_pFft);
}

// Turns the cut-off and its fractions into bins. For 150 Hz at 48000 with n = 1024, f is 3.2, so
// m_nF1 is 3, m_nF2 is 2, the other three are 1 and m_nFe is 6.
void CBassSpectralGenerator::SetCutoff(INT cutoff) {
    m_nCutoff = cutoff;
    const double f = double(cutoff) * m_nN / m_nRate;
    m_nF1 = RoundBin(f);
    m_nF2 = RoundBin(f / 2);
    m_nF3 = RoundBin(f / 3);
    m_nF4 = RoundBin(f / 4);
    m_nF6 = RoundBin(f / 6);
    // Both formulas give 300 Hz at a cut-off of 150, so the upper edge does not jump there.
    m_nFe = cutoff > 150 ? INT(double(cutoff + 150) * m_nN / m_nRate)
                         : INT(2.0 * cutoff * m_nN / m_nRate);
    // Every stretched bin and the whole band must lie in the harmonic buffer; a cut-off that
    // puts them outside (or none at all) leaves the generator silent.
    const INT h = m_nHarmonicLen;
    // Stretch writes up to index (to + 1) * r, hence the products. It also reads the bin after its
    // last one, so m_nF1 + 1 must lie in the spectrum.
    m_bBandFits = cutoff > 0 && m_nF6 >= 0 && m_nF2 <= m_nFe && m_nFe < h && (m_nF1 + 1) * 2 < h &&
                          (m_nF2 + 1) * 4 < h && (m_nF3 + 1) * 6 < h && m_nF1 + 1 < m_nBins
                      ? 1
                      : 0;
}

void CBassSpectralGenerator::Reset() {
    if (!m_bOk) {
        return;
    }
    memset(m_pBlock, 0, BlockFloats(m_nBins, m_nHarmonicLen, m_nN, m_nW, m_nP) * sizeof(float));
    memset(m_pOut, 0, SIZE_T(m_nH) * sizeof(float));
    // The clearing above wiped the window as well, and the peak curve is derived from it, so the
    // order matters.
    MakeSineWindow(m_pWindow, m_nP, m_nW);
    for (INT k = 0; k < m_nW; ++k) {
        // Folds both halves of the frame onto the same sum: with p = 256, k = 0 and k = 256 both
        // take window[0] + window[256].
        const INT j = k % m_nP;
        m_pPeakCurve[k] = m_pWindow[j] + m_pWindow[j + m_nP];
    }
}

// Moves bin k to bin k * r and fills the gap by linear interpolation. It adds to the envelope, so
// the caller clears that first. With r = 2, p[1] = 4, p[2] = 8 and from = to = 1, h[2] gains 4,
// h[3] gains 6 and h[4] gains 8.
void CBassSpectralGenerator::Stretch(INT r, INT from, INT to) {
    const float* p = m_pPower;
    float* h = m_pHarmonic;
    for (INT k = from; k <= to; ++k) {
        h[k * r] += p[k];
        for (INT j = 1; j < r; ++j) {
            h[k * r + j] += p[k] + float(j) * (p[k + 1] - p[k]) / float(r);
        }
    }
    h[(to + 1) * r] += p[to + 1];
}

void CBassSpectralGenerator::Process(float* out, const float* left, const float* right) {
    if (!m_bOk || out == nullptr || left == nullptr) {
        return;
    }
    const INT n = m_nN, w = m_nW, hop = m_nH, p = m_nP;
    float* re = m_pRe;
    float* im = m_pIm;
    memcpy(re, m_pInTail, SIZE_T(p) * sizeof(float));
    for (INT i = 0; i < hop; ++i) {
        re[p + i] = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
    }
    // Saved before the window is applied, because that overwrites re and the next frame needs the
    // plain samples.
    memcpy(m_pInTail, re + w - p, SIZE_T(p) * sizeof(float));
    if (!m_bBandFits) {
        // No band: the hop is silent, and the tail of earlier hops dies out.
        for (INT i = 0; i < hop; ++i) {
            out[i] = (i < p ? m_pOutTail[i] : 0.0f) * m_fLevelFactor;
        }
        memset(m_pOutTail, 0, SIZE_T(p) * sizeof(float));
        return;
    }
    MultiplyVectors(re, m_pWindow, re, w);
    memset(re + w, 0, SIZE_T(n - w) * sizeof(float));
    m_pFft->Forward(re, re, im);

    // Covers all that the three Stretch calls read: the lowest start is m_nF6 and the highest bin
    // is m_nF1 + 1.
    for (INT k = m_nF6; k <= m_nF1 + 1; ++k) {
        m_pPower[k] = re[k] * re[k] + im[k] * im[k];
    }
    memset(m_pHarmonic, 0, SIZE_T(m_nHarmonicLen) * sizeof(float));
    Stretch(2, m_nF4, m_nF1);
    Stretch(4, m_nF6, m_nF2);
    Stretch(6, m_nF6, m_nF3);

    double sumE = 0.0, sumM = 0.0;
    for (INT k = m_nF2; k <= m_nFe; ++k) {
        // The envelope was summed as power; the root makes it a magnitude. Only the band is
        // converted, as nothing outside it is used.
        m_pHarmonic[k] = std::sqrt(m_pHarmonic[k]);
        m_pMagnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        m_pWeighted[k] = m_pMagnitude[k] * m_pHarmonic[k];
        sumE += m_pWeighted[k];
        sumM += m_pMagnitude[k];
    }
    const INT count = m_nFe - m_nF2 + 1;
    float meanE = float(sumE / count);
    // Keeps the division below finite when the input is silent.
    if (meanE < 1e-8f) {
        meanE = 1e-8f;
    }
    m_fMeanMagnitude = float(sumM / count);
    // Makes the mean magnitude of the scaled band m_fHarmonicGain times what it was. With a mean
    // of 3, a gain of 2 and meanE = 12, norm is 0.5 and the new mean is 6.
    const float norm = m_fMeanMagnitude * m_fHarmonicGain / meanE;

    const INT half = n / 2;
    for (INT k = 0; k <= half; ++k) {
        if (k < m_nF2 || k > m_nFe) {
            re[k] = 0.0f;
            im[k] = 0.0f;
        } else {
            const float g = m_pHarmonic[k] * norm;
            re[k] *= g;
            im[k] *= g;
        }
    }
    m_pFft->Inverse(re, im, re);

    // Limit so that the overlapped frames cannot exceed full scale.
    float peak = 0.0f;
    for (INT k = 0; k < w; ++k) {
        const float v = std::fabs(m_pPeakCurve[k] * re[k]);
        if (v > peak) {
            peak = v;
        }
    }
    if (peak > m_fPeakLimit) {
        ScaleVector(re, m_fPeakLimit / peak, re, w);
    }
    MultiplyVectors(re, m_pWindow, re, w);
    for (INT k = 0; k < p; ++k) {
        // The level is applied on output only, so the stored tail stays unscaled and a new level
        // acts on both overlapping frames alike.
        out[k] = (m_pOutTail[k] + re[k]) * m_fLevelFactor;
    }
    for (INT k = p; k < hop; ++k) {
        out[k] = re[k] * m_fLevelFactor;
    }
    memcpy(m_pOutTail, re + hop, SIZE_T(p) * sizeof(float));
}
