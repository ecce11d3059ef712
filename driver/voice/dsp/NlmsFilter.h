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
    // Process with the inputs made one sample at a time: source(i), called once for each sample
    // in order and at most one sample ahead of the filter, writes x[i] and d[i] and returns the
    // sample's adaptation gain (which replaces the one SetGains gave); sink(i) is called once
    // e[i] and y[i] are final. The filter's own work overlaps the source's and the sink's.
    template <class Source, class Sink>
    int ProcessWith(Source&& source, Sink&& sink, const float* x, const float* d, float* e,
                    float* y, int count);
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
    bool Adapts(int i) const {
        return m_pGains[i] > kMinGain && (m_Interval == 1 || i % m_Interval == 0);
    }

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

template <class Source, class Sink>
int CNlmsFilter::ProcessWith(Source&& source, Sink&& sink, const float* x, const float* d, float* e,
                             float* y, int count) {
    if (!m_Ready || !x || !d || !e || !y || count <= 0) {
        return 0;
    }
    const int n = count < m_GainCount ? count : m_GainCount;
    const float a = m_Smoothing;
    int made = 0;  // samples the source has made
    auto make = [&](int upTo) {
        for (; made <= upTo && made < n; ++made) {
            m_pGains[made] = source(made);
        }
    };
    // A step's move of the taps waits for the next sample's output, which takes it in the same
    // pass over the taps; the last one is made when the block ends. Samples that do not adapt,
    // with no move waiting, have their outputs taken together.
    bool moving = false;
    float step = 0.0f;
    // The powers and the counter in registers for the block.
    float refPower = m_RefPower, errPower = m_ErrPower;
    int counter = m_Counter;
    int i = 0;
    while (i < n) {
        make(i);
        if (!moving && !Adapts(i)) {
            int end = i + 1;
            for (; end < n; ++end) {
                make(end);
                if (Adapts(end)) {
                    break;
                }
            }
            m_pFir->OutputRun(x + i, y + i, end - i);
            for (; i < end; ++i) {
                const float xi = x[i];
                const float err = d[i] - y[i];
                refPower = a * (refPower - xi * xi) + xi * xi;
                errPower = a * (errPower - err * err) + err * err;
                e[i] = err;
                sink(i);
            }
            continue;
        }
        const float xi = x[i];
        // The reference's power first: it waits for no output, and the error's power, on the
        // path from one output to the next step, is then computed alone.
        refPower = a * (refPower - xi * xi) + xi * xi;
        m_pFir->Push(xi);
        float estimate = moving ? m_pFir->UpdatePreviousAndOutput(step) : m_pFir->Output();
        moving = false;
        // The next sample's inputs while this one's output is summed.
        make(i + 1);
        float err = d[i] - estimate;
        errPower = a * (errPower - err * err) + err * err;
        if (Adapts(i)) {
            const float g = m_pGains[i];
            float norm = refPower + m_ErrorWeight * errPower;
            if (!(norm >= m_PowerFloor)) {
                norm = m_PowerFloor;
            }
            m_LastNorm = norm;
            step = m_Step * g * err / norm;
            moving = true;
            estimate = m_pFir->PosterioriOutput(step);
            err = d[i] - estimate;
            // The counter only gates CheckTaps; hold it below the range's end on an owner that
            // never checks.
            if (counter < 0x7FFFFFF0) {
                counter += 2;
            }
        }
        y[i] = estimate;
        e[i] = err;
        m_pFir->Advance();
        sink(i);
        ++i;
    }
    if (moving) {
        m_pFir->UpdatePrevious(step);
    }
    m_RefPower = refPower;
    m_ErrPower = errPower;
    m_Counter = counter;
    return n;
}
