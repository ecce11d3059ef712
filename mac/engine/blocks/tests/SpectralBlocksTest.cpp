// The frequency-domain blocks on packed 2N-point spectra: the parametric equaliser, clarity,
// the upmixers and the noise reduction, and the click suppressor's delay and cross-fade.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/engine/blocks/ClarityBlocks.h"
#include "mac/engine/blocks/ParametricEQBlock.h"
#include "mac/engine/blocks/UpMixBlocks.h"
#include "mac/engine/blocks/tests/BlockSignals.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"
#include "mac/common/SysMem.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace spectral_blocks_test {

// Frames per block. A spectrum block then holds 2 × 512 = 1024 floats for bins 0 to 512, which lie
// 46.875 Hz apart at 48 kHz.
constexpr size_t kN = 512;

TestUnitSetup SpectralSetup(ESignalBlockProcessor kind, size_t ins, size_t outs,
                            unsigned long frames = kN) {
    TestUnitSetup s = UnitSetup(kind, ins, outs, frames);
    // Width 2 gives each channel 2 × frames floats, the room a packed spectrum needs.
    s.nInWidth = s.nOutWidth = 2;
    return s;
}

// Bin k of a packed spectrum of n floats (bins 0 .. n/2).
std::complex<double> Bin(const float* p, size_t n, size_t k) {
    // Bins 0 and n/2 are purely real, so they share the first pair of floats: p[0] is bin 0 and
    // p[1] is bin n/2. From bin 1 on, each bin has its own real and imaginary pair.
    if (k == 0)
        return p[0];
    if (k == n / 2)
        return p[1];
    return {p[2 * k], p[2 * k + 1]};
}

void RandomSpectrum(float* p, size_t n, std::mt19937& rng, float scale = 1.0f) {
    std::uniform_real_distribution<float> d(-scale, scale);
    for (size_t i = 0; i < n; ++i)
        p[i] = d(rng);
}

// Largest difference between a and scaleB × b. The scale lets a test compare an output with a
// multiple of its input without building a second buffer.
double MaxAbsDiff(const float* a, const float* b, size_t n, float scaleB = 1.0f) {
    double m = 0;
    for (size_t i = 0; i < n; ++i)
        m = std::fmax(m, std::fabs(double(a[i]) - double(scaleB) * b[i]));
    return m;
}

// The properties of the new kinds, in ESBPProperty order.
TEST(SpectralBlocks, Properties) {
    struct Case {
        int kind;
        int64_t values[7];
    };
    const int64_t freq = kSig_FreqReal, wave = kSig_Wave, any = kSig_AnyType;
    const Case cases[] = {
        {eSBP_UpMix3From2, {0, 1, freq, freq, 1, 0, 0}},
        {eSBP_Clarity, {1, 0, freq, freq, 1, 0, 0}},
        {eSBP_ClickSuppressor, {0, 0, wave, wave, 1, 0, 0}},
        {eSBP_AmbientNR, {1, 0, freq, freq, 1, 0, 0}},
        {eSBP_ParametricEQ, {1, 0, freq, freq, 1, 0, 0}},
        {eSBP_VuvazOdizor, {0, 1, freq, any, 0, 0, 1}},
        {eSBP_VuvazOdizor2, {0, 1, freq, any, 0, 0, 1}},
        {eSBP_UpMix8FromAny, {0, 1, freq, freq, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const ASignalBlockProcessor* p = nullptr;
        ASSERT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(c.kind), p), eResult_NoError)
            << c.kind;
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(p->GetProperty(ESBPProperty(i)), c.values[i]) << c.kind << " " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// ParametricEQ

struct CurveCatcher {
    // The values are copied during the callback, so the test can read them later without relying
    // on how long the caller keeps its array.
    std::vector<float> curve;
    void* host = nullptr;
    int calls = 0;
    // The host pointer is the catcher itself. It is recorded as well, so a test can confirm that
    // the unit passed on the pointer it was given.
    static void Callback(void* host, const float* values, unsigned long n) {
        CurveCatcher* self = static_cast<CurveCatcher*>(host);
        self->curve.assign(values, values + n);
        self->host = host;
        ++self->calls;
    }
};

using SBP::ParametricEQ::FrequencyGain;

// Makes a started equaliser and returns the first error of Create, SetUserSettings or Start, so a
// test of a refusal does not depend on which step refuses. With setPoints false no user settings
// are sent and the callback is not installed either, even when a catcher is given.
EResult MakePEQ(CTestUnit& unit, const std::vector<FrequencyGain>& points, int mode,
                CurveCatcher* catcher, const void* staticSettings = nullptr, size_t staticBytes = 0,
                bool setPoints = true) {
    TestUnitSetup s = SpectralSetup(eSBP_ParametricEQ, 1, 1);
    s.pStaticSettings = staticSettings;
    s.nStaticBytes = staticBytes;
    if (EResult r = unit.Create(s); r != eResult_NoError)
        return r;
    unit.Specs();
    if (setPoints) {
        // This struct is gone before Start is called, so Start has to work from what
        // SetUserSettings took over. The points themselves belong to the caller.
        SBP::ParametricEQ::UserSettings u;
        u.userGains = {points.size(), points.empty() ? nullptr : points.data()};
        u.eCurveMode = SBP::ParametricEQ::EEQCurveMode(mode);
        u.curveCallback = catcher != nullptr ? &CurveCatcher::Callback : nullptr;
        if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
            return r;
    }
    // The host pointer the callback receives.
    const_cast<SBPUnitSpecs&>(unit.Specs()).pHostData = catcher;
    // The callback runs within Start, so the host pointer has to be in the specs before this call.
    return unit.Start();
}

// Gain in dB of one curve bin. The curve has kN / 2 + 1 = 257 bins, 93.75 Hz apart, twice the
// spacing of the bins in the spectrum.
double CurvedB(const CurveCatcher& c, size_t bin) {
    return 20.0 * std::log10(double(c.curve[bin]));
}

TEST(ParametricEQ, FlatForEmptyAndFreshSettings) {
    // Pass 0 sends user settings with no points, pass 1 sends none at all. Both have to leave the
    // signal as it was.
    for (int fresh = 0; fresh < 2; ++fresh) {
        SCOPED_TRACE(fresh);
        CTestUnit unit;
        CurveCatcher catcher;
        ASSERT_EQ(MakePEQ(unit, {}, 0, &catcher, nullptr, 0, fresh == 0), eResult_NoError);
        std::mt19937 rng(3);
        RandomSpectrum(unit.Input(0), 2 * kN, rng);
        unit.Run();
        for (size_t k = 0; k <= kN; ++k) {
            // Just the magnitudes are compared, so a change of phase would not fail this test.
            const double ratio =
                std::abs(Bin(unit.Output(0), 2 * kN, k)) / std::abs(Bin(unit.Input(0), 2 * kN, k));
            ASSERT_NEAR(20 * std::log10(ratio), 0.0, 0.01) << k;
        }
    }
}

TEST(ParametricEQ, Refusals) {
    CLogCatcher log;
    struct Case {
        std::vector<FrequencyGain> points;
        const char* text;
    };
    // The repeated 1000 Hz has another point between its two entries, so comparing neighbours in
    // the order given would not find it.
    const Case cases[] = {
        {{{1000, 3}, {2000, 1}, {1000, -2}}, "frequency 1000.000000 appears more than once"},
        {{{0, 3}}, "0.000000 is not a valid frequency"},
        {{{500, 1}, {-20, 3}}, "-20.000000 is not a valid frequency"},
        {{{NAN, 3}}, "is not a valid frequency"},
        {{{500, NAN}}, "is not a valid gain"},
        {{{500, INFINITY}}, "is not a valid gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case, so a message left by an earlier case cannot satisfy the check.
        log.lines.clear();
        CTestUnit unit;
        EXPECT_EQ(MakePEQ(unit, c.points, 0, nullptr), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw(c.text));
    }
    std::vector<FrequencyGain> many;
    // 1025 points, one of them too many without static settings. They run from 10 Hz to 20490 Hz
    // in steps of 20 Hz, so each frequency is valid and distinct, and the count is the one thing
    // left to refuse. The same list passes once the static maximum is 2048.
    for (size_t i = 0; i < 1025; ++i)
        many.push_back({10.0f + 20.0f * float(i), 0.5f});
    {
        log.lines.clear();
        CTestUnit unit;
        EXPECT_EQ(MakePEQ(unit, many, 0, nullptr), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw("Too many points"));
    }
    {
        const SBP::ParametricEQ::StaticSettings s{{sizeof(s)}, 2048};
        CTestUnit unit;
        EXPECT_EQ(MakePEQ(unit, many, 0, nullptr, &s, sizeof(s)), eResult_NoError);
    }
    {
        // A maximum whose work sizes overflow is refused before anything is sized from it.
        const SBP::ParametricEQ::StaticSettings s{{sizeof(s)}, ~uint64_t(0) / 4};
        CTestUnit unit;
        EXPECT_EQ(MakePEQ(unit, {{1000, 1}}, 0, nullptr, &s, sizeof(s)), eResult_OutOfBounds);
        EXPECT_TRUE(log.Saw("Invalid setting member nMaxPoints"));
    }
}

TEST(ParametricEQ, CurveModesAndCallback) {
    // Points on bins 10, 20, 40 and 60 (93.75 Hz apart at 48 kHz with N 512).
    const std::vector<FrequencyGain> points = {
        {937.5f, 6.0f}, {3750.0f, 6.0f}, {1875.0f, -6.0f}, {5625.0f, 18.0f}};
    // The bins follow the order of the points, which is deliberately not ascending. The equaliser
    // has to sort out the order itself: 3750 / 93.75 = 40 comes before 1875 / 93.75 = 20.
    const size_t bins[] = {10, 40, 20, 60};
    double slopes[2];
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode);
        CTestUnit unit;
        CurveCatcher catcher;
        ASSERT_EQ(MakePEQ(unit, points, mode, &catcher), eResult_NoError);
        ASSERT_EQ(catcher.calls, 1);
        EXPECT_EQ(catcher.host, &catcher);
        ASSERT_EQ(catcher.curve.size(), kN / 2 + 1);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(catcher.curve[bins[i]], std::pow(10.0, points[i].fGain / 20.0), 1e-3);
        }
        if (mode == 1) {
            // Points 0 and 2 are a peak of +6 dB at bin 10 and a dip of -6 dB at bin 20.
            // Multiplying by the sign turns the dip into a peak, so one pair of comparisons shows
            // that neither neighbour goes beyond the point.
            for (size_t i : {0, 2}) {
                const size_t b = bins[i];
                const double sign = points[i].fGain > 0 ? 1 : -1;
                EXPECT_GE(sign * (CurvedB(catcher, b) - CurvedB(catcher, b - 1)), 0.0) << b;
                EXPECT_GE(sign * (CurvedB(catcher, b) - CurvedB(catcher, b + 1)), 0.0) << b;
            }
        }
        // Central difference around bin 40, in dB per bin. That point lies exactly on the line
        // between its neighbours, -6 + 20 × 0.6 = 6 dB, so the slope there is what tells the two
        // modes apart. It is kept for the comparison after the loop.
        slopes[mode] = (CurvedB(catcher, 41) - CurvedB(catcher, 39)) / 2;
        // Outside the points the curve returns to 0 dB at the ends.
        EXPECT_NEAR(CurvedB(catcher, 0), 0.0, 1.5);
        EXPECT_NEAR(CurvedB(catcher, kN / 2), 0.0, 0.01);
    }
    // The slope at bin 40: flat, or that of the line from bin 20 to bin 60 (0.6 dB a bin).
    EXPECT_LT(std::fabs(slopes[1]), 0.15);
    EXPECT_NEAR(slopes[0], 0.6, 0.1);
}

// Extreme but finite points (huge gains, nearly equal frequencies) keep a finite curve and a
// finite output: the curve is held within ±240 dB.
TEST(ParametricEQ, ExtremePointsStayFinite) {
    // The first two gains differ by 6e38, more than a float can hold, and 0.06 Hz between them
    // makes the slope steeper still. The frequencies remain distinct as floats, so they do not
    // count as duplicates.
    const std::vector<FrequencyGain> points = {
        {1000.0f, 3e38f}, {1000.06f, -3e38f}, {1000.12f, 1e4f}, {9000.0f, -50.0f}};
    CTestUnit unit;
    CurveCatcher catcher;
    ASSERT_EQ(MakePEQ(unit, points, 0, &catcher), eResult_NoError);
    for (float v : catcher.curve)
        ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << v;
    std::mt19937 rng(9);
    RandomSpectrum(unit.Input(0), 2 * kN, rng);
    unit.Run();
    for (size_t i = 0; i < 2 * kN; ++i)
        ASSERT_TRUE(std::isfinite(unit.Output(0)[i])) << i;
    // Clarity likewise caps its gains.
    const SBP::Clarity::UserSettings loud{200.0f, 8000.0f, 1e30f, -1e30f};
    CTestUnit clarity;
    ASSERT_EQ(clarity.Create(SpectralSetup(eSBP_Clarity, 1, 1)), eResult_NoError);
    ASSERT_EQ(clarity.SetUserSettings(&loud, sizeof(loud)), eResult_NoError);
    ASSERT_EQ(clarity.Start(), eResult_NoError);
    RandomSpectrum(clarity.Input(0), 2 * kN, rng);
    clarity.Run();
    for (size_t i = 0; i < 2 * kN; ++i)
        ASSERT_TRUE(std::isfinite(clarity.Output(0)[i])) << i;
}

// A tone through forward FFT, equaliser and inverse FFT, measured after the first blocks.
double ToneGaindB(const std::vector<FrequencyGain>& points, double freq) {
    CTestUnit fwd, peq, inv;
    // The transform kinds are given by number. Kind 4 turns samples into a spectrum and so has
    // output width 2, while kind 5 goes back and has input width 2.
    TestUnitSetup f = UnitSetup(ESignalBlockProcessor(4), 1, 1, kN);
    f.nOutWidth = 2;
    TestUnitSetup r = UnitSetup(ESignalBlockProcessor(5), 1, 1, kN);
    r.nInWidth = 2;
    if (fwd.Create(f) != eResult_NoError || inv.Create(r) != eResult_NoError ||
        fwd.Start() != eResult_NoError || inv.Start() != eResult_NoError ||
        MakePEQ(peq, points, 0, nullptr) != eResult_NoError) {
        // NAN makes EXPECT_NEAR fail in the callers, so a unit that could not be set up cannot
        // pass for a measurement.
        return NAN;
    }
    std::vector<float> out;
    const size_t blocks = 8;
    for (size_t b = 0; b < blocks; ++b) {
        // The start frame b × kN continues the tone's phase from the block before. A restart in
        // each block would spread the tone over other frequencies and spoil the measured level.
        FillTone(fwd.Input(0), kN, b * kN, freq, 48000, 0.5);
        fwd.Run();
        std::memcpy(peq.Input(0), fwd.Output(0), 2 * kN * sizeof(float));
        peq.Run();
        std::memcpy(inv.Input(0), peq.Output(0), 2 * kN * sizeof(float));
        inv.Run();
        out.insert(out.end(), inv.Output(0), inv.Output(0) + kN);
    }
    // The first four blocks are skipped to let the chain settle. A sine of amplitude 0.5 has an
    // RMS level of -9.03 dB, and subtracting that leaves the gain: a reading of -3.03 dB means +6
    // dB.
    const size_t from = 4 * kN, n = 4 * kN;
    return RmsDB(out.data() + from, n) - 20 * std::log10(0.5 / std::sqrt(2.0));
}

TEST(ParametricEQ, ToneFollowsTheCurve) {
    const std::vector<FrequencyGain> points = {
        {250, -4}, {1000, 6}, {3000, -6}, {8000, 3}, {14000, -2}};
    // All the points are active for each tone, so the neighbours' influence is part of what the
    // 0.5 dB tolerance has to cover.
    for (const FrequencyGain& p : points) {
        SCOPED_TRACE(p.fFrequency);
        EXPECT_NEAR(ToneGaindB(points, p.fFrequency), p.fGain, 0.5);
    }
}

// Between the bins the filter follows its own curve too: a tone anywhere gets the gain of the
// handed-back curve (interpolated between its bins) within 0.2 dB.
TEST(ParametricEQ, ToneBetweenBinsFollowsTheHandedBackCurve) {
    const std::vector<std::vector<FrequencyGain>> designs = {
        {{1000, 6}}, {{250, -4}, {1000, 6}, {3000, -6}, {8000, 3}, {14000, -2}}};
    for (const auto& points : designs) {
        CTestUnit unit;
        CurveCatcher catcher;
        ASSERT_EQ(MakePEQ(unit, points, 0, &catcher), eResult_NoError);
        const double binHz = 48000.0 / double(kN);
        for (double freq : {200.0, 250.0, 500.0, 700.0, 1000.0, 1700.0, 2000.0, 4000.0, 9100.0}) {
            // Position of the tone on the curve in bins. 1000 Hz is at 10.67, so k is 10 and t is
            // 0.67, and the expected gain is a third of bin 10 plus two thirds of bin 11, taken in
            // dB.
            const double at = freq / binHz;
            const size_t k = size_t(at);
            const double t = at - double(k);
            const double expected = (1 - t) * CurvedB(catcher, k) + t * CurvedB(catcher, k + 1);
            const double got = ToneGaindB(points, freq);
            std::printf("peq %zu points, %7.1f Hz: curve %+6.2f dB, tone %+6.2f dB\n",
                        points.size(), freq, expected, got);
            EXPECT_NEAR(got, expected, 0.2) << freq << " Hz";
        }
    }
}

TEST(ParametricEQ, GainCurveOutlivesTheWorkBuffer) {
    const std::vector<FrequencyGain> points = {{1000, 6}, {5000, -9}};
    CTestUnit unit;
    CurveCatcher catcher;
    ASSERT_EQ(MakePEQ(unit, points, 0, &catcher), eResult_NoError);
    // Reads the curve held in the unit's settings afresh on each call, so it shows the present
    // content of that memory and not an earlier copy.
    auto curve = [&unit]() {
        const auto* u =
            static_cast<const SBP::ParametricEQ::UserSettings*>(unit.Handler().GetRWPtr());
        return std::vector<float>(u->gainCurve.pItems, u->gainCurve.pItems + u->gainCurve.nItems);
    };
    ASSERT_EQ(curve(), catcher.curve);
    std::mt19937 rng(5);
    for (int b = 0; b < 10; ++b) {
        RandomSpectrum(unit.Input(0), 2 * kN, rng);
        unit.State(0) = CBufferState{0, 0};  // adding: the product goes through the work buffer
        unit.Run();
        // Overwrites the whole work buffer with a non-zero pattern. If the stored curve still
        // pointed into it, the comparison after the loop would see the pattern in place of the
        // gains.
        std::memset(unit.WorkBuffer().GetPtr(), 0x5A, unit.WorkBuffer().GetCapacity());
    }
    EXPECT_EQ(curve(), catcher.curve);
    // A second Start must again leave a curve that does not depend on the work buffer.
    ASSERT_EQ(unit.Start(), eResult_NoError);
    std::memset(unit.WorkBuffer().GetPtr(), 0x5A, unit.WorkBuffer().GetCapacity());
    EXPECT_EQ(curve(), catcher.curve);
}

// ---------------------------------------------------------------------------------------------
// Clarity

std::vector<float> ClarityGains(const SBP::Clarity::UserSettings* u) {
    // A null u keeps the default settings. Any failure returns an empty vector, which is why the
    // callers check the size before they index.
    CTestUnit unit;
    if (unit.Create(SpectralSetup(eSBP_Clarity, 1, 1)) != eResult_NoError ||
        (u != nullptr && unit.SetUserSettings(u, sizeof(*u)) != eResult_NoError) ||
        unit.Start() != eResult_NoError) {
        return {};
    }
    // With each float at 1, the real part of each bin from 0 to kN is 1, so the real part of the
    // output is the gain itself and no division is needed.
    for (size_t i = 0; i < 2 * kN; ++i)
        unit.Input(0)[i] = 1.0f;
    unit.Run();
    std::vector<float> g(kN + 1);
    for (size_t k = 0; k <= kN; ++k)
        g[k] = float(Bin(unit.Output(0), 2 * kN, k).real());
    return g;
}

TEST(Clarity, DefaultCurve) {
    const std::vector<float> g = ClarityGains(nullptr);
    ASSERT_EQ(g.size(), kN + 1);
    // Bin 4 is at 187.5 Hz and bin 5 at 234.4 Hz, so the boosted band starts between them. At the
    // top it ends between bin 170 at 7968.75 Hz and bin 171 at 8015.6 Hz. Outside the band the
    // gain must be exactly 1, and within it the gain rises from bin to bin.
    for (size_t k = 0; k <= 4; ++k)
        EXPECT_EQ(g[k], 1.0f) << k;
    for (size_t k = 171; k <= kN; ++k)
        EXPECT_EQ(g[k], 1.0f) << k;
    EXPECT_NEAR(20 * std::log10(g[5]), 6.26, 0.01);
    EXPECT_NEAR(20 * std::log10(g[170]), 11.99, 0.01);
    for (size_t k = 6; k <= 170; ++k)
        EXPECT_GT(g[k], g[k - 1]) << k;
}

TEST(Clarity, EqualCutoffsGiveTheVoiceGainOnTheirBin) {
    // 1500 / 46.875 is exactly bin 32, so the band is a single bin wide. A gain interpolated over
    // a band of zero width would divide by zero, hence the check that the values are finite.
    const SBP::Clarity::UserSettings u{1500.0f, 1500.0f, 6.0f, 6.0f};
    const std::vector<float> g = ClarityGains(&u);
    ASSERT_EQ(g.size(), kN + 1);
    for (size_t k = 0; k <= kN; ++k) {
        ASSERT_TRUE(std::isfinite(g[k])) << k;
        if (k != 32) {
            EXPECT_EQ(g[k], 1.0f) << k;
        }
    }
    EXPECT_NEAR(20 * std::log10(g[32]), 6.0, 1e-4);
}

TEST(Clarity, Refusals) {
    CLogCatcher log;
    struct Case {
        SBP::Clarity::UserSettings u;
        const char* text;
    };
    // A lower cut-off above the upper one is refused, while equal ones are allowed, as the test
    // before this shows.
    const Case cases[] = {
        {{0, 8000, 6, 6}, "Invalid cut-off frequency"},
        {{-5, 8000, 6, 6}, "Invalid cut-off frequency"},
        {{9000, 8000, 6, 6}, "Invalid cut-off frequency"},
        {{NAN, 8000, 6, 6}, "Invalid cut-off frequency"},
        {{200, NAN, 6, 6}, "Invalid cut-off frequency"},
        {{200, 8000, NAN, 6}, "Invalid gain"},
        {{200, 8000, 6, INFINITY}, "Invalid gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.lines.clear();
        CTestUnit unit;
        ASSERT_EQ(unit.Create(SpectralSetup(eSBP_Clarity, 1, 1)), eResult_NoError);
        // Clarity takes these values here without complaint and judges them at Start, so success
        // from SetUserSettings does not mean that they are usable.
        ASSERT_EQ(unit.SetUserSettings(&c.u, sizeof(c.u)), eResult_NoError);
        EXPECT_EQ(unit.Start(), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw(c.text));
    }
}

// ---------------------------------------------------------------------------------------------
// ClickSuppressor

TEST(ClickSuppressor, FadeLengthAndBlockSizes) {
    struct Case {
        unsigned long rate;
        float fadeSeconds;  // 0: no static settings
        size_t fade;
    };
    // The default fade is 5 ms: 240 frames at 48 kHz and 40 at 8 kHz. At 1 kHz it would be 5
    // frames and is raised to 16. The 0.05 s case would be 2400 frames and is cut to 1024, half of
    // the 2048-frame block, while 0.002 s fits as it is with 96.
    for (const Case c : {Case{48000, 0, 240}, Case{8000, 0, 40}, Case{1000, 0, 16},
                         Case{48000, 0.05f, 1024}, Case{48000, 0.002f, 96}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.fadeSeconds);
        SBP::ClickSuppressor::StaticSettings s{{sizeof(s)}, {}};
        s.fadeTime.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(c.fadeSeconds));
        SBPUnitSpecs specs{};
        // The specs point to this holder and the holder is built from s, so both have to live
        // until the fade length has been asked for.
        CSBPStaticSettings holder(&s, sizeof(s));
        specs.pStaticSettings = c.fadeSeconds > 0 ? &holder : nullptr;
        // The second value is the base-2 logarithm of the block size, 2^11 = 2048, and has to
        // agree with it.
        specs.audioSpecs = {2048, 11, c.rate};
        EXPECT_EQ(SBP::ClickSuppressor::CProcessor::GetNumFadeFrames(specs), c.fade);
    }
    CLogCatcher log;
    for (unsigned long frames : {256ul, 512ul}) {
        CTestUnit unit;
        ASSERT_EQ(unit.Create(UnitSetup(eSBP_ClickSuppressor, 2, 2, frames)), eResult_NoError);
        EXPECT_EQ(unit.Start(), frames == 256 ? eResult_InvalidParameter : eResult_NoError);
    }
    EXPECT_TRUE(log.Saw("Click suppressor does not support such block size"));
}

TEST(ClickSuppressor, DelaysByTheFadeLength) {
    CTestUnit unit;
    ASSERT_EQ(unit.Create(UnitSetup(eSBP_ClickSuppressor, 2, 2, kN)), eResult_NoError);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    // The default fade at 48 kHz, as in the table of the test above.
    const size_t f = 240;
    std::vector<float> in[2], out[2];
    for (size_t b = 0; b < 4; ++b) {
        for (size_t k = 0; k < 2; ++k) {
            // Channel 1 carries twice the ramp of channel 0, so swapped channels would show up as
            // well as a wrong delay. The values stay below 4100, small enough for a float to hold
            // exactly.
            for (size_t i = 0; i < kN; ++i)
                unit.Input(k)[i] = float(k + 1) * (1.0f + float(b * kN + i));
            in[k].insert(in[k].end(), unit.Input(k), unit.Input(k) + kN);
        }
        unit.Run();
        for (size_t k = 0; k < 2; ++k)
            out[k].insert(out[k].end(), unit.Output(k), unit.Output(k) + kN);
    }
    for (size_t k = 0; k < 2; ++k) {
        for (size_t i = 0; i < f; ++i)
            ASSERT_EQ(out[k][i], 0.0f);  // the first block: no fade, a silent history
        // The index runs over the joined blocks, so the first 240 frames of a block are checked
        // against the end of the one before.
        for (size_t i = f; i < out[k].size(); ++i)
            ASSERT_EQ(out[k][i], in[k][i - f]) << k << " " << i;
    }
}

// Drives the processor directly so that its memory survives changes of the unit's channels.
struct ClickRig {
    const ASignalBlockProcessor* p = nullptr;
    ChanMask mask;
    StreamCounters counters{};
    SBP::ClickSuppressor::UnitInstanceData inst{};
    std::vector<float> block;
    std::vector<std::vector<float>> ins, outs;
    std::vector<float*> inPtrs, outPtrs;
    std::vector<CBufferState> states;
    std::vector<CBufferState*> statePtrs;
    SBPCallData call{};

    ClickRig() {
        ASignalBlockProcessor::GetSBP(eSBP_ClickSuppressor, p);
        call.audioSpecs = {kN, 9, 48000};
        // Allocated once and never cleared by Layout, so the histories of the channels survive a
        // change of mask. That is what the cross-fade test depends on.
        block.assign(264 * 240, 0.0f);
    }
    // Gives the processor a new set of channels in the order a change needs: fill the call,
    // validate it, initialise, then note the counters. The local buffers are rebuilt, while inst
    // and block are kept.
    void Layout(ChanMask m) {
        // The call keeps a pointer to the mask, so it has to point to this member and not to the
        // argument, which ends with the function.
        mask = m;
        call.nInChans = call.nOutChans = m.count();
        call.nInWidth = call.nOutWidth = 1;
        call.pInChanMask = call.pOutChanMask = &mask;
        call.pUnitInstance = &inst;
        call.pBlockInstance = block.data();
        call.pStreamCounters = &counters;
        call.pGain = SBPCallData::UNIT_GAIN_REF;
        ins.assign(call.nInChans, std::vector<float>(kN));
        outs.assign(call.nInChans, std::vector<float>(kN));
        // The pointer lists are refilled after the buffers have been assigned, since assigning may
        // move them and would leave the old pointers dangling.
        inPtrs.clear();
        outPtrs.clear();
        for (size_t k = 0; k < call.nInChans; ++k) {
            inPtrs.push_back(ins[k].data());
            outPtrs.push_back(outs[k].data());
        }
        states.assign(call.nInChans, CBufferState{1, 0});
        statePtrs.clear();
        for (CBufferState& s : states)
            statePtrs.push_back(&s);
        call.in.apChans = inPtrs.data();
        call.out.apChans = outPtrs.data();
        call.apBufferStates = statePtrs.data();
        ASSERT_EQ(p->ValidateSpecs(call), eResult_NoError);
        p->Initialize(call);
        // After this the counters equal their values at the change. Run advances them once Process
        // is done, so just the first block after a Layout is processed with them equal.
        counters.nBlocksAtChange = counters.nBlocks;
        counters.nFramesAtChange = counters.nFrames;
    }
    // Every system channel s carries the constant s + 1.
    void Run() {
        // Local channels are the set bits of the mask in ascending order. With mask 0b110, local 0
        // carries system channel 1 with value 2, and local 1 carries system channel 2 with value
        // 3.
        size_t local = 0;
        for (size_t s = 0; s < 64; ++s) {
            if (mask.test(s)) {
                for (float& x : ins[local])
                    x = float(s + 1);
                ++local;
            }
        }
        for (CBufferState& s : states)
            s = CBufferState{1, 0};
        p->Process(call);
        counters.nFrames += kN;
        ++counters.nBlocks;
    }
};

TEST(ClickSuppressor, CrossFadesPerSystemChannel) {
    const size_t f = 240;
    ClickRig rig;
    // Two blocks with channels 0 and 1 fill their histories with 1 and 2, so that the change of
    // layout below has tails to fade out.
    rig.Layout(ChanMask(0b011));
    rig.Run();
    rig.Run();
    EXPECT_EQ(rig.outs[0][kN - 1], 1.0f);
    EXPECT_EQ(rig.outs[1][0], 2.0f);
    // Channel 0 leaves, channel 1 stays (now local 0), channel 2 joins.
    rig.Layout(ChanMask(0b110));
    rig.Run();
    // The first 480 floats of the processor's memory are the fade weights: 240 going from 1 down
    // to 0, then 240 going from 0 up to 1. The test scales its constants by the very weights the
    // processor uses.
    const float* w = rig.block.data();
    for (size_t i = 0; i < f; ++i) {
        ASSERT_FLOAT_EQ(rig.outs[0][i], 2.0f * w[i]) << i;  // its own tail fades out
        ASSERT_FLOAT_EQ(rig.outs[0][f + i], 2.0f * w[f + i]) << i;
        ASSERT_EQ(rig.outs[1][i], 0.0f) << i;  // a joining speaker starts silent
        ASSERT_FLOAT_EQ(rig.outs[1][f + i], 3.0f * w[f + i]) << i;
    }
    EXPECT_NEAR(w[0], 1.0f, 1e-6f);
    EXPECT_NEAR(w[f], 0.0f, 1e-6f);
    // The two halves are complementary: the last weight of the fade-out and the last weight of the
    // fade-in add up to 1.
    EXPECT_NEAR(w[f - 1] + w[2 * f - 1], 1.0f, 1e-5f);
    // The two fades end after 480 frames, and the rest of the block is the delayed signal at full
    // level.
    EXPECT_EQ(rig.outs[0][2 * f], 2.0f);
    // The next block is plain delay again.
    rig.Run();
    EXPECT_EQ(rig.outs[1][0], 3.0f);
    // Channel 0 returns: its history was zeroed when it left.
    rig.Layout(ChanMask(0b111));
    rig.Run();
    for (size_t i = 0; i < f; ++i)
        ASSERT_EQ(rig.outs[0][i], 0.0f) << i;
    // System channel 1 is local 1 again. Its history must have followed the system channel and not
    // the local index, so its tail starts at 2 × w[0], which is 2.
    EXPECT_FLOAT_EQ(rig.outs[1][0], 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Upmix

struct UpMixRun {
    CTestUnit unit;
    // The user settings are those of UpMix8FromAny and the static ones those of UpMix3From2, so a
    // caller passes at most the kind that fits its block. Errors from any step come back to the
    // caller.
    EResult Make(ESignalBlockProcessor kind, size_t ins, size_t outs,
                 const SBP::UpMix8FromAny::UserSettings* u = nullptr, bool centerFirst = false) {
        TestUnitSetup s = SpectralSetup(kind, ins, outs);
        const SBP::UpMix3From2::StaticSettings st{{sizeof(st)}, 1};
        if (centerFirst) {
            s.pStaticSettings = &st;
            s.nStaticBytes = sizeof(st);
        }
        if (EResult r = unit.Create(s); r != eResult_NoError)
            return r;
        if (u != nullptr)
            if (EResult r = unit.SetUserSettings(u, sizeof(*u)); r != eResult_NoError)
                return r;
        return unit.Start();
    }
    // Inputs from `fill(channel, spectrum)`, blocks times.
    template <typename Fill>
    void Run(size_t blocks, Fill fill, bool bypass = false) {
        // Channels are filled in ascending order, and the callers' lambdas rely on it: they draw
        // new noise for channel 0 and reuse it for channel 1. Afterwards the outputs belong to the
        // last block.
        for (size_t b = 0; b < blocks; ++b) {
            for (size_t k = 0; k < unit.Specs().nInChans; ++k)
                fill(k, unit.Input(k));
            unit.Run(bypass);
        }
    }
    const float* Out(size_t k) { return unit.Output(k); }
};

// Energy of a relative to ref in dB. The tiny addition keeps the logarithm finite for a silent a,
// which then reads far below -200 dB. The reference must not be silent itself.
double LevelRatiodB(const float* a, const float* ref, size_t n) {
    double ea = 0, er = 0;
    for (size_t i = 0; i < n; ++i) {
        ea += double(a[i]) * a[i];
        er += double(ref[i]) * ref[i];
    }
    return 10 * std::log10((ea + 1e-30) / er);
}

TEST(UpMix, MonoInStereoGoesToTheCentre) {
    std::mt19937 rng(11);
    std::vector<float> x(2 * kN);
    // Both channels get the same spectrum, new for each block. After Run, x still holds the last
    // block's spectrum, which is the one that the outputs are compared with.
    auto mono = [&](size_t k, float* p) {
        if (k == 0)
            RandomSpectrum(x.data(), 2 * kN, rng);
        std::memcpy(p, x.data(), 2 * kN * sizeof(float));
    };
    {
        UpMixRun r;
        ASSERT_EQ(r.Make(eSBP_UpMix3From2, 2, 3), eResult_NoError);
        // Twenty blocks give the smoothed estimates time to settle before the last one is judged.
        // Two equal inputs x then become a centre of √2 × x, which has the same power as the two
        // together.
        r.Run(20, mono);
        EXPECT_LT(MaxAbsDiff(r.Out(2), x.data(), 2 * kN, 1.41421356f), 1e-4);
        EXPECT_LT(LevelRatiodB(r.Out(0), x.data(), 2 * kN), -40);
        EXPECT_LT(LevelRatiodB(r.Out(1), x.data(), 2 * kN), -40);
    }
    {
        UpMixRun r;
        ASSERT_EQ(r.Make(eSBP_UpMix8FromAny, 2, 8), eResult_NoError);
        r.Run(20, mono);
        for (size_t k : {0, 1, 4, 5, 6, 7})
            EXPECT_LT(LevelRatiodB(r.Out(k), x.data(), 2 * kN), -40) << k;
        // The low-frequency output holds bins 0 to 3 of the centre, the centre the rest.
        for (size_t b = 0; b <= kN; ++b) {
            const std::complex<double> c = 1.41421356 * Bin(x.data(), 2 * kN, b);
            const std::complex<double> lf = Bin(r.Out(3), 2 * kN, b);
            const std::complex<double> ce = Bin(r.Out(2), 2 * kN, b);
            // The two outputs have to split the centre without overlap: each bin is complete in
            // one of them and zero in the other.
            ASSERT_LT(std::abs(lf - (b <= 3 ? c : 0.0)), 1e-4) << b;
            ASSERT_LT(std::abs(ce - (b <= 3 ? 0.0 : c)), 1e-4) << b;
        }
    }
}

TEST(UpMix, LeftOnlyAndOppositeInputs) {
    std::mt19937 rng(12);
    std::vector<float> x(2 * kN);
    struct Case {
        float right;  // right = right × left
        ESignalBlockProcessor kind;
    };
    for (const Case c : {Case{0.0f, eSBP_UpMix3From2}, Case{0.0f, eSBP_UpMix8FromAny},
                         Case{-1.0f, eSBP_UpMix3From2}, Case{-1.0f, eSBP_UpMix8FromAny},
                         Case{-0.5f, eSBP_UpMix3From2}, Case{-0.5f, eSBP_UpMix8FromAny}}) {
        SCOPED_TRACE(testing::Message() << c.right << " " << c.kind);
        UpMixRun r;
        const bool eight = c.kind == eSBP_UpMix8FromAny;
        // An fCoef of 0 turns the ambience off, so the rear outputs must be silent when the inputs
        // oppose each other. The left-only case keeps the default settings and has to reach the
        // same silence by itself.
        const SBP::UpMix8FromAny::UserSettings noAmbience{0.0f, 0.05f, 0.05f, 125};
        ASSERT_EQ(r.Make(c.kind, 2, eight ? 8 : 3, eight && c.right < 0 ? &noAmbience : nullptr),
                  eResult_NoError);
        r.Run(10, [&](size_t k, float* p) {
            if (k == 0)
                RandomSpectrum(x.data(), 2 * kN, rng);
            for (size_t i = 0; i < 2 * kN; ++i)
                p[i] = k == 0 ? x[i] : c.right * x[i];
        });
        const float* centre = r.Out(2);
        const float* lfe = eight ? r.Out(3) : nullptr;
        // The three-channel block lets the centre go negative here. Half of the left spectrum,
        // -0.5 x, is taken off each front, so left becomes x + 0.5 x = 1.5 x and right -0.5 x +
        // 0.5 x = 0. The eight-channel block has no such case and goes on to the checks for an
        // empty centre below.
        if (c.right == -0.5f && !eight) {
            // Pd / Ps = 9: gain -√2 on the sum 0.5 x; the fronts get it back inverted.
            EXPECT_LT(MaxAbsDiff(centre, x.data(), 2 * kN, -0.70710677f), 1e-4);
            EXPECT_LT(MaxAbsDiff(r.Out(0), x.data(), 2 * kN, 1.5f), 1e-4);
            EXPECT_LT(MaxAbsDiff(r.Out(1), x.data(), 2 * kN, 0.0f), 1e-4);
            continue;
        }
        for (size_t i = 0; i < 2 * kN; ++i) {
            ASSERT_NEAR(centre[i], 0.0f, 1e-4f) << i;
            if (lfe != nullptr) {
                ASSERT_NEAR(lfe[i], 0.0f, 1e-4f) << i;
            }
        }
        // With nothing in the centre, the fronts have to be the inputs unchanged.
        EXPECT_LT(MaxAbsDiff(r.Out(0), x.data(), 2 * kN), 1e-4);
        EXPECT_LT(MaxAbsDiff(r.Out(1), x.data(), 2 * kN, c.right), 1e-4);
        if (eight) {
            for (size_t k = 4; k < 8; ++k)
                EXPECT_LT(LevelRatiodB(r.Out(k), x.data(), 2 * kN), -60) << k;
        }
    }
}

TEST(UpMix, MultichannelInputs) {
    std::mt19937 rng(13);
    for (size_t ins : {6u, 8u}) {
        SCOPED_TRACE(ins);
        UpMixRun r;
        ASSERT_EQ(r.Make(eSBP_UpMix8FromAny, ins, 8), eResult_NoError);
        std::vector<std::vector<float>> x(ins, std::vector<float>(2 * kN));
        // One block is enough, as inputs of 6 or 8 channels are passed on with fixed gains and
        // nothing has to settle.
        r.Run(1, [&](size_t k, float* p) {
            RandomSpectrum(x[k].data(), 2 * kN, rng);
            std::memcpy(p, x[k].data(), 2 * kN * sizeof(float));
        });
        // Source input of each output for six channels. Inputs 4 and 5 each feed two outputs at
        // half the amplitude, so output 6 is 0.5 × input 4. The difference has to be exactly 0.
        const size_t from6[8] = {0, 1, 2, 3, 4, 5, 4, 5};
        for (size_t k = 0; k < 8; ++k) {
            const size_t src = ins == 8 ? k : from6[k];
            const float scale = ins == 6 && k >= 4 ? 0.5f : 1.0f;
            EXPECT_EQ(MaxAbsDiff(r.Out(k), x[src].data(), 2 * kN, scale), 0.0) << k;
        }
    }
}

TEST(UpMix, SettingsAndAmbience) {
    CLogCatcher log;
    struct Case {
        SBP::UpMix8FromAny::UserSettings u;
        const char* text;
    };
    const Case cases[] = {
        {{1.5f, 0.05f, 0.05f, 125}, "Coef exceeds the min-maximal value 1.500000"},
        {{-0.1f, 0.05f, 0.05f, 125}, "Coef exceeds the min-maximal value -0.100000"},
        {{NAN, 0.05f, 0.05f, 125}, "Coef exceeds the min-maximal value"},
        {{1.0f, -1.0f, 0.05f, 125}, "Ambient Smooth duration cannot be negative (-1.000000)"},
        {{1.0f, NAN, 0.05f, 125}, "Ambient Smooth duration cannot be negative"},
        {{1.0f, 0.05f, -2.0f, 125}, "CenterSmooth duration cannot be negative (-2.000000)"},
        {{1.0f, 0.05f, INFINITY, 125}, "CenterSmooth duration cannot be negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.lines.clear();
        UpMixRun r;
        EXPECT_EQ(r.Make(eSBP_UpMix8FromAny, 2, 8, &c.u), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw(c.text));
    }
    // Partly correlated stereo: ambience only when fCoef is above 0.
    std::mt19937 rng(14);
    std::vector<float> a(2 * kN), b(2 * kN);
    // Left is a + 0.3 b and right is 0.5 a - b, with both spectra drawn at channel 0, so the sides
    // share some content but neither follows from the other.
    auto stereo = [&](size_t k, float* p) {
        if (k == 0) {
            RandomSpectrum(a.data(), 2 * kN, rng);
            RandomSpectrum(b.data(), 2 * kN, rng);
        }
        for (size_t i = 0; i < 2 * kN; ++i)
            p[i] = k == 0 ? a[i] + 0.3f * b[i] : 0.5f * a[i] - b[i];
    };
    for (float coef : {0.0f, 1.0f}) {
        const SBP::UpMix8FromAny::UserSettings u{coef, 0.05f, 0.05f, 125};
        UpMixRun r;
        ASSERT_EQ(r.Make(eSBP_UpMix8FromAny, 2, 8, &u), eResult_NoError);
        r.Run(10, stereo);
        // Output 4 is one of the rear outputs. Below -200 dB means it is practically zero, not
        // just quiet.
        const double back = LevelRatiodB(r.Out(4), a.data(), 2 * kN);
        if (coef == 0)
            EXPECT_LT(back, -200);
        else
            EXPECT_GT(back, -20);
    }
    // Without smoothing the centre follows each block: mono, then left only.
    for (float smooth : {0.0f, 0.05f}) {
        const SBP::UpMix8FromAny::UserSettings u{0.0f, smooth, smooth, 125};
        UpMixRun r;
        ASSERT_EQ(r.Make(eSBP_UpMix8FromAny, 2, 8, &u), eResult_NoError);
        // Each channel draws its own noise in these ten blocks, so the estimates settle on two
        // unrelated sides before the left-only block arrives.
        r.Run(10, [&](size_t, float* p) { RandomSpectrum(p, 2 * kN, rng); });
        std::vector<float> x(2 * kN);
        r.Run(1, [&](size_t k, float* p) {
            if (k == 0)
                RandomSpectrum(x.data(), 2 * kN, rng);
            for (size_t i = 0; i < 2 * kN; ++i)
                p[i] = k == 0 ? x[i] : 0.0f;
        });
        // With no smoothing the left-only block is judged by itself and its centre is empty. At
        // 0.05 s, several blocks of 10.7 ms, the earlier estimate still lets part of the left
        // through.
        const double centre = LevelRatiodB(r.Out(2), x.data(), 2 * kN);
        if (smooth == 0)
            EXPECT_LT(centre, -60);
        else
            EXPECT_GT(centre, -30);
    }
}

TEST(UpMix, CentreFirstAndBypass) {
    std::mt19937 rng(15);
    std::vector<float> x(2 * kN), y(2 * kN);
    auto fill = [&](size_t k, float* p) {
        if (k == 0) {
            RandomSpectrum(x.data(), 2 * kN, rng);
            RandomSpectrum(y.data(), 2 * kN, rng, 0.1f);
        }
        // Mostly mono: the sides share x and differ by the ten times smaller y, so a strong centre
        // is expected.
        for (size_t i = 0; i < 2 * kN; ++i)
            p[i] = k == 0 ? x[i] + y[i] : x[i] - y[i];
    };
    UpMixRun first, plain;
    ASSERT_EQ(first.Make(eSBP_UpMix3From2, 2, 3, nullptr, true), eResult_NoError);
    ASSERT_EQ(plain.Make(eSBP_UpMix3From2, 2, 3), eResult_NoError);
    // Saving the generator and restoring it before the second run gives both units the same noise,
    // without which their outputs could not be compared exactly.
    std::mt19937 same = rng;
    first.Run(3, fill);
    rng = same;
    plain.Run(3, fill);
    // Centre first moves the centre to output 0 and the fronts to 1 and 2. The values themselves
    // must not change.
    EXPECT_EQ(MaxAbsDiff(first.Out(0), plain.Out(2), 2 * kN), 0.0);
    EXPECT_EQ(MaxAbsDiff(first.Out(1), plain.Out(0), 2 * kN), 0.0);
    EXPECT_EQ(MaxAbsDiff(first.Out(2), plain.Out(1), 2 * kN), 0.0);
    // Rules out that the comparisons above passed because the centre was silent in both units.
    EXPECT_GT(LevelRatiodB(plain.Out(2), x.data(), 2 * kN), -10);

    // Old content in the centre output. Bypass has to replace it with zeros while the fronts are
    // copied bit for bit.
    for (size_t i = 0; i < 2 * kN; ++i)
        plain.unit.Output(2)[i] = 5.0f;
    plain.Run(1, fill, true);
    // The left input is x + y with y within ±0.1, so it stays within 0.11 of x.
    EXPECT_LT(MaxAbsDiff(plain.Out(0), x.data(), 2 * kN), 0.11);
    for (size_t i = 0; i < 2 * kN; ++i) {
        ASSERT_EQ(plain.Out(2)[i], 0.0f);
        ASSERT_EQ(plain.Out(0)[i], plain.unit.Input(0)[i]);
        ASSERT_EQ(plain.Out(1)[i], plain.unit.Input(1)[i]);
    }
}

}  // namespace spectral_blocks_test
