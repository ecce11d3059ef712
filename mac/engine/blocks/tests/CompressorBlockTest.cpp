/*
 * Feeds tones, noise and square waves block by block through a compressor unit and checks its
 * delay, gain and limiting, along with the settings it refuses. Most tests build a CompressorRig,
 * call Make and then run blocks; the rig keeps all input and output per channel, so that a test
 * can compare output sample i with input sample i - kN. The gain rule is also called on its own,
 * without a unit. Signals are written for 48000 Hz, the rate UnitSetup sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/tests/BlockSignals.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace compressor_block_test {

using SBP::Compressor::UserSettings;

constexpr size_t kN = 512;

struct CompressorRig {
    CTestUnit unit;
    size_t chans = 1;
    std::vector<std::vector<float>> in, out;  // per channel, every block

    // Settings go in between Create and Start, and the first step that fails ends the set-up with
    // its code; in and out are emptied before any block runs.
    EResult Make(const UserSettings& u, size_t channels = 1, float gain = 1.0f) {
        chans = channels;
        TestUnitSetup s = UnitSetup(eSBP_Compressor, channels, channels, kN);
        s.gain = gain;
        if (EResult r = unit.Create(s); r != eResult_NoError)
            return r;
        if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
            return r;
        in.assign(channels, {});
        out.assign(channels, {});
        return unit.Start();
    }
    // One block; `fill` gives sample i of channel c.
    template <typename F>
    void Block(F fill) {
        for (size_t c = 0; c < chans; ++c) {
            // Position in the whole signal, not in the block, so a tone keeps its phase from one
            // block to the next.
            const size_t at = in[c].size();
            for (size_t i = 0; i < kN; ++i)
                unit.Input(c)[i] = fill(c, at + i);
            in[c].insert(in[c].end(), unit.Input(c), unit.Input(c) + kN);
        }
        unit.Run();
        for (size_t c = 0; c < chans; ++c)
            out[c].insert(out[c].end(), unit.Output(c), unit.Output(c) + kN);
    }
    // Level of the last kN samples of a channel; at least one block must have run, or the index
    // wraps around.
    double LastBlockDB(size_t c = 0) const { return RmsDB(&out[c][out[c].size() - kN], kN); }
};

float Tone(size_t i, double amplitude, double freq = 1000.0) {
    return float(amplitude * std::sin(2.0 * kTestPi * freq * double(i) / 48000.0));
}

// A tone of -10 dBFS mean power.
const double kTenDown = std::sqrt(2.0) * std::pow(10.0, -0.5);

TEST(Compressor, DefaultsDelayByOneBlockAndScale) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float gain : {1.0f, 0.5f}) {
        CompressorRig rig;
        ASSERT_EQ(rig.Make(UserSettings{}, 2, gain), eResult_NoError);
        for (int b = 0; b < 6; ++b)
            rig.Block([&](size_t, size_t) { return noise(rng); });
        for (size_t c = 0; c < 2; ++c) {
            // The first block has no earlier input to give out, so it must be exact zeros; from
            // then on the output is the input of kN samples before, times the gain.
            for (size_t i = 0; i < kN; ++i)
                ASSERT_EQ(rig.out[c][i], 0.0f);
            for (size_t i = kN; i < 6 * kN; ++i)
                ASSERT_NEAR(rig.out[c][i], gain * rig.in[c][i - kN], 2e-7f) << c << " " << i;
        }
    }
}

TEST(Compressor, BypassAndResumeKeepTheDelayedInput) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    CompressorRig rig;
    ASSERT_EQ(rig.Make(UserSettings{}, 2), eResult_NoError);
    for (int b = 0; b < 8; ++b) {
        for (size_t c = 0; c < 2; ++c) {
            for (size_t i = 0; i < kN; ++i)
                rig.unit.Input(c)[i] = noise(rng);
            rig.in[c].insert(rig.in[c].end(), rig.unit.Input(c), rig.unit.Input(c) + kN);
        }
        // Blocks 3 and 4 are bypassed. Block 5 must give out the input of block 4, so the input
        // has to be kept during bypass as well.
        rig.unit.Run(b == 3 || b == 4);
        for (size_t c = 0; c < 2; ++c)
            rig.out[c].insert(rig.out[c].end(), rig.unit.Output(c), rig.unit.Output(c) + kN);
    }
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = kN; i < 8 * kN; ++i)
            ASSERT_NEAR(rig.out[c][i], rig.in[c][i - kN], 2e-7f) << c << " " << i;
}

TEST(Compressor, LimiterHoldsFullScaleBlocks) {
    CompressorRig rig;
    ASSERT_EQ(rig.Make(UserSettings{}, 2), eResult_NoError);
    for (int b = 0; b < 10; ++b) {
        // Blocks 3 to 5 and 7 to 9 are loud, so the limiter meets two sudden rises, the second
        // after a single quiet block.
        const bool loud = b >= 3 && b != 6;
        rig.Block([&](size_t c, size_t i) {
            // A square wave of 7 samples per half: samples 0 to 6 give -1, 7 to 13 give 1.
            const float v = (i / 7) % 2 ? 1.0f : -1.0f;
            return loud ? v : (c == 0 ? 0.1f * v : 0.0f);
        });
    }
    const float limit = SBP::Compressor::LimiterSettings::DEF_LIN_LEVEL;
    uint32_t bits;
    // Pins the default limit to one exact float, 1 - 2^-15 or about 0.99997, which a compare with
    // a tolerance could miss.
    std::memcpy(&bits, &limit, 4);
    EXPECT_EQ(bits, 0x3F7FFE00u);
    for (size_t c = 0; c < 2; ++c) {
        float peak = 0;
        for (float v : rig.out[c])
            peak = std::fmax(peak, std::fabs(v));
        EXPECT_LE(peak, limit * (1.0f + 1e-6f)) << c;
        // Catches an output that stays under the limit just because it was turned down too far or
        // never became loud.
        EXPECT_GT(peak, 0.99f) << c;
    }
}

TEST(Compressor, GainRules) {
    UserSettings u;
    u.compressor.fRatio = 0.5f;
    u.noiseGate.fThresholddB = -60.0f;
    // The four coefficients 0.25, 0.5, 0.125 and 0.0625 all differ, so the one returned tells
    // which branch was taken, even where two branches might give the same gain.
    SBP::Compressor::UnitInstanceData inst{1, 0,      0,       0.25f, 0.5f, 0.7f,
                                           1, 0.125f, 0.0625f, 0.1f,  0,    1};
    struct Case {
        float gateThreshold, ratio, level;
        float gain, coef;
    };
    // This is (reference - level) * (1 - ratio) in dB: with reference -21, level -20 and ratio 0.5
    // it comes to -0.5 dB, a gain of about 0.944.
    const float above = std::pow(10.0f, (-21.0f + 20.0f) * 0.5f / 20.0f);
    const Case cases[] = {
        {-60.0f, 0.5f, -60.5f, 0.1f, 0.0625f},  // gate closed
        {-60.0f, 0.5f, -60.0f, 0.7f, 0.5f},     // at the gate threshold: open
        {0.0f, 0.5f, -130.0f, 0.7f, 0.5f},      // threshold 0: no gate
        {-60.0f, 1.0f, -10.0f, 1.0f, 0.125f},   // neutral compressor
        {-60.0f, 0.5f, -30.0f, 0.7f, 0.5f},     // at the compressor threshold
        {-60.0f, 0.5f, -20.0f, above, 0.25f},   // above it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gateThreshold << " " << c.ratio << " " << c.level);
        u.noiseGate.fThresholddB = c.gateThreshold;
        u.compressor.fRatio = c.ratio;
        float coef = -1;
        EXPECT_FLOAT_EQ(SBP::Compressor::CProcessor::GetGain(c.level, &u, &inst, coef), c.gain);
        EXPECT_EQ(coef, c.coef);
    }
}

TEST(Compressor, StaticCurveSettlesAtTheReferenceSlope) {
    // Zero times: the gain is at its target from the second block on.
    for (float attack : {0.0f, 0.1f}) {
        SCOPED_TRACE(attack);
        UserSettings u;
        u.compressor.fRatio = 0.5f;
        u.compressor.fAttack = attack;
        u.compressor.fRelease = attack;
        CompressorRig rig;
        ASSERT_EQ(rig.Make(u), eResult_NoError);
        const int blocks = attack == 0 ? 3 : 94;  // 1 s
        // 22 whole periods in the window of 2N: its level is the mean power.
        for (int b = 0; b < blocks; ++b)
            rig.Block([&](size_t, size_t i) { return Tone(i, kTenDown, 1031.25); });
        // Input at -10 dB, reference -21 and ratio 0.5 give a gain of -5.5 dB, hence -15.5. The
        // slower times get a wider tolerance.
        EXPECT_NEAR(rig.LastBlockDB(), -15.5, attack == 0 ? 0.02 : 0.05);
    }
}

TEST(Compressor, SilenceFloorAndTinyGains) {
    // A signal below 2^-23 measures -138.4738 dB: a gate at -138.47 closes, one at -138.48 not.
    for (float threshold : {-138.47f, -138.48f}) {
        UserSettings u;
        u.noiseGate.fThresholddB = threshold;
        // Zero times let the gate reach its target within the three blocks.
        u.noiseGate.fAttack = u.noiseGate.fRelease = 0;
        CompressorRig rig;
        ASSERT_EQ(rig.Make(u), eResult_NoError);
        for (int b = 0; b < 3; ++b)
            rig.Block([](size_t, size_t) { return 1e-9f; });
        // A closed gate attenuates by 20 dB here, turning 1e-9 into 1e-10; an open one passes the
        // sample as it came.
        EXPECT_FLOAT_EQ(rig.out[0].back(), threshold > -138.4738f ? 1e-10f : 1e-9f) << threshold;
    }
    // One gain on either side of 2^-23, about 1.19e-7: below it the output must be exact silence,
    // above it some signal must remain.
    for (float gain : {1.1e-7f, 2e-7f}) {
        CompressorRig rig;
        ASSERT_EQ(rig.Make(UserSettings{}, 1, gain), eResult_NoError);
        for (int b = 0; b < 3; ++b)
            rig.Block([](size_t, size_t i) { return Tone(i, 0.5); });
        double energy = 0;
        for (float v : rig.out[0])
            energy += double(v) * v;
        if (gain < 0x1p-23f)
            EXPECT_EQ(energy, 0.0);
        else
            EXPECT_GT(energy, 0.0);
    }
}

TEST(Compressor, Refusals) {
    struct Case {
        void (*change)(UserSettings&);
        const char* text;
    };
    const Case cases[] = {
        {[](UserSettings& u) { u.compressor.fAttack = -0.1f; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.compressor.fRelease = NAN; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.compressor.fRatio = -1; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.compressor.fReferencedB = INFINITY; },
         "Invalid Compressor settings"},
        {[](UserSettings& u) { u.compressor.fThresholddB = NAN; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.noiseGate.fAttack = -1; }, "Invalid Noise Gate settings"},
        {[](UserSettings& u) { u.noiseGate.fRelease = NAN; }, "Invalid Noise Gate settings"},
        {[](UserSettings& u) { u.noiseGate.fAttndB = NAN; }, "Invalid Noise Gate settings"},
        {[](UserSettings& u) { u.limiter.fLinLevel = -0.5f; }, "Invalid Limiter settings"},
        {[](UserSettings& u) { u.limiter.fLinLevel = NAN; }, "Invalid Limiter settings"},
        // The first failing check in table order is reported.
        {[](UserSettings& u) {
             // Compressor goes before noise gate and noise gate before limiter, whatever order the
             // fields are set in.
             u.limiter.fLinLevel = -1;
             u.compressor.fRatio = NAN;
         },
         "Invalid Compressor settings"},
        {[](UserSettings& u) {
             u.limiter.fLinLevel = -1;
             u.noiseGate.fAttack = -1;
         },
         "Invalid Noise Gate settings"},
        {[](UserSettings& u) { u.limiter.fLinLevel = 0; }, nullptr},
    };
    for (const Case& c : cases) {
        UserSettings u;
        c.change(u);
        CLogCatcher log;
        const EResult r = u.Validate(SBPPersistentSpecs{});
        if (c.text == nullptr) {
            EXPECT_EQ(r, eResult_NoError);
        } else {
            EXPECT_EQ(r, eResult_InvalidParameter) << c.text;
            EXPECT_TRUE(log.Saw(c.text)) << c.text;
        }
    }
    CTestUnit unit;
    ASSERT_EQ(unit.Create(UnitSetup(eSBP_Compressor, 2, 1, kN)), eResult_NoError);
    // Two inputs and one output: Create accepts the layout and Start is what refuses it.
    EXPECT_EQ(unit.Start(), eResult_InvalidParameter);
    UserSettings u;
    EXPECT_EQ(unit.Processor()->ValidateSettings(SBPPersistentSpecs{}, &u, sizeof(u) - 1),
              eResult_InvalidParameter);
    const auto* d = RunTimeTypeProperties::DescriptionOf<UserSettings>();
    EXPECT_STREQ(d->GetName(), "HalvionQRT2::SBP::Compressor::UserSettings");
}

TEST(Compressor, LoudnessWeightingRunsWithItsTaps) {
    double levels[2][2];
    for (int loud = 0; loud < 2; ++loud) {
        for (int f = 0; f < 2; ++f) {
            UserSettings u;
            u.compressor.fRatio = 0.0f;  // every level to the reference
            // The tone of amplitude 0.1 has a level near -23 dB, far above this threshold, so the
            // compressor acts on it throughout.
            u.compressor.fThresholddB = -100.0f;
            u.compressor.fAttack = u.compressor.fRelease = 0;
            u.bUseLoudness = loud != 0;
            CompressorRig rig;
            ASSERT_EQ(rig.Make(u, 2), eResult_NoError);
            for (int b = 0; b < 20; ++b)
                rig.Block([&](size_t, size_t i) { return Tone(i, 0.1, f ? 6000.0 : 1000.0); });
            for (float v : rig.out[0])
                ASSERT_TRUE(std::isfinite(v));
            levels[loud][f] = rig.LastBlockDB();
        }
    }
    // Without weighting both tones must end at one level. A block holds 10.67 periods of 1 kHz,
    // not a whole number, so the measured levels may differ a little.
    EXPECT_NEAR(levels[0][0], levels[0][1], 0.05);
    // The shelf weighs 6 kHz about 3.3 dB above 1 kHz, so its tone comes out that much lower.
    EXPECT_GT(levels[1][0] - levels[1][1], 2.5);
    EXPECT_LT(levels[1][0] - levels[1][1], 4.5);
}

}  // namespace compressor_block_test
