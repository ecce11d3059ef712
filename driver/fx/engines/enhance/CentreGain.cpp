/*
 * Adds a running average of each bin's gain to the two-input gain rule. ComputeGain of the base
 * class ends in PostGain, which updates the averages and puts them in place of the gains below the
 * 500 Hz bin.
 */
#include "driver/fx/engines/enhance/CentreGain.h"

#include <cmath>
#include <cstring>

#include "driver/fx/support/FxMemory.h"

CCentreGain::CCentreGain(INT n, INT hop, INT rate, float fullScale)
    : CSpectralGain(TRUE, n, hop, rate, fullScale),
      m_pAverage(nullptr),
      m_nBin500(rate > 0 ? INT(std::floor(double(n) * 500.0 / double(rate) + 0.5)) : 0) {
    // The centre must stand clearly above the sides before it passes.
    m_fLowerRatio = 3.0f;
    m_fUpperRatio = 7.0f;
    if (m_nBin500 > m_nBins) {
        m_nBin500 = m_nBins;
    }
    if (!m_bOk) {
        return;
    }
    m_pAverage = FxAllocFloats(SIZE_T(m_nBins));
    if (m_pAverage == nullptr) {
        m_bOk = 0;
    }
}

CCentreGain::~CCentreGain() {
    FxFree(m_pAverage);
}

void CCentreGain::Reset() {
    CSpectralGain::Reset();
    if (m_pAverage != nullptr) {
        memset(m_pAverage, 0, SIZE_T(m_nBins) * sizeof(float));
    }
}

void CCentreGain::PostGain() {
    for (INT k = m_nStartBin; k < m_nEndBin; ++k) {
        // Each frame halves the distance to the new gain: from 0, a steady gain of 1 gives 0.5,
        // 0.75, 0.875.
        m_pAverage[k] = 0.5f * (m_pAverage[k] + m_pGain[k]);
        if (k < m_nBin500) {
            m_pGain[k] = m_pAverage[k];
        }
    }
}
