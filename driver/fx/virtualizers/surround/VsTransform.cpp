/*
 * Uses one forward FFT for both directions, since swapping real and imaginary parts on the way in
 * and out turns it into an inverse. Create must succeed first: the transforms use m_pSpec and
 * m_pWork unchecked, so callers ask IsReady. They also share the member buffers, so an instance
 * can serve one call at a time. The inverses add to their target, which lets successive blocks
 * overlap, and VsSpectrumMac forms the spectrum products in between.
 */
#include "driver/fx/virtualizers/surround/VsTransform.h"

#include <cstring>

#include "driver/core/kernel/IppMemory.h"

bool CVsTransform::Create() {
    if (m_pSpec) {
        return true;
    }
    int specSize = 0;
    int initSize = 0;
    int workSize = 0;
    if (ippsFFTGetSize_C_32fc(kVsFftOrder, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate, &specSize,
                              &initSize, &workSize) != ippStsNoErr) {
        return false;
    }
    m_pSpecMem = static_cast<Ipp8u*>(IppKernelMalloc(size_t(specSize)));
    // Asks for at least one byte, so a null pointer means failure even when the transform needs no
    // work space.
    m_pWork = static_cast<Ipp8u*>(IppKernelMalloc(size_t(workSize > 0 ? workSize : 1)));
    Ipp8u* init = initSize > 0 ? static_cast<Ipp8u*>(IppKernelMalloc(size_t(initSize))) : nullptr;
    const bool ok = m_pSpecMem && m_pWork && (initSize <= 0 || init) &&
                    ippsFFTInit_C_32fc(&m_pSpec, kVsFftOrder, IPP_FFT_NODIV_BY_ANY,
                                       ippAlgHintAccurate, m_pSpecMem, init) == ippStsNoErr;
    // Only the initialisation call uses this buffer, so it is released on success and failure
    // alike.
    IppKernelFree(init);
    if (!ok) {
        Free();
    }
    return ok;
}

void CVsTransform::Free() {
    // The spec lives inside m_pSpecMem, so this pointer is cleared rather than freed; IsReady
    // turns false with it.
    m_pSpec = nullptr;
    IppKernelFree(m_pSpecMem);
    IppKernelFree(m_pWork);
    m_pSpecMem = nullptr;
    m_pWork = nullptr;
}

void CVsTransform::Forward(const float* samples, float* spectrum) {
    for (INT i = 0; i < kVsHalf; ++i) {
        m_aBuffer[i].re = samples[i];
        m_aBuffer[i].im = 0.0f;
    }
    std::memset(m_aBuffer + kVsHalf, 0, sizeof(Ipp32fc) * kVsHalf);
    ippsFFTFwd_CToC_32fc(m_aBuffer, m_aOut, m_pSpec, m_pWork);
    for (INT k = 0; k < kVsBins; ++k) {
        spectrum[2 * k] = m_aOut[k].re;
        spectrum[2 * k + 1] = m_aOut[k].im;
    }
    // Bins 0 and 512 of a real signal have no imaginary part. Any rounding left there would pass
    // from one channel into the other in InversePairAdd.
    spectrum[1] = 0.0f;
    spectrum[2 * kVsHalf + 1] = 0.0f;
}

void CVsTransform::ForwardPair(const float* a, const float* b, float* spectrumA, float* spectrumB) {
    for (INT i = 0; i < kVsHalf; ++i) {
        m_aBuffer[i].re = a[i];
        m_aBuffer[i].im = b[i];
    }
    std::memset(m_aBuffer + kVsHalf, 0, sizeof(Ipp32fc) * kVsHalf);
    ippsFFTFwd_CToC_32fc(m_aBuffer, m_aOut, m_pSpec, m_pWork);
    // A = (Z[k] + conj Z[N-k]) / 2, B = (Z[k] - conj Z[N-k]) / 2i.
    for (INT k = 0; k < kVsBins; ++k) {
        const Ipp32fc z = m_aOut[k];
        // The mask maps k = 0 to bin 0 instead of 1024, one past the end; k = 1 pairs with 1023
        // and k = 512 with itself.
        const Ipp32fc m = m_aOut[(kVsFftSize - k) & (kVsFftSize - 1)];
        spectrumA[2 * k] = 0.5f * (z.re + m.re);
        spectrumA[2 * k + 1] = 0.5f * (z.im - m.im);
        spectrumB[2 * k] = 0.5f * (z.im + m.im);
        spectrumB[2 * k + 1] = 0.5f * (m.re - z.re);
    }
    spectrumA[1] = spectrumB[1] = 0.0f;
    spectrumA[2 * kVsHalf + 1] = spectrumB[2 * kVsHalf + 1] = 0.0f;
}

void CVsTransform::InverseAdd(const float* spectrum, float* time) {
    // The conjugate-symmetric extension with real and imaginary parts swapped: the forward
    // transform's imaginary parts are then 1024 times the inverse.
    for (INT k = 0; k < kVsBins; ++k) {
        m_aBuffer[k].re = spectrum[2 * k + 1];
        m_aBuffer[k].im = spectrum[2 * k];
    }
    for (INT k = kVsBins; k < kVsFftSize; ++k) {
        // Place 513 takes the conjugate of bin 511, and place 1023 that of bin 1.
        const INT m = kVsFftSize - k;
        m_aBuffer[k].re = -spectrum[2 * m + 1];
        m_aBuffer[k].im = spectrum[2 * m];
    }
    ippsFFTFwd_CToC_32fc(m_aBuffer, m_aOut, m_pSpec, m_pWork);
    // The forward transform does not scale: a unit impulse has 1 in every bin, which sum to 1024
    // and must come back as 1.
    constexpr float kScale = 1.0f / float(kVsFftSize);
    for (INT i = 0; i < kVsFftSize; ++i) {
        time[i] += m_aOut[i].im * kScale;
    }
}

void CVsTransform::InversePairAdd(const float* spectrumL, const float* spectrumR, float* timeL,
                                  float* timeR) {
    // Y = L + iR (each extended by conjugate symmetry) has the inverse l + ir; swapped in and
    // out of the forward transform, real parts give 1024 r and imaginary parts 1024 l.
    for (INT k = 0; k < kVsFftSize; ++k) {
        const bool upper = k >= kVsBins;
        const INT m = upper ? kVsFftSize - k : k;
        const float lr = spectrumL[2 * m];
        const float li = upper ? -spectrumL[2 * m + 1] : spectrumL[2 * m + 1];
        const float rr = spectrumR[2 * m];
        const float ri = upper ? -spectrumR[2 * m + 1] : spectrumR[2 * m + 1];
        // Y = (lr - ri) + i (li + rr); swapped.
        m_aBuffer[k].re = li + rr;
        m_aBuffer[k].im = lr - ri;
    }
    ippsFFTFwd_CToC_32fc(m_aBuffer, m_aOut, m_pSpec, m_pWork);
    constexpr float kScale = 1.0f / float(kVsFftSize);
    for (INT i = 0; i < kVsFftSize; ++i) {
        timeL[i] += m_aOut[i].im * kScale;
        timeR[i] += m_aOut[i].re * kScale;
    }
}

void VsSpectrumMac(float* acc, const float* x, const float* h) {
    // The __restrict pointers promise that acc overlaps neither x nor h; a caller that breaks this
    // gets undefined results.
    float* __restrict a = acc;
    const float* __restrict xs = x;
    const float* __restrict hs = h;
    for (INT k = 0; k < kVsBins; ++k) {
        const float xr = xs[2 * k];
        const float xi = xs[2 * k + 1];
        const float hr = hs[2 * k];
        const float hi = hs[2 * k + 1];
        // For example, (1 + 2i)(3 + 4i) adds 3 - 8 = -5 to the real part and 4 + 6 = 10 to the
        // imaginary part.
        a[2 * k] += xr * hr - xi * hi;
        a[2 * k + 1] += xr * hi + xi * hr;
    }
}
