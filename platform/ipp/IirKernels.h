// Vector kernels of the biquad cascades: the same operations in the same order as the
// section-by-section loop, so their outputs are the same bits.
#pragma once

namespace hxipp::iir {

// Sections [q0, q0 + m) of a cascade (m from 1 to 8): normalised taps c (b0 b1 b2 a1 a2 per
// section), states z (two per section), n samples from src into dst (which may be src).
void BiquadWaveAvx2(const double* c, double* z, int q0, int m, const float* src, float* dst, int n);

}  // namespace hxipp::iir
