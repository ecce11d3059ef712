// The FIR block's product of two spectra in the packed real-spectrum layout (the DC and Nyquist
// terms first, then the complex pairs), added into or written over the output in one pass.
#pragma once

namespace HalvionQRT2::SBP::FIR {

// out = g * (in x filter) when `overwrite`, else out += g * (in x filter); n floats, even.
using MulPermFn = void (*)(const float* in, const float* filter, float* out, int n, float g,
                           bool overwrite);

void MulPermAddScalar(const float* in, const float* filter, float* out, int n, float g,
                      bool overwrite);
void MulPermAddAvx2Fma(const float* in, const float* filter, float* out, int n, float g,
                       bool overwrite);
void MulPermAddAvx512(const float* in, const float* filter, float* out, int n, float g,
                      bool overwrite);

// The kernel for the processor and the signal primitives' enabled features.
MulPermFn SelectMulPermAdd();

}  // namespace HalvionQRT2::SBP::FIR
