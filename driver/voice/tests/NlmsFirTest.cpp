#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/IppMemory.h"
#include "driver/voice/NlmsFir.h"

namespace {

TEST(NlmsFir, ResetGivesSilenceAndOnesFillTheEnergy) {
    CNlmsFir fir(32);
    ASSERT_TRUE(fir.IsStarted());
    fir.Reset();
    EXPECT_EQ(fir.Output(), 0.0f);
    EXPECT_EQ(fir.Energy(), 0.0f);
    for (int i = 0; i < 32; ++i) {
        fir.Push(1.0f);
        fir.Advance();
    }
    EXPECT_EQ(fir.Energy(), 32.0f);
    // The window is full of ones now: one more keeps the energy, taps of one sum it.
    fir.Push(1.0f);
    EXPECT_EQ(fir.Energy(), 32.0f);
    for (int i = 0; i < 32; ++i) {
        fir.Taps()[i] = 1.0f;
    }
    EXPECT_EQ(fir.Output(), 32.0f);
}

TEST(NlmsFir, NewestSampleIsWeighedByTheLastTap) {
    CNlmsFir fir(8);
    fir.Taps()[7] = 1.0f;
    fir.Push(5.0f);
    EXPECT_EQ(fir.Output(), 5.0f);
    fir.Advance();
    fir.Push(-3.0f);
    EXPECT_EQ(fir.Output(), -3.0f);
    EXPECT_EQ(fir.Window()[6], 5.0f);
}

TEST(NlmsFir, UpdateAddsTheWindowAndGivesTheAPosterioriOutput) {
    CNlmsFir fir(4);
    const float x[] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            fir.Advance();
        }
        fir.Push(x[i]);
    }
    // Window 1 2 3 4 (energy 30), taps 0: output 0; after an update by 0.1 the taps are the window
    // times 0.1 and the output is 0.1 x 30.
    EXPECT_EQ(fir.Output(), 0.0f);
    EXPECT_NEAR(fir.Update(0.1f), 3.0f, 1e-6);
    EXPECT_NEAR(fir.Output(), 3.0f, 1e-6);
    EXPECT_NEAR(fir.Taps()[3], 0.4f, 1e-7);
}

// The contiguous window survives every repack: the output equals a direct convolution with the
// last L samples, for short filters too.
TEST(NlmsFir, WindowStaysExactAcrossRepacks) {
    for (int taps : {1, 2, 3, 5, 64}) {
        CNlmsFir fir(taps);
        ASSERT_TRUE(fir.IsStarted());
        std::vector<float> h(static_cast<size_t>(taps));
        for (int i = 0; i < taps; ++i) {
            h[i] = fir.Taps()[i] = float(i + 1) / float(taps);
        }
        std::deque<float> last(static_cast<size_t>(taps), 0.0f);
        std::mt19937 rng(taps);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int n = 0; n < 10 * taps + 20; ++n) {
            const float v = u(rng);
            fir.Push(v);
            last.pop_front();
            last.push_back(v);
            double expected = 0.0;
            double energy = 0.0;
            for (int i = 0; i < taps; ++i) {
                expected += h[i] * last[i];
                energy += double(last[i]) * last[i];
            }
            ASSERT_NEAR(fir.Output(), expected, 1e-5) << taps << " taps, sample " << n;
            ASSERT_NEAR(fir.Energy(), energy, 1e-4) << taps << " taps, sample " << n;
            fir.Advance();
        }
    }
}

TEST(NlmsFir, DivergedWhenTheOlderHalfCarriesTooMuch) {
    struct Case {
        std::vector<float> taps;
        int diverged;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0},       {{0.0f, 0.0f, 0.5f, 1.0f}, 0},
        {{0.7f, 0.0f, 0.0f, 1.0f}, -1},       // 0.7 > 0.5 x 1.0
        {{0.4f, -0.1f, 0.0f, -1.0f}, 0},      // 0.5 is not above 0.5
        {{0.3f, 0.3f, 0.3f, 0.3f}, -1},       // equal taps
        {{0.0f, 0.0f, 9.0f, 0.0f, 1.0f}, 0},  // odd count: the middle tap belongs to neither half
    };
    for (const Case& c : cases) {
        CNlmsFir fir(int(c.taps.size()));
        for (size_t i = 0; i < c.taps.size(); ++i) {
            fir.Taps()[i] = c.taps[i];
        }
        EXPECT_EQ(fir.Diverged(), c.diverged) << c.taps[0] << " " << c.taps.back();
    }
}

TEST(NlmsFir, NoBufferNoStart) {
    HxPoolFailTag(kIppPoolTag);
    CNlmsFir fir(64);
    HxPoolFailNone();
    EXPECT_FALSE(fir.IsStarted());
    EXPECT_EQ(fir.Taps(), nullptr);
}

TEST(NlmsFir, RefusesImpossibleSizes) {
    for (int taps : {0, -1, CNlmsFir::kMaxTaps + 1}) {
        CNlmsFir fir(taps);
        EXPECT_FALSE(fir.IsStarted());
        fir.Push(1.0f);
        fir.Advance();
        EXPECT_EQ(fir.Output(), 0.0f);
        EXPECT_EQ(fir.Diverged(), 0);
    }
}

}  // namespace
