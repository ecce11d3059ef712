/*
 * Turns the power spectrum of each frame into one gain per bin. ComputeGain first judges how
 * likely speech is absent, then estimates the noise and the signal-to-noise ratios, and from these
 * a Wiener gain and a speech presence whose product, held above the floor, is the result. The
 * smoothed powers, noise, absence, presence, Wiener gain and posterior ratio carry over from frame
 * to frame, so frames must come in order and Reset must separate unrelated signals.
 */
#include "driver/fx/engines/enhance/SpectralGain.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

#include "driver/fx/engines/primitives/EngineRoutines.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/MinimumTracker.h"

namespace {

constexpr float kXiWeight = 0.92f;  // decision-directed a priori SNR
// Pairs with the literal 0.15 in ComputeGain, as kAbsenceWeight does with 0.05: each pair must
// keep adding up to 1.
constexpr float kPresenceBase = 0.85f;
constexpr float kAbsenceWeight = 0.95f;
constexpr float kAbsentBelow = 0.8f;   // one input: tracker ratio of pure noise
constexpr float kPresentAbove = 2.4f;  // and of clear speech
constexpr INT kStartBin = 2;
// Sizes both the allocation and the pointer table in the constructor, so a further array needs a
// higher count and an entry there.
constexpr INT kArrays = 12;

// Frequency smoothing of the noise suppressor's power: 7 taps from 1000 to 3400 Hz, 15 taps from
// 3400 to 8000 Hz.
constexpr float kKernelA[7] = {0.04122f, 0.12446f, 0.21329f, 0.25195f,
                               0.21329f, 0.12446f, 0.04122f};
constexpr float kKernelB[15] = {0.0067553f, 0.019974f, 0.038909f, 0.061916f, 0.085955f,
                                0.10716f,   0.12175f,  0.12695f,  0.12175f,  0.10716f,
                                0.085955f,  0.061916f, 0.038909f, 0.019974f, 0.0067553f};

using engine_constants::Clamp;

// Nearest bin to a frequency, capped at the bin count so it can serve as an exclusive loop end.
// For n = 512 at 48000 Hz, 1000 Hz lies at 10.67 and gives bin 11.
INT BandBin(INT n, double hz, INT rate, INT bins) {
    const INT bin = rate > 0 ? INT(std::floor(double(n) * hz / double(rate) + 0.5)) : 0;
    return bin < bins ? bin : bins;
}

}  // namespace

CSpectralGain::CSpectralGain(BOOL twoInput, INT n, INT hop, INT rate, float fullScale)
    : m_bOk(0),
      m_bTwoInput(twoInput ? 1 : 0),
      m_nN(n),
      m_nBins(n / 2 + 1),
      m_nStartBin(kStartBin),
      m_nEndBin(0),
      m_nRate(rate),
      m_fNoiseFloor(fullScale * fullScale * 1e-5f),
      m_fGainFloor(0.01f),
      m_fLowerRatio(2.0f),
      m_fUpperRatio(4.0f),
      m_nBin1000(BandBin(n, 1000.0, rate, n / 2 + 1)),
      m_nBin3400(BandBin(n, 3400.0, rate, n / 2 + 1)),
      m_nBin8000(BandBin(n, 8000.0, rate, n / 2 + 1)),
      m_pXi(nullptr),
      m_pGammaOld(nullptr),
      m_pPresence(nullptr),
      m_pAbsence(nullptr),
      m_pWiener(nullptr),
      m_pNoise(nullptr),
      m_pAbsenceIndicator(nullptr),
      m_pGain(nullptr),
      m_pSmoothed(nullptr),
      m_pScratch(nullptr),
      m_pS1(nullptr),
      m_pS2(nullptr),
      m_pTracker(nullptr),
      m_pBlock(nullptr) {
    if (n < 8 || (n & (n - 1)) != 0 || rate <= 0) {
        return;
    }
    // The end bin is exclusive: two inputs are analysed up to 3400 Hz, one input up to 8000 Hz.
    // The check after it makes the band empty rather than reversed when the edge falls below the
    // start bin.
    m_nEndBin = m_bTwoInput ? m_nBin3400 : m_nBin8000;
    if (m_nEndBin < m_nStartBin) {
        m_nEndBin = m_nStartBin;
    }
    float* block = FxAllocFloats(SIZE_T(m_nBins) * kArrays);
    if (block == nullptr) {
        return;
    }
    // All per-bin arrays are slices of this one block, so only m_pBlock is freed.
    m_pBlock = block;
    float** arrays[kArrays] = {
        &m_pXi,   &m_pGammaOld, &m_pPresence, &m_pAbsence,          &m_pWiener, &m_pNoise,
        &m_pGain, &m_pSmoothed, &m_pScratch,  &m_pAbsenceIndicator, &m_pS1,     &m_pS2};
    for (INT i = 0; i < kArrays; ++i) {
        *arrays[i] = block + SIZE_T(i) * m_nBins;
    }
    if (!m_bTwoInput) {
        m_pTracker = FxNew<CMinimumTracker>(m_nEndBin, m_nStartBin, hop, rate, fullScale);
        if (m_pTracker == nullptr || !m_pTracker->IsOk()) {
            return;
        }
    }
    m_bOk = 1;
    SetGainFloor(m_fGainFloor);
    // During construction this reaches the base version even for a derived object, whose own
    // members don't exist yet.
    CSpectralGain::Reset();
}

CSpectralGain::~CSpectralGain() {
    FxDelete(m_pTracker);
    FxFree(m_pBlock);
}

void CSpectralGain::SetGainFloor(float g) {
    m_fGainFloor = g > 0.01f ? g : 0.01f;
    if (m_pGain == nullptr) {
        return;
    }
    for (INT k = 0; k < m_nStartBin && k < m_nBins; ++k) {
        m_pGain[k] = m_fGainFloor;
    }
    // ComputeGain never writes the gains from the end bin up, so the values set here stay until
    // the next call.
    const float above = m_bTwoInput ? m_fGainFloor : 1.0f;
    for (INT k = m_nEndBin; k < m_nBins; ++k) {
        m_pGain[k] = above;
    }
}

void CSpectralGain::Reset() {
    if (m_pBlock == nullptr) {
        return;
    }
    for (INT k = m_nStartBin; k < m_nEndBin; ++k) {
        m_pPresence[k] = 1.0f;
        m_pGammaOld[k] = 1.0f;
        m_pAbsence[k] = 1.0f;
        m_pWiener[k] = 1.0f;
        m_pNoise[k] = 0.0f;
        m_pXi[k] = 0.0f;
        if (m_bTwoInput) {
            m_pS1[k] = m_fNoiseFloor;
            m_pS2[k] = m_fNoiseFloor;
        }
    }
}

void CSpectralGain::ComputeGain(const float* power1, const float* power2) {
    // An early return leaves the gains of the previous frame in place.
    if (!m_bOk || power1 == nullptr || (m_bTwoInput && power2 == nullptr)) {
        return;
    }
    const INT b0 = m_nStartBin;
    const INT b1 = m_nEndBin;
    const float nf = m_fNoiseFloor;
    float* b = m_pAbsenceIndicator;

    // The powers the gain rule judges, and the speech-absence indicator.
    if (!m_bTwoInput) {
        for (INT k = 0; k < m_nBin1000 && k < b1; ++k) {
            m_pSmoothed[k] = power1[k];
        }
        // The band edges are capped at the bin count, so at low rates they can coincide and leave
        // nothing to smooth.
        if (m_nBin3400 > m_nBin1000) {
            SmoothSpectrum(m_pSmoothed + m_nBin1000, power1 + m_nBin1000, kKernelA, 3,
                           m_nBin3400 - m_nBin1000);
        }
        if (m_nBin8000 > m_nBin3400) {
            SmoothSpectrum(m_pSmoothed + m_nBin3400, power1 + m_nBin3400, kKernelB, 7,
                           m_nBin8000 - m_nBin3400);
        }
        m_pTracker->Track(m_pSmoothed);
        const float* r = m_pTracker->Ratio();
        for (INT k = b0; k < b1; ++k) {
            // Linear between the two thresholds: a ratio of 1.6 gives (2.4 - 1.6) / 1.6 = 0.5.
            b[k] = r[k] > kPresentAbove
                       ? 0.0f
                       : (r[k] < kAbsentBelow
                              ? 1.0f
                              : (kPresentAbove - r[k]) / (kPresentAbove - kAbsentBelow));
        }
    } else {
        // Read on every frame, so thresholds that a derived constructor sets after the base
        // constructor take effect.
        const float upper = m_fUpperRatio;
        const float lower = m_fLowerRatio;
        for (INT k = b0; k < b1; ++k) {
            m_pS1[k] = 0.15f * power1[k] + 0.85f * m_pS1[k];
            m_pS2[k] = 0.15f * power2[k] + 0.85f * m_pS2[k];
            const float e1 = m_pS1[k] - nf > 0.0f ? m_pS1[k] - nf : 0.0f;
            // The lower limit nf keeps the divisor away from zero when the second input is silent,
            // while e1 may fall to 0, which marks the bin as speech-free.
            const float e2 = m_pS2[k] - nf > nf ? m_pS2[k] - nf : nf;
            const float r = e1 / e2;
            // With thresholds 3 and 7, a ratio of 5 gives an indicator of 0.5.
            b[k] = r >= upper ? 0.0f : (r < lower ? 1.0f : (upper - r) / (upper - lower));
        }
    }
    for (INT k = b0; k < b1; ++k) {
        // The absence follows the indicator by 5% per frame: from 0.99 with an indicator of 0 it
        // falls to 0.9405. The cap at 0.99 keeps 1 - q above zero, without which the presence
        // would be 0.
        const float q = 0.05f * b[k] + kAbsenceWeight * m_pAbsence[k];
        m_pAbsence[k] = q < 0.99f ? q : 0.99f;
    }

    // The noise estimate and the two SNRs.
    for (INT k = b0; k < b1; ++k) {
        float gamma;
        if (!m_bTwoInput) {
            m_pNoise[k] = m_pTracker->Minimum()[k];
            gamma = m_pTracker->Ratio()[k];
        } else {
            // The more likely speech was in the last frame, the slower the noise estimate moves:
            // at presence 1 the weight a is 1 and the old estimate stays.
            const float a = kPresenceBase + 0.15f * m_pPresence[k];
            float lambda = (1.0f - a) * m_pS1[k] + a * m_pNoise[k];
            // The indicator then scales the part above nf, so a bin judged as clear speech (b = 0)
            // drops its noise estimate to nf at once.
            lambda = nf + b[k] * (lambda - nf > 0.0f ? lambda - nf : 0.0f);
            m_pNoise[k] = lambda;
            gamma = Clamp(m_pS1[k] / (lambda > nf ? lambda : nf), 0.01f, 100.0f);
        }
        const float g = m_pWiener[k];
        const float excess = gamma - 1.0f > 0.0f ? gamma - 1.0f : 0.0f;
        // Uses the Wiener gain and posterior ratio of the previous frame, so it must run before
        // either is overwritten. After Reset both are 1, and a gamma of 5 gives 0.92 + 0.08 * 4 =
        // 1.24.
        m_pXi[k] =
            Clamp(kXiWeight * g * g * m_pGammaOld[k] + (1.0f - kXiWeight) * excess, 0.01f, 100.0f);
        m_pGammaOld[k] = gamma;
    }

    // Wiener gain and speech presence, the presence smoothed across frequency.
    const float floor = m_fGainFloor;
    for (INT k = b0; k < b1; ++k) {
        const float xi = m_pXi[k];
        float w = xi / (xi + 1.0f);
        if (m_bTwoInput) {
            w *= 1.0f - b[k];
        }
        m_pWiener[k] = w > floor ? w : floor;
        // m_pGammaOld already holds this frame's ratio here, and w is the gain before the floor.
        const float v = m_pGammaOld[k] * w;
        const float q = m_pAbsence[k];
        // The first term is at least 0.01 and the factor of the exponential at most 100, so an
        // exponential below 4e-12 no longer moves the sum: past 30 it is left out, which gives
        // the same sum without the slow, underflowing exponentials of large arguments.
        const float e = v < 30.0f ? std::exp(-v) : 0.0f;
        const float den = 1.0f - q + (xi + 1.0f) * q * e;
        m_pScratch[k] = (1.0f - q) / (den > 0.01f ? den : 0.01f);
    }
    // A separate pass, because each bin needs the unsmoothed values of both neighbours. The two
    // edge bins keep their own value, as the scratch array isn't filled outside the band.
    for (INT k = b0; k < b1; ++k) {
        m_pPresence[k] = k == b0 || k == b1 - 1 ? m_pScratch[k]
                                                : 0.2f * m_pScratch[k - 1] + 0.6f * m_pScratch[k] +
                                                      0.2f * m_pScratch[k + 1];
    }

    // The gains.
    for (INT k = 0; k < b0 && k < m_nBins; ++k) {
        m_pGain[k] = floor;
    }
    for (INT k = b0; k < b1; ++k) {
        const float g = m_pPresence[k] * m_pWiener[k];
        // The product can fall below the floor though the Wiener gain alone doesn't: 0.5 * 0.15
        // with a floor of 0.1 gives 0.1.
        m_pGain[k] = g > floor ? g : floor;
    }
    PostGain();
}
