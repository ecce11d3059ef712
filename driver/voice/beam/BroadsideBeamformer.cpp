/*
 * Cleans a two-microphone signal block by block: the first microphone, delayed, is the primary,
 * the difference of the two is the noise reference, and the cleaned block then passes a spectral
 * gain and a broadband gain. UpdateAdaptMask leaves the difference power, the microphone power and
 * the coherence weight that PostFilter and ApplyResidualGain read, so it has to run before
 * PostFilter on the same block. The delay line, the overlap and the smoothed gain carry over from
 * block to block until Reset.
 */
#include "driver/voice/beam/BroadsideBeamformer.h"
#include "driver/voice/dsp/SpectrumBins.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagBroadside = HX_TAG("TDBS");

}  // namespace

CBroadsideBeamformer::CBroadsideBeamformer(CVoiceToolbox& tools, int rate, float filterMs,
                                           float frameMs, float hopMs, int halfRate,
                                           float fullScale)
    : CMicArrayModule(tools, rate, filterMs, frameMs, hopMs, halfRate, fullScale) {
    // The base class may already have raised m_Ready; lowering it keeps the object unready through
    // the early returns until the last line raises it again.
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base) {
        return;
    }
    const int r = GetWorkingRate();
    const int h = int(float(r) * hopMs / 1000.0f + 0.5f);
    const int n = GetWindowLength();
    const int o = n - h;
    const int k = GetBinCount();
    m_PrimaryDelay = int(float(r) * filterMs / 1000.0f * 0.25f);
    Filter()->SetParams(0.5f, 4.0f, 1);
    m_pGain = VoicePoolNew<CBandRatioGain>(kTagBroadside, frameMs, hopMs, r);
    if (m_pGain && m_pGain->IsReady()) {
        m_pGain->SetTrackerParams(1, 32.0f, 0.1f);
        m_pGain->SetParams(1.0f, 2.0f, 0.04f);
        m_pGain->SetMode(0);
    }
    // Together with the calls on m_pGain above, these values repeat the default branch of
    // SetCriteria; change both together.
    m_ResidualOn = 1;
    m_Attenuation = 0.15f;
    m_Release = 0.985f;
    m_RatioLimit = 0.31622776f;
    m_CoherenceLimit = 1.1f;
    m_LevelFloor = fullScale * fullScale * 5.0e-5f;
    // The overlap-add needs 0 < O <= H; the primary delay line holds at most one block.
    if (h != GetBlockLength() || o <= 0 || o > h || m_PrimaryDelay < 0 || m_PrimaryDelay > h) {
        return;
    }
    // The sum has to match the take() calls below: two slices of O, three of K, three of N and the
    // delay line. A slice added without its term here would run past the block.
    m_WorkLength = 2 * o + 3 * k + 3 * n + m_PrimaryDelay;
    m_pWork = VoicePoolFloats(SIZE_T(m_WorkLength), kTagBroadside);
    m_pMicPower = VoicePoolFloats(SIZE_T(k), kTagBroadside);
    m_pTable = VoicePoolFloats(SIZE_T(k), kTagBroadside);
    // The delay estimator's spectra are compared bin by bin with this class's own, so both need
    // the same K.
    if (!m_pWork || !m_pMicPower || !m_pTable || !m_pGain || !m_pGain->IsReady() ||
        m_pGain->GetWindowLength() != n || DelayEstimator()->GetBinCount() != k ||
        !tools.PrepareFft(n)) {
        return;
    }
    float* p = m_pWork;
    auto take = [&p](int count) {
        float* q = p;
        p += count;
        return q;
    };
    m_pHistory = take(o);
    m_pOverlap = take(o);
    m_pOutPower = take(k);
    m_pDiffPower = take(k);
    m_pPostGain = take(k);
    m_pWindow = take(n);
    m_pRe = take(n);
    m_pIm = take(n);
    m_pPrimaryLine = take(m_PrimaryDelay);
    Reset();
    m_Ready = 1;
}

CBroadsideBeamformer::~CBroadsideBeamformer() {
    VoicePoolDelete(m_pGain);
    VoicePoolFree(m_pWork);
    VoicePoolFree(m_pTable);
    VoicePoolFree(m_pMicPower);
}

void CBroadsideBeamformer::Reset() {
    if (!m_pWork) {
        return;
    }
    const int n = GetWindowLength();
    const int r = GetWorkingRate();
    VecZero(m_pWork, m_WorkLength);
    SqrtHannEdges(m_pWindow, GetOverlap(), n);
    SetSensitivity(0);
    m_Emphasis = 0.0f;
    m_Bin500 = SpectrumBinOf(n, 500.0, r);
    m_Bin700 = SpectrumBinOf(n, 700.0, r);
    m_Bin3000 = SpectrumBinOf(n, 3000.0, r);
    if (m_Bin3000 > GetBinCount()) {
        m_Bin3000 = GetBinCount();
    }
    // The real part of the normalised cross-spectrum of a source on the array axis whose
    // acoustic delay between the microphones is 1 / 14000 s.
    VecZero(m_pTable, GetBinCount());
    // The angle is 2 pi f / 14000, so the table falls from about 0.97 at 500 Hz to about 0.22 at
    // 3000 Hz.
    for (int i = m_Bin500; i < m_Bin3000; ++i) {
        m_pTable[i] = float(std::cos(double(i) * 2.0 * M_PI * double(r) / double(n) * 0.5 /
                                     double(kEndFireDelayHz)));
    }
    m_ResidualGain = 0.01f;
    m_Weight = 1.0f;
}

// At 16 kHz the span is 2.29 samples: 0 gives a window of +-1.14 samples, other values +-0.76,
// which lets adaptation run for sources nearer the front.
void CBroadsideBeamformer::SetSensitivity(int value) {
    const float span = float(GetWorkingRate()) / kEndFireDelayHz;
    m_Look = value == 0 ? span * 0.5f : span / 3.0f;
}

void CBroadsideBeamformer::SetCriteria(int criterion) {
    if (!m_pGain) {
        return;
    }
    m_pGain->SetTrackerParams(1, 32.0f, 0.1f);
    if (criterion == 0) {
        m_ResidualOn = 0;
        m_pGain->SetParams(0.6f, 1.8f, 0.03f);
        m_pGain->SetMode(0);
        return;
    }
    m_ResidualOn = 1;
    m_pGain->SetParams(1.0f, 2.0f, 0.04f);
    if (criterion == 2) {
        m_pGain->SetMode(1);
        m_Attenuation = 0.1f;
        m_Release = 0.97f;
        m_RatioLimit = 0.39810717f;
        m_CoherenceLimit = 1.4f;
    } else {
        m_pGain->SetMode(0);
        m_Attenuation = 0.15f;
        m_Release = 0.985f;
        m_RatioLimit = 0.31622776f;
        m_CoherenceLimit = 1.1f;
    }
}

// With a delay of 64 and n = 160, outputs 0 to 63 come from the saved line and 64 to 159 from
// x1[0] to x1[95]; x1[96] to x1[159] are then saved. This needs n to be at least the delay.
void CBroadsideBeamformer::DelayPrimary(float* x1, float* x2, int n) {
    CalibrateMics(x1, x2, n, 1);
    const int d = m_PrimaryDelay;
    for (int i = 0; i < n; ++i) {
        m_pPrimary[i] = i < d ? m_pPrimaryLine[i] : x1[i - d];
    }
    VecCopy(m_pPrimaryLine, x1 + n - d, d);
}

// Subtracting half of the previous difference halves a constant difference and raises one that
// alternates in sign by 1.5. m_Emphasis carries that previous sample across the block edge.
void CBroadsideBeamformer::FormReference(float* x1, float* x2, int n) {
    for (int i = 0; i < n; ++i) {
        const float d = x1[i] - x2[i];
        m_pReference[i] = d - 0.5f * m_Emphasis;
        m_Emphasis = d;
    }
}

void CBroadsideBeamformer::UpdateAdaptMask(float* x1, float* x2, int n) {
    CGccDelayEstimator* gcc = DelayEstimator();
    m_LastDelay = EstimateDelay(x1, x2);

    float c = 0.0f;
    if (VecEnergy(x1, n) > float(n) * m_LevelFloor) {
        const float* coherence = gcc->Coherence();
        for (int i = m_Bin500; i < m_Bin3000; ++i) {
            const float excess = coherence[i] - m_pTable[i];
            c += excess > 0.0f ? excess : 0.0f;
        }
    }
    // An excess sum of 5.5 gives 4.5 and so a mask of 1 / 4.5 = 0.22. A rise is taken at once, a
    // fall covers 5 % of the gap per block: from 13 with c = 1 the next weight is 12.4.
    c -= 1.0f;
    c = c < 1.0f ? 1.0f : (c > kMaxWeight ? kMaxWeight : c);
    m_Weight = c >= m_Weight ? c : kWeightSmoothing * c + (1.0f - kWeightSmoothing) * m_Weight;

    // No adaptation while the source is in the look direction.
    const float mask = (m_LastDelay > -m_Look && m_LastDelay < m_Look) ? 0.0f : 1.0f / m_Weight;
    for (int i = 0; i < n; ++i) {
        m_pGains[i] = mask;
    }

    const float* ar = gcc->Mic1Re();
    const float* ai = gcc->Mic1Im();
    const float* br = gcc->Mic2Re();
    const float* bi = gcc->Mic2Im();
    const bool second = GetCalibrationState() == kScaleFirst;
    for (int i = 0; i < GetBinCount(); ++i) {
        const float dr = ar[i] - br[i];
        const float di = ai[i] - bi[i];
        m_pDiffPower[i] = dr * dr + di * di;
        m_pMicPower[i] = second ? br[i] * br[i] + bi[i] * bi[i] : ar[i] * ar[i] + ai[i] * ai[i];
    }
}

// Works in place on output, which comes back O samples late because the frame starts with the
// history. If a transform fails, the block stays as it came in and the saved overlap is not
// replaced.
void CBroadsideBeamformer::PostFilter(float* output, const float* estimate, const float* reference,
                                      int count) {
    const int n = GetWindowLength();
    const int h = GetBlockLength();
    const int o = GetOverlap();
    const int k = GetBinCount();
    VecCopy(m_pRe, m_pHistory, o);
    VecCopy(m_pRe + o, output, h);
    VecCopy(m_pHistory, m_pRe + n - o, o);
    VecMulInPlace(m_pWindow, m_pRe, n);
    if (!Tools().RealFft(m_pRe, m_pIm, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    // The power is taken before the gains are applied, so ApplyResidualGain measures what the
    // canceller removed and not what this filter removes.
    VecPower(m_pRe, m_pIm, m_pOutPower, k);
    m_pGain->Update(m_pOutPower, m_pDiffPower);
    m_pGain->GetGains(m_pPostGain);
    VecMulInPlace(m_pPostGain, m_pRe, k);
    VecMulInPlace(m_pPostGain, m_pIm, k);
    for (int j = k; j < n; ++j) {
        m_pRe[j] = m_pRe[n - j];
        m_pIm[j] = -m_pIm[n - j];
    }
    if (!Tools().InverseFft(m_pRe, m_pIm, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    VecMulInPlace(m_pWindow, m_pRe, n);
    VecAdd(m_pRe, m_pOverlap, output, o);
    if (h > o) {
        VecCopy(output + o, m_pRe + o, h - o);
    }
    VecCopy(m_pOverlap, m_pRe + h, o);
    if (m_ResidualOn) {
        ApplyResidualGain(output, m_pOutPower, h);
    }
}

void CBroadsideBeamformer::ApplyResidualGain(float* block, const float* outputPower, int length) {
    if (!m_Ready || !block || !outputPower || length <= 0) {
        return;
    }
    const float floor = GetEnergyThreshold();
    float out = floor;
    float mic = floor;
    for (int i = m_Bin700; i < m_Bin3000; ++i) {
        out += outputPower[i];
        mic += m_pMicPower[i];
    }
    float r = out / mic;
    // Above the limit the block passes at 1.05; otherwise the power ratio itself is the gain.
    // Without coherence the default attenuation turns 1.05 into 0.1575.
    if (r > m_RatioLimit) {
        r = kPassRatio;
    }
    float smoothing = m_Release;
    if (m_CoherenceLimit >= m_Weight) {
        // No coherent talker.
        r *= m_Attenuation;
        smoothing = kAttackSmoothing;
    }
    // The gain rises at once but falls gradually: from 1.05 towards 0.1575 with a smoothing of
    // 0.8, the next gain is 0.8715.
    m_ResidualGain = r >= m_ResidualGain ? r : (1.0f - smoothing) * r + smoothing * m_ResidualGain;
    VecScale(block, m_ResidualGain, length);
}
