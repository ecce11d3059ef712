// Hilbert transform (analytic signal) of any length through a DFT of that length.
#include "platform/ipp/IppInternal.h"

#include <cmath>
#include <new>

namespace {
constexpr uint32_t kHilbertMagic = 0x48494C31;  // "HIL1"
}

struct HilbertSpec_32f32fc {
    uint32_t magic;
    int length;
    double* cosTab;  // cos and sin of 2 pi k / length, k < length
    double* sinTab;
    double* specRe;  // spectrum work area (length values each)
    double* specIm;
};

extern "C" {

IppStatus ippsHilbertInitAlloc_32f32fc(IppsHilbertSpec_32f32fc** pSpec, int length,
                                       IppHintAlgorithm hint) {
    IPP_BAD_PTR(pSpec);
    IPP_BAD_SIZE(length);
    (void)hint;
    if (length > (1 << 24))
        return ippStsHugeWinErr;
    const size_t head = hxipp::AlignUp(sizeof(HilbertSpec_32f32fc));
    const size_t bytes = head + 4 * sizeof(double) * static_cast<size_t>(length);
    if (bytes > 0x7fffffff)
        return ippStsHugeWinErr;
    Ipp8u* mem = ippsMalloc_8u(static_cast<int>(bytes));
    if (!mem)
        return ippStsMemAllocErr;
    auto* s = new (mem) HilbertSpec_32f32fc{};
    s->magic = kHilbertMagic;
    s->length = length;
    double* t = reinterpret_cast<double*>(mem + head);
    s->cosTab = t;
    s->sinTab = t + length;
    s->specRe = t + 2 * static_cast<size_t>(length);
    s->specIm = t + 3 * static_cast<size_t>(length);
    for (int k = 0; k < length; ++k) {
        const double a = 2.0 * M_PI * k / length;
        s->cosTab[k] = std::cos(a);
        s->sinTab[k] = std::sin(a);
    }
    *pSpec = s;
    return ippStsNoErr;
}

IppStatus ippsHilbertFree_32f32fc(IppsHilbertSpec_32f32fc* pSpec) {
    IPP_BAD_PTR(pSpec);
    if (pSpec->magic != kHilbertMagic)
        return ippStsContextMatchErr;
    pSpec->magic = 0;
    ippsFree(pSpec);
    return ippStsNoErr;
}

IppStatus ippsHilbert_32f32fc(const Ipp32f* pSrc, Ipp32fc* pDst, IppsHilbertSpec_32f32fc* s) {
    IPP_BAD_PTR(pSrc);
    IPP_BAD_PTR(pDst);
    IPP_BAD_PTR(s);
    if (s->magic != kHilbertMagic)
        return ippStsContextMatchErr;
    const int L = s->length;
    const double* c = s->cosTab;
    const double* sn = s->sinTab;
    // Spectrum of the real input, bins 0 .. L/2 (the others are their conjugates).
    const int half = L / 2;
    for (int k = 0; k <= half; ++k) {
        double re = 0.0, im = 0.0;
        int idx = 0;
        for (int t = 0; t < L; ++t) {
            re += pSrc[t] * c[idx];
            im -= pSrc[t] * sn[idx];
            idx += k;
            if (idx >= L)
                idx -= L;
        }
        // Analytic weighting: bin 0 and the Nyquist bin of an even length kept, the positive
        // frequencies doubled, the negative ones dropped.
        const double w = (k == 0 || (L % 2 == 0 && k == half)) ? 1.0 : 2.0;
        s->specRe[k] = re * w;
        s->specIm[k] = im * w;
    }
    const int last = (L % 2 == 0) ? half : (L - 1) / 2;
    for (int t = 0; t < L; ++t) {
        double im = 0.0;
        int idx = 0;
        for (int k = 0; k <= last; ++k) {
            im += s->specRe[k] * sn[idx] + s->specIm[k] * c[idx];
            idx += t;
            if (idx >= L)
                idx -= L;
        }
        pDst[t] = Ipp32fc{pSrc[t], static_cast<float>(im / L)};
    }
    return ippStsNoErr;
}

}  // extern "C"
