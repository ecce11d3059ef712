// Transforms, windows and vector routines of the enhancement engines: the radix-2 transform
// and its real-signal wrappers, the sine window of the overlap-add frames, and the small
// element-wise helpers of the spectral stages.
#pragma once

#include <ntdef.h>

// Twiddles of an n-point transform, stage by stage (2 x (n - 1) floats). Owners that transform
// every block keep one table, so the transform need not work out its cosines and sines each
// time.
void MakeFftTwiddles(float* twiddles, INT n);

// In-place radix-2 transform of n = 2^m points with the positive exponent:
// X[k] = sum of x[t] e^(+2 pi i k t / n). The twiddles come from the table when one is given,
// else they are computed.
void ComplexFft(float* re, float* im, INT n, const float* twiddles = nullptr);
// X[k] = sum of x[t] e^(-2 pi i k t / n) of a real signal x (in re); im is overwritten.
void ForwardRealFft(float* x, float* im, INT n, const float* twiddles = nullptr);
// The standard inverse transform of a conjugate-symmetric spectrum; the real signal ends up in
// re (im is scratch).
void InverseRealFft(float* re, float* im, INT n, const float* twiddles = nullptr);

// `rise` samples of a rising sine half, 1.0 up to length - rise, then the falling half; with
// length = 2 x rise the squares of two windows one hop apart sum to 1.
void MakeSineWindow(float* window, INT rise, INT length);

// out[i] = a[i] x b[i].
void MultiplyVectors(const float* a, const float* b, float* out, INT n);
// out[i] = re[i]^2 + im[i]^2.
void PowerSpectrum(const float* re, const float* im, float* out, INT n);
// out[i] = a[i] / max(b[i], x).
void DivideFloored(const float* a, const float* b, float* out, float x, INT n);
// The first and last `half` bins copied, every other bin the kernel (2 x half + 1 taps) over
// its neighbours.
void SmoothSpectrum(float* out, const float* in, const float* kernel, INT half, INT n);
// out[i] = x x in[i].
void ScaleVector(const float* in, float x, float* out, INT n);
// out[i] = ka x a[i] + kb x b[i].
void MixVectors(const float* a, const float* b, float ka, float kb, float* out, INT n);
