// hx70-render as a user runs it: files it cannot play as asked get a message and a non-zero
// exit, a 7.1 file keeps every channel in place, the end of the input is not lost without
// --tail, a render that reads and writes as it plays makes the file one that holds both whole
// makes, and two renders with reverb are the same file.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef HX70_RENDER
#define HX70_RENDER "hx70-render"
#endif
#ifndef HX70_VOICE
#define HX70_VOICE "hx70-voice"
#endif

namespace {

namespace fs = std::filesystem;

void Put16(std::vector<uint8_t>* b, unsigned v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>* b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutTag(std::vector<uint8_t>* b, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        b->push_back(uint8_t(tag[i]));
    }
}
void PutBytes(std::vector<uint8_t>* b, const std::vector<uint8_t>& bytes) {
    for (uint8_t v : bytes) {
        b->push_back(v);
    }
}

// A WAV file: format tag 1 (16-bit PCM), 3 (float) or 0xFFFE (16-bit PCM with `mask`); the
// data chunk claims `claimed` bytes (default: what `data` holds).
std::vector<uint8_t> Wav(unsigned tag, unsigned channels, uint32_t rate,
                         const std::vector<uint8_t>& data, long claimed = -1, uint32_t mask = 0) {
    const unsigned bits = tag == 3 ? 32 : 16;
    const unsigned align = channels * bits / 8;
    std::vector<uint8_t> fmt;
    Put16(&fmt, tag);
    Put16(&fmt, channels);
    Put32(&fmt, rate);
    Put32(&fmt, rate * align);
    Put16(&fmt, align);
    Put16(&fmt, bits);
    if (tag == 0xFFFE) {
        Put16(&fmt, 22);
        Put16(&fmt, bits);
        Put32(&fmt, mask);
        // KSDATAFORMAT_SUBTYPE_PCM
        PutBytes(&fmt, {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    }
    std::vector<uint8_t> b;
    PutTag(&b, "RIFF");
    Put32(&b, uint32_t(4 + 8 + fmt.size() + 8 + data.size()));
    PutTag(&b, "WAVE");
    PutTag(&b, "fmt ");
    Put32(&b, uint32_t(fmt.size()));
    PutBytes(&b, fmt);
    PutTag(&b, "data");
    Put32(&b, uint32_t(claimed >= 0 ? size_t(claimed) : data.size()));
    PutBytes(&b, data);
    return b;
}

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b;
    for (int16_t s : samples) {
        Put16(&b, uint16_t(s));
    }
    return b;
}

std::vector<uint8_t> Float32(const std::vector<float>& samples) {
    std::vector<uint8_t> b(samples.size() * 4);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// A tone on every channel, `frames` frames.
std::vector<int16_t> Tone(unsigned channels, size_t frames) {
    std::vector<int16_t> s(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            s[i * channels + c] = int16_t(8000.0 * std::sin(0.13 * double(i)));
        }
    }
    return s;
}

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr
};

class RenderToolTest : public testing::Test {
protected:
    void SetUp() override {
        m_Dir = fs::temp_directory_path() /
                ("hx70-render-test-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Dir);
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (m_Dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::string Path(const std::string& name) const { return (m_Dir / name).string(); }

    static ToolRun Render(const std::string& args) { return Run(HX70_RENDER, args); }
    static ToolRun Voice(const std::string& args) { return Run(HX70_VOICE, args); }
    static ToolRun Run(const char* tool, const std::string& args) {
        std::string command = tool;  // appended in steps, as g++ 12 at -O2 wants
        command += ' ';
        command += args;
        command += " 2>&1";
        ToolRun r{-1, {}};
        std::FILE* p = popen(command.c_str(), "r");
        if (!p) {
            return r;
        }
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) {
            r.output.append(buffer, n);
        }
        const int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    // The samples of a 16-bit file written by the tool (its data chunk), as int16.
    static std::vector<int16_t> ReadPcm16(const std::string& path, unsigned* channels,
                                          uint32_t* mask) {
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
        std::vector<int16_t> out;
        *channels = 0;
        *mask = 0;
        for (size_t at = 12; at + 8 <= b.size();) {
            const uint32_t length =
                b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
            if (std::memcmp(&b[at], "fmt ", 4) == 0) {
                *channels = b[at + 10] | b[at + 11] << 8;
                if (length >= 24) {
                    *mask = b[at + 28] | b[at + 29] << 8 | b[at + 30] << 16 |
                            uint32_t(b[at + 31]) << 24;
                }
            } else if (std::memcmp(&b[at], "data", 4) == 0) {
                for (size_t i = at + 8; i + 1 < at + 8 + length && i + 1 < b.size(); i += 2) {
                    out.push_back(int16_t(b[i] | b[i + 1] << 8));
                }
                break;
            }
            at += 8 + length + (length & 1);
        }
        return out;
    }

    fs::path m_Dir;
};

// Every input it cannot play as asked: the message names the fault, the exit status says so.
TEST_F(RenderToolTest, InputsItCannotPlayGetAMessageAndANonZeroExit) {
    const std::vector<uint8_t> tone = Pcm16(Tone(2, 4800));
    std::vector<float> bad(2 * 4800, 0.25f);
    bad[10] = INFINITY;
    bad[11] = NAN;
    bad[12] = 4.0f;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"cut short", Wav(1, 2, 48000, tone, long(tone.size()) * 2), "", 1,
         "cut short: its data chunk claims 9600 frames, the file holds 4800"},
        {"no frames", Wav(1, 2, 48000, {}), "", 1, "holds no audio frames"},
        {"one sample of a stereo frame", Wav(1, 2, 48000, Pcm16({100})), "", 1,
         "holds no audio frames"},
        {"1 Hz", Wav(1, 2, 1, tone), "", 1, "is at 1 Hz; the effects filter plays streams at"},
        {"nine channels", Wav(1, 9, 48000, Pcm16(Tone(9, 480))), "", 1,
         "has 9 channels; streams have 1 to 8"},
        {"not a WAV file", std::vector<uint8_t>(100, 'x'), "", 1, "in.wav:"},
        {"a device rate it does not have", Wav(1, 2, 48000, tone), "--rate 12345", 2,
         "--rate 12345: the device plays 8000, 44100"},
        {"an option as a file name", Wav(1, 2, 48000, tone), "--in", 2,
         "--in needs a value before --out"},
        {"Dolby room 0", Wav(1, 2, 48000, tone), "--dolby headphones --dolby-room 0", 2,
         "--dolby-room takes a whole number from 1 to 4"},
        {"a speaker room on headphones", Wav(1, 2, 48000, tone),
         "--dolby headphones --dolby-room 4", 2, "--dolby-room takes 1 to 3 on headphones"},
        {"samples that are not finite", Wav(3, 2, 48000, Float32(bad)), "", 0,
         "2 samples not finite, played as silence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = Write("in.wav", c.file);
        const ToolRun r = Render(in + " " + c.args + " --out " + Path("out.wav"));
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("failed (0x"), std::string::npos) << r.output;
    }
}

// A WAV header whose every field can lie: 0 (or -1) for a field means what the rest implies.
struct Header {
    unsigned tag = 1;
    unsigned channels = 2;
    unsigned bits = 16;
    unsigned align = 0;
    unsigned extensionSize = 22;
    uint32_t mask = 0x3;
    unsigned subFormat = 1;
    long long riff = -1;
    long long claimed = -1;
};

std::vector<uint8_t> LyingWav(const Header& h, const std::vector<uint8_t>& data) {
    const unsigned align = h.align ? h.align : h.channels * ((h.bits + 7) / 8);
    std::vector<uint8_t> fmt;
    Put16(&fmt, h.tag);
    Put16(&fmt, h.channels);
    Put32(&fmt, 48000);
    Put32(&fmt, 48000 * align);
    Put16(&fmt, align);
    Put16(&fmt, h.bits);
    if (h.tag == 0xFFFE) {
        Put16(&fmt, h.extensionSize);
        Put16(&fmt, h.bits);
        Put32(&fmt, h.mask);
        PutBytes(&fmt, {uint8_t(h.subFormat), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38,
                        0x9B, 0x71});
    }
    std::vector<uint8_t> b;
    PutTag(&b, "RIFF");
    Put32(&b, uint32_t(h.riff >= 0 ? h.riff : 4 + 8 + fmt.size() + 8 + data.size()));
    PutTag(&b, "WAVE");
    PutTag(&b, "fmt ");
    Put32(&b, uint32_t(fmt.size()));
    PutBytes(&b, fmt);
    PutTag(&b, "data");
    Put32(&b, uint32_t(h.claimed >= 0 ? h.claimed : (long long)data.size()));
    PutBytes(&b, data);
    return b;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// Headers that lie about their audio: both tools read each one as its honest twin or refuse it
// in their own words with a non-zero exit, and never write an output for a refused one.
TEST_F(RenderToolTest, HeaderLiesAreReadRightOrRefusedByBothTools) {
    const std::vector<uint8_t> tone = Pcm16(Tone(2, 4800));
    const std::string honest = Write("honest.wav", LyingWav(Header{}, tone));
    ASSERT_EQ(Render("--quiet " + honest + " --out " + Path("render-honest.wav")).status, 0);
    ASSERT_EQ(Voice(honest + " " + Path("voice-honest.wav")).status, 0);
    Header riff4g, align3, bits12, bits7, mask8, extension30, extensionShort, headerOnly, zero;
    riff4g.riff = 0xFFFFFFFFll;
    align3.align = 3;
    bits12.bits = 12;
    bits7.bits = 7;
    mask8.tag = extension30.tag = extensionShort.tag = 0xFFFE;
    mask8.mask = 0xFF;
    extension30.extensionSize = 30;
    extensionShort.extensionSize = 10;
    zero.claimed = 0;
    struct Case {
        const char* what;
        Header header;
        std::vector<uint8_t> data;
        const char* message;  // null: read as the honest file
    } cases[] = {
        {"RIFF size of 4 GB", riff4g, tone, nullptr},
        {"block align 3", align3, tone, "the block size 3 does not hold 2 channels of 16-bit"},
        {"12-bit samples", bits12, tone, "12-bit integer samples are not read"},
        {"7-bit samples", bits7, Pcm16(Tone(1, 4800)), "7-bit integer samples are not read"},
        {"a mask of 8 channels", mask8, tone, "the channel mask names 8 channels for a file of 2"},
        {"an extensible size of 30", extension30, tone,
         "the extensible format chunk does not have the size of one"},
        {"an extensible size of 10", extensionShort, tone,
         "the extensible format chunk does not have the size of one"},
        {"zero frames", zero, {}, "holds no audio frames"},
        {"a header only", headerOnly, {}, "holds no audio frames"},
        {"a data size that lies", Header{.claimed = long(tone.size()) * 2}, tone,
         "cut short: its data chunk claims 9600 frames, the file holds 4800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = LyingWav(c.header, c.data);
        if (std::string(c.what) == "a header only")
            bytes.resize(bytes.size() - 8);  // no data chunk at all
        const std::string in = Write("in.wav", bytes);
        fs::remove(Path("out.wav"));
        const ToolRun v = Voice(in + " " + Path("out.wav"));
        if (!c.message) {
            EXPECT_EQ(v.status, 0) << v.output;
            EXPECT_EQ(FileBytes(Path("out.wav")), FileBytes(Path("voice-honest.wav")));
        } else {
            EXPECT_NE(v.status, 0) << v.output;
            EXPECT_NE(v.output.find(std::string("hx70-voice: ") + in), std::string::npos)
                << v.output;
            EXPECT_NE(v.output.find(c.message), std::string::npos) << v.output;
            EXPECT_FALSE(fs::exists(Path("out.wav")));
        }
        fs::remove(Path("out.wav"));
        const ToolRun r = Render("--quiet " + in + " --out " + Path("out.wav"));
        if (!c.message) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(FileBytes(Path("out.wav")), FileBytes(Path("render-honest.wav")));
        } else {
            EXPECT_NE(r.status, 0) << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(Path("out.wav")));
        }
        for (const char* internal : {"SF_INFO", "internal error", "sndfile"})
            EXPECT_EQ((v.output + r.output).find(internal), std::string::npos) << internal;
    }
}

// The voice tool reads a float file as its 16-bit twin (and a 24-bit one too).
TEST_F(RenderToolTest, VoiceReadsFloatAndTwentyFourBitAsTheSixteenBitTwin) {
    const std::vector<int16_t> tone = Tone(2, 9600);
    std::vector<float> asFloat;
    std::vector<uint8_t> as24;
    for (int16_t v : tone) {
        asFloat.push_back(float(v) / 32768.0f);
        PutBytes(&as24, {0, uint8_t(v), uint8_t(uint16_t(v) >> 8)});
    }
    Header h24;
    h24.bits = 24;
    const std::string files[] = {Write("s16.wav", Wav(1, 2, 48000, Pcm16(tone))),
                                 Write("f32.wav", Wav(3, 2, 48000, Float32(asFloat))),
                                 Write("s24.wav", LyingWav(h24, as24))};
    std::vector<uint8_t> first;
    for (const std::string& in : files) {
        SCOPED_TRACE(in);
        const ToolRun v = Voice(in + " " + Path("out.wav"));
        ASSERT_EQ(v.status, 0) << v.output;
        const std::vector<uint8_t> out = FileBytes(Path("out.wav"));
        if (first.empty()) {
            first = out;
            unsigned channels = 0;
            uint32_t mask = 0;
            int peak = 0;
            for (int16_t s : ReadPcm16(Path("out.wav"), &channels, &mask))
                peak = std::max(peak, std::abs(int(s)));
            EXPECT_GT(peak, 1000);
        }
        EXPECT_EQ(out, first);
    }
}

// The voice tool reports one echo delay for one echo in both echo-cancelling modes: the
// reference's bulk delay and the delay the search measured, within the search's range and
// beyond it. The far end is the alsa-utils announcements; the microphones hear it late by the
// echo's delay at half its level.
TEST_F(RenderToolTest, VoiceReportsOneEchoDelayInEveryEchoMode) {
    std::vector<int16_t> far;
    for (const char* name :
         {"Front_Left", "Front_Right", "Front_Center", "Rear_Left", "Rear_Right", "Rear_Center"}) {
        unsigned channels = 0;
        uint32_t mask = 0;
        const std::vector<int16_t> s =
            ReadPcm16(std::string("/usr/share/sounds/alsa/") + name + ".wav", &channels, &mask);
        ASSERT_FALSE(s.empty()) << name << ": the alsa-utils announcements are missing";
        ASSERT_EQ(channels, 1u) << name;
        far.insert(far.end(), s.begin(), s.end());
    }
    const std::string farPath = Write("far.wav", Wav(1, 1, 48000, Pcm16(far)));
    const struct Case {
        int delayMs;
        const char* report;
    } cases[] = {
        {20, "echo delay 17.0 ms (the reference's bulk delay; the echo was measured at 20.0 ms)"},
        {40,
         "echo delay 37.0 ms (the reference's bulk delay; the echo was measured at 40.0 ms, "
         "beyond the search's 0 to 32 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        const size_t d = size_t(c.delayMs) * 48;
        std::vector<int16_t> mic(2 * far.size(), 0);
        for (size_t i = d; i < far.size(); ++i) {
            mic[2 * i] = mic[2 * i + 1] = int16_t(far[i - d] / 2);
        }
        const std::string micPath = Write("mic.wav", Wav(1, 2, 48000, Pcm16(mic)));
        for (const char* mode : {"0", "1"}) {
            SCOPED_TRACE(mode);
            const ToolRun v = Voice(std::string("--mode ") + mode + " --delay-search --far " +
                                    farPath + " " + micPath + " " + Path("out.wav"));
            ASSERT_EQ(v.status, 0) << v.output;
            EXPECT_NE(v.output.find(std::string("hx70-voice: ") + c.report), std::string::npos)
                << v.output;
        }
    }
}

// 7.1 to 7.1: the channel that plays each burst in the input plays it in the output, and the
// output says its order with the channel mask.
TEST_F(RenderToolTest, SevenOneKeepsEveryChannelInPlace) {
    constexpr size_t kBurst = 4800;
    std::vector<int16_t> s(8 * 8 * kBurst, 0);
    for (size_t c = 0; c < 8; ++c) {
        for (size_t i = 0; i < kBurst / 2; ++i) {
            s[(c * kBurst + i) * 8 + c] = int16_t(8000.0 * std::sin(0.2 * double(i)));
        }
    }
    const std::string in = Write("in.wav", Wav(0xFFFE, 8, 48000, Pcm16(s), -1, 0x63F));
    const ToolRun r = Render("--speakers 7.1 --quiet " + in + " --out " + Path("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    unsigned channels = 0;
    uint32_t mask = 0;
    const std::vector<int16_t> out = ReadPcm16(Path("out.wav"), &channels, &mask);
    ASSERT_EQ(channels, 8u);
    EXPECT_EQ(mask, 0x63Fu);
    for (size_t c = 0; c < 8; ++c) {
        double energy[8] = {};
        for (size_t i = c * kBurst; i < (c + 1) * kBurst && (i + 1) * 8 <= out.size(); ++i) {
            for (size_t k = 0; k < 8; ++k) {
                energy[k] += double(out[i * 8 + k]) * out[i * 8 + k];
            }
        }
        size_t loudest = 0;
        for (size_t k = 1; k < 8; ++k) {
            loudest = energy[k] > energy[loudest] ? k : loudest;
        }
        EXPECT_EQ(loudest, c) << "input channel " << c;
    }
}

// The end of the input reaches the output without --tail: the path's latency is flushed.
TEST_F(RenderToolTest, TheLastClickIsKeptWithoutATail) {
    for (const char* effect : {"", "--sfx headphones", "--dolby headphones", "--dolby-v2",
                               "--vsurround headphones", "--vsurround speakers"}) {
        SCOPED_TRACE(effect);
        std::vector<int16_t> s(2 * 24000, 0);
        s[2 * 23999] = s[2 * 23999 + 1] = 20000;
        const std::string in = Write("in.wav", Wav(1, 2, 48000, Pcm16(s)));
        std::string args = effect;  // appended in steps, as g++ 12 at -O2 wants
        args += " --quiet ";
        args += in;
        args += " --out ";
        args += Path("out.wav");
        const ToolRun r = Render(args);
        ASSERT_EQ(r.status, 0) << r.output;
        unsigned channels = 0;
        uint32_t mask = 0;
        const std::vector<int16_t> out = ReadPcm16(Path("out.wav"), &channels, &mask);
        int peak = 0;
        for (int16_t v : out) {
            peak = std::max(peak, std::abs(int(v)));
        }
        EXPECT_GT(peak, 1000) << "the click is lost";
    }
}

// A quiet render reads its input as it plays and writes its output as it goes; a render that
// reports (or checks levels) holds both whole. The two are the same file, for inputs of every
// integer width, rate changes either way (a 192 kHz stream into an 8 kHz device plays the most
// frames in a pass), 7.1 and sign-extended 24-bit output, and no temporary file is left.
TEST_F(RenderToolTest, PlayedAsReadIsTheSameFileAsHeldWhole) {
    std::vector<int16_t> s = Tone(2, 48000 + 77);
    const std::string in16 = Write("in16.wav", Wav(1, 2, 48000, Pcm16(s)));
    const std::string in192 = Write("in192.wav", Wav(1, 2, 192000, Pcm16(s)));
    const std::string in441 = Write("in441.wav", Wav(1, 2, 44100, Pcm16(s)));
    std::vector<int16_t> s8 = Tone(8, 24000);
    const std::string in71 = Write("in71.wav", Wav(0xFFFE, 8, 48000, Pcm16(s8), -1, 0x63F));
    const struct {
        std::string args;
    } cases[] = {
        {in16},
        {in441 + " --rate 8000 --format s24"},
        {in192 + " --rate 8000"},
        {in16 + " --rate 192000 --speakers 5.1"},
        {in71 + " --speakers 7.1 --format s24in32"},
        {in16 + " --format f32 --key-shift -5"},
        {in16 + " --in " + in441 + " --reverb hangar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun held = Render("--no-progress " + c.args + " --out " + Path("held.wav"));
        ASSERT_EQ(held.status, 0) << held.output;
        const ToolRun played = Render("--quiet " + c.args + " --out " + Path("played.wav"));
        ASSERT_EQ(played.status, 0) << played.output;
        std::ifstream a(Path("held.wav"), std::ios::binary),
            b(Path("played.wav"), std::ios::binary);
        const std::vector<char> x((std::istreambuf_iterator<char>(a)), {});
        const std::vector<char> y((std::istreambuf_iterator<char>(b)), {});
        ASSERT_GT(x.size(), 10000u);
        EXPECT_TRUE(x == y);
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(m_Dir)) {
        files += e.path().string().find(".part-") == std::string::npos ? 0 : 1;
    }
    EXPECT_EQ(files, 0u);
}

// Reverb seeds from the system time: the simulated clock starts at a fixed time, so two runs
// are the same file, though they are more than a second apart (no wall-clock time, such as a
// float file's peak chunk stamp, may reach the file).
TEST_F(RenderToolTest, TwoRendersWithReverbAreTheSame) {
    for (const char* name : {"a.wav", "b.wav"}) {
        if (std::string(name) == "b.wav") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        const ToolRun r = Render(
            "--tone 1000 --seconds 0.3 --tail 0.5 --reverb hangar --quiet --out " + Path(name));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::ifstream a(Path("a.wav"), std::ios::binary), b(Path("b.wav"), std::ios::binary);
    const std::vector<char> x((std::istreambuf_iterator<char>(a)), {});
    const std::vector<char> y((std::istreambuf_iterator<char>(b)), {});
    ASSERT_GT(x.size(), 1000u);
    EXPECT_TRUE(x == y);
}

}  // namespace
