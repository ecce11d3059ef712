// The output-rate stages: the 4x interpolator and its prototype, the 6:1 decimator and its
// table, and the dither with its error word across calls.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/virtualizers/output/Decimator6.h"
#include "driver/fx/virtualizers/output/Dither.h"
#include "driver/fx/virtualizers/output/OutputRateTables.h"
#include "driver/fx/virtualizers/output/Upsampler4x.h"

namespace {

double Db(double v) {
    return 20.0 * std::log10(v);
}

// |H(f)| of taps h at f cycles per sample.
double Magnitude(const float* h, int n, double f) {
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += double(h[i]) * std::polar(1.0, -2.0 * M_PI * f * i);
    }
    return std::abs(sum);
}

// Amplitude of the component at f cycles per sample of x (a whole number of periods long).
double ToneAmplitude(const std::vector<float>& x, size_t from, double f) {
    std::complex<double> sum = 0;
    for (size_t i = from; i < x.size(); ++i) {
        sum += double(x[i]) * std::polar(1.0, -2.0 * M_PI * f * double(i));
    }
    return 2.0 * std::abs(sum) / double(x.size() - from);
}

std::vector<float> Upsample(CUpsampler4x& up, const std::vector<float>& in) {
    std::vector<float> out(in.size() * 4);
    for (size_t b = 0; b < in.size() / 128; ++b) {
        up.Process(&in[b * 128], &out[b * 512]);
    }
    return out;
}

TEST(Upsampler4xTable, IsThePrototypeOfItsResponse) {
    const float* h = &kUpsampler4xTaps[0][0];
    // Every phase sums to 1; column 3 is the delay phase; the filter is symmetric about 63.
    for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int k = 0; k < kUpsampler4xRows; ++k) {
            sum += kUpsampler4xTaps[k][c];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << c;
    }
    for (int k = 0; k < kUpsampler4xRows; ++k) {
        EXPECT_EQ(kUpsampler4xTaps[k][3], k == 15 ? 1.0f : 0.0f);
    }
    for (int n = 0; n <= 126; ++n) {
        EXPECT_FLOAT_EQ(h[n], h[126 - n]);
    }
    const float half[] = {-0.071754, 0.112901,  -0.203252, 0.633583,
                          0.633583,  -0.203252, 0.112901,  -0.071754};
    const float quarter[] = {-0.056473, 0.090763,  -0.174756, 0.899241,
                             0.296893,  -0.121281, 0.070753,  -0.045701};
    for (int k = 12; k < 20; ++k) {
        EXPECT_NEAR(kUpsampler4xTaps[k][1], half[k - 12], 1e-6);
        EXPECT_NEAR(kUpsampler4xTaps[k][2], quarter[k - 12], 1e-6);
    }
    EXPECT_NEAR(h[0], -5.0753456e-6, 1e-11);
    EXPECT_NEAR(h[1], -1.42701e-5, 1e-10);
    EXPECT_NEAR(h[2], -1.7240362e-5, 1e-11);

    // At 192000 Hz: gain 4 at DC, -6 dB at 24 kHz, below -90 dB from 30 kHz on.
    const double dc = Magnitude(h, 128, 0);
    EXPECT_NEAR(dc, 4.0, 1e-5);
    EXPECT_NEAR(Db(Magnitude(h, 128, 24000.0 / 192000) / dc), -6.02, 0.05);
    EXPECT_GT(Db(Magnitude(h, 128, 18000.0 / 192000) / dc), -0.01);
    double worst = -400;
    for (double f = 30000; f <= 96000; f += 25) {
        worst = std::max(worst, Db(Magnitude(h, 128, f / 192000) / dc));
    }
    EXPECT_LT(worst, -90.0);
}

TEST(Upsampler4x, ConstantInputGivesTheConstantOnEveryPhase) {
    CUpsampler4x up;
    const std::vector<float> out = Upsample(up, std::vector<float>(256, 1.0f));
    for (size_t i = 128; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], 1.0f, 2e-6) << "output " << i;
    }
}

TEST(Upsampler4x, PassesEachInputSample64OutputsLater) {
    for (ULONG p : {0u, 5u, 111u, 112u, 127u}) {
        CUpsampler4x up;
        std::vector<float> in(256, 0.0f);
        in[p] = 1.0f;
        const std::vector<float> out = Upsample(up, in);
        const size_t at = p < 112 ? 4 * p + 64 : 512 + 4 * (p - 112);
        EXPECT_EQ(out[at], 1.0f) << "p " << p;
        // The other delay-phase outputs stay silent; the interpolated ones carry the taps.
        for (size_t i = 0; i < out.size(); i += 4) {
            if (i != at) {
                EXPECT_EQ(out[i], 0.0f) << "p " << p << " output " << i;
            }
        }
        EXPECT_NEAR(out[at + 2], kUpsampler4xTaps[15][1], 1e-7);
    }
}

TEST(Upsampler4x, ImagesOfATone) {
    // A tone at 48000 Hz interpolated to 192000 Hz keeps its level; its images at
    // 48000 - f, 48000 + f, ... lie 90 dB or more below it.
    for (double f : {1000.0, 10000.0, 18000.0}) {
        CUpsampler4x up;
        std::vector<float> in(128 * 60);
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = float(std::sin(2 * M_PI * f * double(i) / 48000));
        }
        const std::vector<float> out = Upsample(up, in);
        const size_t settle = 768;  // leaves a whole number of periods of every tone
        EXPECT_NEAR(ToneAmplitude(out, settle, f / 192000), 1.0, 1e-3) << f;
        for (double image : {48000 - f, 48000 + f, 96000 - f}) {
            EXPECT_LT(Db(ToneAmplitude(out, settle, image / 192000)), -90.0) << f << " " << image;
        }
    }
}

TEST(Decimator6Table, IsTheFilterOfItsResponse) {
    const float* h = kDecimator6Taps;
    for (int n = 0; n <= 70; ++n) {
        EXPECT_FLOAT_EQ(h[n], h[70 - n]);
    }
    EXPECT_EQ(h[71], 0.0f);
    EXPECT_NEAR(h[35], 1.0 / 6, 1e-7);
    const float mid[] = {0.030406, 0.066929, 0.104374, 0.136830, 0.158865, 0.166667,
                         0.158865, 0.136830, 0.104374, 0.066929, 0.030406};
    for (int n = 30; n <= 40; ++n) {
        EXPECT_NEAR(h[n], mid[n - 30], 1e-6);
    }
    EXPECT_NEAR(h[0], -0.000166935, 1e-9);
    EXPECT_NEAR(h[1], -0.000412017, 1e-9);
    double sum = 0;
    for (int n = 0; n < kDecimator6TapCount; ++n) {
        sum += h[n];
    }
    EXPECT_NEAR(sum, 0.99949, 1e-5);

    // At 48000 Hz.
    auto at = [&](double hz) { return Db(Magnitude(h, kDecimator6TapCount, hz / 48000)); };
    EXPECT_NEAR(at(3000), -0.1, 0.05);
    EXPECT_NEAR(at(4000), -6.0, 0.1);
    EXPECT_NEAR(at(5000), -40.0, 1.0);
    EXPECT_LT(at(6000), -67.0);
    // The side lobes just past 6 kHz reach -62.4 dB; from 7.5 kHz on they stay below -67 dB.
    double worst = -400;
    for (double f = 6000; f <= 24000; f += 5) {
        worst = std::max(worst, at(f));
    }
    EXPECT_LT(worst, -62.0);
    worst = -400;
    for (double f = 7500; f <= 24000; f += 5) {
        worst = std::max(worst, at(f));
    }
    EXPECT_LT(worst, -67.0);
}

TEST(Decimator6, CountsFollowTheCarriedPhase) {
    CDecimator6 d;
    std::vector<float> in(128, 0.0f), out(CDecimator6::MaxOutputs(128));
    const ULONG expected[] = {21, 21, 22, 21, 21, 22, 21};
    for (ULONG e : expected) {
        EXPECT_EQ(d.Process(in.data(), out.data(), 128), e);
    }
    // Any split of the input keeps the grid: 128 samples as 1 + 127 still give 21 or 22.
    CDecimator6 a, b;
    std::vector<float> x(128 * 3), ya(80), yb(80);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = float(std::sin(0.01 * double(i)) * 1000.0);
    }
    ULONG na = 0, nb = 0;
    for (size_t at = 0; at < x.size(); at += 128) {
        na += a.Process(&x[at], &ya[na], 128);
    }
    for (size_t at = 0; at < x.size();) {
        const ULONG n = at % 2 ? 5 : 17;
        const ULONG take = ULONG(std::min<size_t>(n, x.size() - at));
        nb += b.Process(&x[at], &yb[nb], take);
        at += take;
    }
    ASSERT_EQ(na, 64u);
    ASSERT_EQ(nb, 64u);
    for (ULONG i = 0; i < na; ++i) {
        EXPECT_EQ(ya[i], yb[i]);
    }
}

TEST(Decimator6, ToneLevelsAtEightKilohertz) {
    // 1 kHz passes at its level; 6.5 kHz (which would alias to 1.5 kHz) is far down.
    for (auto [f, lowDb, highDb] : {std::tuple{1000.0, -0.1, 0.01}, {6500.0, -200.0, -60.0}}) {
        CDecimator6 d;
        std::vector<float> in(128 * 75), out;
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = float(std::sin(2 * M_PI * f * double(i) / 48000));
        }
        out.resize(in.size() / 6 + 1);
        ULONG n = 0;
        for (size_t at = 0; at < in.size(); at += 128) {
            n += d.Process(&in[at], &out[n], 128);
        }
        out.resize(n);
        const double alias = f > 4000 ? 8000 - std::fmod(f, 8000) : f;
        const double level = Db(ToneAmplitude(out, 20, alias / 8000));
        EXPECT_GT(level, lowDb) << f;
        EXPECT_LT(level, highDb) << f;
    }
}

// The run-time library's generator from a seed: the sequence a dither of that seed draws.
struct CrtSequence {
    ULONG seed;
    LONG operator()() {
        seed = seed * 214013u + 2531011u;
        return LONG((seed >> 16) & 0x7FFF);
    }
};

// The dither as defined, one sample at a time, for the reference sequence.
float DitherOne(float x, LONG* e, CrtSequence& rand) {
    const LONG r = LONG(rand()) + LONG(rand()) - 32767;
    const LONG d = r >> 8;
    const LONG v = LONG(256.0f * x) - *e;
    const LONG q = (v + d) & ~LONG(0xFF);
    *e = q - v;
    return float((q < -8388608 ? -8388608 : q > 8388607 ? 8388607 : q) >> 8);
}

TEST(Dither, ErrorWordCarriesAcrossBlocksOfTheirOwnLength) {
    // Blocks of 21 and 22 samples (8000 Hz output) and of 128: the error word after each call
    // is that of the block's last sample, and the next block goes on from it.
    std::vector<float> in(21 + 22 + 128);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = float(100.3 * std::sin(0.05 * double(i)));
    }
    CrtSequence sequence{7};
    std::vector<float> reference(in.size());
    std::vector<LONG> errors(in.size());
    LONG e = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        reference[i] = DitherOne(in[i], &e, sequence);
        errors[i] = e;
    }
    CDither dither(7);
    std::vector<float> out(in.size());
    size_t at = 0;
    for (ULONG len : {21u, 22u, 128u}) {
        dither.Process(&in[at], &out[at], len);
        at += len;
        EXPECT_EQ(dither.ErrorWord(), errors[at - 1]) << "after " << at;
    }
    EXPECT_EQ(out, reference);
}

TEST(Dither, EachInstanceDrawsFromItsOwnGenerator) {
    // Made one after the other, two channels' dithers differ; running them leaves the shared
    // generator where their making left it.
    srand(5);
    CDither left;
    CDither right;
    const int next = rand();
    std::vector<float> in(4800, 0.37f), a(in.size()), b(in.size());
    srand(5);
    CDither left2;
    CDither right2;
    left2.Process(in.data(), a.data(), ULONG(in.size()));
    right2.Process(in.data(), b.data(), ULONG(in.size()));
    EXPECT_EQ(rand(), next);
    EXPECT_NE(a, b);
    // The same seeds give the same sequences.
    std::vector<float> a1(in.size());
    left.Process(in.data(), a1.data(), ULONG(in.size()));
    EXPECT_EQ(a1, a);
}

TEST(Dither, SilenceAndSaturation) {
    // 0.0 from a zero error word gives 0 (and error 0) or -1 (and error -256); after -1, 0.0
    // gives +1 or 0.
    srand(11);
    for (int trial = 0; trial < 200; ++trial) {
        CDither dither;
        float zero = 0.0f, y = 0.0f;
        dither.Process(&zero, &y, 1);
        ASSERT_TRUE((y == 0.0f && dither.ErrorWord() == 0) ||
                    (y == -1.0f && dither.ErrorWord() == -256));
        if (y == -1.0f) {
            dither.Process(&zero, &y, 1);
            ASSERT_TRUE(y == 1.0f || y == 0.0f);
        }
    }
    // Beyond the 16-bit range: clamped output, the error word from the unclamped step.
    CDither dither;
    const float in[4] = {40000.0f, -40000.0f, 1e9f, -1e9f};
    float out[4];
    dither.Process(in, out, 4);
    EXPECT_EQ(out[0], 32767.0f);
    EXPECT_EQ(out[1], -32768.0f);
    EXPECT_EQ(out[2], 32767.0f);
    EXPECT_EQ(out[3], -32768.0f);
    EXPECT_GT(dither.ErrorWord(), -384);
    EXPECT_LE(dither.ErrorWord(), 127);
}

TEST(Dither, KeepsTheMeanOfAFractionalLevel) {
    // Error feedback: the average output follows a level between two steps.
    srand(3);
    CDither dither;
    std::vector<float> x(48000, 10.3f);
    dither.Process(x.data(), x.data(), ULONG(x.size()));
    double mean = 0;
    for (float v : x) {
        EXPECT_EQ(v, std::floor(v));
        mean += v;
    }
    EXPECT_NEAR(mean / double(x.size()), 10.3, 0.01);
}

}  // namespace
