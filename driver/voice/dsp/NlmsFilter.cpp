/*
 * Builds the FIR core and the per-sample gain array from the voice pool, derives step and
 * smoothing from the tap count and rate, and passes blocks to ProcessWith, the template that holds
 * the adaptation loop. Construction fails silently: IsReady() stays false and processing returns
 * 0. The counter that the loop raises is what CheckTaps tests.
 */
#include "driver/voice/dsp/NlmsFilter.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagFilter = HX_TAG("TDBN");
}

CNlmsFilter::CNlmsFilter(int rate, float lengthMs, float gainBlockMs, float fullScale)
    : m_Rate(rate), m_FullScale(fullScale) {
    m_Made = 1;
    // The negated comparisons also reject NaN.
    if (rate <= 0 || rate > 192000 || !(lengthMs > 0.0f) || !(gainBlockMs > 0.0f) ||
        gainBlockMs > 1000.0f) {
        return;
    }
    m_PowerFloor = fullScale * fullScale * 1.0e-5f;
    // Rounds to nearest: 8000 Hz and 64 ms give 512. The limit is applied in double, before the
    // cast, because an out-of-range conversion to int is undefined.
    const double taps = double(rate) * lengthMs / 1000.0 + 0.5;
    m_Taps = taps >= kMaxTaps ? kMaxTaps : int(taps);
    m_GainCount = int(double(rate) * gainBlockMs / 1000.0 + 0.5);
    if (m_Taps < 1 || m_GainCount < 1) {
        return;
    }
    m_pFir = VoicePoolNew<CNlmsFir>(kTagFilter, m_Taps);
    m_pGains = VoicePoolFloats(m_GainCount, kTagFilter);
    if (!m_pFir || !m_pFir->IsStarted() || !m_pGains) {
        return;
    }
    m_pCoefficients = m_pFir->Taps();
    SetParams(0.58f, 0.1f, 2);
    Reset();
    m_Ready = 1;
}

CNlmsFilter::~CNlmsFilter() {
    Free();
}

void CNlmsFilter::Free() {
    VoicePoolDelete(m_pFir);
    m_pFir = nullptr;
    VoicePoolFree(m_pGains);
    m_pGains = nullptr;
    m_pCoefficients = nullptr;
    m_Ready = 0;
}

float CNlmsFilter::ComputeSmoothing() const {
    float t = float(m_Taps) * 1000.0f / float(m_Rate);
    // Time constant in ms, held to 20..64: 512 taps at 8000 Hz give 64 and a factor of
    // exp(-1/512), about 0.998.
    if (t < 20.0f) {
        t = 20.0f;
    } else if (t > 64.0f) {
        t = 64.0f;
    }
    return std::exp(-1000.0f / (float(m_Rate) * t));
}

float CNlmsFilter::SetParams(float stepNumerator, float errorWeight, int interval) {
    if (m_Taps < 1) {
        return 0.0f;
    }
    const float mu = stepNumerator / float(m_Taps);
    m_Step = mu > kMaxStep ? kMaxStep : mu;
    m_Smoothing = ComputeSmoothing();
    m_ErrorWeight = errorWeight;
    m_Interval = interval < 1 ? 1 : interval;
    return m_Smoothing;
}

void CNlmsFilter::Reset() {
    if (!m_pFir || !m_pGains) {
        return;
    }
    m_pFir->Reset();
    m_RefPower = m_PowerFloor;
    m_ErrPower = m_PowerFloor;
    m_Counter = 0;
    for (int i = 0; i < m_GainCount; ++i) {
        m_pGains[i] = 1.0f;
    }
}

void CNlmsFilter::SetGains(const float* gains, int count) {
    if (!m_pGains || !gains || count <= 0) {
        return;
    }
    const int n = count < m_GainCount ? count : m_GainCount;
    for (int i = 0; i < n; ++i) {
        m_pGains[i] = gains[i];
    }
}

// Each adapted sample adds 2 to the counter, so from 0 a limit of 16000 takes 8000 of them. A
// reset here clears taps and window but leaves the powers and gains.
void CNlmsFilter::CheckTaps(int limit, int restart) {
    if (!m_pFir || m_Counter < limit) {
        return;
    }
    if (m_pFir->Diverged() == -1) {
        m_pFir->Reset();
        m_Counter = 0;
    } else {
        m_Counter = restart;
    }
}

int CNlmsFilter::Process(const float* x, const float* d, float* e, float* y, int count) {
    // The gains SetGains gave, the inputs as they are.
    const float* gains = m_pGains;
    return ProcessWith([gains](int i) { return gains[i]; }, [](int) {}, x, d, e, y, count);
}
