// Channel conversion matrices, the pairs without a rule, and the SetFormat refusals.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/format/ChannelConversion.h"
#include "driver/fx/tests/DspTestSupport.h"

namespace {

using dsptest::Format;
using dsptest::Sample;

// One conversion case. Array elements left out of an initialiser are zero, so channels past those
// listed are checked to stay zero. An input of 9 tells a channel that is cleared from one that is
// left alone: from 1 to 4 channels, {.1, 9, 9, 9, 9} becomes {.1, .1, 0, 0, 9}, where the second
// takes the mono signal, the third and fourth are silenced and the fifth, beyond the output, keeps
// its 9.
struct MatrixCase {
    int in, out;
    float x[8];       // one frame, channels 1..8 before
    float expect[8];  // the same frame after; channels a rule does not name keep their value
};

// Inputs of 0.1 .. 0.8 tell the channels apart; the expectations are the mix formulas worked
// out by hand.
const MatrixCase kCases[] = {
    // The documented corners.
    {2, 1, {1, -1}, {0, -1}},
    {2, 1, {1, 1}, {1, 1}},
    {6, 2, {0, 0, 1, 0, 0, 0}, {0.707f, 0.707f, 1, 0, 0, 0}},
    {6, 2, {0, 0, 0, 0, 1, 0}, {-0.871f, 0.49f, 0, 0, 1, 0}},
    {6, 2, {0, 0, 0, 0, 0, 1}, {-0.49f, 0.871f, 0, 0, 0, 1}},
    {6, 2, {0, 0, 0, 1, 0, 0}, {0.707f, 0.707f, 0, 1, 0, 0}},
    {4, 6, {1, 0, 0, 0, 9, 9}, {1, 0, 0, 0, 0, 0}},
    {1, 2, {0.5f, 9}, {0.5f, 0.5f}},
    // Distinct channels.
    {4, 1, {.1f, .2f, .3f, .4f}, {.25f, .2f, .3f, .4f}},
    {4, 2, {.1f, .2f, .3f, .4f}, {.1f - .2613f - .196f, .2f + .147f + .3484f, .3f, .4f}},
    {6, 1, {.1f, .2f, .3f, .4f, .5f, .6f}, {.35f, .2f, .3f, .4f, .5f, .6f}},
    {6, 2, {.1f, .2f, .3f, .4f, .5f, .6f}, {-.1346f, 1.4625f, .3f, .4f, .5f, .6f}},
    {6, 4, {.1f, .2f, .3f, .4f, .5f, .6f}, {.5949f, .6949f, .5f, .6f, .5f, .6f}},
    {8, 1, {.1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f}, {.45f, .2f, .3f, .4f, .5f, .6f, .7f, .8f}},
    {8,
     2,
     {.1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f},
     {.1f + .4949f - .5226f - .343f, .2f + .4949f + .294f + .6097f, .3f, .4f, .5f, .6f, .7f, .8f}},
    {8,
     4,
     {.1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f},
     {.5949f, .6949f, .7f + .4355f + .294f, .8f + .245f + .5226f, .5f, .6f, .7f, .8f}},
    {8,
     6,
     {.1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f},
     {.1f, .2f, .3f, .4f, .7f + .4355f + .294f, .8f + .245f + .5226f, .7f, .8f}},
    {1, 4, {.1f, 9, 9, 9, 9}, {.1f, .1f, 0, 0, 9}},
    {2, 6, {.1f, .2f, 9, 9, 9, 9, 9}, {.1f, .2f, 0, 0, 0, 0, 9}},
    {4, 8, {.1f, .2f, .3f, .4f, 9, 9, 9, 9}, {.1f, .2f, 0, 0, .3f, .4f, 0, 0}},
    {6, 8, {.1f, .2f, .3f, .4f, .5f, .6f, 9, 9}, {.1f, .2f, .3f, .4f, .5f, .6f, 0, 0}},
    // No rule: nothing changes.
    {7, 2, {.1f, .2f, .3f, .4f, .5f, .6f, .7f}, {.1f, .2f, .3f, .4f, .5f, .6f, .7f}},
    {8, 5, {.1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f}, {.1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f}},
    {4, 3, {.1f, .2f, .3f, .4f}, {.1f, .2f, .3f, .4f}},
    {3, 1, {.1f, .2f, .3f}, {.1f, .2f, .3f}},
};

class ChannelMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(ChannelMatrix, MixesOneFrameAsDocumented) {
    const MatrixCase& c = GetParam();
    CChannelConversion conversion;
    const WAVEFORMATEXTENSIBLE in = Format(Sample::F32, c.in, 48000);
    const WAVEFORMATEXTENSIBLE out = Format(Sample::F32, c.out, 48000);
    // Pairs without a rule, such as 7 to 2, must be accepted here too, and Process must then
    // report success and leave the samples alone.
    ASSERT_TRUE(conversion.SetFormat(&in, &out));

    // Three frames, the middle one under test, so that a stride fault shows.
    float buffers[8][3];
    // All eight pointers are valid whatever the formats say, so channels outside the conversion
    // can be checked as well.
    float* channels[8];
    for (int ch = 0; ch < 8; ++ch) {
        for (int i = 0; i < 3; ++i)
            buffers[ch][i] = c.x[ch];
        channels[ch] = buffers[ch];
    }
    ASSERT_TRUE(conversion.Process(channels, 3));
    for (int ch = 0; ch < 8; ++ch)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(buffers[ch][i], c.expect[ch], 2e-6)
                << c.in << "->" << c.out << " ch" << ch + 1;
}

INSTANTIATE_TEST_SUITE_P(Pairs, ChannelMatrix, testing::ValuesIn(kCases));

TEST(ChannelConversion, EightToEightIsBitIdentical) {
    CChannelConversion conversion;
    const WAVEFORMATEXTENSIBLE in = Format(Sample::F32, 8, 48000);
    ASSERT_TRUE(conversion.SetFormat(&in, &in));
    // The multiplier is odd, so the 512 products are all distinct modulo 2^32 and a swapped
    // channel or shifted sample would show. They are compared as raw bits because a pattern that
    // happens to be a NaN never compares equal as a float.
    uint32_t bits[8][64];
    float* channels[8];
    for (int ch = 0; ch < 8; ++ch) {
        for (int i = 0; i < 64; ++i)
            bits[ch][i] = 0x9E3779B9u * uint32_t(ch * 64 + i + 1);
        channels[ch] = reinterpret_cast<float*>(bits[ch]);
    }
    uint32_t before[8][64];
    std::memcpy(before, bits, sizeof(bits));
    conversion.Process(channels, 64);
    EXPECT_EQ(std::memcmp(before, bits, sizeof(bits)), 0);
}

struct RefusalCase {
    WAVEFORMATEXTENSIBLE in, out;
    const char* message;
};

TEST(ChannelConversion, RefusalsNameTheirCauseAndKeepTheRecords) {
    const RefusalCase cases[] = {
        {Format(Sample::S16, 2, 48000), Format(Sample::F32, 2, 48000),
         "CChannelConversion::SetFormat Tag not WAVE_FORMAT_IEEE_FLOAT\n"},
        {Format(Sample::F32, 2, 48000), Format(Sample::S24, 2, 48000, true),
         "CChannelConversion::SetFormat Output Tag not WAVE_FORMAT_IEEE_FLOAT\n"},
        {Format(Sample::F32, 9, 48000), Format(Sample::F32, 2, 48000),
         "CChannelConversion::SetFormat InFormat.Format.nChannels > "
         "MAX_SOFTWARE_DSP_PROCESS_CHANNELS\n"},
        {Format(Sample::F32, 2, 48000), Format(Sample::F32, 9, 48000),
         "CChannelConversion::SetFormat InFormat.Format.nChannels > "
         "MAX_SOFTWARE_DSP_PROCESS_CHANNELS\n"},
    };
    for (const RefusalCase& c : cases) {
        CChannelConversion conversion;
        // An accepted 6 to 2 pair comes first, so the refused call has records to spoil; no
        // refused input has 6 channels, so an overwritten input count would show.
        const WAVEFORMATEXTENSIBLE six = Format(Sample::F32, 6, 48000, true);
        const WAVEFORMATEXTENSIBLE two = Format(Sample::F32, 2, 48000, true);
        ASSERT_TRUE(conversion.SetFormat(&six, &two));
        // Drops anything printed by the accepted call, since the whole output is compared with one
        // message.
        HxDebugClear();
        EXPECT_FALSE(conversion.SetFormat(&c.in, &c.out));
        EXPECT_EQ(HxDebugOutput(), c.message);
        EXPECT_EQ(conversion.InputChannels(), 6);
        EXPECT_EQ(conversion.OutputChannels(), 2);
    }
}

}  // namespace
