// The mix buses' rate stages: block sizes, the half-band filters, the polyphase tables and
// sines through every conversion path of a mixing node.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/nodes/HalfBandStage.h"
#include "driver/fx/engines/nodes/PolyphaseTables.h"
#include "driver/fx/engines/nodes/ReverbSendNode.h"
#include "driver/fx/engines/tests/EngineTestSupport.h"
#include "driver/fx/engines/tests/MixTestSupport.h"

namespace {

using namespace mixtest;

// A sine's amplitude, delay (samples, within one period) and the rest after removing it.
struct SineFit {
    double amplitude;
    double delay;
    double residual;  // RMS, relative to the amplitude
};

SineFit FitSine(const std::vector<float>& y, double hz, double rate, size_t from) {
    const double w = 2.0 * kPi * hz / rate;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t n = from; n < y.size(); ++n) {
        const double s = std::sin(w * double(n));
        const double c = std::cos(w * double(n));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    const double amplitude = std::hypot(a, b);
    double phase = std::atan2(-b, a);
    if (phase < 0) {
        phase += 2.0 * kPi;
    }
    double err = 0;
    for (size_t n = from; n < y.size(); ++n) {
        const double e = y[n] - (a * std::sin(w * double(n)) + b * std::cos(w * double(n)));
        err += e * e;
    }
    return {amplitude, phase / w, std::sqrt(err / double(y.size() - from)) / amplitude};
}

using RateStagesTest = MixTest;

TEST_F(RateStagesTest, BlocksAreSizedByRate) {
    const struct {
        ULONG rate;
        ULONG frames;
    } kRows[] = {{11025, 32},  {22050, 64},  {44100, 128},
                 {48000, 256}, {96000, 512}, {192000, 1024}};
    for (const auto& row : kRows) {
        CHalfBandStage bus;
        ASSERT_EQ(bus.Init(row.rate, nullptr, nullptr, nullptr, m_pContext, 0), S_OK);
        EXPECT_EQ(bus.BlockFrames(), row.frames) << row.rate;
        EXPECT_EQ(MixBlockFrames(row.rate), row.frames) << row.rate;
        EXPECT_FLOAT_EQ(bus.RisingRamp()[64], 0.5f);
        EXPECT_FLOAT_EQ(bus.FallingRamp()[0], 1.0f);
    }
    CHalfBandStage bus;
    EXPECT_EQ(bus.Init(8000, nullptr, nullptr, nullptr, m_pContext, 0), E_INVALIDARG);
}

// A source feeding one bus directly, enabled.
CTestSource* Feed(MixTest* test, CHalfBandStage& bus, CTestSource* source) {
    CReverbSendNode* link = new CReverbSendNode;
    link->AddRef();
    link->Attach(&bus.Sources(), source, 0, 0);
    source->Connect(link);
    link->Release();
    source->Start();
    return source;
}

TEST_F(RateStagesTest, HalfBandInterpolatorHasTheSymmetricImpulseResponse) {
    for (float level : {1.0f, 1000.0f}) {
        CHalfBandStage low, high;
        ASSERT_EQ(low.Init(22050, nullptr, nullptr, nullptr, m_pContext, 2), S_OK);
        ASSERT_EQ(high.Init(44100, nullptr, nullptr, nullptr, m_pContext, 2), S_OK);
        // An impulse, or a constant.
        CTestSource* source = Keep(new CTestSource(
            [level](ULONG, ULONG64 i) { return level == 1.0f ? (i == 0 ? 1.0f : 0.0f) : level; }));
        Feed(this, low, source);
        low.Process(kBlockStart | kBlockMixAll, 64);
        high.Process(kBlockStart, 128);
        high.UpsampleFrom(low);
        ASSERT_TRUE(high.HasSound());
        const float* y = high.Left();
        const float* c = CHalfBandStage::kHalfBand;
        for (ULONG k = 0; k < 64; ++k) {
            if (level == 1.0f) {
                const float even = k <= 17 ? c[k] : k <= 35 ? c[35 - k] : 0.0f;
                EXPECT_EQ(y[2 * k], even) << k;
                EXPECT_EQ(y[2 * k + 1], k == 17 ? 1.0f : 0.0f) << k;
            } else if (k >= 36) {
                // Both output phases of a constant are the constant.
                EXPECT_NEAR(y[2 * k], level, 0.01f) << k;
                EXPECT_EQ(y[2 * k + 1], level) << k;
            }
        }
        m_Objects.back()->Release();  // the source, while its bus still lives
        m_Objects.pop_back();
    }
}

TEST_F(RateStagesTest, PolyphaseRowsAreOneLowPassWithUnitGainPerPhase) {
    const CPolyphaseTables& t = CPolyphaseTables::Get();
    struct Table {
        ULONG phases, taps;
        const float* (CPolyphaseTables::*row)(ULONG) const;
    } const kTables[] = {{160, 20, &CPolyphaseTables::UpRow},
                         {147, 24, &CPolyphaseTables::DownRow}};
    for (const Table& table : kTables) {
        for (ULONG p = 0; p < table.phases; ++p) {
            const float* row = (t.*table.row)(p);
            double sum = 0;
            for (ULONG k = 0; k < table.taps; ++k) {
                sum += row[k];
            }
            EXPECT_NEAR(sum, 1.0, p == 0 ? 2e-5 : 1e-6) << table.phases << " phase " << p;
            // Each row is the prototype at its own offset: the designed row 0 is the given one.
            for (ULONG k = 0; k < table.taps; ++k) {
                double design = 0;
                double designSum = 0;
                for (ULONG j = 0; j < table.taps; ++j) {
                    const double v =
                        CPolyphaseTables::Prototype(1600.0 - double(table.phases) * j + p);
                    designSum += v;
                    if (j == k) {
                        design = v;
                    }
                }
                EXPECT_NEAR(row[k], design / designSum, p == 0 ? 3e-5 : 1e-6)
                    << table.phases << " phase " << p << " tap " << k;
                if (p > 0) {
                    // To the bit: the rendered output depends on every one of them.
                    EXPECT_EQ(row[k], float(design / designSum))
                        << table.phases << " phase " << p << " tap " << k;
                }
            }
        }
    }
    // The prototype: flat through the audio band, -6 dB near 22.7 kHz, closed from 30 kHz.
    auto response = [](double hz) {
        double re = 0, dc = 0;
        for (int d = -1600; d <= 1600; ++d) {
            const double v = CPolyphaseTables::Prototype(d);
            re += v * std::cos(2.0 * kPi * hz * d / 7056000.0);
            dc += v;
        }
        return 20.0 * std::log10(std::fabs(re / dc) + 1e-300);
    };
    for (double hz : {100.0, 1000.0, 10000.0, 15000.0}) {
        EXPECT_NEAR(response(hz), 0.0, 0.001) << hz;
    }
    EXPECT_NEAR(response(22711.5), -6.0, 0.5);
    for (double hz : {30000.0, 40000.0, 60000.0}) {
        EXPECT_LT(response(hz), -90.0) << hz;
    }
}

TEST_F(RateStagesTest, LaneSummedRowsFollowTheSerialSumsOnMusic) {
    // Every output of both polyphase stages over 2 s of a music-like pair at 16-bit scale: the
    // lane sums against the serial sums in tap order.
    const enginetest::Channels music = enginetest::MusicLike(88200, 44100.0);
    const CPolyphaseTables& t = CPolyphaseTables::Get();
    double worst = 0.0, peak = 0.0;
    for (int up = 0; up < 2; ++up) {
        const ULONG taps = up ? CPolyphaseTables::kUpTaps : CPolyphaseTables::kDownTaps;
        const ULONG phases = up ? CPolyphaseTables::kUpPhases : CPolyphaseTables::kDownPhases;
        ULONG phase = 0;
        for (size_t pos = taps; pos < music[0].size(); ++pos) {
            const float* row = up ? t.UpRow(phase) : t.DownRow(phase);
            const float* xl = &music[0][pos - taps];
            const float* xr = &music[1][pos - taps];
            float l = 0.0f, r = 0.0f;
            for (ULONG k = 0; k < taps; ++k) {
                l += row[k] * xl[k];
                r += row[k] * xr[k];
            }
            float vl, vr;
            PolyphaseDotPair(row, xl, xr, taps, &vl, &vr);
            worst = std::max({worst, double(std::fabs(vl - l)), double(std::fabs(vr - r))});
            peak = std::max({peak, double(std::fabs(l)), double(std::fabs(r))});
            phase = (phase + 13) % phases;
        }
    }
    EXPECT_LT(worst / peak, 1e-6);
    std::printf(
        "polyphase rows, lane sums against serial: largest difference %.3g (%.3g of the "
        "peak %.0f)\n",
        worst, worst / peak, peak);
}

TEST_F(RateStagesTest, WideRowSumsGiveTheSameBits) {
    // Both channels in one AVX2 register against the SSE2 lanes, every row of both tables over
    // music.
    if (!PolyphaseWideAvailable()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    const enginetest::Channels music = enginetest::MusicLike(22050, 44100.0);
    const CPolyphaseTables& t = CPolyphaseTables::Get();
    for (int up = 0; up < 2; ++up) {
        const ULONG taps = up ? CPolyphaseTables::kUpTaps : CPolyphaseTables::kDownTaps;
        const ULONG phases = up ? CPolyphaseTables::kUpPhases : CPolyphaseTables::kDownPhases;
        ULONG phase = 0;
        for (size_t pos = taps; pos < music[0].size(); ++pos) {
            const float* row = up ? t.UpRow(phase) : t.DownRow(phase);
            float l, r, wl, wr;
            PolyphaseDotPair(row, &music[0][pos - taps], &music[1][pos - taps], taps, &l, &r);
            ASSERT_TRUE(PolyphaseDotPairWide(row, &music[0][pos - taps], &music[1][pos - taps],
                                             taps, &wl, &wr));
            ASSERT_EQ(std::memcmp(&l, &wl, sizeof(float)), 0) << "taps " << taps << " at " << pos;
            ASSERT_EQ(std::memcmp(&r, &wr, sizeof(float)), 0) << "taps " << taps << " at " << pos;
            phase = (phase + 13) % phases;
        }
    }
}

TEST_F(RateStagesTest, WideUpConversionRunGivesTheRowSumsBitForBit) {
    // The 44.1 -> 48 kHz loop, which finishes its outputs four at a time, against one SSE2 row
    // sum per output: from several start phases, over music, with queues that end inside a
    // group of four and before the input does.
    if (!PolyphaseWideAvailable()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    const enginetest::Channels music = enginetest::MusicLike(4410, 44100.0);
    const CPolyphaseTables& t = CPolyphaseTables::Get();
    constexpr LONG kTaps = LONG(CPolyphaseTables::kUpTaps);
    const LONG frames = LONG(music[0].size()) - kTaps;
    const float* left = music[0].data() + kTaps;
    const float* right = music[1].data() + kTaps;
    const struct {
        ULONG phase, fill, queue;
    } kRuns[] = {{0, 0, 8192}, {37, 3, 8192}, {159, 1, 1003}, {146, 0, 6}};
    for (const auto& run : kRuns) {
        std::vector<float> wl(run.queue, -1.0f), wr(run.queue, -1.0f);
        LONG pos = 0;
        ULONG phase = run.phase;
        const ULONG fill = PolyphaseUp441Wide(left, right, frames, &pos, &phase, run.fill,
                                              run.queue, wl.data(), wr.data());
        // The same walk, one output at a time.
        LONG p = 0;
        ULONG ph = run.phase, f = run.fill;
        while (p < frames) {
            if (f < run.queue) {
                float l, r;
                PolyphaseDotPair(t.UpRow(ph), left + p - (kTaps - 1), right + p - (kTaps - 1),
                                 ULONG(kTaps), &l, &r);
                ASSERT_EQ(std::memcmp(&l, &wl[f], sizeof(float)), 0) << "output " << f;
                ASSERT_EQ(std::memcmp(&r, &wr[f], sizeof(float)), 0) << "output " << f;
                ++f;
            }
            ph += 147;
            if (ph >= CPolyphaseTables::kUpPhases) {
                ++p;
                ph -= CPolyphaseTables::kUpPhases;
            }
        }
        EXPECT_EQ(fill, f);
        EXPECT_EQ(pos, p);
        EXPECT_EQ(phase, ph);
        for (ULONG i = 0; i < run.fill; ++i) {
            EXPECT_EQ(wl[i], -1.0f) << "written before the fill";
        }
    }
}

// Runs a node with one sine source and returns `blocks` blocks of its front left output.
std::vector<float> ThroughNode(MixTest* test, CRateAdaptNode* node, CTestSource* source,
                               int blocks) {
    std::vector<float> out;
    const ULONG frames = node->Rate() > 48000 ? node->Rate() / 375 : 128;
    std::vector<float> l(frames), r(frames);
    for (int b = 0; b < blocks; ++b) {
        EXPECT_EQ(node->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
        EXPECT_EQ(node->CopyStereo(l.data(), r.data(), frames), S_OK);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

TEST_F(RateStagesTest, SinesPassEveryConversionPathWithTheirDelay) {
    // Delays in samples at the node rate: half-band x2 up 35 (at its output rate), x2 down
    // 17.5, 44.1-to-48 kHz 9 input samples, 48-to-44.1 kHz 1600/147 grid points short of 23.
    const double up441 = 9.0 * 160.0 / 147.0;
    const double down48 = (23.0 - 1600.0 / 147.0) * 147.0 / 160.0;
    const struct {
        ULONG node, source;
        double delay;
    } kRows[] = {
        {44100, 22050, 35.0},   {44100, 11025, 105.0},
        {44100, 48000, down48}, {44100, 96000, 17.5 * 147.0 / 160.0 + down48},
        {48000, 44100, up441},  {48000, 22050, 35.0 * 160.0 / 147.0 + up441},
        {48000, 96000, 17.5},   {48000, 192000, 8.75 + 17.5},
        {96000, 48000, 35.0},   {96000, 44100, 2.0 * up441 + 35.0},
        {192000, 48000, 105.0},
    };
    for (const auto& row : kRows) {
        CRateAdaptNode* node = MakeNode(row.node, 2, 5);
        const double hz = 250.0;
        CTestSource* source = MakeSource(node, row.source, Sine(hz, row.source, 10000.0));
        const std::vector<float> y = ThroughNode(this, node, source, 60);
        const SineFit fit = FitSine(y, hz, row.node, y.size() / 4);
        EXPECT_NEAR(fit.amplitude, 10000.0, 10000.0 * 1e-4) << row.node << " from " << row.source;
        EXPECT_LT(fit.residual, 1e-4) << row.node << " from " << row.source;
        EXPECT_NEAR(fit.delay, row.delay, 0.01) << row.node << " from " << row.source;
    }
}

TEST_F(RateStagesTest, HalvingTheRateRemovesWhatWouldFoldIntoTheBand) {
    // 30 kHz cannot exist at 48 kHz: it must not come out as 18 kHz.
    for (double hz : {1000.0, 30000.0}) {
        CRateAdaptNode* node = MakeNode(48000, 2, 5);
        CTestSource* source = MakeSource(node, 96000, Sine(hz, 96000, 10000.0));
        const std::vector<float> y = ThroughNode(this, node, source, 40);
        const SineFit fit = FitSine(y, hz == 1000.0 ? hz : 48000.0 - hz, 48000, 512);
        if (hz == 1000.0) {
            EXPECT_NEAR(fit.amplitude, 10000.0, 1.0);
        } else {
            EXPECT_LT(fit.amplitude, 10000.0 * 1e-4);  // below -80 dB
        }
    }
}

TEST_F(RateStagesTest, FrameCountsKeepTheConvertersFedWithoutLosingAnOutput) {
    // A fresh node: empty queues.
    CRateAdaptNode* fresh48 = MakeNode(48000, 2, 5);
    EXPECT_EQ(fresh48->InputFramesFor(480), 480u);  // 480 x 201 / 441 = 218 is not below 0
    EXPECT_EQ(fresh48->OutputFramesFor(128), 128u);
    CRateAdaptNode* fresh44 = MakeNode(44100, 2, 5);
    EXPECT_EQ(fresh44->InputFramesFor(128), 128u);
    EXPECT_EQ(fresh44->OutputFramesFor(128), 256u);
    EXPECT_EQ(MakeNode(44100, 2, 1)->OutputFramesFor(128), 0u);  // no 48000 Hz group

    // Over many blocks every output produced is delivered or still queued.
    const struct {
        ULONG node, source, small, large, num, den;
    } kRows[] = {{48000, 44100, 64, 128, 160, 147}, {44100, 48000, 128, 256, 147, 160}};
    for (const auto& row : kRows) {
        CRateAdaptNode* node = MakeNode(row.node, 2, 5);
        CTestSource* source = MakeSource(node, row.source, Sine(440.0, row.source, 1000.0));
        CHalfBandStage* from = node->StageForRate(row.source);
        ULONG64 consumed = 0;
        for (int b = 1; b <= 600; ++b) {
            ASSERT_EQ(node->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
            const ULONG frames = source->m_nLastFrames;
            ASSERT_TRUE(frames == row.small || frames == row.large) << frames;
            consumed += frames;
            ASSERT_LE(from->QueueFill(), CHalfBandStage::kQueue);
            const ULONG64 produced = (consumed * row.num + row.den - 1) / row.den;
            ASSERT_EQ(produced, 128ull * b + from->QueueFill()) << row.node << " block " << b;
        }
    }
}

TEST_F(RateStagesTest, SoundAfterEverySilenceComesOutAsFromARenderedSilence) {
    // A 44100 Hz source on the 48000 Hz bus, silent five blocks in every sixteen, over enough
    // blocks for the converter queue to wrap round its room several times; every block is
    // compared with the same source rendering zeros in those blocks.
    constexpr ULONG64 kFrames = 118;  // the source's frames a 128-frame bus block
    auto gated = [](ULONG, ULONG64 i) {
        return (i / kFrames) % 16 >= 4 && (i / kFrames) % 16 < 9
                   ? 0.0f
                   : float(8000.0 * std::sin(2.0 * kPi * 1000.0 * double(i) / 44100.0));
    };
    CRateAdaptNode* quiet = MakeNode(48000, 2, 5);
    CRateAdaptNode* zeros = MakeNode(48000, 2, 5);
    CTestSource* a = MakeSource(quiet, 44100, gated);
    MakeSource(zeros, 44100, gated);
    std::vector<float> la(128), ra(128), lb(128), rb(128);
    int silentBlocks = 0;
    for (int b = 0; b < 160; ++b) {
        const ULONG64 block = a->m_nIndex / kFrames;
        a->m_bSilent = block % 16 >= 5 && block % 16 < 8;
        ASSERT_EQ(quiet->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
        silentBlocks += quiet->StageForRate(44100)->IsActive() ? 0 : 1;
        ASSERT_EQ(zeros->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
        quiet->CopyStereo(la.data(), ra.data(), 128);
        zeros->CopyStereo(lb.data(), rb.data(), 128);
        for (int i = 0; i < 128; ++i) {
            ASSERT_NEAR(la[i], lb[i], 1e-3) << "block " << b << " " << i;
            ASSERT_NEAR(ra[i], rb[i], 1e-3) << "block " << b << " " << i;
        }
    }
    EXPECT_GE(silentBlocks, 10);
}

TEST_F(RateStagesTest, ASilentBusKeepsTheConverterTimingForWhenSoundResumes) {
    // The same sine, once with silent blocks 4 to 8 and once with zeros rendered there.
    constexpr ULONG64 from = 4 * 118, to = 9 * 118;
    auto gated = [](ULONG, ULONG64 i) {
        return i >= from && i < to ? 0.0f
                                   : float(8000.0 * std::sin(2.0 * kPi * 1000.0 * i / 44100.0));
    };
    CRateAdaptNode* quiet = MakeNode(48000, 2, 5);
    CRateAdaptNode* zeros = MakeNode(48000, 2, 5);
    CTestSource* a = MakeSource(quiet, 44100, gated);
    MakeSource(zeros, 44100, gated);
    std::vector<float> la(128), ra(128), lb(128), rb(128);
    int silentBlocks = 0;
    for (int b = 0; b < 20; ++b) {
        a->m_bSilent = a->m_nIndex >= from + 128 && a->m_nIndex < to - 128;
        ASSERT_EQ(quiet->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
        silentBlocks += quiet->StageForRate(44100)->IsActive() ? 0 : 1;
        ASSERT_EQ(zeros->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
        EXPECT_EQ(quiet->StageForRate(44100)->QueueFill(), zeros->StageForRate(44100)->QueueFill())
            << b;
        quiet->CopyStereo(la.data(), ra.data(), 128);
        zeros->CopyStereo(lb.data(), rb.data(), 128);
        if (b >= 12) {
            for (int i = 0; i < 128; ++i) {
                ASSERT_NEAR(la[i], lb[i], 1e-3) << b << " " << i;
            }
        }
    }
    EXPECT_GE(silentBlocks, 2);
}

TEST_F(RateStagesTest, EveryPairAndALateSourceConvertAsAFrontPairFedFromTheStart) {
    // An eight-channel node with one source on one pair, connected late and silent twice for a
    // while later on, against a node whose front gets the same signal from its first block
    // (silent until the other's source is connected) while its back pair gets zeros at the same
    // rate all along: the pair's output is the front's, bit for bit, whichever pair it is,
    // whatever the other pairs carry, and however long the source's group sat unused.
    const struct {
        ULONG node, source, pair;  // pair in the caller's order: front, centre/LFE, surround, back
        int start;
        bool frontBusy;  // another source keeps the front pair sounding all along
    } kRows[] = {
        {48000, 44100, 2, 7, true},  {48000, 44100, 0, 3, false}, {44100, 48000, 3, 5, true},
        {48000, 11025, 1, 9, true},  {48000, 22050, 3, 4, false}, {48000, 192000, 2, 6, true},
        {44100, 96000, 1, 4, true},  {44100, 11025, 0, 8, false}, {44100, 192000, 3, 5, true},
        {44100, 48000, 2, 6, false},
    };
    // The bus pair a caller's pair lands on, and its channels in the planar copy.
    static const ULONG kBusPair[4] = {0, 2, 1, 3};
    for (const auto& row : kRows) {
        CRateAdaptNode* wide = MakeNode(row.node, 8, 5);
        CRateAdaptNode* front = MakeNode(row.node, 8, 5);
        // Zeros on the reference's back pair keep its source's group sounding every block.
        CTestSource* keeper = MakeSource(front, row.source, Constant(0.0f));
        keeper->m_abPair[0] = false;
        keeper->m_abPair[3] = true;
        if (row.frontBusy) {
            MakeSource(wide, row.node, Constant(3.0f));
        }
        auto signal = [rate = row.source](ULONG channel, ULONG64 i) {
            const double t = double(i) / rate;
            return float((channel % 2 ? 6000.0 : 9000.0) * std::sin(2.0 * kPi * 700.0 * t));
        };
        CTestSource* reference = MakeSource(front, row.source, signal);
        CTestSource* late = nullptr;
        std::vector<std::vector<float>> planar(8, std::vector<float>(128));
        float* channels[8];
        for (int c = 0; c < 8; ++c) {
            channels[c] = planar[c].data();
        }
        std::vector<float> l(128), r(128);
        const ULONG bus = kBusPair[row.pair];
        bool heard = false;
        for (int b = 0; b < 40; ++b) {
            if (b == row.start) {
                // The late source starts where the other one is in the signal.
                const ULONG64 offset = reference->m_nIndex;
                late = MakeSource(wide, row.source, [signal, offset](ULONG channel, ULONG64 i) {
                    return signal(channel, i + offset);
                });
                for (bool& on : late->m_abPair) {
                    on = false;
                }
                late->m_abPair[row.pair] = true;
            }
            const int after = b - row.start;
            const bool silent =
                after < 0 || (after >= 12 && after < 17) || (after >= 24 && after < 28);
            reference->m_bSilent = silent;
            if (late) {
                late->m_bSilent = silent;
            }
            ASSERT_EQ(front->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
            ASSERT_EQ(wide->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
            ASSERT_EQ(front->CopyStereo(l.data(), r.data(), 128), S_OK);
            ASSERT_EQ(wide->Copy8(channels, 128), S_OK);
            for (int i = 0; i < 128; ++i) {
                ASSERT_EQ(planar[2 * bus][i], l[i])
                    << row.node << " from " << row.source << " block " << b << " " << i;
                ASSERT_EQ(planar[2 * bus + 1][i], r[i])
                    << row.node << " from " << row.source << " block " << b << " " << i;
                heard = heard || l[i] != 0.0f;
            }
        }
        EXPECT_TRUE(heard) << row.node << " from " << row.source;
    }
}

}  // namespace
