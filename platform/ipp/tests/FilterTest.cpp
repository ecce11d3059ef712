// FIR, multirate FIR and IIR filters against direct convolution and the difference equation,
// computed in double.
#include <ipp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A sine of rising frequency with an offset of 0.1 * seed. Different seeds give visibly different
// data, so samples taken from the wrong buffer change the result.
std::vector<float> Signal(int n, int seed) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(0.05f * i * (seed + 1) + 0.001f * i * i) + 0.1f * seed;
    return v;
}

// Decaying taps that start at 1 and are not symmetric, so a filter that runs them in reverse order
// gives a different output.
std::vector<float> Taps(int n) {
    std::vector<float> t(n);
    for (int i = 0; i < n; ++i)
        t[i] = std::cos(0.3f * i) / (1.0f + i);
    return t;
}

// y[n] = sum_k h[k] x[n - k], with x before 0 taken from `history` (its last value is x[-1]).
std::vector<double> Convolve(const std::vector<float>& h, const std::vector<float>& x,
                             const std::vector<float>& history = {}) {
    // With three history values, output 0 takes tap 1 from history[2] and tap 2 from history[1]. A
    // history as long as the taps therefore has one oldest value that does not enter the sum.
    // Terms reaching back further than the history count as zero, so an empty one means silence
    // before the start.
    const int T = static_cast<int>(h.size()), H = static_cast<int>(history.size());
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0;
        for (int k = 0; k < T; ++k) {
            // Signed on purpose: n - k goes below zero for the first outputs, and in size_t it
            // would wrap to a huge index.
            const long j = static_cast<long>(n) - k;
            if (j >= 0)
                acc += double(h[k]) * x[j];
            else if (H + j >= 0)
                acc += double(h[k]) * history[H + j];
        }
        y[n] = acc;
    }
    return y;
}

// A fatal failure here returns from this helper only; the calling test carries on with its next
// statement.
void ExpectClose(const std::vector<float>& got, const std::vector<double>& want, double tol,
                 const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

struct FirCase {
    int taps;
    std::vector<int> blocks;  // successive call sizes
};

void SingleRateCases() {
    // The splits make the delay line carry over in different ways: blocks of one sample, shorter
    // than the 3 taps, and a last block of 10 after 3000 samples, where 2000 taps reach far back
    // into the previous call.
    const FirCase cases[] = {
        {1, {5}},           {3, {1, 1, 1, 7}},  {101, {48000}}, {101, {1000, 24, 1, 2047, 3000}},
        {24, {1025, 1023}}, {2000, {3000, 10}},  // taps longer than a chunk
    };
    for (const FirCase& c : cases) {
        int total = 0;
        for (int b : c.blocks)
            total += b;
        const std::vector<float> h = Taps(c.taps), x = Signal(total, c.taps);
        const std::vector<float> hist = Signal(c.taps, 7);  // initial delay line
        // The reference filters the whole signal in one go, so state lost or repeated at a block
        // boundary shows up as an error just after it.
        const std::vector<double> want = Convolve(h, x, hist);
        // Both ownership forms run the same samples: state allocated by the library, and state
        // placed in memory the caller provides.
        for (bool alloc : {true, false}) {
            IppsFIRState_32f* st = nullptr;
            std::vector<Ipp8u> mem;
            if (alloc) {
                ASSERT_EQ(ippsFIRInitAlloc_32f(&st, h.data(), c.taps, hist.data()), ippStsNoErr);
            } else {
                int size = 0;
                ASSERT_EQ(ippsFIRGetStateSize_32f(c.taps, &size), ippStsNoErr);
                // The 3 extra bytes make room for the offset pointer. mem must outlive st, which
                // lives inside it.
                mem.resize(size + 3);
                // Deliberately misaligned caller memory.
                ASSERT_EQ(ippsFIRInit_32f(&st, h.data(), c.taps, hist.data(), mem.data() + 3),
                          ippStsNoErr);
            }
            std::vector<float> y(total);
            int at = 0;
            for (size_t bi = 0; bi < c.blocks.size(); ++bi) {
                const int b = c.blocks[bi];
                // In place on odd blocks, out of place on even ones.
                if (bi % 2 == 1) {
                    // The in-place form reads its input from the output buffer, so the block's
                    // samples are copied there first.
                    std::copy(x.begin() + at, x.begin() + at + b, y.begin() + at);
                    ASSERT_EQ(ippsFIR_32f_I(y.data() + at, b, st), ippStsNoErr);
                } else {
                    ASSERT_EQ(ippsFIR_32f(x.data() + at, y.data() + at, b, st), ippStsNoErr);
                }
                at += b;
            }
            ExpectClose(y, want, 1e-4, "FIR");
            // The delay line is the last tapsLen inputs.
            std::vector<float> dly(c.taps);
            ASSERT_EQ(ippsFIRGetDlyLine_32f(st, dly.data()), ippStsNoErr);
            for (int i = 0; i < c.taps; ++i) {
                // Oldest value first, so the last entry is the newest input. A signal shorter than
                // the taps would leave part of the initial history in front. The values are stored
                // inputs with no arithmetic on them, hence the exact comparison.
                const int j = total - c.taps + i;
                EXPECT_EQ(dly[i], j >= 0 ? x[j] : hist[c.taps + j]);
            }
            if (alloc) {
                EXPECT_EQ(ippsFIRFree_32f(st), ippStsNoErr);
            } else
                EXPECT_EQ(ippsFIRFree_32f(st), ippStsContextMatchErr);
        }
    }
}

TEST(Fir, SingleRateMatchesConvolutionAcrossCalls) {
    // The baseline code path, then the best this machine has.
    for (Ipp64u features : {Ipp64u(ippCPUID_SSE2), Ipp64u(~0ULL)}) {
        // The last pass sets all ones, so the loop leaves every available feature enabled for
        // later tests.
        ippSetCpuFeatures(features);
        SingleRateCases();
    }
}

TEST(Fir, SetTapsKeepsTheDelayLineAndOneSampleFormsAgree) {
    const int T = 20;
    const std::vector<float> h1 = Taps(T), x = Signal(200, 1);
    std::vector<float> h2(T);
    // Reversed, negated and halved, the second set differs clearly from the first, so output
    // computed with stale taps cannot pass.
    for (int i = 0; i < T; ++i)
        h2[i] = -0.5f * h1[T - 1 - i];
    IppsFIRState_32f* st;
    ASSERT_EQ(ippsFIRInitAlloc_32f(&st, h1.data(), T, nullptr), ippStsNoErr);
    std::vector<float> y(200);
    // Samples 0 to 99 go through h1 in one call, the rest through h2 one at a time. The new taps
    // have to work on the inputs already stored.
    ASSERT_EQ(ippsFIR_32f(x.data(), y.data(), 100, st), ippStsNoErr);
    ASSERT_EQ(ippsFIRSetTaps_32f(h2.data(), st), ippStsNoErr);
    for (int i = 100; i < 200; ++i)
        ASSERT_EQ(ippsFIROne_32f(x[i], &y[i], st), ippStsNoErr);
    // Both references run over the whole signal. Output 100 under h2 uses inputs 81 to 100, so it
    // matches only if SetTaps left the delay line alone.
    const std::vector<double> a = Convolve(h1, x), b = Convolve(h2, x);
    for (int i = 0; i < 200; ++i)
        ASSERT_NEAR(y[i], i < 100 ? a[i] : b[i], 1e-5) << i;
    std::vector<float> back(T);
    ASSERT_EQ(ippsFIRGetTaps_32f(st, back.data()), ippStsNoErr);
    EXPECT_EQ(back, h2);
    // A null delay line means zeros. The next input of 1 then meets only the first tap, and the
    // output is h2[0].
    ASSERT_EQ(ippsFIRSetDlyLine_32f(st, nullptr), ippStsNoErr);
    float one;
    ASSERT_EQ(ippsFIROne_32f(1.0f, &one, st), ippStsNoErr);
    EXPECT_FLOAT_EQ(one, h2[0]);
    ippsFIRFree_32f(st);
}

TEST(Fir, DirectFormsKeepTheCallersDelayLine) {
    for (int T : {1, 20, 24}) {
        const std::vector<float> h = Taps(T), x = Signal(300, T);
        const std::vector<double> want = Convolve(h, x);
        // The direct forms hold no state object: the caller owns the taps, a delay line of twice
        // the tap count and the position idx. All of it has to be passed unchanged from one call
        // to the next.
        std::vector<float> dly(2 * T, 0.0f), y(300);
        int idx = 0;
        ASSERT_EQ(ippsFIR_Direct_32f(x.data(), y.data(), 150, h.data(), T, dly.data(), &idx),
                  ippStsNoErr);
        for (int i = 150; i < 300; ++i)
            ASSERT_EQ(ippsFIROne_Direct_32f(x[i], &y[i], h.data(), T, dly.data(), &idx),
                      ippStsNoErr);
        ExpectClose(y, want, 1e-5, "direct");
        // The position advances once per sample and wraps at T: after 300 samples it is 0 for T =
        // 20 and 12 for T = 24.
        EXPECT_EQ(idx, 300 % T);
        // Valid positions run from 0 to T - 1, so T itself is the first one refused.
        int bad = T;
        EXPECT_EQ(ippsFIROne_Direct_32f(0, &y[0], h.data(), T, dly.data(), &bad),
                  ippStsOutOfRangeErr);
    }
}

// Multirate definition: upsample (input j at j*U + upPhase), filter, keep every D-th sample from
// downPhase.
std::vector<double> MultirateRef(const std::vector<float>& h, const std::vector<float>& x, int U,
                                 int up, int D, int dp) {
    // With U = 3, upPhase 2, D = 2 and downPhase 1, input j lands at 3j + 2, the gaps stay zero,
    // and outputs are taken at 1, 3, 5 and so on. No gain makes up for the inserted zeros, so the
    // filter under test must not add one either.
    const long nu = static_cast<long>(x.size()) * U;
    std::vector<double> u(nu, 0.0);
    for (size_t j = 0; j < x.size(); ++j)
        if (static_cast<long>(j) * U + up < nu)
            u[j * U + up] = x[j];
    std::vector<double> y;
    for (long m = dp; m < nu; m += D) {
        double acc = 0;
        for (size_t k = 0; k < h.size(); ++k)
            if (m - static_cast<long>(k) >= 0)
                acc += h[k] * u[m - k];
        y.push_back(acc);
    }
    return y;
}

// A phase counts from 0 to its factor minus 1; phase 2 with factor 2 is refused below.
struct MrCase {
    int taps, up, upPhase, down, downPhase;
};

void MultirateCases();

TEST(Fir, MultirateMatchesUpsampleFilterDownsample) {
    for (Ipp64u features : {Ipp64u(ippCPUID_SSE2), Ipp64u(~0ULL)}) {
        ippSetCpuFeatures(features);
        MultirateCases();
    }
    IppsFIRState_32f* st;
    const std::vector<float> h = Taps(8);
    // Each call has one bad argument: an up factor of 0, an up phase equal to its factor, no taps,
    // and a null tap pointer.
    EXPECT_EQ(ippsFIRMRInitAlloc_32f(&st, h.data(), 8, 0, 0, 1, 0, nullptr), ippStsFIRMRFactorErr);
    EXPECT_EQ(ippsFIRMRInitAlloc_32f(&st, h.data(), 8, 2, 2, 1, 0, nullptr), ippStsFIRMRPhaseErr);
    EXPECT_EQ(ippsFIRMRInitAlloc_32f(&st, h.data(), 0, 2, 0, 1, 0, nullptr), ippStsFIRLenErr);
    EXPECT_EQ(ippsFIRInitAlloc_32f(&st, nullptr, 8, nullptr), ippStsNullPtrErr);
}

void MultirateCases() {
    // Pure upsampling, pure downsampling, both together with non-zero phases, and a plain 1:1
    // filter sent through the multirate entry point.
    const MrCase cases[] = {{66, 2, 0, 1, 0},  {66, 1, 0, 2, 0}, {132, 4, 0, 1, 0},
                            {132, 1, 0, 4, 0}, {31, 3, 2, 2, 1}, {17, 2, 1, 3, 2},
                            {5, 1, 0, 1, 0}};
    for (const MrCase& c : cases) {
        const int iters = 700;  // crosses the internal chunk
        // One iteration consumes down inputs and produces up outputs, so the input length is iters
        // * down and the output length iters * up.
        const std::vector<float> h = Taps(c.taps), x = Signal(iters * c.down, c.taps);
        const std::vector<double> want = MultirateRef(h, x, c.up, c.upPhase, c.down, c.downPhase);
        IppsFIRState_32f* st;
        ASSERT_EQ(ippsFIRMRInitAlloc_32f(&st, h.data(), c.taps, c.up, c.upPhase, c.down,
                                         c.downPhase, nullptr),
                  ippStsNoErr);
        std::vector<float> y(static_cast<size_t>(iters) * c.up);
        // Two calls, split at an odd iteration count.
        ASSERT_EQ(ippsFIR_32f(x.data(), y.data(), 301, st), ippStsNoErr);
        // Both pointers advance by whole iterations, at different rates: for up 3 and down 2, 301
        // iterations use 602 inputs and write 903 outputs.
        ASSERT_EQ(ippsFIR_32f(x.data() + 301 * c.down, y.data() + 301 * c.up, iters - 301, st),
                  ippStsNoErr);
        ASSERT_EQ(want.size(), y.size());
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], want[i], 1e-4)
                << c.taps << "/" << c.up << "/" << c.down << " at " << i;
        ippsFIRFree_32f(st);
    }
}

// Biquad cascade against the difference equation in double.
struct Biquads {
    std::vector<float> taps;    // b0 b1 b2 a0 a1 a2 per section
    std::vector<double> state;  // x1 x2 y1 y2 per section

    // Six taps per section call for four state values, the last two inputs and the last two
    // outputs, all starting at zero.
    explicit Biquads(std::vector<float> t) : taps(std::move(t)), state(taps.size() / 6 * 4, 0.0) {}
    double Step(double x) {
        for (size_t q = 0; q < taps.size() / 6; ++q) {
            const float* t = &taps[6 * q];
            double* s = &state[4 * q];
            // Dividing by a0 here lets a section be given with any non-zero a0.
            double y = (t[0] * x + t[1] * s[0] + t[2] * s[1] - t[4] * s[2] - t[5] * s[3]) / t[3];
            // The older value is moved before the newer one replaces it; the other way round, both
            // slots would hold the same sample. The output then becomes the input of the next
            // section.
            s[1] = s[0];
            s[0] = x;
            s[3] = s[2];
            s[2] = y;
            x = y;
        }
        return x;
    }
};

// The same cascade in transposed direct form II, the form whose two values per section are the
// delay line: after a change of taps it goes on from that state.
struct Df2tBiquads {
    std::vector<float> taps;
    std::vector<double> z;

    // Two values per section, which is the tap count divided by 3.
    explicit Df2tBiquads(std::vector<float> t) : taps(std::move(t)), z(taps.size() / 3, 0.0) {}
    double Step(double x) {
        for (size_t q = 0; q < taps.size() / 6; ++q) {
            const float* t = &taps[6 * q];
            const double a0 = t[3];
            double y = t[0] / a0 * x + z[2 * q];
            // The first value takes in the old second one, so it has to be updated before the line
            // below overwrites that.
            z[2 * q] = t[1] / a0 * x - t[4] / a0 * y + z[2 * q + 1];
            z[2 * q + 1] = t[2] / a0 * x - t[5] / a0 * y;
            x = y;
        }
        return x;
    }
};

TEST(Iir, BiquadCascadeMatchesDifferenceEquation) {
    // A low shelf, a peak and a high-pass section at 48 kHz, one with a0 != 1.
    const std::vector<float> tapsA = {
        1.0102f,        -1.9635f,        0.9545f,        1.0f, -1.9639f,        0.9643f,
        2.0f * 1.0354f, 2.0f * -1.8046f, 2.0f * 0.8159f, 2.0f, 2.0f * -1.8046f, 2.0f * 0.8513f,
        0.9907f,        -1.9814f,        0.9907f,        1.0f, -1.9813f,        0.9815f};
    std::vector<float> tapsB = tapsA;
    for (size_t i = 0; i < tapsB.size(); i += 6) {
        // Other zeros, the same poles.
        tapsB[i] *= 0.5f;
        tapsB[i + 1] *= 0.6f;
        tapsB[i + 2] *= 0.7f;
    }
    const int n = 4000;
    const std::vector<float> x = Signal(n, 3);

    int size = 0;
    ASSERT_EQ(ippsIIRGetStateSize_BiQuad_32f(3, &size), ippStsNoErr);
    // One spare byte, so that the state can start at an odd offset in the caller's memory.
    std::vector<Ipp8u> mem(size + 1);
    IppsIIRState_32f* st;
    ASSERT_EQ(ippsIIRInit_BiQuad_32f(&st, tapsA.data(), 3, nullptr, mem.data() + 1), ippStsNoErr);
    std::vector<float> y(n);
    ASSERT_EQ(ippsIIR_32f(x.data(), y.data(), 1500, st), ippStsNoErr);
    // New taps at 1500: the delay line carries on.
    ASSERT_EQ(ippsIIRSetTaps_32f(tapsB.data(), st), ippStsNoErr);
    // The remaining input is copied into y for the in-place call, which covers the second half of
    // the signal.
    std::copy(x.begin() + 1500, x.end(), y.begin() + 1500);
    ASSERT_EQ(ippsIIR_32f_I(y.data() + 1500, n - 1500, st), ippStsNoErr);

    // With constant taps both references give the same output. After a change of taps they part,
    // because one remembers inputs and outputs and the other the combined delay values, so ref is
    // consulted only before sample 1500.
    Biquads ref(tapsA);
    Df2tBiquads ref2(tapsA);
    for (int i = 0; i < n; ++i) {
        // Only the taps are exchanged; z keeps its contents, as the filter's own delay line must.
        if (i == 1500)
            ref2.taps = tapsB;
        const double want2 = ref2.Step(x[i]);
        if (i < 1500) {
            ASSERT_NEAR(y[i], ref.Step(x[i]), 2e-4) << i;
        }
        ASSERT_NEAR(y[i], want2, 2e-4) << i;
    }
    // SetDlyLine with no values clears the state: the impulse response starts from silence.
    ASSERT_EQ(ippsIIRSetDlyLine_32f(st, nullptr), ippStsNoErr);
    // The state still runs with tapsB, since clearing the delay line leaves the taps in place. The
    // expected response comes from a cascade with the same taps and zero state.
    Biquads fresh(tapsB);
    for (int i = 0; i < 50; ++i) {
        float out;
        ASSERT_EQ(ippsIIROne_32f(i == 0 ? 1.0f : 0.0f, &out, st), ippStsNoErr);
        ASSERT_NEAR(out, fresh.Step(i == 0 ? 1.0 : 0.0), 1e-5) << i;
    }
    EXPECT_EQ(ippsIIRFree_32f(st), ippStsContextMatchErr);  // caller's memory
}

// Cascades of 1..19 sections over blocks of many lengths, out of place and in place, the state
// carried from call to call: the vector path gives the baseline's bits.
TEST(Iir, BiquadCascadeGivesTheSameBitsOnEveryPath) {
    // Lengths below, at and just above 8, and some odd ones, so that vector loops end with
    // different remainders and hand their state to the next call.
    const int blocks[] = {1, 7, 8, 9, 13, 64, 300, 5, 21, 22, 23, 512};
    int total = 0;
    for (int b : blocks)
        total += b;
    const std::vector<float> x = Signal(total, 4);
    auto run = [&](Ipp64u features, int sections, bool inPlace) {
        ippSetCpuFeatures(features);
        std::vector<float> taps;
        for (int q = 0; q < sections; ++q) {
            // r is the pole radius, from 0.55 to below 0.99 and so inside the unit circle: every
            // section is stable. The pole angle w grows slowly with q.
            const double r = 0.55 + 0.44 * std::fmod(0.37 * q, 1.0), w = 0.02 + 0.3 * q / 19.0;
            // Every third section has a0 = 2 with all its other taps doubled too. Its response
            // stays the same, but the library has to normalise it.
            const float a0 = q % 3 == 1 ? 2.0f : 1.0f;
            taps.insert(taps.end(),
                        {a0 * float(1.0 + 0.1 * q), a0 * float(-1.3 + 0.05 * q), a0 * 0.6f, a0,
                         a0 * float(-2 * r * std::cos(w)), a0 * float(r * r)});
        }
        IppsIIRState_32f* st = nullptr;
        EXPECT_EQ(ippsIIRInitAlloc_BiQuad_32f(&st, taps.data(), sections, nullptr), ippStsNoErr);
        std::vector<float> y(x.size());
        int at = 0;
        for (int b : blocks) {
            if (inPlace) {
                std::copy_n(x.begin() + at, b, y.begin() + at);
                ippsIIR_32f_I(y.data() + at, b, st);
            } else {
                ippsIIR_32f(x.data() + at, y.data() + at, b, st);
            }
            at += b;
        }
        // The final delay line, two values per section, is appended to the output so that a
        // difference in the stored state counts as well.
        std::vector<float> dly(2 * size_t(sections));
        ippsIIRGetDlyLine_32f(st, dly.data());
        y.insert(y.end(), dly.begin(), dly.end());
        ippsIIRFree_32f(st);
        return y;
    };
    for (int sections : {1, 2, 3, 5, 8, 9, 11, 16, 19}) {
        for (bool inPlace : {false, true}) {
            const std::vector<float> base = run(ippCPUID_SSE2, sections, inPlace);
            const std::vector<float> best = run(~0ULL, sections, inPlace);
            ASSERT_EQ(base.size(), best.size());
            // Bytes are compared, not values within a tolerance, so the vector path must round
            // exactly as the baseline does.
            EXPECT_EQ(std::memcmp(base.data(), best.data(), base.size() * sizeof(float)), 0)
                << sections << " sections, in place " << inPlace;
        }
    }
    ippSetCpuFeatures(~0ULL);
}

TEST(Iir, ArbitraryOrderAndErrors) {
    // Second order as one filter equals the single biquad.
    const std::vector<float> bq = {0.2f, 0.4f, 0.2f, 1.0f, -0.6f, 0.2f};
    // The general form takes the b taps and then the a taps. For order 2 that is the same sequence
    // of six numbers as one biquad section.
    const std::vector<float> direct = {0.2f, 0.4f, 0.2f, 1.0f, -0.6f, 0.2f};
    IppsIIRState_32f *a, *b;
    ASSERT_EQ(ippsIIRInitAlloc_BiQuad_32f(&a, bq.data(), 1, nullptr), ippStsNoErr);
    ASSERT_EQ(ippsIIRInitAlloc_32f(&b, direct.data(), 2, nullptr), ippStsNoErr);
    const std::vector<float> x = Signal(300, 2);
    std::vector<float> ya(300), yb(300);
    ippsIIR_32f(x.data(), ya.data(), 300, a);
    ippsIIR_32f(x.data(), yb.data(), 300, b);
    // The two filters may carry out their operations differently, so they are held to a small
    // tolerance and not to equal bits.
    for (int i = 0; i < 300; ++i)
        ASSERT_NEAR(ya[i], yb[i], 1e-6);
    std::vector<float> dly(2);
    ASSERT_EQ(ippsIIRGetDlyLine_32f(a, dly.data()), ippStsNoErr);
    ippsIIRFree_32f(a);
    ippsIIRFree_32f(b);

    std::vector<float> zeroA0 = bq;
    // The taps are normalised by a0, so a zero there is refused at initialisation.
    zeroA0[3] = 0.0f;
    EXPECT_EQ(ippsIIRInitAlloc_BiQuad_32f(&a, zeroA0.data(), 1, nullptr), ippStsDivByZeroErr);
    // A cascade needs at least one section; the size query below refuses zero in the same way.
    EXPECT_EQ(ippsIIRInitAlloc_BiQuad_32f(&a, bq.data(), 0, nullptr), ippStsIIROrderErr);
    EXPECT_EQ(ippsIIRInitAlloc_BiQuad_32f(&a, nullptr, 1, nullptr), ippStsNullPtrErr);
    int size;
    EXPECT_EQ(ippsIIRGetStateSize_BiQuad_32f(0, &size), ippStsIIROrderErr);
    EXPECT_EQ(ippsIIR_32f(x.data(), ya.data(), 10, nullptr), ippStsNullPtrErr);
}

}  // namespace
