/*
 * Turns the band powers of the output and of a noise reference into suppression gains per bin.
 * Analyze of the base calls FirstUpdate, which runs both trackers and refreshes the SNR, then
 * SecondUpdate, which derives speech absence, gain, presence and the next noise estimate. GetGains
 * expands gain times presence to bins, restores harmonics and smooths over time and frequency. The
 * noise-only flag and the power buffer must hold this frame's values before GetGains, because the
 * harmonic stage reads both.
 */
#include "driver/voice/noise/SpeechSuppressor.h"
#include "driver/voice/dsp/SpectrumBins.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace {
constexpr ULONG kTagSuppressor = HX_TAG("HEA5");

// Band boundaries of the groups at 16000 Hz; 8000 Hz uses the first 18.
const int kGroupEdges[CSpeechSuppressor::kMaxGroups + 1] = {
    0, 3, 6, 9, 12, 16, 20, 24, 29, 34, 40, 47, 55, 64, 69, 75, 82, 91, 97, 106, 115, 125, 129};
constexpr float kGroupLowerBound = 2.0f;
constexpr int kGlobalFirstBand = 6;

}  // namespace

CSpeechSuppressor::CSpeechSuppressor(float frameMs, float hopMs, int rate)
    : CSuppressorBase(frameMs, rate) {
    if (!m_Started) {
        return;
    }
    // Cleared until the end of the constructor, so a failed allocation or a tracker with another
    // band count leaves the object not ready.
    m_Started = 0;
    m_pTrackA = VoicePoolNew<CMinStatTracker>(kTagSuppressor, 1, frameMs, hopMs, rate);
    m_pTrackB = VoicePoolNew<CMinStatTracker>(kTagSuppressor, 1, frameMs, hopMs, rate);
    const SIZE_T m = SIZE_T(m_Bands);
    const SIZE_T k = SIZE_T(m_Bins);
    // The sizes match the two pointer loops below, 11 band arrays and 7 bin arrays, with the pitch
    // scores last. A pointer added to a loop needs its factor raised here.
    m_pBuffers = VoicePoolFloats(11 * m + 7 * k + kCandidates, kTagSuppressor);
    if (!m_pTrackA || !m_pTrackA->IsReady() || m_pTrackA->GetBandCount() != m_Bands || !m_pTrackB ||
        !m_pTrackB->IsReady() || m_pTrackB->GetBandCount() != m_Bands || !m_pBuffers) {
        return;
    }
    float* p = m_pBuffers;
    for (float** a : {&m_pSy, &m_pSn, &m_pEy, &m_pEn, &m_pRatio, &m_pFloor, &m_pThreshold,
                      &m_pLowerBound, &m_pQ, &m_pWiener, &m_pBandScratch}) {
        *a = p;
        p += m;
    }
    for (float** a : {&m_pBinFloor, &m_pWork, &m_pSmoothedGain, &m_pPower, &m_pEnhanced, &m_pMask,
                      &m_pBinScratch}) {
        *a = p;
        p += k;
    }
    m_pScores = p;

    const CWarpedBandMap& map = *m_pMap;
    m_Band500 = map.BandOfFrequency(500.0f);
    m_Band2000 = map.BandOfFrequency(2000.0f);
    m_Band3400 = map.BandOfFrequency(3400.0f);
    m_Band4000 = map.BandOfFrequency(4000.0f);
    // 6000 Hz lies above half the rate at 8000 Hz, so the 3400 Hz band ends the smoothing there.
    m_Band6000 = rate == 16000 ? map.BandOfFrequency(6000.0f) : m_Band3400;
    m_Bin100 = SpectrumBinOf(m_Frame, 100.0, rate);
    m_Bin500 = SpectrumBinOf(m_Frame, 500.0, rate);
    m_Bin2000 = 4 * m_Bin500;
    m_Bin4000 = SpectrumBinOf(m_Frame, 4000.0, rate);
    // At 8000 Hz, 4000 Hz is the very top of the spectrum; the limit keeps loops up to this bin
    // inside K.
    if (m_Bin4000 > m_Bins - 1) {
        m_Bin4000 = m_Bins - 1;
    }
    // At 8000 Hz the count equals kFirstGroup, so the group loops of EstimateGains do not run.
    m_Groups = rate == 16000 ? kMaxGroups : kFirstGroup;
    for (int g = 0; g <= m_Groups; ++g) {
        m_GroupEdge[g] = kGroupEdges[g] < m_Bands ? kGroupEdges[g] : m_Bands;
    }
    Reset();
    m_Started = 1;
}

CSpeechSuppressor::~CSpeechSuppressor() {
    VoicePoolDelete(m_pTrackA);
    VoicePoolDelete(m_pTrackB);
    VoicePoolFree(m_pBuffers);
}

int CSpeechSuppressor::GetBand(int which) const {
    switch (which) {
        case 0:
            return m_Band500;
        case 1:
            return m_Band2000;
        case 2:
            return m_Band3400;
        default:
            return m_Band6000;
    }
}

void CSpeechSuppressor::Reset() {
    CSuppressorBase::Reset();
    if (!m_pBuffers) {
        return;
    }
    // Until the canceller clears this flag, RestoreHarmonics returns before its pitch search.
    m_NoiseOnly = 1;
    m_Voiced = 0;
    for (int b = 0; b < m_Bands; ++b) {
        m_pFloor[b] = kGainFloor;
        m_pPresence[b] = 0.0f;
        m_pThreshold[b] = b <= m_Band500 ? 8.0f : (b < m_Band4000 ? 5.0f : 3.0f);
        m_pLowerBound[b] = b < m_Band3400 ? 3.0f : 2.0f;
    }
    // The bin floor is a copy of the band floor and must be expanded again if m_pFloor changes.
    m_pMap->Expand(m_pBinFloor, m_pFloor);
    VecZero(m_pWork, m_Bins);
    VecZero(m_pSmoothedGain, m_Bins);
    for (int g = 0; g < kMaxGroups; ++g) {
        m_GroupThreshold[g] = g <= 4 ? 8.0f : (g <= 17 ? 6.0f : 3.0f);
        m_GroupPresence[g] = 0.0f;
    }
}

void CSpeechSuppressor::SetPower(const float* power) {
    if (m_pPower && power) {
        VecCopy(m_pPower, power, m_Bins);
    }
}

void CSpeechSuppressor::SmoothBands(float* v, float* scratch, int from, int to) {
    if (to - from < 3) {
        return;
    }
    // The kernel reads the copy, since in place it would take the already smoothed left neighbour.
    // Three bands 0, 4, 0 become 0, 2, 0.
    for (int b = from; b < to; ++b) {
        scratch[b] = v[b];
    }
    for (int b = from + 1; b < to - 1; ++b) {
        v[b] = 0.25f * scratch[b - 1] + 0.5f * scratch[b] + 0.25f * scratch[b + 1];
    }
}

void CSpeechSuppressor::FirstUpdate(const float* py, const float* pu) {
    m_pTrackA->Analyze(py, nullptr);
    // Without a reference, tracker B is not advanced and its earlier smoothed powers are used
    // again.
    if (pu) {
        m_pTrackB->Analyze(pu, nullptr);
    }
    VecCopy(m_pSy, m_pTrackA->Smoothed(), m_Bands);
    VecCopy(m_pSn, m_pTrackB->Smoothed(), m_Bands);
    SmoothBands(m_pSy, m_pBandScratch, m_Band500, m_Band6000);
    SmoothBands(m_pSn, m_pBandScratch, m_Band500, m_Band6000);
    // Runs before EstimateGains rewrites the noise and the gain, so the SNR rests on the values of
    // earlier frames.
    UpdateSnr(m_pSy);
}

void CSpeechSuppressor::SecondUpdate(const float*, const float*) {
    EstimateGains();
}

void CSpeechSuppressor::EstimateGains() {
    const int m = m_Bands;
    const float floor = kLevelFloor;
    const float* la = m_pTrackA->Noise();
    const float* lb = m_pTrackB->Noise();
    // Written in the tracker's own array, from which RestoreHarmonics reads it later in the frame.
    float* indicator = m_pTrackA->AbsenceIndicator();

    // Absence indicators: global over 6 .. b2000 - 1, then per band.
    double sy = 0.0;
    double sl = 0.0;
    for (int b = kGlobalFirstBand; b < m_Band2000; ++b) {
        sy += m_pSy[b];
        sl += la[b];
    }
    const float global = Indicator(float(sy / (sl > floor ? sl : floor)));
    for (int b = kFirstBand; b < m; ++b) {
        const float i = Indicator(m_pSy[b] / (la[b] > floor ? la[b] : floor));
        // The global value is a lower limit: a single band cannot look more like speech than the
        // summed range does.
        indicator[b] = i > global ? i : global;
        const float ey = m_pSy[b] - la[b];
        const float en = m_pSn[b] - lb[b];
        m_pEy[b] = ey > 0.0f ? ey : 0.0f;
        // The floor keeps the divisor above zero; a band without excess output power gets the
        // ratio 0.
        m_pEn[b] = en > floor ? en : floor;
        m_pRatio[b] = m_pEy[b] / m_pEn[b];
    }
    for (int g = kFirstGroup; g < m_Groups; ++g) {
        double ey = floor;
        double en = floor;
        for (int b = m_GroupEdge[g]; b < m_GroupEdge[g + 1]; ++b) {
            ey += m_pEy[b];
            en += m_pEn[b];
        }
        // These groups start at band 97 and have the threshold 3, so a ratio of 2.5 gives a
        // presence of 0.5.
        const float r = float(ey / en);
        const float t = m_GroupThreshold[g];
        m_GroupPresence[g] =
            r > t ? 1.0f
                  : (r < kGroupLowerBound ? 0.0f : (r - kGroupLowerBound) / (t - kGroupLowerBound));
    }
    for (int b = kFirstBand; b < m; ++b) {
        const float r = m_pRatio[b];
        const float th = m_pThreshold[b];
        const float lo = m_pLowerBound[b];
        // With the bounds 3 and 8, a ratio of 5.5 gives s = 0.5 and q = 0.5, unless the indicator
        // is higher.
        const float s = r > th ? 1.0f : (r < lo ? 0.0f : (r - lo) / (th - lo));
        const float q = 1.0f - s;
        m_pQ[b] = q > indicator[b] ? q : indicator[b];
    }
    for (int g = kFirstGroup; g < m_Groups; ++g) {
        for (int b = m_GroupEdge[g]; b < m_GroupEdge[g + 1]; ++b) {
            if (b >= kFirstBand) {
                // The group can only raise the absence: q = 0.2 with a group presence of 0.5
                // becomes 1 - 0.8 x 0.5 = 0.6.
                m_pQ[b] = 1.0f - (1.0f - m_pQ[b]) * m_GroupPresence[g];
            }
        }
    }
    for (int b = kFirstBand; b < m; ++b) {
        // Slow average of the absence, capped at 0.99 so that the prior for speech stays at 0.01
        // or more and the presence can recover. From 0.99, one frame with q = 0 gives 0.9405.
        const float qb = 0.05f * m_pQ[b] + 0.95f * m_pAbsence[b];
        m_pAbsence[b] = qb < 0.99f ? qb : 0.99f;
        // Gain.
        const float xi = m_pXi[b];
        // The gain uses this frame's q, not the average, and so reacts at once: q = 0.2 and xi = 4
        // give 0.8 x 4 / 5 = 0.64.
        const float w = (1.0f - m_pQ[b]) * xi / (1.0f + xi);
        m_pWiener[b] = w;
        const float g = w > m_pFloor[b] ? w : m_pFloor[b];
        m_pGain[b] = g < 1.0f ? g : 1.0f;
        // Speech presence.
        const float qbar = m_pAbsence[b];
        // Bayes' rule for the probability of speech. With qbar = 0.5, xi = 4, gamma = 5 and w =
        // 0.64 the divisor is 0.5 + 2.5 x exp(-3.2), about 0.60, and the presence about 0.83.
        float den = 1.0f - qbar + qbar * (1.0f + xi) * std::exp(-m_pGamma[b] * w);
        den = den > kSmallFloor ? den : kSmallFloor;
        m_pBandScratch[b] = (1.0f - qbar) / den;
    }
    // The lowest bands have no new value, but the smoothing below reads them as neighbours, and
    // the scratch still holds data from SmoothBands.
    for (int b = 0; b < kFirstBand && b < m; ++b) {
        m_pBandScratch[b] = m_pPresence[b];
    }
    for (int b = 1; b < m - 1; ++b) {
        m_pPresence[b] =
            0.2f * m_pBandScratch[b - 1] + 0.6f * m_pBandScratch[b] + 0.2f * m_pBandScratch[b + 1];
    }
    if (m > 1) {
        m_pPresence[m - 1] = m_pBandScratch[m - 1];
    }
    // Noise update, held down to the output tracker's estimate where speech is likely.
    for (int b = kFirstBand; b < m; ++b) {
        // The weight of the old noise runs from 0.85 without speech to 1 with certain speech,
        // where the recursion stands still.
        const float ad = kNoiseUpdateBase + (1.0f - kNoiseUpdateBase) * m_pPresence[b];
        const float l = ad * m_pNoise[b] + (1.0f - ad) * m_pSy[b];
        const float excess = l - la[b];
        // Before smoothing, the estimate never falls below the tracker's. With q = 0 it equals la;
        // with q = 1 the whole excess is kept.
        m_pNoise[b] = la[b] + m_pQ[b] * (excess > 0.0f ? excess : 0.0f);
    }
    SmoothBands(m_pNoise, m_pBandScratch, m_Band500, m_Band6000);
}

void CSpeechSuppressor::GetGains(float* gains) {
    if (!m_Started || !gains) {
        return;
    }
    const int k = m_Bins;
    for (int b = 0; b < m_Bands; ++b) {
        m_pBandScratch[b] = m_pGain[b] * m_pPresence[b];
    }
    m_pMap->Expand(m_pWork, m_pBandScratch);
    RestoreHarmonics(m_pWork);
    for (int i = kFirstBand; i < k; ++i) {
        // Each call moves this average on, so GetGains belongs once in a frame. A step from 0 to 1
        // passes through 0.5, 0.75 and 0.875.
        m_pSmoothedGain[i] = 0.5f * (m_pSmoothedGain[i] + m_pWork[i]);
    }
    for (int i = kFirstBand; i < m_Bin500 && i < k; ++i) {
        gains[i] = m_pSmoothedGain[i];
    }
    const float* s = m_pSmoothedGain;
    for (int i = m_Bin500; i < k; ++i) {
        gains[i] =
            (i == m_Bin500 || i == k - 1) ? s[i] : 0.1f * s[i - 1] + 0.8f * s[i] + 0.1f * s[i + 1];
    }
    if (m_Voiced) {
        for (int i = m_Bin2000; i < m_Bin4000; ++i) {
            const float mk = m_pMask[i];
            // On the mask the gain grows by half, up to 1: 0.6 becomes 0.9, while 0.8 is held at
            // 1. Off the mask it stays as it was.
            const float g = (1.0f - mk) * gains[i] + 1.5f * mk * gains[i];
            gains[i] = g < 1.0f ? g : 1.0f;
        }
    }
    // The loops above start at bin 3, so the bins below get the plain floor here.
    for (int i = 0; i < kFirstBand; ++i) {
        gains[i] = m_pFloor[i];
    }
}

void CSpeechSuppressor::RestoreHarmonics(float* w) {
    const int k = m_Bins;
    // The cut comes before the floor is applied, so no gain ends up under it.
    if (m_NoiseOnly) {
        for (int i = m_Bin500; i < m_Bin2000; ++i) {
            w[i] *= 0.3f;
        }
    }
    for (int i = kFirstBand; i < k; ++i) {
        w[i] = w[i] > m_pBinFloor[i] ? w[i] : m_pBinFloor[i];
    }
    const int regions[3][2] = {{m_Bin100, m_Bin500}, {m_Bin500, m_Bin2000}, {m_Bin2000, m_Bin4000}};
    m_LowRegions = 0;
    for (const auto& r : regions) {
        if (r[1] > r[0] && VecMean(w + r[0], r[1] - r[0]) < kLowGain) {
            ++m_LowRegions;
        }
    }
    // Two of three regions with a mean gain below 0.15 count as a frame without speech: from 500
    // Hz up the gains drop to the floor, and the pitch search is skipped.
    if (m_LowRegions >= 2) {
        VecCopy(w + m_Bin500, m_pBinFloor + m_Bin500, k - m_Bin500);
    }
    VecMul(m_pPower, w, m_pEnhanced, k);
    m_Voiced = 0;
    if (m_NoiseOnly || m_LowRegions >= 2) {
        return;
    }
    m_Voiced = 1;

    // Pitch: the candidate whose first harmonics up to 1250 Hz carry the most enhanced power.
    const double binsPerHz = double(m_Frame) / double(m_Rate);
    int best = 0;
    for (int c = 0; c < kCandidates; ++c) {
        const double f0 = 100.0 + 2.0 * c;
        float score = 0.0f;
        float weight = 1.0f;
        // The limit of 1250 Hz gives 12 harmonics at 100 Hz and 3 at 400 Hz. The falling weights
        // count against a candidate at half the true pitch, which meets the same peaks at higher
        // harmonic numbers.
        for (int j = 1; j <= kMaxHarmonics && j * f0 <= kPitchTop; ++j) {
            const int h = int(j * f0 * binsPerHz + 0.5);
            if (h < k) {
                score += weight * m_pEnhanced[h];
            }
            weight *= kHarmonicWeight;
        }
        m_pScores[c] = score;
        // The strict comparison keeps the lower pitch on a tie, so a spectrum of zeros gives 100
        // Hz.
        if (score > m_pScores[best]) {
            best = c;
        }
    }
    m_Pitch = 100.0f + 2.0f * float(best);

    // The buffer changes its meaning here: the power is no longer needed, and it now holds the
    // speech absence per bin.
    m_pMap->Expand(m_pEnhanced, m_pTrackA->AbsenceIndicator());
    VecZero(m_pMask, k);
    // Keeps the harmonics below 4000 Hz: a pitch of 200 Hz gives 20 - 1 = 19, the last at 3800 Hz.
    const int harmonics = int(4000.0 / m_Pitch + 0.5) - 1;
    int last = 0;
    for (int i = 1; i <= harmonics; ++i) {
        const int h = int(i * double(m_Pitch) * binsPerHz + 0.5);
        // The mask also covers both neighbours of h, so h + 1 must still be a valid bin.
        if (h < 1 || h + 1 >= k) {
            break;
        }
        last = h;
        if (m_pEnhanced[h] < 0.3f) {
            w[h] = 1.0f;
            m_pMask[h - 1] = m_pMask[h] = m_pMask[h + 1] = 1.0f;
        }
    }
    // Between the harmonics the gain falls to the floor.
    for (int i = kFirstBand; i <= last; ++i) {
        w[i] = m_pBinFloor[i] + m_pMask[i] * (w[i] - m_pBinFloor[i]);
    }
}
