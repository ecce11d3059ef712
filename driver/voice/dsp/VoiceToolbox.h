// The signal toolbox of one voice engine: the scratch arrays, the cache of FFT objects with the
// real and inverse transforms built on it, and the window builders and vector helpers that every
// voice module shares.
//
// Each engine owns its toolbox and hands it to its modules, so two engines (a replacement being
// built while the old one still runs, or a second headset) never share or free each other's
// state. Modules reserve what they need in their constructors (GetScratch with their largest
// size, PrepareFft for each transform size) so that processing never allocates.
#pragma once

#include <ipp.h>

#include "driver/voice/dsp/FftBlock.h"

class CVoiceToolbox {
public:
    static constexpr int kFftSlots = 13;  // sizes 8 ... 32768
    static constexpr int kMinFftSize = 8;
    static constexpr int kMaxFftSize = 32768;

    CVoiceToolbox();
    ~CVoiceToolbox();

    CVoiceToolbox(const CVoiceToolbox&) = delete;
    CVoiceToolbox& operator=(const CVoiceToolbox&) = delete;

    // --- scratch: three arrays of `capacity` floats and an index buffer of 3 x capacity ---------
    // Grows the scratch to n floats per array when n exceeds the capacity and returns the first
    // array. Null when n is not positive or the growth cannot be allocated; the previous scratch
    // then stays as it was.
    float* GetScratch(int n);
    float* GetScratchSecond() const;  // the second array (null while the capacity is 0)
    int* GetScratchIndex() const { return m_pScratchIndex; }
    int GetScratchCapacity() const { return m_ScratchCapacity; }
    void FreeScratch();

    // --- FFT cache ------------------------------------------------------------------------------
    // Builds the object for size n now. False for a size outside the list or when it cannot be
    // built.
    bool PrepareFft(int n);
    // In-place unscaled forward transform of split complex arrays of size n through the cache.
    // False, with the arrays unchanged, for a size outside the list or a transform that cannot be
    // built.
    bool FftTransform(float* re, float* im, int n);
    // Z[k] = sum x[t] e^(+j 2 pi k t / n): signal := Re Z, im := Im Z.
    bool RealFft(float* signal, float* im, int n);
    // Inverse of RealFft: re := x[t] = Re (1/n) sum Z[k] e^(-j 2 pi k t / n); im is a by-product.
    bool InverseFft(float* re, float* im, int n);
    void FreeFftCache();

    // The size list in lookup order (most recently used first once moved), and the cached object
    // of a size without touching the order (null when not made).
    int FftSizeAt(int index) const;
    const CFftBlock* CachedFft(int n) const;

private:
    CFftBlock* LookupFft(int n);

    int m_ScratchCapacity = 0;
    Ipp32f* m_pScratch = nullptr;
    int* m_pScratchIndex = nullptr;
    int m_FftSize[kFftSlots];
    CFftBlock* m_pFft[kFftSlots];
};

// --- element-wise helpers -----------------------------------------------------------------------
// destination[i] = numerator[i] / max(denominator[i], floor)
namespace voice_dsp {  // apart from the effects engines' helper of the same name
void DivideFloored(const float* numerator, const float* denominator, float* destination,
                   float floor, int n);
}  // namespace voice_dsp
void FloorAt(float* values, float floor, int n);   // values[i] = max(values[i], floor)
void CeilAt(float* values, float ceiling, int n);  // values[i] = min(values[i], ceiling)

// w[i] = 0.5 - 0.5 cos(2 pi (i + 1) / (n + 1)): no zero end points.
void HannWindow(float* w, int n);
// Square-root Hann rising edge of `edge` samples, ones, and a falling edge ending in 0; with
// length below 2 x edge the falling edge overwrites the end of the rising one.
void SqrtHannEdges(float* w, int edge, int length);

IppStatus VecAdd(const float* a, const float* b, float* dst, int n);  // dst = a + b
IppStatus VecSub(const float* a, const float* b, float* dst, int n);  // dst = b - a
IppStatus VecMul(const float* a, const float* b, float* dst, int n);  // dst = a . b
IppStatus VecMulInPlace(const float* a, float* srcdst, int n);        // srcdst = a . srcdst
IppStatus VecCopy(float* dst, const float* src, int n);
IppStatus VecZero(float* dst, int n);
IppStatus VecScale(float* v, float x, int n);                                // v = x . v
IppStatus VecScaleTo(float* dst, const float* src, float x, int n);          // dst = x . src
IppStatus VecDivide(const float* num, const float* den, float* dst, int n);  // dst = num / den
IppStatus VecMax(float* v, const float* w, int n);                           // v = max(v, w)
float VecMean(const float* v, int n);
float VecSum(const float* v, int n);
float VecEnergy(const float* v, int n);                                   // sum of v^2
IppStatus VecPower(const float* re, const float* im, float* dst, int n);  // re^2 + im^2
IppStatus VecExp(float* v, int n);
IppStatus VecLog10(float* v, int n);
IppStatus VecSqrt(float* v, int n);
IppStatus VecPowBase(float x, float* v, int n);  // v = x^v
// base = base^exponent; bases below 1e-5 are raised to 1e-5 first, and a negative base sends
// every element through powf.
void VecPow(float* base, const float* exponent, int n);
