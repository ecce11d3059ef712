// The polyphase rows of the 44.1-to-48 kHz (160 phases of 20 taps) and 48-to-44.1 kHz
// (147 phases of 24 taps) rate stages of the mix buses.
//
// Both tables are phases of one low-pass prototype on the common 7056 kHz grid (44100 x 160 =
// 48000 x 147): a Kaiser-windowed sinc (beta 10) with its cutoff at 22711.5 Hz, reaching 1600
// grid points (10 samples at 44.1 kHz) to either side. Row p, tap k of a table with step S
// (160 or 147) is the prototype at 1600 - S x k + p, so a row's output lies p / S of an input
// sample after the row before; every row is scaled to unit DC gain. Phase 0 of each table is
// the reference row the design reproduces.
#pragma once

#include <ntdef.h>

class CPolyphaseTables {
public:
    static constexpr ULONG kUpPhases = 160;
    static constexpr ULONG kUpTaps = 20;
    static constexpr ULONG kDownPhases = 147;
    static constexpr ULONG kDownTaps = 24;

    // The tables, computed on first use; the mix buses ask for them when they are initialised,
    // so the render path never computes them.
    static const CPolyphaseTables& Get();

    // Tap k of a row multiplies the input k - (taps - 1) samples before the position.
    const float* UpRow(ULONG phase) const { return m_afUp[phase]; }
    const float* DownRow(ULONG phase) const { return m_afDown[phase]; }

    // The prototype at `offset` grid points from its centre, before the per-row scaling.
    static double Prototype(double offset);

private:
    CPolyphaseTables();

    float m_afUp[kUpPhases][kUpTaps];
    float m_afDown[kDownPhases][kDownTaps];
};
