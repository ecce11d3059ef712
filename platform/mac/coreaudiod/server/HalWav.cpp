/*
 * Turns the bytes of a WAV file into interleaved floats, and writes samples out to a WAV file that
 * grows as they come. Reading loads the file into memory and hands it to the parser, which walks
 * the RIFF chunks up to the sample data and fills the caller's result as its last step, so a
 * failed read leaves that result untouched. The writer keeps a descriptor and a running byte
 * count; each append places its samples after those already counted and then rewrites the header
 * from the count. Open has to succeed before an append has an effect, and the bits given there
 * decide which of the two appends applies.
 */
#include "HalWav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <span>

namespace CoreAudioServer {

namespace hal_wav_detail {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Bounds the memory one file can claim; a file above 1 GiB is not read and ends as an empty
// buffer, which the parser refuses.
constexpr uint64_t kMaxFileBytes = 1ull << 30;

}  // namespace hal_wav_detail

bool HalReadWav(const std::string& path, HalWavData* out, std::string* why) {
    using namespace hal_wav_detail;
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open the file");
    struct stat st {};
    std::vector<uint8_t> bytes;
    // An empty or oversized file, or a failed fstat, leaves the buffer empty, so the caller sees
    // the parser's reason.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= kMaxFileBytes) {
        bytes.resize(size_t(st.st_size));
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
            if (got <= 0)
                break;
            at += size_t(got);
        }
        // A read that ends early leaves zeroes at the tail; cutting them off keeps them from being
        // taken for samples.
        bytes.resize(at);
    }
    ::close(fd);
    return HalParseWav(bytes.data(), bytes.size(), out, why);
}

bool HalParseWav(const uint8_t* data, size_t size, HalWavData* out, std::string* why) {
    using namespace hal_wav_detail;
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    // Null data becomes an empty span, so the size check below refuses it before a byte is read.
    const std::span<const uint8_t> bytes(data, data ? size : 0);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    HalWavData wav;
    uint16_t tag = 0, blockAlign = 0;
    const uint8_t* samples = nullptr;
    size_t sampleBytes = 0;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t length = Le32(bytes.data() + at + 4);
        const uint8_t* body = bytes.data() + at + 8;
        const size_t room = bytes.size() - at - 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            // The fields read below end at byte 16 of the body.
            if (length < 16 || length > room)
                return fail("bad format chunk");
            tag = Le16(body);
            wav.channels = Le16(body + 2);
            wav.rate = Le32(body + 4);
            blockAlign = Le16(body + 12);
            wav.bits = Le16(body + 14);
            if (tag == 0xFFFE && length >= 26)
                tag = Le16(body + 24);  // the extensible form's sub-format
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            samples = body;
            sampleBytes = length <= room ? length : room;  // a cut file keeps what it has
            break;
        }
        if (length > room)
            return fail("a chunk runs past the end of the file");
        // Chunks are padded to an even length: one of 5 bytes moves the position by 8 + 5 + 1 =
        // 14.
        at += 8 + size_t(length) + (length & 1);
    }
    if (wav.channels == 0 || wav.channels > 64 || wav.rate == 0 || wav.rate > 768000 ||
        samples == nullptr)
        return fail("no usable format and data chunks");
    wav.isFloat = tag == 3;
    if (!(tag == 1 && (wav.bits == 8 || wav.bits == 16 || wav.bits == 24 || wav.bits == 32)) &&
        !(tag == 3 && wav.bits == 32))
        return fail("unsupported sample format");
    const uint32_t width = wav.bits / 8;
    // Samples are read below at i * width, so they must be packed: stereo 24-bit needs an
    // alignment of 6, and the same samples in 4-byte slots (8) are refused.
    if (blockAlign != width * wav.channels)
        return fail("the block alignment does not match the format");
    const size_t count = sampleBytes / width;
    // Drops a last frame that is not whole: 10 bytes of 16-bit stereo are 5 samples, of which 4
    // are kept.
    wav.samples.resize(count - count % wav.channels);
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        const uint8_t* p = samples + i * width;
        float value = 0;
        if (wav.isFloat) {
            std::memcpy(&value, p, 4);
            if (!std::isfinite(value))
                value = 0;
        } else if (width == 1) {
            // 8-bit samples are unsigned with silence at 128: 0 gives -1 and 255 gives 127/128.
            value = float(int(p[0]) - 128) / 128.0f;
        } else {
            uint32_t raw = 0;
            for (uint32_t b = 0; b < width; ++b)
                raw |= uint32_t(p[b]) << (8 * b);
            // Moves the sample's top bit to bit 31 and shifts back to extend the sign: 16-bit
            // 0xFC18 becomes 0xFC180000, then -1000.
            const int32_t v = int32_t(raw << (32 - 8 * width)) >> (32 - 8 * width);
            value = float(double(v) / double(1ull << (8 * width - 1)));
        }
        wav.samples[i] = value;
    }
    *out = std::move(wav);
    return true;
}

CHalWavWriter::~CHalWavWriter() {
    Close();
}

bool CHalWavWriter::Open(const std::string& path, uint32_t channels, uint32_t rate, uint32_t bits) {
    Close();
    if (channels == 0 || channels > 64 || rate == 0 ||
        (bits != 0 && bits != 16 && bits != 24 && bits != 32))
        return false;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return false;
    m_channels = channels;
    m_rate = rate;
    m_bits = bits;
    m_dataBytes = 0;
    WriteHeader();
    return true;
}

void CHalWavWriter::WriteHeader() {
    using namespace hal_wav_detail;
    uint8_t header[44] = {};
    const uint32_t width = m_bits == 0 ? 4 : m_bits / 8;
    // The cap leaves room for the 36 added to the RIFF length, which would otherwise wrap around
    // 32 bits.
    const uint32_t data = uint32_t(m_dataBytes > 0xFFFFFF00u ? 0xFFFFFF00u : m_dataBytes);
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, m_bits == 0 ? 3 : 1);
    Put16(header + 22, uint16_t(m_channels));
    Put32(header + 24, m_rate);
    Put32(header + 28, m_rate * width * m_channels);
    Put16(header + 32, uint16_t(width * m_channels));
    Put16(header + 34, uint16_t(m_bits == 0 ? 32 : m_bits));
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, data);
    [[maybe_unused]] const ssize_t wrote = ::pwrite(m_fd, header, sizeof(header), 0);
}

// Takes a count of samples, not frames, and stores the low bytes of each, lowest first: -1000 at
// 16 bits is 18 FC. Higher bits are dropped without clipping, so values must already fit the
// file's width.
void CHalWavWriter::AppendIntegers(const int32_t* samples, size_t count) {
    if (m_fd < 0 || m_bits == 0 || count == 0)
        return;
    const uint32_t width = m_bits / 8;
    std::vector<uint8_t> bytes(count * width);
    for (size_t i = 0; i < count; ++i)
        for (uint32_t b = 0; b < width; ++b)
            bytes[i * width + b] = uint8_t(uint32_t(samples[i]) >> (8 * b));
    [[maybe_unused]] const ssize_t wrote =
        ::pwrite(m_fd, bytes.data(), bytes.size(), off_t(44 + m_dataBytes));
    m_dataBytes += bytes.size();
    WriteHeader();
}

void CHalWavWriter::AppendFloats(const float* samples, size_t count) {
    if (m_fd < 0 || m_bits != 0 || count == 0)
        return;
    [[maybe_unused]] const ssize_t wrote =
        ::pwrite(m_fd, samples, count * sizeof(float), off_t(44 + m_dataBytes));
    m_dataBytes += count * sizeof(float);
    WriteHeader();
}

void CHalWavWriter::Close() {
    if (m_fd >= 0) {
        WriteHeader();
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace CoreAudioServer
