// Integer-ratio rate conversion (factor 2, 3 or 4) with Butterworth anti-alias filters, in a
// linear-phase variant (block filters, 64 samples of delay) or a plain one (one IIR pass).
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/LinearPhaseIIR.h"

// Samples of one converter call in the plain variant (and of its work buffer).
constexpr INT SRC_WORK_SAMPLES = EachChannelSampleCntMax * 4;
// Look-ahead of the linear-phase filters.
constexpr INT SRC_BLOCK_OVERLAP = 64;

// Anti-alias rows for the factors 2, 3 and 4 (index factor - 2). The third-order low-pass set
// serves the linear-phase variant, the sixth-order set the plain one; the third-order high-pass
// set is the complementary band of the block frame's band split.
struct SrcFilterRow {
    float b[7];
    float a[7];
};
const SrcFilterRow* SrcLowPass3(INT factor);
const SrcFilterRow* SrcHighPass3(INT factor);
const SrcFilterRow* SrcLowPass6(INT factor);

class CIntegerRateConverter {
public:
    CIntegerRateConverter(INT deviceRate, INT internalRate, INT linearPhase);
    ~CIntegerRateConverter();

    CIntegerRateConverter(const CIntegerRateConverter&) = delete;
    CIntegerRateConverter& operator=(const CIntegerRateConverter&) = delete;

    // Decides direction and factor and builds the filters of the chosen variant. Rates whose
    // ratio is below 2 convert nothing (factor 1): blocks pass unchanged and undelayed.
    void Setup();
    // n samples at the higher rate in, n / factor out; returns the count written. n must be a
    // multiple of the factor and within the variant's block limit, else nothing is written.
    INT Downsample(float* out, const float* in, INT n);
    // n samples at the lower rate in, n * factor out; returns the count written (0 when n *
    // factor exceeds the variant's block limit).
    INT Upsample(float* out, const float* in, INT n);
    INT GetDelay() const;
    void Reset();
    void Free();

    // All filters of the variant exist (or none is needed).
    bool IsReady() const;
    INT Direction() const { return m_nDirection; }
    INT Factor() const { return m_nSrcFactor; }
    // Largest block (at the higher rate) that one call may carry.
    INT BlockLimit() const { return m_nLinearPhase ? EachChannelSampleCntMax : SRC_WORK_SAMPLES; }

private:
    bool Filters() const { return m_nDirection != 0 && m_nSrcFactor > 1; }

    INT m_nInternalRate;
    INT m_nDeviceRate;
    INT m_nDirection;
    INT m_nSrcFactor;
    CBlockFilter* m_pLinearDown;
    CBlockFilter* m_pLinearUp;
    CIirFilter* m_pPlainDown;
    CIirFilter* m_pPlainUp;
    float* m_pWork;
    INT m_nLinearPhase;
};
