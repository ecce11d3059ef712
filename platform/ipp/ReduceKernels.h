// Vector kernels of the sums: sixteen double lanes (lane k takes the elements i = k mod 16),
// joined in one fixed order, then the tail added in order. The SSE2 and AVX2 forms join the
// lanes alike, so both give the same result.
#pragma once

namespace hxipp::reduce {

struct Kernels {
    double (*sum)(const float* s, int n);
    // Products of the floats are exact in double.
    double (*dot)(const float* a, const float* b, int n);
};

const Kernels& Sse2Kernels();
const Kernels& Avx2Kernels();
bool Avx2Available();

inline const Kernels& Select(bool avx2) {
    return avx2 && Avx2Available() ? Avx2Kernels() : Sse2Kernels();
}

}  // namespace hxipp::reduce
