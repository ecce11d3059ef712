// The interleaved head: exact frame counts of the 44.1/48 kHz stage, sine round trips through
// the rate stages, sample-format corners, and the split of a large output step.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/ke.h>

#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/fx/tests/DspChainRunner.h"
#include "driver/fx/tests/DspTestSupport.h"

namespace {

using namespace dsptest;

std::unique_ptr<CDspInterleaveSrc> MakeHead(const WAVEFORMATEXTENSIBLE& in,
                                            const WAVEFORMATEXTENSIBLE& out) {
    std::unique_ptr<CDspInterleaveSrc> head(new CDspInterleaveSrc);
    EXPECT_TRUE(head->Init());
    EXPECT_TRUE(head->SetFormat(&in, &out));
    return head;
}

ULONG CeilDiv(ULONGLONG a, ULONGLONG b) {
    return ULONG((a + b - 1) / b);
}

// 147 frames become 160 and 160 become 147, exactly, whatever the block sizes; the stage puts
// out every frame as soon as its newest input is in. The render side runs at DISPATCH_LEVEL.
TEST(DspInterleaveSrc, Rate441To48CountsAreExactOverALongRun) {
    const ULONG frames = 147 * 3000;  // 10 s
    std::vector<BYTE> input(size_t(frames) * 4);
    for (size_t i = 0; i < input.size() / 2; ++i) {
        const int16_t v = int16_t(10000 * std::sin(0.01 * double(i)));
        std::memcpy(&input[i * 2], &v, 2);
    }
    auto up = MakeHead(Format(Sample::S16, 2, 44100), Format(Sample::F32, 2, 48000));
    auto down = MakeHead(Format(Sample::F32, 2, 48000), Format(Sample::S16, 2, 44100));

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const std::vector<ULONG> blocks = {147, 1, 500, 441, 1000, 13, 2};
    const std::vector<BYTE> mid =
        RunInterleaved(*up, input, blocks, 4000, [](ULONG consumed, ULONG produced) {
            ASSERT_EQ(produced, CeilDiv(160ull * consumed, 147));
        });
    const std::vector<BYTE> back =
        RunInterleaved(*down, mid, blocks, 4000, [](ULONG consumed, ULONG produced) {
            ASSERT_EQ(produced, CeilDiv(147ull * consumed, 160));
        });
    KeLowerIrql(old);

    EXPECT_EQ(mid.size() / 8, size_t(frames) / 147 * 160);
    EXPECT_EQ(back.size() / 4, size_t(frames));
}

struct RoundTrip {
    ULONG rate, high;
    double maxResidualDb;
};

class DspRoundTrip : public testing::TestWithParam<RoundTrip> {};

// A 1 kHz sine up to the high rate and back: same amplitude within 0.2 % (the pass-band
// ripple of two filters), and what is not the sine (images and aliases) stays below the stated
// level: the 44.1/48 kHz stage's short polyphase filters dominate the first path, the x4
// stage's 59 dB applied twice the second.
TEST_P(DspRoundTrip, SineSurvivesUpAndDown) {
    const RoundTrip& t = GetParam();
    const size_t frames = t.rate;  // 1 s
    const std::vector<float> sine = Sine(frames, 2, 1000, t.rate, 0.5);
    auto up = MakeHead(Format(Sample::F32, 2, t.rate), Format(Sample::F32, 2, t.high));
    auto down = MakeHead(Format(Sample::F32, 2, t.high), Format(Sample::F32, 2, t.rate));
    const std::vector<BYTE> high = RunInterleaved(*up, AsBytes(sine), {480}, 8192);
    const std::vector<float> back = AsFloats(RunInterleaved(*down, high, {1000}, 8192));
    ASSERT_GT(back.size() / 2, frames - 200);
    for (int ch = 0; ch < 2; ++ch) {
        const SineFit fit = FitSine(back, 2, ch, 2000, frames - 2000, 1000, t.rate);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.001) << "channel " << ch;
        EXPECT_LT(fit.residualDb, t.maxResidualDb) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DspRoundTrip,
                         testing::Values(RoundTrip{44100, 96000, -55.0},
                                         RoundTrip{48000, 192000, -100.0}));

TEST(DspInterleaveSrc, SameRateChangesOnlyTheSampleFormat) {
    // 16-bit stereo to 24-bit stereo: same frames, values scaled by 256.
    auto head = MakeHead(Format(Sample::S16, 2, 48000), Format(Sample::S24, 2, 48000));
    const int16_t in[6] = {32767, -32768, 1, -1, 12345, 0};
    BYTE out[9 * 2] = {};
    ULONG n = 3, m = 3;
    head->Process(in, &n, out, &m);
    ASSERT_EQ(n, 3u);
    ASSERT_EQ(m, 3u);
    for (int i = 0; i < 6; ++i) {
        int32_t v = int32_t(uint32_t(out[i * 3]) | uint32_t(out[i * 3 + 1]) << 8 |
                            uint32_t(out[i * 3 + 2]) << 16);
        if (v & 0x800000)
            v -= 0x1000000;
        EXPECT_EQ(v, in[i] * 256) << i;
    }
}

TEST(DspInterleaveSrc, SixteenBitFullScaleRoundTripsAndFloatSaturates) {
    auto keep = MakeHead(Format(Sample::S16, 2, 44100), Format(Sample::S16, 2, 44100));
    int16_t in16[4] = {32767, -32768, 32767, 5};
    int16_t out16[4] = {};
    ULONG n = 2, m = 2;
    keep->Process(in16, &n, out16, &m);
    ASSERT_EQ(m, 2u);
    EXPECT_EQ(std::memcmp(in16, out16, sizeof(in16)), 0);

    auto clip = MakeHead(Format(Sample::F32, 2, 44100), Format(Sample::S16, 2, 44100));
    const float inF[4] = {1.5f, -1.5f, 0.99999f, -0.00152f};
    n = 2;
    m = 2;
    clip->Process(inF, &n, out16, &m);
    ASSERT_EQ(m, 2u);
    EXPECT_EQ(out16[0], 32767);
    EXPECT_EQ(out16[1], -32768);
    EXPECT_EQ(out16[2], 32767);  // 32767.67 rounds toward zero
    EXPECT_EQ(out16[3], -49);    // -49.8 rounds toward zero
}

TEST(DspInterleaveSrc, NoOutputSpaceConsumesNothing) {
    auto head = MakeHead(Format(Sample::S16, 2, 44100), Format(Sample::S16, 2, 48000));
    int16_t in[8] = {};
    int16_t out[8];
    ULONG n = 4, m = 0;
    head->Process(in, &n, out, &m);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m, 0u);
}

// With one frame of room per call the x4 stage fills up to its 7680 frames; the next call
// with room for everything delivers more than the float buffer's 30720 / 8 frames in one step.
// The result must equal a run with ample room.
TEST(DspInterleaveSrc, LargeOutputStepIsSplit) {
    const WAVEFORMATEXTENSIBLE in = Format(Sample::F32, 8, 48000);
    const WAVEFORMATEXTENSIBLE out = Format(Sample::F32, 8, 192000);
    const size_t frames = 480 * 8;
    const std::vector<float> signal = Sine(frames, 8, 997, 48000, 0.7);
    const std::vector<float> reference =
        AsFloats(RunInterleaved(*MakeHead(in, out), AsBytes(signal), {480}, 1 << 15));

    auto head = MakeHead(in, out);
    std::vector<float> result;
    std::vector<float> piece(size_t(1 << 15) * 8);
    size_t consumed = 0;
    ULONG largest = 0;
    for (int call = 0; consumed < frames; ++call) {
        ULONG n = ULONG(std::min<size_t>(480, frames - consumed));
        ULONG m = call < 5 ? 1 : 1 << 15;
        head->Process(signal.data() + consumed * 8, &n, piece.data(), &m);
        result.insert(result.end(), piece.begin(), piece.begin() + size_t(m) * 8);
        consumed += n;
        largest = std::max(largest, m);
        ASSERT_LT(call, 100);
    }
    EXPECT_GT(largest, ULONG(CDspInterleaveSrc::kFloatBufferSamples / 8));
    ASSERT_EQ(result.size(), reference.size());
    for (size_t i = 0; i < result.size(); ++i)
        ASSERT_NEAR(result[i], reference[i], 1e-6) << i;
}

}  // namespace
