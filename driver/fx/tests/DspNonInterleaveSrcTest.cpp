// The non-interleaved head: the pending-output rule, the copying empty chain, channel-count
// changes through the chain, and a direction change of the x4 stage.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/format/DspNonInterleaveSrc.h"
#include "driver/fx/tests/DspTestSupport.h"

namespace dsp_non_interleave_src_test {

using namespace dsptest;

std::unique_ptr<CDspNonInterleaveSrc> MakeHead(const WAVEFORMATEXTENSIBLE& in,
                                               const WAVEFORMATEXTENSIBLE& out) {
    std::unique_ptr<CDspNonInterleaveSrc> head(new CDspNonInterleaveSrc);
    EXPECT_TRUE(head->Init());
    EXPECT_TRUE(head->SetFormat(&in, &out));
    return head;
}

// Planar float buffers of one signal per channel.
struct Planar {
    std::vector<std::vector<float>> ch;
    Planar(int channels, size_t frames) : ch(channels, std::vector<float>(frames)) {}
    std::vector<const void*> In(size_t offset = 0) const {
        std::vector<const void*> p;
        for (const auto& c : ch)
            p.push_back(c.data() + offset);
        return p;
    }
    std::vector<void*> Out(size_t offset = 0) {
        std::vector<void*> p;
        for (auto& c : ch)
            p.push_back(c.data() + offset);
        return p;
    }
};

ULONG Call(CDspNonInterleaveSrc& head, const Planar& in, size_t inAt, ULONG n, Planar& out,
           size_t outAt, ULONG m, ULONG* produced) {
    const auto ip = in.In(inAt);
    const auto op = out.Out(outAt);
    head.Process(ip.data(), &n, op.data(), &m);
    *produced = m;
    return n;
}

TEST(DspNonInterleaveSrc, PendingOutputIsDeliveredBeforeAnyInputIsTaken) {
    auto head = MakeHead(Format(Sample::F32, 2, 44100), Format(Sample::F32, 2, 48000));
    Planar in(2, 2000), out(2, 4000);
    for (size_t i = 0; i < 2000; ++i)
        in.ch[0][i] = in.ch[1][i] = float(std::sin(0.02 * i));
    ULONG produced;

    // 441 frames in give 480 out; only 100 fit.
    EXPECT_EQ(Call(*head, in, 0, 441, out, 0, 100, &produced), 441u);
    EXPECT_EQ(produced, 100u);
    // The other 380 come next, with no input taken even though there is room.
    EXPECT_EQ(Call(*head, in, 441, 441, out, 100, 1000, &produced), 0u);
    EXPECT_EQ(produced, 380u);
    // Then input flows again.
    EXPECT_EQ(Call(*head, in, 441, 441, out, 480, 1000, &produced), 441u);
    EXPECT_EQ(produced, 480u);

    // The pieces join into the same signal as one uninterrupted run.
    auto whole = MakeHead(Format(Sample::F32, 2, 44100), Format(Sample::F32, 2, 48000));
    Planar ref(2, 4000);
    EXPECT_EQ(Call(*whole, in, 0, 882, ref, 0, 4000, &produced), 882u);
    ASSERT_EQ(produced, 960u);
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < 960; ++i)
            ASSERT_EQ(out.ch[ch][i], ref.ch[ch][i]) << i;

    // Reset drops what was pending.
    EXPECT_EQ(Call(*head, in, 882, 441, out, 0, 10, &produced), 441u);
    head->Reset();
    EXPECT_EQ(Call(*head, in, 0, 441, out, 0, 1000, &produced), 441u);
    EXPECT_EQ(produced, 480u);
}

TEST(DspNonInterleaveSrc, NoOutputSpaceConsumesNothing) {
    auto head = MakeHead(Format(Sample::F32, 2, 44100), Format(Sample::S16, 2, 44100));
    Planar in(2, 10), out(2, 10);
    ULONG produced;
    EXPECT_EQ(Call(*head, in, 0, 10, out, 0, 0, &produced), 0u);
    EXPECT_EQ(produced, 0u);
}

TEST(DspNonInterleaveSrc, IdenticalFormatsCopyTheShorterCount) {
    const WAVEFORMATEXTENSIBLE f = Format(Sample::S16, 3, 96000);
    auto head = MakeHead(f, f);
    int16_t in[3][10], out[3][10];
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 10; ++i) {
            in[ch][i] = int16_t(ch * 100 + i);
            out[ch][i] = -1;
        }
    const void* ip[3] = {in[0], in[1], in[2]};
    void* op[3] = {out[0], out[1], out[2]};
    ULONG n = 10, m = 7;
    head->Process(ip, &n, op, &m);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(m, 7u);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(out[ch][i], i < 7 ? in[ch][i] : -1);
}

TEST(DspNonInterleaveSrc, EightChannelsPassBitExact) {
    // The records differ in the channel mask only, so the chain runs its format stage.
    WAVEFORMATEXTENSIBLE in = Format(Sample::F32, 8, 48000, true);
    WAVEFORMATEXTENSIBLE out = in;
    in.dwChannelMask = KSAUDIO_SPEAKER_7POINT1_SURROUND;
    auto head = MakeHead(in, out);
    ASSERT_EQ(head->StageCount(), 1);
    Planar a(8, 1000), b(8, 1000);
    for (int ch = 0; ch < 8; ++ch)
        for (int i = 0; i < 1000; ++i)
            a.ch[ch][i] = float(std::sin(0.001 * (i + 1) * (ch + 1)));
    ULONG produced, total = 0;
    ULONG taken = Call(*head, a, 0, 1000, b, 0, 1000, &produced);
    total += produced;
    while (taken < 1000) {  // 480 frames per step at 48 kHz
        ULONG more = Call(*head, a, taken, 1000 - taken, b, total, 1000 - total, &produced);
        taken += more;
        total += produced;
    }
    ASSERT_EQ(total, 1000u);
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_EQ(std::memcmp(a.ch[ch].data(), b.ch[ch].data(), 4000), 0) << ch;
}

TEST(DspNonInterleaveSrc, SixToTwoThroughTheChain) {
    // 16-bit 5.1 in, float stereo out: only the centre, then only the left surround.
    auto head = MakeHead(Format(Sample::S16, 6, 48000), Format(Sample::F32, 2, 48000));
    int16_t in[6][4] = {};
    for (int i = 0; i < 2; ++i)
        in[2][i] = 16384;  // centre, frames 0 and 1
    for (int i = 2; i < 4; ++i)
        in[4][i] = -16384;  // left surround, frames 2 and 3
    const void* ip[6] = {in[0], in[1], in[2], in[3], in[4], in[5]};
    float left[4], right[4];
    void* op[2] = {left, right};
    ULONG n = 4, m = 4;
    head->Process(ip, &n, op, &m);
    ASSERT_EQ(m, 4u);
    EXPECT_FLOAT_EQ(left[0], 0.5f * 0.707f);
    EXPECT_FLOAT_EQ(right[1], 0.5f * 0.707f);
    EXPECT_FLOAT_EQ(left[2], 0.5f * 0.871f);
    EXPECT_FLOAT_EQ(right[3], -0.5f * 0.49f);
}

// More output channels than input: the added ones come out of the rate stages too, and those
// without a mix rule are silent rather than stale.
TEST(DspNonInterleaveSrc, AddedChannelsAreProducedAndStartSilent) {
    struct Case {
        int in, out;
        std::vector<float> expect;  // per output channel, for an input of 0.25 on every channel
    };
    const Case cases[] = {
        {2, 6, {0.25f, 0.25f, 0, 0, 0, 0}},
        {1, 2, {0.25f, 0.25f}},
        {3, 5, {0.25f, 0.25f, 0.25f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        // Garbage in the stage buffers first, through a head that used them for eight channels.
        auto head = MakeHead(Format(Sample::F32, 8, 48000), Format(Sample::F32, 8, 44100));
        Planar junk(8, 480), sink(8, 1000);
        for (auto& ch : junk.ch)
            for (float& v : ch)
                v = 7.0f;
        ULONG produced;
        Call(*head, junk, 0, 480, sink, 0, 1000, &produced);
        const WAVEFORMATEXTENSIBLE in = Format(Sample::F32, c.in, 48000);
        const WAVEFORMATEXTENSIBLE out = Format(Sample::F32, c.out, 96000);
        ASSERT_TRUE(head->SetFormat(&in, &out));

        Planar x(c.in, 480), y(c.out, 2000);
        for (auto& ch : x.ch)
            for (float& v : ch)
                v = 0.25f;
        Call(*head, x, 0, 480, y, 0, 2000, &produced);
        ASSERT_EQ(produced, 960u);
        for (int ch = 0; ch < c.out; ++ch)  // past the filters' settling
            EXPECT_NEAR(y.ch[ch][500], c.expect[ch] * 1.001f, 1e-4) << "channel " << ch;
    }
}

// 176400 -> 48000 runs the x4 stage downwards, also right after a chain that ran it upwards.
TEST(DspNonInterleaveSrc, X4StageTurnsAroundForTheDownwardChain) {
    auto head = MakeHead(Format(Sample::F32, 2, 48000), Format(Sample::F32, 2, 192000));
    Planar a(2, 480), big(2, 4000);
    ULONG produced;
    Call(*head, a, 0, 480, big, 0, 4000, &produced);
    ASSERT_TRUE(head->RateX4Stage()->IsUp());

    const WAVEFORMATEXTENSIBLE in = Format(Sample::F32, 2, 176400);
    const WAVEFORMATEXTENSIBLE out = Format(Sample::F32, 2, 48000);
    ASSERT_TRUE(head->SetFormat(&in, &out));
    EXPECT_FALSE(head->RateX4Stage()->IsUp());
    EXPECT_EQ(head->ChainStage(1), head->RateX4Stage());

    const size_t frames = 176400;
    const std::vector<float> sine = Sine(frames, 1, 1000, 176400, 0.5);
    Planar x(2, frames), y(2, 60000);
    x.ch[0] = sine;
    x.ch[1] = sine;
    size_t taken = 0, total = 0;
    while (taken < frames) {
        taken +=
            Call(*head, x, taken, ULONG(frames - taken), y, total, ULONG(60000 - total), &produced);
        total += produced;
    }
    EXPECT_NEAR(double(total), 48000.0, 2.0);
    const SineFit fit = FitSine(y.ch[0], 1, 0, 2000, 46000, 1000, 48000);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.001);
    EXPECT_LT(fit.residualDb, -60.0);
}

}  // namespace dsp_non_interleave_src_test
