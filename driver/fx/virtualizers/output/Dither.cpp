#include "driver/fx/virtualizers/output/Dither.h"

#include <wdm.h>

namespace {
// Float to a 32-bit integer toward zero, saturating instead of leaving the range.
LONG TruncateToLong(float v) {
    if (!(v > -2147483648.0f)) {
        return v != v ? 0 : LONG(-2147483647 - 1);
    }
    if (v >= 2147483648.0f) {
        return 2147483647;
    }
    return LONG(v);
}
}  // namespace

CDither::CDither() : m_nError(0), m_nSeed(ULONG(rand()) << 15 | ULONG(rand())) {}

CDither* CreateDither() {
    return new CDither;
}

void CDither::Process(const float* input, float* output, ULONG count) {
    LONG e = m_nError;
    for (ULONG i = 0; i < count; ++i) {
        // Two draws of 0..32767 make a triangular value; its top bits are the dither.
        const LONG r = Draw() + Draw() - 32767;
        const LONG d = r >> 8;
        // 64-bit intermediates: an input far outside the 16-bit range must not overflow.
        const LONGLONG v = LONGLONG(TruncateToLong(256.0f * input[i])) - e;
        const LONGLONG q = (v + d) & ~LONGLONG(0xFF);
        e = LONG(q - v);
        LONGLONG clamped = q < -8388608 ? -8388608 : q > 8388607 ? 8388607 : q;
        output[i] = float(clamped >> 8);
    }
    m_nError = e;
}
