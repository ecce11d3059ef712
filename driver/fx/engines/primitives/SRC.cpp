/*
 * Converts blocks between two sample rates by a whole factor: Downsample() low-passes and then
 * drops samples, Upsample() inserts zeros, low-passes and restores the level. Setup() derives the
 * factor from the two rates and builds one filter per direction, either block filters run forward
 * and backward or plain IIR filters. Both conversions share one work buffer, so they must not run
 * at the same time on one object, while each direction keeps its own filter history from block to
 * block.
 */
#include "driver/fx/engines/primitives/SRC.h"

#include <cstring>

#include "driver/fx/support/FxMemory.h"

namespace {

// Butterworth rows: cutoff at the lower rate's Nyquist frequency, DC gain 1 (the high-pass
// rows share the low-pass denominators).
const SrcFilterRow kLowPass3[3] = {
    {{0.166666672f, 0.5f, 0.5f, 0.166666672f}, {1.0f, 0.0f, 0.333333343f, 0.0f}},
    {{0.0638559237f, 0.191567779f, 0.191567779f, 0.0638559237f},
     {1.0f, -0.965779722f, 0.582644165f, -0.106017053f}},
    {{0.0316893421f, 0.0950680301f, 0.0950680301f, 0.0316893421f},
     {1.0f, -1.45902908f, 0.910368979f, -0.197825193f}},
};

// The gain is 0 at DC and 1 at the Nyquist frequency: in the first row the numerator there sums to
// 1/6 + 1/2 + 1/2 + 1/6 = 4/3, and so does the denominator, 1 + 1/3.
const SrcFilterRow kHighPass3[3] = {
    {{1.0f / 6.0f, -0.5f, 0.5f, -1.0f / 6.0f}, {1.0f, 0.0f, 0.333333343f, 0.0f}},
    {{0.33180511f, -0.99541533f, 0.99541533f, -0.33180511f},
     {1.0f, -0.965779722f, 0.582644165f, -0.106017053f}},
    {{0.445902914f, -1.33770871f, 1.33770871f, -0.445902914f},
     {1.0f, -1.45902908f, 0.910368979f, -0.197825193f}},
};

// Numerators follow the binomial pattern 1, 6, 15, 20, 15, 6, 1, which puts all six zeros at the
// Nyquist frequency.
const SrcFilterRow kLowPass6[3] = {
    {{0.0295882244f, 0.177529335f, 0.443823367f, 0.59176445f, 0.443823367f, 0.177529335f,
      0.0295882244f},
     {1.0f, 0.0f, 0.777695954f, 0.0f, 0.114199422f, 0.0f, 0.00175092591f}},
    {{0.00431049755f, 0.0258629862f, 0.0646574646f, 0.0862099528f, 0.0646574646f, 0.0258629862f,
      0.00431049755f},
     {1.0f, -1.98161077f, 2.25237966f, -1.46928298f, 0.596262574f, -0.13544035f, 0.0135636842f}},
    {{0.00105164677f, 0.00630988088f, 0.0157747027f, 0.021032935f, 0.0157747027f, 0.00630988088f,
      0.00105164677f},
     {1.0f, -2.97852993f, 4.13608122f, -3.25976419f, 1.51727879f, -0.391117245f, 0.0433569886f}},
};

// Factors 2, 3 and 4 map to rows 0, 1 and 2; any other factor yields null, which callers must
// test.
const SrcFilterRow* Row(const SrcFilterRow* table, INT factor) {
    return factor >= 2 && factor <= 4 ? &table[factor - 2] : nullptr;
}

}  // namespace

const SrcFilterRow* SrcLowPass3(INT factor) {
    return Row(kLowPass3, factor);
}
const SrcFilterRow* SrcHighPass3(INT factor) {
    return Row(kHighPass3, factor);
}
const SrcFilterRow* SrcLowPass6(INT factor) {
    return Row(kLowPass6, factor);
}

CIntegerRateConverter::CIntegerRateConverter(INT deviceRate, INT internalRate, INT linearPhase)
    : m_nInternalRate(internalRate),
      m_nDeviceRate(deviceRate),
      m_nDirection(0),
      m_nSrcFactor(1),
      m_pLinearDown(nullptr),
      m_pLinearUp(nullptr),
      m_pPlainDown(nullptr),
      m_pPlainUp(nullptr),
      m_pWork(nullptr),
      m_nLinearPhase(linearPhase) {
    // Setup() starts by deleting the filters, so the pointers have to be null before it runs.
    Setup();
}

CIntegerRateConverter::~CIntegerRateConverter() {
    Free();
}

void CIntegerRateConverter::Setup() {
    FxDelete(m_pLinearDown);
    FxDelete(m_pLinearUp);
    FxDelete(m_pPlainDown);
    FxDelete(m_pPlainUp);
    if (m_nDeviceRate > m_nInternalRate) {
        m_nDirection = 1;
        // The quotient is truncated, so it is the exact ratio only when one rate is a multiple of
        // the other, as 48000 / 16000 = 3. A lower rate of 0 or less gives factor 0, which
        // IsReady() refuses.
        m_nSrcFactor = m_nInternalRate > 0 ? m_nDeviceRate / m_nInternalRate : 0;
    } else if (m_nDeviceRate < m_nInternalRate) {
        m_nDirection = -1;
        m_nSrcFactor = m_nDeviceRate > 0 ? m_nInternalRate / m_nDeviceRate : 0;
    } else {
        m_nDirection = 0;
        m_nSrcFactor = 1;
    }
    if (Filters()) {
        if (m_nLinearPhase) {
            // Third order is enough here: the forward and backward passes multiply their
            // magnitudes, which gives the sixth-order slope that the plain branch gets from a
            // single pass.
            const SrcFilterRow* row = SrcLowPass3(m_nSrcFactor);
            if (row != nullptr) {
                m_pLinearDown = FxNew<CBlockFilter>(SRC_BLOCK_OVERLAP);
                m_pLinearUp = FxNew<CBlockFilter>(SRC_BLOCK_OVERLAP);
                // IsReady() tests only the pointers, so a filter that could not take its
                // coefficients must not stay in place.
                if (m_pLinearDown != nullptr &&
                    !m_pLinearDown->SetCoefficients(row->b, 4, row->a, 4)) {
                    FxDelete(m_pLinearDown);
                }
                if (m_pLinearUp != nullptr && !m_pLinearUp->SetCoefficients(row->b, 4, row->a, 4)) {
                    FxDelete(m_pLinearUp);
                }
            }
        } else {
            const SrcFilterRow* row = SrcLowPass6(m_nSrcFactor);
            if (row != nullptr) {
                m_pPlainDown = FxNew<CIirFilter>(row->b, 7, row->a, 7);
                m_pPlainUp = FxNew<CIirFilter>(row->b, 7, row->a, 7);
                if (m_pPlainDown != nullptr && !m_pPlainDown->IsOk()) {
                    FxDelete(m_pPlainDown);
                }
                if (m_pPlainUp != nullptr && !m_pPlainUp->IsOk()) {
                    FxDelete(m_pPlainUp);
                }
            }
        }
    }
    FxFree(m_pWork);
    // Allocated even when no filter is needed, because IsReady() requires the buffer in every
    // mode.
    m_pWork = FxAllocFloats(SRC_WORK_SAMPLES);
}

bool CIntegerRateConverter::IsReady() const {
    if (m_pWork == nullptr || m_nSrcFactor < 1) {
        return false;
    }
    if (!Filters()) {
        return true;
    }
    return m_nLinearPhase ? (m_pLinearDown != nullptr && m_pLinearUp != nullptr)
                          : (m_pPlainDown != nullptr && m_pPlainUp != nullptr);
}

INT CIntegerRateConverter::Downsample(float* out, const float* in, INT n) {
    // IsReady() comes first so that a factor of 0 never reaches the modulo. Whole multiples of the
    // factor keep the kept samples evenly spaced across block borders: 480 samples at factor 3
    // give 160, and the next block starts on a kept sample again.
    if (!IsReady() || out == nullptr || in == nullptr || n <= 0 || n > BlockLimit() ||
        n % m_nSrcFactor != 0) {
        return 0;
    }
    if (!Filters()) {
        memmove(out, in, SIZE_T(n) * sizeof(float));
        return n;
    }
    if (m_nLinearPhase) {
        m_pLinearDown->ProcessReversed(m_pWork, in, n);
    } else {
        // The plain filter works in place, so it runs on a copy and leaves the caller's input
        // unchanged.
        memcpy(m_pWork, in, SIZE_T(n) * sizeof(float));
        m_pPlainDown->Process(nullptr, m_pWork, n);
    }
    const INT m = n / m_nSrcFactor;
    // Dropping samples has to follow the filter, or content above the new Nyquist frequency would
    // fold back into the band.
    for (INT i = 0; i < m; ++i) {
        out[i] = m_pWork[i * m_nSrcFactor];
    }
    return m;
}

INT CIntegerRateConverter::Upsample(float* out, const float* in, INT n) {
    // Dividing the limit instead of multiplying n keeps the test free of overflow; out must have
    // room for n times the factor.
    if (!IsReady() || out == nullptr || in == nullptr || n <= 0 ||
        n > BlockLimit() / m_nSrcFactor) {
        return 0;
    }
    if (!Filters()) {
        memmove(out, in, SIZE_T(n) * sizeof(float));
        return n;
    }
    const INT f = m_nSrcFactor;
    const INT m = n * f;
    // The buffer still holds the previous conversion, and the gaps between input samples must be
    // exactly zero.
    memset(m_pWork, 0, SIZE_T(m) * sizeof(float));
    for (INT i = 0; i < n; ++i) {
        m_pWork[i * f] = in[i];
    }
    if (m_nLinearPhase) {
        m_pLinearUp->ProcessReversed(out, m_pWork, m);
    } else {
        m_pPlainUp->Process(out, m_pWork, m);
    }
    // The inserted zeros cost 1/f of the level.
    const float gain = float(f);
    for (INT i = 0; i < m; ++i) {
        out[i] *= gain;
    }
    return m;
}

INT CIntegerRateConverter::GetDelay() const {
    // This is the delay of one direction, counted at the higher rate because the filter runs
    // before samples are dropped; going down and up again costs it twice. Plain filters report 0.
    return m_nLinearPhase && m_pLinearDown != nullptr ? m_pLinearDown->Delay() : 0;
}

void CIntegerRateConverter::Reset() {
    // At most one of the two filter pairs exists, hence the null tests. The work buffer needs no
    // clearing, since each conversion overwrites the part it reads.
    if (m_pLinearDown != nullptr) {
        m_pLinearDown->Reset();
    }
    if (m_pLinearUp != nullptr) {
        m_pLinearUp->Reset();
    }
    if (m_pPlainDown != nullptr) {
        m_pPlainDown->Reset();
    }
    if (m_pPlainUp != nullptr) {
        m_pPlainUp->Reset();
    }
}

void CIntegerRateConverter::Free() {
    FxDelete(m_pLinearDown);
    FxDelete(m_pLinearUp);
    FxDelete(m_pPlainDown);
    FxDelete(m_pPlainUp);
    FxFree(m_pWork);
    // With the buffer gone IsReady() is false, so both conversions return 0 until Setup() runs
    // again.
    m_pWork = nullptr;
}
