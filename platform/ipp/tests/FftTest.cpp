// FFTs in every size, layout and scaling against the DFT computed in double; packed-spectrum
// helpers; the Hilbert transform against its definition.
#include <ipp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace {

using cd = std::complex<double>;

// Naive DFT for small sizes; for larger ones a recursive radix-2 transform in double (checked
// against the naive one below).
std::vector<cd> NaiveDft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    std::vector<cd> X(n);
    for (size_t k = 0; k < n; ++k) {
        cd acc = 0;
        // The twiddle repeats every n steps, so k * t is reduced modulo n first; the angle stays
        // within one turn and keeps its precision. The sign is -1 for the forward transform and +1
        // for the inverse, and neither divides by n.
        for (size_t t = 0; t < n; ++t)
            acc += x[t] * std::polar(1.0, sign * 2.0 * M_PI * double((k * t) % n) / double(n));
        X[k] = acc;
    }
    return X;
}

// Above 64 points n has to be a power of two, because the butterflies double len until it reaches
// n. Shorter inputs may have any length, since they go to the naive sum. Like that sum, the result
// is unscaled for both signs.
std::vector<cd> Dft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    if (n <= 64)
        return NaiveDft(x, sign);
    // Iterative radix-2 with exact-as-double twiddles.
    int bits = 0;
    while ((size_t(1) << bits) < n)
        ++bits;
    std::vector<cd> X(n), w(n / 2);
    // Puts each sample at its bit-reversed index, the order the in-place butterflies start from.
    // With n = 128 there are 7 bits, so sample 1 goes to slot 64 and sample 3 to slot 96.
    for (size_t i = 0; i < n; ++i) {
        size_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        X[r] = x[i];
    }
    for (size_t k = 0; k < n / 2; ++k)
        w[k] = std::polar(1.0, sign * 2.0 * M_PI * double(k) / double(n));
    // Each pass joins pairs of len / 2 transforms into transforms of length len. The table w holds
    // the roots for the full n, so shorter passes stride through it: with n = 1024 and len = 8,
    // step is 128 and j = 3 reads w[384], which is 3/8 of a turn.
    for (size_t len = 2; len <= n; len *= 2) {
        const size_t step = n / len;
        for (size_t i = 0; i < n; i += len) {
            for (size_t j = 0; j < len / 2; ++j) {
                // Both operands are read before either slot is written, as the two results replace
                // them in place.
                const cd u = X[i + j], v = X[i + j + len / 2] * w[j * step];
                X[i + j] = u + v;
                X[i + j + len / 2] = u - v;
            }
        }
    }
    return X;
}

// A repeatable test signal: the i * i terms sweep the frequency, so energy spreads over many bins
// and a misplaced bin is noticed. The real and imaginary parts follow different curves, which
// exposes a swap of the two. Each part stays within 1 for seed 0 and within 0.5 for other seeds.
std::vector<cd> Input(int n, int seed) {
    std::vector<cd> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = cd(std::sin(0.37 * i * (seed + 1) + 0.01 * i * i), std::cos(0.11 * i * i + seed)) *
               (seed == 0 ? 1.0 : 0.5);
    return x;
}

// The added 1e-30 keeps a tolerance derived from this value above zero for an all-zero signal,
// where a strict less-than check could not pass.
double Rms(const std::vector<cd>& x) {
    double s = 0;
    for (const cd& v : x)
        s += std::norm(v);
    return std::sqrt(s / x.size()) + 1e-30;
}

// Float rounding grows with log2 n; the bins themselves with sqrt n.
double Tolerance(int order, double rms) {
    // For order 10 and an rms of 1 this is 3e-7 * 12 * 32, about 1.15e-4. It applies to unscaled
    // bins, so callers multiply it by the scale factor of the flag under test.
    return 3e-7 * (order + 2) * std::sqrt(double(1 << order)) * rms;
}

// The factor expected on one direction of the transform. For n = 16, DIV_BY_SQRTN gives 0.25 both
// ways, DIV_FWD_BY_N gives 1/16 forward and 1 inverse, DIV_INV_BY_N the reverse, and NODIV_BY_ANY
// falls through to 1.
double Scale(int flag, int n, bool inverse) {
    if (flag == IPP_FFT_DIV_BY_SQRTN)
        return 1.0 / std::sqrt(double(n));
    if (flag == IPP_FFT_DIV_FWD_BY_N && !inverse)
        return 1.0 / n;
    if (flag == IPP_FFT_DIV_INV_BY_N && inverse)
        return 1.0 / n;
    return 1.0;
}

// Runs the body on the baseline code path, on the AVX2 one and on the widest this machine has.
template <typename F>
void ForEachCodePath(F body) {
    Ipp64u all = 0;
    ippGetCpuFeatures(&all, nullptr);
    // The AVX2 entry is added only when AVX-512 is present too. Without AVX-512 the last entry,
    // the full feature set, already is the AVX2 path and would run twice.
    std::vector<Ipp64u> paths = {Ipp64u(ippCPUID_SSE2)};
    if ((all & ippCPUID_AVX512F) && (all & ippCPUID_AVX2))
        paths.push_back(all & ~Ipp64u(ippCPUID_AVX512F));
    paths.push_back(all);
    for (Ipp64u features : paths) {
        ippSetCpuFeatures(features);
        SCOPED_TRACE(features & ippCPUID_AVX512F ? "avx-512 path"
                     : features & ippCPUID_AVX2  ? "avx2 path"
                                                 : "baseline path");
        body();
        // A fatal assertion returns only from the body lambda, so the failure has to be looked up
        // here to stop the remaining paths. Leaving with break rather than return still reaches
        // the line that lifts the feature mask.
        if (::testing::Test::HasFatalFailure())
            break;
    }
    // The mask outlives this call, so it is opened again for the tests that follow.
    ippSetCpuFeatures(~0ULL);
}

const int kFlags[] = {IPP_FFT_NODIV_BY_ANY, IPP_FFT_DIV_INV_BY_N, IPP_FFT_DIV_FWD_BY_N,
                      IPP_FFT_DIV_BY_SQRTN};

TEST(FftReference, RecursiveMatchesNaive) {
    // 1024 points is above the limit of 64, so Dft takes its radix-2 branch; a short input would
    // compare the naive sum with itself. The 1e-9 bound is far below the float tolerances that
    // rest on this reference.
    const std::vector<cd> x = Input(1024, 3);
    const std::vector<cd> a = NaiveDft(x, -1), b = Dft(x, -1);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_LT(std::abs(a[i] - b[i]), 1e-9);
}

TEST(Fft, ComplexInterleavedEverySizeAndFlag) {
    // From a single point (order 0) to 262144. The double reference does not depend on the code
    // path, so it is computed once per size, outside ForEachCodePath.
    for (int order = 0; order <= 18; ++order) {
        const int n = 1 << order;
        const std::vector<cd> x = Input(n, order);
        const std::vector<cd> X = Dft(x, -1);
        const double tol = Tolerance(order, Rms(x));
        ForEachCodePath([&] {
            for (int flag : kFlags) {
                // Sizes above 4096 run with one scaling flag only; the smaller ones cover all
                // four.
                if (order > 12 && flag != IPP_FFT_DIV_INV_BY_N)
                    continue;
                IppsFFTSpec_C_32fc* spec;
                ASSERT_EQ(ippsFFTInitAlloc_C_32fc(&spec, order, flag, ippAlgHintAccurate),
                          ippStsNoErr);
                std::vector<Ipp32fc> in(n), out(n), back(n);
                for (int i = 0; i < n; ++i)
                    in[i] = {float(x[i].real()), float(x[i].imag())};
                ASSERT_EQ(ippsFFTFwd_CToC_32fc(in.data(), out.data(), spec, nullptr), ippStsNoErr);
                // The library's rounding error is scaled together with its output, so the
                // tolerance carries the same factor as the expected bins.
                const double sf = Scale(flag, n, false), si = Scale(flag, n, true);
                for (int k = 0; k < n; ++k)
                    ASSERT_LT(std::abs(cd(out[k].re, out[k].im) - X[k] * sf), tol * sf)
                        << "order " << order << " flag " << flag << " bin " << k;
                // In place inverse brings the input back, times n for the unscaled flags.
                back = out;
                ASSERT_EQ(ippsFFTInv_CToC_32fc_I(back.data(), spec, nullptr), ippStsNoErr);
                // The gain of a round trip. For n = 16, DIV_BY_SQRTN gives 0.25 * 0.25 * 16 = 1,
                // as do the two one-sided flags, while NODIV_BY_ANY gives 16. The sample tolerance
                // is doubled because the errors of two transforms add up.
                const double g = sf * si * n;
                for (int i = 0; i < n; ++i)
                    ASSERT_LT(std::abs(cd(back[i].re, back[i].im) - x[i] * g),
                              2 * tol * sf * si * n)
                        << "order " << order << " flag " << flag << " sample " << i;
                ASSERT_EQ(ippsFFTFree_C_32fc(spec), ippStsNoErr);
            }
        });
    }
}

TEST(Fft, ComplexSplitEverySizeInAndOutOfPlace) {
    for (int order = 0; order <= 18; ++order) {
        const int n = 1 << order;
        const std::vector<cd> x = Input(n, order + 1);
        // xi is the unscaled inverse DFT of the same input. The specification below uses
        // NODIV_BY_ANY, so both directions can be compared without a scale factor.
        const std::vector<cd> X = Dft(x, -1), xi = Dft(x, +1);
        const double tol = Tolerance(order, Rms(x));
        ForEachCodePath([&] {
            // The GetSize / Init form in misaligned caller memory, with a caller work buffer.
            int specSize, initSize, bufSize;
            ASSERT_EQ(ippsFFTGetSize_C_32f(order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone, &specSize,
                                           &initSize, &bufSize),
                      ippStsNoErr);
            // The extra 5 and 7 bytes allow the pointers handed over to be offset by that much.
            // The sizes reported by GetSize must therefore leave enough slack for the library to
            // align inside the block.
            std::vector<Ipp8u> specMem(specSize + 5), init(initSize), buf(bufSize + 7);
            IppsFFTSpec_C_32f* spec;
            ASSERT_EQ(ippsFFTInit_C_32f(&spec, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone,
                                        specMem.data() + 5, init.data()),
                      ippStsNoErr);
            std::vector<float> re(n), im(n), ore(n), oim(n);
            for (int i = 0; i < n; ++i) {
                re[i] = float(x[i].real());
                im[i] = float(x[i].imag());
            }
            ASSERT_EQ(ippsFFTFwd_CToC_32f(re.data(), im.data(), ore.data(), oim.data(), spec,
                                          buf.data() + 7),
                      ippStsNoErr);
            for (int k = 0; k < n; ++k)
                ASSERT_LT(std::abs(cd(ore[k], oim[k]) - X[k]), tol)
                    << "order " << order << " bin " << k;
            // In place, inverse, the FFT state's own work area.
            ASSERT_EQ(ippsFFTInv_CToC_32f_I(re.data(), im.data(), spec, nullptr), ippStsNoErr);
            // The forward call wrote to ore and oim, so re and im still held the original samples
            // when the inverse ran. That is why the result is compared with xi and not with the
            // input.
            for (int k = 0; k < n; ++k)
                ASSERT_LT(std::abs(cd(re[k], im[k]) - xi[k]), tol)
                    << "order " << order << " bin " << k;
            // The specification sits in specMem, which the vector owns, so Free must refuse it
            // rather than release memory it did not allocate.
            EXPECT_EQ(ippsFFTFree_C_32f(spec), ippStsContextMatchErr);
        });
    }
}

// Expected packed floats of the spectrum X (bins 0..n/2) in each layout.
enum class Layout { Perm, Pack, Ccs };
std::vector<double> Packed(const std::vector<cd>& X, int n, Layout l) {
    std::vector<double> p(l == Layout::Ccs ? n + 2 : n);
    p[0] = X[0].real();
    if (l == Layout::Ccs) {
        for (int k = 0; k <= n / 2; ++k) {
            p[2 * k] = X[k].real();
            p[2 * k + 1] = X[k].imag();
        }
        // Bins 0 and n/2 of a real signal have no imaginary part. The double DFT can leave
        // rounding residue there, so both places are set to exact zero.
        p[1] = 0;
        p[n + 1] = 0;
        return p;
    }
    // Perm keeps slot 1 for bin n/2, so bin 1 starts at slot 2. Pack puts bin n/2 last and moves
    // the other bins down by one. For n = 2 the loop is empty and the two layouts are the same.
    const int off = l == Layout::Perm ? 0 : -1;
    for (int k = 1; k < n / 2; ++k) {
        p[2 * k + off] = X[k].real();
        p[2 * k + 1 + off] = X[k].imag();
    }
    p[l == Layout::Perm ? 1 : n - 1] = X[n / 2].real();
    return p;
}

TEST(Fft, RealEverySizeAndLayout) {
    // Real transforms start at order 1, since order 0 is refused with ippStsFftOrderErr.
    for (int order = 1; order <= 18; ++order) {
        const int n = 1 << order;
        std::vector<cd> x = Input(n, order);
        // With the imaginary parts gone the spectrum is conjugate symmetric, so bins 0 to n/2,
        // which is what Packed stores, determine all of it.
        for (cd& v : x)
            v = v.real();
        const std::vector<cd> X = Dft(x, -1);
        const double tol = Tolerance(order, Rms(x));
        ForEachCodePath([&] {
            for (int flag : kFlags) {
                if (order > 12 && flag != IPP_FFT_DIV_INV_BY_N)
                    continue;
                IppsFFTSpec_R_32f* spec;
                ASSERT_EQ(ippsFFTInitAlloc_R_32f(&spec, order, flag, ippAlgHintAccurate),
                          ippStsNoErr);
                const double sf = Scale(flag, n, false), si = Scale(flag, n, true);
                std::vector<float> in(n);
                for (int i = 0; i < n; ++i)
                    in[i] = float(x[i].real());
                for (Layout l : {Layout::Perm, Layout::Pack, Layout::Ccs}) {
                    // Above 4096 points only the Perm layout is run, with the single flag let
                    // through above.
                    if (order > 12 && l != Layout::Perm)
                        continue;
                    const std::vector<double> want = Packed(X, n, l);
                    // The packed buffer takes its length from the expected values: n floats for
                    // Perm and Pack, n + 2 for Ccs.
                    std::vector<float> spec1(want.size()), back(n);
                    IppStatus st =
                        l == Layout::Perm
                            ? ippsFFTFwd_RToPerm_32f(in.data(), spec1.data(), spec, nullptr)
                        : l == Layout::Pack
                            ? ippsFFTFwd_RToPack_32f(in.data(), spec1.data(), spec, nullptr)
                            : ippsFFTFwd_RToCCS_32f(in.data(), spec1.data(), spec, nullptr);
                    ASSERT_EQ(st, ippStsNoErr);
                    for (size_t k = 0; k < want.size(); ++k)
                        ASSERT_NEAR(spec1[k], want[k] * sf, tol * sf)
                            << "order " << order << " flag " << flag << " layout " << int(l)
                            << " at " << k;
                    st = l == Layout::Perm
                             ? ippsFFTInv_PermToR_32f(spec1.data(), back.data(), spec, nullptr)
                         : l == Layout::Pack
                             ? ippsFFTInv_PackToR_32f(spec1.data(), back.data(), spec, nullptr)
                             : ippsFFTInv_CCSToR_32f(spec1.data(), back.data(), spec, nullptr);
                    ASSERT_EQ(st, ippStsNoErr);
                    // The round-trip gain again: n for NODIV_BY_ANY, 1 for the three flags that
                    // divide.
                    const double g = sf * si * n;
                    for (int i = 0; i < n; ++i)
                        ASSERT_NEAR(back[i], x[i].real() * g, 2 * tol * g)
                            << "order " << order << " flag " << flag << " layout " << int(l)
                            << " at " << i;
                }
                // In-place forms.
                std::vector<float> v = in;
                ASSERT_EQ(ippsFFTFwd_RToPerm_32f_I(v.data(), spec, nullptr), ippStsNoErr);
                const std::vector<double> perm = Packed(X, n, Layout::Perm);
                for (int k = 0; k < n; ++k)
                    ASSERT_NEAR(v[k], perm[k] * sf, tol * sf);
                ASSERT_EQ(ippsFFTInv_PermToR_32f_I(v.data(), spec, nullptr), ippStsNoErr);
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR(v[i], in[i] * sf * si * n, 2 * tol * sf * si * n);
                // v now holds the result of the first round trip, the input times g, and is not
                // reloaded. A second round trip through Pack multiplies by g once more, so the
                // samples come back times g * g: for n = 16 and NODIV_BY_ANY that is 256. The
                // tolerance grows by the same factor and doubles again for the two added
                // transforms.
                if (order <= 12) {
                    ASSERT_EQ(ippsFFTFwd_RToPack_32f_I(v.data(), spec, nullptr), ippStsNoErr);
                    ASSERT_EQ(ippsFFTInv_PackToR_32f_I(v.data(), spec, nullptr), ippStsNoErr);
                    const double g = sf * si * n;
                    for (int i = 0; i < n; ++i)
                        ASSERT_NEAR(v[i], in[i] * g * g, 4 * tol * g * g);
                }
                ASSERT_EQ(ippsFFTFree_R_32f(spec), ippStsNoErr);
            }
        });
    }
}

TEST(Fft, PermPacksDcAndNyquistFirst) {
    // x = 1, -1, 1, -1 ... + 0.5: DC 0.5 n, Nyquist n, nothing else.
    const int n = 16;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = (i % 2 ? -1.0f : 1.0f) + 0.5f;
    IppsFFTSpec_R_32f* spec;
    ASSERT_EQ(ippsFFTInitAlloc_R_32f(&spec, 4, IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate),
              ippStsNoErr);
    std::vector<float> y(n);
    ASSERT_EQ(ippsFFTFwd_RToPerm_32f(x.data(), y.data(), spec, nullptr), ippStsNoErr);
    // Eight samples are 1.5 and eight are -0.5. Their sum, the DC bin, is 12 - 4 = 8; with
    // alternating signs, the Nyquist bin, it is 12 + 4 = 16. The flag divides only on the inverse,
    // so both appear unscaled.
    EXPECT_NEAR(y[0], 8.0f, 1e-5);
    EXPECT_NEAR(y[1], 16.0f, 1e-5);
    for (int i = 2; i < n; ++i)
        EXPECT_NEAR(y[i], 0.0f, 1e-5) << i;
    // The inverse divides by n.
    ASSERT_EQ(ippsFFTInv_PermToR_32f_I(y.data(), spec, nullptr), ippStsNoErr);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(y[i], x[i], 1e-6);
    ippsFFTFree_R_32f(spec);
}

TEST(Fft, StatusCodes) {
    IppsFFTSpec_R_32f* r = nullptr;
    IppsFFTSpec_C_32fc* c = nullptr;
    int a, b, s;
    // The order limits differ by kind: a real transform refuses 0, whereas the complex test above
    // runs order 0, so the complex case here uses -1.
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&r, 21, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone),
              ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&r, 0, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone),
              ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTInitAlloc_C_32fc(&c, -1, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone),
              ippStsFftOrderErr);
    // The flag must be one of the four scaling values: 0 selects none of them and 3 is no single
    // one.
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&r, 5, 0, ippAlgHintNone), ippStsFftFlagErr);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&r, 5, 3, ippAlgHintNone), ippStsFftFlagErr);
    // Order and flag are valid here, so the null destination is the only reason left for the
    // refusal.
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(nullptr, 5, 2, ippAlgHintNone), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(5, 2, ippAlgHintNone, &a, nullptr, &s), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTGetSize_C_32f(30, 2, ippAlgHintNone, &a, &b, &s), ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTInit_R_32f(&r, 5, 2, ippAlgHintNone, nullptr, nullptr), ippStsNullPtrErr);

    // Order 5 means 32 complex points, which is why v holds 64 floats and can be passed as a
    // complex buffer further down.
    ASSERT_EQ(ippsFFTInitAlloc_C_32fc(&c, 5, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ippStsNoErr);
    std::vector<float> v(64);
    // A specification of another kind is refused, not misread.
    EXPECT_EQ(ippsFFTFwd_RToPerm_32f(v.data(), v.data(), reinterpret_cast<IppsFFTSpec_R_32f*>(c),
                                     nullptr),
              ippStsContextMatchErr);
    // First a null source, then a null specification, each with the other arguments usable.
    EXPECT_EQ(ippsFFTFwd_CToC_32fc(nullptr, reinterpret_cast<Ipp32fc*>(v.data()), c, nullptr),
              ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTFwd_CToC_32fc(reinterpret_cast<Ipp32fc*>(v.data()),
                                   reinterpret_cast<Ipp32fc*>(v.data()), nullptr, nullptr),
              ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTGetBufSize_C_32fc(c, &s), ippStsNoErr);
    EXPECT_GT(s, 0);
    EXPECT_EQ(ippsFFTFree_C_32fc(c), ippStsNoErr);
}

// Every transform gives the same bits on the AVX-512 path as on the AVX2 one (the wider lanes
// run the same operations), so that nothing downstream depends on which of the two ran.
TEST(Fft, WidestPathGivesTheAvx2Bits) {
    Ipp64u all = 0;
    ippGetCpuFeatures(&all, nullptr);
    if (!(all & ippCPUID_AVX512F))
        GTEST_SKIP() << "no AVX-512 on this processor";
    const Ipp64u avx2 = all & ~Ipp64u(ippCPUID_AVX512F);
    // Each transform's outputs, as raw floats, on one path.
    auto run = [](int order, int flag) {
        const int n = 1 << order;
        std::vector<float> out;
        // Everything is derived from order and flag alone, so two calls with the same arguments
        // feed the same samples and only the enabled features can change the output.
        std::vector<Ipp32fc> x(n), y(n);
        const std::vector<cd> src = Input(n, order + flag);
        for (int i = 0; i < n; ++i)
            x[i] = {float(src[i].real()), float(src[i].imag())};
        IppsFFTSpec_C_32fc* c;
        // EXPECT is used because the lambda returns a value, and a fatal gtest assertion compiles
        // only in a function returning void.
        EXPECT_EQ(ippsFFTInitAlloc_C_32fc(&c, order, flag, ippAlgHintAccurate), ippStsNoErr);
        ippsFFTFwd_CToC_32fc(x.data(), y.data(), c, nullptr);
        for (const Ipp32fc& v : y)
            out.insert(out.end(), {v.re, v.im});
        ippsFFTInv_CToC_32fc(x.data(), y.data(), c, nullptr);
        for (const Ipp32fc& v : y)
            out.insert(out.end(), {v.re, v.im});
        ippsFFTFree_C_32fc(c);
        IppsFFTSpec_C_32f* sp;
        EXPECT_EQ(ippsFFTInitAlloc_C_32f(&sp, order, flag, ippAlgHintAccurate), ippStsNoErr);
        std::vector<float> re(n), im(n), ore(n), oim(n);
        for (int i = 0; i < n; ++i) {
            re[i] = x[i].re;
            im[i] = x[i].im;
        }
        ippsFFTFwd_CToC_32f(re.data(), im.data(), ore.data(), oim.data(), sp, nullptr);
        out.insert(out.end(), ore.begin(), ore.end());
        out.insert(out.end(), oim.begin(), oim.end());
        ippsFFTInv_CToC_32f(re.data(), im.data(), ore.data(), oim.data(), sp, nullptr);
        out.insert(out.end(), ore.begin(), ore.end());
        out.insert(out.end(), oim.begin(), oim.end());
        ippsFFTFree_C_32f(sp);
        // There is no real transform of a single point, so order 0 contributes just the complex
        // results.
        if (order >= 1) {
            IppsFFTSpec_R_32f* r;
            EXPECT_EQ(ippsFFTInitAlloc_R_32f(&r, order, flag, ippAlgHintAccurate), ippStsNoErr);
            // Sized for Ccs, the longest layout. The Perm transform fills just the first n floats,
            // so only those are appended; the two left over are not part of its result.
            std::vector<float> packed(n + 2), back(n);
            ippsFFTFwd_RToPerm_32f(re.data(), packed.data(), r, nullptr);
            out.insert(out.end(), packed.begin(), packed.begin() + n);
            ippsFFTInv_PermToR_32f(packed.data(), back.data(), r, nullptr);
            out.insert(out.end(), back.begin(), back.end());
            // The imaginary parts serve as a second real signal, so the Ccs pair does not repeat
            // the samples already sent through Perm.
            ippsFFTFwd_RToCCS_32f(im.data(), packed.data(), r, nullptr);
            out.insert(out.end(), packed.begin(), packed.end());
            ippsFFTInv_CCSToR_32f(packed.data(), back.data(), r, nullptr);
            out.insert(out.end(), back.begin(), back.end());
            ippsFFTFree_R_32f(r);
        }
        return out;
    };
    for (int order = 0; order <= 14; ++order) {
        for (int flag : {IPP_FFT_NODIV_BY_ANY, IPP_FFT_DIV_INV_BY_N}) {
            // The mask is set before run creates its specifications, so both initialisation and
            // transforms happen under the same feature set.
            ippSetCpuFeatures(avx2);
            const std::vector<float> a = run(order, flag);
            ippSetCpuFeatures(all);
            const std::vector<float> b = run(order, flag);
            // The sizes have to match before memcmp, which reads a.size() floats from both
            // buffers.
            ASSERT_EQ(a.size(), b.size());
            // A byte comparison is stricter than comparing floats: it tells 0.0 from -0.0, and
            // identical NaNs count as equal.
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                << "order " << order << " flag " << flag;
        }
    }
    ippSetCpuFeatures(~0ULL);
}

TEST(PackedSpectra, MulPermAndConjExpandMatchComplexProducts) {
    for (int n : {2, 8, 32}) {
        std::vector<cd> x = Input(n, 1), y = Input(n, 2);
        for (cd& v : x)
            v = v.real();
        for (cd& v : y)
            v = v.real();
        const std::vector<cd> X = Dft(x, -1), Y = Dft(y, -1);
        for (Layout l : {Layout::Perm, Layout::Pack, Layout::Ccs}) {
            const std::vector<double> px = Packed(X, n, l), py = Packed(Y, n, l);
            std::vector<float> fx(px.begin(), px.end()), fy(py.begin(), py.end());
            std::vector<Ipp32fc> full(n);
            IppStatus st = l == Layout::Perm   ? ippsConjPerm_32fc(fx.data(), full.data(), n)
                           : l == Layout::Pack ? ippsConjPack_32fc(fx.data(), full.data(), n)
                                               : ippsConjCcs_32fc(fx.data(), full.data(), n);
            ASSERT_EQ(st, ippStsNoErr);
            // The packed form holds bins 0 to n/2 only. The expansion must rebuild the upper ones
            // as conjugates, for n = 8 bin 5 from bin 3, and is therefore checked against the
            // complete DFT.
            for (int k = 0; k < n; ++k)
                ASSERT_LT(std::abs(cd(full[k].re, full[k].im) - X[k]), 1e-4 * n) << n << " " << k;
            // The product is checked for Perm and Pack only.
            if (l == Layout::Ccs)
                continue;
            std::vector<float> prod(n);
            st = l == Layout::Perm ? ippsMulPerm_32f(fx.data(), fy.data(), prod.data(), n)
                                   : ippsMulPack_32f(fx.data(), fy.data(), prod.data(), n);
            ASSERT_EQ(st, ippStsNoErr);
            // Half the spectrum plus one bin is all Packed reads. The first and last bins are
            // purely real in both factors, so a packed product has to multiply those two as plain
            // reals and the pairs between them as complex numbers.
            std::vector<cd> XY(n / 2 + 1);
            for (int k = 0; k <= n / 2; ++k)
                XY[k] = X[k] * Y[k];
            const std::vector<double> want = Packed(XY, n, l);
            // A bin can grow with n and a product of two bins with n * n, and the tolerance
            // follows.
            for (int k = 0; k < n; ++k)
                ASSERT_NEAR(prod[k], want[k], 1e-4 * n * n) << n << " " << k;
            ASSERT_EQ(ippsMulPerm_32f_I(fx.data(), fy.data(), n), ippStsNoErr);
        }
    }
}

TEST(PackedSpectra, PowerAndPolarForms) {
    // The points cover a general angle, the negative real axis (phase pi), the negative imaginary
    // axis (phase -pi/2) and a small magnitude. 3 and 4 give the exact power 25.
    const Ipp32fc v[] = {{3, 4}, {-1, 0}, {0, -2}, {1e-3f, 1e-3f}};
    float p[4], mag[4], ph[4], re[4], im[4];
    ASSERT_EQ(ippsPowerSpectr_32fc(v, p, 4), ippStsNoErr);
    EXPECT_FLOAT_EQ(p[0], 25.0f);
    EXPECT_FLOAT_EQ(p[2], 4.0f);
    const float vr[] = {3, -1, 0, 1e-3f}, vi[] = {4, 0, -2, 1e-3f};
    ASSERT_EQ(ippsCartToPolar_32f(vr, vi, mag, ph, 4), ippStsNoErr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(mag[i], std::hypot(double(vr[i]), double(vi[i])), 1e-6);
        EXPECT_NEAR(ph[i], std::atan2(double(vi[i]), double(vr[i])), 1e-6);
    }
    // The magnitudes and phases just computed go back through both Cartesian forms, split and
    // interleaved, and must return the starting points.
    ASSERT_EQ(ippsPolarToCart_32f(mag, ph, re, im, 4), ippStsNoErr);
    Ipp32fc back[4];
    ASSERT_EQ(ippsPolarToCart_32fc(mag, ph, back, 4), ippStsNoErr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(re[i], vr[i], 1e-6);
        EXPECT_NEAR(im[i], vi[i], 1e-6);
        EXPECT_NEAR(back[i].re, vr[i], 1e-6);
        EXPECT_NEAR(back[i].im, vi[i], 1e-6);
    }
}

TEST(Hilbert, MatchesAnalyticSignalDefinition) {
    // The lengths include 1, odd numbers and neighbours of powers of two. Dft above 64 points
    // accepts only powers of two, so the reference uses NaiveDft throughout.
    for (int L : {1, 2, 3, 8, 9, 64, 65, 257, 513, 1025}) {
        std::vector<cd> x = Input(L, L);
        for (cd& v : x)
            v = v.real();
        // Definition: keep bin 0 (and L/2 for even L), double the positive bins, clear the rest.
        std::vector<cd> X = NaiveDft(x, -1);
        // For L = 8 bins 1 to 3 are doubled, bin 4 is kept and 5 to 7 are cleared. For L = 9 there
        // is no middle bin, so 1 to 4 are doubled and 5 to 8 cleared. L = 1 skips the loop and
        // leaves only bin 0.
        for (int k = 1; k < L; ++k) {
            const bool nyq = L % 2 == 0 && k == L / 2;
            X[k] *= nyq ? 1.0 : (k < (L + 1) / 2 ? 2.0 : 0.0);
        }
        std::vector<cd> z = NaiveDft(X, +1);
        IppsHilbertSpec_32f32fc* spec;
        ASSERT_EQ(ippsHilbertInitAlloc_32f32fc(&spec, L, ippAlgHintAccurate), ippStsNoErr);
        std::vector<float> in(L);
        for (int i = 0; i < L; ++i)
            in[i] = float(x[i].real());
        std::vector<Ipp32fc> out(L);
        ASSERT_EQ(ippsHilbert_32f32fc(in.data(), out.data(), spec), ippStsNoErr);
        for (int i = 0; i < L; ++i) {
            // NaiveDft does not scale its inverse, so the division by L happens here. The real
            // part of the result is the input itself and the imaginary part its Hilbert transform.
            ASSERT_NEAR(out[i].re, z[i].real() / L, 1e-5) << L << " " << i;
            ASSERT_NEAR(out[i].im, z[i].imag() / L, 1e-5) << L << " " << i;
        }
        ASSERT_EQ(ippsHilbertFree_32f32fc(spec), ippStsNoErr);
    }
    IppsHilbertSpec_32f32fc* spec;
    EXPECT_EQ(ippsHilbertInitAlloc_32f32fc(&spec, 0, ippAlgHintAccurate), ippStsSizeErr);
    EXPECT_EQ(ippsHilbertInitAlloc_32f32fc(nullptr, 8, ippAlgHintAccurate), ippStsNullPtrErr);
}

}  // namespace
