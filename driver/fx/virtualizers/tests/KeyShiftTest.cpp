// Key shift: the step table and level clamps, setup refusals, the latency of both
// configurations, the delayed pass-through at level 0, the pitch of a shifted tone, and the
// period search's choice against the search written out in order.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/virtualizers/stages/KeyShift.h"

namespace {

struct KeyShiftDeleter {
    void operator()(CKeyShift* k) const { delete k; }
};
using KeyShiftPtr = std::unique_ptr<CKeyShift, KeyShiftDeleter>;

KeyShiftPtr Make(ULONG channels, ULONG block, ULONG mode) {
    KeyShiftPtr k(new CKeyShift(nullptr));
    EXPECT_NE(k, nullptr);
    EXPECT_EQ(k->Setup(channels, block, mode), 1u);
    return k;
}

// The first lag of least mean squared difference, the sums in float in order.
ULONG SerialLag(const SHORT* x, ULONG minLag, ULONG maxLag) {
    float best = 1e38f;
    ULONG bestLag = minLag;
    for (ULONG lag = minLag; lag <= maxLag; lag += 2) {
        float sum = 0.0f;
        for (ULONG k = 0; k < lag; ++k) {
            const float d = float(x[k]) - float(x[k + lag]);
            sum += d * d;
        }
        if (sum / float(lag) < best) {
            best = sum / float(lag);
            bestLag = lag;
        }
    }
    return bestLag;
}

// Signals with one clear period, periods between two lags (near ties), exact ties (silence,
// a constant, an exactly periodic wave), full-scale steps and noise, searched from many
// starts over both lag ranges of the engine.
TEST(KeyShift, PeriodSearchFindsTheLagOfTheSearchInOrder) {
    const size_t n = 4000;
    uint32_t seed = 5;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24) - 0.5;
    };
    std::vector<std::vector<SHORT>> signals;
    auto add = [&](auto f) {
        std::vector<SHORT> x(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = SHORT(std::lround(std::fmax(-32768.0, std::fmin(32767.0, f(double(i))))));
        }
        signals.push_back(x);
    };
    add([](double) { return 0.0; });
    add([](double) { return 1234.0; });
    add([](double i) { return std::fmod(i, 600.0) < 300.0 ? 32767.0 : -32768.0; });
    for (double period : {601.0, 623.5, 333.0, 401.0, 449.9}) {
        add([&](double i) { return 20000.0 * std::sin(2 * M_PI * i / period) + 2 * noise(); });
        add([&](double i) {
            return 9000.0 * std::sin(2 * M_PI * i / period) +
                   7000.0 * std::sin(6 * M_PI * i / period + 1) + 300 * noise();
        });
    }
    add([&](double) { return 60000.0 * noise(); });
    add([&](double) { return 3.0 * noise(); });
    for (const auto& range : {std::pair<ULONG, ULONG>{500, 750}, {300, 450}}) {
        for (size_t k = 0; k < signals.size(); ++k) {
            for (size_t start = 0; start + 2 * range.second <= n; start += 97) {
                const SHORT* x = signals[k].data() + start;
                ASSERT_EQ(CKeyShift::SearchPitchLag(x, range.first, range.second),
                          SerialLag(x, range.first, range.second))
                    << "signal " << k << " start " << start << " lags " << range.first;
            }
        }
    }
}

TEST(KeyShift, StepTableMatchesSemitoneRatiosAndLevelsClamp) {
    for (LONG n = -12; n <= 12; ++n) {
        const double r = std::round(std::pow(2.0, n / 12.0) * 1e6) / 1e6;
        EXPECT_EQ(CKeyShift::StepForLevel(n), ULONG(std::lround(65536.0 * r))) << n;
    }
    CKeyShift k(nullptr);
    const struct {
        LONG in, stored;
    } cases[] = {{13, 12}, {-13, -12}, {1000, 12}, {-20, -12}, {12, 12}, {-12, -12}, {3, 3}};
    for (const auto& c : cases) {
        k.SetKeyShiftLevel(c.in);
        EXPECT_EQ(k.RequestedLevel(), c.stored) << c.in;
    }
}

TEST(KeyShift, SetupRefusesChannelCountsAndKeepsTheFirstConfiguration) {
    for (ULONG ch : {0u, 1u, 3u, 5u, 7u, 9u}) {
        CKeyShift k(nullptr);
        EXPECT_EQ(k.Setup(ch, 140, 1), 0u) << ch;
        EXPECT_FALSE(k.IsSetUp());
    }
    CKeyShift k(nullptr);
    ASSERT_EQ(k.Setup(6, 140, 1), 1u);
    EXPECT_EQ(k.Setup(2, 256, 0), 1u);
    EXPECT_EQ(k.Channels(), 6u);
    EXPECT_EQ(k.BlockFrames(), 140u);
    EXPECT_EQ(k.MinLag(), 500u);
    EXPECT_EQ(k.MaxLag(), 750u);
    EXPECT_EQ(k.Step(), 65536u);
    EXPECT_EQ(k.TimeFactor(), 32768u);
}

TEST(KeyShift, SetupFailsCleanlyWithoutMemory) {
    HxPoolFailEveryNth(1);
    CKeyShift k(nullptr);
    EXPECT_EQ(k.Setup(2, 256, 0), 0u);
    HxPoolFailNone();
    EXPECT_FALSE(k.IsSetUp());
}

// Level 0: the float input truncated to 16 bits comes back delayed by the engine's latency,
// 1780 frames for the render chain's set-up and 1412 for the 16-bit streams'.
TEST(KeyShift, LevelZeroDelaysTheTruncatedInputByTheLatency) {
    const struct {
        ULONG channels, block, mode, latency;
    } configs[] = {{8, 140, 1, 1780}, {2, 256, 0, 1412}};
    for (const auto& cfg : configs) {
        auto k = Make(cfg.channels, cfg.block, cfg.mode);
        EXPECT_EQ(k->OutputCount(), cfg.latency);
        const ULONG frames = 128, blocks = 40;
        std::vector<float> in(frames * blocks), out, odd;
        for (ULONG i = 0; i < in.size(); ++i) {
            in[i] = float(20000.0 * std::sin(0.013 * i)) + 0.75f;
        }
        in[5] = 40000.0f;  // limited to 32767
        in[6] = -0.7f;     // truncated to 0
        in[7] = -50000.0f;
        std::vector<std::vector<float>> buf(cfg.channels, std::vector<float>(frames));
        std::vector<float*> ptr(cfg.channels);
        for (ULONG b = 0; b < blocks; ++b) {
            for (ULONG c = 0; c < cfg.channels; ++c) {
                for (ULONG i = 0; i < frames; ++i) {
                    buf[c][i] = in[b * frames + i] * (c % 2 ? -0.5f : 1.0f);
                }
                ptr[c] = buf[c].data();
            }
            ASSERT_EQ(k->Process(ptr.data(), frames), frames);
            out.insert(out.end(), buf[0].begin(), buf[0].end());
            odd.insert(odd.end(), buf[cfg.channels - 1].begin(), buf[cfg.channels - 1].end());
        }
        for (ULONG i = 0; i < cfg.latency; ++i) {
            ASSERT_NEAR(out[i], 0.0f, 1e-6f) << i;
            ASSERT_NEAR(odd[i], 0.0f, 1e-6f) << i;
        }
        for (ULONG i = cfg.latency; i < out.size(); ++i) {
            const float x = in[i - cfg.latency];
            const float want = x > 32767.0f ? 32767.0f : x < -32768.0f ? -32768.0f : std::trunc(x);
            ASSERT_NEAR(out[i], want, 1e-6f) << i;
            const float y = std::trunc(-0.5f * x);
            ASSERT_NEAR(odd[i], y < -32768.0f ? -32768.0f : y, 1e-6f) << i;
        }
    }
}

// Frequency from the zero crossings of a stretch of the signal.
double ZeroCrossingHz(const std::vector<SHORT>& x, size_t from, size_t to, double rate) {
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / double(last - first);
}

// A 440 Hz tone through the 16-bit streams' set-up: the output's pitch follows 2^(n/12) within
// 0.5 %, and after five seconds the engine still holds about its latency, so the duration is kept.
TEST(KeyShift, ShiftedToneHasTheNewPitchAtTheSameLength) {
    const double rate = 44100.0;
    const ULONG frames = 128, blocks = 5 * 44100 / 128;
    for (LONG level : {12, -12, 5, -7, 3, -5}) {
        auto k = Make(2, 256, 0);
        k->SetKeyShiftLevel(level);
        std::vector<SHORT> out;
        std::vector<SHORT> l(frames), r(frames);
        SHORT* ptr[2] = {l.data(), r.data()};
        double heldEarly = 0.0, heldLate = 0.0;
        ULONG maxHeld = 0;
        for (ULONG b = 0; b < blocks; ++b) {
            for (ULONG i = 0; i < frames; ++i) {
                const double t = double(b * frames + i) / rate;
                l[i] = r[i] = SHORT(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * t)));
            }
            ASSERT_EQ(k->Process16(ptr, frames), frames);
            out.insert(out.end(), l.begin(), l.end());
            const ULONG held = k->OutputCount();
            maxHeld = std::max(maxHeld, held);
            (b < blocks / 2 ? heldEarly : heldLate) += held;
        }
        const double want = 440.0 * std::pow(2.0, level / 12.0);
        const double got = ZeroCrossingHz(out, 4410, out.size(), rate);
        EXPECT_NEAR(got / want, 1.0, 0.005) << level << ": " << got << " Hz";
        // What the engine holds does not drift: the output keeps the input's duration.
        heldEarly /= double(blocks / 2);
        heldLate /= double(blocks - blocks / 2);
        EXPECT_NEAR(heldLate, heldEarly, 450.0) << level;
        EXPECT_LE(maxHeld, 4u * 256u + 4u * 450u);
    }
}

}  // namespace
