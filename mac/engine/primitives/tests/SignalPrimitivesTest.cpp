/*
 * Checks the signal functions against values worked out by hand, known filter responses and exact
 * log lines. Refused input is tested inside a LogCapture, which collects the error lines for
 * comparison. The resampler and the processor state are also run on two threads, the first with
 * free timing and the second in a forced order. Tests that depend on the IPP hooks call Initialize
 * themselves, so they don't rely on another test having run.
 */
#include "mac/engine/primitives/SignalPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <mac/SystemLog.h>

#include "mac/common/SysMem.h"

namespace {

namespace SP = SignalPrimitives;

TEST(SignalPrimitives, Constants) {
    EXPECT_EQ(SP::EPSILON, std::ldexp(1.0f, -46));
    EXPECT_EQ(SP::MIN_SAMPLE, std::ldexp(1.0f, -23));
    EXPECT_NEAR(SP::MIN_dB, 20 * std::log10(std::ldexp(1.0, -23)), 1e-4);
}

TEST(SignalPrimitives, DecibelsAndSmoothing) {
    // -6.0206 dB is 20 log10(0.5), and -40 dB is 10^-2.
    const float dB[] = {0.0f, 20.0f, -6.0206f, -40.0f};
    float linear[4];
    SP::LinearFromdB(dB, linear, 4);
    EXPECT_NEAR(linear[0], 1.0f, 1e-6);
    EXPECT_NEAR(linear[1], 10.0f, 1e-5);
    EXPECT_NEAR(linear[2], 0.5f, 1e-5);
    EXPECT_NEAR(linear[3], 0.01f, 1e-7);
    float back[4];
    SP::dBFromLinear(linear, back, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(back[i], dB[i], 1e-4) << i;
    }

    const float target[3] = {1.0f, -2.0f, 3.0f};
    float state[3] = {5.0f, 5.0f, 5.0f};
    // With alpha 0 the old state keeps its full weight; the returned pointer must be the state
    // buffer itself.
    EXPECT_EQ(SP::SmoothBuffer(target, state, 0.0f, 3), state);
    EXPECT_EQ(std::vector<float>(state, state + 3), (std::vector<float>{5, 5, 5}));
    // 0.75 * 5 = 3.75, plus a quarter of each target: 3.75 + 0.25 = 4, 3.75 - 0.5 = 3.25, 3.75 +
    // 0.75 = 4.5. These are exact in binary, so the comparison can be for equality.
    SP::SmoothBuffer(target, state, 0.25f, 3);
    EXPECT_EQ(std::vector<float>(state, state + 3), (std::vector<float>{4.0f, 3.25f, 4.5f}));
    // With alpha 1 nothing of the old state is left.
    SP::SmoothBuffer(target, state, 1.0f, 3);
    EXPECT_EQ(std::vector<float>(state, state + 3), (std::vector<float>{1, -2, 3}));
}

TEST(SignalPrimitives, PackedLayouts) {
    // Five gains, for bins 0 to 4; the -1 entries are room that the expansion must overwrite. Bins
    // 0 and 4 end up at indices 0 and 1, and gains 11, 12 and 13 appear twice, once for the real
    // and once for the imaginary part.
    float gains[8] = {10, 11, 12, 13, 14, -1, -1, -1};
    SP::Intel::RGainToXGain_I(gains, 8);
    EXPECT_EQ(std::vector<float>(gains, gains + 8),
              (std::vector<float>{10, 14, 11, 11, 12, 12, 13, 13}));

    // Bins 0 .. 4 of an 8-point real spectrum.
    const Ipp32fc bins[5] = {{1, 0}, {2, 3}, {4, 5}, {6, 7}, {8, 0}};
    // Ten floats go into eight because bins 0 and 4 of a real signal have no imaginary part; bin
    // 4's real part, 8, takes index 1.
    float packed[8];
    SP::Intel::ConjUnpacked(bins, packed, 8);
    EXPECT_EQ(std::vector<float>(packed, packed + 8), (std::vector<float>{1, 8, 2, 3, 4, 5, 6, 7}));
}

TEST(SignalPrimitives, InterpolateFollowsTheHermiteCurve) {
    // Given in descending x, so the result also shows that the order of the points doesn't matter.
    const SP::PointT<float> points[] = {{6, 5}, {2, 1}};
    std::vector<unsigned char> work(SP::Interpolate_GetBufSize(2, 8));
    // 20 * 2 + 24 = 64, already a multiple of 32.
    EXPECT_EQ(work.size(), 64u);
    float values[8];
    SP::Interpolate(points, 2, values, 8, work.data(), false, false, 0, 0);
    // Between the points, with t = (x - 2) / 4, the value is 1 + 4 * (3t^2 - 2t^3): x = 3 gives t
    // = 0.25 and 1.625, x = 5 gives 4.375. Outside them the curve holds the nearest point's value.
    EXPECT_EQ(std::vector<float>(values, values + 8),
              (std::vector<float>{1, 1, 1, 1.625f, 3, 4.375f, 5, 5}));

    // With the ends given, and an interior slope.
    const SP::PointT<float> three[] = {{1, 0}, {5, 4}, {3, 1}};
    std::vector<unsigned char> more(SP::Interpolate_GetBufSize(3, 7));
    SP::Interpolate(three, 3, values, 7, more.data(), false, true, -2, 9);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[3], 1);
    EXPECT_EQ(values[5], 4);
    EXPECT_GT(values[0], -2);  // between the start guard at x -1 and the first point
    EXPECT_LT(values[0], 0);
    EXPECT_GT(values[6], 4);  // towards the end guard at x 7
    // Flat slopes change the shape between points, yet the curve still passes through (3, 1).
    SP::Interpolate(three, 3, values, 7, more.data(), true, false, 0, 0);
    EXPECT_EQ(values[3], 1);
    // Without points the start value -2 fills the array up to its last element; the end value 9
    // plays no part.
    SP::Interpolate(nullptr, 0, values, 7, more.data(), false, true, -2, 9);
    EXPECT_EQ(values[6], -2);
    // 20 * 5 + 24 = 124, raised to 128.
    EXPECT_EQ(SP::Interpolate_GetBufSize(5, 0), 128u);
}

TEST(SignalPrimitives, ResamplerMatrices) {
    SP::ResamplingProcedure procedure = nullptr;
    const void* info = nullptr;
    ASSERT_EQ(SP::Resample_GetInfo(SP::eResampling_Polynomial3, procedure, info), eResult_NoError);
    EXPECT_EQ(procedure, &SP::Resample_Polynomial);
    const SP::PolynomialInfo* p3 = static_cast<const SP::PolynomialInfo*>(info);
    EXPECT_EQ(p3->degree, 3u);
    // Row k holds the weights of the four node values in the coefficient of t^k. For the samples
    // 0, 1, 2, 3 row 1 gives 3 - 3 + 1 = 1 and the other rows give 0, which is the line y = t.
    const double expected[16] = {1, 0,    0, 0,    -11.0 / 6, 3,   -1.5, 1.0 / 3,
                                 1, -2.5, 2, -0.5, -1.0 / 6,  0.5, -0.5, 1.0 / 6};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(p3->matrix[i], expected[i], 1e-12) << i;
    }
    for (SP::EResamplingProc id : {SP::eResampling_Polynomial4, SP::eResampling_Polynomial5}) {
        ASSERT_EQ(SP::Resample_GetInfo(id, procedure, info), eResult_NoError);
        // Id 2 stands for degree 4 and id 3 for degree 5.
        EXPECT_EQ(static_cast<const SP::PolynomialInfo*>(info)->degree, uint32_t(id) + 2);
    }
    // One below the range, one above it, and a negative id, which would index before the table if
    // it got through.
    for (int bad : {0, 4, -1}) {
        // Made anew for each id, so that Lines() holds a single message.
        MacSystem::LogCapture capture;
        EXPECT_EQ(SP::Resample_GetInfo(SP::EResamplingProc(bad), procedure, info),
                  eResult_InvalidParameter);
        EXPECT_EQ(capture.Lines(),
                  std::vector<std::string>{
                      "Error 11 in function Resample_GetInfo: Invalid resampling ID"});
    }
}

// A polynomial of degree <= d sampled at 48 kHz comes out at 44.1 kHz exactly (up to the rate
// scale and float rounding) away from the ends.
TEST(SignalPrimitives, PolynomialResamplingReproducesPolynomials) {
    auto poly = [](double t, uint32_t degree) {
        double y = 0.3;
        double term = 1;
        for (uint32_t k = 1; k <= degree; ++k) {
            // Scaling by 240 keeps term within -1 to 1 over the 480 samples, so high powers don't
            // swamp the float precision.
            term *= (t - 240) / 240;
            y += (k % 2 ? -0.4 : 0.25) * term;
        }
        return y;
    };
    for (SP::EResamplingProc id :
         {SP::eResampling_Polynomial3, SP::eResampling_Polynomial4, SP::eResampling_Polynomial5}) {
        SP::ResamplingProcedure procedure;
        const void* info;
        ASSERT_EQ(SP::Resample_GetInfo(id, procedure, info), eResult_NoError);
        const uint32_t degree = static_cast<const SP::PolynomialInfo*>(info)->degree;
        std::vector<float> in(480);
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = float(poly(double(i), degree));
        }
        std::vector<float> out(441);
        const SP::ResamplingData data{in.data(), in.size(), 48000, out.data(), out.size(), 44100};
        ASSERT_EQ(procedure(data, info), eResult_NoError);
        const double scale = 48000.0 / 44100.0;
        // The first and last outputs are left out because their nodes reach past the input, where
        // zeros replace the polynomial. Output 0 would need samples -2 and -1 for degree 5; output
        // 440 sits at 478.9 and would need sample 481.
        for (size_t i = 4; i + 8 < out.size(); ++i) {
            const double p = double(i) * 48000 / 44100;
            // Dividing by scale undoes the rate factor the resampler applies.
            EXPECT_NEAR(out[i] / scale, poly(p, degree), 2e-6) << degree << " at " << i;
        }
    }
}

TEST(SignalPrimitives, ShortInputIsPaddedAndTheSelectedResamplerRuns) {
    ASSERT_EQ(SP::Initialize(), eResult_NoError);
    const float in[2] = {1.0f, 1.0f};
    float out[4] = {9, 9, 9, 9};
    // Equal rates make the scale 1 and put each output exactly on an input index. Two samples are
    // fewer than the six nodes of degree 5, so the padded copy is used.
    const SP::ResamplingData data{in, 2, 48000, out, 4, 48000};
    ASSERT_EQ(SP::Resample(data), eResult_NoError);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_NEAR(out[3], 0.0f, 1e-6);  // beyond the input, the padding's zeros
    // An empty output does nothing; bad rates are refused.
    const SP::ResamplingData empty{in, 2, 48000, nullptr, 0, 44100};
    EXPECT_EQ(SP::Resample(empty), eResult_NoError);
    MacSystem::LogCapture capture;
    const SP::ResamplingData noRate{in, 2, 0, out, 4, 44100};
    EXPECT_EQ(SP::Resample(noRate), eResult_InvalidParameter);
}

// Two threads resampling different signals at once each get what one thread alone gets.
TEST(SignalPrimitives, ConcurrentResamplingKeepsItsOwnState) {
    auto signal = [](float f) {
        std::vector<float> v(4801);
        for (size_t i = 0; i < v.size(); ++i) {
            v[i] = std::sin(f * float(i));
        }
        return v;
    };
    const std::vector<float> a = signal(0.01f), b = signal(0.37f);
    auto run = [](const std::vector<float>& in) {
        std::vector<float> out(4410);
        const SP::ResamplingData data{in.data(), in.size(), 48000, out.data(), out.size(), 44100};
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda returns
        // one.
        EXPECT_EQ(SP::Resample(data), eResult_NoError);
        return out;
    };
    // The reference results, made before any second thread exists.
    const std::vector<float> aloneA = run(a), aloneB = run(b);
    // Repeated because the overlap of the two threads is left to chance.
    for (int round = 0; round < 20; ++round) {
        std::vector<float> gotA, gotB;
        std::thread ta([&] { gotA = run(a); }), tb([&] { gotB = run(b); });
        ta.join();
        tb.join();
        // Exact equality is right here: the same arithmetic on the same input gives the same
        // floats, so any difference means shared state.
        ASSERT_EQ(gotA, aloneA);
        ASSERT_EQ(gotB, aloneB);
    }
}

// The magnitude of H(e^jw) for taps b, a.
double Magnitude(const SP::CBiQuadTaps& t, double w) {
    // z^-1 and z^-2 on the unit circle, with w in radians per sample. The denominator includes a0
    // because the taps are not normalised by it.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
    return std::abs((double(t.b0) + double(t.b1) * z1 + double(t.b2) * z2) /
                    (double(t.a0) + double(t.a1) * z1 + double(t.a2) * z2));
}

TEST(SignalPrimitives, BiQuadDesignsMeetTheirResponses) {
    constexpr double kRate = 48000;
    using BQ = SP::BiQuadParameters;
    for (float f : {50.0f, 1000.0f, 8000.0f, 20000.0f}) {
        const double w0 = 2 * std::numbers::pi * f / kRate;
        // Each case is checked at 0, at the design frequency w0 or at pi (half the sample rate),
        // where the response has a simple closed form. The two peaking cases have eWidthIsQ clear
        // and set, and both expect the full gain at w0.
        struct Case {
            BQ p;
            double w;         // where the response is checked
            double expected;  // its magnitude there
        } cases[] = {
            {{BQ::eLowPass, f, 0.7071f, 0, 0}, 0, 1},
            {{BQ::eLowPass, f, 2.0f, 0, 0}, w0, 2},  // |H(w0)| = Q
            {{BQ::eHighPass, f, 0.7071f, 0, 0}, std::numbers::pi, 1},
            {{BQ::eHighPass, f, 0.5f, 0, 0}, w0, 0.5},
            {{BQ::eBandPassPeak, f, 1.0f, 0, 0}, w0, 1},
            {{BQ::eBandPassPeak, f, 1.0f, 0, 0}, 0, 0},
            {{BQ::eNotch, f, 1.0f, 0, 0}, w0, 0},
            {{BQ::eNotch, f, 1.0f, 0, 0}, 0, 1},
            {{BQ::eAllPass, f, 0.7f, 0, 0}, w0 / 3, 1},
            {{BQ::ePeaking, f, 1.0f, 6, 0}, w0, std::pow(10.0, 6.0 / 20)},
            {{BQ::ePeaking, f, 2.0f, -9, 1}, w0, std::pow(10.0, -9.0 / 20)},
            {{BQ::eLowShelf, f, 1.0f, 6, 0}, 0, std::pow(10.0, 6.0 / 20)},
            {{BQ::eLowShelf, f, 1.0f, 6, 0}, std::numbers::pi, 1},
            {{BQ::eHighShelf, f, 1.0f, -4, 0}, std::numbers::pi, std::pow(10.0, -4.0 / 20)},
            {{BQ::eHighShelf, f, 1.0f, -4, 0}, 0, 1},
        };
        for (const Case& c : cases) {
            SP::CBiQuadTaps taps{};
            ASSERT_EQ(c.p.GenTaps(kRate, taps), eResult_NoError) << c.p.type << " at " << f;
            // The tolerance is absolute up to magnitude 1 and relative above it. It can't be much
            // tighter: for the 50 Hz low-pass the denominator at w = 0 is only about w0^2 =
            // 4.3e-5, left over from taps near 1 and 2, so a float rounding of 6e-8 already shifts
            // the result by about 1e-3.
            EXPECT_NEAR(Magnitude(taps, c.w), c.expected, 2e-3 * std::max(1.0, c.expected))
                << "type " << c.p.type << " at " << f << " Hz";
            EXPECT_EQ(c.p.Validate(kRate), eResult_NoError);
        }
        // Band-pass with constant skirt gain: its peak gain is Q.
        const BQ skirt{BQ::eBandPassSkirt, f, 3.0f, 0, BQ::eWidthIsQ};
        SP::CBiQuadTaps taps{};
        ASSERT_EQ(skirt.GenTaps(kRate, taps), eResult_NoError);
        EXPECT_NEAR(Magnitude(taps, w0), 3.0, 5e-3);
    }
    // Peaking at 0 dB is flat: b = a.
    SP::CBiQuadTaps flat{};
    ASSERT_EQ((BQ{BQ::ePeaking, 1000, 1, 0, 0}).GenTaps(kRate, flat), eResult_NoError);
    // Equal numerator and denominator cancel at every frequency, which is stronger than checking
    // single magnitudes.
    EXPECT_EQ(flat.b0, flat.a0);
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);
}

TEST(SignalPrimitives, BiQuadRefusals) {
    using BQ = SP::BiQuadParameters;
    // The sevens are a marker: they must still be there after each refusal.
    SP::CBiQuadTaps taps = {7, 7, 7, 7, 7, 7};
    // In turn: zero frequency, exactly half the sample rate, above it, zero width, an impossible
    // shelf, a negative frequency and an unknown type. For the shelf, slope 50 at 40 dB makes the
    // cookbook's (A + 1/A)(1/S - 1) + 2 equal 10.1 * -0.98 + 2 = -7.9, which has no real square
    // root.
    const BQ refused[] = {
        {BQ::eLowPass, 0, 0.7f, 0, 0},
        {BQ::eLowPass, 24000, 0.7f, 0, 0},
        {BQ::ePeaking, 30000, 1, 3, 0},
        {BQ::eLowPass, 1000, 0, 0, 0},
        {BQ::eLowShelf, 1000, 50, 40, 0},
        {BQ::eLowPass, -10, 0.7f, 0, 0},
        {10, 1000, 1, 0, 0},
    };
    for (const BQ& p : refused) {
        MacSystem::LogCapture capture;
        EXPECT_EQ(p.GenTaps(48000, taps), eResult_InvalidParameter) << p.type << " " << p.frequency;
        // Exactly one line, with the same text for every reason, the unknown type included;
        // Validate, called directly below, names the type instead.
        EXPECT_EQ(capture.Lines(),
                  std::vector<std::string>{"Error 11 in function GenTaps: BiQuad parameters out of "
                                           "supported range"});
        EXPECT_EQ(taps.b0, 7);
    }
    MacSystem::LogCapture capture;
    EXPECT_EQ((BQ{10, 1000, 1, 0, 0}).Validate(48000), eResult_InvalidParameter);
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{"Error 11 in function Validate: Unknown bi-quad type"});
    // Type 0 is valid, whatever its other fields; its taps pass the signal.
    EXPECT_EQ((BQ{0, -5, 0, 0, 0}).Validate(48000), eResult_NoError);
    // This also replaces the sevens, so b0 = 1 and a1 = 0 were really written.
    ASSERT_EQ((BQ{0, -5, 0, 0, 0}).GenTaps(48000, taps), eResult_NoError);
    EXPECT_EQ(taps.b0, 1);
    EXPECT_EQ(taps.a1, 0);
}

// Enter and leave on two threads in interleaved order: each gets its own state back.
TEST(SignalPrimitives, CpuStateIsKeptPerThread) {
    unsigned int word = 0;
    // Reads the calling thread's control word. 0x8040 selects the flush-to-zero bit (0x8000) and
    // the denormals-are-zero bit (0x0040). The word variable is shared by both threads, but the
    // steps let only one of them in here at a time.
    auto state = [&word] {
        ippSetFlushToZero(0, &word);                          // read (and clear) the flag...
        ippSetFlushToZero((word & 0x8000) ? 1 : 0, nullptr);  // ...and put it back
        return word & 0x8040;
    };
    std::mutex lock;
    std::condition_variable cv;
    // Counts the turns: a enters (1), b enters (2), a leaves (3), then b leaves. A state kept in
    // one shared place would be overwritten by b's entry before a reads it back.
    int step = 0;
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> l(lock);
        // Testing step covers both a notification that came before the wait and a spurious
        // wake-up.
        cv.wait(l, [&] { return step == s; });
    };
    auto advance = [&] {
        std::lock_guard<std::mutex> l(lock);
        ++step;
        cv.notify_all();
    };
    // Starting values that differ from the expected results, so a thread that never stored its own
    // would fail the test.
    unsigned int afterA = 1, afterB = 1, insideA = 0;
    std::thread a([&] {
        ippSetFlushToZero(0, nullptr);
        ippSetDenormAreZeros(0);
        SP::Intel::CPUStateChange(true);  // step 0
        insideA = state();
        advance();
        waitFor(2);
        SP::Intel::CPUStateChange(false);  // after the other thread entered
        afterA = state();
        advance();
    });
    std::thread b([&] {
        // Thread b starts with flush-to-zero on and thread a with it off, so that a mix-up of the
        // two saved states shows.
        ippSetFlushToZero(1, nullptr);
        ippSetDenormAreZeros(0);
        waitFor(1);
        SP::Intel::CPUStateChange(true);
        advance();
        waitFor(3);
        SP::Intel::CPUStateChange(false);
        afterB = state();
    });
    a.join();
    b.join();
    EXPECT_EQ(insideA, 0x8040u);
    EXPECT_EQ(afterA, 0u);
    EXPECT_EQ(afterB, 0x8000u);
}

TEST(SignalPrimitives, IppAllocatesThroughSysMem) {
    ASSERT_EQ(SP::Initialize(), eResult_NoError);
    // Drops the allocations made so far, so that the count below belongs to ippsMalloc_32f alone.
    SysMemTest::ResetCount();
    Ipp32f* block = ippsMalloc_32f(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SysMemTest::AllocationCount(), 1u);
    ippsFree(block);
    SysMemTest::FailAllocation(1);
    EXPECT_EQ(ippsMalloc_32f(100), nullptr);
    // Switches the forced failure off again for the allocations that follow.
    SysMemTest::FailAllocation(0);
    // calloc's product is checked before anything is allocated.
    EXPECT_EQ(i_calloc(SIZE_MAX / 2, 4), nullptr);
    void* zeroed = i_calloc(4, 8);
    ASSERT_NE(zeroed, nullptr);
    // Byte 31 is the last of the 4 * 8 requested.
    EXPECT_EQ(static_cast<const char*>(zeroed)[31], 0);
    i_free(zeroed);
}

}  // namespace
