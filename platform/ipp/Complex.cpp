// Complex vectors, polar conversion and the packed real-spectrum helpers.
#include "platform/ipp/IppInternal.h"

#include <cmath>

namespace {

// Packed layouts of a real spectrum of length n: where bin k's real and imaginary parts live
// (-1: the part is zero by symmetry).
struct PackedLayout {
    // For n = 8, Perm holds R0 R4 R1 I1 R2 I2 R3 I3, Pack holds R0 R1 I1 R2 I2 R3 I3 R4, and Ccs
    // holds R0 I0 to R4 I4, ten floats with the zero parts stored.
    enum Kind { Perm, Pack, Ccs } kind;
    int n;
    // Valid for k from 0 to n / 2; the bins above that are mirror images and aren't stored.
    int Re(int k) const {
        if (k == 0)
            return 0;
        if (kind == Ccs)
            return 2 * k;
        // Only an even length has a middle bin, which is purely real. Perm keeps it right after
        // R0, Pack at the very end.
        if (n % 2 == 0 && k == n / 2)
            return kind == Perm ? 1 : n - 1;
        return kind == Perm ? 2 * k : 2 * k - 1;
    }
    // Ccs never answers -1, because it stores the imaginary parts of the first and middle bins
    // too.
    int Im(int k) const {
        if (kind == Ccs)
            return 2 * k + 1;
        if (k == 0 || (n % 2 == 0 && k == n / 2))
            return -1;
        return kind == Perm ? 2 * k + 1 : 2 * k;
    }
};

// Expands a packed half spectrum to all n complex bins: the stored bins come first, then the upper
// half is mirrored from them. d needs room for n complex values, twice the floats of a Pack
// source.
IppStatus Conj(const Ipp32f* s, Ipp32fc* d, int n, PackedLayout::Kind kind) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(n);
    PackedLayout L{kind, n};
    // From the top down, so that an in-place expansion (d aliasing s) reads each packed value
    // before it is overwritten: bin k's parts sit at or below float 2k + 1.
    for (int k = n / 2; k >= 0; --k) {
        int ri = L.Re(k), ii = L.Im(k);
        // Both parts are read before d[k] is written; in Ccs they occupy the very floats that d[k]
        // covers when working in place.
        float re = s[ri];
        float im = ii < 0 ? 0.0f : s[ii];
        d[k] = Ipp32fc{re, im};
    }
    // A real signal's spectrum has conjugate symmetry: for n = 8, bin 5 is the conjugate of bin 3.
    // This must follow the loop above, since it reads finished bins from d.
    for (int k = n / 2 + 1; k < n; ++k)
        d[k] = Ipp32fc{d[n - k].re, -d[n - k].im};
    return ippStsNoErr;
}

// Multiplies two packed spectra bin by bin without expanding them. The purely real bins need a
// plain product; everything else is a run of (re, im) pairs.
IppStatus MulPacked(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len, bool perm) {
    IPP_BAD_PTR(a);
    IPP_BAD_PTR(b);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    int start;
    if (perm) {
        // R0 [RN/2] pairs...
        d[0] = a[0] * b[0];
        start = 1;
        // With an even length slot 1 is the real middle bin. Treating it as half of a pair would
        // mix it with R1, so pairs start at 2.
        if (len % 2 == 0) {
            d[1] = a[1] * b[1];
            start = 2;
        }
    } else {
        // R0 pairs... [RN/2]
        d[0] = a[0] * b[0];
        // In Pack the pairs always start right after R0; an even length puts the lone real bin in
        // the last slot instead.
        start = 1;
        if (len % 2 == 0)
            d[len - 1] = a[len - 1] * b[len - 1];
    }
    // For Pack with an even length the last slot is already done. With len = 8, Perm multiplies
    // pairs (2,3), (4,5), (6,7) and Pack (1,2), (3,4), (5,6).
    int end = perm ? len : (len % 2 == 0 ? len - 1 : len);
    for (int i = start; i + 1 < end; i += 2) {
        // All four inputs are copied first, because the in-place entry points pass the same array
        // as b and d.
        float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        d[i] = ar * br - ai * bi;
        d[i + 1] = ar * bi + ai * br;
    }
    return ippStsNoErr;
}

}  // namespace

extern "C" {

// Either input may be null, and that part is then filled with zeros. Only both being null is an
// error, as there would be nothing to convert.
IppStatus ippsRealToCplx_32f(const Ipp32f* re, const Ipp32f* im, Ipp32fc* d, int len) {
    if (re == nullptr && im == nullptr)
        return ippStsNullPtrErr;
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = Ipp32fc{re ? re[i] : 0.0f, im ? im[i] : 0.0f};
    return ippStsNoErr;
}
IppStatus ippsCplxToReal_32fc(const Ipp32fc* s, Ipp32f* re, Ipp32f* im, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(re);
    IPP_BAD_PTR(im);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i) {
        re[i] = s[i].re;
        im[i] = s[i].im;
    }
    return ippStsNoErr;
}
IppStatus ippsConj_32fc(const Ipp32fc* s, Ipp32fc* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = Ipp32fc{s[i].re, -s[i].im};
    return ippStsNoErr;
}
// Source and destination may be the same array, since each element is built from its own old value
// only.
IppStatus ippsConj_32fc_I(Ipp32fc* sd, int len) {
    return ippsConj_32fc(sd, sd, len);
}
IppStatus ippsMul_32fc(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* d, int len) {
    IPP_BAD_PTR(a);
    IPP_BAD_PTR(b);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i) {
        // Both results are computed before the store: ippsMul_32fc_I passes sd as b and d, and
        // writing re early would spoil im.
        float re = a[i].re * b[i].re - a[i].im * b[i].im;
        float im = a[i].re * b[i].im + a[i].im * b[i].re;
        d[i] = Ipp32fc{re, im};
    }
    return ippStsNoErr;
}
IppStatus ippsMul_32fc_I(const Ipp32fc* s, Ipp32fc* sd, int len) {
    return ippsMul_32fc(s, sd, sd, len);
}
// The root of the sum of squares, so 3 + 4i gives 5; ippsPowerSpectr_32fc skips the root and gives
// 25.
IppStatus ippsMagnitude_32fc(const Ipp32fc* s, Ipp32f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = std::sqrt(s[i].re * s[i].re + s[i].im * s[i].im);
    return ippStsNoErr;
}
IppStatus ippsMagnitude_32f(const Ipp32f* re, const Ipp32f* im, Ipp32f* d, int len) {
    IPP_BAD_PTR(re);
    IPP_BAD_PTR(im);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    return ippStsNoErr;
}
IppStatus ippsPowerSpectr_32fc(const Ipp32fc* s, Ipp32f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = s[i].re * s[i].re + s[i].im * s[i].im;
    return ippStsNoErr;
}
IppStatus ippsPowerSpectr_32f(const Ipp32f* re, const Ipp32f* im, Ipp32f* d, int len) {
    IPP_BAD_PTR(re);
    IPP_BAD_PTR(im);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = re[i] * re[i] + im[i] * im[i];
    return ippStsNoErr;
}
IppStatus ippsCartToPolar_32f(const Ipp32f* re, const Ipp32f* im, Ipp32f* mag, Ipp32f* ph,
                              int len) {
    IPP_BAD_PTR(re);
    IPP_BAD_PTR(im);
    IPP_BAD_PTR(mag);
    IPP_BAD_PTR(ph);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i) {
        // Copies of both parts let mag and ph overwrite re and im in place.
        float r = re[i], j = im[i];
        mag[i] = std::sqrt(r * r + j * j);
        // atan2 takes the signs of both parts into account, so the angle covers the full circle
        // from -pi to pi; (-1, 0) gives pi, where a plain quotient would give 0.
        ph[i] = std::atan2(j, r);
    }
    return ippStsNoErr;
}
IppStatus ippsCartToPolar_32fc(const Ipp32fc* s, Ipp32f* mag, Ipp32f* ph, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(mag);
    IPP_BAD_PTR(ph);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i) {
        float r = s[i].re, j = s[i].im;
        mag[i] = std::sqrt(r * r + j * j);
        ph[i] = std::atan2(j, r);
    }
    return ippStsNoErr;
}
// The inverse of ippsCartToPolar_32f, with the phase in radians. Magnitude and phase are copied
// before the writes, so the outputs may replace the inputs.
IppStatus ippsPolarToCart_32f(const Ipp32f* mag, const Ipp32f* ph, Ipp32f* re, Ipp32f* im,
                              int len) {
    IPP_BAD_PTR(mag);
    IPP_BAD_PTR(ph);
    IPP_BAD_PTR(re);
    IPP_BAD_PTR(im);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i) {
        float m = mag[i], p = ph[i];
        re[i] = m * std::cos(p);
        im[i] = m * std::sin(p);
    }
    return ippStsNoErr;
}
IppStatus ippsPolarToCart_32fc(const Ipp32f* mag, const Ipp32f* ph, Ipp32fc* d, int len) {
    IPP_BAD_PTR(mag);
    IPP_BAD_PTR(ph);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i) {
        float m = mag[i], p = ph[i];
        d[i] = Ipp32fc{m * std::cos(p), m * std::sin(p)};
    }
    return ippStsNoErr;
}

IppStatus ippsMulPerm_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len) {
    return MulPacked(a, b, d, len, true);
}
// sd serves as second factor and destination; MulPacked reads each bin fully before storing it.
IppStatus ippsMulPerm_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return MulPacked(s, sd, sd, len, true);
}
IppStatus ippsMulPack_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len) {
    return MulPacked(a, b, d, len, false);
}
IppStatus ippsMulPack_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return MulPacked(s, sd, sd, len, false);
}
// lenDst counts the complex bins written, the full spectrum length, not the floats in s.
IppStatus ippsConjPerm_32fc(const Ipp32f* s, Ipp32fc* d, int lenDst) {
    return Conj(s, d, lenDst, PackedLayout::Perm);
}
IppStatus ippsConjPack_32fc(const Ipp32f* s, Ipp32fc* d, int lenDst) {
    return Conj(s, d, lenDst, PackedLayout::Pack);
}
// The source here is longer than for Pack: with lenDst = 8, bins 0 to 4 are read, which takes ten
// floats.
IppStatus ippsConjCcs_32fc(const Ipp32f* s, Ipp32fc* d, int lenDst) {
    return Conj(s, d, lenDst, PackedLayout::Ccs);
}

}  // extern "C"
