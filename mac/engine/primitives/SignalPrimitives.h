// The signal functions the Mac engine and its blocks share, over IPP: start-up of IPP with the
// library's allocator, the processor's floating-point state around processing, frequency-domain
// layouts, decibels, smoothing, a monotone-x cubic interpolation of curve points, a polynomial
// resampler and biquad designs. Everything but the start-up runs on the audio thread: nothing
// here allocates, locks or keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ipp.h>

#include "mac/common/Result.h"

namespace SignalPrimitives {

// The smallest value treated as non-zero (2^-46), the smallest sample magnitude (2^-23) and its
// level, 20 log10(2^-23) dB.
extern const float EPSILON;
extern const float MIN_SAMPLE;
extern const float MIN_dB;

template <typename T>
struct PointT {
    T x;
    T y;
};

template <typename T>
struct PointExT {
    T x;
    T y;
    T slope;
};

struct ResamplingData {
    const float* pInput;
    uint64_t nInput;
    uint64_t inputRate;  // Hz
    float* pOutput;
    uint64_t nOutput;
    uint64_t outputRate;  // Hz
};

// Polynomials of degree 3, 4 and 5 through 4, 5 and 6 points.
enum EResamplingProc : int32_t {
    eResampling_Polynomial3 = 1,
    eResampling_Polynomial4 = 2,
    eResampling_Polynomial5 = 3,
};

// What a resampling procedure is given: its degree and the (degree + 1)^2 matrix, row k giving
// the coefficient of t^k from the node values.
struct PolynomialInfo {
    uint32_t degree;
    const double* matrix;
};

using ResamplingProcedure = EErrorHolder (*)(const ResamplingData& data, const void* userData);

// IPP's hooks, then resampler 3. Called once by the engine library's start-up.
EErrorHolder Initialize();

EErrorHolder Resample_GetInfo(EResamplingProc id, ResamplingProcedure& procedure,
                              const void*& userData);
// Runs the resampler chosen at start-up. The output is scaled by input rate / output rate.
EErrorHolder Resample(const ResamplingData& data);
EErrorHolder Resample_Polynomial(const ResamplingData& data, const void* userData);

namespace Intel {

EErrorHolder PlatformInitialize();
// true at the start of a processing call: flush-to-zero and denormals-are-zero on, the thread's
// previous state kept; false at its end: that thread's state back.
void CPUStateChange(bool enter);
void FIRScale_I(float* samples, size_t n);
// n/2 + 1 complex bins (n + 2 floats) to the packed layout of n floats (bin n/2's real part at
// index 1).
void ConjUnpacked(const Ipp32fc* source, float* destination, size_t n);
// In place: n/2 + 1 real gains (bins 0 to n/2) to the packed layout of n floats.
void RGainToXGain_I(float* gains, size_t n);

}  // namespace Intel

void LinearFromdB(const float* dB, float* linear, size_t n);
void dBFromLinear(const float* linear, float* dB, size_t n);
// state = state * (1 - alpha) + target * alpha; returns state.
float* SmoothBuffer(const float* target, float* state, float alpha, size_t n);

// Bytes of the work area of Interpolate: 20 * nPoints + 24, raised to a multiple of 32.
size_t Interpolate_GetBufSize(size_t nPoints, size_t nValues);
// The nPoints + 2 extended points (with a start and an end guard); `scratch` holds 8 * nPoints
// bytes.
void Interpolate_Setup(const PointT<float>* points, size_t nPoints, size_t nValues,
                       PointExT<float>* extended, void* scratch, bool bFlatSlopes, bool bUseEnds,
                       float startValue, float endValue);
// values[0 .. nValues - 1] from the curve points through cubic Hermite pieces. Without points
// every value is the start value (bUseEnds) or 0.
void Interpolate(const PointT<float>* points, size_t nPoints, float* values, size_t nValues,
                 void* work, bool bFlatSlopes, bool bUseEnds, float startValue, float endValue);

// Six taps, not normalised by a0.
struct CBiQuadTaps {
    float b0, b1, b2, a0, a1, a2;
};
static_assert(sizeof(CBiQuadTaps) == 24, "CBiQuadTaps is 24 bytes");

struct BiQuadParameters {
    enum EType : uint32_t {
        eNone = 0,
        eLowPass = 1,
        eHighPass = 2,
        eBandPassSkirt = 3,
        eBandPassPeak = 4,
        eNotch = 5,
        eAllPass = 6,
        ePeaking = 7,
        eLowShelf = 8,
        eHighShelf = 9,
    };
    enum EFlags : uint32_t { eWidthIsQ = 0x1 };

    uint32_t type;
    float frequency;  // Hz
    float width;      // Q, bandwidth in octaves or shelf slope, by type
    float gain;       // dB
    uint32_t flags;

    EErrorHolder Validate(double sampleRate) const;
    // The cookbook design in double precision; the taps are written only on success.
    EErrorHolder GenTaps(double sampleRate, CBiQuadTaps& taps) const;
};
static_assert(sizeof(BiQuadParameters) == 20, "BiQuadParameters is 20 bytes");

}  // namespace SignalPrimitives
