// Transforms, windows and vector routines of the enhancement engines: the real transform on
// the signal primitives, the sine window of the overlap-add frames, and the small
// element-wise helpers of the spectral stages.
#pragma once

#include <ipp.h>
#include <ntdef.h>

// The real transform of n = 2^m points (16 <= n <= 8192) on the signal primitives' FFT, with
// the engines' scaling: the forward transform unscaled, the inverse divided by n. Its memory
// is one block of the engines' pool, taken at construction.
class CEngineRealFft {
public:
    explicit CEngineRealFft(INT n);
    ~CEngineRealFft();

    CEngineRealFft(const CEngineRealFft&) = delete;
    CEngineRealFft& operator=(const CEngineRealFft&) = delete;

    bool IsOk() const { return m_pSpec != nullptr; }
    INT Length() const { return m_nN; }
    // X[k] = sum of x[t] e^(-2 pi i k t / n) for k = 0 .. n/2, into re[k] and im[k]; x may
    // be re.
    void Forward(const float* x, float* re, float* im);
    // The real signal (n samples) of the conjugate-symmetric spectrum whose bins 0 .. n/2 are
    // given; the imaginary parts of bins 0 and n/2 are taken as 0. x may be re.
    void Inverse(const float* re, const float* im, float* x);

private:
    INT m_nN;
    void* m_pMemory;
    IppsFFTSpec_R_32f* m_pSpec;
    float* m_pPacked;  // n + 2 floats: the pairs (re, im) of bins 0 .. n/2
};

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
