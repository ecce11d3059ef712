// Constant tables of the virtual surround engines: the IIR coefficient sets, the ambience
// network's sections and the input gains.
#pragma once

#include <ntdef.h>

// Second order: b0, b1, b2, 1, a1, a2. Fourth order: b0..b4, 1, a1..a4. The same coefficients
// serve every chain rate (the frequencies are those at 48000 Hz).
extern const float g_VsDcBlocker[6];        // set 1: high-pass near 40 Hz before a limiter
extern const float g_VsCentreLowPass[6];    // set 2: low-pass near 7 kHz
extern const float g_VsCentreHighPass[6];   // set 3: high-pass near 200 Hz
extern const float g_VsBassLowPass4[10];    // set 4: fourth-order low-pass near 250 Hz
extern const float g_VsBassHighPass[6];     // set 5: high-pass near 100 Hz
extern const float g_VsBassLowPass[6];      // set 6: low-pass near 800 Hz
extern const float g_VsAmbienceLowPass[6];  // set 7: low-pass near 7 kHz

// One all-pass-like section of an ambience line: it reads at `start` and `start + delay`.
struct VsAmbienceSection {
    LONG nStart;
    LONG nDelay;
    float fFeedback;  // g1
    float fForward;   // g2
};
constexpr ULONG kVsAmbienceSections = 5;
// A section starting here or later is skipped.
constexpr LONG kVsAmbienceSkip = 0x7FFFFF80;
extern const VsAmbienceSection g_VsAmbience[2][kVsAmbienceSections];  // left, right line

// Input gains of a block: channels 0 to 4 by `main`, the LFE by `lfe`, each the square root of
// ten to a power; variants 1 and 2 exist beside the 0 the engines use, others are unity.
void VsInputGains(bool speakers, LONG variant, float* main, float* lfe);
