// The NLMS filter of the environmental noise canceller: a CNlmsFilter that also owns the
// module's per-block signal buffers, can hold a stored coefficient preset and, once a second,
// reloads the preset when its taps have drifted away from it. Its step is normalised by smoothed
// reference and error powers, and it can give the a-posteriori error.
#pragma once

#include "driver/voice/dsp/NlmsFilter.h"

class CPresetNlmsFilter : public CNlmsFilter {
public:
    static constexpr float kMinCorrelation = 0.8f;
    static constexpr float kMaxNewTap = 0.2f;
    static constexpr int kNewTaps = 10;  // lags 0..9

    CPresetNlmsFilter(int rate, float lengthMs, float blockMs, float fullScale);
    ~CPresetNlmsFilter();

    // Step (at most 0.01, not divided by the tap count), power weight and update interval
    // (below 1 counts as 1).
    void SetStep(float step, float powerWeight, int interval);
    // A preset stored with lag 0 first; false, changing nothing, unless count is the tap count.
    bool LoadPreset(const float* table, int count);
    // n (at most the block length) samples: y the filter output, e = d - y, both a posteriori on
    // the samples that adapted. Adaptation follows the per-sample step gains of StepGains().
    // Returns the samples processed.
    int Filter(const float* x, const float* d, float* e, float* y, int n);
    // Mode 1: reloads the preset when the taps' correlation with it falls below 0.8 or a tap of
    // the ten newest lags exceeds 0.2. True when it reloaded.
    bool CheckTaps(int mode);
    // x delayed by GetDelay() samples into out (n at most the block length); out may not alias x.
    void Delay(const float* x, float* out, int n);

    void SetCheck(int on) { m_CheckOn = on; }
    void SetCheckMode(int mode) { m_CheckMode = mode; }
    void SetPosteriori(int on) { m_Posteriori = on; }

    bool IsStarted() const { return m_Started != 0; }
    int GetDelay() const { return m_Delay; }
    int GetBlockLength() const { return m_Block; }
    int GetCheck() const { return m_CheckOn; }
    int GetCheckMode() const { return m_CheckMode; }
    int GetCheckPeriod() const { return m_CheckPeriod; }
    int GetReloads() const { return m_Reloads; }
    float GetPresetStep() const { return m_Mu; }
    float GetPowerWeight() const { return m_Weight; }
    int GetUpdateInterval() const { return m_Interval; }
    // The taps' correlation coefficient with the preset.
    float Correlation();
    const float* Preset() const { return m_pPreset; }

    // The module's block buffers (block length each).
    float* Desired() { return m_pDesired; }
    float* Output() { return m_pOutput; }
    float* StepGains() { return m_pStepGains; }
    float* Reference() { return m_pReference; }

private:
    void Reload();

    int m_Delay = 0;
    int m_Block = 0;
    int m_Taps = 0;
    float m_Mu = 0.0f;
    float m_Weight = 1.0f;
    int m_Interval = 1;
    float m_MinPower = 0.0f;
    float m_Smoothing = 0.0f;
    float m_RefPower = 0.0f;
    float m_ErrPower = 0.0f;
    float m_PresetMean = 0.0f;
    float m_PresetDeviation = 0.0f;  // sum of squared deviations from the mean
    int m_HasPreset = 0;
    int m_CheckOn = 0;
    int m_CheckMode = 0;
    int m_CheckPeriod = 0;
    int m_CheckCounter = 0;
    int m_Posteriori = 1;
    int m_Reloads = 0;
    int m_Started = 0;

    float* m_pBlock = nullptr;  // D + 4B + L
    float* m_pDesired = nullptr;
    float* m_pOutput = nullptr;
    float* m_pStepGains = nullptr;
    float* m_pReference = nullptr;
    float* m_pDelayLine = nullptr;
    float* m_pPreset = nullptr;
};
