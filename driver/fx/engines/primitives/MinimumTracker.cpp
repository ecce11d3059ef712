/*
 * Smooths the power of each bin over time and keeps a running minimum of it, from which the ratio
 * of signal to noise floor is taken. Track() copies the first frame as it is; later frames go
 * through Update(), which reads the ratio left by the previous frame, so the steps must keep their
 * order. Sub-window minima form a ring: within a sub-window the minimum can only fall, and it can
 * rise only when a sub-window closes.
 */
#include "driver/fx/engines/primitives/MinimumTracker.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cstring>

#include "driver/fx/support/FxMemory.h"

namespace {

constexpr float kUnsetMinimum = 1e32f;

using engine_constants::Clamp;

}  // namespace

CMinimumTracker::CMinimumTracker(INT bins, INT startBin, INT hop, INT rate, float fullScale)
    : m_bOk(0),
      m_bStarted(0),
      m_nBins(bins),
      m_nStartBin(startBin),
      m_fFramePeriodMs(rate > 0 ? float(hop) * 1000.0f / float(rate) : 0.0f),
      m_pSmoothed(nullptr),
      m_pRatio(nullptr),
      m_fAlphaMax(0.98f),
      m_fAlphaC(0.98f),
      m_nSubWindows(MINTRACK_SUBWINDOWS),
      // 192 ms per sub-window, counted in whole frames (36 at 48000 Hz, 33 at 44100 Hz).
      m_nFramesPerSub(hop > 0 && rate > 0 ? INT((192LL * rate) / (1000LL * hop)) : 1),
      m_nFrameInSub(0),
      m_nSubIndex(0),
      m_pSubMinimum{},
      m_pMinimum(nullptr),
      m_pNewMinimum(nullptr),
      m_pLocalMinimum(nullptr),
      m_fNoiseFloor(fullScale * fullScale * 1e-5f),
      m_pBlock(nullptr) {
    // A failed constructor leaves m_bOk at 0, which turns Track() into a no-op. A startBin equal
    // to bins is accepted and leaves every per-bin loop empty.
    if (bins <= 0 || startBin < 0 || startBin > bins) {
        return;
    }
    if (m_nFramesPerSub < 1) {
        m_nFramesPerSub = 1;
    }
    // Three float arrays plus one per sub-window, eleven floats per bin; the two byte arrays
    // follow the floats, so they cannot disturb float alignment.
    const SIZE_T floats = SIZE_T(bins) * (3 + MINTRACK_SUBWINDOWS);
    m_pBlock = FxAlloc(floats * sizeof(float) + 2 * SIZE_T(bins));
    if (m_pBlock == nullptr) {
        return;
    }
    // Bins below startBin are not written afterwards, so they read as 0 in every array.
    memset(m_pBlock, 0, floats * sizeof(float) + 2 * SIZE_T(bins));
    float* f = static_cast<float*>(m_pBlock);
    m_pSmoothed = f;
    m_pRatio = f + bins;
    m_pMinimum = f + 2 * bins;
    for (INT s = 0; s < MINTRACK_SUBWINDOWS; ++s) {
        m_pSubMinimum[s] = f + SIZE_T(3 + s) * bins;
    }
    m_pNewMinimum = reinterpret_cast<UCHAR*>(f + floats);
    m_pLocalMinimum = m_pNewMinimum + bins;
    m_bOk = 1;
}

CMinimumTracker::~CMinimumTracker() {
    FxFree(m_pBlock);
}

void CMinimumTracker::Track(const float* power) {
    if (!m_bOk || power == nullptr) {
        return;
    }
    const INT b0 = m_nStartBin;
    const INT n = m_nBins;
    float* P = m_pSmoothed;
    float* minimum = m_pMinimum;
    float* current = m_pSubMinimum[m_nSubIndex];
    if (!m_bStarted) {
        for (INT k = b0; k < n; ++k) {
            P[k] = power[k];
            minimum[k] = power[k];
            m_pRatio[k] = 1.0f;
            current[k] = power[k];
        }
        // The other sub-windows hold nothing yet, so they take no part in the minimum.
        for (INT s = 0; s < MINTRACK_SUBWINDOWS; ++s) {
            if (s != m_nSubIndex) {
                for (INT k = b0; k < n; ++k) {
                    m_pSubMinimum[s][k] = kUnsetMinimum;
                }
            }
        }
        m_nFrameInSub = 1;
        m_bStarted = 1;
    } else {
        Update(power);
    }
    for (INT k = b0; k < n; ++k) {
        if (P[k] < minimum[k]) {
            minimum[k] = P[k];
        }
        // The floor keeps near-silent bins from giving large ratios: with a floor of 1e-5 and P at
        // 2e-6 the ratio is 0.2, not 1.
        const float m = minimum[k] > m_fNoiseFloor ? minimum[k] : m_fNoiseFloor;
        m_pRatio[k] = Clamp(P[k] / m, 0.01f, 100.0f);
    }
}

void CMinimumTracker::Update(const float* power) {
    const INT b0 = m_nStartBin;
    const INT n = m_nBins;
    float* P = m_pSmoothed;
    float* minimum = m_pMinimum;
    float* current = m_pSubMinimum[m_nSubIndex];

    // Smoothing that slows down where the power sits well above its minimum.
    double sumP = 0.0, sumIn = 0.0;
    for (INT k = b0; k < n; ++k) {
        sumP += P[k];
        sumIn += power[k];
    }
    // Compares total smoothed power with total input. Dividing by at least the noise floor avoids
    // a zero divisor on silent input when fullScale is not 0.
    const double fit = sumP / (sumIn > m_fNoiseFloor ? sumIn : double(m_fNoiseFloor)) - 1.0;
    const float c = float(1.0 / (fit * fit + 1.0));
    // Equal sums give c = 1; a smoothed sum twice the input gives 0.5, which is raised to 0.7.
    // m_fAlphaC therefore stays between 0.7 and 1.
    m_fAlphaC = 0.7f * m_fAlphaC + 0.3f * (c > 0.7f ? c : 0.7f);
    for (INT k = b0; k < n; ++k) {
        // A ratio of 1 gives the heaviest smoothing, close to 0.98. A ratio of 4 divides by 10,
        // falls under 0.3 and is held there, so P follows the new power quickly.
        const float r = m_pRatio[k] - 1.0f;
        float alpha = m_fAlphaC * m_fAlphaMax / (r * r + 1.0f);
        if (alpha < 0.3f) {
            alpha = 0.3f;
        }
        P[k] = (1.0f - alpha) * power[k] + alpha * P[k];
    }

    for (INT k = b0; k < n; ++k) {
        // The candidate is twice the smoothed power, so minima taken from it lie above the lowest
        // P.
        if (current[k] > 2.0f * P[k]) {
            current[k] = 2.0f * P[k];
            m_pNewMinimum[k] = 1;
        } else {
            m_pNewMinimum[k] = 0;
        }
    }

    if (m_nFrameInSub >= m_nFramesPerSub) {
        for (INT k = b0; k < n; ++k) {
            // A bin that reached a new minimum in the closing frame may still be falling, so it
            // does not count as a local minimum.
            if (m_pNewMinimum[k]) {
                m_pLocalMinimum[k] = 0;
            }
            float lowest = m_pSubMinimum[0][k];
            for (INT s = 1; s < MINTRACK_SUBWINDOWS; ++s) {
                if (m_pSubMinimum[s][k] < lowest) {
                    lowest = m_pSubMinimum[s][k];
                }
            }
            minimum[k] = lowest;
            // A local minimum slightly above the lowest is adopted at once: with a lowest of 1.0,
            // 1.15 is taken but 1.3 is not.
            if (m_pLocalMinimum[k] && current[k] > minimum[k] && current[k] < 1.2f * minimum[k]) {
                minimum[k] = current[k];
            }
            m_pLocalMinimum[k] = 0;
        }
        m_nSubIndex = (m_nSubIndex + 1) % MINTRACK_SUBWINDOWS;
        m_nFrameInSub = 1;
        // Once the ring is full this is the oldest sub-window; clearing it lets old minima expire.
        float* next = m_pSubMinimum[m_nSubIndex];
        for (INT k = b0; k < n; ++k) {
            next[k] = kUnsetMinimum;
        }
    } else {
        // Just after a rotation the candidate is unset and its first value is bound to look like a
        // new minimum, so that frame marks nothing.
        if (m_nFrameInSub > 1) {
            for (INT k = b0; k < n; ++k) {
                if (m_pNewMinimum[k]) {
                    m_pLocalMinimum[k] = 1;
                }
                if (current[k] < minimum[k]) {
                    minimum[k] = current[k];
                }
            }
        }
        ++m_nFrameInSub;
    }
}
