// Rate stages by an integer factor (x2 and x4) over a multirate FIR of one symmetric lowpass:
// up f / down 1 to interpolate, up 1 / down f to decimate.
#pragma once

#include "driver/fx/format/DspStage.h"

class CDspRateFirStage : public CDspStage {
public:
    int GetUpStateSize() const override;
    int GetDownStateSize() const override;
    bool ProcessChannel(int channel, const float* input, int* count) override;
    bool Reset() override;

    int Factor() const { return m_nFactor; }

protected:
    CDspRateFirStage(int factor, const float* taps, int tapsLen)
        : m_nFactor(factor), m_pTaps(taps), m_nTapsLen(tapsLen) {}

private:
    int m_nFactor;
    const float* m_pTaps;
    int m_nTapsLen;
};

class CDspRateX2Stage : public CDspRateFirStage {
public:
    CDspRateX2Stage();
};

class CDspRateX4Stage : public CDspRateFirStage {
public:
    CDspRateX4Stage();
};
