// The peak limiter: its delay line, block split independence, linked gain, attack and release.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/uac/processing/StreamPeakLimiter.h"

namespace {

constexpr ULONG kLimiterTestTag = HX_TAG("USBS");

WAVEFORMATEXTENSIBLE FloatFormat(USHORT channels) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = 48000;
    f.Format.wBitsPerSample = 32;
    f.Format.nBlockAlign = USHORT(channels * 4);
    f.Format.cbSize = 22;
    return f;
}

// A limiter as the pipes make theirs: zeroed pool, Init, Allocate, gains and ceiling.
struct LimiterFixture {
    explicit LimiterFixture(USHORT channels, float gain = 1.0f, float ceiling = 1.0f) {
        void* block =
            ExAllocatePoolWithTag(NonPagedPool, sizeof(CStreamPeakLimiter), kLimiterTestTag);
        memset(block, 0, sizeof(CStreamPeakLimiter));
        limiter = static_cast<CStreamPeakLimiter*>(block)->Init();
        EXPECT_EQ(limiter->Allocate(), 1u);
        limiter->MarkAllDirty();
        limiter->SetGain(gain);
        limiter->SetLevel(ceiling);
        const WAVEFORMATEXTENSIBLE f = FloatFormat(channels);
        limiter->SetFormat(&f);
    }
    ~LimiterFixture() { CStreamPeakLimiter::Destroy(limiter); }

    // Runs planar channels (one vector each) through in calls of the given sizes, in a loop.
    void Run(std::vector<std::vector<float>>& channels, std::vector<ULONG> calls) {
        const size_t n = channels[0].size();
        size_t at = 0, k = 0;
        while (at < n) {
            const ULONG chunk = ULONG(std::min<size_t>(calls[k++ % calls.size()], n - at));
            std::vector<float*> table;
            for (auto& c : channels)
                table.push_back(c.data() + at);
            limiter->Process(table.data(), chunk);
            at += chunk;
        }
    }

    CStreamPeakLimiter* limiter = nullptr;
};

size_t BlocksOfTag(ULONG tag) {
    for (const HxPoolTagUsage& u : HxPoolOutstanding())
        if (u.Tag == tag)
            return u.Blocks;
    return 0;
}

std::vector<float> Ramp(size_t n, float scale = 0.001f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(std::sin(double(i) * 0.05)) * 0.5f + scale * float(i % 7);
    return v;
}

TEST(StreamPeakLimiter, DelaysByTwoBlocksWithTheGainAndSilenceKeepsTheMakeUpGain) {
    LimiterFixture f(1, 0.5f);
    std::vector<std::vector<float>> ch{Ramp(1000)};
    const std::vector<float> input = ch[0];
    f.Run(ch, {1000});
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(ch[0][i], 0.0f) << i;
    EXPECT_FLOAT_EQ(ch[0][256], input[0] * 0.5f);
    for (size_t i = 256; i < 1000; ++i)
        ASSERT_FLOAT_EQ(ch[0][i], input[i - 256] * 0.5f) << i;

    // Silence at make-up 1.0: targets are the make-up gains and the output is the input delayed.
    LimiterFixture g(2);
    std::vector<std::vector<float>> silence{std::vector<float>(512), std::vector<float>(512)};
    g.Run(silence, {512});
    EXPECT_EQ(g.limiter->Target(0), 1.0f);
    EXPECT_EQ(g.limiter->Target(1), 1.0f);
    std::vector<std::vector<float>> tone{Ramp(700), Ramp(700, 0.002f)};
    const auto original = tone;
    g.Run(tone, {700});
    for (size_t i = 256; i < 700; ++i)
        ASSERT_EQ(tone[1][i], original[1][i - 256]) << i;
}

TEST(StreamPeakLimiter, AnySplitOfCallsGivesTheSameOutputAndState) {
    std::vector<std::vector<float>> one{Ramp(1000), Ramp(1000, 0.01f)};
    one[0][500] = 3.0f;  // a peak, so that gains move
    auto split = one;
    LimiterFixture a(2), b(2);
    a.Run(one, {1000});
    b.Run(split, {1, 127, 872});
    EXPECT_EQ(one, split);
    for (ULONG c = 0; c < 2; ++c) {
        EXPECT_EQ(a.limiter->CurrentGain(c), b.limiter->CurrentGain(c));
        EXPECT_EQ(a.limiter->Target(c), b.limiter->Target(c));
        EXPECT_EQ(a.limiter->WindowPeak(c), b.limiter->WindowPeak(c));
    }
    // Continuing both with the same input keeps them equal (positions and history agree).
    std::vector<std::vector<float>> tailA{Ramp(300), Ramp(300)}, tailB = tailA;
    a.Run(tailA, {300});
    b.Run(tailB, {300});
    EXPECT_EQ(tailA, tailB);
}

TEST(StreamPeakLimiter, OneLoudSampleLowersEveryChannelInTheBlockBeforeItAndHoldsTheWindow) {
    LimiterFixture f(2);
    const size_t peakAt = 128 * 10;  // first sample of block 10
    const size_t n = 128 * 40;
    std::vector<std::vector<float>> ch{std::vector<float>(n, 0.25f), std::vector<float>(n, 0.25f)};
    ch[0][peakAt] = 2.0f;
    f.Run(ch, {128});
    // The loud sample leaves 256 samples later, at exactly the ceiling.
    EXPECT_FLOAT_EQ(ch[0][peakAt + 256], 1.0f);
    // The block before it falls linearly from 1.0 to 0.5 on both channels (linked gain).
    for (size_t i = 0; i < 128; ++i) {
        const size_t at = peakAt + 256 - 128 + i;
        const float gain = 1.0f - 0.5f * float(i) / 128.0f;
        ASSERT_NEAR(ch[0][at], 0.25f * gain, 1e-5f) << i;
        ASSERT_NEAR(ch[1][at], 0.25f * gain, 1e-5f) << i;
    }
    // The gain stays at 0.5 while the peak is in the window of 20 blocks ...
    for (size_t at = peakAt + 256 + 1; at < peakAt + 256 + 128 * 19; ++at)
        ASSERT_NEAR(ch[1][at], 0.125f, 1e-6f) << at;
    // ... then rises slowly: 1/10240 of the distance per sample.
    const size_t rise = peakAt + 256 + 128 * 21;
    EXPECT_GT(ch[1][rise + 100], ch[1][rise]);
    EXPECT_LT(ch[1][rise + 127], 0.25f * 0.52f);
}

TEST(StreamPeakLimiter, SetGainActsAtOnceAndAllocateTwiceAllocatesOnce) {
    LimiterFixture f(1);
    EXPECT_EQ(BlocksOfTag(CStreamPeakLimiter::kBlockTag), 16u);
    EXPECT_EQ(f.limiter->Allocate(), 1u);
    EXPECT_EQ(BlocksOfTag(CStreamPeakLimiter::kBlockTag), 16u);
    std::vector<std::vector<float>> ch{std::vector<float>(300, 0.1f)};
    f.Run(ch, {300});
    f.limiter->SetGain(2.0f);
    EXPECT_EQ(f.limiter->CurrentGain(0), 2.0f);
    std::vector<std::vector<float>> more{std::vector<float>(256, 0.1f)};
    f.Run(more, {256});
    // The samples still in the delay line leave at the new gain.
    EXPECT_FLOAT_EQ(more[0][200], 0.2f);
}

TEST(StreamPeakLimiter, TenChannelFormatProcessesEight) {
    LimiterFixture f(10);
    EXPECT_EQ(f.limiter->ChannelCount(), 8u);
    std::vector<std::vector<float>> ch(10, std::vector<float>(512, 0.3f));
    f.Run(ch, {512});
    EXPECT_EQ(ch[7][0], 0.0f);  // delayed
    EXPECT_EQ(ch[8][0], 0.3f);  // untouched
    EXPECT_EQ(ch[9][511], 0.3f);
}

}  // namespace
