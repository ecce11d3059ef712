// The voice modules' adaptive FIR: predicts the part of a desired signal explained by a reference
// and subtracts it. A normalised LMS whose step is normalised by smoothed reference and error
// powers, with a per-sample adaptation gain the owner uses to stop adaptation and a check that
// resets the filter when its energy drifts to the long-delay taps.
#pragma once

#include <ntdef.h>

#include "driver/voice/dsp/NlmsFir.h"

class CNlmsFilter {
public:
    static constexpr int kMaxTaps = 1024;
    static constexpr float kMaxStep = 0.01f;
    static constexpr float kMinGain = 1.0e-5f;  // gains at or below this do not adapt

    CNlmsFilter(int rate, float lengthMs, float gainBlockMs, float fullScale);
    ~CNlmsFilter();

    CNlmsFilter(const CNlmsFilter&) = delete;
    CNlmsFilter& operator=(const CNlmsFilter&) = delete;

    // mu = stepNumerator / L (at most 0.01), error weight c and update interval n (adaptation
    // only on block indices that are multiples of n; below 1 counts as 1). Returns the power
    // smoothing factor.
    float SetParams(float stepNumerator, float errorWeight, int interval);
    // Zero coefficients and history, both powers at the floor, counter 0, every gain 1.0.
    void Reset();
    // Copies up to the gain block's length of per-sample adaptation gains.
    void SetGains(const float* gains, int count);
    // Once the adaptation counter reaches `limit`: resets the filter when the older half of its
    // taps has drifted to more than half the newer half's weight, else sets the counter back to
    // `restart`.
    void CheckTaps(int limit, int restart);
    // Filters and adapts over count samples: y the echo estimate, e = d - y. The outputs may not
    // alias the inputs. A block longer than the gain block processes only the gain block's
    // length; returns the samples processed.
    int Process(const float* x, const float* d, float* e, float* y, int count);
    void Free();

    bool IsReady() const { return m_Ready != 0; }
    int GetTapCount() const { return m_Taps; }
    int GetGainCount() const { return m_GainCount; }
    float GetStep() const { return m_Step; }
    float GetErrorWeight() const { return m_ErrorWeight; }
    int GetInterval() const { return m_Interval; }
    float GetSmoothing() const { return m_Smoothing; }
    float GetReferencePower() const { return m_RefPower; }
    float GetErrorPower() const { return m_ErrPower; }
    float GetPowerFloor() const { return m_PowerFloor; }
    int GetCounter() const { return m_Counter; }
    // taps[L - 1] weighs the newest reference sample.
    const float* Coefficients() const { return m_pCoefficients; }
    float* MutableCoefficients() { return m_pCoefficients; }

protected:
    // The FIR core, for filters that run their own adaptation loop over it.
    CNlmsFir* Fir() { return m_pFir; }

private:
    float ComputeSmoothing() const;

    int m_Made = 0;
    int m_Ready = 0;
    int m_Rate = 0;
    float m_FullScale = 32768.0f;
    float m_PowerFloor = 0.0f;
    int m_Taps = 0;
    float m_Step = 0.0f;
    float m_ErrorWeight = 0.1f;
    int m_Interval = 2;
    float m_Smoothing = 0.0f;
    float m_RefPower = 0.0f;
    float m_ErrPower = 0.0f;
    float m_LastNorm = 0.0f;
    int m_Counter = 0;
    int m_GainCount = 0;
    float* m_pGains = nullptr;
    CNlmsFir* m_pFir = nullptr;
    float* m_pCoefficients = nullptr;
};
