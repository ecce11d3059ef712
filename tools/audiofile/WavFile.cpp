#include "tools/audiofile/WavFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace wav_file {

constexpr unsigned kTagPcm = 1;
constexpr unsigned kTagFloat = 3;
constexpr unsigned kTagExtensible = 0xFFFE;
// The channel-position bits of the extensible format chunk's mask.
constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCenter = 0x4, kLfe = 0x8,
                   kBackLeft = 0x10, kBackRight = 0x20, kSideLeft = 0x200, kSideRight = 0x400;
// The sub-format GUID of the extensible chunk after its first two bytes (the format tag): the
// same for integer PCM and IEEE float.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Hours of stereo audio; a longer file (or one that claims to be) is no input of a tool's run
// and would only exhaust memory.
constexpr double kMaxSampleBytes = double(size_t(2) << 30);

uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

unsigned Le16(const unsigned char* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutTag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(tag[i]));
}

void Set32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

struct FileCloser {
    std::FILE* f;
    ~FileCloser() {
        if (f)
            std::fclose(f);
    }
};

// WAV order of each channel count's positions, by mask bit; empty where the count has none.
std::vector<uint32_t> WavOrder(int channels) {
    switch (channels) {
        case 4:
            return {kFrontLeft, kFrontRight, kBackLeft, kBackRight};
        case 6:
            return {kFrontLeft, kFrontRight, kFrontCenter, kLfe, kBackLeft, kBackRight};
        case 8:
            return {kFrontLeft, kFrontRight, kFrontCenter, kLfe,
                    kBackLeft,  kBackRight,  kSideLeft,    kSideRight};
        default:
            return {};
    }
}

// With fewer than eight channels the surround pair is the back pair whichever the mask names.
uint32_t Canonical(uint32_t position, int channels) {
    if (channels < 8 && position == kSideLeft)
        return kBackLeft;
    if (channels < 8 && position == kSideRight)
        return kBackRight;
    return position;
}

// For each WAV-order position, the file's channel that carries it; empty when the mask does not
// name one position per channel or is not a reordering of the WAV order.
std::vector<int> ChannelSources(uint32_t mask, int channels) {
    const std::vector<uint32_t> order = WavOrder(channels);
    if (order.empty() || __builtin_popcount(mask) != channels)
        return {};
    std::vector<int> sources(size_t(channels), -1);
    int c = 0;
    for (uint32_t bit = 1; bit != 0 && c < channels; bit <<= 1) {
        if (!(mask & bit))
            continue;
        const uint32_t name = Canonical(bit, channels);
        for (int p = 0; p < channels; ++p) {
            if (order[size_t(p)] == name && sources[size_t(p)] < 0) {
                sources[size_t(p)] = c;
                break;
            }
        }
        ++c;
    }
    for (int s : sources) {
        if (s < 0)
            return {};
    }
    return sources;
}

bool IsIdentity(const std::vector<int>& sources) {
    for (size_t p = 0; p < sources.size(); ++p) {
        if (sources[p] != int(p))
            return false;
    }
    return true;
}

// What a RIFF WAV file's chunks say: its format (the last format chunk before the audio) and
// where its audio lies.
struct Layout {
    unsigned tag = 0;  // of the samples: the extensible chunk's sub-format
    unsigned channels = 0;
    uint32_t rate = 0;
    unsigned blockAlign = 0;
    unsigned bits = 0;
    uint32_t mask = 0;      // the extensible chunk's channel mask (0 without one)
    long long dataAt = 0;   // the first byte of the audio
    long long claimed = 0;  // the bytes the data chunk claims
    long long held = 0;     // of which the file holds
    long long claimedFrames() const { return (claimed + blockAlign - 1) / blockAlign; }
    long long heldFrames() const { return held / blockAlign; }
};

enum class Parsed { Ok, Refused, NotWav };

// Reads the chunks of `f` up to the audio. A header that states what its bytes are not (a
// block that does not hold its channels, sample sizes of no container, a channel mask of more
// channels than the file has, an extensible chunk of the wrong size) and samples of another
// encoding than integer PCM or IEEE float are refused in plain words.
Parsed Parse(std::FILE* f, const std::string& path, Layout* out, std::string* error) {
    unsigned char head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0 || std::fseek(f, 0, SEEK_END) != 0) {
        *error = path + ": not a WAV file that can be read";
        return Parsed::NotWav;
    }
    const long long size = std::ftell(f);
    auto refuse = [&](const std::string& why) {
        *error = path + ": " + why;
        return Parsed::Refused;
    };
    bool haveFormat = false;
    Layout l;
    unsigned char chunk[8];
    for (long long at = 12; at + 8 <= size;) {
        if (std::fseek(f, long(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8)
            break;
        const uint32_t length = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            const size_t want = length >= 40 ? 40 : 16;
            if (length < 16 || std::fread(fmt, 1, want, f) != want)
                return refuse("the format chunk is cut short");
            unsigned tag = Le16(fmt);
            const unsigned channels = Le16(fmt + 2);
            const uint32_t rate = Le32(fmt + 4);
            const unsigned blockAlign = Le16(fmt + 12);
            const unsigned bits = Le16(fmt + 14);
            uint32_t mask = 0;
            if (channels == 0)
                return refuse("the format chunk names no channel");
            if (tag == kTagExtensible) {
                if (length < 40 || Le16(fmt + 16) != 22)
                    return refuse("the extensible format chunk does not have the size of one");
                const unsigned valid = Le16(fmt + 18);
                mask = Le32(fmt + 20);
                const int named = __builtin_popcount(mask);
                if (valid > bits)
                    return refuse(std::to_string(valid) + " valid bits in " + std::to_string(bits) +
                                  "-bit samples");
                if (unsigned(named) > channels)
                    return refuse("the channel mask names " + std::to_string(named) +
                                  " channels for a file of " + std::to_string(channels));
                tag = Le16(fmt + 24);  // the sub-format's first two bytes
            }
            if (tag != kTagPcm && tag != kTagFloat) {
                char text[8];
                std::snprintf(text, sizeof text, "0x%04X", tag);
                return refuse(std::string("samples of format ") + text +
                              " are not read (integer PCM or IEEE float)");
            }
            const bool sized = tag == kTagPcm ? bits == 8 || bits == 16 || bits == 24 || bits == 32
                                              : bits == 32 || bits == 64;
            if (!sized)
                return refuse(std::to_string(bits) + "-bit " +
                              (tag == kTagPcm ? "integer" : "float") +
                              " samples are not read (8, 16, 24 or 32-bit integer, 32 or "
                              "64-bit float)");
            if (blockAlign != channels * bits / 8)
                return refuse("the block size " + std::to_string(blockAlign) + " does not hold " +
                              std::to_string(channels) + " channels of " + std::to_string(bits) +
                              "-bit samples");
            if (rate == 0)
                return refuse("the format chunk names no sample rate");
            l.tag = tag;
            l.channels = channels;
            l.rate = rate;
            l.blockAlign = blockAlign;
            l.bits = bits;
            l.mask = mask;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return refuse("the audio comes before its format chunk");
            l.dataAt = at + 8;
            l.claimed = length;
            l.held = std::min<long long>(length, size - l.dataAt);
            // A part of a file is no input: what it lacks would be played as if it never was.
            if (l.held < l.claimed)
                return refuse("cut short: its data chunk claims " +
                              std::to_string(l.claimedFrames()) + " frames, the file holds " +
                              std::to_string(l.heldFrames()));
            if (l.heldFrames() == 0)
                return refuse("the file holds no audio frames");
            *out = l;
            return Parsed::Ok;
        }
        at += 8 + (long long)length + (length & 1);
    }
    return refuse(haveFormat ? "the file holds no audio frames" : "the file has no format chunk");
}

SampleKind KindOf(const Layout& l) {
    if (l.tag == kTagPcm && l.bits == 16)
        return SampleKind::S16;
    if (l.tag == kTagPcm && l.bits == 24)
        return SampleKind::S24;
    if (l.tag == kTagPcm && l.bits == 32)
        return SampleKind::S32;
    return SampleKind::F32;
}

// The header of a file of `dataBytes` bytes of audio. Beyond two channels the extensible form,
// which carries the channel mask, where the count has a WAV order; float files have their
// sample count in a fact chunk.
std::vector<uint8_t> Header(unsigned long rate, int channels, SampleKind sample,
                            uint64_t dataBytes) {
    const unsigned bytes = unsigned(BytesPerSample(sample));
    const unsigned bits = 8 * bytes;
    const bool isFloat = sample == SampleKind::F32;
    const std::vector<uint32_t> order = WavOrder(channels);
    const bool masked = channels > 2 && !order.empty();
    const unsigned blockAlign = unsigned(channels) * bytes;
    const unsigned fmtBytes = masked ? 40 : isFloat ? 18 : 16;
    std::vector<uint8_t> h;
    PutTag(h, "RIFF");
    Put32(h, 0);  // set below
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    Put32(h, fmtBytes);
    Put16(h, masked ? kTagExtensible : isFloat ? kTagFloat : kTagPcm);
    Put16(h, unsigned(channels));
    Put32(h, uint32_t(rate));
    Put32(h, uint32_t(rate * blockAlign));
    Put16(h, blockAlign);
    Put16(h, bits);
    if (masked) {
        uint32_t mask = 0;
        for (uint32_t position : order)
            mask |= position;
        Put16(h, 22);
        Put16(h, bits);
        Put32(h, mask);
        Put16(h, isFloat ? kTagFloat : kTagPcm);
        for (uint8_t b : kSubFormatTail)
            h.push_back(b);
    } else if (isFloat) {
        Put16(h, 0);
    }
    if (isFloat) {
        PutTag(h, "fact");
        Put32(h, 4);
        Put32(h, uint32_t(blockAlign ? dataBytes / blockAlign : 0));
    }
    PutTag(h, "data");
    Put32(h, uint32_t(dataBytes));
    Set32(&h[4], uint32_t(h.size() - 8 + dataBytes + (dataBytes & 1)));
    return h;
}

// The most audio a RIFF file's 32-bit sizes can hold behind a header.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 128;

// A pipe, FIFO or device cannot seek to the chunks: it is read to its end (a stream that is no
// WAV file is refused at its first bytes), and the file is then read from memory.
bool ReadStream(std::FILE* f, const std::string& path, std::vector<char>* bytes,
                std::string* error) {
    constexpr size_t kMost = size_t(kMaxSampleBytes) + (size_t(1) << 20);
    bytes->resize(12);
    if (std::fread(bytes->data(), 1, 12, f) != 12 || std::memcmp(bytes->data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes->data() + 8, "WAVE", 4) != 0) {
        *error = path + ": not a WAV file that can be read";
        return false;
    }
    for (size_t n = 12;;) {
        if (bytes->size() - n < 65536)
            bytes->resize(std::min(kMost + 1, std::max<size_t>(2 * bytes->size(), 1 << 20)));
        const size_t got = std::fread(bytes->data() + n, 1, bytes->size() - n, f);
        n += got;
        if (n > kMost) {
            *error = path + ": longer than the 2 GiB of samples the tools read";
            return false;
        }
        if (got == 0) {
            if (std::ferror(f)) {
                *error = path + ": cannot be read: " + std::strerror(errno ? errno : EIO);
                return false;
            }
            bytes->resize(n);
            return true;
        }
    }
}

// Whether `f` is no regular file (a pipe, FIFO or device).
bool IsStream(std::FILE* f) {
    struct stat st = {};
    return fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace wav_file

bool ReadWav(const std::string& path, AudioBuffer* audio, std::string* error, WavReadNotes* notes) {
    using namespace wav_file;
    WavReadNotes scratch;
    WavReadNotes& n = notes ? *notes : scratch;
    n = WavReadNotes();
    FileCloser file{std::fopen(path.c_str(), "rb")};
    if (!file.f) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::vector<char> streamed;
    FileCloser memory{nullptr};
    if (IsStream(file.f)) {
        if (!ReadStream(file.f, path, &streamed, error))
            return false;
        memory.f = fmemopen(streamed.data(), streamed.size(), "rb");
        if (!memory.f) {
            *error = path + ": cannot be read: " + std::strerror(errno);
            return false;
        }
    }
    FileCloser& f = memory.f ? memory : file;
    Layout l;
    if (Parse(f.f, path, &l, error) != Parsed::Ok)
        return false;
    const size_t frames = size_t(l.heldFrames());
    const size_t samples = frames * l.channels;
    if (double(samples) * 4 > kMaxSampleBytes || double(frames) * l.blockAlign > kMaxSampleBytes) {
        *error = path + ": longer than the 2 GiB of samples the tools read";
        return false;
    }
    AudioBuffer a;
    a.rate = l.rate;
    a.channels = int(l.channels);
    a.sample = KindOf(l);
    std::vector<uint8_t> raw(frames * l.blockAlign);
    if (std::fseek(f.f, long(l.dataAt), SEEK_SET) != 0 ||
        std::fread(raw.data(), 1, raw.size(), f.f) != raw.size()) {
        *error = path + ": cannot be read: " + std::strerror(errno ? errno : EIO);
        return false;
    }
    if (a.sample != SampleKind::F32) {
        a.data = std::move(raw);
    } else {
        a.data.resize(samples * 4);
        float* v = reinterpret_cast<float*>(a.data.data());
        for (size_t i = 0; i < samples; ++i) {
            float s;
            if (l.bits == 8) {
                s = float(int(raw[i]) - 128) / 128.0f;
            } else if (l.bits == 32) {
                std::memcpy(&s, &raw[4 * i], 4);
            } else {
                double d;
                std::memcpy(&d, &raw[8 * i], 8);
                s = float(d);
            }
            if (!std::isfinite(s)) {
                s = 0.0f;
                ++n.nonFinite;
            } else if (std::fabs(s) > 1.0f) {
                ++n.beyondFullScale;
            }
            v[i] = s;
        }
    }
    n.channelMask = l.mask;
    // Into WAV order by the file's channel mask.
    const std::vector<int> sources = ChannelSources(l.mask, a.channels);
    if (!sources.empty() && !IsIdentity(sources)) {
        const size_t bytes = a.BytesPerSample();
        const size_t frameBytes = bytes * size_t(a.channels);
        std::vector<uint8_t> frame(frameBytes);
        for (size_t at = 0; at + frameBytes <= a.data.size(); at += frameBytes) {
            for (size_t p = 0; p < sources.size(); ++p) {
                std::memcpy(&frame[p * bytes], &a.data[at + size_t(sources[p]) * bytes], bytes);
            }
            std::memcpy(&a.data[at], frame.data(), frameBytes);
        }
        n.reordered = true;
    }
    *audio = std::move(a);
    return true;
}

bool WriteWav(const std::string& path, const AudioBuffer& audio, std::string* error) {
    CWavWriter writer;
    return writer.Open(path, audio.rate, audio.channels, audio.sample, error) &&
           writer.Write(audio.data.data(), audio.Frames(), error) && writer.Close(error);
}

namespace {
// Every page of it is touched once as the file is written, and a first touch costs more than a
// system call: 64 KiB take a pass's frames a few times over.
constexpr size_t kWriteBufferBytes = size_t(64) << 10;
}  // namespace

CWavWriter::~CWavWriter() = default;  // the output file discards what was not closed

bool CWavWriter::Open(const std::string& path, unsigned long rate, int channels, SampleKind sample,
                      std::string* error) {
    m_file.Discard();
    m_path = path;
    m_nChannels = channels;
    m_sample = sample;
    m_nFrames = 0;
    m_nRate = rate;
    const uint64_t blockAlign =
        uint64_t(BytesPerSample(sample)) * uint64_t(channels > 0 ? channels : 0);
    if (sample == SampleKind::Same || channels < 1 || blockAlign > 0xFFFF || rate < 1 ||
        uint64_t(rate) * blockAlign > 0xFFFFFFFFull) {
        *error = path + ": cannot be written (no WAV file has that format)";
        return false;
    }
    if (!m_file.Open(path, error))
        return false;
    // A piece is a render pass or more: stdio's default few kilobytes would split each into
    // several system calls, the header's offset leaving every one of them short.
    // (stdio takes the size only with a buffer of the caller's.)
    if (!m_buffer)
        m_buffer.reset(new char[kWriteBufferBytes]);
    std::setvbuf(m_file.File(), m_buffer.get(), _IOFBF, kWriteBufferBytes);
    const std::vector<uint8_t> header = wav_file::Header(rate, channels, sample, 0);
    if (!m_file.Write(header.data(), header.size(), error)) {
        m_file.Discard();
        return false;
    }
    return true;
}

bool CWavWriter::Write(const uint8_t* frames, size_t count, std::string* error) {
    const size_t frameBytes = BytesPerSample(m_sample) * size_t(m_nChannels);
    if (!m_file.File()) {
        *error = m_path + ": cannot be written";
        return false;
    }
    if (uint64_t(m_nFrames + count) * frameBytes > wav_file::kMaxDataBytes) {
        *error = m_path + ": longer than a WAV file holds";
        return false;
    }
    if (!m_file.Write(frames, frameBytes * count, error))
        return false;
    m_nFrames += count;
    return true;
}

bool CWavWriter::Close(std::string* error) {
    std::FILE* f = m_file.File();
    if (!f) {
        *error = m_path + ": cannot be written";
        return false;
    }
    const uint64_t dataBytes = uint64_t(m_nFrames) * BytesPerSample(m_sample) * size_t(m_nChannels);
    const std::vector<uint8_t> header = wav_file::Header(m_nRate, m_nChannels, m_sample, dataBytes);
    const uint8_t pad = 0;  // the data chunk's pad byte
    bool ok = !(dataBytes & 1) || m_file.Write(&pad, 1, error);
    if (ok && std::fseek(f, 0, SEEK_SET) != 0) {
        *error = m_path + ": cannot be written (" + std::strerror(errno) + ")";
        ok = false;
    }
    ok = ok && m_file.Write(header.data(), header.size(), error);
    if (!ok) {
        m_file.Discard();
        return false;
    }
    return m_file.Commit(error);
}

CWavStream::~CWavStream() {
    if (m_pFile) {
        std::fclose(static_cast<std::FILE*>(m_pFile));
    }
}

bool CWavStream::Open(const std::string& path, std::string* error) {
    using namespace wav_file;
    error->clear();
    // A pipe or FIFO is read once, whole, by ReadWav.
    struct stat st = {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    Layout l;
    const Parsed parsed = Parse(f, path, &l, error);
    const SampleKind kind = KindOf(l);
    // Read whole instead: no RIFF WAV file, not of 16 to 32-bit integers, or in another order
    // than WAV order.
    const std::vector<int> sources = ChannelSources(l.mask, int(l.channels));
    if (parsed != Parsed::Ok || kind == SampleKind::F32 || !IsIdentity(sources) ||
        std::fseek(f, long(l.dataAt), SEEK_SET) != 0) {
        if (parsed == Parsed::NotWav)
            error->clear();  // the whole reader says what it is not
        std::fclose(f);
        return false;
    }
    m_pFile = f;
    m_nRate = l.rate;
    m_nChannels = int(l.channels);
    m_sample = kind;
    m_nFrames = size_t(l.heldFrames());
    m_nLeft = m_nFrames;
    return true;
}

size_t CWavStream::Read(uint8_t* to, size_t frames) {
    std::FILE* f = static_cast<std::FILE*>(m_pFile);
    if (!f || frames == 0) {
        return 0;
    }
    const size_t frameBytes = BytesPerSample(m_sample) * size_t(m_nChannels);
    const size_t got = std::fread(to, frameBytes, std::min(frames, m_nLeft), f);
    m_nLeft -= got;
    return got;
}
