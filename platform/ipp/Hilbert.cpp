// Hilbert transform (analytic signal) of any length. The DFTs of that length are computed
// directly in double for short lengths and through Bluestein's chirp convolution on the
// power-of-two FFT for longer ones, so that a spectrum design of a few thousand bins stays
// within a processing call's budget.
#include "platform/ipp/FftCore.h"

#include <cmath>
#include <new>

namespace {

constexpr uint32_t kHilbertMagic = 0x48494C32;  // "HIL2"
// Up to this length the direct DFT is cheaper than two chirp convolutions.
constexpr int kDirectMax = 64;

}  // namespace

struct HilbertSpec_32f32fc {
    uint32_t magic;
    int length;
    // Direct form: cos and sin of 2 pi k / L and a spectrum work area (doubles).
    double* cosTab;
    double* sinTab;
    double* specRe;
    double* specIm;
    // Chirp form: chirp c[n] = e^(-j pi n^2 / L), the transform of the conjugate chirp filter,
    // the convolution buffer and the FFT's own work area; all of M floats (split).
    hxipp::fft::Plan* plan;
    int M;
    float *chirpRe, *chirpIm, *filtRe, *filtIm, *bufRe, *bufIm, *xRe, *xIm, *fftWork;
};

namespace {

using hxipp::fft::Plan;

// DFT of length L of (inRe, inIm) through the chirp convolution, into (outRe, outIm).
void ChirpDft(HilbertSpec_32f32fc* s, const float* inRe, const float* inIm, float* outRe,
              float* outIm) {
    const int L = s->length, M = s->M;
    float *br = s->bufRe, *bi = s->bufIm;
    for (int t = 0; t < L; ++t) {
        const float cr = s->chirpRe[t], ci = s->chirpIm[t];
        br[t] = inRe[t] * cr - inIm[t] * ci;
        bi[t] = inRe[t] * ci + inIm[t] * cr;
    }
    for (int t = L; t < M; ++t)
        br[t] = bi[t] = 0.0f;
    hxipp::fft::ComplexSplit(s->plan, false, br, bi, br, bi, s->fftWork);
    for (int k = 0; k < M; ++k) {
        const float ar = br[k], ai = bi[k], fr = s->filtRe[k], fi = s->filtIm[k];
        br[k] = ar * fr - ai * fi;
        bi[k] = ar * fi + ai * fr;
    }
    hxipp::fft::ComplexSplit(s->plan, true, br, bi, br, bi, s->fftWork);
    const float inv = 1.0f / M;
    for (int k = 0; k < L; ++k) {
        const float cr = s->chirpRe[k], ci = s->chirpIm[k];
        outRe[k] = (br[k] * cr - bi[k] * ci) * inv;
        outIm[k] = (br[k] * ci + bi[k] * cr) * inv;
    }
}

// Weights of the analytic signal: bin 0 (and L/2 for even L) once, positive bins twice, the
// negative ones not at all.
inline double Weight(int k, int L) {
    if (k == 0 || (L % 2 == 0 && k == L / 2))
        return 1.0;
    return k < (L + 1) / 2 ? 2.0 : 0.0;
}

void DirectHilbert(HilbertSpec_32f32fc* s, const Ipp32f* src, Ipp32fc* dst) {
    const int L = s->length;
    const double* c = s->cosTab;
    const double* sn = s->sinTab;
    const int half = L / 2;
    for (int k = 0; k <= half; ++k) {
        double re = 0.0, im = 0.0;
        int idx = 0;
        for (int t = 0; t < L; ++t) {
            re += src[t] * c[idx];
            im -= src[t] * sn[idx];
            idx += k;
            if (idx >= L)
                idx -= L;
        }
        s->specRe[k] = re * Weight(k, L);
        s->specIm[k] = im * Weight(k, L);
    }
    for (int t = 0; t < L; ++t) {
        double im = 0.0;
        int idx = 0;
        for (int k = 0; k <= half; ++k) {
            im += s->specRe[k] * sn[idx] + s->specIm[k] * c[idx];
            idx += t;
            if (idx >= L)
                idx -= L;
        }
        dst[t] = Ipp32fc{src[t], static_cast<float>(im / L)};
    }
}

void ChirpHilbert(HilbertSpec_32f32fc* s, const Ipp32f* src, Ipp32fc* dst) {
    const int L = s->length;
    float *xr = s->xRe, *xi = s->xIm;
    for (int t = 0; t < L; ++t) {
        xr[t] = src[t];
        xi[t] = 0.0f;
    }
    ChirpDft(s, xr, xi, xr, xi);
    // The inverse DFT as the conjugate of the forward DFT of the conjugate.
    for (int k = 0; k < L; ++k) {
        const float w = static_cast<float>(Weight(k, L));
        xr[k] *= w;
        xi[k] *= -w;
    }
    ChirpDft(s, xr, xi, xr, xi);
    const float inv = 1.0f / L;
    for (int t = 0; t < L; ++t)
        dst[t] = Ipp32fc{src[t], -xi[t] * inv};
}

}  // namespace

extern "C" {

IppStatus ippsHilbertInitAlloc_32f32fc(IppsHilbertSpec_32f32fc** pSpec, int length,
                                       IppHintAlgorithm hint) {
    IPP_BAD_PTR(pSpec);
    IPP_BAD_SIZE(length);
    (void)hint;
    if (length > (1 << 18))
        return ippStsHugeWinErr;
    const size_t head = hxipp::AlignUp(sizeof(HilbertSpec_32f32fc));
    size_t bytes = head;
    int order = 0, M = 1;
    size_t planBytes = 0, fftWork = 0;
    if (length <= kDirectMax) {
        bytes += 4 * sizeof(double) * static_cast<size_t>(length);
    } else {
        while (M < 2 * length - 1) {
            M *= 2;
            ++order;
        }
        hxipp::fft::Sizes(hxipp::fft::Kind::ComplexSplit, order, &planBytes, &fftWork);
        bytes += hxipp::AlignUp(planBytes) + hxipp::AlignUp(fftWork) +
                 8 * hxipp::AlignUp(sizeof(float) * static_cast<size_t>(M));
    }
    if (bytes > 0x7fffffff)
        return ippStsHugeWinErr;
    Ipp8u* mem = ippsMalloc_8u(static_cast<int>(bytes));
    if (!mem)
        return ippStsMemAllocErr;
    auto* s = new (mem) HilbertSpec_32f32fc{};
    s->magic = kHilbertMagic;
    s->length = length;
    Ipp8u* at = mem + head;
    if (length <= kDirectMax) {
        double* t = reinterpret_cast<double*>(at);
        s->cosTab = t;
        s->sinTab = t + length;
        s->specRe = t + 2 * length;
        s->specIm = t + 3 * length;
        for (int k = 0; k < length; ++k) {
            const double a = 2.0 * M_PI * k / length;
            s->cosTab[k] = std::cos(a);
            s->sinTab[k] = std::sin(a);
        }
        *pSpec = s;
        return ippStsNoErr;
    }
    s->M = M;
    s->plan = hxipp::fft::Build(at, hxipp::fft::Kind::ComplexSplit, order, IPP_FFT_NODIV_BY_ANY);
    at += hxipp::AlignUp(planBytes);
    s->fftWork = reinterpret_cast<float*>(at);
    at += hxipp::AlignUp(fftWork);
    float** arrays[8] = {&s->chirpRe, &s->chirpIm, &s->filtRe, &s->filtIm,
                         &s->bufRe,   &s->bufIm,   &s->xRe,    &s->xIm};
    for (float** a : arrays) {
        *a = reinterpret_cast<float*>(at);
        at += hxipp::AlignUp(sizeof(float) * static_cast<size_t>(M));
    }
    // n^2 is taken modulo 2L so that the angle stays exact for long transforms.
    const long twoL = 2L * length;
    for (int n = 0; n < length; ++n) {
        const double a = -M_PI * static_cast<double>((static_cast<long>(n) * n) % twoL) / length;
        s->chirpRe[n] = static_cast<float>(std::cos(a));
        s->chirpIm[n] = static_cast<float>(std::sin(a));
    }
    // Filter: the conjugate chirp at lags -(L - 1) .. L - 1, wrapped into M points.
    for (int i = 0; i < M; ++i)
        s->filtRe[i] = s->filtIm[i] = 0.0f;
    for (int n = 0; n < length; ++n) {
        s->filtRe[n] = s->chirpRe[n];
        s->filtIm[n] = -s->chirpIm[n];
        if (n > 0) {
            s->filtRe[M - n] = s->chirpRe[n];
            s->filtIm[M - n] = -s->chirpIm[n];
        }
    }
    hxipp::fft::ComplexSplit(s->plan, false, s->filtRe, s->filtIm, s->filtRe, s->filtIm,
                             s->fftWork);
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
    if (s->length <= kDirectMax)
        DirectHilbert(s, pSrc, pDst);
    else
        ChirpHilbert(s, pSrc, pDst);
    return ippStsNoErr;
}

}  // extern "C"
