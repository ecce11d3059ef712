// CDecimator6: the 6:1 decimating FIR of one output channel, for 8000 Hz output from the
// 48000 Hz chain. The input ring and the phase counter carry over between calls, so outputs
// stay on one six-sample grid whatever the block lengths.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CDecimator6 : public CAlignedNew {
public:
    static constexpr ULONG kFactor = 6;
    static constexpr ULONG kRing = 256;

    // Cleared ring, counter and position; binds the constant tap table.
    CDecimator6();

    // Consumes `count` samples and writes one output per sixth input; returns the number
    // written, at most count / 6 + 1 (21 or 22 for a 128-sample block).
    ULONG Process(const float* input, float* output, ULONG count);

    // The most outputs one call of `count` inputs can write.
    static constexpr ULONG MaxOutputs(ULONG count) { return count / kFactor + 1; }

private:
    float m_afRing[kRing];
    const float* m_pTaps;
    ULONG m_nTaps;
    ULONG m_nPhase;     // inputs since the last output, 0..5
    UCHAR m_nPosition;  // wraps from 255 to 0 by itself
};

// A new decimator with a cleared ring, or null.
CDecimator6* CreateDecimator6();
