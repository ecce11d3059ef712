/*
 * Each input goes into a 256-slot ring, and every sixth one also triggers a dot product of the tap
 * table with the newest samples, so the filter runs only for outputs that are kept.
 */
#include "driver/fx/virtualizers/output/Decimator6.h"

#include <cstring>

#include "driver/fx/virtualizers/output/OutputRateTables.h"

static_assert(CDecimator6::kRing == 256, "the ring position is an 8-bit counter");
static_assert(kDecimator6TapCount <= int(CDecimator6::kRing));

CDecimator6::CDecimator6()
    : m_pTaps(kDecimator6Taps), m_nTaps(kDecimator6TapCount), m_nPhase(0), m_nPosition(0) {
    std::memset(m_afRing, 0, sizeof(m_afRing));
}

CDecimator6* CreateDecimator6() {
    return new CDecimator6;
}

ULONG CDecimator6::Process(const float* input, float* output, ULONG count) {
    ULONG written = 0;
    for (ULONG i = 0; i < count; ++i) {
        ++m_nPosition;
        m_afRing[m_nPosition] = input[i];
        if (++m_nPhase < kFactor) {
            continue;
        }
        m_nPhase = 0;
        float sum = 0.0f;
        for (ULONG k = 0; k < m_nTaps; ++k) {
            // Tap 0 meets the newest sample; the cast wraps the index modulo 256, so at position
            // 2, k = 5 reads slot 253.
            sum += m_pTaps[k] * m_afRing[UCHAR(m_nPosition - k)];
        }
        output[written++] = sum;
    }
    return written;
}
