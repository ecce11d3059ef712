/*
 * Runs a beam former with two inputs and one output on noise whose delay between the microphones
 * is chosen per block. MakeBeam creates, configures and starts a unit, and Source fills both
 * inputs before each Run. The tests then judge the output level, the gains left in the work
 * buffer, the delay found by cross-correlation, and the refused settings. A Source carries its
 * last samples from block to block, so one unit should be fed by the same Source throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mac/engine/blocks/BeamFormingBlock.h"
#include "mac/engine/blocks/tests/BlockSignals.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace beam_forming_block_test {

using SBP::BeamForming::UserSettings;

constexpr size_t kN = 512;

// Returns the first failing result. The unit gain is part of the setup and must be set before
// Create, whereas the user settings can be replaced later while the unit runs.
EResult MakeBeam(CTestUnit& unit, float gain = 1.0f, const UserSettings& u = UserSettings{}) {
    TestUnitSetup s = UnitSetup(eSBP_BeamForming, 2, 1, kN);
    s.gain = gain;
    if (EResult r = unit.Create(s); r != eResult_NoError)
        return r;
    if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
        return r;
    return unit.Start();
}

// Noise reaching microphone 1 first: microphone 2 hears it `lag` samples later (0: identical).
struct Source {
    // The fixed seed makes two Sources produce the same noise, which the gain comparison of two
    // units relies on.
    std::mt19937 rng{11};
    std::uniform_real_distribution<float> noise{-0.5f, 0.5f};
    // Sixteen samples of history allow lags from 0 to 15. A larger lag would wrap the unsigned
    // index in Fill.
    std::vector<float> history = std::vector<float>(16, 0.0f);

    void Fill(CTestUnit& unit, size_t lag) {
        for (size_t i = 0; i < kN; ++i) {
            // Dropping the oldest sample before adding one keeps the length at 16. As the history
            // outlives the call, the delay also holds across block boundaries.
            history.erase(history.begin());
            history.push_back(noise(rng));
            unit.Input(0)[i] = history.back();
            unit.Input(1)[i] = history[history.size() - 1 - lag];
        }
    }
};

TEST(BeamForming, IdenticalMicrophonesFadeAndSmoothingFollowsItsSettings) {
    double fadedLevel[2] = {};
    for (int slow = 0; slow < 2; ++slow) {
        CTestUnit unit;
        ASSERT_EQ(MakeBeam(unit), eResult_NoError);
        Source source;
        double passing = 0;
        for (size_t b = 0; b < 40; ++b) {
            source.Fill(unit, 3);
            unit.Run();
            passing = RmsDB(unit.Output(0), kN);
        }
        EXPECT_GT(passing, -40.0);  // the noise itself is at -10.8 dB
        if (slow) {
            // Slower first smoothing, without a new layout.
            UserSettings u;
            u.fSmoothT1 = 0.5f;
            ASSERT_EQ(unit.SetUserSettings(&u, sizeof(u)), eResult_NoError);
        }
        for (size_t b = 0; b < 94; ++b) {  // 1 s
            source.Fill(unit, 0);
            unit.Run();
            // Block 46 ends after 47 * 512 = 24064 frames, about half a second of identical
            // inputs.
            if (b == 46)
                fadedLevel[slow] = RmsDB(unit.Output(0), kN) - passing;
        }
        if (!slow) {
            EXPECT_LT(RmsDB(unit.Output(0), kN) - passing, -60.0);
        }
    }
    EXPECT_LT(fadedLevel[0], -60.0);
    // If the changed smoothing time were not picked up, both runs would have faded equally far at
    // this point.
    EXPECT_GT(fadedLevel[1], fadedLevel[0] + 20.0);
}

TEST(BeamForming, GainsStayBetweenZeroAndOneWithDCAndNyquistAtZero) {
    CTestUnit unit;
    ASSERT_EQ(MakeBeam(unit), eResult_NoError);
    Source source;
    for (size_t b = 0; b < 30; ++b) {
        // Lags of 2, 3 and 4 take turns, so the gains are checked while they move and not only in
        // a settled state.
        source.Fill(unit, 2 + b % 3);
        unit.Run();
        // The work buffer's third array holds the gains H of the block.
        const float* h = static_cast<const float*>(unit.WorkBuffer().GetPtr()) + 2 * 2 * kN;
        ASSERT_EQ(h[0], 0.0f) << b;
        ASSERT_EQ(h[1], 0.0f) << b;
        for (size_t i = 0; i < 2 * kN; ++i) {
            ASSERT_GE(h[i], 0.0f) << b << " " << i;
            // The upper bound has a small allowance for float rounding; the lower bound has none.
            ASSERT_LE(h[i], 1.0f + 1e-6f) << b << " " << i;
        }
    }
}

TEST(BeamForming, OutputLagsByOneBlockAndFollowsTheUnitGain) {
    CTestUnit full, half;
    ASSERT_EQ(MakeBeam(full), eResult_NoError);
    ASSERT_EQ(MakeBeam(half, 0.5f), eResult_NoError);
    Source a, b;
    std::vector<float> in, out;
    for (size_t blk = 0; blk < 40; ++blk) {
        a.Fill(full, 3);
        b.Fill(half, 3);
        // Microphone 2 is recorded, not microphone 1, because the output is expected to be a
        // filtered copy of that channel.
        in.insert(in.end(), full.Input(1), full.Input(1) + kN);
        full.Run();
        half.Run();
        out.insert(out.end(), full.Output(0), full.Output(0) + kN);
        for (size_t i = 0; i < kN; ++i)
            ASSERT_NEAR(half.Output(0)[i], 0.5f * full.Output(0)[i],
                        1e-6f * (1.0f + std::fabs(full.Output(0)[i])))
                << blk << " " << i;
    }
    // The per-bin gains are real, so the output is a zero-phase filtering of microphone 2 one
    // block late: the cross-correlation peaks at lag N.
    size_t best = 0;
    double bestValue = -1;
    for (size_t lag = 0; lag < 2 * kN; ++lag) {
        double c = 0;
        // Starting at block 20 leaves out the settling phase and keeps i - lag at 9217 or more, so
        // the index cannot underflow.
        for (size_t i = 20 * kN; i < 40 * kN; ++i)
            c += double(out[i]) * in[i - lag];
        if (c > bestValue) {
            bestValue = c;
            best = lag;
        }
    }
    EXPECT_EQ(best, kN);
}

TEST(BeamForming, Refusals) {
    struct Case {
        float d, t1, t2;
    };
    for (const Case c : {Case{0, 0.1f, 0.1f}, Case{NAN, 0.1f, 0.1f}, Case{0.04f, -1, 0.1f},
                         Case{0.04f, 0.1f, NAN}, Case{INFINITY, 0.1f, 0.1f}}) {
        CLogCatcher log;
        const UserSettings u{c.d, c.t1, c.t2};
        // The specs are empty, so the refusal has to come from the settings alone.
        EXPECT_EQ(u.Validate({}), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw("Invalid Beam Forming settings"));
    }
    CTestUnit unit;
    // Create accepts two outputs; the unsupported channel count is refused only by Start.
    ASSERT_EQ(unit.Create(UnitSetup(eSBP_BeamForming, 2, 2, kN)), eResult_NoError);
    EXPECT_EQ(unit.Start(), eResult_InvalidParameter);
    EXPECT_EQ(unit.Processor()->GetProperty(eSBPProp_Bypassable), 0);
    EXPECT_EQ(unit.Processor()->GetProperty(eSBPProp_ForceChannels), 1);
}

}  // namespace beam_forming_block_test
