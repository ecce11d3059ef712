#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <ipp.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/voice/dsp/NlmsFir.h"
#include "driver/voice/tests/EchoTestSignals.h"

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

// The FIR with its output summed one product after another (each product rounded to float)
// and its update as a separate product and add: the reference for the lane-summed form.
struct SerialFir {
    explicit SerialFir(int taps) : window(size_t(taps), 0.0f), taps(size_t(taps), 0.0f) {}
    void Push(float x) {
        energy += x * x - window.front() * window.front();
        window.erase(window.begin());
        window.push_back(x);
    }
    float Output() {
        double sum = 0.0;
        for (size_t i = 0; i < taps.size(); ++i) {
            sum += float(window[i] * taps[i]);
        }
        last = float(sum);
        return last;
    }
    float Update(float m) {
        last += m * energy;
        for (size_t i = 0; i < taps.size(); ++i) {
            taps[i] = float(window[i] * m) + taps[i];
        }
        return last;
    }
    std::vector<float> window, taps;
    float energy = 0.0f, last = 0.0f;
};

TEST(NlmsFir, LaneSummedOutputFollowsTheSerialSumOnSpeechEcho) {
    // A 512-tap canceller adapting on speech through a room at 16000 Hz, as the echo module
    // drives it, once with the filter and once with the serial reference: the two echo
    // estimates stay within a small fraction of the echo, and both cancel alike.
    const std::vector<float> far48 = echotest::FarEndSpeech48k(8.0);
    ASSERT_FALSE(far48.empty()) << "announcements missing in " << echotest::kAnnouncementFolder;
    const std::vector<float> far = echotest::To16k(far48);
    const std::vector<float> mic = echotest::To16k(echotest::Add(
        echotest::Convolve(far48, echotest::RoomResponse(12.0, 48000)),
        echotest::StationaryNoise(far48.size(), 32768.0 * std::pow(10.0, -65.0 / 20.0), 3u)));
    const int taps = 512;
    CNlmsFir fir(taps);
    ASSERT_TRUE(fir.IsStarted());
    SerialFir ref(taps);
    const float mu = 0.5f, floor = 1e4f;
    double worst = 0.0, peak = 0.0, outPower = 0.0, refPower = 0.0, micPower = 0.0;
    for (size_t i = 0; i < far.size(); ++i) {
        fir.Push(far[i]);
        ref.Push(far[i]);
        const float e = mic[i] - fir.Output();
        const float er = mic[i] - ref.Output();
        const float y = fir.Update(mu * e / (fir.Energy() + floor));
        const float yr = ref.Update(mu * er / (ref.energy + floor));
        fir.Advance();
        worst = std::max(worst, double(std::fabs(y - yr)));
        peak = std::max(peak, double(std::fabs(mic[i])));
        if (i >= far.size() / 2) {
            outPower += double(e) * e;
            refPower += double(er) * er;
            micPower += double(mic[i]) * mic[i];
        }
    }
    const double erle = 10.0 * std::log10(micPower / outPower);
    const double erleRef = 10.0 * std::log10(micPower / refPower);
    EXPECT_LT(worst / peak, 1e-4);
    EXPECT_NEAR(erle, erleRef, 0.05);
    EXPECT_GT(erle, 20.0);
    std::printf(
        "lane-summed against serial NLMS output: largest difference %.3g (%.3g of the "
        "echo's peak), ERLE %.3f against %.3f dB\n",
        worst, worst / peak, erle, erleRef);
}

// The filter as an adaptive loop drives it, two ways: the plain one (Output, then Update on an
// adapting sample) and the fused one (a step's update taken with the next output, the outputs
// of a run of samples that do not adapt taken together). Adapting and quiet stretches of 1 to
// 40 samples; on every code path the two give the same outputs and taps bit for bit, and the
// plain outputs are the signal library's dot product.
TEST(NlmsFir, FusedAndRunFormsGiveThePlainOutputsOnEveryPath) {
    Ipp64u all = 0;
    ippGetCpuFeatures(&all, nullptr);
    std::vector<Ipp64u> paths = {Ipp64u(ippCPUID_SSE2)};
    if ((all & ippCPUID_AVX512F) && (all & ippCPUID_AVX2)) {
        paths.push_back(all & ~Ipp64u(ippCPUID_AVX512F));
    }
    paths.push_back(all);
    for (const Ipp64u features : paths) {
        ippSetCpuFeatures(features);
        for (const int taps : {1, 3, 16, 17, 40, 512}) {
            SCOPED_TRACE(::testing::Message()
                         << taps << " taps, features " << std::hex << features);
            CNlmsFir plain(taps), fused(taps);
            ASSERT_TRUE(plain.IsStarted() && fused.IsStarted());
            std::mt19937 rng(static_cast<unsigned>(taps));
            std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
            std::uniform_int_distribution<int> stretch(1, 40);
            const int samples = 6 * taps + 400;
            std::vector<float> x(static_cast<size_t>(samples)), y(x.size());
            std::vector<bool> adapts(x.size());
            for (int i = 0; i < samples;) {
                const bool on = (i / 7) % 2 == 0;
                for (int n = stretch(rng); n > 0 && i < samples; --n, ++i) {
                    x[size_t(i)] = u(rng);
                    adapts[size_t(i)] = on;
                }
            }
            auto stepOf = [](float out) { return 1e-9f * (250.0f - out); };
            bool moving = false;
            float step = 0.0f;
            for (int i = 0; i < samples;) {
                if (!moving && !adapts[size_t(i)]) {
                    int end = i + 1;
                    while (end < samples && !adapts[size_t(end)]) {
                        ++end;
                    }
                    fused.OutputRun(&x[size_t(i)], &y[size_t(i)], end - i);
                    for (; i < end; ++i) {
                        plain.Push(x[size_t(i)]);
                        const float expected = plain.Output();
                        float library = 0.0f;
                        ippsDotProd_32f(plain.Window(), plain.Taps(), taps, &library);
                        ASSERT_EQ(expected, library) << "sample " << i;
                        ASSERT_EQ(y[size_t(i)], expected) << "sample " << i;
                        plain.Advance();
                    }
                    continue;
                }
                plain.Push(x[size_t(i)]);
                fused.Push(x[size_t(i)]);
                const float expected = plain.Output();
                const float out = moving ? fused.UpdatePreviousAndOutput(step) : fused.Output();
                ASSERT_EQ(out, expected) << "sample " << i;
                moving = adapts[size_t(i)];
                if (moving) {
                    step = stepOf(out);
                    ASSERT_EQ(fused.PosterioriOutput(step), plain.Update(step)) << "sample " << i;
                }
                plain.Advance();
                fused.Advance();
                ++i;
            }
            if (moving) {
                fused.UpdatePrevious(step);
            }
            EXPECT_EQ(std::memcmp(plain.Taps(), fused.Taps(), sizeof(float) * size_t(taps)), 0);
            EXPECT_EQ(plain.Energy(), fused.Energy());
        }
        if (::testing::Test::HasFatalFailure()) {
            break;
        }
    }
    ippSetCpuFeatures(~0ULL);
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
