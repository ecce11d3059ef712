/*
 * Writes small buffers to temporary WAV files, reads them back and compares samples, rate,
 * channels and notes, so the writer and the reader check each other. Files assembled byte by byte
 * cover forms and faults that are stated in the header fields, such as an unread format or a false
 * data length. Integer files are also read in pieces by CWavStream and must give the bytes ReadWav
 * gave. The last test leaves audio aside and checks the size limit and the error wording of
 * ReadToolFile.
 */
#include "tools/audiofile/WavFile.h"
#include "tools/audiofile/ToolFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The process id keeps test programs running at the same time apart. Within one run the same name
// gives the same path, so loops reuse a single file and remove it before the next round.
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
    // Unsigned 8-bit samples are centred on 128, so byte 0 lies at -128/128 and sets the peak of
    // 1.0; byte 255 reaches only 127/128.
    EXPECT_DOUBLE_EQ(a.Peak(), 1.0);
    const std::string path = TempPath("u8");
    std::string error;
    ASSERT_TRUE(WriteWav(path, a, &error)) << error;
    AudioBuffer b;
    ASSERT_TRUE(ReadWav(path, &b, &error)) << error;
    std::remove(path.c_str());
    // The two buffers now differ in format, so they are compared through Sample() and not by
    // bytes. Steps of 1/128 are exact in a float, which is why equality can be demanded.
    ASSERT_EQ(b.sample, SampleKind::F32);
    ASSERT_EQ(b.Frames(), 256u);
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_DOUBLE_EQ(b.Sample(i), a.Sample(i)) << i;
    }
}

// The extensible form's channel mask is reported; a plain stereo file has none.
TEST(AudioFile, ChannelMaskIsReported) {
    // Bits 0 to 5 (0x3F) name FL FR FC LFE BL BR; eight channels add bits 9 and 10 (0x600) for SL
    // and SR, giving 0x63F. Stereo is written in the plain form, which has no mask, so 0 is
    // reported.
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

// Every sample form and channel layout written, read back whole and a piece at a time: the
// same samples (8-bit as float), the stated layout, and the pad byte of an odd data chunk.
TEST(AudioFile, WrittenFilesReadBack) {
    const SampleKind kinds[] = {SampleKind::U8, SampleKind::S16, SampleKind::S24, SampleKind::S32,
                                SampleKind::F32};
    for (SampleKind kind : kinds) {
        for (int channels : {1, 2, 3, 6, 8}) {
            AudioBuffer a;
            a.rate = 44100;
            a.channels = channels;
            a.sample = kind;
            const size_t frames = 7;  // odd: 8-bit mono needs the pad byte
            // The factor 37 is odd, so the byte pattern repeats only after 256 bytes, and the
            // largest buffer here has 7 * 8 * 4 = 224. No two bytes are equal, so a swapped byte,
            // channel or frame shows up.
            for (size_t i = 0; i < frames * size_t(channels) * a.BytesPerSample(); ++i)
                a.data.push_back(uint8_t(i * 37 + 11));
            // The byte pattern could form NaNs or values beyond +-1, which the reader changes.
            // These values run from -0.5 in steps of 1/64 to at most 55/64 - 0.5, all exact in a
            // float, and must come back unchanged.
            if (kind == SampleKind::F32) {
                float* v = reinterpret_cast<float*>(a.data.data());
                for (size_t i = 0; i < frames * size_t(channels); ++i)
                    v[i] = float(i) / 64.0f - 0.5f;
            }
            const std::string path = TempPath("round");
            std::string error;
            ASSERT_TRUE(WriteWav(path, a, &error)) << error;
            AudioBuffer b;
            WavReadNotes notes;
            ASSERT_TRUE(ReadWav(path, &b, &error, &notes)) << error;
            const std::string what =
                std::string(SampleKindName(kind)) + " x" + std::to_string(channels);
            EXPECT_EQ(b.rate, 44100u) << what;
            EXPECT_EQ(b.channels, channels) << what;
            ASSERT_EQ(b.Frames(), frames) << what;
            EXPECT_EQ(b.sample, kind == SampleKind::U8 ? SampleKind::F32 : kind) << what;
            for (size_t i = 0; i < frames * size_t(channels); ++i)
                ASSERT_DOUBLE_EQ(b.Sample(i), a.Sample(i)) << what << " sample " << i;
            CWavStream stream;
            const bool streams = stream.Open(path, &error);
            // A false return with an empty error means that the file is left to ReadWav; a message
            // would mean a real failure.
            EXPECT_TRUE(error.empty()) << error;
            const bool integer =
                kind == SampleKind::S16 || kind == SampleKind::S24 || kind == SampleKind::S32;
            EXPECT_EQ(streams, integer) << what;
            if (streams) {
                std::vector<uint8_t> got(b.data.size());
                const size_t frameBytes = b.BytesPerSample() * size_t(channels);
                // The 7 frames are taken as 3, then the remaining 4 although 100 are asked for,
                // then none. The last call aims at the start of the buffer, so any byte it wrote
                // there would spoil the comparison below.
                EXPECT_EQ(stream.Read(got.data(), 3), 3u);
                EXPECT_EQ(stream.Read(got.data() + 3 * frameBytes, 100), frames - 3);
                EXPECT_EQ(stream.Read(got.data(), 1), 0u);
                EXPECT_EQ(got, b.data) << what;
            }
            std::FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            std::fseek(f, 0, SEEK_END);
            const long size = std::ftell(f);
            std::fclose(f);
            // RIFF chunks are padded to an even length: 7 frames of 24-bit mono make 21 data
            // bytes, which need one more.
            EXPECT_EQ(size % 2, 0) << what;
            std::remove(path.c_str());
        }
    }
}

// A RIFF WAVE file put together by hand from its format chunk's fields and its data bytes.
std::string HandMade(unsigned tag, unsigned channels, uint32_t rate, unsigned bits,
                     const std::string& data, uint32_t claimed) {
    // The lowest n bytes of v, least significant first, as RIFF stores numbers: le(8000, 4) gives
    // 40 1F 00 00.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
        return s;
    };
    const unsigned align = channels * bits / 8;
    std::string fmt = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) +
                      le(align, 2) + le(bits, 2);
    // The format fields add up to the 16 bytes stated. The claimed length goes into the data
    // chunk's header unchecked, so it may exceed the data, while the RIFF size counts what is
    // really there. No pad byte is added, so data must have an even length.
    std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(claimed, 4) + data;
    return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

// Files of other forms: what the reader takes and how, and what it refuses in which words.
TEST(AudioFile, HandMadeFiles) {
    const std::string s16(8, '\x10');  // two stereo 16-bit frames
    std::string f64;
    for (double v : {0.25, -0.5, 2.0, std::numeric_limits<double>::infinity()}) {
        char b[8];
        std::memcpy(b, &v, 8);
        f64.append(b, 8);
    }
    // Refusals count frames, not bytes: at 2 * 16 / 8 = 4 bytes a frame, a claim of 20 bytes is 5
    // frames and the 8 bytes present are 2.
    struct Case {
        const char* what;
        std::string file;
        const char* refusal;  // null: read
        size_t frames;
    } cases[] = {
        {"16-bit", HandMade(1, 2, 48000, 16, s16, 8), nullptr, 2},
        {"cut short", HandMade(1, 2, 48000, 16, s16, 20),
         "cut short: its data chunk claims 5 frames, the file holds 2", 0},
        {"a header only", HandMade(1, 2, 48000, 16, "", 96000 * 4),
         "cut short: its data chunk claims 96000 frames, the file holds 0", 0},
        {"64-bit float", HandMade(3, 1, 48000, 64, f64, 32), nullptr, 4},
        {"A-law", HandMade(6, 1, 8000, 8, "abcd", 4), "samples of format 0x0006 are not read", 0},
        {"no rate", HandMade(1, 2, 0, 16, s16, 8), "names no sample rate", 0},
        {"12-bit", HandMade(1, 1, 8000, 12, "ab", 2), "12-bit integer samples are not read", 0},
        {"not RIFF", "FORM....AIFF", "not a WAV file that can be read", 0},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("hand");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.file.data(), 1, c.file.size(), f);
        std::fclose(f);
        AudioBuffer b;
        WavReadNotes notes;
        std::string error;
        const bool read = ReadWav(path, &b, &error, &notes);
        std::remove(path.c_str());
        if (c.refusal) {
            EXPECT_FALSE(read) << c.what;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(read) << c.what << ": " << error;
        EXPECT_EQ(b.Frames(), c.frames) << c.what;
        if (std::string(c.what) == "64-bit float") {
            EXPECT_EQ(b.sample, SampleKind::F32);
            EXPECT_DOUBLE_EQ(b.Sample(0), 0.25);
            EXPECT_DOUBLE_EQ(b.Sample(1), -0.5);
            // Only 2.0 counts as beyond full scale; the infinity is counted as non-finite alone
            // and becomes silence.
            EXPECT_EQ(notes.beyondFullScale, 1u);
            EXPECT_EQ(notes.nonFinite, 1u);
            EXPECT_DOUBLE_EQ(b.Sample(3), 0.0);
        }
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
    // The limit is inclusive: ten bytes pass a limit of 10 and fail one of 9.
    struct Case {
        std::string file;
        size_t limit;
        bool read;
    } cases[] = {{path, 10, true},
                 {path, 9, false},
                 {"/dev/zero", 1 << 20, false},
                 {path + ".missing", 100, false}};
    for (const Case& c : cases) {
        std::string bytes, error;
        EXPECT_EQ(ReadToolFile(c.file, c.limit, &bytes, &error), c.read) << c.file;
        if (c.read) {
            EXPECT_EQ(bytes, "0123456789");
        } else {
            // A refused read must not hand over the part it had already taken in.
            EXPECT_TRUE(bytes.empty());
            EXPECT_EQ(error.rfind(c.file + ": ", 0), 0u) << error;
        }
    }
    std::remove(path.c_str());
}
