/*
 * Runs its own sample-by-sample NLMS loop over the base class's FIR core, starting from a preset
 * set of taps and returning to it when the adapted taps stray. LoadPreset stores the preset with
 * its statistics, Correlation compares the live taps with them, and CheckTaps, which Filter calls
 * periodically, decides on a reload. Step, powers and smoothing are kept apart from the base's
 * private ones, so SetParams does not steer Filter. Delay keeps separate history and touches
 * neither taps nor powers.
 */
#include "driver/voice/dsp/PresetNlmsFilter.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"

namespace {
constexpr ULONG kTagPresetFilter = HX_TAG("TDBN");
}

CPresetNlmsFilter::CPresetNlmsFilter(int rate, float lengthMs, float blockMs, float fullScale)
    : CNlmsFilter(rate, lengthMs, blockMs, fullScale) {
    if (!IsReady()) {
        return;
    }
    m_Taps = GetTapCount();
    m_Block = GetGainCount();
    // A quarter of the filter length, truncated: 8000 Hz and 64 ms give 128 samples.
    m_Delay = int(float(rate) * lengthMs / 1000.0f * 0.25f);
    m_MinPower = GetPowerFloor();
    m_Smoothing = GetSmoothing();
    m_RefPower = m_ErrPower = m_MinPower;
    m_CheckPeriod = rate;
    // The delay line holds at most one block.
    if (m_Delay < 0 || m_Delay > m_Block) {
        return;
    }
    // One allocation holds four block arrays, the delay line and the preset. With a block of 160,
    // a delay of 128 and 512 taps that is 1280 floats, the preset starting at 768.
    m_pBlock =
        VoicePoolFloats(SIZE_T(m_Delay) + 4 * SIZE_T(m_Block) + SIZE_T(m_Taps), kTagPresetFilter);
    if (!m_pBlock) {
        return;
    }
    m_pDesired = m_pBlock;
    m_pOutput = m_pDesired + m_Block;
    m_pStepGains = m_pOutput + m_Block;
    m_pReference = m_pStepGains + m_Block;
    m_pDelayLine = m_pReference + m_Block;
    m_pPreset = m_pDelayLine + m_Delay;
    m_Started = 1;
}

CPresetNlmsFilter::~CPresetNlmsFilter() {
    VoicePoolFree(m_pBlock);
}

void CPresetNlmsFilter::SetStep(float step, float powerWeight, int interval) {
    // Used as given, not divided by the tap count as in SetParams.
    m_Mu = step > kMaxStep ? kMaxStep : step;
    m_Weight = powerWeight;
    m_Interval = interval < 1 ? 1 : interval;
}

bool CPresetNlmsFilter::LoadPreset(const float* table, int count) {
    if (!m_Started || !table || count != m_Taps) {
        return false;
    }
    // The taps weigh the newest sample last.
    for (int i = 0; i < count; ++i) {
        m_pPreset[i] = table[count - 1 - i];
    }
    m_PresetMean = VecMean(m_pPreset, count);
    double dev = 0.0;
    for (int i = 0; i < count; ++i) {
        const double d = double(m_pPreset[i]) - m_PresetMean;
        dev += d * d;
    }
    // The sum of squared deviations, not divided by the count, which is the form Correlation
    // needs.
    m_PresetDeviation = float(dev);
    m_HasPreset = 1;
    Reload();
    // Reload has just counted this first load; clearing afterwards leaves only later reloads in
    // the count.
    m_Reloads = 0;
    return true;
}

void CPresetNlmsFilter::Reload() {
    VecCopy(MutableCoefficients(), m_pPreset, m_Taps);
    ++m_Reloads;
}

// Pearson correlation of the live taps with the preset. Taps {1, 3} against {2, 6} give (20 -
// 2*2*4) / sqrt(2*8) = 1.
float CPresetNlmsFilter::Correlation() {
    const float* t = Coefficients();
    if (!m_Started || !t) {
        return 0.0f;
    }
    const int l = m_Taps;
    double sum = 0.0;
    double cross = 0.0;
    for (int i = 0; i < l; ++i) {
        sum += t[i];
        cross += double(t[i]) * m_pPreset[i];
    }
    const double mean = sum / l;
    double dev = 0.0;
    for (int i = 0; i < l; ++i) {
        const double d = t[i] - mean;
        dev += d * d;
    }
    double den = std::sqrt(dev * double(m_PresetDeviation));
    // Flat or all-zero taps have no deviation; the floor avoids dividing by zero, so zero taps
    // score 0.
    if (den < double(l) * 1.0e-5) {
        den = double(l) * 1.0e-5;
    }
    return float((cross - double(l) * mean * double(m_PresetMean)) / den);
}

bool CPresetNlmsFilter::CheckTaps(int mode) {
    if (mode != 1 || !m_HasPreset) {
        return false;
    }
    const float* t = Coefficients();
    float newest = t[m_Taps - 1];
    for (int i = m_Taps - kNewTaps; i < m_Taps; ++i) {
        // The index test covers filters shorter than kNewTaps.
        if (i >= 0 && t[i] > newest) {
            newest = t[i];
        }
    }
    if (Correlation() < kMinCorrelation || newest > kMaxNewTap) {
        Reload();
        return true;
    }
    return false;
}

// Writes x delayed by m_Delay samples. out may not alias x, which is read again after out is
// filled.
void CPresetNlmsFilter::Delay(const float* x, float* out, int n) {
    if (!m_Started || !x || !out || n <= 0 || n > m_Block) {
        return;
    }
    const int d = m_Delay < n ? m_Delay : n;
    // The line holds the last D inputs; a block shorter than D takes its start from there.
    for (int i = 0; i < n; ++i) {
        out[i] = i < m_Delay ? m_pDelayLine[i] : x[i - m_Delay];
    }
    if (n >= m_Delay) {
        VecCopy(m_pDelayLine, x + n - m_Delay, m_Delay);
    } else {
        // With a delay of 3, a line {a, b, c} and input {d, e}, the output is a, b and the line
        // becomes {c, d, e}.
        for (int i = 0; i + n < m_Delay; ++i) {
            m_pDelayLine[i] = m_pDelayLine[i + n];
        }
        VecCopy(m_pDelayLine + m_Delay - d, x, d);
    }
}

int CPresetNlmsFilter::Filter(const float* x, const float* d, float* e, float* y, int n) {
    CNlmsFir* fir = Fir();
    if (!m_Started || !fir || !x || !d || !e || !y || n <= 0) {
        return 0;
    }
    if (n > m_Block) {
        n = m_Block;
    }
    const float b = m_Smoothing;
    for (int i = 0; i < n; ++i) {
        const float xi = x[i];
        fir->Push(xi);
        float out = fir->Output();
        float err = d[i] - out;
        y[i] = out;
        e[i] = err;
        m_RefPower = b * m_RefPower + (1.0f - b) * xi * xi;
        m_ErrPower = b * m_ErrPower + (1.0f - b) * err * err;
        if (m_CheckOn && ++m_CheckCounter >= m_CheckPeriod) {
            m_CheckCounter = 0;
            CheckTaps(m_CheckMode);
        }
        const float g = m_pStepGains[i];
        // The index restarts with each call, so the first sample of a block is always eligible.
        if (g > kMinGain && i % m_Interval == 0) {
            float p = m_Weight * m_ErrPower + m_RefPower;
            if (!(p >= m_MinPower)) {
                p = m_MinPower;
            }
            // Update derives the new output from the window energy, without a second pass over the
            // taps. It must precede Advance, since it reads the current window.
            out = fir->Update(m_Mu * g * err / p);
            y[i] = out;
            if (m_Posteriori) {
                e[i] = d[i] - out;
            }
        }
        fir->Advance();
    }
    return n;
}
