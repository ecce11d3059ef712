// The allpass band splitter and the integer pan law.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/primitives/AllpassSection.h"
#include "driver/fx/engines/nodes/PanLawGains.h"

namespace {

// Checks two independent pieces of signal maths against closed formulas. The splitter tests design
// a section for a cutoff, feed it a constant or sines, and measure the settled low and high bands.
// The pan law tests first tie the fixed-point tables to their cosine formulas, then use those
// tables to predict the gains that the six and eight channel functions write through their
// pointers.
constexpr double kPi = 3.14159265358979323846;

TEST(AllpassSectionTest, AQuarterOfTheRateIsTheHalfBandPrototype) {
    CAllpassSection s;
    s.Init(12000.0f, 48000.0f);
    EXPECT_NEAR(s.Warp(), 0.0, 1e-12);
    EXPECT_NEAR(s.Alpha1(), 0.0, 1e-12);
    EXPECT_NEAR(s.Beta0(), 0.0, 1e-12);
    EXPECT_NEAR(s.Beta2(), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(s.Alpha0(), 0.12);
    EXPECT_DOUBLE_EQ(s.Beta1(), 0.5545);
    // Design returns the same beta0 that it stores; it turns negative once the cutoff drops below
    // a quarter of the rate.
    const double beta0 = s.Design(1000.0f, 48000.0f);
    EXPECT_EQ(beta0, s.Beta0());
    EXPECT_LT(beta0, 0.0);

    // A constant settles to low 1.00001 (the denormal guard rides along) and high 0, also
    // when the high band overwrites the input.
    s.Init(1000.0f, 48000.0f);
    std::vector<float> x(4000, 1.0f), low(4000);
    // The arguments are input, high, low and count, so passing x twice makes the high band replace
    // the input.
    s.Process(x.data(), x.data(), low.data(), 4000);
    EXPECT_NEAR(low[3999], 1.00001f, 1e-6);
    EXPECT_NEAR(x[3999], 0.0f, 1e-6);
}

// The steady-state amplitude of a sine in `y` at `hz`.
double Amplitude(const std::vector<float>& y, double hz, double rate, size_t from) {
    // Correlating with both sine and cosine makes the result independent of the phase shift the
    // filter adds. It is exact when the window holds whole cycles, as it does for the callers'
    // 24000 samples: 50 Hz fits 25 times. `from` must lie below the size of y, or the division has
    // no samples to average over.
    double s = 0, c = 0;
    for (size_t n = from; n < y.size(); ++n) {
        s += y[n] * std::sin(2 * kPi * hz * n / rate);
        c += y[n] * std::cos(2 * kPi * hz * n / rate);
    }
    return 2.0 * std::hypot(s, c) / double(y.size() - from);
}

TEST(AllpassSectionTest, TheBandsShareThePowerAndCrossAtTheCutoff) {
    const double rate = 48000.0;
    for (float cutoff : {200.0f, 1000.0f, 12000.0f}) {
        for (double hz : {50.0, double(cutoff), 3000.0, 15000.0}) {
            CAllpassSection s;
            s.Init(cutoff, float(rate));
            const size_t n = 48000;
            std::vector<float> x(n), high(n), low(n);
            for (size_t i = 0; i < n; ++i) {
                x[i] = float(std::sin(2 * kPi * hz * i / rate));
            }
            s.Process(x.data(), high.data(), low.data(), int(n));
            // The first half second is left out so that the filter's start does not count. The
            // input has amplitude 1, so h and l are the band gains themselves.
            const double h = Amplitude(high, hz, rate, n / 2);
            const double l = Amplitude(low, hz, rate, n / 2);
            EXPECT_NEAR(h * h + l * l, 1.0, 2e-3) << cutoff << " at " << hz;
            // The exact comparison is sound because the tone was converted from this same cutoff
            // value. At the crossing each band carries half the power, which is -3.01 dB.
            if (hz == cutoff) {
                EXPECT_NEAR(20 * std::log10(l), -3.01, 0.05) << cutoff;
                EXPECT_NEAR(20 * std::log10(h), -3.01, 0.05) << cutoff;
            } else {
                EXPECT_EQ(l > h, hz < cutoff) << cutoff << " at " << hz;
            }
        }
    }
}

TEST(PanLawTest, TablesFollowTheirFormulas) {
    for (ULONG i = 0; i < kPanLawEntries; ++i) {
        // An entry stands for one degree of source angle but two degrees of the cosine, so the
        // curve runs out just past entry 44, at cos 88 degrees.
        const double c = std::cos(2.0 * i * kPi / 180.0);
        EXPECT_EQ(kPanLawT1[i], ULONG(std::lround(65536.0 * std::pow(2.0, -0.25) * c))) << i;
        EXPECT_EQ(kPanLawT2[i], ULONG(std::lround(65536.0 * std::sqrt(0.5) * c * c))) << i;
    }
    EXPECT_EQ(kPanLawT1[22], 39642u);
    EXPECT_EQ(kPanLawT2[44], 56u);
}

TEST(PanLawTest, SixChannelsAheadMakeACentreAndLowerTheFronts) {
    const struct {
        LONG azimuth, elevation;
        ULONG left, right;
        ULONG centre, leftOut, rightOut;
    } kRows[] = {
        {0, 0, 32767, 32767, 18100, 16383, 16383},
        // Beyond 44 degrees (either way) the centre is 0 and the fronts stay.
        {45, 0, 32767, 32767, 0, 32767, 32767},
        {0, -45, 30000, 20000, 0, 30000, 20000},
        {-180, 0, 1000, 2000, 0, 1000, 2000},
        // The louder front sets the centre; large gains do not wrap.
        {0, 0, 100000, 1000, 32767, 50000, 500},
    };
    for (const auto& row : kRows) {
        // The centre starts at a value no row expects, so a function that left it unwritten would
        // be noticed, also in the rows that want 0.
        ULONG l = row.left, r = row.right, c = 12345;
        PanLawGains(row.azimuth, row.elevation, &l, &r, &c);
        EXPECT_EQ(c, row.centre) << row.azimuth << " " << row.elevation;
        EXPECT_EQ(l, row.leftOut) << row.azimuth << " " << row.elevation;
        EXPECT_EQ(r, row.rightOut) << row.azimuth << " " << row.elevation;
    }
    // Off axis: the centre follows both tables.
    ULONG l = 20000, r = 10000, c = 0;
    PanLawGains(-22, 10, &l, &r, &c);
    // The sign of the azimuth drops out and the louder front, 20000, is used: 12097 after the
    // azimuth table, 9558 after the elevation table, and 7467 for the centre.
    const ULONG m = ((20000ull * kPanLawT1[22]) >> 16) * kPanLawT1[10] >> 16;
    EXPECT_EQ(c, ULONG(m * 100 >> 7));
    // The fronts lose what the product of the second table takes: 14972 leaves k = 50564, so the
    // left gain becomes 15430.
    const ULONG64 k = 65536 - ((ULONG64(kPanLawT2[22]) * kPanLawT2[10]) >> 16);
    EXPECT_EQ(l, ULONG((k * 20000) >> 16));
}

TEST(PanLawTest, EightChannelsBehindFeedTheBackPair) {
    const struct {
        LONG azimuth;
        bool front, back;
    } kRows[] = {{0, true, false},    {44, true, false},  {100, false, false},
                 {135, false, false}, {136, false, true}, {180, false, true},
                 {-150, false, true}, {540, false, true}, {-200, false, true}};
    for (const auto& row : kRows) {
        ULONG fl = 32767, fr = 32767, c = 9, rl = 32767, rr = 16000, bl = 9, br = 9;
        PanLawGains6(row.azimuth, 0, &fl, &fr, &c, &rl, &rr, &bl, &br);
        EXPECT_EQ(c > 0, row.front) << row.azimuth;
        EXPECT_EQ(bl > 0, row.back) << row.azimuth;
        // The rear gains differ on purpose (32767 and 16000), yet both back channels must receive
        // one common value.
        EXPECT_EQ(bl, br);
        EXPECT_EQ(fl == 32767, !row.front) << row.azimuth;
        EXPECT_EQ(rl == 32767, !row.back) << row.azimuth;
    }
    // Straight behind: k = 0 on the rear pair, then halved twice.
    ULONG fl = 32767, fr = 32767, c = 0, rl = 32767, rr = 32767, bl = 0, br = 0;
    PanLawGains6(180, 0, &fl, &fr, &c, &rl, &rr, &bl, &br);
    // 55109 is entry 0 of the first table, used once for azimuth and once for elevation. The shift
    // by 17 holds the first halving: back is 11584, and each back channel gets 5792.
    const ULONG back = ((32767ull * 55109) >> 16) * 55109 >> 17;
    EXPECT_EQ(bl, back / 2);
    EXPECT_EQ(rl, 16383u);
    EXPECT_EQ(c, 0u);
}

}  // namespace
