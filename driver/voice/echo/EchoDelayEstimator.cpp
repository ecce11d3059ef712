/*
 * Finds the echo's delay from pairs of 16 ms blocks. Push filters and decimates each pair into two
 * analysis buffers, and the sixteenth call runs Analyse within that same call. Analyse gates on
 * level, scores the short lags by correlation, takes the delay from a phase transform and hands it
 * to AcceptEstimate, which sorts it into the in-range or the outside list. Nine entries fix a
 * list's median, and it then stays until Reset. The tail of the reference is carried from one
 * analysis to the next, so blocks must arrive without gaps.
 */
#include "driver/voice/echo/EchoDelayEstimator.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagEstimator = HX_TAG("ESTD");

// Band-passes of about 880..1720 Hz (800..1720 Hz at 8000 Hz) that keep the 4000 Hz samples
// free of aliased energy.
const float kBand16kB[] = {0.019572055f,  -0.12315692f, 0.343081921f, -0.530912459f,
                           0.42737484f,   0.0f,         -0.42737484f, 0.530912459f,
                           -0.343081921f, 0.12315692f,  -0.019572055f};
const float kBand16kA[] = {1.0f,          -7.790616512f,  28.082798004f, -61.602321625f,
                           90.992614746f, -94.521743774f, 69.918167114f, -36.370063782f,
                           12.738883972f, -2.715446949f,  0.267941713f};
const float kBand8kB[] = {0.063689359f,  -0.151372313f, 0.165119037f,  -0.189005226f, 0.229024634f,
                          -0.189005226f, 0.165119037f,  -0.151372313f, 0.063689359f};
const float kBand8kA[] = {1.0f,          -3.508910894f, 6.65546608f,   -8.334204674f, 7.543301582f,
                          -4.911332607f, 2.283894062f,  -0.697424591f, 0.120113246f};

// Returns null when the allocation or Init fails, with nothing left allocated. Any rate but 16000
// gets the 8000 Hz set, so the caller must have checked the rate.
voice_dsp::CIirFilter* MakeBandPass(int rate) {
    voice_dsp::CIirFilter* f = VoicePoolNew<voice_dsp::CIirFilter>(kTagEstimator);
    if (!f) {
        return nullptr;
    }
    const bool ok =
        rate == 16000 ? f->Init(kBand16kB, 11, kBand16kA, 11) : f->Init(kBand8kB, 9, kBand8kA, 9);
    if (!ok) {
        VoicePoolDelete(f);
        return nullptr;
    }
    return f;
}
}  // namespace

CEchoDelayEstimator::CEchoDelayEstimator(CVoiceToolbox& tools, int inputRate, float fullScale)
    : m_Tools(tools), m_InputRate(inputRate), m_FullScale(fullScale) {
    // The band-pass sets exist for 16000 and 8000 Hz; 4000 Hz needs none.
    if (inputRate != 4000 && inputRate != 8000 && inputRate != 16000) {
        return;
    }
    // At 16000 Hz the factor is 4 and a block has 256 samples, which decimate to the 64 of
    // kBlockSamples; at 8000 Hz it is 2 and 128.
    m_Factor = inputRate / kAnalysisRate;
    m_BlockLength = int(inputRate * 16 / 1000.0 + 0.5);
    bool ok = true;
    if (m_Factor > 1) {
        m_pRefFilter = MakeBandPass(inputRate);
        m_pMicFilter = MakeBandPass(inputRate);
        ok = m_pRefFilter && m_pMicFilter;
    }
    // This sum must match the take() calls below one for one; a buffer added there without its
    // size here would run past the allocation.
    const SIZE_T total = 2 * SIZE_T(m_BlockLength) + 2 * kLength + (kLags + kLength) + kCoarseLags +
                         6 * SIZE_T(kFftSize) + 2 * kBins + kLength;
    m_pBlock = VoicePoolFloats(total, kTagEstimator);
    ok = ok && m_pBlock && m_Tools.PrepareFft(kFftSize);
    if (!ok) {
        return;
    }
    float* p = m_pBlock;
    auto take = [&p](SIZE_T n) {
        float* q = p;
        p += n;
        return q;
    };
    m_pRefBlock = take(m_BlockLength);
    m_pMicBlock = take(m_BlockLength);
    m_pRef = take(kLength);
    m_pMic = take(kLength);
    m_pHistory = take(kLags + kLength);
    m_pCoarse = take(kCoarseLags);
    m_pRefRe = take(kFftSize);
    m_pRefIm = take(kFftSize);
    m_pMicRe = take(kFftSize);
    m_pMicIm = take(kFftSize);
    m_pCrossRe = take(kFftSize);
    m_pCrossIm = take(kFftSize);
    m_pRefPower = take(kBins);
    m_pMicPower = take(kBins);
    m_pWindow = take(kLength);
    Reset();
    m_Ready = 1;
}

CEchoDelayEstimator::~CEchoDelayEstimator() {
    VoicePoolDelete(m_pRefFilter);
    VoicePoolDelete(m_pMicFilter);
    VoicePoolFree(m_pBlock);
}

void CEchoDelayEstimator::Reset() {
    // Both limits scale with full scale squared because they are compared with powers. The level
    // threshold is a mean square 60 dB below full scale: for 32768 about 1074, an RMS near 33.
    m_Floor = m_FullScale * m_FullScale * 1.0e-10f;
    m_LevelThreshold = m_FullScale * m_FullScale * 1.0e-6f;
    m_Threshold = kCoarseThreshold;
    m_Median = 0.0f;
    m_EstimateCount = 0;
    m_OutsideMedian = 0.0f;
    m_OutsideCount = 0;
    m_BlockCounter = 0;
    m_WritePos = 0;
    m_CoarseScore = 0.0f;
    m_Analyses = 0;
    // m_Outside needs no clearing: its values are read only once nine new ones have overwritten
    // it.
    for (float& e : m_Estimates) {
        e = 0.0f;
    }
    if (!m_pBlock) {
        return;
    }
    VecZero(m_pRef, kLength);
    VecZero(m_pMic, kLength);
    VecZero(m_pHistory, kLags + kLength);
    VecZero(m_pCoarse, kCoarseLags);
    HannWindow(m_pWindow, kLength);
    // The band-pass states carry on: their transient is a few ms against 256 ms of analysis, and
    // a reset never allocates.
}

// Until the object is ready, or when a pointer is null, the block is dropped and the current
// median returned. A result of 0.0 can mean either no median yet or a measured delay of zero.
float CEchoDelayEstimator::Push(const float* reference, const float* microphone) {
    if (!m_Ready || !reference || !microphone) {
        return m_Median;
    }
    if (m_Factor > 1) {
        m_pRefFilter->Filter(const_cast<float*>(reference), m_BlockLength, m_pRefBlock);
        m_pMicFilter->Filter(const_cast<float*>(microphone), m_BlockLength, m_pMicBlock);
        for (int i = 0; i < kBlockSamples; ++i) {
            m_pRef[m_WritePos + i] = m_pRefBlock[i * m_Factor];
            m_pMic[m_WritePos + i] = m_pMicBlock[i * m_Factor];
        }
    } else {
        VecCopy(m_pRef + m_WritePos, reference, kBlockSamples);
        VecCopy(m_pMic + m_WritePos, microphone, kBlockSamples);
    }
    m_WritePos += kBlockSamples;
    if (++m_BlockCounter == kBlocks) {
        m_BlockCounter = 0;
        m_WritePos = 0;
        Analyse();
    }
    return m_Median;
}

namespace {

// The fifth of nine values, by exchange sort of a copy.
float MedianOfNine(const float* values) {
    float sorted[CEchoDelayEstimator::kEstimates];
    for (int i = 0; i < CEchoDelayEstimator::kEstimates; ++i) {
        sorted[i] = values[i];
    }
    for (int i = 0; i < CEchoDelayEstimator::kEstimates; ++i) {
        for (int j = i + 1; j < CEchoDelayEstimator::kEstimates; ++j) {
            if (sorted[j] < sorted[i]) {
                const float t = sorted[i];
                sorted[i] = sorted[j];
                sorted[j] = t;
            }
        }
    }
    return sorted[CEchoDelayEstimator::kEstimates / 2];
}

}  // namespace

// The return value tells only whether the in-range list took the value: a delay kept in the
// outside list still returns false. Exactly 32 ms counts as in range; negative values and NaN are
// discarded, NaN because the negated comparison catches it.
bool CEchoDelayEstimator::AcceptEstimate(float ms) {
    if (ms > kMaxDelayMs) {
        // Beyond the range: kept apart, so the owner learns where the echo is.
        if (m_OutsideCount >= kEstimates) {
            return false;
        }
        m_Outside[m_OutsideCount++] = ms;
        if (m_OutsideCount == kEstimates) {
            m_OutsideMedian = MedianOfNine(m_Outside);
        }
        return false;
    }
    if (m_EstimateCount >= kEstimates || !(ms >= kMinDelayMs)) {
        return false;
    }
    m_Estimates[m_EstimateCount++] = ms;
    if (m_EstimateCount == kEstimates) {
        m_Median = MedianOfNine(m_Estimates);
    }
    return true;
}

bool CEchoDelayEstimator::Transform(float* re, float* im) {
    return m_Tools.RealFft(re, im, kFftSize);
}

void CEchoDelayEstimator::Analyse() {
    ++m_Analyses;
    m_CoarseScore = 0.0f;
    const float* r = m_pRef;
    const float* m = m_pMic;
    float* h = m_pHistory;
    const bool loud = VecEnergy(r, kLength) / float(kLength) >= m_LevelThreshold;
    // Once nine in-range estimates exist the costly part is skipped, so the outside list stops
    // growing as well.
    if (loud && m_EstimateCount < kEstimates) {
        // h: the last kLags samples of the previous reference, then this one; lag i pairs the
        // microphone with the reference (kLags - i) samples earlier, down to 0 at i = kLags.
        VecCopy(h + kLags, r, kLength);
        float best = 0.0f;
        for (int i = 0; i < kCoarseLags; ++i) {
            double sum = 0.0;
            double abs = 0.0;
            for (int k = 0; k < kLength; ++k) {
                const double p = double(h[i + k]) * m[k];
                sum += p;
                abs += std::fabs(p);
            }
            // The score runs from 0 to 1 whatever the signal level, and the absolute value lets an
            // inverted echo score as well. Products summing to +17 and -3 give 14/20 = 0.7, just
            // about the threshold. The floor prevents a division by zero on silence.
            const double c = std::fabs(sum) / (abs > m_Floor ? abs : double(m_Floor));
            m_pCoarse[i] = float(c);
            if (m_pCoarse[i] > best) {
                best = m_pCoarse[i];
            }
        }
        m_CoarseScore = best;
        // A strong coarse score measures the delay; a weak one may mean an echo beyond the
        // coarse lags, which only a clear phase-transform peak past the range reports.
        float ms = 0.0f;
        float peak = 0.0f;
        if (PhaseTransformDelay(&ms, &peak)) {
            if (best >= m_Threshold) {
                AcceptEstimate(ms);
            } else if (ms > kMaxDelayMs && peak >= kOutsidePeak) {
                AcceptEstimate(ms);
            }
        }
    }
    // Done after quiet analyses too, since the next one needs the 128 reference samples that
    // directly precede its own; skipping it would pair the microphone with stale history.
    VecCopy(h, r + kLength - kLags, kLags);
}

// Multiplies the microphone spectrum by the conjugate of the reference spectrum, keeps the phase
// and transforms back, so the peak's position is the lag between the two. False when a transform
// fails; the outputs are then not written.
bool CEchoDelayEstimator::PhaseTransformDelay(float* ms, float* peakOut) {
    const float* h = m_pHistory;
    VecMul(m_pMic, m_pWindow, m_pMicRe, kLength);
    VecMul(h, m_pWindow, m_pRefRe, kLength);
    if (!Transform(m_pMicRe, m_pMicIm) || !Transform(m_pRefRe, m_pRefIm)) {
        return false;
    }
    VecPower(m_pMicRe, m_pMicIm, m_pMicPower, kBins);
    VecPower(m_pRefRe, m_pRefIm, m_pRefPower, kBins);
    // Phase transform: the cross-spectrum reduced to its phase.
    for (int k = 0; k < kBins; ++k) {
        const float re = m_pMicRe[k] * m_pRefRe[k] + m_pMicIm[k] * m_pRefIm[k];
        const float im = m_pMicIm[k] * m_pRefRe[k] - m_pRefIm[k] * m_pMicRe[k];
        float mag = std::sqrt(m_pMicPower[k] * m_pRefPower[k]);
        // Bins with almost no power are divided by the floor instead, so they stay small rather
        // than counting as much as bins that carry signal.
        if (!(mag >= m_Floor)) {
            mag = m_Floor;
        }
        m_pCrossRe[k] = re / mag;
        m_pCrossIm[k] = im / mag;
    }
    // The upper half is the mirrored conjugate of the lower, bin 513 from bin 511, which makes the
    // inverse transform real; the peak search reads only the real part.
    for (int k = kBins; k < kFftSize; ++k) {
        m_pCrossRe[k] = m_pCrossRe[kFftSize - k];
        m_pCrossIm[k] = -m_pCrossIm[kFftSize - k];
    }
    if (!m_Tools.InverseFft(m_pCrossRe, m_pCrossIm, kFftSize)) {
        return false;
    }
    int index = 0;
    float peak = -1.0f;
    for (int k = 0; k < kFftSize; ++k) {
        const float a = std::fabs(m_pCrossRe[k]);
        if (a > peak) {
            peak = a;
            index = k;
        }
    }
    // The result is circular, so the upper half holds negative lags. An echo 40 samples late peaks
    // at index 936, lag -88 or -22 ms, and adding the 32 ms head start of the history gives 10 ms.
    // The lags from -512 to 511 thus cover -96 to 159.75 ms.
    const int lag = index >= kFftSize / 2 ? index - kFftSize : index;
    // The one group starts kLags samples (32 ms) before the microphone.
    *ms = float(lag) * 1000.0f / float(kAnalysisRate) + float(kGroups - 0) * kGroupOffsetMs;
    *peakOut = peak;
    return true;
}
