// Interleaved PCM <-> planar float of the pipes: scales, rounding, saturation, and the widths
// and channel counts that are left alone.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/pcm/PlanarFloatConversion.h"

namespace {

// S32 and F32 share a width and differ only in the tag.
enum class Sample { S16, S24, S32, F32 };

// A plain (not extensible) record of the given sample format; the rate is not looked at.
WAVEFORMATEXTENSIBLE Format(Sample sample, int channels, ULONG rate) {
    WAVEFORMATEXTENSIBLE f{};
    const WORD bits = sample == Sample::S16 ? 16 : sample == Sample::S24 ? 24 : 32;
    f.Format.wFormatTag = sample == Sample::F32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.Format.nChannels = WORD(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = WORD(channels * bits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
    return f;
}

// Stores the low three bytes, least significant first, so a negative value keeps its two's
// complement form: -8388608 becomes 00 00 80.
void Put24(BYTE* p, int32_t v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
}

int32_t Get24(const BYTE* p) {
    int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    // Bit 23 is the sign: 0xFFFFFF reads as 16777215, and taking away 16777216 gives -1.
    return v & 0x800000 ? v - 0x1000000 : v;
}

// Backs three channels of up to 512 frames; the other table entries are null, so a conversion here
// must not use more than three channels. The table points into its own object, so a copy would
// still refer to the original's arrays.
struct Planes {
    float a[512] = {}, b[512] = {}, c[512] = {};
    float* table[8] = {a, b, c, nullptr, nullptr, nullptr, nullptr, nullptr};
    float scratch[512 * 8] = {};
};

// The round trip is exact because each value divided by 32768 is exact in a float, which leaves
// rounding toward zero nothing to drop.
TEST(PlanarFloatConversion, SixteenBitScalesAndRoundTripsEveryValue) {
    // Every 16-bit value, as 32768 stereo frames.
    std::vector<int16_t> pcm(65536);
    for (int i = 0; i < 65536; ++i)
        pcm[i] = int16_t(i - 32768);
    const WAVEFORMATEXTENSIBLE f = Format(Sample::S16, 2, 48000);
    std::vector<float> left(32768), right(32768), scratch(65536);
    float* ch[2] = {left.data(), right.data()};
    ConvertPcmToPlanarFloat(pcm.data(), ch, scratch.data(), 32768, &f);
    EXPECT_EQ(left[0], -1.0f);               // -32768
    // The right sample of frame 16383 is pcm[2 * 16383 + 1], and 32767 - 32768 is -1.
    EXPECT_EQ(right[16383], -1.0f / 32768);  // -1
    EXPECT_EQ(right[32767], 32767.0f / 32768);
    std::vector<int16_t> back(65536);
    // The scratch can be reused: this direction fills it from the planes before reading it.
    ConvertPlanarFloatToPcm(back.data(), ch, scratch.data(), 32768, &f);
    EXPECT_EQ(back, pcm);
}

// Takes both ends of the range, the smallest step and -4194304, which becomes -0.5. Each fits a
// float exactly, so the way back must return the same integers.
TEST(PlanarFloatConversion, TwentyFourBitIsDividedByFullScale) {
    const int32_t values[4] = {8388607, -8388608, 1, -4194304};
    BYTE pcm[12];
    for (int i = 0; i < 4; ++i)
        Put24(pcm + 3 * i, values[i]);
    const WAVEFORMATEXTENSIBLE f = Format(Sample::S24, 1, 48000);
    Planes p;
    ConvertPcmToPlanarFloat(pcm, p.table, p.scratch, 4, &f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.a[i], float(values[i] / 8388608.0)) << i;
    BYTE back[12];
    ConvertPlanarFloatToPcm(back, p.table, p.scratch, 4, &f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Get24(back + 3 * i), values[i]) << i;
}

TEST(PlanarFloatConversion, FloatToIntegerRoundsTowardZeroAndSaturates) {
    struct Case {
        float in;
        int16_t s16;
        int32_t s24, s32;
    };
    // 1.0 is one step past the largest integer and must saturate, whereas -1.0 is reached exactly.
    // 100.7 / 32768 shows the rounding: 16 bits cut 100.7 to 100, where rounding to nearest would
    // give 101; 24 bits see about 100.7 x 256 = 25779.2, and 32 bits about 100.7 x 65536 =
    // 6599475.2.
    const Case cases[] = {
        {1.5f, 32767, 8388607, 2147483647},    {-1.5f, -32768, -8388608, INT32_MIN},
        {1.0f, 32767, 8388607, 2147483647},    {-1.0f, -32768, -8388608, INT32_MIN},
        {100.7f / 32768, 100, 25779, 6599475}, {-100.7f / 32768, -100, -25779, -6599475},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Planes p;
        p.a[0] = c.in;
        int16_t s16 = 0;
        BYTE s24[3] = {};
        int32_t s32 = 0;
        const WAVEFORMATEXTENSIBLE f16 = Format(Sample::S16, 1, 48000);
        const WAVEFORMATEXTENSIBLE f24 = Format(Sample::S24, 1, 48000);
        const WAVEFORMATEXTENSIBLE f32 = Format(Sample::S32, 1, 48000);
        ConvertPlanarFloatToPcm(&s16, p.table, p.scratch, 1, &f16);
        ConvertPlanarFloatToPcm(s24, p.table, p.scratch, 1, &f24);
        ConvertPlanarFloatToPcm(&s32, p.table, p.scratch, 1, &f32);
        EXPECT_EQ(s16, c.s16);
        EXPECT_NEAR(Get24(s24), c.s24, 1);  // 24-bit rounds to nearest
        // The largest float below 2^31 is 2147483520, 127 under INT32_MAX, so the margin accepts a
        // result clamped in float.
        EXPECT_NEAR(double(s32), double(c.s32), 128.0);
    }
}

// One frame of three channels, so each value must land in its own plane as well as be scaled: 2^30
// / 2^31 is 0.5 and -2^29 / 2^31 is -0.25.
TEST(PlanarFloatConversion, ThirtyTwoBitScale) {
    const int32_t pcm[3] = {INT32_MIN, 1 << 30, -(1 << 29)};
    const WAVEFORMATEXTENSIBLE f = Format(Sample::S32, 3, 48000);
    Planes p;
    ConvertPcmToPlanarFloat(pcm, p.table, p.scratch, 1, &f);
    EXPECT_EQ(p.a[0], -1.0f);
    EXPECT_EQ(p.b[0], 0.5f);
    EXPECT_EQ(p.c[0], -0.25f);
}

TEST(PlanarFloatConversion, OtherWidthsAndChannelCountsAreLeftAlone) {
    // Each record is valid but for the one field changed after Format, so a refusal can only come
    // from that field.
    WAVEFORMATEXTENSIBLE eight = Format(Sample::S16, 2, 48000);
    eight.Format.wBitsPerSample = 8;
    WAVEFORMATEXTENSIBLE nine = Format(Sample::S16, 2, 48000);
    nine.Format.nChannels = 9;
    WAVEFORMATEXTENSIBLE none = Format(Sample::S16, 2, 48000);
    none.Format.nChannels = 0;
    for (const WAVEFORMATEXTENSIBLE* f : {&eight, &nine, &none}) {
        Planes p;
        // Different marks in the scratch and the plane show which step wrote if one did; the
        // scratch is checked too because it is filled before the split.
        for (float& v : p.scratch)
            v = 3.0f;
        for (float& v : p.a)
            v = 4.0f;
        const int16_t pcm[4] = {1, 2, 3, 4};
        ConvertPcmToPlanarFloat(pcm, p.table, p.scratch, 2, f);
        EXPECT_EQ(p.scratch[0], 3.0f);
        EXPECT_EQ(p.a[0], 4.0f);
        // The first and last elements bound the two stereo frames that a conversion would write.
        int16_t out[4] = {7, 7, 7, 7};
        ConvertPlanarFloatToPcm(out, p.table, p.scratch, 2, f);
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[3], 7);
    }
}

TEST(PlanarFloatConversion, TheTagIsNotLookedAt) {
    // A float record of 32 bits is read as 32-bit integers: these helpers serve integer pipes.
    const WAVEFORMATEXTENSIBLE f = Format(Sample::F32, 1, 48000);
    // The bits 0x40000000 tell the two readings apart: as an integer they scale to 0.5, while a
    // float copy would give 2.0.
    const int32_t pcm[1] = {1 << 30};
    Planes p;
    ConvertPcmToPlanarFloat(pcm, p.table, p.scratch, 1, &f);
    EXPECT_EQ(p.a[0], 0.5f);
}

}  // namespace
