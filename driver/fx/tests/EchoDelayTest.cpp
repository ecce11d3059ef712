// The mixer's echo: delay length and the second output's tap, the setters' limits, the whole
// ring in use at the longest delay and the 16-bit limiting.
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/graph/EchoDelay.h"

namespace {

struct EchoFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(echo.SetRate(44100), S_OK);
        echo.SetLowPassOn(0);  // exact echoes
        echo.SetGain(1.0f);
        echo.SetFeedback(0.5f);
    }
    // First index at or after `from` where v is non-zero.
    static size_t FirstNonZero(const std::vector<float>& v, size_t from) {
        for (size_t i = from; i < v.size(); ++i) {
            if (v[i] != 0.0f) {
                return i;
            }
        }
        return v.size();
    }
    CEchoDelay echo;
};

// 160 ms at 44100 Hz spans 7056 samples; tap 65 (mix flag 0) reads 2860 positions ahead, so
// the impulse shows there 7056 - 2860 samples after it went in; tap 0 reads the echo itself.
TEST_F(EchoFixture, ImpulseEchoesAfterTheDelayAndTheTapReadsAhead) {
    EXPECT_EQ(echo.RingLength(), 11025u);
    EXPECT_EQ(echo.DelaySamples(), 7056u);
    const struct {
        ULONG tap;
        size_t second;
    } cases[] = {{0, 7056}, {65, 7056 - 2860}};
    for (const auto& c : cases) {
        ASSERT_EQ(echo.SetRate(44100), S_OK);
        std::vector<float> in(8000, 0.0f), out1(8000), out2(8000);
        in[0] = 10000.0f;
        for (size_t i = 0; i < in.size(); i += 128) {
            const ULONG n = ULONG(std::min<size_t>(128, in.size() - i));
            echo.ProcessFloat(&in[i], &out1[i], &out2[i], n, c.tap);
        }
        EXPECT_EQ(out1[0], 10000.0f);
        EXPECT_EQ(FirstNonZero(out1, 1), 7056u) << c.tap;
        EXPECT_FLOAT_EQ(out1[7056], 5000.0f);
        EXPECT_EQ(FirstNonZero(out2, 0), c.second) << c.tap;
        EXPECT_FLOAT_EQ(out2[c.second], 5000.0f);
    }
}

TEST_F(EchoFixture, SettersLimitOrIgnore) {
    const struct {
        ULONG in, stored;
    } delays[] = {{0, 20}, {19, 20}, {160, 160}, {250, 250}, {251, 250}, {0xFFFFFFFF, 250}};
    for (const auto& d : delays) {
        echo.SetDelay(d.in);
        EXPECT_EQ(echo.DelayMs(), d.stored) << d.in;
    }
    const struct {
        float in, stored;
    } feedback[] = {{0.0f, 0.1f}, {0.69f, 0.69f}, {0.95f, 0.9f}, {-3.0f, 0.1f}};
    for (const auto& f : feedback) {
        echo.SetFeedback(f.in);
        EXPECT_FLOAT_EQ(echo.Feedback(), f.stored) << f.in;
    }
    echo.SetGain(1.6f);
    echo.SetGain(2.5f);
    echo.SetGain(-0.1f);
    EXPECT_FLOAT_EQ(echo.Gain(), 1.6f);
}

// At 250 ms the echo spans the whole ring; shortening the delay afterwards restarts inside it.
TEST_F(EchoFixture, LongestDelayUsesTheWholeRingAndShorterOnesStayInside) {
    echo.SetDelay(250);
    EXPECT_EQ(echo.DelaySamples(), echo.RingLength());
    std::vector<float> in(128, 100.0f), out1(128), out2(128);
    for (int b = 0; b < 200; ++b) {
        echo.ProcessFloat(in.data(), out1.data(), out2.data(), 128, 65);
        ASSERT_LT(echo.Position(), echo.RingLength());
    }
    echo.SetDelay(20);
    echo.ProcessFloat(in.data(), out1.data(), out2.data(), 128, 65);
    EXPECT_LT(echo.Position(), echo.DelaySamples());
}

TEST_F(EchoFixture, SixteenBitOutputsAreLimited) {
    echo.SetDelay(20);  // 882 samples
    std::vector<SHORT> in(2000, 30000), out1(2000), out2(2000);
    echo.Process16(in.data(), out1.data(), out2.data(), 2000, 0);
    EXPECT_EQ(out1[0], 30000);
    EXPECT_EQ(out1[900], 32767);  // 30000 + 15000 limited
    EXPECT_EQ(out2[900], 15000);
    std::vector<SHORT> low(2000, -30000);
    echo.Process16(low.data(), out1.data(), out2.data(), 2000, 0);
    EXPECT_EQ(out1[1000], -32768);
}

TEST(EchoDelay, WithoutARingTheInputPasses) {
    CEchoDelay echo;
    HxPoolFailEveryNth(1);
    EXPECT_EQ(echo.SetRate(44100), E_OUTOFMEMORY);
    HxPoolFailNone();
    std::vector<float> in(64, 7.0f), out1(64), out2(64, 1.0f);
    echo.ProcessFloat(in.data(), out1.data(), out2.data(), 64, 0);
    EXPECT_EQ(out1, in);
    EXPECT_EQ(out2, std::vector<float>(64, 0.0f));
    EXPECT_EQ(echo.SetRate(0), E_INVALIDARG);
}

}  // namespace
