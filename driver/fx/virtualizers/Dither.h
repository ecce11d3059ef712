// CDither: triangular dither with first-order error feedback that quantises one output channel
// (full scale 32768.0) to whole 16-bit steps. The error word carries from sample to sample and
// from one call to the next.
#pragma once

#include <ntdef.h>

#include "driver/fx/AlignedAlloc.h"

class CDither : public CAlignedNew {
public:
    CDither() : m_nError(0) {}

    // `count` samples; input and output may be the same buffer. Outputs are whole numbers in
    // -32768..32767.
    void Process(const float* input, float* output, ULONG count);

    LONG ErrorWord() const { return m_nError; }

private:
    LONG m_nError;
};
