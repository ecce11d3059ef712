// Virtual Bass: the designed coefficient rows against their responses, the dry delays of both
// modes, the layouts that get bass, and the settings.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/bass/BassHarmonicEngine.h"
#include "driver/fx/engines/bass/BassHarmonicRows.h"
#include "driver/fx/engines/bass/BassSpectralEngine.h"
#include "driver/fx/engines/bass/BassSpectralGenerator.h"
#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/bass/VirtualBass.h"
#include "driver/fx/engines/tests/EngineTestSupport.h"

namespace virtual_bass_test {

using namespace enginetest;

// At 48000 Hz the harmonic engine uses the rows designed for 44100 Hz, so the latencies 160, 270
// and 290 expected below are those of the 44100 rows in kResponses.
constexpr INT kRate = 48000;
constexpr size_t kBlock = 256;

// ---- The coefficient rows ------------------------------------------------------------------

enum Shape { kNone, kLow, kHigh, kBand, kFir };

// An entry written as {} is zero-filled and so means kNone, which works only while kNone stays the
// first enumerator. Low-pass and high-pass entries use f1 alone.
struct Response {
    Shape shape;
    double f1, f2;  // -3 dB points; for the FIR f2 is its DC gain
};

// The frequencies are in Hz. All filters but `final` are measured at an eighth of designRate;
// `final` is measured at designRate itself.
struct RowResponse {
    INT cutoff, designRate, latency, band2Delay;
    Response band1, gen1Biquad, gen1Filter, band2Low, band2High, gen2Biquad, gen2Filter, final;
};

// The responses the rows are designed to (HP = high-pass, LP = low-pass).
const RowResponse kResponses[] = {
    {100, 44100, 184, 0, {kLow, 100}, {kHigh, 60}, {kHigh, 100}, {}, {}, {}, {}, {}},
    {150, 44100, 160, 0, {kLow, 150}, {kHigh, 60}, {kBand, 120, 2656}, {}, {}, {}, {}, {}},
    {200,
     44100,
     290,
     90,
     {kFir, 119, 0.55},
     {kHigh, 40},
     {kHigh, 100},
     {kLow, 197},
     {kHigh, 100},
     {kHigh, 100},
     {kHigh, 200},
     {}},
    {300,
     44100,
     270,
     90,
     {kFir, 132, 0.76},
     {kHigh, 60},
     {kHigh, 150},
     {kLow, 300},
     {kHigh, 150},
     {kHigh, 150},
     {kHigh, 300},
     {kHigh, 248}},
    {400,
     44100,
     240,
     90,
     {kFir, 136, 0.77},
     {kHigh, 100},
     {kHigh, 200},
     {kLow, 400},
     {kHigh, 200},
     {kHigh, 200},
     {kHigh, 400},
     {kHigh, 397}},
    {100, 32000, 104, 0, {kLow, 100}, {kHigh, 60}, {kHigh, 100}, {}, {}, {}, {}, {}},
    {150, 32000, 120, 0, {kLow, 120}, {kHigh, 60}, {kHigh, 120}, {}, {}, {}, {}, {}},
    {200,
     32000,
     180,
     30,
     {kFir, 94, 0.72},
     {kHigh, 60},
     {kHigh, 100},
     {kLow, 200},
     {kHigh, 100},
     {kHigh, 100},
     {kHigh, 200},
     {}},
    {300,
     32000,
     150,
     10,
     {kFir, 114, 0.91},
     {kHigh, 80},
     {kHigh, 200},
     {kLow, 300},
     {kHigh, 150},
     {kHigh, 150},
     {kHigh, 300},
     {kHigh, 300}},
    {400,
     32000,
     140,
     0,
     {kFir, 149, 0.99},
     {kHigh, 80},
     {kHigh, 200},
     {kLow, 400},
     {kHigh, 200},
     {kHigh, 200},
     {kHigh, 400},
     {kHigh, 300}},
};

// Where the response crosses `level` between lo and hi (it is above at lo when `falling`).
double Crossing(const float* b, int nb, const float* a, int na, double rate, double level,
                double lo, double hi, bool falling) {
    // Bisection with a fixed number of halvings, enough to exhaust double precision on these
    // ranges. It needs exactly one crossing between lo and hi, so callers must bracket a single
    // band edge.
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        // On a falling response a midpoint above the level lies before the crossing, so lo moves
        // up to it; on a rising one the same midpoint lies beyond the crossing and hi moves down.
        const bool above = Magnitude(b, nb, a, na, mid, rate) > level;
        (above == falling ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The impulse response of 1 / A dies away: every pole lies inside the unit circle.
bool Stable(const float* a, int na) {
    std::vector<double> y(20000, 0.0);
    for (size_t n = 0; n < y.size(); ++n) {
        double v = n == 0 ? 1.0 : 0.0;
        // The leading 1 of the denominator is not stored, so a[0] belongs to y[n - 1]. The second
        // condition stops the sum at the first sample.
        for (int k = 0; k < na && size_t(k) < n; ++k) {
            v -= a[k] * y[n - 1 - size_t(k)];
        }
        y[n] = v;
    }
    double tail = 0.0;
    // The maximum of the last 100 samples is taken, because a single sample of a ringing response
    // could happen to sit near a zero crossing.
    for (size_t n = y.size() - 100; n < y.size(); ++n) {
        tail = std::max(tail, std::fabs(y[n]));
    }
    return tail < 1e-6;
}

void ExpectResponse(const char* what, const Response& r, const float* b, int nb, const float* a,
                    int na, double rate) {
    SCOPED_TRACE(what);
    // 1 / sqrt(2), about 0.707, is the -3 dB level relative to a passband gain of 1.
    const double nyq = rate / 2, edge = 1.0 / std::sqrt(2.0);
    switch (r.shape) {
        // Passband gain is checked at DC, the edge to within 1 %, and the stopband two octaves
        // above the edge: for 150 Hz the gain at 600 Hz must be below 0.02.
        case kLow:
            EXPECT_NEAR(Magnitude(b, nb, a, na, 0.0, rate), 1.0, 1e-3);
            EXPECT_NEAR(Crossing(b, nb, a, na, rate, edge, 0, nyq, true) / r.f1, 1.0, 0.01);
            EXPECT_LT(Magnitude(b, nb, a, na, std::min(4 * r.f1, nyq), rate), 0.02);
            break;
        // Mirror image of the low-pass: the gain is 1 at Nyquist and practically nothing may be
        // left at DC.
        case kHigh:
            EXPECT_NEAR(Magnitude(b, nb, a, na, nyq, rate), 1.0, 1e-3);
            EXPECT_NEAR(Crossing(b, nb, a, na, rate, edge, 1e-3, nyq, false) / r.f1, 1.0, 0.01);
            EXPECT_LT(Magnitude(b, nb, a, na, 0.0, rate), 1e-3);
            break;
        case kBand: {
            // The geometric mean of the edges, about 565 Hz for 120 and 2656 Hz, splits the range
            // in two so that each bisection sees one crossing only: the rising edge below it, the
            // falling edge above.
            const double centre = std::sqrt(r.f1 * r.f2);
            EXPECT_NEAR(Magnitude(b, nb, a, na, centre, rate), 1.0, 0.01);
            EXPECT_NEAR(Crossing(b, nb, a, na, rate, edge, 1e-3, centre, false) / r.f1, 1.0, 0.01);
            EXPECT_NEAR(Crossing(b, nb, a, na, rate, edge, centre, nyq - 1e-3, true) / r.f2, 1.0,
                        0.01);
            break;
        }
        case kFir: {
            // The FIR does not have unity gain, so its edge is taken relative to its own DC gain:
            // with a gain of 0.55 the crossing is searched at about 0.389.
            const double dc = Magnitude(b, nb, nullptr, 0, 0.0, rate);
            EXPECT_NEAR(dc, r.f2, 0.005);
            EXPECT_NEAR(Crossing(b, nb, nullptr, 0, rate, dc * edge, 0, nyq, true) / r.f1, 1.0,
                        0.01);
            for (int k = 0; k < nb / 2; ++k) {
                // Mirrored taps must be equal to the bit, not just close, for the delay to be the
                // same at every frequency.
                EXPECT_EQ(b[k], b[nb - 1 - k]) << k;  // linear phase
            }
            break;
        }
        case kNone:
            break;
    }
    // The FIR comes with na = 0 and has no poles to test.
    if (na > 0 && r.shape != kNone) {
        EXPECT_TRUE(Stable(a, na));
    }
}

TEST(BassHarmonicRowsTest, EveryRowMeetsItsResponses) {
    // Ties the two tables together: a row added to the engine without an entry in kResponses fails
    // here instead of going untested.
    ASSERT_EQ(sizeof(kResponses) / sizeof(kResponses[0]), size_t(BASS_HARMONIC_ROW_COUNT));
    for (const RowResponse& want : kResponses) {
        SCOPED_TRACE(std::to_string(want.cutoff) + " Hz for " + std::to_string(want.designRate));
        const BassHarmonicRow* row = BassHarmonicRowFor(want.cutoff, want.designRate);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->nLatency, want.latency);
        EXPECT_EQ(row->nBand2Delay, want.band2Delay);
        // The order doubles as the switch for the final filter: 0 where the row has none, 2 where
        // it has one.
        EXPECT_EQ(row->nFinalOrder, want.final.shape == kNone ? 0 : 2);
        // Kept as a double because 44100 / 8 is 5512.5; rounding it would shift every measured
        // edge.
        const double low = want.designRate / 8.0;  // the decimated rate
        if (want.band1.shape == kFir) {
            ExpectResponse("band 1", want.band1, row->band1Fir, BASS_BAND1_FIR_TAPS, nullptr, 0,
                           low);
        } else {
            ExpectResponse("band 1", want.band1, row->band1IirB, 5, row->band1IirA, 4, low);
        }
        ExpectResponse("generator 1 biquad", want.gen1Biquad, row->gen1BiquadB, 3, row->gen1BiquadA,
                       2, low);
        ExpectResponse("generator 1 filter", want.gen1Filter, row->gen1FilterB, 5, row->gen1FilterA,
                       4, low);
        // The four band 2 filters are present or absent together in kResponses, so the shape of
        // the first decides for all of them.
        if (want.band2Low.shape != kNone) {
            ExpectResponse("band 2 low", want.band2Low, row->band2LowB, 5, row->band2LowA, 4, low);
            ExpectResponse("band 2 high", want.band2High, row->band2HighB, 5, row->band2HighA, 4,
                           low);
            ExpectResponse("generator 2 biquad", want.gen2Biquad, row->gen2BiquadB, 3,
                           row->gen2BiquadA, 2, low);
            ExpectResponse("generator 2 filter", want.gen2Filter, row->gen2FilterB, 5,
                           row->gen2FilterA, 4, low);
        }
        if (want.final.shape != kNone) {
            ExpectResponse("final", want.final, row->finalB, 3, row->finalA, 2, want.designRate);
        }
    }
}

// The cut-off must match a row exactly, while the rate only selects a family: 48000 shares the
// very same row object as 44100. An unknown cut-off, or the index one past the last row, yields
// null.
TEST(BassHarmonicRowsTest, RowsAreChosenByCutoffAndRate) {
    EXPECT_EQ(BassHarmonicRowFor(150, 48000), BassHarmonicRowFor(150, 44100));
    EXPECT_EQ(BassHarmonicRowFor(150, 32000)->nDesignRate, 32000);
    EXPECT_EQ(BassHarmonicRowFor(150, 48000)->nDesignRate, 44100);
    EXPECT_EQ(BassHarmonicRowFor(250, 48000), nullptr);
    EXPECT_EQ(BassHarmonicRowFor(0, 48000), nullptr);
    EXPECT_EQ(BassHarmonicRowAt(BASS_HARMONIC_ROW_COUNT), nullptr);
}

// ---- The engines ---------------------------------------------------------------------------

struct Bass {
    // p already holds its null initialiser when this body runs, so the destructor stays valid even
    // if creation leaves the pointer untouched.
    Bass(INT rate, INT channels) { CreateVirtualBass(rate, channels, &p); }
    ~Bass() {
        if (p != nullptr) {
            p->Destroy();
        }
    }
    IVirtualBass* operator->() const { return p; }
    // Reaches the inner engines, which the tests read through the concrete class. The downcast
    // relies on CreateVirtualBass handing out a CVirtualBass.
    CVirtualBass* Object() const { return static_cast<CVirtualBass*>(p); }
    IVirtualBass* p = nullptr;
};

// An impulse on every channel at `at`; the output of each channel.
Channels Impulses(IVirtualBass* vb, INT channels, size_t n, size_t at) {
    Channels ch(size_t(channels), std::vector<float>(n, 0.0f));
    for (auto& c : ch) {
        c[at] = 10000.0f;
    }
    // Chunks of 128 are half of kBlock, so the engine has to collect input over several calls
    // before it has a full block.
    RunInPlace(vb, ch, 128);
    return ch;
}

// Every sample is compared, not just the peak, so an echo, a smeared impulse or leaked bass fails
// as well as a wrong delay. The tolerance of 0.01 is a millionth of the impulse.
void ExpectPureDelay(const std::vector<float>& out, size_t at, size_t delay, const char* what) {
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], i == at + delay ? 10000.0f : 0.0f, 0.01f) << what << " sample " << i;
    }
}

TEST(VirtualBassTest, StartsFromTheRecordedSettings) {
    Bass vb(kRate, 2);
    ASSERT_NE(vb.p, nullptr);
    EXPECT_EQ(vb->GetMode(), 0);
    EXPECT_EQ(vb->GetLevel(), 5);
    EXPECT_EQ(vb->GetFrequency(), 150);
    EXPECT_EQ(vb->GetLevelF(), 0.0f);
    EXPECT_EQ(vb.Object()->HarmonicEngine()->Cutoff(), 150);
    EXPECT_EQ(vb.Object()->HarmonicEngine()->Latency(), 160);
    // Values other than the defaults are used here, so a setter that did nothing would be noticed.
    vb->SetMode(1);
    vb->SetLevel(7);
    vb->SetFrequency(300);
    vb->SetLevelF(2.5f);
    EXPECT_EQ(vb->GetMode(), 1);
    EXPECT_EQ(vb->GetLevel(), 7);
    EXPECT_EQ(vb->GetFrequency(), 300);
    EXPECT_EQ(vb->GetLevelF(), 2.5f);
}

TEST(VirtualBassTest, ModeZeroDryDelayFollowsTheCutoffFrom160To270) {
    Bass vb(kRate, 2);
    vb->SetLevel(0);  // no bass: the dry path alone
    // The impulse comes out at 300 + 256 + 160 = 716, or at 826 with the 300 Hz row, both well
    // inside the 2560 samples. The rest of the run flushes the engine before the next impulse.
    const size_t n = kBlock * 10, at = 300;
    Channels out = Impulses(vb.p, 2, n, at);
    ExpectPureDelay(out[0], at, kBlock + 160, "150 Hz left");
    ExpectPureDelay(out[1], at, kBlock + 160, "150 Hz right");
    vb->SetFrequency(300);
    EXPECT_EQ(vb.Object()->HarmonicEngine()->Latency(), 270);
    // A later stretch: the frame's block delay stays, the dry line is the new one.
    out = Impulses(vb.p, 2, n, at);
    ExpectPureDelay(out[0], at, kBlock + 270, "300 Hz left");
}

TEST(VirtualBassTest, ModeOneDelaysTheDryPathByOneHopAndFindsItsBand) {
    Bass vb(kRate, 2);
    vb->SetMode(1);
    vb->SetLevel(0);
    const size_t at = 500;
    const Channels out = Impulses(vb.p, 2, kBlock * 10, at);
    ExpectPureDelay(out[0], at, kBlock + 256, "left");
    ExpectPureDelay(out[1], at, kBlock + 256, "right");
    // Taken once and kept across the SetFrequency calls, so the generator must be retuned in place
    // rather than replaced.
    const CBassSpectralGenerator* g = vb.Object()->SpectralEngine()->Generator();
    struct Case {
        INT cutoff, low, high;
    };
    for (Case c : {Case{200, 2, 7}, Case{100, 1, 4}, Case{400, 4, 11}}) {
        vb->SetFrequency(c.cutoff);
        EXPECT_TRUE(g->BandFits());
        EXPECT_EQ(g->BandLow(), c.low) << c.cutoff;
        EXPECT_EQ(g->BandHigh(), c.high) << c.cutoff;
    }
    // A cut-off whose harmonics would not fit the buffer leaves the generator silent.
    vb->SetFrequency(5000);
    EXPECT_FALSE(g->BandFits());
    vb->SetFrequency(-20);
    EXPECT_FALSE(g->BandFits());
}

// These modes do not even apply the dry delay of modes 0 and 1, hence the exact comparison of
// output with input.
TEST(VirtualBassTest, OtherModesLeaveTheBuffersBitForBitAlone) {
    Bass vb(kRate, 2);
    vb->SetLevel(10);
    Channels ch = MusicLike(kBlock * 8, kRate, 2);
    RunInPlace(vb.p, ch, 128);  // mode 0 has run and holds state
    const Channels in = MusicLike(kBlock * 8, kRate, 2);
    // One value just above the two modes, one negative and one far out, so neither a sign error
    // nor a range check on one side only can slip by.
    for (INT mode : {2, -1, 99}) {
        vb->SetMode(mode);
        ch = in;
        RunInPlace(vb.p, ch, 128);
        EXPECT_EQ(ch, in) << mode;
    }
}

// The bass the engine adds: output minus the dry signal delayed like the engine does.
std::vector<float> AddedBass(const std::vector<float>& out, const std::vector<float>& in,
                             size_t delay) {
    // `delay` must be the engine's exact dry delay, e.g. 256 + 160 = 416 for mode 0 at 150 Hz. One
    // sample off, and the remains of the dry signal would count as bass.
    std::vector<float> b(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        b[i] = out[i] - (i < delay ? 0.0f : in[i - delay]);
    }
    return b;
}

TEST(VirtualBassTest, BothModesAddBassBelowTheCutoffRangeAndSilenceStaysSilent) {
    const size_t n = kBlock * 200;
    struct Case {
        INT mode, cutoff;
        size_t dry;
    };
    for (Case c : {Case{0, 150, kBlock + 160}, Case{0, 300, kBlock + 270}, Case{1, 200, 512}}) {
        SCOPED_TRACE(c.mode);
        Bass vb(kRate, 2);
        vb->SetMode(c.mode);
        vb->SetLevel(10);
        vb->SetFrequency(c.cutoff);
        // 60 Hz lies below all three cut-offs, so each case has something to make harmonics from.
        const std::vector<float> tone = Sine(n, 60.0, kRate, 8000.0);
        Channels ch{tone, tone};
        RunInPlace(vb.p, ch, kBlock);
        const std::vector<float> bass = AddedBass(ch[0], tone, c.dry);
        // Only the second half is measured, after the engine has settled. The tone itself has an
        // RMS of about 5657, so the threshold of 200 asks for bass of roughly 3.5 % of it.
        EXPECT_GT(Rms(bass, n / 2, n / 2), 200.0);
        // The same bass goes onto both sides.
        EXPECT_EQ(ch[0], ch[1]);
        // It lies in the harmonic range, not far above it.
        EXPECT_LT(ToneAmplitude(bass, n / 2, n / 2, 3000.0, kRate), 5.0);

        // A fresh engine is used, since the one above still holds state from the tone that would
        // ring on into the silence.
        Bass quiet(kRate, 2);
        quiet->SetMode(c.mode);
        quiet->SetLevel(10);
        quiet->SetFrequency(c.cutoff);
        Channels silence(2, std::vector<float>(kBlock * 40, 0.0f));
        RunInPlace(quiet.p, silence, kBlock);
        for (float v : silence[0]) {
            ASSERT_LT(std::fabs(v), 1e-3f);
        }
    }
}

TEST(VirtualBassTest, BassScalesWithLevelAndGoesOnlyOntoTheFrontPairTimesTheMixGain) {
    const size_t n = kBlock * 60;
    const Channels in = MusicLike(n, kRate, 6);
    // Each run gets its own engine, so no run inherits another's state. A negative mixGain means
    // SetMixGain is not called and the default stays.
    auto run = [&](INT mode, INT level, float mixGain) {
        Bass vb(kRate, 6);
        vb->SetMode(mode);
        vb->SetLevel(level);
        if (mixGain >= 0.0f) {
            vb->SetMixGain(mixGain);
        }
        Channels ch = in;
        RunInPlace(vb.p, ch, kBlock);
        return ch;
    };
    for (INT mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const size_t dry = kBlock + (mode == 0 ? 160 : 256);
        // Level 5 halves the bass and level 10 passes it whole. The bass gains are thus 0.5 x 2.0
        // = 1.0 for `two`, 0.5 x 1.0 = 0.5 for `one` and 1.0 x 1.0 = 1.0 for `loud`, which is why
        // both others must be twice `one`.
        const Channels two = run(mode, 5, -1.0f);   // the mix gain of 2.0
        const Channels one = run(mode, 5, 0.0f);    // 0 is taken as 1.0
        const Channels loud = run(mode, 10, 0.0f);  // output factor 1.0
        const Channels none = run(mode, 0, -1.0f);
        for (size_t c = 0; c < 6; ++c) {
            const std::vector<float> b2 = AddedBass(two[c], in[c], dry);
            const std::vector<float> b1 = AddedBass(one[c], in[c], dry);
            const std::vector<float> b10 = AddedBass(loud[c], in[c], dry);
            const std::vector<float> b0 = AddedBass(none[c], in[c], dry);
            // With no bass the residue must vanish, which proves that `dry` is the right delay and
            // that the differences in the other runs are bass.
            EXPECT_LT(Rms(b0, 0, n), 0.01) << c;
            // Channels past the front pair must carry the delayed dry signal and nothing else.
            if (c >= 2) {
                EXPECT_LT(Rms(b2, 0, n), 0.01) << c;
                continue;
            }
            // Without this floor the ratios below would hold trivially for silence, as 0 = 2 x 0.
            ASSERT_GT(Rms(b1, 0, n), 10.0) << c;
            for (size_t i = 0; i < n; ++i) {
                // The absolute part of the tolerance covers the rounding left by subtracting a
                // much larger dry signal; the relative part grows with the bass.
                ASSERT_NEAR(b2[i], 2.0f * b1[i], 0.02f + 1e-4f * std::fabs(b1[i])) << i;
                ASSERT_NEAR(b10[i], 2.0f * b1[i], 0.02f + 1e-4f * std::fabs(b1[i])) << i;
            }
        }
    }
}

// Three channels get no bass even at level 10, yet must stay as late as other layouts in mode 0:
// 256 + 160 samples.
TEST(VirtualBassTest, LayoutsWithoutABassPathGetTheDelayedDrySignal) {
    Bass vb(kRate, 3);
    vb->SetLevel(10);
    const size_t n = kBlock * 20;
    const Channels in = MusicLike(n, kRate, 3);
    Channels ch = in;
    RunInPlace(vb.p, ch, kBlock);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_LT(Rms(AddedBass(ch[c], in[c], kBlock + 160), 0, n), 0.01) << c;
    }
}

TEST(VirtualBassTest, CutoffsOutsideTheTableKeepTheRowAndRunOnlyAMatchingPath) {
    Bass vb(kRate, 2);
    vb->SetLevel(10);
    const size_t n = kBlock * 100;
    const std::vector<float> tone = Sine(n, 60.0, kRate, 8000.0);
    struct Case {
        INT cutoff;
        bool bass;  // the 150 Hz row serves cut-offs below 200 Hz only
    };
    // The order matters because one engine runs through all cases. 0, 120 and 250 are not in the
    // table and leave the 150 Hz row loaded; 200 comes last because it loads a new row.
    for (Case c : {Case{0, true}, Case{120, true}, Case{250, false}, Case{200, true}}) {
        vb->SetFrequency(c.cutoff);
        EXPECT_EQ(vb->GetFrequency(), c.cutoff);
        // Read after each change, as the dry signal can only be subtracted at the current delay.
        // In the 250 Hz case a wrong latency would show up as false bass.
        const INT latency = vb.Object()->HarmonicEngine()->Latency();
        Channels ch{tone, tone};
        RunInPlace(vb.p, ch, kBlock);
        const double rms = Rms(AddedBass(ch[0], tone, kBlock + size_t(latency)), n / 2, n / 2);
        // Comparing the two booleans checks both directions: bass where it is due, and none where
        // the path does not match.
        EXPECT_EQ(rms > 50.0, c.bass) << c.cutoff << ": " << rms;
    }
    EXPECT_EQ(vb.Object()->HarmonicEngine()->Latency(), 290);
}

TEST(VirtualBassTest, HighAndLowDeviceRatesRunAtTheTableRates) {
    struct Case {
        INT rate, harmonicRate, spectralRate, hop;
    };
    // The harmonic engine converts both ways to reach a table rate: 192000 / 4 = 48000 and 8000 x
    // 4 = 32000. The spectral engine only converts down, so 8000 and 22050 stay as they are and
    // get a shorter hop instead.
    for (Case c : {Case{96000, 48000, 48000, 256}, Case{192000, 48000, 48000, 256},
                   Case{8000, 32000, 8000, 64}, Case{22050, 44100, 22050, 128},
                   Case{44100, 44100, 44100, 256}}) {
        Bass vb(c.rate, 2);
        ASSERT_NE(vb.p, nullptr) << c.rate;
        EXPECT_EQ(vb.Object()->HarmonicEngine()->InternalRate(), c.harmonicRate) << c.rate;
        EXPECT_EQ(vb.Object()->SpectralEngine()->InternalRate(), c.spectralRate) << c.rate;
        EXPECT_EQ(vb.Object()->SpectralEngine()->Hop(), c.hop) << c.rate;
        // Both modes run in turn on the same engine, so the second one starts after a switch in
        // mid-stream.
        for (INT mode : {0, 1}) {
            vb->SetMode(mode);
            vb->SetLevel(10);
            Channels ch = MusicLike(4096, c.rate, 2);
            // 300 divides neither the hops nor the 4096 samples, so call boundaries fall at
            // changing places within the blocks.
            RunInPlace(vb.p, ch, 300);
            for (float v : ch[0]) {
                ASSERT_TRUE(std::isfinite(v)) << c.rate;
            }
        }
    }
}

}  // namespace virtual_bass_test
