/*
 * Tests the toolbox that voice modules share: its cache of FFT objects by size, the real and
 * inverse transforms, the scratch memory, and the vector and window helpers. Transforms are
 * compared with IPP's own, whose sign convention is opposite, so imaginary parts are negated on
 * the way in or out. Cache and scratch tests arm pool failures by tag and clear them again, to
 * show that a failed request leaves earlier contents usable. The AVX2 logarithm and exponential
 * are built only under their macro and skipped where the processor lacks the path.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <ipp.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/voice/dsp/FftBlock.h"
#include "driver/voice/dsp/VectorMath.h"
#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/dsp/VoiceToolbox.h"
#include "VoiceTestSupport.h"

namespace {

// Whole-numbered noise between -10000 and 10000; the same seed gives the same signal, so failures
// repeat.
std::vector<float> Signal(int n, uint32_t seed) {
    const auto s = voicetest::Noise(size_t(n), seed, 10000);
    return std::vector<float>(s.begin(), s.end());
}

// The order is the whole part of log2(n): 600 and 1023 both lie between 512 and 1024, so both give
// order 9 and size 512.
TEST(FftBlock, SizeIsThePowerOfTwoBelow) {
    struct Case {
        int n;
        int order;
        int size;
    } cases[] = {{512, 9, 512}, {600, 9, 512}, {1, 0, 1}, {2, 1, 2}, {1023, 9, 512}};
    for (const Case& c : cases) {
        CFftBlock fft;
        fft.SetSize(c.n);
        EXPECT_EQ(fft.GetOrder(), c.order) << c.n;
        EXPECT_EQ(fft.GetSize(), c.size) << c.n;
    }
    CFftBlock fft;
    fft.SetSize(512);
    // SetSize only chooses the order; Prepare builds the tables and reports whether it had to.
    EXPECT_EQ(fft.Prepare(), CFftBlock::kPrepared);
    fft.SetSize(600);  // same order: nothing to rebuild
    EXPECT_EQ(fft.Prepare(), CFftBlock::kUnchanged);
    EXPECT_TRUE(fft.IsReady());
    std::vector<float> re(256);
    std::vector<float> im(256);
    // 256 values are fewer than the 512 the prepared transform needs, so it refuses and returns 0.
    EXPECT_EQ(fft.Transform(re.data(), im.data(), re.data(), im.data(), 256), 0);  // too short
}

TEST(FftCache, OneObjectPerSizeMadeOnFirstUseAndReused) {
    CVoiceToolbox tools;
    for (int n = CVoiceToolbox::kMinFftSize; n <= CVoiceToolbox::kMaxFftSize; n *= 2) {
        // CachedFft only looks an object up and must not create one; the first FftTransform does
        // that.
        EXPECT_EQ(tools.CachedFft(n), nullptr);
        std::vector<float> re(size_t(n), 1.0f);
        std::vector<float> im(size_t(n), 0.0f);
        // Comparing pool block counts shows that exactly one object of this tag is added per size
        // and none on reuse.
        const size_t before = HxPoolBlocksByTag(kVoiceTagEngine);
        ASSERT_TRUE(tools.FftTransform(re.data(), im.data(), n)) << n;
        EXPECT_EQ(HxPoolBlocksByTag(kVoiceTagEngine), before + 1) << n;
        // The forward transform is not scaled, so n ones add up to n in bin 0.
        EXPECT_FLOAT_EQ(re[0], float(n));  // DC of a constant
        const CFftBlock* made = tools.CachedFft(n);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetSize(), n);
        ASSERT_TRUE(tools.FftTransform(re.data(), im.data(), n));
        EXPECT_EQ(tools.CachedFft(n), made);
        EXPECT_EQ(HxPoolBlocksByTag(kVoiceTagEngine), before + 1) << n;
    }
    tools.FreeFftCache();
    EXPECT_EQ(tools.CachedFft(512), nullptr);
}

TEST(FftCache, SizesOutsideTheListAreRefused) {
    CVoiceToolbox tools;
    // 4 and 65536 are powers of two outside the range, 100 is not a power of two, and 0 and -8 are
    // not sizes at all. Each entry point must return false and leave both arrays untouched.
    for (int n : {4, 65536, 100, 0, -8}) {
        // Sizes of 0 and below still get one element, so the arrays have contents to check.
        std::vector<float> re(n > 0 ? size_t(n) : 1, 3.0f);
        std::vector<float> im(re.size(), 2.0f);
        EXPECT_FALSE(tools.FftTransform(re.data(), im.data(), n)) << n;
        EXPECT_FALSE(tools.RealFft(re.data(), im.data(), n)) << n;
        EXPECT_FALSE(tools.InverseFft(re.data(), im.data(), n)) << n;
        for (size_t i = 0; i < re.size(); ++i) {
            ASSERT_EQ(re[i], 3.0f);
            ASSERT_EQ(im[i], 2.0f);
        }
    }
}

// The size list is also the search order. A size found at index 0 to 4 stays where it is, while
// one found further back moves to the front and pushes those before it down by one.
TEST(FftCache, RecentSizesMoveToTheFront) {
    CVoiceToolbox tools;
    std::vector<float> re(4096);
    std::vector<float> im(4096);
    auto order = [&] {
        std::vector<int> sizes;
        for (int i = 0; i < CVoiceToolbox::kFftSlots; ++i) {
            sizes.push_back(tools.FftSizeAt(i));
        }
        return sizes;
    };
    EXPECT_EQ(order(), (std::vector<int>{8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                         16384, 32768}));
    tools.FftTransform(re.data(), im.data(), 128);  // index 4: stays
    EXPECT_EQ(tools.FftSizeAt(4), 128);
    tools.FftTransform(re.data(), im.data(), 4096);  // index 9: to the front
    EXPECT_EQ(order(), (std::vector<int>{4096, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 8192,
                                         16384, 32768}));
    // The list now begins 4096, 8, 16, 32, 64, 128, 256, 512, so 512 is found at index 7. Once it
    // moves to the front, 64 slips from index 4 to 5 and therefore moves as well.
    tools.FftTransform(re.data(), im.data(), 512);  // index 7
    tools.FftTransform(re.data(), im.data(), 64);   // index 5
    EXPECT_EQ(order(), (std::vector<int>{64, 512, 4096, 8, 16, 32, 128, 256, 1024, 2048, 8192,
                                         16384, 32768}));
    // The objects travel with their sizes.
    EXPECT_EQ(tools.CachedFft(4096)->GetSize(), 4096);
    EXPECT_EQ(tools.CachedFft(64)->GetSize(), 64);
}

TEST(FftCache, AFailedObjectIsRetriedAndLeavesTheArrays) {
    CVoiceToolbox tools;
    std::vector<float> re(256, 1.0f);
    std::vector<float> im(256, 0.0f);
    // The object, its transform specification, its work buffers: each may fail.
    int failures = 0;
    for (ULONG tag : {kVoiceTagEngine, kIppPoolTag}) {
        for (ULONG skip = 0; skip < 3; ++skip) {
            HxPoolFailTag(tag, skip, 1);
            const bool made = tools.FftTransform(re.data(), im.data(), 256);
            HxPoolFailNone();
            // The skip went past the last allocation of this tag, so nothing failed. The cache is
            // emptied and the input restored, because the next pass must allocate again and start
            // from the same arrays.
            if (made) {
                tools.FreeFftCache();
                re.assign(256, 1.0f);
                im.assign(256, 0.0f);
                continue;
            }
            ++failures;
            // A completed transform would have put 256 here; the 1 shows that the failure came
            // before the arrays were changed.
            EXPECT_EQ(re[0], 1.0f);
            EXPECT_EQ(tools.CachedFft(256), nullptr);
        }
    }
    EXPECT_GE(failures, 3);  // the object, and at least the FFT state and the work area
    // No lasting mark of the failure may remain: the same size can be prepared and used once
    // memory is available.
    EXPECT_TRUE(tools.PrepareFft(256));
    EXPECT_TRUE(tools.FftTransform(re.data(), im.data(), 256));
}

TEST(RealFft, MatchesTheLibrarysRealTransformConjugated) {
    CVoiceToolbox tools;
    for (int order : {3, 9, 12}) {
        const int n = 1 << order;
        const auto x = Signal(n, uint32_t(order));
        IppsFFTSpec_R_32f* spec = nullptr;
        ASSERT_EQ(ippsFFTInitAlloc_R_32f(&spec, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone),
                  ippStsNoErr);
        // The CCS format holds bins 0 to n/2 as pairs of real and imaginary part, which takes n +
        // 2 floats.
        std::vector<float> ccs(size_t(n) + 2);
        ASSERT_EQ(ippsFFTFwd_RToCCS_32f(x.data(), ccs.data(), spec, nullptr), ippStsNoErr);
        ippsFFTFree_R_32f(spec);

        std::vector<float> re = x;
        // The fill of 99 shows that RealFft ignores what im held before and overwrites it.
        std::vector<float> im(size_t(n), 99.0f);
        ASSERT_TRUE(tools.RealFft(re.data(), im.data(), n));
        // A bin of noise has a size in the order of amplitude times sqrt(n), so the tolerance
        // grows with it: for n = 512 it is about 2.3.
        const double scale = 10000.0 * std::sqrt(double(n));
        for (int k = 0; k <= n / 2; ++k) {
            ASSERT_NEAR(re[k], ccs[2 * k], 1e-5 * scale) << n << " bin " << k;
            ASSERT_NEAR(im[k], -ccs[2 * k + 1], 1e-5 * scale) << n << " bin " << k;
        }
        // The upper half is the conjugate mirror of the lower.
        for (int k = 1; k < n / 2; ++k) {
            ASSERT_NEAR(re[n - k], re[k], 1e-5 * scale);
            ASSERT_NEAR(im[n - k], -im[k], 1e-5 * scale);
        }
    }
}

TEST(InverseFft, UndoesRealFftAndMatchesTheLibrarysInverse) {
    CVoiceToolbox tools;
    for (int n : {8, 512, 1024, 32768}) {
        const auto x = Signal(n, uint32_t(n));
        std::vector<float> re = x;
        std::vector<float> im(static_cast<size_t>(n));
        ASSERT_TRUE(tools.RealFft(re.data(), im.data(), n));
        ASSERT_TRUE(tools.InverseFft(re.data(), im.data(), n));
        for (int t = 0; t < n; ++t) {
            // Rounding error grows with the number of passes, log2(n), so the tolerance runs from
            // 0.06 for 8 points to 0.3 for 32768. The match also shows that the inverse divides by
            // n.
            ASSERT_NEAR(re[t], x[t], 2e-6 * 10000.0 * std::log2(double(n))) << n << " " << t;
        }
    }
    // A spectrum given in the library's convention (e^-j), conjugated into ours, comes back as
    // the library's inverse gives it.
    const int order = 9;
    const int n = 1 << order;
    const auto x = Signal(n, 5);
    IppsFFTSpec_R_32f* spec = nullptr;
    ASSERT_EQ(ippsFFTInitAlloc_R_32f(&spec, order, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone),
              ippStsNoErr);
    std::vector<float> ccs(size_t(n) + 2);
    ippsFFTFwd_RToCCS_32f(x.data(), ccs.data(), spec, nullptr);
    for (int k = 0; k <= n / 2; ++k) {
        // Changing every third bin makes the expected signal differ from x, so the inverse is
        // tested on a spectrum that RealFft did not produce.
        ccs[2 * k] *= (k % 3 == 0) ? 0.5f : 1.0f;  // some filtering
        ccs[2 * k + 1] *= (k % 3 == 0) ? 0.5f : 1.0f;
    }
    std::vector<float> expected(static_cast<size_t>(n));
    ippsFFTInv_CCSToR_32f(ccs.data(), expected.data(), spec, nullptr);
    ippsFFTFree_R_32f(spec);
    std::vector<float> re(static_cast<size_t>(n));
    std::vector<float> im(static_cast<size_t>(n));
    for (int k = 0; k <= n / 2; ++k) {
        re[k] = ccs[2 * k];
        im[k] = -ccs[2 * k + 1];
    }
    // InverseFft is given the full spectrum, so the upper half is filled with the conjugate
    // mirror: bin 511 from bin 1, up to bin 257 from bin 255. Bins 0 and 256 have no partner.
    for (int k = 1; k < n / 2; ++k) {
        re[n - k] = re[k];
        im[n - k] = -im[k];
    }
    ASSERT_TRUE(tools.InverseFft(re.data(), im.data(), n));
    for (int t = 0; t < n; ++t) {
        ASSERT_NEAR(re[t], expected[t], 0.05) << t;
    }
}

TEST(Scratch, GrowsOnlyWhenAskedForMoreAndKeepsItsBlockWhenGrowthFails) {
    CVoiceToolbox tools;
    EXPECT_EQ(tools.GetScratch(0), nullptr);
    EXPECT_EQ(tools.GetScratchSecond(), nullptr);
    float* a = tools.GetScratch(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tools.GetScratchCapacity(), 100);
    EXPECT_EQ(tools.GetScratchSecond(), a + 100);
    ASSERT_NE(tools.GetScratchIndex(), nullptr);
    // The index array also has three times the capacity, 300 entries here, and starts zeroed.
    EXPECT_EQ(tools.GetScratchIndex()[299], 0);
    // A smaller request returns the same block, and the capacity stays at 100.
    EXPECT_EQ(tools.GetScratch(50), a);

    // Growth needs memory under both tags. Whichever one fails, the call returns null, but the old
    // block and its capacity of 100 must remain.
    for (ULONG tag : {kVoiceTagIndex, kIppPoolTag}) {
        HxPoolFailTag(tag);
        EXPECT_EQ(tools.GetScratch(1000), nullptr);
        HxPoolFailNone();
    }
    EXPECT_EQ(tools.GetScratchCapacity(), 100);
    EXPECT_EQ(tools.GetScratch(100), a);

    float* b = tools.GetScratch(1000);
    ASSERT_NE(b, nullptr);
    b[2999] = 1.0f;  // all three arrays are there
    EXPECT_EQ(tools.GetScratchCapacity(), 1000);
    tools.FreeScratch();
    EXPECT_EQ(tools.GetScratchCapacity(), 0);
    EXPECT_EQ(tools.GetScratchIndex(), nullptr);
}

TEST(VectorHelpers, OperandOrdersAndPowers) {
    const float a[] = {1.0f, 2.0f, 4.0f};
    const float b[] = {8.0f, 6.0f, 2.0f};
    float d[3];
    // VecSub takes the value to subtract first, whereas VecDivide takes the dividend first;
    // swapping the arguments of either changes the result.
    VecSub(a, b, d, 3);  // b - a
    EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{7.0f, 4.0f, -2.0f}));
    VecDivide(b, a, d, 3);  // b / a
    EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{8.0f, 3.0f, 0.5f}));
    // Divisors below the floor of 3 are replaced by it: 8 / 3, 6 / 3, and 2 / 4 with its own
    // divisor.
    voice_dsp::DivideFloored(b, a, d, 3.0f, 3);
    EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{8.0f / 3.0f, 2.0f, 0.5f}));

    float v[] = {1.0f, 10.0f, 1000.0f};
    VecLog10(v, 3);
    EXPECT_NEAR(v[0], 0.0f, 1e-6);
    EXPECT_NEAR(v[1], 1.0f, 1e-5);
    EXPECT_NEAR(v[2], 3.0f, 1e-5);
    float e[] = {0.0f, 1.0f, -2.0f};
    VecPowBase(10.0f, e, 3);
    EXPECT_NEAR(e[1], 10.0f, 1e-4);
    EXPECT_NEAR(e[2], 0.01f, 1e-7);
    const float re[] = {3.0f, 0.0f};
    const float im[] = {4.0f, 2.0f};
    VecPower(re, im, d, 2);
    EXPECT_EQ(d[0], 25.0f);
    EXPECT_EQ(d[1], 4.0f);

    // Bases below 1e-5 are raised to it first; a negative base sends everything through powf.
    const float exponent[] = {0.5f, 2.0f, 1.0f};
    float base[] = {4.0f, 0.0f, 1e-9f};
    // The zero becomes 1e-5 before squaring and so gives 1e-10, not 0.
    VecPow(base, exponent, 3);
    EXPECT_NEAR(base[0], 2.0f, 1e-5);
    EXPECT_NEAR(base[1], 1e-10f, 1e-12);
    EXPECT_NEAR(base[2], 1e-5f, 1e-9);
    float negative[] = {4.0f, -8.0f, 1e-9f};
    const float exponentN[] = {0.5f, 1.0f, 1.0f};
    VecPow(negative, exponentN, 3);
    EXPECT_EQ(negative[0], 2.0f);
    EXPECT_EQ(negative[1], -8.0f);  // powf keeps the sign of an integral power
    EXPECT_EQ(negative[2], 1e-9f);  // and leaves the small value as it was
}

// The Hann window divides by length + 1, so for 9 points the first value is 0.5 - 0.5 cos(36
// degrees), about 0.095, and the middle one is 1.
TEST(Windows, HannHasNoZeroEndsAndSquareRootHannReconstructs) {
    std::vector<float> w(9);
    HannWindow(w.data(), 9);
    EXPECT_NEAR(w[0], 0.5 - 0.5 * std::cos(2.0 * M_PI / 10.0), 1e-7);
    EXPECT_GT(w[0], 0.0f);
    EXPECT_NEAR(w[4], 1.0f, 1e-7);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(w[i], w[8 - i], 1e-6);
    }

    // 50 % overlap: the squared window halves add up to one, so analysis and synthesis with it
    // reconstruct exactly; the rising edge ends at 1 and the last sample is 0.
    const int edge = 256;
    std::vector<float> s(2 * edge, -1.0f);
    SqrtHannEdges(s.data(), edge, 2 * edge);
    EXPECT_EQ(s[edge - 1], 1.0f);
    EXPECT_EQ(s[2 * edge - 1], 0.0f);
    for (int i = 0; i < edge; ++i) {
        ASSERT_NEAR(s[i] * s[i] + s[i + edge] * s[i + edge], 1.0f, 1e-6) << i;
    }
    // A longer window has ones between the edges; a short one stays inside its length.
    std::vector<float> longer(20, -1.0f);
    // With edges of 4 in a length of 20, samples 0 to 3 rise, 4 to 15 are 1 and 16 to 19 fall.
    SqrtHannEdges(longer.data(), 4, 20);
    for (int i = 4; i < 16; ++i) {
        EXPECT_EQ(longer[i], 1.0f);
    }
    std::vector<float> guard(8, -1.0f);
    // The edge of 6 is longer than the window of 4, so writing must stop at the length; the -1
    // behind it shows that it did.
    SqrtHannEdges(guard.data(), 6, 4);
    EXPECT_EQ(guard[4], -1.0f);
}

#if defined(HX_VOICE_AVX_MATH)
// The target attribute allows AVX2 code in this function alone, while the rest of the file keeps
// the build's settings. Call it only after AvxMathEnabled has returned true.
__attribute__((target("avx2,fma"))) void Log8Of(const float* x, float* y) {
    _mm256_storeu_ps(y, voice_math::Log8(_mm256_loadu_ps(x)));
}
__attribute__((target("avx2,fma"))) void Exp8Of(const float* x, float* y) {
    _mm256_storeu_ps(y, voice_math::Exp8(_mm256_loadu_ps(x)));
}

// Read as integers, neighbouring floats of the same sign differ by 1, so the difference counts
// units in the last place. Both values must have the same sign, or the number means nothing.
int32_t UnitsApart(float a, float b) {
    int32_t i, j;
    std::memcpy(&i, &a, sizeof i);
    std::memcpy(&j, &b, sizeof j);
    return i > j ? i - j : j - i;
}

// The eight-lane logarithm and exponential against the C library's, over the ranges the gains
// use and beyond: logarithms of 1e-6 to 1e30 (of the same sign, within one unit in the last
// place, or within 2e-7 where the logarithm is near 0 and its units are tiny), exponentials of
// -87 to 88 within one unit and the edges as documented.
TEST(VectorMath, LogAndExpFollowTheLibrary) {
    if (!AvxMathEnabled()) {
        GTEST_SKIP() << "no AVX2 path on this processor";
    }
    int logUnits = 0, expUnits = 0;
    float x[8], y[8];
    for (float v = 1.0e-6f; v < 1.0e30f; v *= 1.0013f) {
        for (int k = 0; k < 8; ++k) {
            // The lanes reach 7 * 1.6e-4 = 0.00112 above v, just short of the step of 0.0013, so
            // the eight points fill the gap up to the next v. The exponential loop below is spaced
            // the same way.
            x[k] = v * (1.0f + float(k) * 1.6e-4f);
        }
        Log8Of(x, y);
        for (int k = 0; k < 8; ++k) {
            const float want = std::log(x[k]);
            if (std::fabs(want) < 0.01f) {
                ASSERT_NEAR(y[k], want, 2e-7f) << x[k];
            } else {
                logUnits = std::max(logUnits, UnitsApart(y[k], want));
                ASSERT_LE(logUnits, 1) << x[k];
            }
        }
    }
    for (float v = -87.0f; v < 88.0f; v += 0.0071f) {
        for (int k = 0; k < 8; ++k) {
            x[k] = v + float(k) * 8.9e-4f;
        }
        Exp8Of(x, y);
        for (int k = 0; k < 8; ++k) {
            expUnits = std::max(expUnits, UnitsApart(y[k], std::exp(x[k])));
            ASSERT_LE(expUnits, 1) << x[k];
        }
    }
    // The first two lanes are compared with 0: -87.5 lies below -87.34, the logarithm of the
    // smallest normal float, so the result is flushed to zero. The inputs near 0 must give about
    // 1.
    const float edges[8] = {-1000.0f, -87.5f, -3.0e-8f, 0.0f, 3.0e-8f, 1.0e-20f, 88.0f, 1.0f};
    Exp8Of(edges, y);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);  // the library: 1e-38
    for (int k = 2; k < 8; ++k) {
        EXPECT_LE(UnitsApart(y[k], std::exp(edges[k])), 1) << edges[k];
    }
    std::printf("units from the library: logarithm %d, exponential %d\n", logUnits, expUnits);
}
#endif

}  // namespace
