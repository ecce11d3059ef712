/*
 * Checks the VirtualBassBoost and VBBCompressor blocks against formulas worked out in double
 * precision, and checks which settings they refuse. The signal tests build a CTestUnit through
 * MakeVB, fill its input, call Run and compare or inspect the output. The compressor's reference
 * carries state from block to block, so it has to see the same blocks in the same order as the
 * unit. The refusal checks call Validate on the settings directly and look for the expected text
 * in the log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mac/engine/blocks/VirtualBassBlocks.h"
#include "mac/engine/blocks/tests/BlockSignals.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace virtual_bass_blocks_test {

// Block length in frames. The compressor's reference works on frames of twice this length.
constexpr size_t kN = 64;

// Sets the user settings before Start, so it is Start that validates them against the layout. The
// settings are passed as raw bytes, and the first error is returned.
template <typename Settings>
EResult MakeVB(CTestUnit& unit, ESignalBlockProcessor kind, const Settings& u, size_t chans,
               float gain = 1.0f) {
    TestUnitSetup s = UnitSetup(kind, chans, chans, kN);
    s.gain = gain;
    if (EResult r = unit.Create(s); r != eResult_NoError)
        return r;
    if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
        return r;
    return unit.Start();
}

// With zero input only the polynomial's constant term is left. For a = 1 and b = 1.5 it is (1 -
// 2/3) / (3/2 - 2/3) = 0.4, which is then scaled by the gain.
TEST(VirtualBassBoost, SilenceGainsAndStates) {
    for (float gain : {1.0f, 0.5f, 0.0f}) {
        for (int add = 0; add < 2; ++add) {
            SCOPED_TRACE(testing::Message() << gain << " " << add);
            CTestUnit unit;
            ASSERT_EQ(
                MakeVB(unit, eSBP_VirtualBassBoost, SBP::VirtualBassBoost::UserSettings{}, 1, gain),
                eResult_NoError);
            std::memset(unit.Input(0), 0, kN * sizeof(float));
            // A known old content tells the two states apart: at gain 0.5, overwriting gives 0.2
            // and adding gives 3.2.
            for (size_t i = 0; i < kN; ++i)
                unit.Output(0)[i] = 3.0f;
            // Has to be set before each Run, which puts the state back to overwrite when it ends.
            unit.State(0) = CBufferState{uint8_t(add ? 0 : 1), 0};
            unit.Run();
            for (size_t i = 0; i < kN; ++i)
                ASSERT_NEAR(unit.Output(0)[i], (add ? 3.0f : 0.0f) + 0.4f * gain, 1e-6f);
        }
    }
}

TEST(VirtualBassBoost, PolynomialOfTheInput) {
    struct Case {
        float a, b;
    };
    for (const Case c : {Case{1.0f, 1.5f}, Case{0.5f, 3.0f}, Case{2.0f, 1.2f}}) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        const double lo = std::pow(double(c.b), -double(c.a)), hi = std::pow(double(c.b), c.a);
        // These are the Taylor coefficients, up to degree 6, of (b^x - b^-a) / (b^a - b^-a):
        // ln(b)^k / k! over the spread, with tgamma(k + 1) giving k!. Only the constant term also
        // carries the subtracted b^-a.
        double coef[7] = {(1 - lo) / (hi - lo)};
        for (int k = 1; k < 7; ++k)
            coef[k] = std::pow(std::log(double(c.b)), k) / (std::tgamma(k + 1.0) * (hi - lo));
        CTestUnit unit;
        ASSERT_EQ(MakeVB(unit, eSBP_VirtualBassBoost, SBP::VirtualBassBoost::UserSettings{c.a, c.b},
                         1, 0.5f),
                  eResult_NoError);
        // A ramp that includes both ends, -1 at i = 0 and 1 at i = 63.
        for (size_t i = 0; i < kN; ++i)
            unit.Input(0)[i] = -1.0f + 2.0f * float(i) / float(kN - 1);
        unit.Run();
        for (size_t i = 0; i < kN; ++i) {
            const double x = unit.Input(0)[i];
            double want = 0;
            // Horner's scheme, from the highest coefficient down.
            for (int k = 6; k >= 0; --k)
                want = want * x + coef[k];
            ASSERT_NEAR(unit.Output(0)[i], 0.5 * want, 2e-6) << x;
        }
    }
}

TEST(VirtualBassBoost, Refusals) {
    struct Case {
        float a, b;
        bool ok;
    };
    // With b = 1 or a = 0 the spread b^a - b^-a is 0 and cannot be divided by. For a = 1e-42 and b
    // = 2 both powers round to 1 in float, with the same result. The last case has a spread of
    // about 2e-7, small but still usable.
    const Case cases[] = {{1, 1.5f, true},      {1, 1, false},         {0, 1.5f, false},
                          {1, 0, false},        {NAN, 1.5f, false},    {1, NAN, false},
                          {1, INFINITY, false}, {1e-42f, 2.0f, false}, {0.001f, 1.0001f, true}};
    for (const Case& c : cases) {
        CLogCatcher log;
        const EResult r = SBP::VirtualBassBoost::UserSettings{c.a, c.b}.Validate({});
        EXPECT_EQ(r == eResult_NoError, c.ok) << c.a << " " << c.b;
        if (!c.ok) {
            EXPECT_TRUE(log.Saw("Invalid VirtualBassBoost settings"));
        }
    }
}

// The double-precision reference of the VBBCompressor over a stream of one channel.
struct VBBReference {
    SBP::VBBCompressor::UserSettings u;
    // peakMemory is the peak of the previous frame before any gain. The gain is worked out afresh
    // for each block, not smoothed from the last one.
    double gain = 1, peakMemory = 0;
    // saved holds the windowed second half of the last frame, prev the last input block; both
    // start as silence.
    std::vector<double> saved = std::vector<double>(kN, 0.0), prev = std::vector<double>(kN, 0.0);

    // Takes one new block, joins it to the previous one into a frame of 128 samples, and returns
    // the overlap-added first half. The output therefore lags the input by one block.
    std::vector<double> Block(const float* in) {
        std::vector<double> x(prev);
        x.insert(x.end(), in, in + kN);
        prev.assign(in, in + kN);
        double sum = 0;
        for (double v : x)
            sum += v * v;
        const double m = std::max(sum / (2 * kN), double(0x1p-23f));
        const double normPower = std::pow(10.0, u.vbb.fNormdB / 10.0);
        double g = std::sqrt(normPower / m);
        // Past the inverse floor the gain falls back to 1 and is not clamped: with a floor of -60
        // dB the bound is 1000, and a gain of 1200 becomes 1.
        if (g > 1 / std::pow(10.0, u.vbb.fFloordB / 20.0))
            g = 1;
        std::vector<double> frame(2 * kN);
        double squares = 0, peak = 0;
        for (size_t i = 0; i < 2 * kN; ++i) {
            const double r = g * x[i];
            // The power starts at r, so the polynomial has no constant term and zero input gives
            // zero. Dividing by g afterwards undoes the normalisation, which needs a g other than
            // 0.
            double s = 0, p = r;
            for (float c : SBP::VBBCompressor::CProcessor::sc_afVBBCoef) {
                s += c * p;
                p *= r;
            }
            frame[i] = s / g;
            squares += frame[i] * frame[i];
            peak = std::max(peak, std::fabs(frame[i]));
        }
        const double level = 10 * std::log10(std::max(squares / (2 * kN), std::pow(2.0, -46)));
        // Zero times and ratio 0.5 without gate: the gain is its target at once.
        const auto& c = u.compressor;
        // At or below the threshold the gain stays at its value for the threshold. Above it, a
        // level 20 dB under the reference with ratio 0.5 gets 10 dB, a factor of about 3.16.
        gain = level <= c.fThresholddB
                   ? std::pow(10.0, (c.fReferencedB - c.fThresholddB) * (1 - c.fRatio) / 20)
                   : std::pow(10.0, (c.fReferencedB - level) * (1 - c.fRatio) / 20);
        double e = gain;
        // The output mixes this frame with the tail of the last, so the limiter looks at both
        // peaks; peakMemory must be read before it is replaced. With a limit of 0.05, a peak of
        // 0.2 and a gain of 1, the gain drops to 0.25.
        const double mm = std::max(peak, peakMemory);
        peakMemory = peak;
        if (e * mm > u.limiter.fLinLevel)
            e = u.limiter.fLinLevel / mm;
        std::vector<double> out(kN);
        for (size_t i = 0; i < 2 * kN; ++i) {
            // A squared sine over the whole frame: the weights at i and i + 64 add up to 1, so
            // overlapping halves join without a change of level.
            const double w = std::pow(std::sin(double(i) * kTestPi / 2 / kN), 2);
            const double y = e * w * frame[i];
            if (i < kN)
                out[i] = saved[i] + y;
            else
                saved[i - kN] = y;
        }
        return out;
    }
};

TEST(VBBCompressor, MatchesItsReference) {
    SBP::VBBCompressor::UserSettings u;
    u.compressor.fRatio = 0.5f;
    // Zero times make the gain reach its target at once, which is the only case the reference
    // models.
    u.compressor.fAttack = u.compressor.fRelease = 0;
    u.limiter.fLinLevel = 0.05f;  // pulls the louder block down
    CTestUnit unit;
    ASSERT_EQ(MakeVB(unit, eSBP_VBBCompressor, u, 1), eResult_NoError);
    VBBReference ref;
    ref.u = u;
    for (size_t b = 0; b < 4; ++b) {
        // The amplitudes are 0.02, 0.04, 0.9 and 0.08. The quiet block after the loud one shows
        // whether the earlier peak still holds the limiter down.
        const double amplitude = b == 2 ? 0.9 : 0.02 * double(b + 1);
        FillTone(unit.Input(0), kN, b * kN, 700.0, 48000.0, amplitude);
        unit.Run();
        // The reference reads the input after Run, which leaves the current block in place.
        const std::vector<double> want = ref.Block(unit.Input(0));
        for (size_t i = 0; i < kN; ++i)
            ASSERT_NEAR(unit.Output(0)[i], want[i], 1e-4 * (std::fabs(want[i]) + 1e-3))
                << b << " " << i;
    }
}

TEST(VBBCompressor, SilenceStaysSilentAndRefusals) {
    // m floored at 2^-23: G = sqrt(0.1 / 2^-23), about 916, below the inverse floor 1000.
    EXPECT_NEAR(std::sqrt(0.1 / 0x1p-23), 916.0, 0.5);
    CTestUnit unit;
    ASSERT_EQ(MakeVB(unit, eSBP_VBBCompressor, SBP::VBBCompressor::UserSettings{}, 2),
              eResult_NoError);
    for (int b = 0; b < 3; ++b) {
        for (size_t c = 0; c < 2; ++c)
            std::memset(unit.Input(c), 0, kN * sizeof(float));
        unit.Run();
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < kN; ++i)
                ASSERT_EQ(unit.Output(c)[i], 0.0f);
    }
    const float level = SBP::VBBCompressor::LimiterSettings::DEF_LIN_LEVEL;
    EXPECT_EQ(level, 1.0f - 0x1p-23f);
    EXPECT_EQ(SBP::VBBCompressor::UserSettings{}.limiter.fLinLevel, level);

    struct Case {
        void (*change)(SBP::VBBCompressor::UserSettings&);
        const char* text;
    };
    // Each case spoils one field of otherwise default settings, and the text tells which group of
    // settings refused it.
    const Case cases[] = {
        {[](auto& u) { u.vbb.fNormdB = NAN; }, "Invalid VBBCompressor settings"},
        {[](auto& u) { u.vbb.fFloordB = -INFINITY; }, "Invalid VBBCompressor settings"},
        {[](auto& u) { u.compressor.fRatio = -1; }, "Invalid Compressor settings"},
        {[](auto& u) { u.compressor.fAttack = NAN; }, "Invalid Compressor settings"},
        {[](auto& u) { u.noiseGate.fRelease = -1; }, "Invalid Noise Gate settings"},
        {[](auto& u) { u.noiseGate.fAttndB = NAN; }, "Invalid Noise Gate settings"},
        {[](auto& u) { u.limiter.fLinLevel = -1; }, "Invalid Limiter settings"},
        {[](auto& u) { u.limiter.fLinLevel = NAN; }, "Invalid Limiter settings"},
    };
    for (const Case& c : cases) {
        SBP::VBBCompressor::UserSettings u;
        c.change(u);
        // A new catcher for each case, so a message from an earlier one cannot satisfy the check.
        CLogCatcher log;
        EXPECT_EQ(u.Validate({}), eResult_InvalidParameter) << c.text;
        EXPECT_TRUE(log.Saw(c.text)) << c.text;
    }
}

TEST(VBBCompressor, NormalisationLevelBelowEverySampleLeavesFramesAlone) {
    SBP::VBBCompressor::UserSettings u;
    // Finite, so it passes validation, yet 10^(-4e36) underflows to 0.
    u.vbb.fNormdB = -4e37f;  // a gain of 0
    // Puts the inverse floor at 1. A gain of 0 is not above that, so the fallback to 1 does not
    // hide the case.
    u.vbb.fFloordB = 0.0f;
    CTestUnit unit;
    ASSERT_EQ(MakeVB(unit, eSBP_VBBCompressor, u, 1), eResult_NoError);
    for (size_t b = 0; b < 3; ++b) {
        FillTone(unit.Input(0), kN, b * kN, 700.0, 48000.0, 0.3);
        unit.Run();
        // Undoing a gain of 0 by division would give NaN or infinity, so the test asks only for
        // finite samples and does not use the reference.
        for (size_t i = 0; i < kN; ++i)
            ASSERT_TRUE(std::isfinite(unit.Output(0)[i])) << b << " " << i;
    }
}

}  // namespace virtual_bass_blocks_test
