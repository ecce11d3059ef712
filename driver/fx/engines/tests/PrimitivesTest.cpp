// The render-effect primitives: delay line, direct-form IIR, linear-phase block filter,
// integer-ratio rate converter and the multiply-add routine.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/LinearPhaseIIR.h"
#include "driver/fx/engines/primitives/SRC.h"
#include "driver/fx/engines/primitives/SimpleSampleDelay.h"

namespace {

// Every value used here is a small whole number, which float holds exactly, so the tests can
// compare with EXPECT_EQ instead of a tolerance.
std::vector<float> Ramp(int n, float start) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = start + float(i);
    }
    return v;
}

// Direct-form I in double: y[n] = sum b[j] x[n-j] - sum a[j] y[n-j], a[0] = 1.
std::vector<double> Reference(const std::vector<double>& b, const std::vector<double>& a,
                              const std::vector<double>& x) {
    // Runs in double so that its own rounding stays far below the 1e-4 tolerance of the float
    // filter compared with it.
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0.0;
        // The j <= n bound treats everything before the first sample as zero, which matches a
        // filter that starts with empty histories. At n = 1 only b[0] x[1] and b[1] x[0] are
        // summed.
        for (size_t j = 0; j < b.size() && j <= n; ++j) {
            acc += b[j] * x[n - j];
        }
        // Starts at 1 because a[0] is taken to be 1 and is not read. An empty a skips this loop
        // and leaves a pure feed-forward filter.
        for (size_t j = 1; j < a.size() && j <= n; ++j) {
            acc -= a[j] * y[n - j];
        }
        y[n] = acc;
    }
    return y;
}

// Feeds a running count through the line, so each expected output follows from its position alone
// and a lost, repeated or shifted sample shows at once.
TEST(HistoryBuffer, DelaysEveryBlockByItsDelay) {
    struct Case {
        int delay;
        int block;
    };
    // The pairs cover no delay at all, a delay longer than the block, where samples must survive
    // more than one push, and blocks much longer than the delay. With delay 3 and block 1, the six
    // pushes give 0, 0, 0, 1, 2, 3.
    for (const Case c : {Case{0, 16}, Case{3, 1}, Case{3, 8}, Case{100, 64}, Case{64, 512}}) {
        CHistoryBuffer line(c.delay, c.block);
        ASSERT_TRUE(line.IsOk());
        float next = 1.0f;  // the input is 1, 2, 3, ... across blocks
        for (int b = 0; b < 6; ++b) {
            const std::vector<float> in = Ramp(c.block, next);
            ASSERT_EQ(line.Push(in.data(), c.block), c.block);
            for (int i = 0; i < c.block; ++i) {
                // With delay 100 and block 64 the whole first block is silent, since t reaches
                // only 64 - 100 = -36. In the second block next is 65, so t becomes 1 at i = 36,
                // which is input sample 0 coming out 100 samples later.
                const float t = next + float(i) - float(c.delay);  // the sample delay ago
                ASSERT_EQ(line.Buffer()[i], t >= 1.0f ? t : 0.0f)
                    << "delay " << c.delay << " block " << c.block << " sample " << b * c.block + i;
            }
            // Must advance by a full block after the checks, because both the next input and the
            // expected values are derived from it.
            next += float(c.block);
        }
    }
}

TEST(HistoryBuffer, RefusesLongerPushesAndClears) {
    CHistoryBuffer line(4, 8);
    // Holds nine samples, one more than the block length of 8, so the refused push is still given
    // a full buffer.
    std::vector<float> in(9, 1.0f);
    EXPECT_EQ(line.Push(in.data(), 9), 0);
    EXPECT_EQ(line.Push(in.data(), 8), 8);
    // The accepted push left ones in the history. Without the clear, the next four outputs would
    // be those delayed ones, because the delay is 4.
    line.Clear();
    EXPECT_EQ(line.Push(in.data(), 4), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(line.Buffer()[i], 0.0f);
    }
}

TEST(IirFilter, IdentityAndOneSampleDelay) {
    const float identity[2] = {1.0f, 0.0f};
    const float delay[2] = {0.0f, 1.0f};
    std::vector<float> x = Ramp(10, 1.0f);
    std::vector<float> out(10);
    CIirFilter pass(identity, 2, nullptr, 0);
    pass.Process(out.data(), x.data(), 10);
    // Has to be compared before the next filter runs, as that one overwrites x in place.
    EXPECT_EQ(out, x);
    CIirFilter late(delay, 2, nullptr, 0);
    late.Process(nullptr, x.data(), 10);  // in place
    EXPECT_EQ(x[0], 0.0f);
    // The ramp started at 1, so after a one-sample delay position i holds the value i: x[1] is 1,
    // x[2] is 2.
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(x[i], float(i));
    }
    // Without numerator coefficients the filter hands its input through unchanged, even though the
    // denominator length given is 1.
    CIirFilter none(nullptr, 0, nullptr, 1);
    std::vector<float> y = Ramp(4, 5.0f);
    none.Process(out.data(), y.data(), 4);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), y);
}

TEST(IirFilter, MatchesTheDifferenceEquationAcrossCalls) {
    // The anti-alias rows (sixth and third order) and sets of unequal lengths, over blocks of
    // uneven length so that the circular histories wrap mid-block.
    struct Case {
        std::vector<float> b;
        std::vector<float> a;
    };
    std::vector<Case> cases;
    for (int factor : {3, 4}) {
        // A sixth-order row has seven coefficients on each side and a third-order row four, hence
        // the + 7 and + 4 end pointers.
        cases.push_back({{SrcLowPass6(factor)->b, SrcLowPass6(factor)->b + 7},
                         {SrcLowPass6(factor)->a, SrcLowPass6(factor)->a + 7}});
        cases.push_back({{SrcLowPass3(factor)->b, SrcLowPass3(factor)->b + 4},
                         {SrcLowPass3(factor)->a, SrcLowPass3(factor)->a + 4}});
    }
    // Three sets with more feedback than feed-forward taps, the reverse, and no feedback at all.
    // The two histories then have different lengths and wrap at different samples.
    cases.push_back({{0.2f, 0.3f, 0.1f}, {1.0f, -0.5f, 0.2f, -0.05f, 0.01f}});
    cases.push_back({{0.5f, -0.25f, 0.125f, 0.3f, -0.1f}, {1.0f, 0.4f}});
    cases.push_back({{0.7f, 0.2f}, {}});
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& fc = cases[c];
        std::vector<double> b(fc.b.begin(), fc.b.end());
        std::vector<double> a(fc.a.begin(), fc.a.end());
        std::vector<double> x(300);
        for (size_t i = 0; i < x.size(); ++i) {
            // The unit impulse at sample 5 adds a sharp transient to the steady sine, so the test
            // exercises more than one frequency.
            x[i] = std::sin(0.37 * double(i)) + (i == 5 ? 1.0 : 0.0);
        }
        const std::vector<double> want = Reference(b, a, x);
        CIirFilter f(fc.b.data(), int(fc.b.size()), fc.a.empty() ? nullptr : fc.a.data(),
                     int(fc.a.size()));
        std::vector<float> buf(x.begin(), x.end());
        int pos = 0;
        // The lengths add up to the 300 samples of x. The filter keeps its histories between
        // calls, so the pieces must join into the one uninterrupted response that Reference
        // computes.
        for (int len : {1, 7, 64, 128, 100}) {
            f.Process(nullptr, buf.data() + pos, len);
            pos += len;
        }
        for (int i = 0; i < pos; ++i) {
            ASSERT_NEAR(buf[i], want[i], 1e-4) << "case " << c << " sample " << i;
        }
    }
}

// The direct form in float with the circular histories, sums in tap order: the form every
// pass of CIirFilter must reproduce bit for bit.
template <typename T>
struct CircularIir {
    // The histories are as long as their coefficient sets. Neither set may be empty, because Step
    // takes indices modulo both lengths.
    std::vector<T> b, a, xh, yh;
    // Each index marks the slot that the current sample goes into. They move backward, so the
    // sample j steps ago is found j slots further on, modulo the length.
    int np = 0, dp = 0;
    CircularIir(const std::vector<float>& num, const std::vector<float>& den)
        : b(num.begin(), num.end()), a(den.begin(), den.end()), xh(num.size()), yh(den.size()) {}
    T Step(T x) {
        const int nb = int(b.size()), na = int(a.size());
        // With three taps, x[0] goes to slot 0 and np moves to 2. x[1] then goes to slot 2, and
        // tap 1 reads slot (2 + 1) % 3 = 0, which is x[0].
        xh[np] = x;
        T y = 0;
        for (int j = 0; j < nb; ++j) {
            y += b[j] * xh[(np + j) % nb];
        }
        // Adding nb - 1 steps back by one without the index going negative.
        np = (np + nb - 1) % nb;
        // The feedback terms are subtracted one at a time after the whole feed-forward sum. Float
        // addition depends on order, so regrouping these terms could change the last bits and
        // break the exact comparisons.
        for (int j = 1; j < na; ++j) {
            y -= a[j] * yh[(dp + j) % na];
        }
        // Stored only after the loop above, which reads slots dp + 1 onward, the earlier outputs.
        // Slot dp still holds the oldest value until now.
        yh[dp] = y;
        dp = (dp + na - 1) % na;
        return y;
    }
};
using FloatIir = CircularIir<float>;

// Order k sets (k taps each) with poles well inside the unit circle.
std::vector<std::vector<float>> TestSets(int k) {
    std::vector<float> b(k), a(k);
    for (int j = 0; j < k; ++j) {
        // Gives 0.3, -0.15, 0.1, -0.075 and so on.
        b[j] = 0.3f / float(j + 1) * (j % 2 ? -1.0f : 1.0f);
        // Gives 1, -0.3, 0.09, -0.036 and so on. The magnitudes after a[0] sum to less than 0.46
        // for any k, and a sum below 1 is enough to keep every pole inside the unit circle.
        a[j] = j == 0 ? 1.0f : 0.5f * std::pow(-0.6f, float(j)) / float(j);
    }
    return {b, a};
}

// Builds a repeatable test signal: a slow sine of amplitude 3000 plus pseudo-random noise. The
// same seed gives the same samples, so the filter under test and its reference can be fed
// separately.
std::vector<float> Signal(int n, unsigned seed) {
    std::vector<float> x(n);
    unsigned r = seed;
    for (int i = 0; i < n; ++i) {
        r = r * 1664525u + 1013904223u;
        // The top 12 bits of r range from 0 to 4095, so the noise lies between -2048 and 2047.
        x[i] = 3000.0f * std::sin(0.031f * float(i)) + float(int(r >> 20) - 2048);
    }
    return x;
}

// The largest difference from want over want's largest magnitude.
double PeakRelative(const std::vector<float>& y, const std::vector<float>& want) {
    double diff = 0.0, peak = 0.0;
    for (size_t i = 0; i < want.size() && i < y.size(); ++i) {
        diff = std::max(diff, std::fabs(double(y[i]) - double(want[i])));
        peak = std::max(peak, std::fabs(double(want[i])));
    }
    // Unequal lengths or an all-zero want return 1.0, which fails the small bounds used by the
    // callers instead of passing for lack of data. For want {2, -4} and y {2, -3.9} the result is
    // 0.1 / 4 = 0.025.
    return y.size() == want.size() && peak > 0.0 ? diff / peak : 1.0;
}

// The block filter as copies: the block behind the kept look-ahead filtered forward, the whole
// window reversed and filtered backward, the block's part reversed back.
// T is the precision the recursions run in.
template <typename T = float>
std::vector<float> CopyingForm(const std::vector<std::vector<float>>& set,
                               const std::vector<float>& x, int p, int n) {
    // Both filters live outside the block loop, so their histories carry over from block to block,
    // the backward one included.
    CircularIir<T> fwd(set[0], set[1]), bwd(set[0], set[1]);
    // The first p places hold samples already filtered forward in the previous block, and the n
    // after them take the new block. Zeros at the start make the first p outputs depend on silence
    // plus the run-in from later samples.
    std::vector<T> window(p + n, T(0));
    std::vector<float> want;
    // Only whole blocks are processed; a shorter remainder at the end of x would give no output.
    for (size_t b = 0; b + n <= x.size(); b += n) {
        for (int i = 0; i < n; ++i) {
            window[p + i] = fwd.Step(x[b + i]);
        }
        std::vector<T> back(p + n);
        for (int i = 0; i < p + n; ++i) {
            // Runs from the newest sample to the oldest. The newest p samples serve as run-in for
            // the backward filter, and their own outputs are not used until the next block.
            back[i] = bwd.Step(window[p + n - 1 - i]);
        }
        for (int i = 0; i < n; ++i) {
            // Takes window places 0 to n - 1 in forward order, so the result lags the input by p.
            // With p = 64 and n = 256, input sample 0 sits at window place 64 and comes out at i =
            // 64, read from back[255].
            want.push_back(float(back[p + n - 1 - i]));
        }
        // Moves the last p forward-filtered samples to the front, where the next block expects its
        // look-ahead. They must not pass through fwd a second time.
        std::copy(window.begin() + n, window.end(), window.begin());
    }
    return want;
}

TEST(IirFilter, EveryPassIsTheCircularForm) {
    // Single filters, pairs and cascades of the register-resident orders (and 6, which has
    // none) over uneven blocks, against the difference equation run sample by sample. Pairs of
    // five coefficients run in double precision (within rounding of it).
    const std::vector<int> blocks = {1, 7, 64, 128, 100, 256};
    // The sum of the block lengths above; the two have to change together.
    const int total = 556;
    for (int k : {2, 3, 4, 5, 6, 7}) {
        const auto set = TestSets(k);
        const std::vector<float> x0 = Signal(total, 1u + k), x1 = Signal(total, 99u + k);
        // Each channel has its own reference filter, since sharing one would mix the histories of
        // two different signals.
        FloatIir r0(set[0], set[1]), r1(set[0], set[1]), r2(set[0], set[1]);
        std::vector<float> want0(total), want1(total), wantCascade(total);
        for (int i = 0; i < total; ++i) {
            want0[i] = r0.Step(x0[i]);
            want1[i] = r1.Step(x1[i]);
        }
        FloatIir c0(set[0], set[1]), c1(set[0], set[1]), c2(set[0], set[1]);
        for (int i = 0; i < total; ++i) {
            // The innermost call runs first, which is the same order as the chain array below.
            wantCascade[i] = c2.Step(c1.Step(c0.Step(x0[i])));
        }
        CIirFilter single(set[0].data(), k, set[1].data(), k);
        CIirFilter p0(set[0].data(), k, set[1].data(), k), p1(set[0].data(), k, set[1].data(), k);
        CIirFilter s0(set[0].data(), k, set[1].data(), k), s1(set[0].data(), k, set[1].data(), k),
            s2(set[0].data(), k, set[1].data(), k);
        CIirFilter* chain[3] = {&s0, &s1, &s2};
        // y starts as a copy of x0 because the single filter works in place, while the pair and
        // the cascade still need x0 untouched.
        std::vector<float> y(x0), y0(total), y1(total), yc(total);
        int at = 0;
        for (int len : blocks) {
            single.Process(nullptr, y.data() + at, len);
            CIirFilter::ProcessPair(p0, y0.data() + at, x0.data() + at, p1, y1.data() + at,
                                    x1.data() + at, len);
            CIirFilter::ProcessCascade(chain, 3, yc.data() + at, x0.data() + at, len);
            at += len;
        }
        EXPECT_EQ(y, want0) << "order " << k;
        // Only the pair is given a tolerance at five coefficients. The single filter and the
        // cascade must match bit for bit at every order, this one included.
        if (k == 5) {
            EXPECT_LT(PeakRelative(y0, want0), 1e-6);
            EXPECT_LT(PeakRelative(y1, want1), 1e-6);
        } else {
            EXPECT_EQ(y0, want0) << "order " << k;
            EXPECT_EQ(y1, want1) << "order " << k;
        }
        EXPECT_EQ(yc, wantCascade) << "order " << k;
    }
}

TEST(BlockFilter, PairAndSinglePassesAreTheCopyingForm) {
    // Pairs of five coefficients to within rounding (they run in double precision).
    for (int k : {2, 4, 5}) {
        const auto set = TestSets(k);
        const int p = 64, n = 256, blocks = 5;
        // Five blocks make the look-ahead and the recursion state pass through several calls, not
        // just the first.
        const std::vector<float> x0 = Signal(n * blocks, 5u + k), x1 = Signal(n * blocks, 7u + k);
        const std::vector<float> want[2] = {CopyingForm(set, x0, p, n), CopyingForm(set, x1, p, n)};
        CBlockFilter single(p), f0(p), f1(p);
        for (CBlockFilter* f : {&single, &f0, &f1}) {
            ASSERT_TRUE(f->SetCoefficients(set[0].data(), k, set[1].data(), k));
            // The reference begins with a zero window and zero histories, so each filter is reset
            // before its first block.
            f->Reset();
        }
        std::vector<float> y(n * blocks), y0(n * blocks), y1(n * blocks);
        for (int b = 0; b < blocks; ++b) {
            // The single filter and the pair's first channel get the same input and are held to
            // the same reference, want[0].
            single.ProcessReversed(y.data() + b * n, x0.data() + b * n, n);
            CBlockFilter::ProcessReversedPair(f0, y0.data() + b * n, x0.data() + b * n, f1,
                                              y1.data() + b * n, x1.data() + b * n, n);
        }
        EXPECT_EQ(y, want[0]) << "order " << k;
        if (k == 5) {
            EXPECT_LT(PeakRelative(y0, want[0]), 1e-6);
            EXPECT_LT(PeakRelative(y1, want[1]), 1e-6);
        } else {
            EXPECT_EQ(y0, want[0]) << "order " << k;
            EXPECT_EQ(y1, want[1]) << "order " << k;
        }
    }
}

TEST(BlockFilter, SharpBandPassPairsRunCloseToTheExactFilter) {
    // Fourth-order band-passes whose poles sit close to the unit circle (the brilliance band
    // at 48 kHz and at 192 kHz), where rounding grows the most, over 4 s of blocks, against the
    // copying form in double precision. A pair's recursions run in double between blocks:
    // within 1e-6 of the single-precision form at 48 kHz, and far closer to the exact filter
    // than that form at 192 kHz (5e-5 there).
    struct Case {
        // set[0] holds the five numerator coefficients and set[1] the five denominator ones,
        // beginning with a[0] = 1.
        std::vector<std::vector<float>> set;
        double exact;   // largest distance from the double-precision form
        double single;  // from the single-precision one
    };
    // In the second set the bound to the single-precision form is 100 times wider than the bound
    // to the double one, 1e-3 against 1e-5. That leaves room for the rounding error of the
    // single-precision form itself.
    const Case cases[] = {
        {{{0.16963324f, -0.011549674f, -0.31259364f, -0.011549674f, 0.16963324f},
          {1.0f, -1.5188876f, 1.2976114f, -0.79104710f, 0.36967155f}},
         3e-7,
         1e-6},
        {{{0.023318185f, -0.03351127f, 0.020408958f, -0.03351127f, 0.023318185f},
          {1.0f, -3.5919051f, 4.9516721f, -3.1103487f, 0.75286061f}},
         1e-5,
         1e-3},
    };
    // 750 blocks of 256 are 192000 samples, long enough for rounding errors to build up in the
    // recursions.
    const int p = 64, n = 256, blocks = 750;
    // Different seeds give the channels different signals, so swapped or mixed channels would fail
    // the comparison.
    const std::vector<float> x[2] = {Signal(n * blocks, 11u), Signal(n * blocks, 13u)};
    for (const Case& c : cases) {
        CBlockFilter f0(p), f1(p);
        ASSERT_TRUE(f0.SetCoefficients(c.set[0].data(), 5, c.set[1].data(), 5));
        ASSERT_TRUE(f1.SetCoefficients(c.set[0].data(), 5, c.set[1].data(), 5));
        f0.Reset();
        f1.Reset();
        std::vector<float> y[2] = {std::vector<float>(n * blocks), std::vector<float>(n * blocks)};
        for (int b = 0; b < blocks; ++b) {
            CBlockFilter::ProcessReversedPair(f0, y[0].data() + b * n, x[0].data() + b * n, f1,
                                              y[1].data() + b * n, x[1].data() + b * n, n);
        }
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_LT(PeakRelative(y[ch], CopyingForm<double>(c.set, x[ch], p, n)), c.exact)
                << "a1 " << c.set[1][1] << " channel " << ch;
            EXPECT_LT(PeakRelative(y[ch], CopyingForm(c.set, x[ch], p, n)), c.single)
                << "a1 " << c.set[1][1] << " channel " << ch;
        }
    }
}

TEST(IirFilter, UpdateCoefficientsNeedsTheSameLengths) {
    // The second tap is zero in each set, so the previous input adds nothing and one output sample
    // shows the first tap alone.
    const float half[2] = {0.5f, 0.0f};
    const float twice[2] = {2.0f, 0.0f};
    const float three[3] = {3.0f, 0.0f, 0.0f};
    CIirFilter f(half, 2, nullptr, 0);
    float x = 1.0f;
    // Three coefficients do not fit a filter built with two, so the call leaves the old set in
    // force.
    f.UpdateCoefficients(three, 3, nullptr, 0);
    f.Process(nullptr, &x, 1);
    EXPECT_EQ(x, 0.5f);  // the old response
    f.UpdateCoefficients(twice, 2, nullptr, 0);
    // x was overwritten in place with 0.5 and has to be set to 1 again before the next reading.
    x = 1.0f;
    f.Process(nullptr, &x, 1);
    EXPECT_EQ(x, 2.0f);
}

TEST(BlockFilter, ImpulseComesOutAtTheOverlapWithoutPhaseShift) {
    const SrcFilterRow* row = SrcLowPass3(2);
    // 65 is the shortest block that still contains the peak at index 64. The symmetry loop below
    // has nothing to compare there, as 64 + 1 is not below 65.
    for (int block : {65, 128, 1024}) {
        CBlockFilter f(SRC_BLOCK_OVERLAP);
        ASSERT_TRUE(f.SetCoefficients(row->b, 4, row->a, 4));
        f.Reset();
        std::vector<float> in(block, 0.0f);
        std::vector<float> out(block, 0.0f);
        in[0] = 1.0f;
        f.ProcessReversed(out.data(), in.data(), block);
        int peak = 0;
        for (int i = 1; i < block; ++i) {
            if (std::fabs(out[i]) > std::fabs(out[peak])) {
                peak = i;
            }
        }
        // The output lags by the overlap and nothing more: the backward pass cancels the phase
        // shift of the forward pass.
        EXPECT_EQ(peak, SRC_BLOCK_OVERLAP) << "block " << block;
        // Zero phase: the response is symmetric around its peak.
        for (int k = 1; k <= 6 && 64 + k < block; ++k) {
            EXPECT_NEAR(out[64 - k], out[64 + k], 0.02f * out[64]) << "block " << block;
        }
    }
}

TEST(BlockFilter, LongerBlockOrNoFiltersWritesNothing) {
    CBlockFilter f(SRC_BLOCK_OVERLAP);
    EXPECT_FALSE(f.IsReady());
    std::vector<float> in(2048, 1.0f);
    // The 7s are a marker: if the first one is still there after a call, the filter wrote nothing
    // to it.
    std::vector<float> out(2048, 7.0f);
    f.ProcessReversed(out.data(), in.data(), 64);
    EXPECT_EQ(out[0], 7.0f);
    const SrcFilterRow* row = SrcLowPass3(2);
    ASSERT_TRUE(f.SetCoefficients(row->b, 4, row->a, 4));
    // The coefficients are now set, so the length alone is the reason for this refusal.
    f.ProcessReversed(out.data(), in.data(), EachChannelSampleCntMax + 1);
    EXPECT_EQ(out[0], 7.0f);
}

TEST(IntegerRateConverter, DirectionFactorAndDelay) {
    struct Case {
        int device;
        int internal;
        int linear;
        int direction;
        int factor;
        int delay;
    };
    // Direction is 1 when the device rate is the higher one, -1 when it is the lower and 0 when
    // they are equal. It is set even when the factor is 1, as for 48000 against 44100. The delay
    // is 64 samples only for a linear converter with a factor above 1, and is the same for factors
    // 2 and 4.
    const Case cases[] = {
        {96000, 48000, 1, 1, 2, 64}, {8000, 32000, 1, -1, 4, 64}, {44100, 44100, 1, 0, 1, 0},
        {48000, 44100, 1, 1, 1, 0},  {32000, 44100, 1, -1, 1, 0}, {132300, 44100, 0, 1, 3, 0},
        {176400, 44100, 0, 1, 4, 0},
    };
    for (const Case& c : cases) {
        CIntegerRateConverter src(c.device, c.internal, c.linear);
        EXPECT_TRUE(src.IsReady()) << c.device << " / " << c.internal;
        EXPECT_EQ(src.Direction(), c.direction) << c.device << " / " << c.internal;
        EXPECT_EQ(src.Factor(), c.factor) << c.device << " / " << c.internal;
        EXPECT_EQ(src.GetDelay(), c.delay) << c.device << " / " << c.internal;
    }
    // A factor without a filter row is not a converter.
    CIntegerRateConverter five(8000, 44100, 1);
    // 44100 / 8000 is about 5.5, beyond the factors 1 to 4 that the table above accepts.
    EXPECT_FALSE(five.IsReady());
}

TEST(IntegerRateConverter, FactorOnePassesBlocksUnchanged) {
    CIntegerRateConverter src(48000, 44100, 1);
    std::vector<float> in = Ramp(512, -3.0f);
    std::vector<float> out(512);
    // The rates differ, yet at factor 1 the converter does no resampling: 512 samples go in and
    // the same 512 come out.
    EXPECT_EQ(src.Downsample(out.data(), in.data(), 512), 512);
    EXPECT_EQ(out, in);
    EXPECT_EQ(src.Upsample(out.data(), in.data(), 512), 512);
    EXPECT_EQ(out, in);
}

TEST(IntegerRateConverter, UpAndDownByTwoKeepsAConstant) {
    for (int linear : {1, 0}) {
        CIntegerRateConverter src(88200, 44100, linear);
        std::vector<float> in(256, 0.25f);
        std::vector<float> up(512);
        std::vector<float> down(256);
        // Only the last of the eight blocks is checked. The earlier ones let the filters and the
        // linear form's delay settle, since the step from silence to 0.25 has a transient of its
        // own.
        for (int block = 0; block < 8; ++block) {
            ASSERT_EQ(src.Upsample(up.data(), in.data(), 256), 512);
            ASSERT_EQ(src.Downsample(down.data(), up.data(), 512), 256);
        }
        for (int i = 0; i < 256; ++i) {
            ASSERT_NEAR(down[i], 0.25f, 1e-4f) << "linear " << linear << " sample " << i;
        }
    }
}

TEST(IntegerRateConverter, BlockLengthsAndLimits) {
    CIntegerRateConverter byFour(176400, 44100, 1);
    std::vector<float> in(4096, 1.0f);
    std::vector<float> out(4096, 0.0f);
    EXPECT_EQ(byFour.Downsample(out.data(), in.data(), 256), 64);
    EXPECT_EQ(byFour.Downsample(out.data(), in.data(), 255), 0);   // not a multiple of 4
    EXPECT_EQ(byFour.Downsample(out.data(), in.data(), 2048), 0);  // beyond a linear block
    // 256 samples become 256 x 4 = 1024. One sample more would need 1028, and the linear converter
    // refuses the block by returning 0.
    EXPECT_EQ(byFour.Upsample(out.data(), in.data(), 256), 1024);
    EXPECT_EQ(byFour.Upsample(out.data(), in.data(), 257), 0);
    // The non-linear converter takes the 4096-sample block, so the smaller limit above belongs to
    // the linear mode and not to the factor.
    CIntegerRateConverter plain(176400, 44100, 0);
    EXPECT_EQ(plain.Downsample(out.data(), in.data(), 4096), 1024);
    EXPECT_EQ(plain.Upsample(out.data(), in.data(), 1024), 4096);
}

TEST(MultiplyAdd, ScalesAndAccumulatesInPlace) {
    std::vector<float> a = {1, 2, 3, 4, 5};
    std::vector<float> b = {10, 20, 30, 40, 50};
    const std::vector<float> keep = b;
    MultiplyAdd(a.data(), b.data(), 0.0f, b.data(), 5);
    // A gain of 0 adds nothing, so b must come back exactly as it was.
    EXPECT_EQ(b, keep);
    MultiplyAdd(a.data(), b.data(), 2.0f, b.data(), 5);
    // Each result is a x gain + b, written over b: 1 x 2 + 10 = 12 and 5 x 2 + 50 = 60. The length
    // of five also leaves one element over for a loop that works in fours.
    EXPECT_EQ(b, (std::vector<float>{12, 24, 36, 48, 60}));
}

TEST(Primitives, ExhaustedPoolLeavesThemIncompleteAndLeaksNothing) {
    // From here on every allocation with this tag fails, until HxPoolFailNone is called.
    HxPoolFailTag(kFxMemoryTag);
    {
        CHistoryBuffer line(10, 64);
        EXPECT_FALSE(line.IsOk());
        float x[4] = {};
        EXPECT_EQ(line.Push(x, 4), 0);
        const SrcFilterRow* row = SrcLowPass3(2);
        CIirFilter f(row->b, 4, row->a, 4);
        EXPECT_FALSE(f.IsOk());
        CBlockFilter block(64);
        EXPECT_FALSE(block.SetCoefficients(row->b, 4, row->a, 4));
        CIntegerRateConverter src(96000, 48000, 1);
        EXPECT_FALSE(src.IsReady());
        std::vector<float> in(256, 1.0f);
        std::vector<float> out(256, 5.0f);
        EXPECT_EQ(src.Downsample(out.data(), in.data(), 256), 0);
        // A converter that is not ready returns 0 and leaves the output buffer as it was.
        EXPECT_EQ(out[0], 5.0f);
    }
    HxPoolFailNone();
    // Later allocations fail after the first few: every partial build is undone.
    for (ULONG skip = 0; skip < 8; ++skip) {
        // Lets the first skip allocations succeed, so each round breaks off construction at a
        // later point.
        HxPoolFailTag(kFxMemoryTag, skip);
        CIntegerRateConverter src(96000, 48000, 1);
        CIntegerRateConverter plain(96000, 48000, 0);
        HxPoolFailNone();
    }
    // All the objects above have left their scopes by now, so any block still counted was lost by
    // a partly built one.
    EXPECT_EQ(HxPoolBlocksByTag(kFxMemoryTag), 0u);
}

TEST(Primitives, MemoryComesFromTheBuildsPool) {
#if defined(HX_WIN8)
    EXPECT_EQ(kFxMemoryTag, HX_TAG("ASHP"));
#else
    EXPECT_EQ(kFxMemoryTag, HX_TAG("Wdm "));
#endif
    // Later counts are compared with this baseline and not with zero, so the test does not depend
    // on what is already allocated.
    const size_t before = HxPoolBlocksByTag(kFxMemoryTag);
    {
        CHistoryBuffer line(4, 4);
        // A delay line takes exactly one pool block, which its destructor gives back at the end of
        // this scope.
        EXPECT_EQ(HxPoolBlocksByTag(kFxMemoryTag), before + 1);
    }
    EXPECT_EQ(HxPoolBlocksByTag(kFxMemoryTag), before);
}

}  // namespace
