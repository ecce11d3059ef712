/*
 * Checks a cascade of second-order sections configured either by raw taps (mode 0) or by
 * parameters (mode 1). BiQuadUnit fixes mode, section count and channels at creation, and the user
 * settings must then match that layout in size and content. The audio test compares the block with
 * RefSection, a double-precision model, across a change of taps. The last test covers duplicating
 * parameter sets without a unit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mac/engine/blocks/BiQuadBlock.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"
#include "mac/engine/blocks/tests/TestUnit.h"

namespace {

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;
using SignalPrimitives::BiQuadParameters;
using SignalPrimitives::CBiQuadTaps;

// The static settings live beside the unit, so the pointer handed to Create stays valid as long as
// the unit does.
struct BiQuadUnit {
    SBP::BiQuad::StaticSettings st;
    CTestUnit unit;
    EResult Create(uint32_t mode, uint64_t n, size_t channels = 1, size_t block = 64) {
        st = {{sizeof(st)}, mode, n};
        TestUnitSetup s;
        s.kind = eSBP_BiQuad;
        s.audio = {block, 6, 48000};
        // Sets the lowest `channels` bits: 2 channels give mask 3. The shift needs a count below
        // 64.
        s.inMask = s.outMask = ChanMask((uint64_t(1) << channels) - 1);
        s.pStaticSettings = &st;
        s.nStaticBytes = sizeof(st);
        return unit.Create(s);
    }
};

TEST(BiQuad, StaticRefusals) {
    // Each row breaks one value only: no sections in a valid mode, then a mode other than 0 and 1
    // with a valid count.
    struct Case {
        uint32_t mode;
        uint64_t n;
        const char* text;
    } cases[] = {{0, 0, "Invalid number of Biquads."}, {2, 1, "Invalid bi-quad type."}};
    for (const Case& c : cases) {
        CLogCatcher log;
        BiQuadUnit b;
        // The refusal may come from Create or from Start. Start is tried only if Create succeeded,
        // and the test fails only if both succeed.
        EXPECT_NE(b.Create(c.mode, c.n) == eResult_NoError && b.unit.Start() == eResult_NoError,
                  true);
        EXPECT_TRUE(log.Saw(c.text)) << c.text;
    }
}

TEST(BiQuad, SettingsSizesAndRefusals) {
    BiQuadUnit p;
    ASSERT_EQ(p.Create(1, 2), eResult_NoError);
    ASSERT_EQ(p.unit.Start(), eResult_NoError);
    const BiQuadParameters good{BiQuadParameters::ePeaking, 1000.0f, 1.0f, 6.0f, 1};
    // Two sections of 20 bytes make 40. The buffer has 8 bytes more, so the same valid contents
    // can also be offered with a wrong size.
    std::vector<uint8_t> bytes(48, 0);
    std::memcpy(bytes.data(), &good, 20);
    std::memcpy(bytes.data() + 20, &good, 20);
    EXPECT_EQ(p.unit.SetUserSettings(bytes.data(), 40), eResult_NoError);
    {
        CLogCatcher log;
        EXPECT_EQ(p.unit.SetUserSettings(bytes.data(), 48), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw("Invalid size of BiQuad block processor user settings"));
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Gain, frequency and width are made non-finite in turn. The bad set is the second of the
    // pair, so a check that stops after the first section would miss it.
    for (BiQuadParameters bad :
         {BiQuadParameters{7, 1000.0f, 1.0f, nan, 1}, BiQuadParameters{7, nan, 1.0f, 0.0f, 1},
          BiQuadParameters{7, 1000.0f, nan, 0.0f, 1}, BiQuadParameters{8, 1000.0f, 1.0f, inf, 0}}) {
        CLogCatcher log;
        BiQuadParameters pair[2] = {good, bad};
        EXPECT_EQ(p.unit.SetUserSettings(pair, 40), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw("BiQuad parameters out of supported range"));
    }

    BiQuadUnit t;
    ASSERT_EQ(t.Create(0, 2), eResult_NoError);
    ASSERT_EQ(t.unit.Start(), eResult_NoError);
    // Numerator and denominator are both 1, so this section passes its input unchanged and is
    // valid.
    const CBiQuadTaps pass{1, 0, 0, 1, 0, 0};
    // A zero in either leading coefficient is refused, as is a non-finite value in another tap.
    for (CBiQuadTaps bad : {CBiQuadTaps{1, 0, 0, 0, 0, 0}, CBiQuadTaps{0, 0, 0, 1, 0, 0},
                            CBiQuadTaps{1, nan, 0, 1, 0, 0}, CBiQuadTaps{1, 0, 0, 1, inf, 0}}) {
        CLogCatcher log;
        CBiQuadTaps pair[2] = {pass, bad};
        EXPECT_EQ(t.unit.SetUserSettings(pair, sizeof pair), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw("Invalid BiQuad taps"));
    }
    CBiQuadTaps fine[2] = {pass, pass};
    EXPECT_EQ(t.unit.SetUserSettings(fine, sizeof fine), eResult_NoError);
}

// Transposed direct form II in double precision, the taps normalised by a0.
struct RefSection {
    // The delay line belongs to the section and not to the taps, which come with each call.
    // Changing taps therefore leaves the state alone, which is the behaviour expected of the
    // block.
    double z1 = 0, z2 = 0;
    double Run(const CBiQuadTaps& t, double x) {
        const double b0 = t.b0 / t.a0, b1 = t.b1 / t.a0, b2 = t.b2 / t.a0;
        const double a1 = t.a1 / t.a0, a2 = t.a2 / t.a0;
        const double y = b0 * x + z1;
        // z1 needs the z2 of the previous sample, so it must be updated first.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

TEST(BiQuad, NewTapsKeepTheDelayLines) {
    const size_t B = 64;
    BiQuadUnit b;
    ASSERT_EQ(b.Create(0, 2, 2, B), eResult_NoError);
    const CBiQuadTaps first[2] = {{0.2f, 0.3f, 0.1f, 1.0f, -0.5f, 0.2f},
                                  {1.0f, -0.4f, 0.1f, 1.0f, 0.1f, 0.05f}};
    // The first section's a0 is not 1, so the block has to normalise its taps as the reference
    // does.
    const CBiQuadTaps second[2] = {{0.5f, -0.2f, 0.3f, 2.0f, -0.3f, 0.1f},
                                   {0.7f, 0.2f, 0.0f, 1.0f, -0.2f, 0.3f}};
    ASSERT_EQ(b.unit.SetUserSettings(first, sizeof first), eResult_NoError);
    ASSERT_EQ(b.unit.Start(), eResult_NoError);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // Indexed by channel, then section: each channel has a state of its own, so mixing up the
    // channels' delay lines would show.
    RefSection ref[2][2];
    for (size_t blk = 0; blk < 6; ++blk) {
        // The taps change halfway, without a restart. If the block cleared its delay lines here,
        // block 3 would depart from the reference, which carries on with its state.
        if (blk == 3) {
            ASSERT_EQ(b.unit.SetUserSettings(second, sizeof second), eResult_NoError);
        }
        const CBiQuadTaps* taps = blk < 3 ? first : second;
        std::vector<float> x[2];
        for (size_t k = 0; k < 2; ++k) {
            x[k].resize(B);
            for (float& v : x[k])
                v = d(rng);
            std::memcpy(b.unit.Input(k), x[k].data(), B * sizeof(float));
            b.unit.State(k) = CBufferState{1, 1};
        }
        b.unit.Run();
        for (size_t k = 0; k < 2; ++k) {
            for (size_t t = 0; t < B; ++t) {
                // Section 0 feeds section 1; the order matters once the taps change while the
                // delay lines are filled.
                const double y = ref[k][1].Run(taps[1], ref[k][0].Run(taps[0], x[k][t]));
                ASSERT_NEAR(b.unit.Output(k)[t], y, 1e-4) << blk << " " << k << " " << t;
            }
        }
    }
}

TEST(BiQuad, GatheredCopyKeepsTheFlags) {
    SBP::BiQuad::UserSettings_Parametric<2> source{
        {{BiQuadParameters::eBandPassPeak, 500.0f, 1.5f, 3.0f, 0},
         {BiQuadParameters::ePeaking, 2000.0f, 0.7f, -4.0f, 1}}};
    // The duplicate is one allocation owned by the caller and released with QRTFree.
    auto* copy = GatheredCopy::Duplicate(source);
    ASSERT_NE(copy, nullptr);
    // Both flag values occur in the source, so a copy that resets flags to a fixed value fails on
    // one of them.
    EXPECT_EQ(copy->params[0].flags, 0u);
    EXPECT_EQ(copy->params[1].flags, 1u);
    EXPECT_EQ(copy->params[0].width, 1.5f);
    EXPECT_EQ(copy->params[1].gain, -4.0f);
    QRTFree(copy);
    SBP::BiQuad::UserSettings_Parametric<1> one{
        {{BiQuadParameters::eLowShelf, 100.0f, 1.0f, 2.0f, 0}}};
    auto* c1 = GatheredCopy::Duplicate(one);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->params[0].type, uint32_t(BiQuadParameters::eLowShelf));
    EXPECT_EQ(c1->params[0].flags, 0u);
    QRTFree(c1);
    // A null destination gives null back and nothing is written.
    EXPECT_EQ(GatheredCopy::Copy(one, nullptr), nullptr);
}

}  // namespace
