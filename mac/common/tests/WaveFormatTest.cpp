/*
 * Checks how wave descriptions are reduced to a channel mask and a sample format code, and how
 * samples are converted between those formats and float. Description builds the input records,
 * while FromFloat and ToFloat each set up a converter, which needs its format before Convert.
 * Sample then decodes the raw bytes, so that results can be compared as integers. Refusals are
 * checked by result, by logged text and by the state left behind; a LogCapture has to be created
 * before the call whose messages it should hold.
 */
#include "mac/common/WaveFloatConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <mac/SystemLog.h>

#include "mac/common/VectorOps.h"

namespace {

// The alignment is taken as given and not derived from channels and bits, so a test can pass one
// that does not fit.
WaveFormatExtensible Description(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t align,
                                 uint32_t mask = 0, Common::GUID sub = Common::kSubFormatPcm) {
    WaveFormatExtensible d{};
    d.wFormatTag = tag;
    d.nChannels = channels;
    d.nSamplesPerSec = 48000;
    d.nBlockAlign = align;
    d.nAvgBytesPerSec = 48000u * align;
    d.wBitsPerSample = bits;
    // The 22 bytes are those after cbSize: 2 for the valid bits, 4 for the mask and 16 for the
    // sub-format.
    d.cbSize = tag == Common::kWaveFormatExtensible ? 22 : 0;
    d.wValidBitsPerSample = bits;
    d.dwChannelMask = mask;
    d.SubFormat = sub;
    return d;
}

TEST(WaveFormat, RecordLayout) {
    EXPECT_EQ(offsetof(WaveFormatExtensible, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WaveFormatExtensible, nBlockAlign), 12u);
    EXPECT_EQ(offsetof(WaveFormatExtensible, cbSize), 16u);
    // cbSize ends at 18 and the valid bits take two bytes, so the mask at 20 follows without
    // padding.
    EXPECT_EQ(offsetof(WaveFormatExtensible, dwChannelMask), 20u);
    EXPECT_EQ(offsetof(WaveFormatExtensible, SubFormat), 24u);
}

TEST(WaveFormat, DescriptionsAndTheirRefusals) {
    constexpr uint16_t kPcm = Common::kWaveFormatPcm;
    constexpr uint16_t kFloat = Common::kWaveFormatIeeeFloat;
    constexpr uint16_t kExt = Common::kWaveFormatExtensible;
    Common::GUID other = Common::kSubFormatPcm;
    // One changed field makes this a sub-format the reader does not know.
    other.Data1 = 2;
    struct Case {
        WaveFormatExtensible d;
        // Code 10 comes from the default mask lookup, 11 from the reader itself.
        int code;
        uint64_t mask;
        // The code depends on the container, not on the bits alone: 24-bit samples with 18 / 6 = 3
        // bytes each give 2, with 24 / 6 = 4 bytes they give 4.
        uint32_t format;
        const char* text;
    } cases[] = {
        {Description(kPcm, 2, 16, 4), 0, 0x3, 1, nullptr},
        {Description(kPcm, 2, 16, 6), 11, 0, 0, "Cannot read a wave format with such alignment"},
        {Description(kExt, 8, 32, 32, 0x63F, Common::kSubFormatIeeeFloat), 0, 0x63F, 5, nullptr},
        {Description(kExt, 6, 24, 18, 0x60F), 0, 0x60F, 2, nullptr},
        {Description(kExt, 6, 24, 24, 0x60F), 0, 0x60F, 4, nullptr},
        {Description(kPcm, 1, 8, 1), 0, 0x4, 0, nullptr},
        {Description(kPcm, 2, 32, 8), 0, 0x3, 4, nullptr},
        {Description(kFloat, 2, 32, 8), 0, 0x3, 5, nullptr},
        {Description(kPcm, 9, 16, 18), 10, 0, 0,
         "No default channel mask for such number of channels"},
        {Description(7, 2, 16, 4), 11, 0, 0, "Wave format tag is not supported"},
        {Description(kExt, 2, 16, 4, 0x3, other), 11, 0, 0,
         "Wave format sub-format is not supported"},
        {Description(kPcm, 2, 12, 3), 11, 0, 0, "Wave format bits per sample value not supported"},
        {Description(kPcm, 0, 16, 0), 0, 0x0, 1, nullptr},
    };
    for (const Case& c : cases) {
        MacSystem::LogCapture capture;
        Common::WaveBufferFormat f;
        // No row expects this mask or format code 3, so a field that was not written would show
        // up.
        f.channelMask = 0xABC;
        f.sampleFormat = 3;
        const EResult got = f.FromWaveFormatExtensible(c.d);
        EXPECT_EQ(got, EResult(c.code)) << c.d.nChannels << "/" << c.d.wBitsPerSample;
        if (c.code == 0) {
            EXPECT_EQ(f.channelMask, c.mask);
            EXPECT_EQ(f.sampleFormat, c.format);
            EXPECT_EQ(capture.Count(), 0u);
        } else {
            EXPECT_EQ(f.channelMask, 0xABCu);  // unchanged
            const std::string expected =
                "Error " + std::to_string(c.code) + " in function " +
                (c.code == 10 ? "GetDefaultChannelMask" : "FromWaveFormatExtensible") + ": " +
                c.text;
            EXPECT_EQ(capture.Lines(), std::vector<std::string>{expected});
        }
    }
}

TEST(WaveFormat, ConvertersRefuseNoChannelsAndKeepTheirFormat) {
    Common::CWaveToFloat in;
    EXPECT_EQ(in.GetChannelCount(), 0u);
    EXPECT_EQ(in.SetWaveFormat(Description(Common::kWaveFormatPcm, 6, 16, 12)), eResult_NoError);
    EXPECT_EQ(in.GetChannelCount(), 6u);
    MacSystem::LogCapture capture;
    // The reader accepts a description with zero channels, as the table above shows, but a
    // converter refuses it.
    EXPECT_EQ(in.SetWaveFormat(Description(Common::kWaveFormatPcm, 0, 16, 0)),
              eResult_InvalidParameter);
    Common::WaveBufferFormat bad;
    bad.channelMask = 3;
    // The codes end at 5, so this one must be refused although the mask is valid.
    bad.sampleFormat = 6;
    EXPECT_EQ(in.SetWaveFormat(bad), eResult_InvalidParameter);
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"Error 11 (invalid parameter) in function SetWaveFormat",
                                        "Error 11 (invalid parameter) in function SetWaveFormat"}));
    // After both refusals the six-channel format set first is still in force, with its default
    // mask 0x60F.
    EXPECT_EQ(in.GetChannelCount(), 6u);
    EXPECT_EQ(in.GetWaveFormat().channelMask, 0x60Fu);
}

TEST(WaveFormat, DefaultMasks) {
    // Indexed by channel count; each mask has as many bits set as there are channels, for example
    // 0x607 with five.
    const uint32_t expected[] = {0x0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F};
    for (unsigned long n = 0; n <= 8; ++n) {
        Common::ESpeakerMask mask = Common::ESpeakerMask(0xFFFF);
        EXPECT_EQ(Common::GetDefaultChannelMask(n, mask), eResult_NoError);
        EXPECT_EQ(uint32_t(mask), expected[n]) << n;
    }
    Common::ESpeakerMask mask = Common::ESpeakerMask(0x1234);
    EXPECT_EQ(Common::GetDefaultChannelMask(9, mask), eResult_OutOfBounds);
    // Nine channels have no default, and the caller's mask is left as it was.
    EXPECT_EQ(uint32_t(mask), 0x1234u);
}

// Converts one float to the format and back through configured converters.
std::vector<uint8_t> FromFloat(uint32_t format, const std::vector<float>& x) {
    Common::CFloatToWave out;
    Common::WaveBufferFormat f;
    // One bit means one channel, so the number of samples equals the number of floats.
    f.channelMask = 1;
    f.sampleFormat = format;
    EXPECT_EQ(out.SetWaveFormat(f), eResult_NoError);
    std::vector<uint8_t> bytes(x.size() * out.GetSampleBytes());
    void* end = out.Convert(x.data(), x.size(), bytes.data());
    // Convert returns the position just behind its last output byte, which shows that the whole
    // buffer was used and no more.
    EXPECT_EQ(end, bytes.data() + bytes.size());
    return bytes;
}

std::vector<float> ToFloat(uint32_t format, const std::vector<uint8_t>& bytes) {
    Common::CWaveToFloat in;
    Common::WaveBufferFormat f;
    f.channelMask = 1;
    f.sampleFormat = format;
    EXPECT_EQ(in.SetWaveFormat(f), eResult_NoError);
    // The byte count must be a multiple of the sample size; a remainder would make the end check
    // below fail.
    std::vector<float> x(bytes.size() / in.GetSampleBytes());
    const void* end = in.Convert(bytes.data(), x.size(), x.data());
    EXPECT_EQ(end, bytes.data() + bytes.size());
    return x;
}

// Returns sample i as an integer. Format 0 stays unsigned, 0 to 255, and the default branch serves
// both 32-bit codes.
int64_t Sample(uint32_t format, const std::vector<uint8_t>& bytes, size_t i) {
    switch (format) {
        case 0:
            return bytes[i];
        case 1: {
            int16_t v;
            std::memcpy(&v, &bytes[2 * i], 2);
            return v;
        }
        case 2: {
            int32_t v = int32_t(uint32_t(bytes[3 * i]) | uint32_t(bytes[3 * i + 1]) << 8 |
                                uint32_t(bytes[3 * i + 2]) << 16);
            // Extends the sign of the 24-bit value: the bytes 00 00 80 read as 0x800000 and become
            // -8388608.
            return v >= 0x800000 ? v - 0x1000000 : v;
        }
        default: {
            int32_t v;
            std::memcpy(&v, &bytes[4 * i], 4);
            return v;
        }
    }
}

TEST(WaveFormat, ConversionsAtAndBeyondFullScale) {
    // Half of one quantisation step in each width, which puts the input exactly on a rounding tie.
    // Three halves are 1.5 steps and give 2 under both rules, while one half gives 1 in 16 bits
    // but 0 in 24.
    const double h8 = 0.5 / 128, h16 = 0.5 / 32768, h24 = 0.5 / 8388608;
    struct Case {
        uint32_t format;
        double x;
        int64_t expected;
    } cases[] = {
        // unsigned 8-bit: through -128..127, then + 128; halves away from zero
        {0, 0.0, 0x80},
        {0, 1.0, 255},
        {0, -1.0, 0},
        {0, 2.0, 255},
        {0, -3.0, 0},
        {0, h8, 0x81},
        {0, -h8, 0x7F},
        // 16-bit: 1.0 saturates at 32767
        {1, 1.0, 32767},
        {1, -1.0, -32768},
        {1, 1.5, 32767},
        {1, h16, 1},
        {1, 3 * h16, 2},
        {1, -h16, -1},
        // 24-bit rounds to nearest, halves to even
        {2, 1.0, 8388607},
        {2, -1.0, -8388608},
        {2, -4.0, -8388608},
        {2, h24, 0},
        {2, 3 * h24, 2},
        {2, -h24, 0},
        // 32-bit (both codes)
        {3, 1.0, 2147483647},
        {4, -1.0, -2147483647 - 1},
        {4, 8.0, 2147483647},
        {4, 0.5, 1073741824},
        // floats copy
        {5, 1.5, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = FromFloat(c.format, {float(c.x)});
        // Float samples are copied, so the value itself is compared and the expected column is not
        // used.
        if (c.format == 5) {
            float v;
            std::memcpy(&v, bytes.data(), 4);
            EXPECT_EQ(v, float(c.x));
            continue;
        }
        EXPECT_EQ(Sample(c.format, bytes, 0), c.expected) << c.format << " " << c.x;
    }
}

TEST(WaveFormat, ToFloatScales) {
    // The offset of 128 is removed before scaling: 0x80 gives 0, 0x00 gives -128 / 128 and 0xFF
    // gives 127 / 128.
    EXPECT_EQ(ToFloat(0, {0x80, 0x00, 0xFF}), (std::vector<float>{0.0f, -1.0f, 127.0f / 128}));
    // The low byte comes first: 00 80 is -32768 and FF 7F is 32767. Dividing by 32768 makes the
    // negative end exactly -1, while the positive end stays just below 1.
    EXPECT_EQ(ToFloat(1, {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00}),
              (std::vector<float>{-1.0f, 32767.0f / 32768, 1.0f / 32768}));
    EXPECT_EQ(ToFloat(2, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF}),
              (std::vector<float>{-1.0f, -1.0f / 8388608}));
    EXPECT_EQ(ToFloat(4, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}),
              (std::vector<float>{-1.0f, 0.5f}));
    // Every 16-bit value survives the way to float and back.
    std::vector<uint8_t> all(65536 * 2);
    // The counter is an int because a 16-bit one could not reach 65536 to end the loop.
    for (int v = 0; v < 65536; ++v) {
        const int16_t s = int16_t(v - 32768);
        std::memcpy(&all[2 * size_t(v)], &s, 2);
    }
    // A float holds each 16-bit integer exactly and the scale is a power of two, so nothing is
    // rounded on the way and the bytes must match.
    EXPECT_EQ(FromFloat(1, ToFloat(1, all)), all);
}

}  // namespace
