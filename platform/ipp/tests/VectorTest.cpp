// Vector arithmetic, statistics, thresholds and sorting; argument checks of every family.
#include <ipp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

namespace {

// Test signal of n samples inside a - b to a + b, for b of either sign. The phase grows with the
// square of i, so neighbours differ irregularly and a result stored in the wrong lane shows up.
// The first sample is exactly a, since sin(0) is 0; n must not be negative.
std::vector<float> Ramp(int n, float a, float b) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = a + b * std::sin(0.7f * i + 0.3f * i * i);
    return v;
}

// One row of the operand-order table. An empty op marks a function tested only in its in-place
// form; def gives the expected value in double.
struct BinaryCase {
    const char* name;
    std::function<IppStatus(const float*, const float*, float*, int)> op;
    std::function<IppStatus(const float*, float*, int)> opInPlace;
    std::function<double(double, double)> def;  // of (src1, src2)
};

TEST(Arithmetic, OperandOrdersMatchTheLibrary) {
    const int n = 67;  // not a multiple of any vector width
    // The samples of a stay between 1 and 3, so Div, which divides by a, never meets a zero.
    const std::vector<float> a = Ramp(n, 2.0f, 1.0f), b = Ramp(n, -0.5f, 3.0f);
    const BinaryCase cases[] = {
        {"Add", ippsAdd_32f, ippsAdd_32f_I, [](double x, double y) { return x + y; }},
        {"Sub", ippsSub_32f, ippsSub_32f_I, [](double x, double y) { return y - x; }},
        {"Mul", ippsMul_32f, ippsMul_32f_I, [](double x, double y) { return x * y; }},
        {"Div", ippsDiv_32f, ippsDiv_32f_I, [](double x, double y) { return y / x; }},
        {"MinEvery", nullptr, ippsMinEvery_32f_I,
         [](double x, double y) { return std::min(x, y); }},
        {"MaxEvery", nullptr, ippsMaxEvery_32f_I,
         [](double x, double y) { return std::max(x, y); }},
    };
    for (const BinaryCase& c : cases) {
        // The in-place form destroys its second operand, so each case starts from a fresh copy of
        // b.
        std::vector<float> d(n), sd = b;
        // An empty std::function tests false here; calling one would throw.
        if (c.op) {
            ASSERT_EQ(c.op(a.data(), b.data(), d.data(), n), ippStsNoErr) << c.name;
        }
        ASSERT_EQ(c.opInPlace(a.data(), sd.data(), n), ippStsNoErr) << c.name;
        for (int i = 0; i < n; ++i) {
            const double want = c.def(a[i], b[i]);
            if (c.op) {
                // The relative part covers rounding in proportion to the result, and the small
                // absolute part keeps the limit above zero when the result is near zero.
                EXPECT_NEAR(d[i], want, 1e-6 * std::fabs(want) + 1e-7) << c.name << i;
            }
            EXPECT_NEAR(sd[i], want, 1e-6 * std::fabs(want) + 1e-7) << c.name << i;
        }
    }
}

// Runs each function on the same inputs and compares it with a formula per index. Some formulas
// read only a and others read b, the starting content of the output buffer, so one table serves
// plain, in-place and accumulating functions.
TEST(Arithmetic, ConstantsAndProducts) {
    const int n = 45;
    // b ranges over -1 to 3, so it holds negative values, which matter for Abs_I and for the NaN
    // results of Powx.
    const std::vector<float> a = Ramp(n, 0.5f, 1.0f), b = Ramp(n, 1.0f, 2.0f);
    std::vector<float> d(n), sd;
    const float k = 1.75f;
    struct Case {
        const char* name;
        std::function<void(float*)> run;  // writes into d, starting from b
        std::function<double(int)> def;
    } cases[] = {
        {"AddC", [&](float* o) { ippsAddC_32f(a.data(), k, o, n); },
         [&](int i) { return a[i] + k; }},
        {"AddC_I", [&](float* o) { ippsAddC_32f_I(k, o, n); }, [&](int i) { return b[i] + k; }},
        {"SubC", [&](float* o) { ippsSubC_32f(a.data(), k, o, n); },
         [&](int i) { return a[i] - k; }},
        {"SubCRev", [&](float* o) { ippsSubCRev_32f(a.data(), k, o, n); },
         [&](int i) { return k - a[i]; }},
        {"MulC", [&](float* o) { ippsMulC_32f(a.data(), k, o, n); },
         [&](int i) { return a[i] * k; }},
        {"MulC_I", [&](float* o) { ippsMulC_32f_I(k, o, n); }, [&](int i) { return b[i] * k; }},
        {"DivC_I", [&](float* o) { ippsDivC_32f_I(k, o, n); }, [&](int i) { return b[i] / k; }},
        {"AddProduct", [&](float* o) { ippsAddProduct_32f(a.data(), a.data(), o, n); },
         [&](int i) { return b[i] + double(a[i]) * a[i]; }},
        {"AddProductC", [&](float* o) { ippsAddProductC_32f(a.data(), k, o, n); },
         [&](int i) { return b[i] + double(a[i]) * k; }},
        {"Abs", [&](float* o) { ippsAbs_32f(a.data(), o, n); },
         [&](int i) { return std::fabs(a[i]); }},
        {"Abs_I", [&](float* o) { ippsAbs_32f_I(o, n); }, [&](int i) { return std::fabs(b[i]); }},
        {"Sqr", [&](float* o) { ippsSqr_32f(a.data(), o, n); },
         [&](int i) { return double(a[i]) * a[i]; }},
        {"Sqr_I", [&](float* o) { ippsSqr_32f_I(o, n); },
         [&](int i) { return double(b[i]) * b[i]; }},
        {"Exp_I", [&](float* o) { ippsExp_32f_I(o, n); },
         [&](int i) { return std::exp(double(b[i])); }},
        {"Powx", [&](float* o) { ippsPowx_32f_A21(b.data(), 0.37f, o, n); },
         [&](int i) { return std::pow(double(b[i]), 0.37); }},
    };
    for (const Case& c : cases) {
        // Restores b before each case, because the in-place and AddProduct functions read the
        // output buffer as input.
        d = b;
        c.run(d.data());
        for (int i = 0; i < n; ++i) {
            const double want = c.def(i);
            // A negative base with the exponent 0.37 gives NaN. NaN fails every closeness test, so
            // it is checked separately.
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(d[i])) << c.name << i;
                continue;
            }
            EXPECT_NEAR(d[i], want, 2e-6 * std::fabs(want) + 1e-7) << c.name << " " << i;
        }
    }
    // The logarithm and root on positive data, then the warnings for zero and negative values.
    std::vector<float> p = {0.25f, 1.0f, 4.0f, 100.0f};
    std::vector<float> q(4);
    ASSERT_EQ(ippsLn_32f(p.data(), q.data(), 4), ippStsNoErr);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(q[i], std::log(p[i]), 1e-6);
    ASSERT_EQ(ippsSqrt_32f(p.data(), q.data(), 4), ippStsNoErr);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(q[i], std::sqrt(p[i]));
}

// A zero or negative element produces a warning status, yet the whole array is still computed. A
// zero divisor passed as the constant is an error instead, and nothing is written.
TEST(Arithmetic, WarningsStillComputeTheRest) {
    float v[3] = {0.0f, 4.0f, -1.0f};
    float d[3];
    // Length 2 leaves out the -1, so the zero is the only special value and the status names it.
    EXPECT_EQ(ippsLn_32f(v, d, 2), ippStsLnZeroArg);
    EXPECT_TRUE(std::isinf(d[0]) && d[0] < 0);
    EXPECT_NEAR(d[1], std::log(4.0f), 1e-6);
    // With all three elements, both a zero and a negative are present, and the negative-argument
    // warning is the one returned.
    EXPECT_EQ(ippsLn_32f(v, d, 3), ippStsLnNegArg);
    EXPECT_EQ(ippsSqrt_32f(v, d, 3), ippStsSqrtNegArg);
    EXPECT_FLOAT_EQ(d[1], 2.0f);
    EXPECT_TRUE(std::isnan(d[2]));
    // The divisor goes first in the call: 1 / 0 gives infinity with a warning, and 6 / 3 still
    // gives 2.
    float num[2] = {1.0f, 6.0f}, den[2] = {0.0f, 3.0f};
    EXPECT_EQ(ippsDiv_32f(den, num, d, 2), ippStsDivByZero);
    EXPECT_TRUE(std::isinf(d[0]));
    EXPECT_FLOAT_EQ(d[1], 2.0f);
    EXPECT_EQ(ippsDivC_32f_I(0.0f, num, 2), ippStsDivByZeroErr);
    EXPECT_EQ(num[1], 6.0f);  // untouched
}

// Each length runs once with all CPU features enabled and once limited to SSE2. Exact equality
// between the two requires the summation to group and round alike on both paths.
TEST(Statistics, BothCodePathsGiveTheSameDoublePrecisionSums) {
    // Lengths around the sixteen-lane groups, values of mixed sign and size; the sums stay
    // within one float step of the serial double sum, and both code paths agree exactly.
    std::vector<float> a(4099), b(4099);
    // A fixed seed makes the data repeatable, and the unsigned multiplication wraps by definition.
    unsigned seed = 5;
    for (size_t i = 0; i < a.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, shifted to lie around zero, fit a float exactly. Every seventh value is
        // a thousand times smaller, so large and small terms mix.
        a[i] = float(int(seed >> 8) - (1 << 23)) * (i % 7 == 0 ? 1e-3f : 1.0f);
        // b runs from -8 to just under 8. It comes from the same seed as a and shares its sign, so
        // the dot product adds no negative terms, while the plain sum of a does cancel.
        b[i] = float(int(seed >> 16) - 32768) / 4096.0f;
    }
    for (int n : {1, 3, 15, 16, 17, 31, 33, 512, 1000, 4099}) {
        float sums[2], means[2], dots[2];
        // Slot 0 holds the results with all features, slot 1 those with SSE2.
        int path = 0;
        for (Ipp64u features : {~0ULL, ippCPUID_SSE2}) {
            ippSetCpuFeatures(features);
            ASSERT_EQ(ippsSum_32f(a.data(), n, &sums[path], ippAlgHintAccurate), ippStsNoErr);
            ASSERT_EQ(ippsMean_32f(a.data(), n, &means[path], ippAlgHintAccurate), ippStsNoErr);
            ASSERT_EQ(ippsDotProd_32f(a.data(), b.data(), n, &dots[path]), ippStsNoErr);
            ++path;
        }
        // The feature choice outlives the call that sets it, so it is put back before the next
        // length and the tests that follow.
        ippSetCpuFeatures(~0ULL);
        EXPECT_EQ(sums[0], sums[1]) << n;
        EXPECT_EQ(means[0], means[1]) << n;
        EXPECT_EQ(dots[0], dots[1]) << n;
        double sum = 0, dot = 0;
        for (int i = 0; i < n; ++i) {
            sum += a[i];
            dot += double(a[i]) * b[i];
        }
        // 6e-8 is just above 2^-24, the largest relative error of rounding a double once to float.
        // The sum must therefore stay in higher precision until the end. The tiny constant allows
        // for a sum of zero.
        EXPECT_LE(std::fabs(sums[0] - sum), std::fabs(sum) * 6e-8 + 1e-30) << n;
        EXPECT_LE(std::fabs(dots[0] - dot), std::fabs(dot) * 6e-8 + 1e-30) << n;
    }
}

// A fused multiply-add rounds once, while this function must round the product and then the sum.
// The expected values are built that way and compared exactly, at lengths around the vector groups
// and with both feature sets.
TEST(Arithmetic, AddProductRoundsTheProductThenTheSumOnEveryPath) {
    std::vector<float> s(1003), sd0(1003);
    unsigned seed = 9;
    for (size_t i = 0; i < s.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = float(int(seed >> 9) - (1 << 22)) / 977.0f;
        sd0[i] = float(int(seed >> 13) - (1 << 18)) / 31.0f;
    }
    // Dividing by 3 gives a factor with no exact binary form, so the products really need rounding
    // and a fused operation could give a different result.
    const float v = 0.37109375f / 3.0f;
    for (int n : {1, 7, 8, 15, 16, 17, 512, 1003}) {
        std::vector<float> want(sd0.begin(), sd0.begin() + n);
        for (int i = 0; i < n; ++i) {
            // volatile forces the product to be stored as a float, which stops the compiler from
            // merging it with the addition below.
            const volatile float p = s[size_t(i)] * v;  // rounded on its own
            want[size_t(i)] = want[size_t(i)] + p;
        }
        for (Ipp64u features : {~0ULL, ippCPUID_SSE2}) {
            ippSetCpuFeatures(features);
            // The function accumulates into sd, so each feature set needs its own copy of the
            // starting values.
            std::vector<float> sd(sd0.begin(), sd0.begin() + n);
            ASSERT_EQ(ippsAddProductC_32f(s.data(), v, sd.data(), n), ippStsNoErr);
            EXPECT_EQ(sd, want) << n << (features == ippCPUID_SSE2 ? " sse2" : " best");
        }
        ippSetCpuFeatures(~0ULL);
    }
    // In place over itself: sd[i] = sd[i] + sd[i] x v.
    std::vector<float> x = {1.0f, 2.0f, 3.0f};
    ASSERT_EQ(ippsAddProductC_32f(x.data(), 0.5f, x.data(), 3), ippStsNoErr);
    EXPECT_EQ(x, (std::vector<float>{1.5f, 3.0f, 4.5f}));
}

// Compares the statistics with serial double sums and with the standard algorithms. Minimum and
// maximum must match exactly, since they pick an existing element and round nothing.
TEST(Statistics, MatchDoubleDefinitions) {
    const int n = 1001;
    std::vector<float> a = Ramp(n, 0.1f, 1.0f), b = Ramp(n, -0.2f, 0.5f);
    // Near 1e6 neighbouring floats are 0.0625 apart, so adding samples of about 1 to a float total
    // would lose their low digits.
    a[500] = 1e6f;  // a large term that a float sum would smear
    double sum = 0, dot = 0;
    for (int i = 0; i < n; ++i) {
        sum += a[i];
        dot += double(a[i]) * b[i];
    }
    float r;
    ASSERT_EQ(ippsSum_32f(a.data(), n, &r, ippAlgHintAccurate), ippStsNoErr);
    EXPECT_NEAR(r, sum, std::fabs(sum) * 1e-7);
    // The fast hint is allowed a hundred times more error: about 10 on a sum near 1e6, against
    // about 0.1 for the accurate one.
    ASSERT_EQ(ippsSum_32f(a.data(), n, &r, ippAlgHintFast), ippStsNoErr);
    EXPECT_NEAR(r, sum, std::fabs(sum) * 1e-5);
    ASSERT_EQ(ippsMean_32f(a.data(), n, &r, ippAlgHintAccurate), ippStsNoErr);
    EXPECT_NEAR(r, sum / n, std::fabs(sum / n) * 1e-7);
    ASSERT_EQ(ippsDotProd_32f(a.data(), b.data(), n, &r), ippStsNoErr);
    EXPECT_NEAR(r, dot, std::fabs(dot) * 1e-6);

    float lo, hi;
    ASSERT_EQ(ippsMinMax_32f(b.data(), n, &lo, &hi), ippStsNoErr);
    EXPECT_EQ(lo, *std::min_element(b.begin(), b.end()));
    EXPECT_EQ(hi, *std::max_element(b.begin(), b.end()));
    ASSERT_EQ(ippsMin_32f(b.data(), n, &r), ippStsNoErr);
    EXPECT_EQ(r, lo);
    ASSERT_EQ(ippsMax_32f(b.data(), n, &r), ippStsNoErr);
    EXPECT_EQ(r, hi);
    int idx;
    ASSERT_EQ(ippsMaxIndx_32f(a.data(), n, &r, &idx), ippStsNoErr);
    // The other samples of a are at most 1.1, so the planted value is the only possible maximum.
    EXPECT_EQ(idx, 500);
    ASSERT_EQ(ippsMaxAbs_32f(b.data(), n, &r), ippStsNoErr);
    // The largest magnitude lies at one end of the range, so the two extremes are enough to derive
    // it.
    EXPECT_EQ(r, std::max(std::fabs(lo), std::fabs(hi)));
}

// ippCmpLess raises values below the level to it, and ippCmpGreater lowers values above it. Any
// other comparison tried here, such as ippCmpEq, is refused with an error.
TEST(Thresholds, ClampBelowAndAbove) {
    const float in[] = {-2.0f, -0.5f, 0.0f, 0.5f, 1.0f, 3.0f};
    float d[6];
    ASSERT_EQ(ippsThreshold_32f(in, d, 6, 0.0f, ippCmpLess), ippStsNoErr);
    const float lt[] = {0, 0, 0, 0.5f, 1, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d[i], lt[i]);
    std::copy(in, in + 6, d);
    ASSERT_EQ(ippsThreshold_32f_I(d, 6, 1.0f, ippCmpGreater), ippStsNoErr);
    const float gt[] = {-2, -0.5f, 0, 0.5f, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d[i], gt[i]);
    EXPECT_EQ(ippsThreshold_32f_I(d, 6, 1.0f, ippCmpEq), ippStsNotSupportedModeErr);
    std::copy(in, in + 6, d);
    // LTVal takes the replacement separately from the level: -2 is below 0 and becomes 9, while 0
    // itself is not below 0 and stays.
    ASSERT_EQ(ippsThreshold_LTVal_32f_I(d, 6, 0.0f, 9.0f), ippStsNoErr);
    EXPECT_EQ(d[0], 9.0f);
    EXPECT_EQ(d[2], 0.0f);
}

// The sort reorders the values in place and writes the original position of each one to idx. Equal
// values keep their input order: the two 1s sit at positions 1 and 3, so 1 comes before 3 in the
// result.
TEST(Sorting, IndexSortIsStableAndGathersValues) {
    std::vector<float> v = {3.0f, 1.0f, 2.0f, 1.0f, -5.0f, 2.0f, 3.0f, 0.0f};
    // The sort overwrites v, so this copy is needed to look values up by their old positions.
    const std::vector<float> orig = v;
    std::vector<int> idx(v.size());
    ASSERT_EQ(ippsSortIndexAscend_32f_I(v.data(), idx.data(), static_cast<int>(v.size())),
              ippStsNoErr);
    const std::vector<int> want = {4, 7, 1, 3, 2, 5, 0, 6};
    EXPECT_EQ(idx, want);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(v[i], orig[idx[i]]);
    // NaN does not break the order: it goes last.
    std::vector<float> w = {2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
    // Only the first three entries of idx are rewritten; the rest still belong to the previous
    // sort.
    ASSERT_EQ(ippsSortIndexAscend_32f_I(w.data(), idx.data(), 3), ippStsNoErr);
    EXPECT_EQ(idx[0], 2);
    EXPECT_EQ(idx[1], 0);
    EXPECT_EQ(idx[2], 1);
}

// The source and destination share seven elements in both moves, so each direction needs the
// opposite copy order.
TEST(Copies, MoveHandlesOverlapBothWays) {
    std::vector<float> v(20);
    std::iota(v.begin(), v.end(), 0.0f);
    // The destination lies ahead of the source. A plain forward copy would overwrite v[3] with 0
    // before reading it, and v[6] would get 0 instead of 3.
    ASSERT_EQ(ippsMove_32f(v.data(), v.data() + 3, 10), ippStsNoErr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(v[3 + i], i);
    // The first move changed v, so the ramp is rebuilt. Now the source lies ahead, and a backward
    // copy would be the one to destroy unread values.
    std::iota(v.begin(), v.end(), 0.0f);
    ASSERT_EQ(ippsMove_32f(v.data() + 3, v.data(), 10), ippStsNoErr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(v[i], i + 3);
    ASSERT_EQ(ippsSet_32f(2.5f, v.data(), 4), ippStsNoErr);
    EXPECT_EQ(v[3], 2.5f);
    ASSERT_EQ(ippsZero_32f(v.data(), 4), ippStsNoErr);
    EXPECT_EQ(v[0], 0.0f);
    // The second move left 7 here. Finding it unchanged shows that neither the set nor the zero
    // call went past its four elements.
    EXPECT_EQ(v[4], 7.0f);
}

// Every family answers null pointers and bad lengths with its error and writes nothing.
TEST(Status, NullPointersAndBadSizes) {
    float a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float d[8];
    float r;
    int ri;
    Ipp16s s16[8];
    Ipp32fc c[8];
    // Gives every function the same shape of source, destination and length. Where the real output
    // has another type or is a scalar, the lambda passes its address or null depending on whether
    // dst is null.
    struct Case {
        const char* name;
        std::function<IppStatus(const float* src, float* dst, int len)> f;
    } cases[] = {
        {"Copy", [](const float* s, float* o, int n) { return ippsCopy_32f(s, o, n); }},
        {"Move", [](const float* s, float* o, int n) { return ippsMove_32f(s, o, n); }},
        {"Add", [&](const float* s, float* o, int n) { return ippsAdd_32f(s, b, o, n); }},
        {"Sub", [&](const float* s, float* o, int n) { return ippsSub_32f(s, b, o, n); }},
        {"Div", [&](const float* s, float* o, int n) { return ippsDiv_32f(s, b, o, n); }},
        {"MulC", [](const float* s, float* o, int n) { return ippsMulC_32f(s, 2.0f, o, n); }},
        {"AddProductC",
         [](const float* s, float* o, int n) { return ippsAddProductC_32f(s, 2, o, n); }},
        {"Sqrt", [](const float* s, float* o, int n) { return ippsSqrt_32f(s, o, n); }},
        {"Ln", [](const float* s, float* o, int n) { return ippsLn_32f(s, o, n); }},
        {"Powx", [](const float* s, float* o, int n) { return ippsPowx_32f_A21(s, 2, o, n); }},
        {"Sum", [&](const float* s, float* o,
                    int n) { return ippsSum_32f(s, n, o ? &r : nullptr, ippAlgHintAccurate); }},
        {"Mean", [&](const float* s, float* o,
                     int n) { return ippsMean_32f(s, n, o ? &r : nullptr, ippAlgHintNone); }},
        {"MinMax", [&](const float* s, float* o,
                       int n) { return ippsMinMax_32f(s, n, o ? &r : nullptr, &r); }},
        {"MinIndx", [&](const float* s, float* o,
                        int n) { return ippsMinIndx_32f(s, n, &r, o ? &ri : nullptr); }},
        {"DotProd", [&](const float* s, float* o,
                        int n) { return ippsDotProd_32f(s, b, n, o ? &r : nullptr); }},
        {"Threshold",
         [](const float* s, float* o, int n) { return ippsThreshold_32f(s, o, n, 0, ippCmpLess); }},
        {"SortIndex",
         [&](const float* s, float* o, int n) {
             // The sort has one buffer for input and output, so a null source or destination both
             // become a null buffer. The length is cut to 1 because ri holds a single index, while
             // zero and negative lengths pass through unchanged.
             return ippsSortIndexAscend_32f_I(s ? o : nullptr, &ri, n > 1 ? 1 : n);
         }},
        {"Convert16s",
         [&](const float* s, float* o, int n) {
             return ippsConvert_32f16s_Sfs(s, o ? s16 : nullptr, n, ippRndNear, 0);
         }},
        {"Convert24s",
         [&](const float* s, float* o, int n) {
             // The packed output is three bytes per sample and goes into the bytes of d, so the
             // check on d below covers this case too.
             return ippsConvert_32f24s_Sfs(s, o ? reinterpret_cast<Ipp8u*>(d) : nullptr, n, 0);
         }},
        {"PowerSpectr", [&](const float* s, float* o,
                            int n) { return ippsPowerSpectr_32fc(s ? c : nullptr, o, n); }},
        {"MulPerm", [&](const float* s, float* o, int n) { return ippsMulPerm_32f(s, b, o, n); }},
        {"ConjPerm",
         [&](const float* s, float* o, int n) { return ippsConjPerm_32fc(s, o ? c : nullptr, n); }},
        {"CartToPolar",
         [&](const float* s, float* o, int n) { return ippsCartToPolar_32f(s, b, o, d, n); }},
    };
    // Each call breaks exactly one condition: a null pointer comes with a valid length, and a bad
    // length with valid pointers. The expected status is then unambiguous.
    for (const Case& k : cases) {
        for (int i = 0; i < 8; ++i)
            d[i] = -99.0f;
        EXPECT_EQ(k.f(nullptr, d, 4), ippStsNullPtrErr) << k.name;
        EXPECT_EQ(k.f(a, nullptr, 4), ippStsNullPtrErr) << k.name;
        EXPECT_EQ(k.f(a, d, 0), ippStsSizeErr) << k.name;
        EXPECT_EQ(k.f(a, d, -3), ippStsSizeErr) << k.name;
        // The marker value must survive all four calls, so a function that writes to d before
        // checking its arguments fails here.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(d[i], -99.0f) << k.name;
    }
}

}  // namespace
