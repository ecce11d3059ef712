// VsIirSection: one direct-form IIR filter of order 2 or 4 run over a buffer, its state being
// the last N inputs and outputs (kept in double precision: the fourth-order low-pass has its
// poles close to the unit circle).
#pragma once

#include <ntdef.h>

struct VsIirState {
    double x[4];  // x[n-1], x[n-2], ...
    double y[4];
};

struct VsIirSection {
    const float* pIn;
    const float* pCoef;  // b0..bN, a0 (not read), a1..aN
    VsIirState* pState;
    float* pOut;  // may equal pIn
    INT nOrder;   // 2 or 4
    INT nLength;

    void Run() const;
};

// Runs one section over `length` samples.
inline void VsIir(const float* coef, INT order, VsIirState* state, const float* in, float* out,
                  INT length) {
    const VsIirSection section = {in, coef, state, out, order, length};
    section.Run();
}
