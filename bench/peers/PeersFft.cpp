// Complex and real FFTs of 64..8192 points against FFTW planned with FFTW_MEASURE, forward and
// inverse, out of place, on the same input. Conventions, the same on both sides: forward is
// exp(-i), inverse exp(+i), neither direction scaled (the primitives' spec made with
// IPP_FFT_NODIV_BY_ANY; FFTW never scales). The real forward transform writes the packed
// (Perm) spectrum on the project's side and n/2+1 complex bins on FFTW's: the same numbers,
// packed apart. The inverse real rows take the forward transform of the input as their
// spectrum, each side in its own packing.
//
// FFTW's complex-to-real plan may overwrite its input (its default, and its fastest plans do),
// so its side copies the spectrum back before every call and the copy alone, timed the same
// way, is taken from its time; the project's inverse leaves its input as it is.
#include <fftw3.h>
#include <ipp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bench/peers/Peers.h"

namespace peers_fft {

constexpr int kMin = 64, kMax = 8192;

void Fill(float* v, int n) {
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(0.1f * float(i)) + 0.25f * std::cos(0.37f * float(i) * float(i));
}

int Order(int n) {
    int o = 0;
    while ((1 << o) < n)
        ++o;
    return o;
}

struct Complex {
    Complex(int n, unsigned plan) : n(n) {
        ok = ippsFFTInitAlloc_C_32fc(&spec, Order(n), IPP_FFT_NODIV_BY_ANY,
                                     ippAlgHintAccurate) == ippStsNoErr;
        int bytes = 0;
        if (ok)
            ippsFFTGetBufSize_C_32fc(spec, &bytes);
        buf = ippsMalloc_8u(std::max(bytes, 1));
        in = ippsMalloc_32fc(n);
        out = ippsMalloc_32fc(n);
        fin = fftwf_alloc_complex(size_t(n));
        fout = fftwf_alloc_complex(size_t(n));
        fwd = fftwf_plan_dft_1d(n, fin, fout, FFTW_FORWARD, plan);
        inv = fftwf_plan_dft_1d(n, fin, fout, FFTW_BACKWARD, plan);
        // Planning with FFTW_MEASURE scribbles on the arrays: fill them after.
        Fill(reinterpret_cast<float*>(in), 2 * n);
        Fill(reinterpret_cast<float*>(fin), 2 * n);
    }
    ~Complex() {
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
        fftwf_free(fin);
        fftwf_free(fout);
        ippsFree(in);
        ippsFree(out);
        ippsFree(buf);
        if (spec)
            ippsFFTFree_C_32fc(spec);
    }
    int n;
    bool ok = false;
    IppsFFTSpec_C_32fc* spec = nullptr;
    Ipp8u* buf = nullptr;
    Ipp32fc *in = nullptr, *out = nullptr;
    fftwf_complex *fin = nullptr, *fout = nullptr;
    fftwf_plan fwd = nullptr, inv = nullptr;
};

struct Real {
    Real(int n, unsigned plan) : n(n) {
        ok = ippsFFTInitAlloc_R_32f(&spec, Order(n), IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate) ==
             ippStsNoErr;
        int bytes = 0;
        if (ok)
            ippsFFTGetBufSize_R_32f(spec, &bytes);
        buf = ippsMalloc_8u(std::max(bytes, 1));
        in = ippsMalloc_32f(n);
        out = ippsMalloc_32f(n);
        perm = ippsMalloc_32f(n);
        fin = fftwf_alloc_real(size_t(n));
        fback = fftwf_alloc_real(size_t(n));
        fout = fftwf_alloc_complex(size_t(n / 2 + 1));
        fbins = fftwf_alloc_complex(size_t(n / 2 + 1));
        fbinsKept = fftwf_alloc_complex(size_t(n / 2 + 1));
        fwd = fftwf_plan_dft_r2c_1d(n, fin, fout, plan);
        inv = fftwf_plan_dft_c2r_1d(n, fbins, fback, plan);
        Fill(in, n);
        Fill(fin, n);
        // The inverse rows' spectra: the forward transform of the same input.
        if (ok)
            ippsFFTFwd_RToPerm_32f(in, perm, spec, buf);
        fftwf_execute(fwd);
        std::memcpy(fbinsKept, fout, size_t(n / 2 + 1) * sizeof(fftwf_complex));
        std::memcpy(fbins, fbinsKept, size_t(n / 2 + 1) * sizeof(fftwf_complex));
    }
    ~Real() {
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
        fftwf_free(fin);
        fftwf_free(fback);
        fftwf_free(fout);
        fftwf_free(fbins);
        fftwf_free(fbinsKept);
        ippsFree(in);
        ippsFree(out);
        ippsFree(perm);
        ippsFree(buf);
        if (spec)
            ippsFFTFree_R_32f(spec);
    }
    void Restore() {
        std::memcpy(fbins, fbinsKept, size_t(n / 2 + 1) * sizeof(fftwf_complex));
        peers::Keep(fbins);
    }
    int n;
    bool ok = false;
    IppsFFTSpec_R_32f* spec = nullptr;
    Ipp8u* buf = nullptr;
    Ipp32f *in = nullptr, *out = nullptr, *perm = nullptr;
    float *fin = nullptr, *fback = nullptr;
    fftwf_complex *fout = nullptr, *fbins = nullptr, *fbinsKept = nullptr;
    fftwf_plan fwd = nullptr, inv = nullptr;
};

}  // namespace peers_fft

namespace peers {

void AddFftRows(const Options& o, std::vector<Row>& rows) {
    using namespace peers_fft;
    // The smoke run only shows that every row still runs: FFTW's quick plans keep it short.
    const unsigned plan = o.smoke ? FFTW_ESTIMATE : FFTW_MEASURE;
    for (int n = kMin; n <= kMax; n *= 2) {
        auto c = std::make_shared<Complex>(n, plan);
        Row f, i;
        f.name = "fft_complex_" + std::to_string(n) + "_vs_fftw";
        i.name = "fft_complex_inverse_" + std::to_string(n) + "_vs_fftw";
        f.target = i.target = 0.95;
        if (c->ok) {
            f.project = [c] {
                ippsFFTFwd_CToC_32fc(c->in, c->out, c->spec, c->buf);
                Keep(c->out);
            };
            f.peer = [c] {
                fftwf_execute(c->fwd);
                Keep(c->fout);
            };
            i.project = [c] {
                ippsFFTInv_CToC_32fc(c->in, c->out, c->spec, c->buf);
                Keep(c->out);
            };
            i.peer = [c] {
                fftwf_execute(c->inv);
                Keep(c->fout);
            };
        }
        rows.push_back(f);
        rows.push_back(i);
    }
    for (int n = kMin; n <= kMax; n *= 2) {
        auto c = std::make_shared<Real>(n, plan);
        Row f, i;
        f.name = "fft_real_" + std::to_string(n) + "_vs_fftw";
        i.name = "fft_real_inverse_" + std::to_string(n) + "_vs_fftw";
        f.target = i.target = 0.95;
        if (c->ok) {
            f.project = [c] {
                ippsFFTFwd_RToPerm_32f(c->in, c->out, c->spec, c->buf);
                Keep(c->out);
            };
            f.peer = [c] {
                fftwf_execute(c->fwd);
                Keep(c->fout);
            };
            i.project = [c] {
                ippsFFTInv_PermToR_32f(c->perm, c->out, c->spec, c->buf);
                Keep(c->out);
            };
            i.peer = [c] {
                c->Restore();
                fftwf_execute(c->inv);
                Keep(c->fback);
            };
            i.peerBaseline = [c] { c->Restore(); };
        }
        rows.push_back(f);
        rows.push_back(i);
    }
}

}  // namespace peers
