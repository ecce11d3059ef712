#include "driver/voice/dsp/NlmsFilter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "EchoTestSignals.h"

namespace {

TEST(NlmsFilter, GeometryStepAndSmoothing) {
    struct Case {
        int rate;
        float ms;
        int taps;
        float mu;     // after construction (0.58 / L, capped)
        float tauMs;  // the clamped smoothing span
    } cases[] = {
        {16000, 32.0f, 512, 0.58f / 512, 32.0f},
        {16000, 100.0f, 1024, 0.58f / 1024, 64.0f},  // capped at 1024 taps
        {16000, 6.0f, 96, 0.58f / 96, 20.0f},
        {16000, 1.0f, 16, 0.01f, 20.0f},  // 0.58 / 16 is above the cap
        {8000, 32.0f, 256, 0.58f / 256, 32.0f},
    };
    for (const Case& c : cases) {
        CNlmsFilter f(c.rate, c.ms, 16.0f, 32768.0f);
        ASSERT_TRUE(f.IsReady());
        EXPECT_EQ(f.GetTapCount(), c.taps) << c.ms;
        EXPECT_FLOAT_EQ(f.GetStep(), c.mu) << c.ms;
        EXPECT_NEAR(f.GetSmoothing(), std::exp(-1000.0 / (c.rate * c.tauMs)), 1e-6) << c.ms;
        EXPECT_EQ(f.GetGainCount(), c.rate * 16 / 1000);
        EXPECT_FLOAT_EQ(f.GetReferencePower(), 32768.0f * 32768.0f * 1.0e-5f);
    }
    CNlmsFilter f(16000, 32.0f, 16.0f, 32768.0f);
    EXPECT_FLOAT_EQ(f.SetParams(0.7f, 0.75f, 1), float(std::exp(-1000.0 / (16000 * 32.0))));
    EXPECT_FLOAT_EQ(f.GetStep(), 0.7f / 512);
    EXPECT_EQ(f.GetInterval(), 1);
    EXPECT_FALSE(CNlmsFilter(16000, 0.0f, 16.0f, 32768.0f).IsReady());
}

class NlmsFilterAdaptation : public ::testing::Test {
protected:
    static constexpr int kRate = 16000;
    static constexpr int kBlock = 256;

    void SetUp() override {
        m_X = echotest::StationaryNoise(kRate * 4, 3000.0, 7u);
        m_H.assign(64, 0.0f);
        for (int i = 0; i < 64; ++i) {
            m_H[size_t(i)] = float(0.6 * std::exp(-i / 10.0) * std::cos(0.9 * i));
        }
        std::vector<float> path(40, 0.0f);  // 2.5 ms before the response starts
        path.insert(path.end(), m_H.begin(), m_H.end());
        m_Path = path;
        m_D = echotest::Convolve(m_X, m_Path);
    }

    // Runs the whole signal; returns the error.
    std::vector<float> Run(CNlmsFilter& f, const float* gains = nullptr) {
        std::vector<float> e(m_X.size()), y(m_X.size());
        for (size_t i = 0; i + kBlock <= m_X.size(); i += kBlock) {
            if (gains) {
                f.SetGains(gains, kBlock);
            }
            EXPECT_EQ(f.Process(&m_X[i], &m_D[i], &e[i], &y[i], kBlock), kBlock);
        }
        return e;
    }

    // Coefficient misalignment against the true path in dB.
    double MisalignmentDb(const CNlmsFilter& f) const {
        const int l = f.GetTapCount();
        const float* c = f.Coefficients();
        double err = 0.0, ref = 0.0;
        for (int j = 0; j < l; ++j) {
            const double t = size_t(j) < m_Path.size() ? m_Path[size_t(j)] : 0.0;
            const double d = c[l - 1 - j] - t;  // the last tap weighs the newest sample
            err += d * d;
            ref += t * t;
        }
        return 10.0 * std::log10(err / ref);
    }

    std::vector<float> m_X, m_H, m_Path, m_D;
};

// With the echo canceller's constants the filter learns a 64-tap response 2.5 ms into its
// window: after 4 s the error is 30 dB below the desired signal and the taps within -20 dB of
// the response.
TEST_F(NlmsFilterAdaptation, ConvergesOnAKnownResponse) {
    for (auto constants : {std::array<float, 2>{0.4f, 5.0f}, std::array<float, 2>{0.7f, 0.75f}}) {
        CNlmsFilter f(kRate, 16.0f, 16.0f, 32768.0f);
        f.SetParams(constants[0], constants[1], 1);
        const std::vector<float> e = Run(f);
        const size_t tail = m_X.size() - size_t(kRate);
        EXPECT_GT(echotest::Db(echotest::Power(m_D, tail, m_D.size()) /
                               echotest::Power(e, tail, e.size())),
                  30.0)
            << constants[0];
        EXPECT_LT(MisalignmentDb(f), -20.0) << constants[0];
    }
}

TEST_F(NlmsFilterAdaptation, ZeroGainFiltersWithoutAdapting) {
    CNlmsFilter f(kRate, 16.0f, 16.0f, 32768.0f);
    f.SetParams(0.4f, 5.0f, 1);
    Run(f);
    std::vector<float> before(f.Coefficients(), f.Coefficients() + f.GetTapCount());
    const std::vector<float> zeros(kBlock, 0.0f);
    const int counter = f.GetCounter();
    std::vector<float> e(kBlock), y(kBlock);
    f.SetGains(zeros.data(), kBlock);
    f.Process(&m_X[0], &m_D[0], e.data(), y.data(), kBlock);
    EXPECT_EQ(std::vector<float>(f.Coefficients(), f.Coefficients() + f.GetTapCount()), before);
    EXPECT_EQ(f.GetCounter(), counter);
    // The estimate still comes off the desired signal.
    for (int i = 0; i < kBlock; ++i) {
        EXPECT_FLOAT_EQ(e[size_t(i)], m_D[size_t(i)] - y[size_t(i)]);
    }
    EXPECT_GT(echotest::Power(y, 0, kBlock), 0.0);
}

TEST_F(NlmsFilterAdaptation, IntervalAdaptsOnlyEveryNthSample) {
    for (int interval : {1, 2, 4}) {
        CNlmsFilter f(kRate, 16.0f, 16.0f, 32768.0f);
        f.SetParams(0.58f, 0.1f, interval);
        std::vector<float> e(kBlock), y(kBlock);
        f.Process(&m_X[0], &m_D[0], e.data(), y.data(), kBlock);
        EXPECT_EQ(f.GetCounter(), 2 * kBlock / interval) << interval;
    }
}

// The divergence check resets a filter whose weight has moved to its older half, and only once
// the counter reached the limit.
TEST_F(NlmsFilterAdaptation, DivergenceCheckResetsTheFilter) {
    CNlmsFilter f(kRate, 16.0f, 16.0f, 32768.0f);
    Run(f);  // converged: the response sits in the newer half
    ASSERT_GE(f.GetCounter(), 2 * kRate);
    f.CheckTaps(2 * kRate, kRate);
    EXPECT_EQ(f.GetCounter(), kRate);
    EXPECT_NE(f.Coefficients()[f.GetTapCount() - 41], 0.0f);

    // Push the weight into the long-delay taps.
    float* c = f.MutableCoefficients();
    for (int j = 0; j < f.GetTapCount() / 2; ++j) {
        c[j] = 0.2f;
    }
    f.CheckTaps(10 * kRate, 0);  // below the limit: nothing happens
    EXPECT_EQ(c[0], 0.2f);
    f.CheckTaps(kRate, 0);
    EXPECT_EQ(f.GetCounter(), 0);
    for (int j = 0; j < f.GetTapCount(); ++j) {
        ASSERT_EQ(f.Coefficients()[j], 0.0f) << j;
    }
    // And it learns again from scratch.
    Run(f);
    EXPECT_LT(MisalignmentDb(f), -20.0);
}

TEST(NlmsFilter, LongBlockIsCutAtTheGainBlock) {
    CNlmsFilter f(16000, 32.0f, 16.0f, 32768.0f);
    std::vector<float> x(1000, 1.0f), e(1000, -7.0f), y(1000, -7.0f);
    EXPECT_EQ(f.Process(x.data(), x.data(), e.data(), y.data(), 1000), 256);
    EXPECT_EQ(e[256], -7.0f);
    EXPECT_EQ(f.Process(x.data(), x.data(), e.data(), nullptr, 10), 0);
}

}  // namespace
