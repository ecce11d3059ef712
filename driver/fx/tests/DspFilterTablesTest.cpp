// The rate stages' lowpass tables against the corners they are designed to.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/format/DspFilterTables.h"

namespace {

// |sum h[i] z^-i| at z = e^(j 2 pi f), by Horner's rule.
double Magnitude(const std::vector<double>& h, double f) {
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * f);
    std::complex<double> sum = 0;
    // Starts at the last tap, so h[i] ends up multiplied i times by z; testing before the
    // decrement lets the unsigned index stop after 0.
    for (size_t i = h.size(); i-- > 0;)
        sum = sum * z + h[i];
    return std::abs(sum);
}

double Db(double v) {
    return 20 * std::log10(v);
}

// Largest linear gain on a grid. A peak between two grid points goes unseen, so the step sets how
// much a limit on the result means.
double MaxOver(const std::vector<double>& h, double from, double to, double step) {
    double m = 0;
    for (double f = from; f <= to; f += step)
        m = std::max(m, Magnitude(h, f));
    return m;
}

// Prototype of a polyphase table (phase p, tap k at [p * taps + k]) with DC gain 1.
std::vector<double> Prototype(const float* table, int phases, int taps) {
    // Row p holds every phases-th prototype tap from p on: with 160 phases of 20 taps, phase 3 tap
    // 2 moves from table[62] to h[323]. Each row sums to about one, hence the division by phases.
    std::vector<double> h(size_t(phases) * taps);
    for (int p = 0; p < phases; ++p)
        for (int k = 0; k < taps; ++k)
            h[p + size_t(phases) * k] = table[p * taps + k] / phases;
    return h;
}

struct LowpassCase {
    const char* name;
    const float* taps;
    int length;
    double flatTo, halfPoint, stopFrom;  // fractions of the high rate
};

class RateLowpass : public testing::TestWithParam<LowpassCase> {};

TEST_P(RateLowpass, MeetsItsCorners) {
    const LowpassCase& c = GetParam();
    std::vector<double> h(c.taps, c.taps + c.length);
    // Exact mirror symmetry gives the filter linear phase.
    for (int i = 0; i < c.length; ++i)
        EXPECT_EQ(c.taps[i], c.taps[c.length - 1 - i]) << i;

    // The gain at DC sits 0.1 % high, which leaves the scan below only 0.0001 of room above it.
    EXPECT_NEAR(Magnitude(h, 0), 1.001, 1e-5);
    for (double f = 0; f <= c.flatTo; f += c.flatTo / 400)
        EXPECT_NEAR(Magnitude(h, f), 1.0, 0.0011) << "f " << f;
    EXPECT_NEAR(Db(Magnitude(h, c.halfPoint)), -3.4, 0.1);
    // Real taps give a response mirrored about 0.5, so the scan can end there.
    EXPECT_LT(Db(MaxOver(h, c.stopFrom, 0.5, 0.0002)), -59.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RateLowpass,
    testing::Values(LowpassCase{"x2", g_DspRateX2Taps, 66, 0.23, 0.25, 0.31},
                    LowpassCase{"x4", g_DspRateX4Taps, 132, 0.115, 0.125, 0.156}),
    [](const testing::TestParamInfo<LowpassCase>& info) { return info.param.name; });

double PhaseSum(const float* table, int taps, int phase) {
    double s = 0;
    for (int k = 0; k < taps; ++k)
        s += table[phase * taps + k];
    return s;
}

// A phase with another sum would scale a constant input differently from its neighbours and turn
// it into a ripple.
TEST(Rate441To48Tables, EveryPhaseSumsToOne) {
    for (int p = 0; p < 160; ++p)
        EXPECT_NEAR(PhaseSum(g_DspRate441To48UpTable, 20, p), 1.0, 1e-6);
    for (int p = 0; p < 147; ++p)
        EXPECT_NEAR(PhaseSum(g_DspRate441To48DownTable, 24, p), 1.0, 1e-6);
}

TEST(Rate441To48Tables, UpPhaseZeroPassesItsEleventhTap) {
    // Phase 0 is a pure delay of ten input frames, so the comparison can be exact.
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(g_DspRate441To48UpTable[k], k == 10 ? 1.0f : 0.0f);
}

// Both prototypes run at 160 x 44100 = 147 x 48000 Hz.
constexpr double kPrototypeRate = 7056000.0;

TEST(Rate441To48Tables, UpPrototypeResponse) {
    const std::vector<double> h = Prototype(g_DspRate441To48UpTable, 160, 20);
    EXPECT_NEAR(Db(Magnitude(h, 22050 / kPrototypeRate)), -6.0, 0.1);
    EXPECT_LT(Db(Magnitude(h, 26000 / kPrototypeRate)), -29.0);
    // The images of the whole audio band, up to the prototype's Nyquist frequency.
    EXPECT_LT(Db(MaxOver(h, 26000 / kPrototypeRate, 0.5, 500 / kPrototypeRate)), -29.0);
}

TEST(Rate441To48Tables, DownPrototypeResponse) {
    const std::vector<double> h = Prototype(g_DspRate441To48DownTable, 147, 24);
    EXPECT_NEAR(Db(Magnitude(h, 22050 / kPrototypeRate)), -4.0, 0.1);
    EXPECT_GT(Db(Magnitude(h, 20000 / kPrototypeRate)), -1.0);
    // Images of a 48 kHz input at f start at 48000 - f, so those of content up to 20 kHz lie at 28
    // kHz and above.
    EXPECT_LT(Db(MaxOver(h, 28000 / kPrototypeRate, 0.5, 500 / kPrototypeRate)), -29.0);
}

}  // namespace
