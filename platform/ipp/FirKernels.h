// Vector kernels of the FIR filters: dst[i] = sum over j < T of rev[j] * x[i + j], i < n (rev the
// taps in reverse order, x the history followed by the new inputs).
#pragma once

namespace hxipp::fir {

using DotFn = void (*)(const float* rev, int T, const float* x, float* dst, int n);

void DotSse2(const float* rev, int T, const float* x, float* dst, int n);
void DotAvx2(const float* rev, int T, const float* x, float* dst, int n);
bool Avx2Available();

inline DotFn SelectDot(bool avx2) {
    return avx2 && Avx2Available() ? DotAvx2 : DotSse2;
}

}  // namespace hxipp::fir
