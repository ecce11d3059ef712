// Dolby Headphone: the lapped transform as a plain FIR (head taps, both head partitions, the
// room part two blocks later and cut by bin counts), the block lag, the enables, the matrix
// mode, the block checks, and engines of two filters rendering at once.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphone.h"
#include "driver/fx/virtualizers/tests/DolbyHeadphoneTestSupport.h"

namespace dolby_headphone_test {

using dhtest::BlockSpec;

constexpr ULONG kFrames = 128;

// Eight planar channels of a test signal, frame by frame.
struct Signal {
    std::vector<std::vector<float>> ch;
    explicit Signal(size_t frames, unsigned seed = 1) : ch(8, std::vector<float>(frames)) {
        unsigned x = seed * 2654435761u + 1;
        for (auto& c : ch) {
            for (float& v : c) {
                x = x * 1664525u + 1013904223u;
                v = float(int(x >> 8) % 20000 - 10000);
            }
        }
    }
};

// Runs an engine over a signal in calls of `n` frames; returns the two outputs and leaves the
// other channels as the engine left them.
struct Rendered {
    std::vector<std::vector<float>> out;
    std::vector<std::vector<float>> rest;  // channels 2..7 after processing
};

Rendered Render(CDolbyHeadphone* dh, const Signal& in, ULONG n) {
    const size_t frames = in.ch[0].size();
    Rendered r;
    r.out.assign(2, std::vector<float>(frames));
    r.rest.assign(8, std::vector<float>(frames));
    std::vector<std::vector<float>> work(8, std::vector<float>(n));
    for (size_t at = 0; at + n <= frames; at += n) {
        float* ptrs[8];
        for (int c = 0; c < 8; ++c) {
            std::copy(in.ch[c].begin() + long(at), in.ch[c].begin() + long(at + n),
                      work[c].begin());
            ptrs[c] = work[c].data();
        }
        dh->Process(ptrs, ptrs, n);
        for (int c = 0; c < 8; ++c) {
            std::copy(work[c].begin(), work[c].end(), r.rest[c].begin() + long(at));
        }
        std::copy(work[0].begin(), work[0].end(), r.out[0].begin() + long(at));
        std::copy(work[1].begin(), work[1].end(), r.out[1].begin() + long(at));
    }
    return r;
}

class DolbyHeadphoneTest : public testing::Test {
protected:
    void SetUp() override {
        params = new CEffectParamBlock(nullptr);
        ASSERT_NE(params, nullptr);
        params->m_nSpeakerConfigCode = kSpeakerHeadphones;
        params->m_bDolbyHpEnable = 1;
    }
    void TearDown() override {
        delete engine;
        delete tables;
        delete params;
    }
    // Loads the blocks and makes an engine as the render chain does.
    bool Make(const std::vector<BlockSpec>& specs) {
        tables = new dhtest::Tables(dhtest::File(specs));
        if (!tables->set) {
            return false;
        }
        return MakeEngine(tables->set);
    }
    bool MakeEngine(const CFilterTableSet* set) {
        engine = new CDolbyHeadphone(set, nullptr, params);
        return engine && engine->CreateFft() && engine->Reset();
    }

    CEffectParamBlock* params = nullptr;
    dhtest::Tables* tables = nullptr;
    CDolbyHeadphone* engine = nullptr;
};

// Left ear: source 0 (front left + LFE) at tap `a`; right ear: source 2 (front right + LFE)
// at tap `b`.
BlockSpec Identity(int a = 0, int b = 0) {
    BlockSpec s;
    s.mask = 0x05;
    s.head[{0, 0, a}] = 16384;
    s.head[{2, 1, b}] = 16384;
    return s;
}

// max |out[t] - expected[t - delay]| over the frames, with the input before frame 0 silent.
float MaxError(const std::vector<float>& out, const std::vector<float>& expected, size_t delay,
               float gain = 1.0f) {
    float worst = 0.0f;
    for (size_t t = 0; t < out.size(); ++t) {
        const float want = t >= delay ? gain * expected[t - delay] : 0.0f;
        worst = std::max(worst, std::fabs(out[t] - want));
    }
    return worst;
}

std::vector<float> Sum(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> s(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        s[i] = a[i] + b[i];
    }
    return s;
}

TEST_F(DolbyHeadphoneTest, AnIdentityBlockGivesTheInputDelayedBy512MinusTheCallLength) {
    ASSERT_TRUE(Make({Identity()}));
    const Signal in(8192);
    const std::vector<float> left = Sum(in.ch[0], in.ch[5]);
    const std::vector<float> right = Sum(in.ch[1], in.ch[5]);
    for (ULONG n : {128u, 256u, 512u}) {
        ASSERT_TRUE(engine->Reset());
        const Rendered r = Render(engine, in, n);
        EXPECT_LT(MaxError(r.out[0], left, 512 - n), 0.5f) << n;
        EXPECT_LT(MaxError(r.out[1], right, 512 - n), 0.5f) << n;
        // The other channels are the engine's input.
        for (int c = 2; c < 8; ++c) {
            EXPECT_EQ(r.rest[c], in.ch[c]) << c;
        }
    }
}

TEST_F(DolbyHeadphoneTest, HeadTapsOfBothPartitionsAndTheRoomPartLandWhereTheyBelong) {
    // Head taps at 37 (left) and 700 (right, second partition); a room send of source 0 with
    // a tap at 300 of partition 1, i.e. 1024 + 512 + 300 samples after the input.
    BlockSpec s = Identity(37, 700);
    s.room_part = true;
    s.send[0] = 0.5f;
    for (USHORT& n : s.bins) {
        n = 256;
    }
    s.room_taps[{0, 512 + 300}] = 16384;
    ASSERT_TRUE(Make({s}));
    Signal in(8192);
    for (int c = 1; c < 8; ++c) {
        if (c != 1) {
            std::fill(in.ch[c].begin(), in.ch[c].end(), 0.0f);
        }
    }
    const Rendered r = Render(engine, in, kFrames);
    const size_t lag = 512 - kFrames;
    std::vector<float> expected(in.ch[0].size(), 0.0f);
    for (size_t t = 0; t < expected.size(); ++t) {
        expected[t] =
            (t >= 37 ? in.ch[0][t - 37] : 0.0f) + (t >= 1836 ? 0.5f * in.ch[0][t - 1836] : 0.0f);
    }
    EXPECT_LT(MaxError(r.out[0], expected, lag), 1.0f);
    EXPECT_LT(MaxError(r.out[1], in.ch[1], lag + 700), 0.5f);
}

TEST_F(DolbyHeadphoneTest, RoomBinCountsCutTheRoomPartAndAreBoundedTo256) {
    // Per row the room part's bin count of partition 0; the tap is in partition 0.
    const struct {
        USHORT bins;
        float expectedGain;
    } kRows[] = {{0, 0.0f}, {256, 1.0f}, {300, 1.0f}, {0xFFFF, 1.0f}};
    for (const auto& row : kRows) {
        BlockSpec s;
        s.mask = 0;
        s.room_part = true;
        s.send[0] = 1.0f;
        s.bins[0] = row.bins;
        s.room_taps[{0, 10}] = 16384;
        ASSERT_TRUE(Make({s})) << row.bins;
        Signal in(6144);
        const Rendered r = Render(engine, in, kFrames);
        EXPECT_LT(MaxError(r.out[0], Sum(in.ch[0], in.ch[5]), 384 + 1024 + 10, row.expectedGain),
                  1.0f)
            << row.bins;
        delete engine;
        engine = nullptr;
        delete tables;
        tables = nullptr;
    }
}

TEST_F(DolbyHeadphoneTest, EnablesOffPassTheChannelsAndTheMatrixModeMixes) {
    ASSERT_TRUE(Make({Identity()}));
    const Signal in(2048);
    // Headphones with the headphone enable off, two speakers with the speaker enable off.
    for (LONG code : {kSpeakerHeadphones, kSpeakerTwoSpeakers}) {
        params->m_nSpeakerConfigCode = code;
        params->m_bDolbyHpEnable = 0;
        params->m_bDolbySpkEnable = 0;
        const Rendered r = Render(engine, in, kFrames);
        EXPECT_EQ(r.out[0], in.ch[0]) << code;
        EXPECT_EQ(r.out[1], in.ch[1]) << code;
    }
    // Two speakers with the speaker enable on: no LFE in the sources; the Pro Logic IIx gain
    // option doubles the output.
    params->m_bDolbySpkEnable = 1;
    params->m_nProLogicGainOption = 1;
    ASSERT_TRUE(engine->Reset());
    Rendered r = Render(engine, in, kFrames);
    EXPECT_LT(MaxError(r.out[0], in.ch[0], 384, 2.0f), 1.0f);

    // A matrix block: left = 0.5 front left + 0.25 centre, right = the surround right.
    BlockSpec m;
    m.mode = 4;
    m.mix[0][0] = 0.5f;
    m.mix[1][0] = 0.25f;
    m.mix[4][1] = 1.0f;
    delete engine;
    engine = nullptr;
    delete tables;
    tables = nullptr;
    params->m_nProLogicGainOption = 0;
    ASSERT_TRUE(Make({m}));
    EXPECT_EQ(engine->Mode(), 4);
    r = Render(engine, in, kFrames);
    std::vector<float> left(in.ch[0].size());
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.5f * in.ch[0][i] + 0.25f * in.ch[4][i];
    }
    EXPECT_LT(MaxError(r.out[0], left, 384), 0.01f);
    EXPECT_LT(MaxError(r.out[1], in.ch[3], 384), 0.01f);
}

TEST_F(DolbyHeadphoneTest, ARoomChangeRebuildsAtTheNextCallFromSilentLines) {
    BlockSpec room2 = Identity(0, 0);
    room2.room = 2;
    room2.rate = 44100;
    room2.head.clear();
    room2.head[{0, 0, 0}] = -16384;  // inverted
    room2.head[{2, 1, 0}] = -16384;
    ASSERT_TRUE(Make({Identity(), room2}));
    EXPECT_EQ(engine->SelectedBlock(), 0);
    Signal in(2048);
    Render(engine, in, kFrames);
    // No block for room 3: the filters in use stay, and processing goes on.
    engine->SetRoom(3, 44100);
    Rendered r = Render(engine, in, kFrames);
    EXPECT_EQ(engine->SelectedBlock(), 0);
    EXPECT_LT(MaxError(r.out[0], Sum(in.ch[0], in.ch[5]), 384), 0.5f);
    // Room 2 at 44100 Hz: the first call after the change already runs the new filters, with
    // the lines silent (no trace of the earlier input).
    engine->SetRoom(2, 44100);
    r = Render(engine, in, kFrames);
    EXPECT_EQ(engine->SelectedBlock(), 1);
    EXPECT_LT(MaxError(r.out[0], Sum(in.ch[0], in.ch[5]), 384, -1.0f), 0.5f);
}

TEST_F(DolbyHeadphoneTest, BlocksThatDoNotParseOrServeRoomOneAt48000HzFailTheReset) {
    BlockSpec other = Identity();
    other.room = 2;
    BlockSpec anyRate = Identity();
    anyRate.rate = 0;
    BlockSpec at44 = Identity();
    at44.rate = 44100;
    BlockSpec badRate = Identity();
    badRate.rate = 12345;
    BlockSpec shortByOne = Identity();
    shortByOne.trim = -1;  // the last coefficient is missing
    BlockSpec longer = Identity();
    longer.trim = 7;  // extra bytes are no fault
    BlockSpec noScale = Identity();
    noScale.scale = std::nanf("");
    // Finite values so large that the filters or the mix overflow to infinity.
    BlockSpec hugeScale = Identity();
    hugeScale.scale = 1e30f;
    BlockSpec hugeMix = Identity();
    hugeMix.mode = 0;
    hugeMix.mix[2][0] = 1.8e38f;
    BlockSpec hugeSend = Identity();
    hugeSend.send[4] = -1e20f;
    // A matrix block carries no coefficients, so its scale is not read.
    BlockSpec matrix;
    matrix.mode = 0;
    matrix.scale = 1.0f;
    const struct {
        const char* what;
        std::vector<BlockSpec> specs;
        bool reset;
    } kRows[] = {
        {"room 1 at 48000", {Identity()}, true},
        {"room 1 at any rate", {anyRate}, true},
        {"room 1 after the first block", {other, Identity()}, true},
        {"longer than its contents", {longer}, true},
        {"only room 2", {other}, false},
        {"room 1 at 44100 only", {at44}, false},
        {"an unknown rate", {badRate}, false},
        {"shorter than its contents", {shortByOne}, false},
        {"a scale that is not a number", {noScale}, false},
        {"a scale that overflows the taps", {hugeScale}, false},
        {"a mix weight that overflows the output", {hugeMix}, false},
        {"a send gain that overflows the room input", {hugeSend}, false},
        {"a matrix block with an unused scale", {matrix}, true},
    };
    for (const auto& row : kRows) {
        tables = new dhtest::Tables(dhtest::File(row.specs));
        ASSERT_NE(tables->set, nullptr) << row.what;
        EXPECT_EQ(MakeEngine(tables->set), row.reset) << row.what;
        delete engine;
        engine = nullptr;
        delete tables;
        tables = nullptr;
    }
    // Blocks too short for their rate and room, and no tables at all.
    filterdata::Bytes tiny(2, 0);
    std::vector<filterdata::Bytes> blocks;
    blocks.push_back(filterdata::Block(dhtest::Body(Identity()), 0));
    for (ULONG i = 1; i < kFilterBlockCount; ++i) {
        blocks.push_back(filterdata::Block(tiny, i));
    }
    tables = new dhtest::Tables(filterdata::File(blocks));
    ASSERT_NE(tables->set, nullptr);
    EXPECT_FALSE(MakeEngine(tables->set));
    delete engine;
    engine = nullptr;
    CFilterTableSet* empty = new CFilterTableSet;
    EXPECT_FALSE(MakeEngine(empty));
    delete empty;
}

TEST_F(DolbyHeadphoneTest, EnginesOfTwoFiltersRenderAtOnceAsEachWouldAlone) {
    const filterdata::Bytes file = filterdata::Read(filterdata::CommittedFile());
    ASSERT_FALSE(file.empty());
    tables = new dhtest::Tables(file);
    ASSERT_NE(tables->set, nullptr);
    const Signal a(48000, 3);
    const Signal b(48000, 4);

    auto makeEngine = [&](LONG room) {
        CDolbyHeadphone* e = new CDolbyHeadphone(tables->set, nullptr, params);
        EXPECT_TRUE(e && e->CreateFft() && e->Reset());
        e->SetRoom(room, 48000);
        return e;
    };
    // Alone, one after the other.
    CDolbyHeadphone* solo = makeEngine(1);
    const Rendered aloneA = Render(solo, a, kFrames);
    delete solo;
    solo = makeEngine(3);
    const Rendered aloneB = Render(solo, b, kFrames);
    delete solo;
    // The real filters do something.
    EXPECT_GT(MaxError(aloneA.out[0], a.ch[0], 384), 1000.0f);

    CDolbyHeadphone* first = makeEngine(1);
    CDolbyHeadphone* second = makeEngine(3);
    Rendered togetherA;
    Rendered togetherB;
    std::thread t1([&] { togetherA = Render(first, a, kFrames); });
    std::thread t2([&] { togetherB = Render(second, b, kFrames); });
    t1.join();
    t2.join();
    EXPECT_EQ(togetherA.out, aloneA.out);
    EXPECT_EQ(togetherB.out, aloneB.out);
    delete first;
    delete second;
}

TEST(DolbyHeadphoneMac, EveryInstructionSetGivesThePlainExpressions) {
    // One head pass and one room pass of five partitions on random spectra, against the
    // complex multiply-accumulate written out bin by bin: bit for bit, the fused kernels within
    // their rounding.
    constexpr int n = 512, parts = 5;
    std::vector<std::vector<float>> v(64, std::vector<float>(n));
    unsigned seed = 3;
    for (auto& a : v) {
        for (float& f : a) {
            seed = seed * 1664525u + 1013904223u;
            f = float(int(seed >> 8) - (1 << 23)) / float(1 << 20);
        }
    }
    auto C = [&](int i) { return dhmac::ConstSplit{v[i].data(), v[i + 1].data()}; };
    std::vector<std::vector<float>> results, fused;
    for (const dhmac::Kernels* k :
         {&dhmac::Sse2Kernels(), &dhmac::Avx2Kernels(), &dhmac::FmaKernels()}) {
        if (k != &dhmac::Sse2Kernels() && !__builtin_cpu_supports("avx2")) {
            continue;
        }
        if (k == &dhmac::FmaKernels() && !__builtin_cpu_supports("fma")) {
            continue;
        }
        std::vector<std::vector<float>> w(v.begin(), v.begin() + 16);  // the written arrays
        auto S = [&](int i) { return dhmac::Split{w[i].data(), w[i + 1].data()}; };
        dhmac::HeadPass head;
        head.x = C(16);
        head.older = S(0);
        head.last = C(18);
        head.head[0][0] = C(20);
        head.head[0][1] = C(22);
        head.head[1][0] = C(24);
        head.head[1][1] = C(26);
        head.acc[0] = S(2);
        head.acc[1] = S(4);
        head.room = S(6);
        head.g = 0.3f;
        k->head(head, n);
        dhmac::ConstSplit input[parts], filter[2][parts];
        for (int p = 0; p < parts; ++p) {
            input[p] = C(28 + 2 * p);
            filter[0][p] = C(38 + 2 * p);
            filter[1][p] = C(48 + 2 * p);
        }
        dhmac::RoomPass room{input, {filter[0], filter[1]}, parts, {S(2), S(4)}};
        k->room(room, n);
        std::vector<std::vector<float>>& into = k == &dhmac::FmaKernels() ? fused : results;
        into.push_back({});
        for (int i = 0; i < 8; ++i) {
            into.back().insert(into.back().end(), w[i].begin(), w[i].end());
        }
    }
    // The same written out.
    std::vector<std::vector<float>> w(v.begin(), v.begin() + 16);
    auto mac = [](float& ar, float& ai, float hr, float hi, float xr, float xi) {
        ar += hr * xr - hi * xi;
        ai -= hr * xi + hi * xr;
    };
    for (int k = 0; k < n; ++k) {
        w[6][k] += 0.3f * w[0][k];
        w[7][k] += 0.3f * w[1][k];
        w[0][k] = v[16][k];
        w[1][k] = v[17][k];
        for (int ear = 0; ear < 2; ++ear) {
            float& ar = w[2 + 2 * ear][k];
            float& ai = w[3 + 2 * ear][k];
            mac(ar, ai, v[20 + 4 * ear][k], v[21 + 4 * ear][k], v[16][k], v[17][k]);
            mac(ar, ai, v[22 + 4 * ear][k], v[23 + 4 * ear][k], v[18][k], v[19][k]);
        }
        for (int p = 0; p < parts; ++p) {
            for (int ear = 0; ear < 2; ++ear) {
                mac(w[2 + 2 * ear][k], w[3 + 2 * ear][k], v[38 + 10 * ear + 2 * p][k],
                    v[39 + 10 * ear + 2 * p][k], v[28 + 2 * p][k], v[29 + 2 * p][k]);
            }
        }
    }
    std::vector<float> want;
    for (int i = 0; i < 8; ++i) {
        want.insert(want.end(), w[i].begin(), w[i].end());
    }
    ASSERT_FALSE(results.empty());
    for (const auto& r : results) {
        EXPECT_EQ(r, want);
    }
    // The fused kernels round each complex product's parts once: within 1e-6 of the peak.
    double peak = 0.0;
    for (float f : want) {
        peak = std::max(peak, double(std::fabs(f)));
    }
    for (const auto& r : fused) {
        ASSERT_EQ(r.size(), want.size());
        double worst = 0.0;
        for (size_t i = 0; i < r.size(); ++i) {
            worst = std::max(worst, double(std::fabs(r[i] - want[i])));
        }
        EXPECT_LT(worst, 1e-6 * peak);
        EXPECT_NE(r, want) << "the fused kernels ran the plain expressions";
    }
}

}  // namespace dolby_headphone_test
