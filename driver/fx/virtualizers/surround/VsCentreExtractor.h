// CVsCentreExtractor: the side stage that adds an adaptively extracted centre to the centre
// channel. It band-limits the left and right inputs (200 Hz .. 7 kHz), tracks their balance and
// their width from the level sums of each block, and mixes them by weights that move with the
// tracked values: a mono-like signal gives about 0.707 of each side, a signal on one side
// takes almost nothing.
#pragma once

#include <ntdef.h>

#include "driver/fx/virtualizers/surround/VsIirSection.h"
#include "driver/fx/virtualizers/surround/VsLimiter.h"

class CVsCentreExtractor {
public:
    static constexpr ULONG kStamp = 0x40004000;
    static constexpr ULONG kBlock = 512;

    // Clears the stage and sets its modes; the level is held to 0..2.
    void Init(LONG scale24, LONG limiter, float level);
    // The level as the engine takes it at every call (not held to a range).
    void SetLevel(float level) { m_fLevel = level; }
    // One block from the two input buffers into the output buffer.
    void Process();

    float* InputLeft() { return m_afInput[0]; }
    float* InputRight() { return m_afInput[1]; }
    const float* Output() const { return m_afOutput; }
    // The mixing weights reached at the end of the last block (left, right).
    float WeightLeft() const { return m_afWeight[0]; }
    float WeightRight() const { return m_afWeight[1]; }
    float LevelSum(ULONG i) const { return m_afLevelSum[i & 3]; }
    bool IsInitialised() const { return m_nStamp == kStamp; }

private:
    ULONG m_nStamp;
    LONG m_bScale24;
    float m_fLevel;
    LONG m_bLimiter;
    float m_afBalance[4];
    float m_afWidth[4];
    float m_afLevelSum[4];  // left, right, sum, difference
    float m_afWeight[2];
    float m_fEpsilon;
    VsIirState m_aBand[4];  // per channel the low-pass, then the high-pass
    VsIirState m_Dc;
    CVsLimiter m_Limiter;
    float m_afInput[2][kBlock];
    float m_afWork[2][kBlock];
    float m_afLimiterIn[kBlock + CVsLimiter::kLookAhead];
    float m_afOutput[kBlock];
};
