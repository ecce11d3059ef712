// CVsTransform: the 1024-point complex FFT of one virtual surround headphone engine (order 10,
// no scaling, accurate hint) with its own work buffer, and the spectrum routines of the
// headphone core over it. A real block of 512 samples, zero-padded, has 513 bins; spectra are
// stored as 513 (real, imaginary) pairs.
#pragma once

#include <ipp.h>
#include <ntdef.h>

constexpr INT kVsFftSize = 1024;
constexpr INT kVsFftOrder = 10;
constexpr INT kVsHalf = 512;
constexpr INT kVsBins = 513;

class CVsTransform {
public:
    CVsTransform() = default;
    ~CVsTransform() { Free(); }

    CVsTransform(const CVsTransform&) = delete;
    CVsTransform& operator=(const CVsTransform&) = delete;

    // Memory from the signal primitives' pool; false when it cannot be had.
    bool Create();
    void Free();
    bool IsReady() const { return m_pSpec != nullptr; }

    // 513 bins of 512 real samples zero-padded to 1024 (VsFftForward).
    void Forward(const float* samples, float* spectrum);
    // Both at once, through one complex transform of a + ib.
    void ForwardPair(const float* a, const float* b, float* spectrumA, float* spectrumB);
    // Adds the 1024 real samples of a 513-bin spectrum (its conjugate-symmetric extension,
    // divided by 1024) into `time` (VsFftInverseAdd).
    void InverseAdd(const float* spectrum, float* time);
    // Both at once, through one transform of L + iR.
    void InversePairAdd(const float* spectrumL, const float* spectrumR, float* timeL, float* timeR);

private:
    IppsFFTSpec_C_32fc* m_pSpec = nullptr;
    Ipp8u* m_pSpecMem = nullptr;
    Ipp8u* m_pWork = nullptr;
    Ipp32fc m_aBuffer[kVsFftSize];
    Ipp32fc m_aOut[kVsFftSize];
};

// acc += x * h over 513 bins (complex products).
void VsSpectrumMac(float* acc, const float* x, const float* h);
