// The centre extractor's gain rule: the two-input rule with stricter ratio thresholds and its
// gains below 500 Hz averaged over time, so the low band does not flutter.
#pragma once

#include "driver/fx/engines/enhance/SpectralGain.h"

class CCentreGain : public CSpectralGain {
public:
    CCentreGain(INT n, INT hop, INT rate, float fullScale);
    ~CCentreGain() override;

    void Reset() override;

    INT Bin500() const { return m_nBin500; }

protected:
    void PostGain() override;

private:
    float* m_pAverage;
    INT m_nBin500;
};
