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

// The most accumulators one MulPermAcc call takes.
constexpr int kMaxAccumulators = 8;

// For d < count (at most kMaxAccumulators) and p < partitions:
//     acc[d] += window[p - d + count - 1] x filter[p],
// the products of `partitions` consecutive filter partitions with the inputs of the `count`
// blocks they meet, each filter partition and each input read once.
using MulPermAccFn = void (*)(const float* const* filter, int partitions,
                              const float* const* window, float* const* acc, int count, int n);

void MulPermAccScalar(const float* const* filter, int partitions, const float* const* window,
                      float* const* acc, int count, int n);
void MulPermAccAvx2Fma(const float* const* filter, int partitions, const float* const* window,
                       float* const* acc, int count, int n);
void MulPermAccAvx512(const float* const* filter, int partitions, const float* const* window,
                      float* const* acc, int count, int n);

// The kernels for the processor and the signal primitives' enabled features.
MulPermFn SelectMulPermAdd();
MulPermAccFn SelectMulPermAcc();

}  // namespace HalvionQRT2::SBP::FIR
