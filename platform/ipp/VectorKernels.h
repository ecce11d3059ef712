// Vector kernels of the real-vector routines. The sums run over sixteen double lanes (lane k
// takes the elements i = k mod 16), joined in one fixed order, then the tail added in order; the
// SSE2 and AVX2 forms join the lanes alike, so both give the same result. The element-wise
// kernels round as the plain expressions do (a product, then a sum: never fused).
#pragma once

#include "platform/ipp/IppInternal.h"

namespace hxipp::vec {

struct Kernels {
    double (*sum)(const float* s, int n);
    // Products of the floats are exact in double.
    double (*dot)(const float* a, const float* b, int n);
    // sd[i] = sd[i] + s[i] x v
    void (*addProductC)(const float* s, float v, float* sd, int n);
};

const Kernels& Sse2Kernels();
const Kernels& Avx2Kernels();

inline const Kernels& Select(bool avx2) {
    return avx2 && CpuHasAvx2Fma() ? Avx2Kernels() : Sse2Kernels();
}

}  // namespace hxipp::vec
