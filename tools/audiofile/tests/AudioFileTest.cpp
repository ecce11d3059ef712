#include "tools/audiofile/WavFile.h"
#include "tools/audiofile/ToolFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string TempPath(const char* name) {
    return "/tmp/hx-audiofile-" + std::to_string(getpid()) + "-" + name + ".wav";
}

// Unsigned 8-bit buffers are written exactly (and read back as float).
TEST(AudioFile, UnsignedEightBitRoundTrip) {
    AudioBuffer a;
    a.rate = 8000;
    a.channels = 1;
    a.sample = SampleKind::U8;
    for (int v = 0; v < 256; ++v) {
        a.data.push_back(uint8_t(v));
    }
    EXPECT_EQ(a.Frames(), 256u);
    EXPECT_DOUBLE_EQ(a.Peak(), 1.0);
    const std::string path = TempPath("u8");
    std::string error;
    ASSERT_TRUE(WriteWav(path, a, &error)) << error;
    AudioBuffer b;
    ASSERT_TRUE(ReadWav(path, &b, &error)) << error;
    std::remove(path.c_str());
    ASSERT_EQ(b.sample, SampleKind::F32);
    ASSERT_EQ(b.Frames(), 256u);
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_DOUBLE_EQ(b.Sample(i), a.Sample(i)) << i;
    }
}

// The extensible form's channel mask is reported; a plain stereo file has none.
TEST(AudioFile, ChannelMaskIsReported) {
    struct Case {
        int channels;
        uint32_t mask;
    } cases[] = {{2, 0}, {6, 0x3F}, {8, 0x63F}};
    for (const Case& c : cases) {
        AudioBuffer a;
        a.rate = 48000;
        a.channels = c.channels;
        a.sample = SampleKind::S16;
        a.data.assign(size_t(c.channels) * 2 * 10, 0);
        const std::string path = TempPath("mask");
        std::string error;
        ASSERT_TRUE(WriteWav(path, a, &error)) << error;
        AudioBuffer b;
        WavReadNotes notes;
        ASSERT_TRUE(ReadWav(path, &b, &error, &notes)) << error;
        std::remove(path.c_str());
        EXPECT_EQ(notes.channelMask, c.mask) << c.channels;
        EXPECT_EQ(b.Frames(), 10u);
    }
}

}  // namespace

// A file is read whole up to its limit; a device that never ends stops at the limit with a
// message naming it, and so does a file one byte too long.
TEST(ToolFile, ReadsUpToItsLimitAndNamesWhatItRefuses) {
    const std::string path = TempPath("tool");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789", f);
    std::fclose(f);
    struct Case {
        std::string file;
        size_t limit;
        bool read;
    } cases[] = {{path, 10, true}, {path, 9, false}, {"/dev/zero", 1 << 20, false},
                 {path + ".missing", 100, false}};
    for (const Case& c : cases) {
        std::string bytes, error;
        EXPECT_EQ(ReadToolFile(c.file, c.limit, &bytes, &error), c.read) << c.file;
        if (c.read) {
            EXPECT_EQ(bytes, "0123456789");
        } else {
            EXPECT_TRUE(bytes.empty());
            EXPECT_EQ(error.rfind(c.file + ": ", 0), 0u) << error;
        }
    }
    std::remove(path.c_str());
}
