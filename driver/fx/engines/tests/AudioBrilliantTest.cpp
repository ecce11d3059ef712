// Vived Idazudero: the 128-sample latency on every channel, the shelf and its corner, the level
// limit, and the copy at low rates.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/enhance/AudioBrilliant.h"
#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/tests/EngineTestSupport.h"

namespace audio_brilliant_test {

using namespace enginetest;

// Pushes impulses, tones and music-like signals through the engine and compares what comes out
// with computed positions and gains. The engine tests build an Engine on the stack, set a level
// and then process all channels in place, so expected positions include one kBlock on top of the
// engine's own latency. The shelf test calls the design function directly, and the tone test
// builds its expected gains from the same three shelf values: 0.25 low, 1 high and their power
// mean at the corner.
constexpr INT kRate = 48000;
constexpr size_t kBlock = 256;

// Owns the engine and ends it with Destroy on every way out of a test, a failed ASSERT included.
// The factory's result is not kept, so a null p is the only sign of a failed creation, and
// operator-> does not check for it.
struct Engine {
    Engine(INT rate, INT channels) { CreateAudioBrilliant(rate, channels, &p); }
    ~Engine() {
        if (p != nullptr) {
            p->Destroy();
        }
    }
    IAudioBrilliant* operator->() const { return p; }
    IAudioBrilliant* p = nullptr;
};

// Compares magnitudes, so a negative peak counts too. The first of equal peaks wins, and an empty
// or silent signal gives 0.
size_t PeakIndex(const std::vector<float>& x) {
    size_t best = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (std::fabs(x[i]) > std::fabs(x[best])) {
            best = i;
        }
    }
    return best;
}

TEST(AudioBrilliantTest, EveryChannelComesOut128SamplesLateOnTopOfTheBlock) {
    const size_t n = kBlock * 8, at = 700;
    for (INT channels : {1, 2, 6}) {
        for (INT level : {0, 5}) {
            Engine e(kRate, channels);
            ASSERT_NE(e.p, nullptr);
            e->SetLevel(level);
            Channels ch(size_t(channels), std::vector<float>(n, 0.0f));
            for (auto& c : ch) {
                c[at] = 10000.0f;
            }
            RunInPlace(e.p, ch, 100);
            for (INT c = 0; c < channels; ++c) {
                const std::vector<float>& out = ch[size_t(c)];
                // The impulse at 700 is due at 700 + 256 + 128 = 1084. This holds with the shelf
                // running too, so switching the level does not shift the channels against each
                // other.
                EXPECT_EQ(PeakIndex(out), at + kBlock + AUDIOBRILLIANT_LATENCY)
                    << channels << " channels, level " << level << ", channel " << c;
                if (level == 0 || c >= 2) {
                    // Switched off, and beyond the first pair: a pure delay.
                    for (size_t i = 0; i < n; ++i) {
                        const float want = i == at + kBlock + 128 ? 10000.0f : 0.0f;
                        ASSERT_NEAR(out[i], want, 1e-3f) << c << " sample " << i;
                    }
                }
            }
        }
    }
}

TEST(AudioBrilliantTest, ShelfCornerMovesFrom12000To8000HzAndTheLevelIsLimited) {
    struct Case {
        INT level;
        float corner;
    };
    // The corner falls by 400 Hz per level, so level 5 gives 12000 - 2000 = 10000 Hz. The last
    // three cases lie outside 0 to 10 and must land on the nearer end.
    for (Case c : {Case{0, 12000.0f}, Case{5, 10000.0f}, Case{10, 8000.0f}, Case{-4, 12000.0f},
                   Case{30, 8000.0f}, Case{1000, 8000.0f}}) {
        for (INT rate : {44100, 48000, 96000}) {
            const AudioBrilliantShelf s = DesignAudioBrilliantShelf(c.level, rate);
            EXPECT_FLOAT_EQ(s.cornerHz, c.corner) << c.level;
            const float b[2] = {s.b0, s.b1};
            // Low band at 0.25, high band at 1, the power mean at the corner; stable pole.
            EXPECT_NEAR(Magnitude(b, 2, &s.a1, 1, 0.0, rate), 0.25, 1e-5);
            EXPECT_NEAR(Magnitude(b, 2, &s.a1, 1, rate / 2.0, rate), 1.0, 1e-5);
            EXPECT_NEAR(Magnitude(b, 2, &s.a1, 1, c.corner, rate), std::sqrt((1.0 + 0.0625) / 2),
                        1e-4)
                << c.level << " at " << rate;
            // With one pole, a magnitude of a1 below 1 is the whole stability condition.
            EXPECT_LT(std::fabs(s.a1), 1.0f);
        }
    }
}

TEST(AudioBrilliantTest, LevelTenBoostsTheCornerByTheShelfFilteredBothWays) {
    const size_t n = kBlock * 60;
    const double boost = std::pow(10.0, 12.0 / 20.0);
    struct Case {
        double hz, gain;  // the shelf applied forward and backward: |H|^2
    };
    // The filtered signal is scaled by 12 dB (3.981) and added to the input. Running the shelf
    // both ways squares its magnitude and cancels its phase, so the two parts add directly: 1 +
    // 3.981 x 0.53125 = 3.115 at the corner, and 1 + 3.981 x 0.0625 = 1.249 at 300 Hz, where the
    // shelf is still near 0.25.
    for (Case c : {Case{8000.0, 1.0 + boost * 0.53125}, Case{300.0, 1.0 + boost * 0.0625}}) {
        Engine e(kRate, 2);
        e->SetLevel(10);
        const std::vector<float> tone = Sine(n, c.hz, kRate, 2000.0);
        Channels ch{tone, tone};
        RunInPlace(e.p, ch, kBlock);
        const double a = ToneAmplitude(ch[0], n - kBlock * 20, kBlock * 16, c.hz, kRate);
        EXPECT_NEAR(a / 2000.0, c.gain, 0.03 * c.gain) << c.hz;
    }
}

TEST(AudioBrilliantTest, LevelsAboveTenAreStoredAndActAsTen) {
    const Channels in = MusicLike(kBlock * 40, kRate, 2);
    Channels out[2];
    const INT levels[2] = {10, 50};
    for (INT i = 0; i < 2; ++i) {
        Engine e(kRate, 2);
        e->SetLevel(levels[i]);
        // The getter returns the level as it was set, 50 included; the limit applies only where
        // the level is used.
        EXPECT_EQ(e->GetLevel(), levels[i]);
        out[i] = in;
        RunInPlace(e.p, out[i], kBlock);
    }
    // The comparison is exact, so the peak bound below, measured on the level 50 run, holds for
    // level 10 as well.
    EXPECT_EQ(out[0], out[1]);
    float peak = 0.0f;
    for (float v : out[1][0]) {
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LT(peak, 4.0f * kFullScale);
}

TEST(AudioBrilliantTest, RatesBelow32kHzCopyTheBlock) {
    Engine e(22050, 2);
    ASSERT_NE(e.p, nullptr);
    e->SetLevel(7);
    const Channels in = MusicLike(kBlock * 6, 22050, 2);
    Channels ch = in;
    RunInPlace(e.p, ch, 77);
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < ch[c].size(); ++i) {
            // Only the block delay remains here: 256 zeros, then the input unchanged in spite of
            // level 7, without the additional 128 samples.
            ASSERT_NEAR(ch[c][i], i < kBlock ? 0.0f : in[c][i - kBlock], 1e-5f) << i;
        }
    }
}

}  // namespace audio_brilliant_test
