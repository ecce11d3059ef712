/*
 * Compares the spectrum multiply-add kernels with a plain double-precision product. AllKernels
 * lists the scalar, AVX2 and AVX-512 versions with a flag for what the processor supports, and the
 * test runs each supported one over several lengths, gains and both output modes. Inputs come from
 * fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mac/engine/blocks/FIRBlockKernels.h"

using namespace HalvionQRT2::SBP::FIR;

namespace {

// One kernel under test; present must be checked before add is called, as running unsupported
// instructions would end the process.
struct Kernels {
    const char* name;
    MulPermFn add;
    bool present;
};

std::vector<Kernels> AllKernels() {
    // Fills in the processor data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    return {{"scalar", MulPermAddScalar, true},
            {"avx2", MulPermAddAvx2Fma,
             __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
            {"avx512", MulPermAddAvx512,
             __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma")}};
}

std::vector<float> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// The product of two spectra in the packed layout written out in double precision: element
// pair 0 is DC and Nyquist (two real products), the rest complex pairs.
std::vector<double> Product(const float* a, const float* b, int n) {
    std::vector<double> p(static_cast<size_t>(n));
    p[0] = double(a[0]) * b[0];
    p[1] = double(a[1]) * b[1];
    // Takes n as even. For a pair a = (1, 2), b = (3, 4) the result is 1*3 - 2*4 = -5 and 1*4 +
    // 2*3 = 10.
    for (int i = 2; i + 1 < n; i += 2) {
        p[i] = double(a[i]) * b[i] - double(a[i + 1]) * b[i + 1];
        p[i + 1] = double(a[i]) * b[i + 1] + double(a[i + 1]) * b[i];
    }
    return p;
}

// Even lengths, as the layout consists of pairs: 2 has just the DC and Nyquist pair, 6 is shorter
// than an 8-float vector, and 18, 34 and 1026 leave one pair after full 16-float vectors.
const int kSizes[] = {2, 6, 16, 18, 34, 64, 1026};

}  // namespace

// out = g (in x filter) or out += g (in x filter), every size around the vector widths.
TEST(FIRBlockKernels, ProductIntoTheOutputMatchesTheWrittenOutProduct) {
    const struct {
        float g;
        bool overwrite;
    } modes[] = {{1.0f, false}, {1.0f, true}, {0.5f, false}, {-2.0f, true}};
    for (const Kernels& k : AllKernels()) {
        if (!k.present)
            continue;
        for (int n : kSizes) {
            for (const auto& m : modes) {
                SCOPED_TRACE(testing::Message() << k.name << " n " << n << " g " << m.g
                                                << (m.overwrite ? " overwrite" : " add"));
                const std::vector<float> a = Random(size_t(n), 1), b = Random(size_t(n), 2);
                // One float more than the kernel is told about serves as a guard. Random old
                // contents also reveal an overwrite that adds, or an add that overwrites.
                const std::vector<float> before = Random(size_t(n) + 1, 3);
                std::vector<float> out = before;
                k.add(a.data(), b.data(), out.data(), n, m.g, m.overwrite);
                const std::vector<double> p = Product(a.data(), b.data(), n);
                for (int i = 0; i < n; ++i) {
                    const double want = (m.overwrite ? 0.0 : before[size_t(i)]) + m.g * p[size_t(i)];
                    // Inputs lie within ±1, so a product element is at most 2 in size and the old
                    // value at most 1; the tolerance scales with that bound.
                    ASSERT_NEAR(out[size_t(i)], want, 1e-6 * (std::fabs(m.g) * 2 + 1)) << i;
                }
                EXPECT_EQ(out[size_t(n)], before[size_t(n)]);  // nothing past the end
            }
        }
    }
}
