/*
 * Forms two opposed differential beams from a microphone pair, compares their band energies to
 * decide whether the adaptive filter may learn, and applies a spectral gain to the cleaned block.
 * For one block the order matters: FormReference fills the two beams, UpdateAdaptMask transforms
 * them and leaves the reference power, and PostFilter uses that power as its noise estimate.
 * Spectrum serves three streams through the same m_pRe and m_pIm, so a result there lasts until
 * its next call. Delay histories, smoothed powers and the overlap carry over between blocks.
 */
#include "driver/voice/beam/EndFireBeamformer.h"
#include "driver/voice/dsp/SpectrumBins.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagEndFire = HX_TAG("TDEF");
constexpr float kMaxSpacingMm = 1000.0f;

}  // namespace

CEndFireBeamformer::CEndFireBeamformer(CVoiceToolbox& tools, int rate, float filterMs,
                                       float frameMs, float hopMs, int halfRate, float spacingMm,
                                       float fullScale)
    : CMicArrayModule(tools, rate, filterMs, frameMs, hopMs, halfRate, fullScale),
      m_Spacing(spacingMm) {
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base) {
        return;
    }
    const int r = GetWorkingRate();
    const int h = GetBlockLength();
    const int n = GetWindowLength();
    const int o = GetOverlap();
    const int k = GetBinCount();
    // For a 16 ms filter both branches give 64 samples, half of 128 taps at 8 kHz and a quarter of
    // 256 at 16 kHz.
    m_PrimaryDelay = r == 8000 ? int(filterMs * 8000.0f / 1000.0f * 0.5f)
                               : int(float(r) * filterMs / 1000.0f * 0.25f);
    Filter()->SetParams(0.2f, 1.0f, 1);
    m_pGain = VoicePoolNew<CBandRatioGain>(kTagEndFire, frameMs, hopMs, r);
    if (m_pGain && m_pGain->IsReady()) {
        m_pGain->SetParams(0.8f, 1.5f, 0.04f);
        m_pGain->SetTrackerParams(1, 64.0f, 0.1f);
    }
    // The overlap-add needs 0 < O <= H; the primary delay line holds at most one block.
    if (o <= 0 || o > h || m_PrimaryDelay < 0 || m_PrimaryDelay > h) {
        return;
    }
    // Has to equal the total handed out by take() below; Reset clears exactly this length.
    m_WorkLength = 4 * o + 6 * k + h + 3 * n + m_PrimaryDelay + 2 * kBands;
    m_pWork = VoicePoolFloats(SIZE_T(m_WorkLength), kTagEndFire);
    const bool delayReady = SetupDelay();
    if (!m_pWork || !m_pGain || !m_pGain->IsReady() || m_pGain->GetWindowLength() != n ||
        !delayReady || !tools.PrepareFft(n)) {
        return;
    }
    float* p = m_pWork;
    auto take = [&p](int count) {
        float* q = p;
        p += count;
        return q;
    };
    m_pPostHistory = take(o);
    m_pRefHistory = take(o);
    m_pFrontHistory = take(o);
    m_pOverlap = take(o);
    m_pOutPower = take(k);
    m_pRefPower = take(k);
    m_pFrontPower = take(k);
    m_pRefSmooth = take(k);
    m_pFrontSmooth = take(k);
    m_pPostGain = take(k);
    m_pFront = take(h);
    m_pWindow = take(n);
    m_pRe = take(n);
    m_pIm = take(n);
    m_pPrimaryLine = take(m_PrimaryDelay);
    m_pBandSums = take(2 * kBands);
    Reset();
    m_Ready = 1;
}

CEndFireBeamformer::~CEndFireBeamformer() {
    VoicePoolDelete(m_pGain);
    VoicePoolFree(m_pWork);
    VoicePoolDelete(m_pLine[0]);
    VoicePoolDelete(m_pLine[1]);
    VoicePoolFree(m_pHistory);
}

// At 16 kHz a spacing of 64 mm gives 2.99 samples, within 0.15 of 3, so plain sample shifts are
// enough. A spacing of 100 mm gives 4.68 samples, 0.32 away from 5, and needs the two fractional
// lines. What was allocated before a failure stays in the members for the destructor to release.
bool CEndFireBeamformer::SetupDelay() {
    const int r = GetWorkingRate();
    const int h = GetBlockLength();
    // A spacing the array cannot have (negative, not a number, or a delay beyond one block)
    // leaves the beamformer unstarted rather than sizing its lines from it.
    if (!(m_Spacing >= 0.0f && m_Spacing <= kMaxSpacingMm)) {
        return false;
    }
    m_DelayF = float(double(float(r) * m_Spacing) / 1000.0 / double(kSpeedOfSound));
    m_Delay = int(m_DelayF + 0.5f);
    if (m_Delay > h) {
        return false;
    }
    if (std::fabs(m_DelayF - float(m_Delay)) > kFractionalLimit) {
        m_Fractional = 1;
        for (CFracDelayLine*& line : m_pLine) {
            line = VoicePoolNew<CFracDelayLine>(kTagEndFire, m_DelayF, kLineOrder, h);
            if (!line || !line->IsReady()) {
                return false;
            }
        }
        m_HistoryLength = kLineHistory;
    } else {
        m_HistoryLength = m_Delay;
    }
    // A whole delay of 0 needs no history; FormReference then works with null history pointers
    // that it does not read.
    if (m_HistoryLength > 0) {
        m_pHistory = VoicePoolFloats(2 * SIZE_T(m_HistoryLength), kTagEndFire);
        if (!m_pHistory) {
            return false;
        }
    }
    m_DelayReady = 1;
    return true;
}

void CEndFireBeamformer::Reset() {
    if (!m_pWork) {
        return;
    }
    VecZero(m_pWork, m_WorkLength);
    SqrtHannEdges(m_pWindow, GetOverlap(), GetWindowLength());
    m_SmoothingFactor = kSmoothing;
    const int n = GetWindowLength();
    const int r = GetWorkingRate();
    const double edges[kBands + 1] = {500.0, 1500.0, 2500.0, 3500.0};
    for (int i = 0; i <= kBands; ++i) {
        // The edges are used as inclusive upper limits, so they are clamped to the last bin, K -
        // 1. Where a low rate clamps two neighbouring edges to the same bin, the band between them
        // is empty and its sums stay 0.
        const int b = SpectrumBinOf(n, edges[i], r);
        m_BandEdge[i] = b < GetBinCount() ? b : GetBinCount() - 1;
    }
    SetSensitivity(0);
}

// The higher threshold keeps adaptation running at stronger front beams: a front-to-reference
// ratio of 3 freezes it at 2.0 but not at 4.0.
void CEndFireBeamformer::SetSensitivity(int value) {
    m_Threshold = value == 0 ? 2.0f : 4.0f;
}

// Changes the gain estimator's three parameters and leaves its tracker settings and the adaptation
// threshold as they are.
void CEndFireBeamformer::SetCriteria(int criterion) {
    if (!m_pGain) {
        return;
    }
    if (criterion == 0) {
        m_pGain->SetParams(0.5f, 1.2f, 0.03f);
    } else if (criterion == 2) {
        m_pGain->SetParams(1.0f, 2.0f, 0.05f);
    } else {
        m_pGain->SetParams(0.8f, 1.5f, 0.04f);
    }
}

void CEndFireBeamformer::DelayPrimary(float* x1, float* x2, int n) {
    const int d = m_PrimaryDelay;
    for (int i = 0; i < n; ++i) {
        m_pPrimary[i] = i < d ? m_pPrimaryLine[i] : x1[i - d];
    }
    VecCopy(m_pPrimaryLine, x1 + n - d, d);
}

// Both beams come from the same pair of samples with the roles of the microphones swapped. The
// histories hold the last samples of the previous block, so the delayed reads run on across the
// block edge; n has to be at least the history length.
void CEndFireBeamformer::FormReference(float* x1, float* x2, int n) {
    CalibrateMics(x1, x2, n, 0);
    const int hl = m_HistoryLength;
    float* h1 = m_pHistory;
    float* h2 = m_pHistory ? m_pHistory + hl : nullptr;
    if (!m_Fractional) {
        // reference = x2 - x1 delayed by D (null towards the talker), front = x1 - x2 delayed.
        const int d = m_Delay;
        for (int i = 0; i < n; ++i) {
            const float x1d = i < d ? h1[i] : x1[i - d];
            const float x2d = i < d ? h2[i] : x2[i - d];
            m_pReference[i] = x2[i] - x1d;
            m_pFront[i] = x1[i] - x2d;
        }
    } else {
        // Each line delays its microphone by its whole-sample latency plus the fraction; the
        // other microphone is delayed by that latency less the whole part of the delay, so the
        // beams realise the whole inter-microphone delay.
        m_pLine[0]->Process(x1, n);
        m_pLine[1]->Process(x2, n);
        const float* f1 = m_pLine[0]->Output();
        const float* f2 = m_pLine[1]->Output();
        const int whole = m_pLine[0]->GetWhole();
        // For a delay of 4.68 samples with a whole part of 4, a is 10 - 4 = 6: the line's output
        // is 10.68 samples late and the other microphone 6, which leaves 4.68 between them. The
        // first a reads come from the end of the history.
        const int a = whole < kLineHistory ? kLineHistory - whole : 0;
        for (int i = 0; i < n; ++i) {
            const float x1a = i < a ? h1[hl - a + i] : x1[i - a];
            const float x2a = i < a ? h2[hl - a + i] : x2[i - a];
            m_pReference[i] = x2a - f1[i];
            m_pFront[i] = x1a - f2[i];
        }
    }
    // Saved after the loops, because they still read the previous block's samples from here.
    if (hl > 0) {
        VecCopy(h1, x1 + n - hl, hl);
        VecCopy(h2, x2 + n - hl, hl);
    }
}

// The history is saved before the window is applied, so the next frame starts from unwindowed
// samples. Each stream needs its own history buffer, or the frames of the beams and the output
// would mix.
bool CEndFireBeamformer::Spectrum(float* history, const float* block, float* power) {
    const int n = GetWindowLength();
    const int o = GetOverlap();
    const int h = GetBlockLength();
    VecCopy(m_pRe, history, o);
    VecCopy(m_pRe + o, block, h);
    VecCopy(history, m_pRe + n - o, o);
    VecMulInPlace(m_pWindow, m_pRe, n);
    if (!Tools().RealFft(m_pRe, m_pIm, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return false;
    }
    VecPower(m_pRe, m_pIm, power, GetBinCount());
    return true;
}

void CEndFireBeamformer::UpdateAdaptMask(float* x1, float* x2, int n) {
    const int k = GetBinCount();
    // When a transform fails, m_pGains and the smoothed powers keep what they held before.
    if (!Spectrum(m_pRefHistory, m_pReference, m_pRefPower) ||
        !Spectrum(m_pFrontHistory, m_pFront, m_pFrontPower)) {
        return;
    }
    // With a factor of 0.7 a power that jumps from 0 to P reads 0.3 P after one block and 0.51 P
    // after two, so a short burst moves the decision less.
    const float a = m_SmoothingFactor;
    for (int i = 0; i < k; ++i) {
        m_pRefSmooth[i] = a * m_pRefSmooth[i] + (1.0f - a) * m_pRefPower[i];
        m_pFrontSmooth[i] = a * m_pFrontSmooth[i] + (1.0f - a) * m_pFrontPower[i];
    }
    // Bands 500-1500, 1500-2500 and 2500-3500 Hz, each edge bin in the lower band.
    const float t = GetEnergyThreshold();
    float decision = 0.0f;
    for (int b = 0; b < kBands; ++b) {
        const int from = b == 0 ? m_BandEdge[0] : m_BandEdge[b] + 1;
        float front = 0.0f;
        float ref = 0.0f;
        for (int i = from; i <= m_BandEdge[b + 1]; ++i) {
            front += m_pFrontSmooth[i];
            ref += m_pRefSmooth[i];
        }
        m_pBandSums[2 * b] = front;
        m_pBandSums[2 * b + 1] = ref;
        // The threshold stands in for a weaker reference, so a nearly silent reference can't blow
        // up the ratio.
        const float ratio = front / (ref > t ? ref : t);
        // The largest band ratio decides, so a talker who is strong in one band is enough to stop
        // adaptation.
        decision = ratio > decision ? ratio : decision;
    }
    m_Decision = decision;
    // Adapt only while no band shows the talker above the threshold.
    const float mask = m_Threshold > decision ? 1.0f : 0.0f;
    for (int i = 0; i < n; ++i) {
        m_pGains[i] = mask;
    }
}

// Filters output in place and returns it O samples late, since the frame begins with the previous
// block's tail. The noise estimate is the unsmoothed reference power of this block. After a failed
// transform the block stays unfiltered.
void CEndFireBeamformer::PostFilter(float* output, const float* estimate, const float* reference,
                                    int count) {
    const int n = GetWindowLength();
    const int h = GetBlockLength();
    const int o = GetOverlap();
    const int k = GetBinCount();
    if (!Spectrum(m_pPostHistory, output, m_pOutPower)) {
        return;
    }
    m_pGain->Update(m_pOutPower, m_pRefPower);
    m_pGain->GetGains(m_pPostGain);
    VecMulInPlace(m_pPostGain, m_pRe, k);
    VecMulInPlace(m_pPostGain, m_pIm, k);
    // The gains cover the K lower bins; the upper ones are rebuilt as complex conjugates so that
    // the inverse transform is real. With N = 512, bin 257 mirrors bin 255.
    for (int j = k; j < n; ++j) {
        m_pRe[j] = m_pRe[n - j];
        m_pIm[j] = -m_pIm[n - j];
    }
    if (!Tools().InverseFft(m_pRe, m_pIm, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    VecMulInPlace(m_pWindow, m_pRe, n);
    // The first O samples add the previous frame's tail, the middle is copied, and the last O
    // samples wait in m_pOverlap for the next block.
    VecAdd(m_pRe, m_pOverlap, output, o);
    if (h > o) {
        VecCopy(output + o, m_pRe + o, h - o);
    }
    VecCopy(m_pOverlap, m_pRe + h, o);
}
