// CUpsampler4x: the 4x interpolating FIR of one output channel, for 176400 Hz output from a
// 44100 Hz chain and 192000 Hz from 48000 Hz. Three phases are 32-tap filters over a window of
// the last 31 and the current 128 input samples; the fourth passes the input through, 64 output
// samples (16 input samples) behind.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CUpsampler4x : public CAlignedNew {
public:
    static constexpr ULONG kInputFrames = 128;
    static constexpr ULONG kOutputFrames = 4 * kInputFrames;
    static constexpr ULONG kHistory = 31;

    // A silent history.
    CUpsampler4x();

    // Exactly kInputFrames samples in, kOutputFrames out; the buffers must not overlap.
    void Process(const float* input, float* output);

private:
    float m_afWindow[kHistory + kInputFrames];
};

// A new upsampler with a silent history, or null.
CUpsampler4x* CreateUpsampler4x();
