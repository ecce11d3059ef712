// The convolver with hand-made tables: unit impulses show the source sums, the partitioning
// and the tail's start after 1024 samples; and the room, angle and crosstalk selections.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/virtualizers/headphone/ShpTables.h"
#include "driver/fx/virtualizers/headphone/headphonefir.h"

namespace {

constexpr int N = HEADPHONEFIR_N;

class HeadphoneFirTest : public testing::Test {
protected:
    void SetUp() override {
        fir = FxNew<CHeadphoneFir>();
        ASSERT_NE(fir, nullptr);
        ASSERT_TRUE(fir->IsReady());
        head.assign(SHP_HEAD_SET_FLOATS, 0.0f);
    }
    void TearDown() override { FxDelete(fir); }

    // Response r (2s left ear, 2s + 1 right ear) gets `gain` at tap `tap`.
    void Impulse(int r, int tap, float gain) { head[r * SHP_HEAD_TAPS + tap] = gain; }

    // Runs `blocks` blocks of random input through the convolver and returns both outputs
    // and the inputs as they were handed in (before the convolver folds them).
    void Run(int channels, int blocks) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        in.assign(channels, std::vector<float>(size_t(blocks) * N));
        out.assign(2, std::vector<float>(size_t(blocks) * N));
        for (auto& ch : in) {
            for (float& v : ch) {
                v = dist(rng);
            }
        }
        std::vector<std::vector<float>> work(channels, std::vector<float>(N));
        for (int b = 0; b < blocks; ++b) {
            std::vector<float*> ip(channels);
            for (int c = 0; c < channels; ++c) {
                std::copy_n(in[c].begin() + b * N, N, work[c].begin());
                ip[c] = work[c].data();
            }
            float* op[2] = {out[0].data() + b * N, out[1].data() + b * N};
            fir->Process(op, 2, ip.data(), channels, N);
        }
    }

    // Source s of the 8-channel input as the convolver forms it.
    float Source(int s, int n) const {
        if (n < 0) {
            return 0.0f;
        }
        const bool eight = in.size() == 8;
        switch (s) {
            case 0:
                return in[0][n] + (in.size() >= 6 ? in[3][n] : 0.0f);
            case 1:
                return in[1][n] + (in.size() >= 6 ? in[3][n] : 0.0f);
            case 2:
                return in[2][n];
            case 3:
                return eight ? 0.871f * in[4][n] + 0.49f * in[5][n] + in[6][n] : in[4][n];
            default:
                return eight ? 0.49f * in[4][n] + 0.871f * in[5][n] + in[7][n] : in[5][n];
        }
    }

    CHeadphoneFir* fir = nullptr;
    std::vector<float> head;
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
};

TEST_F(HeadphoneFirTest, UnitImpulsesGiveTheSourceSums) {
    // Left ear: sources 0, 2, 3 at once; right ear: sources 1, 2, 4, the centre 600 samples
    // late (the second head partition). Halves, as the convolver doubles its output.
    Impulse(0, 0, 0.5f);
    Impulse(4, 0, 0.5f);
    Impulse(6, 0, 0.5f);
    Impulse(3, 0, 0.5f);
    Impulse(5, 600, 0.5f);
    Impulse(9, 0, 0.5f);
    std::vector<float> silentTail(N, 0.0f);
    ASSERT_TRUE(fir->LoadResponses(head.data(), silentTail.data(), silentTail.data(), N));
    for (int channels : {8, 6}) {
        fir->Clear();
        Run(channels, 6);
        for (int n = 0; n < 6 * N; ++n) {
            const float left = Source(0, n) + Source(2, n) + Source(3, n);
            const float right = Source(1, n) + Source(2, n - 600) + Source(4, n);
            ASSERT_NEAR(out[0][n], left, 2e-5f) << channels << " channels, sample " << n;
            ASSERT_NEAR(out[1][n], right, 2e-5f) << channels << " channels, sample " << n;
        }
    }
}

TEST_F(HeadphoneFirTest, StereoInputFeedsTwoSourcesWithoutLfe) {
    Impulse(0, 0, 0.5f);
    Impulse(3, 10, 0.5f);
    Impulse(1, 0, 0.25f);  // source 0 to the right ear at half level
    std::vector<float> silentTail(N, 0.0f);
    ASSERT_TRUE(fir->LoadResponses(head.data(), silentTail.data(), silentTail.data(), N));
    Run(2, 4);
    for (int n = 0; n < 4 * N; ++n) {
        ASSERT_NEAR(out[0][n], in[0][n], 2e-5f) << n;
        const float right = 0.5f * in[0][n] + (n >= 10 ? in[1][n - 10] : 0.0f);
        ASSERT_NEAR(out[1][n], right, 2e-5f) << n;
    }
}

TEST_F(HeadphoneFirTest, TheTailStartsWhereTheHeadResponsesEnd) {
    // No head; the tail has a unit impulse at its sample 0 (left) and 700 (right) of a
    // 3072-sample tail: every source comes back 1024 (and 1724) samples late, summed.
    std::vector<float> left(3072, 0.0f);
    std::vector<float> right(3072, 0.0f);
    left[0] = 0.5f;
    right[700] = 0.5f;
    ASSERT_TRUE(fir->LoadResponses(head.data(), left.data(), right.data(), 3072));
    EXPECT_EQ(fir->TailPartitions(), 6);
    Run(8, 8);
    auto sum = [&](int n) {
        float s = 0.0f;
        for (int src = 0; src < 5; ++src) {
            s += Source(src, n);
        }
        return s;
    };
    for (int n = 0; n < 8 * N; ++n) {
        ASSERT_NEAR(out[0][n], n >= 1024 ? sum(n - 1024) : 0.0f, 5e-5f) << n;
        ASSERT_NEAR(out[1][n], n >= 1724 ? sum(n - 1724) : 0.0f, 5e-5f) << n;
    }
}

TEST_F(HeadphoneFirTest, BadTailLengthsChangeNothing) {
    std::vector<float> tail(7680, 0.0f);
    EXPECT_FALSE(fir->LoadResponses(head.data(), tail.data(), tail.data(), 7680));
    EXPECT_FALSE(fir->LoadResponses(head.data(), tail.data(), tail.data(), 1000));
    EXPECT_FALSE(fir->LoadResponses(head.data(), tail.data(), tail.data(), 0));
    EXPECT_EQ(fir->TailPartitions(), 6);  // room type 1, code 29 from the constructor
}

TEST_F(HeadphoneFirTest, RoomAndAngleCodeSelection) {
    struct Case {
        int room;
        int code;
        int type;
        int angle;
        int parts;
    };
    const Case cases[] = {
        {0, 29, 3, 29, 14}, {1, 25, 2, 25, 10}, {2, 31, 1, 31, 12}, {3, 40, 2, 40, 10},
        {1, 24, 2, 24, 6},  {1, 26, 2, 24, 6},  {1, -1, 2, 24, 6},  {-7, 39, 2, 39, 6},
        {2, 30, 1, 30, 6},  {0, 31, 3, 31, 12}, {0, 24, 3, 24, 14},
    };
    for (const Case& c : cases) {
        fir->SetRoom(c.room, c.code);
        EXPECT_EQ(fir->RoomType(), c.type) << c.room << "/" << c.code;
        EXPECT_EQ(fir->AngleCode(), c.angle) << c.room << "/" << c.code;
        EXPECT_EQ(fir->TailPartitions(), c.parts) << c.room << "/" << c.code;
    }
}

TEST_F(HeadphoneFirTest, CrosstalkStage) {
    EXPECT_EQ(fir->CtcAngle(), 0);
    EXPECT_EQ(fir->CtcLength(), 1);
    for (int deg : {5, 10, 15, 20, 30}) {
        fir->SetCtcAngle(deg);
        EXPECT_EQ(fir->CtcAngle(), deg);
        EXPECT_EQ(fir->CtcLength(), 256);
    }
    fir->SetCtcAngle(25);
    EXPECT_EQ(fir->CtcLength(), 1);

    // The identity returns the convolver's outputs unchanged; a canceller of our own shows
    // the sum and difference filtering and its history across blocks.
    Impulse(0, 0, 0.5f);
    Impulse(3, 0, 0.5f);
    std::vector<float> silentTail(N, 0.0f);
    ASSERT_TRUE(fir->LoadResponses(head.data(), silentTail.data(), silentTail.data(), N));
    Run(2, 3);
    for (int n = 0; n < 3 * N; ++n) {
        ASSERT_NEAR(out[0][n], in[0][n], 2e-5f);
    }
    const float direct[3] = {1.0f, 0.0f, 0.0f};
    const float cross[3] = {0.0f, 0.0f, -0.5f};  // each ear gets -0.5 x the other, 2 late
    ASSERT_TRUE(fir->LoadCtc(direct, cross, 3));
    fir->Clear();
    Run(2, 3);
    for (int n = 0; n < 3 * N; ++n) {
        const float l = in[0][n] - (n >= 2 ? 0.5f * in[1][n - 2] : 0.0f);
        const float r = in[1][n] - (n >= 2 ? 0.5f * in[0][n - 2] : 0.0f);
        ASSERT_NEAR(out[0][n], l, 5e-5f) << n;
        ASSERT_NEAR(out[1][n], r, 5e-5f) << n;
    }
}

TEST_F(HeadphoneFirTest, ClearSilencesTheHistory) {
    Run(8, 4);
    fir->Clear();
    std::vector<std::vector<float>> zeros(8, std::vector<float>(N, 0.0f));
    std::vector<float*> ip(8);
    for (int c = 0; c < 8; ++c) {
        ip[c] = zeros[c].data();
    }
    std::vector<float> l(N, 1.0f), r(N, 1.0f);
    float* op[2] = {l.data(), r.data()};
    fir->Process(op, 2, ip.data(), 8, N);
    for (int n = 0; n < N; ++n) {
        ASSERT_EQ(l[n], 0.0f);
        ASSERT_EQ(r[n], 0.0f);
    }
}

TEST(HeadphoneFir, WithoutItsFftItWritesSilence) {
    HxPoolFailTag(kIppPoolTag);
    CHeadphoneFir* fir = FxNew<CHeadphoneFir>();
    HxPoolFailNone();
    ASSERT_NE(fir, nullptr);
    EXPECT_FALSE(fir->IsReady());
    std::vector<float> x(N, 1.0f), l(N, 3.0f), r(N, 3.0f);
    float* ip[2] = {x.data(), x.data()};
    float* op[2] = {l.data(), r.data()};
    fir->Process(op, 2, ip, 2, N);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(r[N - 1], 0.0f);
    FxDelete(fir);
}

}  // namespace
