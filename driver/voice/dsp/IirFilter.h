// A direct-form I IIR filter with the voice modules' three coefficient sets.
#pragma once

#include <ntdef.h>

// Apart from the effects engines' class of the same name, which shares the driver's link.
namespace voice_dsp {

class CIirFilter {
public:
    // Make's kinds.
    static constexpr int kHighPass = 0;  // pre-filter of the working rate
    static constexpr int kHalfBand =
        1;  // anti-alias and interpolation filter of the half-rate path

    CIirFilter() = default;
    ~CIirFilter() { Free(); }

    CIirFilter(const CIirFilter&) = delete;
    CIirFilter& operator=(const CIirFilter&) = delete;

    // Copies the coefficients and clears the state. A count of 1 or less leaves that side out
    // (no feedback: an FIR; no feed-forward: the input goes straight into the recursion).
    // False, with IsOk() false, when an array cannot be allocated.
    bool Init(const float* b, int nb, const float* a, int na);
    // kHighPass: the 16000 Hz set at 16000 Hz, the 8000 Hz set at any other rate.
    bool Make(int rate, int kind);
    // Filters count samples; output may be the input, or null to filter in place.
    void Filter(float* input, int count, float* output);
    // first.Filter(a, count, nullptr) and second.Filter(b, count, nullptr), the two third-order
    // recursions side by side.
    static void FilterPair(CIirFilter& first, float* a, CIirFilter& second, float* b, int count);
    void Free();

    bool IsOk() const { return m_Ok != 0; }
    bool IsMade() const { return m_Made != 0; }

private:
    float* m_pB = nullptr;
    float* m_pX = nullptr;  // past inputs, nb
    int m_Nb = 0;
    int m_PosX = 0;
    float* m_pA = nullptr;
    float* m_pY = nullptr;  // past outputs, na
    int m_Na = 0;
    int m_PosY = 0;
    int m_Ok = 0;
    int m_Made = 0;
};

}  // namespace voice_dsp
