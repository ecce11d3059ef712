// The Windows 8 build's sample-format helper: full-scale conversion of 16, 24 and 32-bit PCM,
// the most negative sample, other depths only split, and the planes of 1, 2, 6 and 8 channels.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/stream/PcmPlanes.h"

namespace {

// Packs known integer samples into little-endian PCM bytes, runs them through SplitPcmIntoPlanes
// and checks the floats that arrive in the plane of each channel. Format gives the function its
// channel count and depth, and Put appends samples in the interleaved order the function reads.
// Each case also hands over a scratch array of frames times channels floats, which has to be that
// large because the split takes its values from there. Planes and scratch start with chosen
// values, so a result also shows which buffer it came from.
WAVEFORMATEXTENSIBLE Format(WORD channels, WORD bits) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_PCM;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = 48000;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = WORD(channels * bits / 8);
    f.Format.nAvgBytesPerSec = 48000 * f.Format.nBlockAlign;
    return f;
}

// One sample of `bits` bits, little endian.
void Put(std::vector<UCHAR>* out, LONG value, WORD bits) {
    // The lowest byte goes out first, so 0x400000 at 24 bits becomes 00 00 40. The cast to ULONG
    // makes the shift of a negative value well defined.
    for (WORD b = 0; b < bits; b += 8)
        out->push_back(UCHAR(ULONG(value) >> b));
}

TEST(SampleFormat, HalfAndFullScaleAtEveryDepth) {
    const struct {
        WORD bits;
        LONG half;
        LONG most_negative;
    } rows[] = {
        {16, 0x4000, -0x8000}, {24, 0x400000, -0x800000}, {32, 0x40000000, LONG(0x80000000)}};
    // Left gets half scale and right the most negative sample: at 16 bits 0x4000 / 32768 is 0.5
    // and -0x8000 / 32768 is -1.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bits);
        std::vector<UCHAR> pcm;
        Put(&pcm, row.half, row.bits);
        Put(&pcm, row.most_negative, row.bits);
        float left[1] = {}, right[1] = {};
        float* planes[2] = {left, right};
        float scratch[2] = {};
        const WAVEFORMATEXTENSIBLE f = Format(2, row.bits);
        SplitPcmIntoPlanes(pcm.data(), planes, scratch, 1, &f);
        EXPECT_FLOAT_EQ(left[0], 0.5f);
        EXPECT_FLOAT_EQ(right[0], -1.0f);
    }
}

TEST(SampleFormat, OtherDepthsAreOnlySplit) {
    const UCHAR pcm[4] = {0x80, 0xFF, 0x00, 0x7F};
    // Scratch is filled beforehand because 8-bit input is not converted: the planes must receive
    // these numbers, taken in turn, and nothing of the PCM bytes.
    float scratch[4] = {1, 2, 3, 4};
    float a[2] = {}, b[2] = {};
    float* planes[2] = {a, b};
    const WAVEFORMATEXTENSIBLE f = Format(2, 8);
    SplitPcmIntoPlanes(pcm, planes, scratch, 2, &f);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(b[1], 4);
}

TEST(SampleFormat, PlanesCarryTheirOwnChannels) {
    for (WORD channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(channels);
        const ULONG frames = 3;
        std::vector<UCHAR> pcm;
        for (ULONG f = 0; f < frames; ++f)
            for (WORD c = 0; c < channels; ++c)
                Put(&pcm, LONG(0x100 * (c + 1) + f), 16);
        // The -9 marks samples that were not written, since the expected values all lie between 0
        // and 1.
        std::vector<std::vector<float>> data(channels, std::vector<float>(frames, -9));
        std::vector<float*> planes;
        for (auto& d : data)
            planes.push_back(d.data());
        std::vector<float> scratch(frames * channels);
        const WAVEFORMATEXTENSIBLE f = Format(channels, 16);
        SplitPcmIntoPlanes(pcm.data(), planes.data(), scratch.data(), frames, &f);
        for (WORD c = 0; c < channels; ++c)
            for (ULONG i = 0; i < frames; ++i)
                EXPECT_FLOAT_EQ(data[c][i], float(0x100 * (c + 1) + i) / 32768.0f);
    }
    // Nine channels are more than the engine has planes for: nothing is touched.
    float scratch[9] = {};
    float plane[1] = {7};
    // All nine pointers share one float, so a write through whichever plane would replace the 7.
    float* planes[9] = {plane, plane, plane, plane, plane, plane, plane, plane, plane};
    const UCHAR pcm[18] = {0xFF};
    const WAVEFORMATEXTENSIBLE f = Format(9, 16);
    SplitPcmIntoPlanes(pcm, planes, scratch, 1, &f);
    EXPECT_EQ(plane[0], 7);
}

}  // namespace
