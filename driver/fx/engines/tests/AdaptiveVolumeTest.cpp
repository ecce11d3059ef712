// Adaptive Volume: the look-ahead delay, the gain curves, the level setting, raising quiet
// speech, holding music, onsets, and the filters at other rates.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <ipp.h>

#include "driver/fx/engines/enhance/AdaptiveVolume.h"
#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/enhance/LoudnessRoutines.h"
#include "driver/fx/engines/tests/EngineTestSupport.h"

namespace {

using namespace enginetest;

constexpr INT kRate = 48000;
constexpr size_t kBlock = 256;

struct Engine {
    Engine(INT rate, INT channels) { CreateAdaptiveVolume(rate, channels, &p); }
    ~Engine() {
        if (p != nullptr) {
            p->Destroy();
        }
    }
    IAdaptiveVolume* operator->() const { return p; }
    CAdaptiveVolume* Object() const { return static_cast<CAdaptiveVolume*>(p); }
    IAdaptiveVolume* p = nullptr;
};

// Speech-like: 1 kHz bursts switched on and off four times a second (its low-energy ratio is
// high); `amplitude` is relative to full scale.
std::vector<float> Speechlike(size_t n, double amplitude, size_t phase = 0) {
    std::vector<float> x = Sine(n, 1000.0, kRate, amplitude * kFullScale);
    for (size_t i = 0; i < n; ++i) {
        if (((i + phase) / 6000) % 2 == 1) {
            x[i] = 0.0f;
        }
    }
    return x;
}

// Steady: a chord of constant level (its low-energy ratio is 0).
std::vector<float> Steady(size_t n, double amplitude) {
    std::vector<float> x(n, 0.0f);
    for (double hz : {220.0, 1300.0, 2700.0, 5100.0}) {
        const std::vector<float> s = Sine(n, hz, kRate, amplitude * kFullScale / 2.0);
        for (size_t i = 0; i < n; ++i) {
            x[i] += s[i];
        }
    }
    return x;
}

// Runs a mono signal through a stereo engine, `chunk` frames at a time, and records the
// current gain after every chunk.
std::vector<float> GainTrack(Engine& e, const std::vector<float>& x, size_t chunk,
                             std::vector<INT>* onsets = nullptr,
                             std::vector<INT>* music = nullptr) {
    Channels ch{x, x};
    std::vector<float> gains;
    std::vector<float*> ptr(2);
    for (size_t done = 0; done + chunk <= x.size(); done += chunk) {
        ptr[0] = ch[0].data() + done;
        ptr[1] = ch[1].data() + done;
        e->Process(ptr.data(), 2, ptr.data(), 2, INT(chunk));
        gains.push_back(e.Object()->CurrentGainDb());
        if (onsets != nullptr) {
            onsets->push_back(e.Object()->OnsetFrames());
        }
        if (music != nullptr) {
            music->push_back(e.Object()->MusicFrames());
        }
    }
    return gains;
}

TEST(AdaptiveVolumeTest, LookAheadDelaysByThreeFrames) {
    struct Case {
        INT rate, frame;
    };
    for (Case c : {Case{48000, 480}, Case{44100, 441}}) {
        Engine e(c.rate, 2);
        ASSERT_NE(e.p, nullptr);
        EXPECT_EQ(e.Object()->FrameLength(), c.frame);
        EXPECT_EQ(e.Object()->Delay(), 3 * c.frame);
    }
    Engine e(kRate, 2);
    const size_t n = kBlock * 12, at = 100;
    Channels ch(2, std::vector<float>(n, 0.0f));
    ch[0][at] = 10000.0f;
    ch[1][at] = -5000.0f;
    RunInPlace(e.p, ch, 100);
    for (size_t i = 0; i < n; ++i) {
        if (i == at + kBlock + 1440) {
            // The gain is still within a fraction of a dB of its start.
            EXPECT_NEAR(ch[0][i], 10000.0f, 100.0f);
            EXPECT_NEAR(ch[1][i], -5000.0f, 50.0f);
        } else {
            ASSERT_NEAR(ch[0][i], 0.0f, 1e-3f) << i;
        }
    }
}

TEST(AdaptiveVolumeTest, GainCurveTargets) {
    struct Case {
        float x;
        INT mode;
        float target, gain;
    };
    const Case cases[] = {
        {-40.0f, 0, -23.0f, 8.13f},   {-40.0f, 1, -23.0f, 14.78f}, {-10.0f, 0, -23.0f, -6.22f},
        {-10.0f, 1, -23.0f, -11.30f}, {0.0f, 0, -23.0f, -11.0f},   {12.0f, 1, -23.0f, -20.0f},
        {-23.0f, 0, -23.0f, 0.0f},    {-23.0f, 7, -23.0f, 0.0f},   {-60.0f, 0, -23.0f, 16.25f},
        {-80.0f, 1, -23.0f, 20.0f},   {-80.0f, 0, -17.0f, 26.0f},  {-40.0f, 0, -37.0f, -5.87f},
        {100.0f, 1, -37.0f, -23.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(GainCurve(c.x, c.mode, c.target), c.gain, 0.01f)
            << c.x << " mode " << c.mode << " target " << c.target;
    }
}

TEST(AdaptiveVolumeTest, LevelIsClampedAndMapsToTheTarget) {
    Engine e(kRate, 2);
    EXPECT_FLOAT_EQ(e->GetLevel(), 70.0f);  // T = -23
    struct Case {
        float set, get;
    };
    for (Case c : {Case{0, 0}, Case{100, 100}, Case{150, 100}, Case{-20, 0}, Case{42, 42}}) {
        e->SetLevel(c.set);
        EXPECT_NEAR(e->GetLevel(), c.get, 1e-4f) << c.set;
    }
    e->SetMode(3);
    EXPECT_EQ(e->GetMode(), 3);
}

TEST(AdaptiveVolumeTest, QuietSpeechRisesTowardsTheCurveAtSixDbPerSecond) {
    for (INT mode : {0, 1}) {
        Engine e(kRate, 2);
        e->SetMode(mode);
        const std::vector<float> x = Speechlike(kRate * 16, 0.02);
        std::vector<INT> onsets;
        const std::vector<float> g = GainTrack(e, x, 240, &onsets);
        size_t outside = 0;
        for (size_t i = 1; i < g.size(); ++i) {
            // One frame at most per call: 6 dB per second is 0.06 dB per frame; inside an onset
            // (the start from silence is one) the gain rises by 0.25 dB per frame at most.
            ASSERT_LE(g[i] - g[i - 1], onsets[i] != 0 ? 0.251f : 0.061f) << i;
            outside += onsets[i] == 0 ? 1 : 0;
        }
        EXPECT_GT(outside, g.size() / 2);
        const float want = GainCurve(e.Object()->IntegratedLoudness(), mode, -23.0f);
        EXPECT_GT(want, 5.0f);
        EXPECT_NEAR(g.back(), want, 1.0f) << mode;
    }
}

TEST(AdaptiveVolumeTest, SteadyMusicHoldsItsGainThenReturnsToZeroAtThreeDbPerSecond) {
    Engine e(kRate, 2);
    // Speech first raises the gain; steady material at the same loudness follows.
    const size_t speech = kRate * 6, n = kRate * 16;
    std::vector<float> x = Speechlike(speech, 0.02);
    const std::vector<float> music = Steady(n - speech, 0.02);
    x.insert(x.end(), music.begin(), music.end());
    std::vector<INT> musicFrames;
    const std::vector<float> g = GainTrack(e, x, 240, nullptr, &musicFrames);
    size_t first = 0, returning = 0;
    for (size_t i = 0; i < g.size(); ++i) {
        if (first == 0 && musicFrames[i] == 1) {
            first = i;
        }
        if (returning == 0 && musicFrames[i] >= 200) {
            returning = i;
        }
    }
    ASSERT_GT(first, speech / 240);
    ASSERT_GT(returning, first);
    EXPECT_GT(g[first], 3.0f);  // speech had raised it
    for (size_t i = first + 1; i < returning; ++i) {
        ASSERT_NEAR(g[i], g[first], 1e-4f) << "held, call " << i;
    }
    for (size_t i = returning + 1; i < g.size(); ++i) {
        ASSERT_LE(g[i], g[i - 1] + 1e-4f) << i;
        ASSERT_GE(g[i], g[i - 1] - 0.031f) << i;  // 3 dB per second
    }
    EXPECT_NEAR(g.back(), 0.0f, 0.05f);
}

TEST(AdaptiveVolumeTest, ASuddenRiseStartsAnOnsetThatPullsTheGainDownFast) {
    Engine e(kRate, 2);
    const size_t quiet = kRate * 8, n = kRate * 10;
    std::vector<float> x = Speechlike(quiet, 0.01);
    const std::vector<float> loud = Speechlike(n - quiet, 0.4, quiet);
    x.insert(x.end(), loud.begin(), loud.end());
    std::vector<INT> onsets;
    const std::vector<float> g = GainTrack(e, x, 240, &onsets);
    const size_t step = quiet / 240;
    EXPECT_GT(g[step - 1], 5.0f);
    size_t start = 0;
    for (size_t i = step; i < g.size() && start == 0; ++i) {
        if (onsets[i] != 0) {
            start = i;
        }
    }
    ASSERT_NE(start, 0u);
    // The onset is seen within the look-ahead of the rise.
    EXPECT_LT(start - step, 20u);
    bool dropped = false;
    for (size_t i = start; i < g.size() && onsets[i] != 0; ++i) {
        const float change = g[i] - g[i - 1];
        EXPECT_LE(change, 0.251f) << i;
        if (change < -6.01f) {
            // Only the one drop of a positive gain to 0 dB is larger than 6 dB.
            EXPECT_FALSE(dropped);
            EXPECT_GT(g[i - 1], 0.0f);
            EXPECT_LE(g[i], 0.0f);
            EXPECT_GE(g[i], -6.01f);
            dropped = true;
        }
    }
    EXPECT_TRUE(dropped);
    // Within a quarter second of the rise the boost is gone.
    EXPECT_LT(g[step + 25], 0.0f);
}

TEST(AdaptiveVolumeTest, FourChannelsAreJudgedByChannelZeroAndAllTakeTheGain) {
    const size_t n = kRate * 6;
    const std::vector<float> speech = Speechlike(n, 0.02);
    auto run = [&](const Channels& in) {
        Engine e(kRate, 4);
        Channels ch = in;
        RunInPlace(e.p, ch, kBlock);
        return ch;
    };
    Channels quiet{speech, std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f),
                   std::vector<float>(n, 0.0f)};
    Channels busy{speech, Steady(n, 0.5), Noise(n, 20000.0, 3), Steady(n, 0.1)};
    const Channels a = run(quiet);
    const Channels b = run(busy);
    EXPECT_EQ(a[0], b[0]);  // the other channels do not change the analysis
    const size_t delay = kBlock + 1440, from = n - kRate;
    for (size_t c = 0; c < 4; ++c) {
        for (size_t i = from; i < n; i += 997) {
            const float in = busy[c][i - delay];
            if (std::fabs(in) > 100.0f && std::fabs(speech[i - delay]) > 100.0f) {
                EXPECT_NEAR(b[c][i] / in, b[0][i] / speech[i - delay], 1e-3f) << c << " " << i;
            }
        }
    }
    EXPECT_GT(b[0][n - kRate / 2] / speech[n - kRate / 2 - delay], 1.5f);
}

TEST(AdaptiveVolumeTest, TheAnalysisGivesTheSameBitsOnEverySignalPath) {
    // The frame analysis runs its eight sections as one AVX2 wavefront where the processor has
    // it: music at changing levels through the engine with and without AVX2, the outputs and
    // the loudness after every block bit for bit.
    Ipp64u have = 0;
    ippGetCpuFeatures(&have, nullptr);
    if (!(have & ippCPUID_AVX2)) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    const Ipp64u enabled = ippGetEnabledCpuFeatures();
    Channels music = MusicLike(3 * kRate, kRate);
    for (size_t i = 0; i < music[0].size(); ++i) {
        const float level = float(0.05 + 0.9 * ((i / 7000) % 5) / 4.0);
        music[0][i] *= level;
        music[1][i] *= level;
    }
    struct Run {
        Channels out;
        std::vector<float> loudness, gain;
    };
    auto run = [&](Ipp64u features) {
        EXPECT_EQ(ippSetCpuFeatures(features), ippStsNoErr);
        Engine e(kRate, 2);
        Run r{music, {}, {}};
        // Blocks of 200, so that frames end at every place in a block.
        for (size_t done = 0; done + 200 <= music[0].size(); done += 200) {
            float* ptr[2] = {r.out[0].data() + done, r.out[1].data() + done};
            e->Process(ptr, 2, ptr, 2, 200);
            r.loudness.push_back(e.Object()->IntegratedLoudness());
            r.gain.push_back(e.Object()->CurrentGainDb());
        }
        return r;
    };
    const Run wide = run(have);
    const Run plain = run(have & ~Ipp64u(ippCPUID_AVX512F | ippCPUID_AVX2));
    ippSetCpuFeatures(enabled);
    ASSERT_EQ(wide.loudness.size(), plain.loudness.size());
    EXPECT_EQ(std::memcmp(wide.loudness.data(), plain.loudness.data(),
                          wide.loudness.size() * sizeof(float)),
              0);
    EXPECT_EQ(std::memcmp(wide.gain.data(), plain.gain.data(), wide.gain.size() * sizeof(float)),
              0);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(std::memcmp(wide.out[c].data(), plain.out[c].data(),
                              wide.out[c].size() * sizeof(float)),
                  0)
            << "channel " << c;
    }
    EXPECT_GT(wide.loudness.back(), -70.0f);
}

TEST(AdaptiveVolumeTest, FiltersAreRedesignedForOtherRates) {
    const BiquadCoeffs lp1000{0.0039161267f, 0.007832253f, 0.0039161267f, -1.8153411f, 0.8310056f};
    const BiquadCoeffs shelf{1.5351249f, -2.6916962f, 1.1983929f, -1.6906593f, 0.73248076f};
    auto mag = [](const BiquadCoeffs& c, double hz, double rate) {
        const float b[3] = {c.b0, c.b1, c.b2}, a[2] = {c.a1, c.a2};
        return Magnitude(b, 3, a, 2, hz, rate);
    };
    const BiquadCoeffs same = RedesignBiquad(lp1000, 48000);
    EXPECT_EQ(same.b0, lp1000.b0);
    EXPECT_EQ(same.a2, lp1000.a2);
    for (INT rate : {44100, 32000, 96000}) {
        const BiquadCoeffs lp = RedesignBiquad(lp1000, rate);
        EXPECT_NEAR(mag(lp, 0.0, rate), 1.0, 1e-3) << rate;
        EXPECT_NEAR(mag(lp, 1000.0, rate), 1.0 / std::sqrt(2.0), 5e-3) << rate;
        const BiquadCoeffs sh = RedesignBiquad(shelf, rate);
        for (double hz : {100.0, 1500.0, 8000.0}) {
            EXPECT_NEAR(20 * std::log10(mag(sh, hz, rate)), 20 * std::log10(mag(shelf, hz, 48000)),
                        0.3)
                << rate << " at " << hz;
        }
    }
}

}  // namespace
