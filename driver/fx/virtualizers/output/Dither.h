// CDither: triangular dither with first-order error feedback that quantises one output channel
// (full scale 32768.0) to whole 16-bit steps. The error word carries from sample to sample and
// from one call to the next. Each instance draws from its own generator (the run-time
// library's linear congruential one), so channels neither share nor contend for a seed.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CDither : public CAlignedNew {
public:
    // Seeded from the run-time library's generator, so that every channel's dither differs.
    CDither();
    explicit CDither(ULONG seed) : m_nError(0), m_nSeed(seed) {}

    // `count` samples; input and output may be the same buffer. Outputs are whole numbers in
    // -32768..32767.
    void Process(const float* input, float* output, ULONG count);

    LONG ErrorWord() const { return m_nError; }
    ULONG Seed() const { return m_nSeed; }

    // The next value of the generator, 0..32767.
    LONG Draw() {
        m_nSeed = m_nSeed * 214013u + 2531011u;
        return LONG((m_nSeed >> 16) & 0x7FFF);
    }

private:
    LONG m_nError;
    ULONG m_nSeed;
};

// A new dither stage seeded from the run-time library's generator, or null.
CDither* CreateDither();
