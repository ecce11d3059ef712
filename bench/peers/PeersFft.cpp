// Complex and real FFTs of 64..2048 points against FFTW planned with FFTW_MEASURE, forward, out
// of place, on the same input.
#include <fftw3.h>
#include <ipp.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench/peers/Peers.h"

namespace peers_fft {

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
    explicit Complex(int n) : n(n) {
        ippsFFTInitAlloc_C_32fc(&spec, Order(n), IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate);
        int bytes = 0;
        ippsFFTGetBufSize_C_32fc(spec, &bytes);
        buf = ippsMalloc_8u(std::max(bytes, 1));
        in = ippsMalloc_32fc(n);
        out = ippsMalloc_32fc(n);
        fin = fftwf_alloc_complex(size_t(n));
        fout = fftwf_alloc_complex(size_t(n));
        plan = fftwf_plan_dft_1d(n, fin, fout, FFTW_FORWARD, FFTW_MEASURE);
        Fill(reinterpret_cast<float*>(in), 2 * n);
        Fill(reinterpret_cast<float*>(fin), 2 * n);
    }
    ~Complex() {
        fftwf_destroy_plan(plan);
        fftwf_free(fin);
        fftwf_free(fout);
        ippsFree(in);
        ippsFree(out);
        ippsFree(buf);
        ippsFFTFree_C_32fc(spec);
    }
    int n;
    IppsFFTSpec_C_32fc* spec = nullptr;
    Ipp8u* buf = nullptr;
    Ipp32fc *in = nullptr, *out = nullptr;
    fftwf_complex *fin = nullptr, *fout = nullptr;
    fftwf_plan plan = nullptr;
};

struct Real {
    explicit Real(int n) : n(n) {
        ippsFFTInitAlloc_R_32f(&spec, Order(n), IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate);
        int bytes = 0;
        ippsFFTGetBufSize_R_32f(spec, &bytes);
        buf = ippsMalloc_8u(std::max(bytes, 1));
        in = ippsMalloc_32f(n);
        out = ippsMalloc_32f(n);
        fin = fftwf_alloc_real(size_t(n));
        fout = fftwf_alloc_complex(size_t(n / 2 + 1));
        plan = fftwf_plan_dft_r2c_1d(n, fin, fout, FFTW_MEASURE);
        Fill(in, n);
        Fill(fin, n);
    }
    ~Real() {
        fftwf_destroy_plan(plan);
        fftwf_free(fin);
        fftwf_free(fout);
        ippsFree(in);
        ippsFree(out);
        ippsFree(buf);
        ippsFFTFree_R_32f(spec);
    }
    int n;
    IppsFFTSpec_R_32f* spec = nullptr;
    Ipp8u* buf = nullptr;
    Ipp32f *in = nullptr, *out = nullptr;
    float* fin = nullptr;
    fftwf_complex* fout = nullptr;
    fftwf_plan plan = nullptr;
};

}  // namespace peers_fft

namespace peers {

void AddFftRows(const Options&, std::vector<Row>& rows) {
    using namespace peers_fft;
    for (int n = 64; n <= 2048; n *= 2) {
        auto c = std::make_shared<Complex>(n);
        Row r;
        r.name = "fft_complex_" + std::to_string(n) + "_vs_fftw";
        r.project = [c] {
            ippsFFTFwd_CToC_32fc(c->in, c->out, c->spec, c->buf);
            Keep(c->out);
        };
        r.peer = [c] {
            fftwf_execute(c->plan);
            Keep(c->fout);
        };
        rows.push_back(r);
    }
    for (int n = 64; n <= 2048; n *= 2) {
        auto c = std::make_shared<Real>(n);
        Row r;
        r.name = "fft_real_" + std::to_string(n) + "_vs_fftw";
        r.project = [c] {
            ippsFFTFwd_RToPerm_32f(c->in, c->out, c->spec, c->buf);
            Keep(c->out);
        };
        r.peer = [c] {
            fftwf_execute(c->plan);
            Keep(c->fout);
        };
        rows.push_back(r);
    }
}

}  // namespace peers
