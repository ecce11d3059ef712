// Speed of the signal primitives: FFTs against FFTW (planned with FFTW_MEASURE), the 101-tap FIR
// of the smart-volume weighting filter over one second at 48 kHz, and the 16-bit conversions.
// After the runs the ratio of each transform to FFTW's is printed.
#include <ipp.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Gives a repeatable signal within ±1.25. The product 0.37f * i * i is evaluated from the left in
// float, so i * i is not formed as an int, which would overflow at the 48000 samples used below.
void Fill(float* v, int n) {
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(0.1f * i) + 0.25f * std::cos(0.37f * i * i);
}

// Finds the smallest power of two that holds n: 512 gives 9, 1000 would give 10, and 1 or less
// gives 0. The transforms are sized by this order while their arrays are sized by n, so n must be
// a power of two.
int Order(int n) {
    int o = 0;
    while ((1 << o) < n)
        ++o;
    return o;
}

// ---- real FFT ------------------------------------------------------------------------------

void BM_RealFwd_Ipp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    IppsFFTSpec_R_32f* spec;
    ippsFFTInitAlloc_R_32f(&spec, Order(n), IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate);
    int bufSize;
    // The transform needs scratch memory whose size depends on the spec, so the spec is made
    // first. Allocating it here keeps the allocation out of the timed loop.
    ippsFFTGetBufSize_R_32f(spec, &bufSize);
    Ipp8u* buf = ippsMalloc_8u(bufSize);
    Ipp32f* in = ippsMalloc_32f(n);
    Ipp32f* out = ippsMalloc_32f(n);
    Fill(in, n);
    for (auto _ : state) {
        // Input and output are separate arrays, so each iteration transforms the same data.
        ippsFFTFwd_RToPerm_32f(in, out, spec, buf);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    ippsFree(in);
    ippsFree(out);
    ippsFree(buf);
    ippsFFTFree_R_32f(spec);
}

void BM_RealFwd_Fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(n);
    // The spectrum of real input is conjugate-symmetric, so only n / 2 + 1 bins are kept: 257 for
    // n = 512.
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    // Planning with FFTW_MEASURE runs trial transforms that overwrite the arrays, so the input
    // must be filled after the plan is made.
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    Fill(in, n);
    for (auto _ : state) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}

void BM_RealInv_Ipp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    IppsFFTSpec_R_32f* spec;
    // The flag asks for an inverse scaled by 1 / n, while FFTW's inverse is unscaled, so this side
    // also carries the scaling.
    ippsFFTInitAlloc_R_32f(&spec, Order(n), IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate);
    int bufSize;
    ippsFFTGetBufSize_R_32f(spec, &bufSize);
    Ipp8u* buf = ippsMalloc_8u(bufSize);
    Ipp32f* in = ippsMalloc_32f(n);
    // The Perm layout packs the spectrum into n floats, leaving out the two imaginary parts that
    // are zero, so no extra room is needed as in FFTW's n / 2 + 1 complex values.
    Ipp32f* out = ippsMalloc_32f(n);
    Fill(in, n);
    for (auto _ : state) {
        ippsFFTInv_PermToR_32f(in, out, spec, buf);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    ippsFree(in);
    ippsFree(out);
    ippsFree(buf);
    ippsFFTFree_R_32f(spec);
}

void BM_RealInv_Fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fftwf_complex* in = fftwf_alloc_complex(n / 2 + 1);
    float* out = fftwf_alloc_real(n);
    // The complex-to-real transform may overwrite its input; the data stay finite and denormals
    // are flushed, so the timing does not depend on them.
    fftwf_plan p = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
    // n / 2 + 1 complex values are n + 2 floats.
    Fill(reinterpret_cast<float*>(in), n + 2);
    for (auto _ : state) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}

// ---- complex FFT ---------------------------------------------------------------------------

template <bool Inverse>
void BM_Complex_Ipp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    IppsFFTSpec_C_32fc* spec;
    // No scaling in either direction, which matches FFTW's unnormalised complex transforms.
    ippsFFTInitAlloc_C_32fc(&spec, Order(n), IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate);
    int bufSize;
    ippsFFTGetBufSize_C_32fc(spec, &bufSize);
    Ipp8u* buf = ippsMalloc_8u(bufSize);
    Ipp32fc* in = ippsMalloc_32fc(n);
    Ipp32fc* out = ippsMalloc_32fc(n);
    // Real and imaginary parts are interleaved, so n complex values are filled as 2 * n floats.
    Fill(reinterpret_cast<float*>(in), 2 * n);
    for (auto _ : state) {
        // Inverse is a template constant, so the choice is settled at compile time and adds no
        // branch to the timed loop.
        if (Inverse)
            ippsFFTInv_CToC_32fc(in, out, spec, buf);
        else
            ippsFFTFwd_CToC_32fc(in, out, spec, buf);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    ippsFree(in);
    ippsFree(out);
    ippsFree(buf);
    ippsFFTFree_C_32fc(spec);
}

template <bool Inverse>
void BM_Complex_Fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fftwf_complex* in = fftwf_alloc_complex(n);
    fftwf_complex* out = fftwf_alloc_complex(n);
    // The direction is part of an FFTW plan, so it is chosen here and not in the loop. As before,
    // the fill has to follow the planning.
    fftwf_plan p =
        fftwf_plan_dft_1d(n, in, out, Inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_MEASURE);
    Fill(reinterpret_cast<float*>(in), 2 * n);
    for (auto _ : state) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}

// Split real / imaginary arrays (the voice engine's layout); FFTW through its split interface.
void BM_ComplexSplit_Ipp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    IppsFFTSpec_C_32f* spec;
    ippsFFTInitAlloc_C_32f(&spec, Order(n), IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate);
    int bufSize;
    ippsFFTGetBufSize_C_32f(spec, &bufSize);
    Ipp8u* buf = ippsMalloc_8u(bufSize);
    // Four separate arrays of n floats: real and imaginary input, real and imaginary output.
    Ipp32f *re = ippsMalloc_32f(n), *im = ippsMalloc_32f(n);
    Ipp32f *ore = ippsMalloc_32f(n), *oim = ippsMalloc_32f(n);
    Fill(re, n);
    Fill(im, n);
    for (auto _ : state) {
        ippsFFTFwd_CToC_32f(re, im, ore, oim, spec, buf);
        benchmark::DoNotOptimize(ore);
        benchmark::ClobberMemory();
    }
    ippsFree(re);
    ippsFree(im);
    ippsFree(ore);
    ippsFree(oim);
    ippsFree(buf);
    ippsFFTFree_C_32f(spec);
}

void BM_ComplexSplit_Fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float *re = fftwf_alloc_real(n), *im = fftwf_alloc_real(n);
    float *ore = fftwf_alloc_real(n), *oim = fftwf_alloc_real(n);
    // Length n with an input and output stride of 1. The plan call then gives one dimension and no
    // batch dimensions, so it does a single transform. The split interface takes no direction: it
    // is a forward transform, and an inverse is had by swapping the real and imaginary pointers.
    fftwf_iodim dim{n, 1, 1};
    fftwf_plan p = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, ore, oim, FFTW_MEASURE);
    Fill(re, n);
    Fill(im, n);
    for (auto _ : state) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(ore);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(re);
    fftwf_free(im);
    fftwf_free(ore);
    fftwf_free(oim);
}

// ---- FIR and conversions -------------------------------------------------------------------

constexpr int kSecond = 48000;

void BM_Fir101_48000(benchmark::State& state) {
    std::vector<float> taps(101);
    // A cosine centred on tap 50, so the taps are symmetric: taps 0 and 100 are both cos(2.5) /
    // 101.
    for (int i = 0; i < 101; ++i)
        taps[i] = std::cos(0.05f * (i - 50)) / 101.0f;
    IppsFIRState_32f* fir;
    // The filter state is made once and reused, so its delay line carries over: from the second
    // iteration on, the start of the block is filtered with the end of the previous one.
    ippsFIRInitAlloc_32f(&fir, taps.data(), 101, nullptr);
    std::vector<float> in(kSecond), out(kSecond);
    Fill(in.data(), kSecond);
    for (auto _ : state) {
        ippsFIR_32f(in.data(), out.data(), kSecond, fir);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items are samples, so the table shows samples per second.
    state.SetItemsProcessed(state.iterations() * kSecond);
    ippsFIRFree_32f(fir);
}

void BM_Convert_16s32f_48000(benchmark::State& state) {
    std::vector<Ipp16s> in(kSecond);
    // The multiplication scatters the samples over the 16-bit range. The largest product, 47999 *
    // 7919, still fits an int, and the cast keeps its low 16 bits: i = 5 gives 39595, stored as
    // -25941.
    for (int i = 0; i < kSecond; ++i)
        in[i] = static_cast<Ipp16s>(i * 7919);
    std::vector<float> out(kSecond);
    for (auto _ : state) {
        // A scale factor of 15 multiplies by 2^-15, so 16384 becomes 0.5.
        ippsConvert_16s32f_Sfs(in.data(), out.data(), kSecond, 15);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSecond);
}

void BM_Convert_32f16s_48000(benchmark::State& state) {
    std::vector<float> in(kSecond);
    Fill(in.data(), kSecond);
    std::vector<Ipp16s> out(kSecond);
    // The benchmark argument carries the rounding mode, so each mode registered below is timed as
    // a run of its own.
    const IppRoundMode mode = static_cast<IppRoundMode>(state.range(0));
    for (auto _ : state) {
        // A factor of -15 multiplies by 2^15. The input goes beyond 1.0 in places, so the
        // saturation to 32767 is exercised as well.
        ippsConvert_32f16s_Sfs(in.data(), out.data(), kSecond, mode, -15);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSecond);
}

// The machine is shared: each transform is measured five times and the fastest run counts.
#define HX_REPEAT                                                                               \
    Repetitions(5)                                                                              \
        ->ComputeStatistics(                                                                    \
            "min",                                                                              \
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }) \
        ->DisplayAggregatesOnly(true)

// The ratio printing pairs benchmarks by name and argument, so an _Ipp entry needs an _Fftw entry
// with the same stem and the same sizes.
BENCHMARK(BM_RealFwd_Ipp)->Arg(512)->Arg(1024)->Arg(2048)->HX_REPEAT;
BENCHMARK(BM_RealFwd_Fftw)->Arg(512)->Arg(1024)->Arg(2048)->HX_REPEAT;
BENCHMARK(BM_RealInv_Ipp)->Arg(512)->Arg(1024)->Arg(2048)->HX_REPEAT;
BENCHMARK(BM_RealInv_Fftw)->Arg(512)->Arg(1024)->Arg(2048)->HX_REPEAT;
// Without an explicit name the template argument would be part of it, and the reporter's search
// for "_Ipp/" would not match. The names also tell the two directions apart.
BENCHMARK_TEMPLATE(BM_Complex_Ipp, false)
    ->Name("BM_ComplexFwd_Ipp")
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->HX_REPEAT;
BENCHMARK_TEMPLATE(BM_Complex_Fftw, false)
    ->Name("BM_ComplexFwd_Fftw")
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->HX_REPEAT;
BENCHMARK_TEMPLATE(BM_Complex_Ipp, true)
    ->Name("BM_ComplexInv_Ipp")
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->HX_REPEAT;
BENCHMARK_TEMPLATE(BM_Complex_Fftw, true)
    ->Name("BM_ComplexInv_Fftw")
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->HX_REPEAT;
BENCHMARK(BM_ComplexSplit_Ipp)->Arg(512)->Arg(1024)->Arg(2048)->HX_REPEAT;
BENCHMARK(BM_ComplexSplit_Fftw)->Arg(512)->Arg(1024)->Arg(2048)->HX_REPEAT;
BENCHMARK(BM_Fir101_48000);
BENCHMARK(BM_Convert_16s32f_48000);
BENCHMARK(BM_Convert_32f16s_48000)->Arg(ippRndZero)->Arg(ippRndNear)->Arg(ippRndFinancial);

// Keeps every run's time so that the FFTW ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Reduces each run's name to the benchmark and its size, and keeps the smallest time seen
    // under it, before handing the runs to the console table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            std::string name = r.benchmark_name();
            // Aggregates other than the minimum must be skipped: a standard deviation is usually
            // smaller than any run time and would be kept as the fastest.
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "min")
                    continue;
                name = name.substr(0, name.size() - 4);  // "_min"
            }
            // "BM_RealFwd_Ipp/512/repeats:5" becomes "BM_RealFwd_Ipp/512", the form PrintRatios
            // looks up.
            const size_t rep = name.find("/repeats:");
            if (rep != std::string::npos)
                name = name.substr(0, rep);
            auto it = times_.find(name);
            const double t = r.GetAdjustedRealTime();
            if (it == times_.end() || t < it->second)
                times_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf(
            "\nRatio to FFTW from the runs above (fastest of five each; target 1.0 or less):\n");
        // Only names with "_Ipp/" start a line, so the FIR and conversion entries are passed over.
        // "BM_RealFwd_Ipp/512" looks up "BM_RealFwd_Fftw/512" and prints as "RealFwd 512". An
        // entry whose partner was filtered out or has no positive time is skipped.
        for (const auto& [name, ours] : times_) {
            const size_t at = name.find("_Ipp/");
            if (at == std::string::npos)
                continue;
            std::string ref = name.substr(0, at) + "_Fftw/" + name.substr(at + 5);
            auto it = times_.find(ref);
            if (it == times_.end() || it->second <= 0)
                continue;
            std::printf("  %-28s ours %9.1f ns  fftw %9.1f ns  ratio %.2f\n",
                        name.substr(3, at - 3).append(" ").append(name.substr(at + 5)).c_str(),
                        ours, it->second, ours / it->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

// ---- paired measurement ---------------------------------------------------------------------
// On a shared machine two runs made seconds apart see different loads. Here ours and FFTW's run
// in alternating bursts of a few calls, and the fastest burst of each counts, so that both meet
// the same conditions.

struct Transforms {
    // Owns the specs, plans and arrays for one transform size and frees them when the loop body
    // that declared it ends. Members start as null because each size uses only some of them. It
    // must not be copied, since both copies would free the same memory.
    int n = 0;
    // ours
    IppsFFTSpec_R_32f* real = nullptr;
    IppsFFTSpec_C_32fc* cplx = nullptr;
    IppsFFTSpec_C_32f* split = nullptr;
    Ipp8u* buf = nullptr;
    float *x = nullptr, *y = nullptr, *re = nullptr, *im = nullptr, *ore = nullptr, *oim = nullptr;
    // FFTW's
    fftwf_plan fwd = nullptr, inv = nullptr;
    float *fx = nullptr, *fre = nullptr, *fim = nullptr, *fore = nullptr, *foim = nullptr;
    fftwf_complex *fc = nullptr, *fd = nullptr;

    ~Transforms() {
        if (real)
            ippsFFTFree_R_32f(real);
        if (cplx)
            ippsFFTFree_C_32fc(cplx);
        if (split)
            ippsFFTFree_C_32f(split);
        // Each array goes back to the library that allocated it: this list holds the ipps
        // allocations, and the one further down the FFTW ones.
        for (void* p : {static_cast<void*>(buf), static_cast<void*>(x), static_cast<void*>(y),
                        static_cast<void*>(re), static_cast<void*>(im), static_cast<void*>(ore),
                        static_cast<void*>(oim)})
            ippsFree(p);
        if (fwd)
            fftwf_destroy_plan(fwd);
        if (inv)
            fftwf_destroy_plan(inv);
        for (void* p : {static_cast<void*>(fx), static_cast<void*>(fre), static_cast<void*>(fim),
                        static_cast<void*>(fore), static_cast<void*>(foim), static_cast<void*>(fc),
                        static_cast<void*>(fd)})
            fftwf_free(p);
    }
};

// Nanoseconds per call, written by Paired and read by PrintPaired, so each result must be printed
// before the next measurement replaces it.
double g_oursNs, g_refNs;

template <typename A, typename B>
void Paired(A ours, B ref) {
    using Clock = std::chrono::steady_clock;
    // 400 rounds of 20 calls make 8000 calls of each side. Timing a burst and dividing by 20
    // spreads the cost of reading the clock over the calls.
    constexpr int kRounds = 400, kBurst = 20;
    // A start value larger than any real time, so the first burst replaces it.
    g_oursNs = g_refNs = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBurst; ++i)
            ours();
        // One reading ends our burst and starts FFTW's, so nothing runs between the two.
        auto t1 = Clock::now();
        for (int i = 0; i < kBurst; ++i)
            ref();
        auto t2 = Clock::now();
        g_oursNs =
            std::min(g_oursNs, std::chrono::duration<double, std::nano>(t1 - t0).count() / kBurst);
        g_refNs =
            std::min(g_refNs, std::chrono::duration<double, std::nano>(t2 - t1).count() / kBurst);
    }
}

void PrintPaired(const char* what, int n) {
    std::printf("  %-12s %5d   ours %9.1f ns  fftw %9.1f ns  ratio %.2f\n", what, n, g_oursNs,
                g_refNs, g_oursNs / g_refNs);
}

void PairedRatios() {
    std::printf("\nRatio to FFTW, measured in alternating bursts (fastest burst of each):\n");
    for (int n : {512, 1024, 2048}) {
        Transforms t;
        t.n = n;
        ippsFFTInitAlloc_R_32f(&t.real, Order(n), IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate);
        int size;
        ippsFFTGetBufSize_R_32f(t.real, &size);
        t.buf = ippsMalloc_8u(size);
        t.x = ippsMalloc_32f(n);
        t.y = ippsMalloc_32f(n);
        Fill(t.x, n);
        t.fx = fftwf_alloc_real(n);
        t.fc = fftwf_alloc_complex(n / 2 + 1);
        // Both plans share fx and fc in opposite directions, and both must be made before the fill
        // because planning overwrites the arrays.
        t.fwd = fftwf_plan_dft_r2c_1d(n, t.fx, t.fc, FFTW_MEASURE);
        t.inv = fftwf_plan_dft_c2r_1d(n, t.fc, t.fx, FFTW_MEASURE);
        Fill(t.fx, n);
        Paired([&] { ippsFFTFwd_RToPerm_32f(t.x, t.y, t.real, t.buf); },
               [&] { fftwf_execute(t.fwd); });
        PrintPaired("RealFwd", n);
        // The forward runs left their spectrum in fc, so it is filled anew for the inverse. n + 2
        // floats cover its n / 2 + 1 complex values.
        Fill(reinterpret_cast<float*>(t.fc), n + 2);
        // Our inverse reads the spectrum that the forward runs left in y, so this measurement has
        // to follow the forward one.
        Paired([&] { ippsFFTInv_PermToR_32f(t.y, t.x, t.real, t.buf); },
               [&] { fftwf_execute(t.inv); });
        PrintPaired("RealInv", n);
    }
    for (int n : {512, 1024, 2048}) {
        Transforms t;
        ippsFFTInitAlloc_C_32fc(&t.cplx, Order(n), IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate);
        int size;
        ippsFFTGetBufSize_C_32fc(t.cplx, &size);
        t.buf = ippsMalloc_8u(size);
        t.x = ippsMalloc_32f(2 * n);
        t.y = ippsMalloc_32f(2 * n);
        Fill(t.x, 2 * n);
        t.fc = fftwf_alloc_complex(n);
        t.fd = fftwf_alloc_complex(n);
        // Both plans read fc and write fd. The input stays as filled, so the inverse can be
        // measured after the forward without another fill.
        t.fwd = fftwf_plan_dft_1d(n, t.fc, t.fd, FFTW_FORWARD, FFTW_MEASURE);
        t.inv = fftwf_plan_dft_1d(n, t.fc, t.fd, FFTW_BACKWARD, FFTW_MEASURE);
        Fill(reinterpret_cast<float*>(t.fc), 2 * n);
        auto* x = reinterpret_cast<Ipp32fc*>(t.x);
        auto* y = reinterpret_cast<Ipp32fc*>(t.y);
        Paired([&] { ippsFFTFwd_CToC_32fc(x, y, t.cplx, t.buf); }, [&] { fftwf_execute(t.fwd); });
        PrintPaired("ComplexFwd", n);
        // The inverse reads x again and not the forward result in y, so both directions work on
        // the same data.
        Paired([&] { ippsFFTInv_CToC_32fc(x, y, t.cplx, t.buf); }, [&] { fftwf_execute(t.inv); });
        PrintPaired("ComplexInv", n);

        ippsFFTInitAlloc_C_32f(&t.split, Order(n), IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate);
        t.re = ippsMalloc_32f(n);
        t.im = ippsMalloc_32f(n);
        t.ore = ippsMalloc_32f(n);
        t.oim = ippsMalloc_32f(n);
        Fill(t.re, n);
        Fill(t.im, n);
        t.fre = fftwf_alloc_real(n);
        t.fim = fftwf_alloc_real(n);
        t.fore = fftwf_alloc_real(n);
        t.foim = fftwf_alloc_real(n);
        fftwf_iodim dim{n, 1, 1};
        // The slot is reused for the split plan, so the interleaved plan must be destroyed first
        // or it would leak; the destructor then frees only the new one.
        fftwf_destroy_plan(t.fwd);
        t.fwd = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, t.fre, t.fim, t.fore, t.foim,
                                          FFTW_MEASURE);
        // Filled after planning for the same reason as above, with the same values as our own
        // arrays.
        Fill(t.fre, n);
        Fill(t.fim, n);
        Paired([&] { ippsFFTFwd_CToC_32f(t.re, t.im, t.ore, t.oim, t.split, t.buf); },
               [&] { fftwf_execute(t.fwd); });
        PrintPaired("ComplexSplit", n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Selects the code for the running processor, so it comes before the other library calls.
    ippStaticInit();
    // Denormals flushed for both libraries alike.
    unsigned saved;
    // These modes are set in the thread's floating-point control register, so they cover FFTW's
    // code on this thread as well as ours. They must be in place before the first measurement.
    ippSetFlushToZero(1, &saved);
    ippSetDenormAreZeros(1);
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program with 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const Ipp64u features = ippGetEnabledCpuFeatures();
    // Tested from the widest set down, because a processor with AVX-512 also reports AVX2.
    std::printf("Code path: %s\n", features & ippCPUID_AVX512F ? "AVX-512"
                                   : features & ippCPUID_AVX2  ? "AVX2"
                                                               : "SSE2");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Uses the times gathered by the reporter, so it follows the runs. The paired measurement
    // after it makes its own runs and does not depend on which benchmarks were selected.
    reporter.PrintRatios();
    PairedRatios();
    benchmark::Shutdown();
    return 0;
}
