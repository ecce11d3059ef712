// Virtual surround: the block lag of 128-frame calls, the headphone core's convolution against
// its tables, the speaker core's whole-number history and spread, the side stages' switches,
// the limiter's first block, the centre extractor's weights, a failed transform failing the
// Init, and two headphone engines at once.
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundSpk.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundTables.h"
#include "driver/fx/virtualizers/surround/VsCentreExtractor.h"
#include "driver/fx/virtualizers/surround/VsLimiter.h"

namespace virtual_surround_test {

using Channels = std::vector<std::vector<float>>;

Channels Noise(size_t frames, unsigned seed, float level = 8000.0f) {
    Channels ch(8, std::vector<float>(frames));
    unsigned x = seed * 2654435761u + 7;
    for (auto& c : ch) {
        for (float& v : c) {
            x = x * 1664525u + 1013904223u;
            v = level * (float(x >> 8) / 8388608.0f - 1.0f);
        }
    }
    return ch;
}

Channels Silence(size_t frames) {
    return Channels(8, std::vector<float>(frames, 0.0f));
}

// Runs an engine in calls of n frames; returns its two outputs.
Channels Render(CVsEngine* engine, const Channels& in, ULONG n) {
    const size_t frames = in[0].size();
    Channels out(2, std::vector<float>(frames, 0.0f));
    Channels work(8, std::vector<float>(n));
    for (size_t at = 0; at + n <= frames; at += n) {
        float* ptrs[8];
        for (int c = 0; c < 8; ++c) {
            std::copy(in[c].begin() + long(at), in[c].begin() + long(at + n), work[c].begin());
            ptrs[c] = work[c].data();
        }
        engine->Process(ptrs, ptrs, n);
        std::copy(work[0].begin(), work[0].end(), out[0].begin() + long(at));
        std::copy(work[1].begin(), work[1].end(), out[1].begin() + long(at));
    }
    return out;
}

// Taps of a headphone table: the inverse DFT of each partition's 513 bins.
std::vector<double> TableTaps(const float* table) {
    std::vector<double> taps(1024, 0.0);
    for (int p = 0; p < 2; ++p) {
        const float* bins = table + p * 2 * 513;
        for (int t = 0; t < 512; ++t) {
            double sum = bins[0] + (t % 2 ? -1.0 : 1.0) * bins[2 * 512];
            for (int k = 1; k < 512; ++k) {
                const double w = 2.0 * M_PI * k * t / 1024.0;
                sum += 2.0 * (bins[2 * k] * std::cos(w) - bins[2 * k + 1] * std::sin(w));
            }
            taps[size_t(p * 512 + t)] = sum / 1024.0;
        }
    }
    return taps;
}

class VirtualSurroundTest : public testing::Test {
protected:
    void SetUp() override {
        params = new CEffectParamBlock(nullptr);
        ASSERT_NE(params, nullptr);
    }
    void TearDown() override {
        delete hp;
        delete spk;
        delete params;
    }
    CVirtualSurroundHp* MakeHp() {
        CVirtualSurroundHp* e = new CVirtualSurroundHp(nullptr, params);
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(e->Init(), 1u);
        return e;
    }
    CVirtualSurroundSpk* MakeSpk() {
        CVirtualSurroundSpk* e = new CVirtualSurroundSpk(nullptr, params);
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(e->Init(), 1u);
        return e;
    }

    CEffectParamBlock* params = nullptr;
    CVirtualSurroundHp* hp = nullptr;
    CVirtualSurroundSpk* spk = nullptr;
};

TEST_F(VirtualSurroundTest, CallsOf128FramesRunTheBlocks384FramesBehind) {
    params->m_nHpWordA = params->m_nSpkWordA = 1;  // centre extractor on
    params->m_fHpFloatA = params->m_fSpkFloatA = 1.0f;
    params->m_nHpWordB = params->m_nSpkWordB = 1;  // bass on
    params->m_fHpFloatB = params->m_fSpkFloatB = 0.5f;
    params->m_fSpkFloatC = 0.3f;
    const Channels in = Noise(512 * 12, 5);
    for (int kind = 0; kind < 2; ++kind) {
        CVsEngine* whole = kind ? static_cast<CVsEngine*>(MakeSpk()) : MakeHp();
        CVsEngine* parts = kind ? static_cast<CVsEngine*>(MakeSpk()) : MakeHp();
        const Channels a = Render(whole, in, 512);
        const Channels b = Render(parts, in, 128);
        for (int ear = 0; ear < 2; ++ear) {
            for (size_t t = 0; t < 384; ++t) {
                ASSERT_EQ(b[ear][t], 0.0f) << kind << " " << t;
            }
            for (size_t t = 384; t < in[0].size(); ++t) {
                ASSERT_EQ(b[ear][t], a[ear][t - 384]) << kind << " " << t;
            }
        }
        // Something comes out.
        float peak = 0.0f;
        for (float v : a[0]) {
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_GT(peak, 1000.0f) << kind;
        // A call that would read past the block is refused and changes nothing.
        Channels probe = Noise(300, 9);
        float* ptrs[8];
        for (int c = 0; c < 8; ++c) {
            ptrs[c] = probe[c].data();
        }
        const std::vector<float> before = probe[0];
        parts->Process(ptrs, ptrs, 300);
        EXPECT_EQ(probe[0], before);
        delete whole;
        delete parts;
    }
}

TEST_F(VirtualSurroundTest, TheHeadphoneCoreConvolvesWithItsTables) {
    hp = MakeHp();
    // One impulse per run into front left, surround right, centre and the LFE (which goes
    // into both fronts).
    const struct {
        int channel;
        int table;   // left-ear table of the convolved channel
        int second;  // and of a second one, or -1
        float gain;
    } kRows[] = {
        {0, 0, -1, 0.707946f}, {3, 6, -1, 0.707946f}, {4, 8, -1, 0.707946f}, {5, 0, 2, 0.501187f}};
    for (const auto& row : kRows) {
        delete hp;
        hp = MakeHp();
        Channels in = Silence(4096);
        in[row.channel][0] = 10000.0f;
        // The ear signals of the first two blocks hold the whole response.
        Channels ears(2, std::vector<float>(1024));
        for (int b = 0; b < 2; ++b) {
            Channels block = Silence(512);  // the engine writes its outputs into it
            block[size_t(row.channel)][0] = b == 0 ? 10000.0f : 0.0f;
            float* ptrs[8];
            for (int c = 0; c < 8; ++c) {
                ptrs[c] = block[size_t(c)].data();
            }
            hp->Process(ptrs, ptrs, 512);
            for (int ear = 0; ear < 2; ++ear) {
                const float* e = hp->Core().EarSignal(ULONG(ear));
                std::copy(e, e + 512, ears[size_t(ear)].begin() + 512 * b);
            }
        }
        for (int ear = 0; ear < 2; ++ear) {
            std::vector<double> taps = TableTaps(g_VsHeadphoneSpectra[row.table + ear]);
            if (row.second >= 0) {
                const std::vector<double> more = TableTaps(g_VsHeadphoneSpectra[row.second + ear]);
                for (size_t t = 0; t < taps.size(); ++t) {
                    taps[t] += more[t];
                }
            }
            double worst = 0.0;
            for (size_t t = 0; t < 1024; ++t) {
                worst =
                    std::max(worst, std::fabs(ears[size_t(ear)][t] - 10000.0 * row.gain * taps[t]));
            }
            EXPECT_LT(worst, 0.5) << row.channel << " " << ear;
        }
        delete hp;
        hp = MakeHp();
        const Channels out = Render(hp, in, 512);
        // The ambience adds a tail later on.
        double late = 0.0;
        for (size_t t = 2048; t < 4096; ++t) {
            late += std::fabs(out[0][t]);
        }
        EXPECT_GT(late, 1.0) << row.channel;
    }
}

TEST_F(VirtualSurroundTest, SpeakerHistoryKeepsWholeNumbersAndSpreadMovesTheFronts) {
    // 0.7 in the previous block contributes nothing, 1.7 contributes as 1.
    params->m_fSpkFloatC = 0.0f;
    const struct {
        float value;
        bool silent;
    } kRows[] = {{0.7f, true}, {-0.7f, true}, {1.7f, false}};
    for (const auto& row : kRows) {
        spk = MakeSpk();
        spk->Core().Init(0, 1, 0, 0);  // no crosstalk stage: its history would carry block 1
        Channels in = Silence(1024);
        // The input gain (-5 dB) applies first: scale so the core sees `value`.
        std::fill(in[0].begin(), in[0].begin() + 512, row.value / 0.562341f);
        const Channels out = Render(spk, in, 512);
        float second = 0.0f;
        for (size_t t = 512; t < 1024; ++t) {
            second = std::max(second, std::fabs(out[0][t]));
        }
        // (The engine's denormal guard leaves a trace of 1e-12.)
        EXPECT_EQ(second < 1e-6f, row.silent) << row.value;
        delete spk;
        spk = nullptr;
    }
    // Spread 1 plays the fronts exactly as the surrounds would.
    Channels fronts = Noise(2048, 3);
    Channels surrounds = Silence(2048);
    for (int c = 2; c < 8; ++c) {
        std::fill(fronts[c].begin(), fronts[c].end(), 0.0f);
    }
    surrounds[2] = fronts[0];
    surrounds[3] = fronts[1];
    params->m_fSpkFloatC = 1.0f;
    spk = MakeSpk();
    const Channels a = Render(spk, fronts, 128);
    delete spk;
    params->m_fSpkFloatC = 0.0f;
    spk = MakeSpk();
    const Channels b = Render(spk, surrounds, 128);
    for (int ear = 0; ear < 2; ++ear) {
        for (size_t t = 0; t < a[ear].size(); ++t) {
            ASSERT_NEAR(a[ear][t], b[ear][t], 0.01f) << ear << " " << t;
        }
    }
}

TEST_F(VirtualSurroundTest, SideStagesRunOnlyWhenSwitchedOnWithALevel) {
    const Channels in = Noise(512 * 6, 11);
    hp = MakeHp();
    const Channels plain = Render(hp, in, 128);
    // Centre level 0 or negative with the switch on, bass level exactly 0: nothing changes.
    const struct {
        LONG centreOn;
        float centre;
        LONG bassOn;
        float bass;
        bool same;
    } kRows[] = {
        {1, 0.0f, 0, 0.0f, true},   {1, -1.0f, 0, 0.0f, true}, {0, 1.0f, 0, 0.0f, true},
        {0, 0.0f, 1, 0.0f, true},   {0, 0.0f, 0, 1.0f, true},  {1, 1.0f, 0, 0.0f, false},
        {0, 0.0f, 1, -0.5f, false}, {0, 0.0f, 1, 1.0f, false},
    };
    for (const auto& row : kRows) {
        params->m_nHpWordA = row.centreOn;
        params->m_fHpFloatA = row.centre;
        params->m_nHpWordB = row.bassOn;
        params->m_fHpFloatB = row.bass;
        delete hp;
        hp = MakeHp();
        const Channels out = Render(hp, in, 128);
        EXPECT_EQ(out == plain, row.same)
            << row.centreOn << " " << row.centre << " " << row.bassOn << " " << row.bass;
    }
}

TEST(VsTransformTest, TwoPartitionsConvolveAndPairsMatchSingleTransforms) {
    CVsTransform* t = new CVsTransform;
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->Create());
    const Channels x = Noise(1024, 31, 1.0f);  // three blocks of signal in channels 0..2
    const Channels h = Noise(1024, 32, 1.0f);  // 1024 taps in channel 0, another in 1
    // Spectra of the two halves of the taps.
    std::vector<float> h1(2 * kVsBins), h2(2 * kVsBins), g1(2 * kVsBins), g2(2 * kVsBins);
    t->Forward(h[0].data(), h1.data());
    t->Forward(h[0].data() + 512, h2.data());
    t->ForwardPair(h[1].data(), h[1].data() + 512, g1.data(), g2.data());
    std::vector<float> g1s(2 * kVsBins), g2s(2 * kVsBins);
    t->Forward(h[1].data(), g1s.data());
    t->Forward(h[1].data() + 512, g2s.data());
    for (int k = 0; k < 2 * kVsBins; ++k) {
        ASSERT_NEAR(g1[size_t(k)], g1s[size_t(k)], 1e-3f) << k;
        ASSERT_NEAR(g2[size_t(k)], g2s[size_t(k)], 1e-3f) << k;
    }
    // Two blocks of input through both partitions by overlap-add, left by the single inverse
    // and right by the pair, against the direct convolution.
    std::vector<float> olaL(2048, 0.0f), olaR(2048, 0.0f), olaR2(2048, 0.0f);
    std::vector<float> prev(2 * kVsBins, 0.0f), cur(2 * kVsBins);
    for (int block = 0; block < 2; ++block) {
        t->Forward(x[0].data() + 512 * block, cur.data());
        std::vector<float> acc(2 * kVsBins, 0.0f);
        VsSpectrumMac(acc.data(), prev.data(), h2.data());
        VsSpectrumMac(acc.data(), cur.data(), h1.data());
        t->InverseAdd(acc.data(), olaL.data() + 512 * block);
        t->InversePairAdd(acc.data(), acc.data(), olaR.data() + 512 * block,
                          olaR2.data() + 512 * block);
        prev = cur;
    }
    for (size_t n = 0; n < 1024; ++n) {
        double want = 0.0;
        for (size_t k = 0; k <= n; ++k) {
            want += double(x[0][n - k]) * double(h[0][k]);
        }
        ASSERT_NEAR(olaL[n], want, 2e-3) << n;
        ASSERT_NEAR(olaR[n], want, 2e-3) << n;
        ASSERT_NEAR(olaR2[n], want, 2e-3) << n;
    }
    delete t;
}

TEST(VsLimiterTest, TheFirstBlockStartsAt32AndLoudInputIsHeldNearTheThreshold) {
    CVsLimiter limiter;
    limiter.Init(0);
    EXPECT_FLOAT_EQ(limiter.Threshold(), 27852.8f);
    std::vector<float> a(544, 1000.0f);
    std::vector<float> b(544, -500.0f);
    std::vector<float> outA(512, 7.0f);
    std::vector<float> outB(512, 7.0f);
    limiter.Process(a.data(), b.data(), outA.data(), outB.data());
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(outA[size_t(i)], 0.0f);
        ASSERT_EQ(outB[size_t(i)], 0.0f);
    }
    for (int i = 32; i < 512; ++i) {
        ASSERT_EQ(outA[size_t(i)], 1000.0f);  // quiet: unity gain
        ASSERT_EQ(outB[size_t(i)], -500.0f);
    }
    EXPECT_TRUE(limiter.Started());
    // Later blocks start at 0; a signal at twice the threshold settles near it.
    std::fill(a.begin(), a.end(), 2.0f * 27852.8f);
    for (int block = 0; block < 20; ++block) {
        limiter.Process(a.data(), nullptr, outA.data(), nullptr);
    }
    EXPECT_NEAR(outA[0], 27852.8f, 30.0f);
    EXPECT_NEAR(outA[511], 27852.8f, 30.0f);

    CVsLimiter wide;
    wide.Init(1);
    EXPECT_FLOAT_EQ(wide.Threshold(), 7130317.0f);

    // The centre extractor's limiter: its first block starts with 32 zeros.
    CVsCentreExtractor centre;
    centre.Init(0, 1, 1.0f);
    for (ULONG n = 0; n < 512; ++n) {
        centre.InputLeft()[n] = centre.InputRight()[n] = 3000.0f * std::sin(0.05f * float(n));
    }
    centre.Process();
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(centre.Output()[i], 0.0f);
    }
    EXPECT_NE(centre.Output()[300], 0.0f);
}

TEST(VsCentreExtractorTest, WeightsFollowBalanceAndWidth) {
    const struct {
        const char* what;
        float left, right;  // input gains of one tone
        float gl, gr;
    } kRows[] = {
        {"identical", 1.0f, 1.0f, 0.707f, 0.707f},
        {"hard left", 1.0f, 0.0f, 0.0f, 0.5f},
        {"hard right", 0.0f, 1.0f, 0.5f, 0.0f},
        {"opposite", 1.0f, -1.0f, 0.5f, 0.5f},
    };
    for (const auto& row : kRows) {
        CVsCentreExtractor centre;
        centre.Init(0, 0, 1.0f);
        for (int block = 0; block < 60; ++block) {
            for (ULONG n = 0; n < 512; ++n) {
                const float s = 5000.0f * std::sin(2.0f * float(M_PI) * 1000.0f *
                                                   float(block * 512 + n) / 48000.0f);
                centre.InputLeft()[n] = row.left * s;
                centre.InputRight()[n] = row.right * s;
            }
            centre.Process();
        }
        EXPECT_NEAR(centre.WeightLeft(), row.gl, 0.02f) << row.what;
        EXPECT_NEAR(centre.WeightRight(), row.gr, 0.02f) << row.what;
    }
    // Silence: the level sums decay by 0.95 per block and the weights stay.
    CVsCentreExtractor centre;
    centre.Init(0, 0, 1.0f);
    for (int block = 0; block < 40; ++block) {
        for (ULONG n = 0; n < 512; ++n) {
            centre.InputLeft()[n] = centre.InputRight()[n] = 4000.0f * std::sin(0.1f * float(n));
        }
        centre.Process();
    }
    const float gl = centre.WeightLeft();
    const float sum = centre.LevelSum(0);
    for (ULONG n = 0; n < 512; ++n) {
        centre.InputLeft()[n] = centre.InputRight()[n] = 0.0f;
    }
    // The band filters ring for a while; after that every block is silent.
    for (int block = 0; block < 40; ++block) {
        centre.Process();
    }
    const float before = centre.LevelSum(0);
    centre.Process();
    EXPECT_NEAR(centre.LevelSum(0), 0.95f * before, 1e-6f * sum + 1e-30f);
    EXPECT_NEAR(centre.WeightLeft(), gl, 0.01f);
}

TEST_F(VirtualSurroundTest, AFailedTransformFailsTheInitAndLeavesNothing) {
    for (ULONG skip : {0u, 1u}) {
        CVirtualSurroundHp* e = new CVirtualSurroundHp(nullptr, params);
        ASSERT_NE(e, nullptr);
        const size_t before = HxPoolBytesByTag(kIppPoolTag);
        HxPoolFailTag(kIppPoolTag, skip, 1);
        EXPECT_EQ(e->Init(), 0u) << skip;
        HxPoolFailNone();
        EXPECT_EQ(HxPoolBytesByTag(kIppPoolTag), before);
        delete e;
    }
}

TEST_F(VirtualSurroundTest, TwoHeadphoneEnginesRenderAtOnceAsEachWouldAlone) {
    const Channels a = Noise(48000, 21);
    const Channels b = Noise(48000, 22);
    hp = MakeHp();
    const Channels aloneA = Render(hp, a, 128);
    delete hp;
    hp = MakeHp();
    const Channels aloneB = Render(hp, b, 128);
    CVirtualSurroundHp* first = MakeHp();
    CVirtualSurroundHp* second = MakeHp();
    Channels togetherA;
    Channels togetherB;
    std::thread t1([&] { togetherA = Render(first, a, 128); });
    std::thread t2([&] { togetherB = Render(second, b, 128); });
    t1.join();
    t2.join();
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
    delete first;
    delete second;
}

}  // namespace virtual_surround_test
