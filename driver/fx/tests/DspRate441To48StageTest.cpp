// The 44.1/48 kHz rate stage against the polyphase FIRs summed one tap after another.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/format/DspFilterTables.h"
#include "driver/fx/format/DspRate441To48Stage.h"

namespace {

// A music-like signal at 16-bit scale: a bass line, partials under an envelope and some noise.
std::vector<float> Music(size_t n, double rate) {
    std::vector<float> x(n);
    unsigned seed = 77;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double note = (int(t * 2.0) % 2 ? 146.8 : 110.0);
        // The unsigned product wraps, and the fixed seed repeats the same noise in each run; its
        // upper 24 bits add at most 0.005 either way.
        seed = seed * 1664525u + 1013904223u;
        const double v = 0.3 * std::sin(2 * M_PI * note * t) +
                         0.1 * std::sin(2 * M_PI * note * 3.0 * t) * (0.6 + 0.4 * std::sin(t)) +
                         0.05 * std::sin(2 * M_PI * (2000.0 + 500.0 * std::sin(3.0 * t)) * t) +
                         0.01 * (double(seed >> 8) / double(1 << 24) - 0.5);
        x[i] = float(32767.0 * v);
    }
    return x;
}

// The stage's outputs as the difference equation gives them, taps in order: upwards each input
// ends the windows of the outputs whose phases it covers, downwards an input either ends one
// output's window or only enters the history.
std::vector<float> Serial(const std::vector<float>& x, bool up) {
    const int taps = up ? CDspRate441To48Stage::kUpTaps : CDspRate441To48Stage::kDownTaps;
    const float* table = up ? g_DspRate441To48UpTable : g_DspRate441To48DownTable;
    // Silence before the first input; the index is signed because i - j goes negative.
    auto at = [&](long i) { return i < 0 ? 0.0f : x[size_t(i)]; };
    std::vector<float> y;
    int p = 0;
    for (long i = 0; i < long(x.size());) {
        if (!up && p >= 147) {
            ++i;
            p -= 147;
            continue;
        }
        float acc = 0.0f;
        // Tap 0 meets the newest input. Adding one product at a time fixes the rounding that the
        // stage's sums are measured against.
        for (int j = 0; j < taps; ++j) {
            acc += table[p * taps + j] * at(i - j);
        }
        y.push_back(acc);
        if (up) {
            // An output lies 147/160 of an input further on. From p = 0, input 0 also gives phase
            // 147; then 294 - 160 = 134 moves on to input 1.
            p += 147;
            if (p >= 160) {
                p -= 160;
                ++i;
            }
        } else {
            ++i;
            // 160/147 inputs per output is one whole input plus 13 phases. After twelve outputs p
            // is 156, so input 12 is passed over and p becomes 9.
            p += 13;
            if (p >= 147 && i < long(x.size())) {
                ++i;
                p -= 147;
            }
        }
    }
    return y;
}

TEST(DspRate441To48Stage, LaneSumsFollowTheSerialFirsOnMusicInCallsOfAnyLength) {
    for (bool up : {true, false}) {
        // Two seconds in either direction: 88200 inputs make 96000 outputs, and the reverse.
        const std::vector<float> x = Music(up ? 88200 : 96000, up ? 44100.0 : 48000.0);
        const std::vector<float> want = Serial(x, up);
        CDspRate441To48Stage* stage = new CDspRate441To48Stage;
        ASSERT_NE(stage, nullptr);
        ASSERT_TRUE(stage->Init());
        stage->SetDirection(up);
        ASSERT_TRUE(stage->Reset());
        std::vector<float> got;
        // Lengths below the 20 or 24 taps make a filter window span several calls.
        const int calls[] = {1, 7, 19, 23, 24, 441, 480, 2000, 5};
        size_t at = 0;
        for (size_t c = 0; at < x.size(); ++c) {
            int count = int(std::min<size_t>(size_t(calls[c % 9]), x.size() - at));
            ASSERT_TRUE(stage->ProcessChannel(1, x.data() + at, &count));
            // count is read back as the frames taken, so at follows the stage and not the request.
            at += size_t(count);
            got.insert(got.end(), stage->Buffer(1), stage->Buffer(1) + stage->Fill(1));
            // Emptying the buffer keeps the next append to new output only.
            ASSERT_TRUE(stage->Consume(1, stage->Fill(1)));
        }
        ASSERT_EQ(got.size(), want.size()) << (up ? "up" : "down");
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, double(std::fabs(got[i] - want[i])));
            peak = std::max(peak, double(std::fabs(want[i])));
        }
        // Summing in another order rounds differently, so the match is bounded relative to the
        // peak, not exact.
        EXPECT_LT(worst / peak, 1e-6) << (up ? "up" : "down");
        std::printf(
            "44.1/48 kHz stage %s, lane sums against serial: largest difference %.3g "
            "(%.3g of the peak)\n",
            up ? "up" : "down", worst, worst / peak);
        delete stage;
    }
}

}  // namespace
