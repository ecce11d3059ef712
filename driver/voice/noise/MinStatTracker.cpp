/*
 * Follows the noise floor of each band as the lowest recent value of a smoothed power.
 * TakeFirstFrame seeds that power and empties the minima, so it has to come before the first
 * SecondUpdate, which runs Track. Track fills a ring of kSubWindows rows: m_SubWindow picks the
 * current row and m_FrameCounter tells when to close it.
 */
#include "driver/voice/noise/MinStatTracker.h"

#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace {
constexpr ULONG kTagTracker = HX_TAG("HEA3");
}

CMinStatTracker::CMinStatTracker(int trackingOnly, float frameMs, float hopMs, int rate)
    : CSuppressorBase(frameMs, rate), m_TrackingOnly(trackingOnly), m_HopMs(hopMs) {
    if (!m_Started) {
        return;
    }
    m_Started = 0;
    // The upper limit guarantees at least one frame per sub-window, and the negated test also
    // turns away a NaN. A hop of 16 ms gives 240 / 16 = 15 frames.
    if (!(hopMs > 0.0f && hopMs <= kSubWindowMs)) {
        return;
    }
    m_FramesPerSubWindow = int(kSubWindowMs / hopMs);
    const SIZE_T m = SIZE_T(m_Bands);
    m_pBuffers = VoicePoolFloats((4 + kSubWindows) * m, kTagTracker);
    if (!m_pBuffers) {
        return;
    }
    m_pSmoothed = m_pBuffers;
    m_pIndicator = m_pSmoothed + m;
    m_pNewMinimum = m_pIndicator + m;
    m_pLocalMinimum = m_pNewMinimum + m;
    m_pMinima = m_pLocalMinimum + m;
    // The tracker gets warped spectra.
    Reset();
    m_Started = 1;
    m_Ready = 1;
}

CMinStatTracker::~CMinStatTracker() {
    VoicePoolFree(m_pBuffers);
}

void CMinStatTracker::Reset() {
    CSuppressorBase::Reset();
    m_BandDomain = 0;
    m_Correction = kMaxSmoothing;
    m_SubWindow = 0;
    // Starting at the full count makes the first Track close a sub-window at once, so the noise
    // gets a value from that very frame.
    m_FrameCounter = m_FramesPerSubWindow;
}

void CMinStatTracker::TakeFirstFrame(const float* p) {
    VecCopy(m_pSmoothed, p, m_Bands);
    m_SubWindow = 0;
    m_FrameCounter = m_FramesPerSubWindow;
    for (int w = 0; w < kSubWindows; ++w) {
        float* row = m_pMinima + w * m_Bands;
        for (int b = kFirstBand; b < m_Bands; ++b) {
            row[b] = kEmptyMinimum;
        }
    }
    CSuppressorBase::TakeFirstFrame(p);
}

void CMinStatTracker::SecondUpdate(const float* p, const float* unused) {
    Track(p);
    UpdateSnr(m_pSmoothed);
}

void CMinStatTracker::Track(const float* p) {
    const int first = kFirstBand;
    const int m = m_Bands;
    double smoothedSum = 0.0;
    double powerSum = 0.0;
    for (int b = first; b < m; ++b) {
        smoothedSum += m_pSmoothed[b];
        powerSum += p[b];
    }
    const double ratio = smoothedSum / (powerSum > kLevelFloor ? powerSum : kLevelFloor);
    // The factor is 1 when smoothed and current power agree and drops as they part: a ratio of 2
    // gives 0.5, held at 0.7.
    const float ac = float(1.0 / ((ratio - 1.0) * (ratio - 1.0) + 1.0));
    m_Correction = 0.7f * m_Correction + 0.3f * (ac > 0.7f ? ac : 0.7f);

    float* current = m_pMinima + m_SubWindow * m;
    for (int b = first; b < m; ++b) {
        const float g = m_pPrevGamma[b] - 1.0f;
        // Bands near the noise are smoothed heavily, strong ones lightly: with a correction of 1,
        // a previous gamma of 1 gives 0.98, while 3 gives 0.98 / 5 = 0.196, raised to 0.3.
        float a = m_Correction * kMaxSmoothing / (g * g + 1.0f);
        a = a > kMinSmoothing ? a : kMinSmoothing;
        m_pSmoothed[b] = (1.0f - a) * p[b] + a * m_pSmoothed[b];
        // Minima are stored as twice the smoothed power, since the lowest value of a fluctuating
        // power lies below its mean.
        if (current[b] > 2.0f * m_pSmoothed[b]) {
            current[b] = 2.0f * m_pSmoothed[b];
            m_pNewMinimum[b] = 1.0f;
        } else {
            m_pNewMinimum[b] = 0.0f;
        }
    }

    if (m_FrameCounter != m_FramesPerSubWindow) {
        // Inside a sub-window the noise can only fall. The first frame is skipped because its row
        // was just emptied, so a new minimum there means nothing.
        if (m_FrameCounter > 1) {
            for (int b = first; b < m; ++b) {
                if (m_pNewMinimum[b] != 0.0f) {
                    m_pLocalMinimum[b] = 1.0f;
                    m_pNoise[b] = m_pNoise[b] < current[b] ? m_pNoise[b] : current[b];
                }
            }
        }
        ++m_FrameCounter;
        return;
    }

    // The end of a sub-window.
    for (int b = first; b < m; ++b) {
        // A minimum still falling in the last frame does not count as a local one.
        if (m_pNewMinimum[b] != 0.0f) {
            m_pLocalMinimum[b] = 0.0f;
        }
        float lowest = m_pMinima[b];
        for (int w = 1; w < kSubWindows; ++w) {
            const float v = m_pMinima[w * m + b];
            lowest = v < lowest ? v : lowest;
        }
        m_pNoise[b] = lowest;
        // A local minimum slightly above the lowest is adopted at once, without waiting for old
        // rows to expire: with a lowest of 10, 11.5 is taken but 12.5 is not.
        if (m_pLocalMinimum[b] != 0.0f && lowest < current[b] && current[b] < kLocalRise * lowest) {
            m_pNoise[b] = current[b];
        }
        m_pLocalMinimum[b] = 0.0f;
    }
    // Emptying the next row drops the oldest sub-window; until the next Track, CurrentMinimum()
    // reads kEmptyMinimum in the tracked bands.
    m_SubWindow = (m_SubWindow + 1) % kSubWindows;
    m_FrameCounter = 1;
    float* next = m_pMinima + m_SubWindow * m;
    for (int b = first; b < m; ++b) {
        next[b] = kEmptyMinimum;
    }
}
