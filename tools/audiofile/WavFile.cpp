#include "tools/audiofile/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

namespace {

struct FileCloser {
    SNDFILE* file;
    ~FileCloser() {
        if (file)
            sf_close(file);
    }
};

void Pack24(const std::vector<int32_t>& wide, uint8_t* out) {
    for (size_t i = 0; i < wide.size(); ++i) {
        const uint32_t v = uint32_t(wide[i]) >> 8;
        out[3 * i] = uint8_t(v);
        out[3 * i + 1] = uint8_t(v >> 8);
        out[3 * i + 2] = uint8_t(v >> 16);
    }
}

// WAV order of each channel count's positions (libsndfile's names).
std::vector<int> WavOrder(int channels) {
    switch (channels) {
        case 1:
            return {SF_CHANNEL_MAP_MONO};
        case 2:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
        case 4:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                    SF_CHANNEL_MAP_REAR_RIGHT};
        case 6:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        case 8:
            return {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                    SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
        default:
            return {};
    }
}

// One name per position: front pairs by either name; with fewer than eight channels the
// surround pair is the back pair whichever the mask names.
int Canonical(int position, int channels) {
    switch (position) {
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return SF_CHANNEL_MAP_LEFT;
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return SF_CHANNEL_MAP_RIGHT;
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return SF_CHANNEL_MAP_CENTER;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return channels < 8 ? SF_CHANNEL_MAP_REAR_LEFT : position;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return channels < 8 ? SF_CHANNEL_MAP_REAR_RIGHT : position;
        default:
            return position;
    }
}

// For each WAV-order position, the file's channel that carries it; empty when the file has no
// mask or its mask is not a reordering of the WAV order.
std::vector<int> ChannelSources(SNDFILE* file, int channels) {
    const std::vector<int> order = WavOrder(channels);
    if (order.empty() || channels < 3) {
        return {};
    }
    std::vector<int> map(size_t(channels), 0);
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) !=
        SF_TRUE) {
        return {};
    }
    std::vector<int> sources(size_t(channels), -1);
    for (int c = 0; c < channels; ++c) {
        const int name = Canonical(map[size_t(c)], channels);
        for (int p = 0; p < channels; ++p) {
            if (order[size_t(p)] == name && sources[size_t(p)] < 0) {
                sources[size_t(p)] = c;
                break;
            }
        }
    }
    for (int s : sources) {
        if (s < 0) {
            return {};
        }
    }
    return sources;
}

// The frames the data chunk of a RIFF WAV file claims and the whole frames the file holds
// (both -1 when it is not such a file), and the channel mask of an extensible format chunk.
void DataChunkFrames(const std::string& path, long long* claimed, long long* held,
                     uint32_t* channelMask) {
    *claimed = *held = -1;
    *channelMask = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return;
    }
    unsigned char head[12];
    long long blockAlign = 0;
    if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0 && std::fseek(f, 0, SEEK_END) == 0) {
        const long long size = std::ftell(f);
        long long at = 12;
        unsigned char chunk[16];
        while (at + 8 <= size && std::fseek(f, long(at), SEEK_SET) == 0 &&
               std::fread(chunk, 1, 8, f) == 8) {
            const long long length = (long long)chunk[4] | (long long)chunk[5] << 8 |
                                     (long long)chunk[6] << 16 | (long long)chunk[7] << 24;
            if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16 &&
                std::fread(chunk, 1, 16, f) == 16) {
                blockAlign = chunk[12] | chunk[13] << 8;
                const unsigned tag = chunk[0] | chunk[1] << 8;
                unsigned char extension[8];
                if (tag == 0xFFFE && length >= 40 && std::fread(extension, 1, 8, f) == 8) {
                    *channelMask = uint32_t(extension[4]) | uint32_t(extension[5]) << 8 |
                                   uint32_t(extension[6]) << 16 | uint32_t(extension[7]) << 24;
                }
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                if (blockAlign > 0) {
                    // A last frame cut short counts as one claimed and not held.
                    *claimed = (length + blockAlign - 1) / blockAlign;
                    *held = std::min(length, size - at - 8) / blockAlign;
                }
                break;
            }
            at += 8 + length + (length & 1);
        }
    }
    std::fclose(f);
}

uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

unsigned Le16(const unsigned char* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

// The format a RIFF WAV file's header states, checked before the file library reads it: a
// header that states what its bytes are not (a block that does not hold its channels, sample
// sizes of no container, a channel mask of more channels than the file has, an extensible
// chunk of the wrong size) is refused in plain words. True for files that are no RIFF WAV
// file: the library says what they are.
bool CheckWavHeader(const std::string& path, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    unsigned char head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0 || std::fseek(f, 0, SEEK_END) != 0) {
        return true;
    }
    const long long size = std::ftell(f);
    auto refuse = [&](const std::string& why) {
        *error = path + ": " + why;
        return false;
    };
    bool haveFormat = false;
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
            const unsigned blockAlign = Le16(fmt + 12);
            const unsigned bits = Le16(fmt + 14);
            if (channels == 0)
                return refuse("the format chunk names no channel");
            if (tag == 0xFFFE) {
                if (length < 40 || Le16(fmt + 16) != 22)
                    return refuse("the extensible format chunk does not have the size of one");
                const unsigned valid = Le16(fmt + 18);
                const int named = __builtin_popcount(Le32(fmt + 20));
                if (valid > bits)
                    return refuse(std::to_string(valid) + " valid bits in " + std::to_string(bits) +
                                  "-bit samples");
                if (unsigned(named) > channels)
                    return refuse("the channel mask names " + std::to_string(named) +
                                  " channels for a file of " + std::to_string(channels));
                tag = Le16(fmt + 24);  // the sub-format's first two bytes
            }
            if (tag == 1 || tag == 3) {
                const bool sized = tag == 1 ? bits == 8 || bits == 16 || bits == 24 || bits == 32
                                            : bits == 32 || bits == 64;
                if (!sized)
                    return refuse(std::to_string(bits) + "-bit " +
                                  (tag == 1 ? "integer" : "float") +
                                  " samples are not read (8, 16, 24 or 32-bit integer, 32 or "
                                  "64-bit float)");
                if (blockAlign != channels * bits / 8)
                    return refuse("the block size " + std::to_string(blockAlign) +
                                  " does not hold " + std::to_string(channels) + " channels of " +
                                  std::to_string(bits) + "-bit samples");
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return refuse("the audio comes before its format chunk");
            if (length == 0 || at + 8 >= size)
                return refuse("the file holds no audio frames");
            return true;
        }
        at += 8 + (long long)length + (length & 1);
    }
    return refuse(haveFormat ? "the file holds no audio frames" : "the file has no format chunk");
}

}  // namespace

bool ReadWav(const std::string& path, AudioBuffer* audio, std::string* error, WavReadNotes* notes) {
    WavReadNotes scratch;
    WavReadNotes& n = notes ? *notes : scratch;
    n = WavReadNotes();
    if (!CheckWavHeader(path, error))
        return false;
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    FileCloser f{sf_open(path.c_str(), SFM_READ, &info)};
    if (!f.file) {
        *error = path + ": not a sound file that can be read";
        return false;
    }
    if (info.channels < 1 || info.frames < 0 || info.samplerate < 1) {
        *error = path + ": no audio";
        return false;
    }
    if (info.frames == 0) {
        *error = path + ": the file holds no audio frames";
        return false;
    }
    const sf_count_t frames = info.frames;
    // Hours of stereo audio; a longer file (or a stream that claims to be) is no input of a
    // tool's run and would only exhaust memory.
    constexpr double kMaxSampleBytes = double(size_t(2) << 30);
    if (double(frames) * info.channels * 4 > kMaxSampleBytes) {
        *error = path + ": longer than the 2 GiB of samples the tools read";
        return false;
    }
    AudioBuffer a;
    a.rate = (unsigned long)info.samplerate;
    a.channels = info.channels;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            a.sample = SampleKind::S16;
            break;
        case SF_FORMAT_PCM_24:
            a.sample = SampleKind::S24;
            break;
        case SF_FORMAT_PCM_32:
            a.sample = SampleKind::S32;
            break;
        default:
            a.sample = SampleKind::F32;
            break;
    }
    const size_t samples = size_t(frames) * size_t(info.channels);
    a.data.resize(samples * a.BytesPerSample());
    sf_count_t got = 0;
    if (a.sample == SampleKind::S16) {
        got = sf_readf_short(f.file, reinterpret_cast<short*>(a.data.data()), frames);
    } else if (a.sample == SampleKind::F32) {
        got = sf_readf_float(f.file, reinterpret_cast<float*>(a.data.data()), frames);
    } else {
        std::vector<int32_t> wide(samples);
        got = sf_readf_int(f.file, wide.data(), frames);
        if (a.sample == SampleKind::S24)
            Pack24(wide, a.data.data());
        else
            std::memcpy(a.data.data(), wide.data(), samples * 4);
    }
    if (got < frames)
        a.data.resize(size_t(got) * size_t(info.channels) * a.BytesPerSample());
    if (got <= 0) {
        *error = path + ": the file holds no audio frames";
        return false;
    }
    long long claimed = -1, held = -1;
    DataChunkFrames(path, &claimed, &held, &n.channelMask);
    if (claimed > held || got < frames) {
        n.truncated = true;
        n.declaredFrames = size_t(std::max<long long>(claimed, frames));
    }
    if (a.sample == SampleKind::F32) {
        float* v = reinterpret_cast<float*>(a.data.data());
        const size_t count = a.data.size() / 4;
        for (size_t i = 0; i < count; ++i) {
            if (!std::isfinite(v[i])) {
                v[i] = 0.0f;
                ++n.nonFinite;
            } else if (std::fabs(v[i]) > 1.0f) {
                ++n.beyondFullScale;
            }
        }
    }
    // Into WAV order by the file's channel mask.
    const std::vector<int> sources = ChannelSources(f.file, info.channels);
    bool identity = true;
    for (size_t p = 0; p < sources.size(); ++p) {
        identity = identity && sources[p] == int(p);
    }
    if (!sources.empty() && !identity) {
        const size_t bytes = a.BytesPerSample();
        const size_t frameBytes = bytes * size_t(info.channels);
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

namespace {

// Opens `path` for writing with the header every written file has.
SNDFILE* OpenForWrite(const std::string& path, const std::string& name, unsigned long rate,
                      int channels, SampleKind sample, std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = int(rate);
    info.channels = channels;
    int subtype = SF_FORMAT_FLOAT;
    if (sample == SampleKind::U8)
        subtype = SF_FORMAT_PCM_U8;
    if (sample == SampleKind::S16)
        subtype = SF_FORMAT_PCM_16;
    if (sample == SampleKind::S24)
        subtype = SF_FORMAT_PCM_24;
    if (sample == SampleKind::S32)
        subtype = SF_FORMAT_PCM_32;
    // Beyond two channels the extensible form, which carries the channel mask.
    std::vector<int> order = WavOrder(channels);
    const bool masked = channels > 2 && !order.empty();
    info.format = (masked ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subtype;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        *error = name + ": cannot be written";
        return nullptr;
    }
    // No PEAK chunk: it carries the time of writing, and two renders must be the same file.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (masked && sf_command(f, SFC_SET_CHANNEL_MAP_INFO, order.data(),
                             int(order.size() * sizeof(int))) != SF_TRUE) {
        sf_close(f);
        *error = name + ": cannot write the channel mask";
        return nullptr;
    }
    return f;
}

// Writes `frames` interleaved frames of the sample form; true when all were written.
bool WriteFrames(SNDFILE* f, SampleKind sample, int channels, const uint8_t* data,
                 size_t frameCount) {
    const sf_count_t frames = sf_count_t(frameCount);
    const size_t samples = frameCount * size_t(channels);
    sf_count_t put = 0;
    if (sample == SampleKind::S16) {
        put = sf_writef_short(f, reinterpret_cast<const short*>(data), frames);
    } else if (sample == SampleKind::U8) {
        // As 16-bit values whose low byte is 0: the library keeps their high byte exactly.
        std::vector<short> wide(samples);
        for (size_t i = 0; i < samples; ++i) {
            wide[i] = short((int(data[i]) - 128) * 256);
        }
        put = sf_writef_short(f, wide.data(), frames);
    } else if (sample == SampleKind::F32) {
        put = sf_writef_float(f, reinterpret_cast<const float*>(data), frames);
    } else {
        std::vector<int32_t> wide(samples);
        if (sample == SampleKind::S24) {
            for (size_t i = 0; i < samples; ++i) {
                const uint8_t* q = data + 3 * i;
                wide[i] = int32_t((uint32_t(q[0]) << 8) | (uint32_t(q[1]) << 16) |
                                  (uint32_t(q[2]) << 24));
            }
        } else {
            std::memcpy(wide.data(), data, samples * 4);
        }
        put = sf_writef_int(f, wide.data(), frames);
    }
    return put == frames;
}

}  // namespace

bool WriteWav(const std::string& path, const AudioBuffer& audio, std::string* error) {
    FileCloser f{OpenForWrite(path, path, audio.rate, audio.channels, audio.sample, error)};
    if (!f.file) {
        return false;
    }
    if (!WriteFrames(f.file, audio.sample, audio.channels, audio.data.data(), audio.Frames())) {
        *error = path + ": the write stopped short";
        return false;
    }
    return true;
}

CWavWriter::~CWavWriter() {
    if (m_pFile) {
        sf_close(static_cast<SNDFILE*>(m_pFile));
        std::remove(m_temporary.c_str());
    }
}

bool CWavWriter::Open(const std::string& path, unsigned long rate, int channels, SampleKind sample,
                      std::string* error) {
    m_path = path;
    m_temporary = path + ".part-" + std::to_string(long(getpid()));
    m_nChannels = channels;
    m_sample = sample;
    m_nFrames = 0;
    m_pFile = OpenForWrite(m_temporary, path, rate, channels, sample, error);
    return m_pFile != nullptr;
}

bool CWavWriter::Write(const uint8_t* frames, size_t count, std::string* error) {
    if (!m_pFile ||
        !WriteFrames(static_cast<SNDFILE*>(m_pFile), m_sample, m_nChannels, frames, count)) {
        *error = m_path + ": the write stopped short";
        return false;
    }
    m_nFrames += count;
    return true;
}

bool CWavWriter::Close(std::string* error) {
    if (!m_pFile) {
        *error = m_path + ": cannot be written";
        return false;
    }
    const int closed = sf_close(static_cast<SNDFILE*>(m_pFile));
    m_pFile = nullptr;
    if (closed != 0 || std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        std::remove(m_temporary.c_str());
        *error = m_path + ": cannot be written";
        return false;
    }
    return true;
}

CWavStream::~CWavStream() {
    if (m_pFile) {
        sf_close(static_cast<SNDFILE*>(m_pFile));
    }
}

bool CWavStream::Open(const std::string& path, std::string* error) {
    error->clear();
    if (!CheckWavHeader(path, error)) {
        return false;
    }
    long long claimed = -1, held = -1;
    uint32_t mask = 0;
    DataChunkFrames(path, &claimed, &held, &mask);
    if (claimed <= 0 || claimed != held) {
        return false;  // not a RIFF WAV file, or cut short: read whole
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        return false;
    }
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool integer =
        sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32;
    const std::vector<int> sources =
        integer ? ChannelSources(f, info.channels) : std::vector<int>();
    bool identity = true;
    for (size_t p = 0; p < sources.size(); ++p) {
        identity = identity && sources[p] == int(p);
    }
    if (!integer || !identity || info.channels < 1 || info.samplerate < 1 ||
        info.frames != claimed) {
        sf_close(f);
        return false;
    }
    m_pFile = f;
    m_nRate = (unsigned long)info.samplerate;
    m_nChannels = info.channels;
    m_sample = sub == SF_FORMAT_PCM_16   ? SampleKind::S16
               : sub == SF_FORMAT_PCM_24 ? SampleKind::S24
                                         : SampleKind::S32;
    m_nFrames = size_t(info.frames);
    return true;
}

size_t CWavStream::Read(uint8_t* to, size_t frames) {
    SNDFILE* f = static_cast<SNDFILE*>(m_pFile);
    if (!f || frames == 0) {
        return 0;
    }
    sf_count_t got = 0;
    if (m_sample == SampleKind::S16) {
        got = sf_readf_short(f, reinterpret_cast<short*>(to), sf_count_t(frames));
    } else {
        m_Wide.resize(frames * size_t(m_nChannels));
        got = sf_readf_int(f, m_Wide.data(), sf_count_t(frames));
        const size_t samples = size_t(got > 0 ? got : 0) * size_t(m_nChannels);
        if (m_sample == SampleKind::S24) {
            for (size_t i = 0; i < samples; ++i) {
                const uint32_t v = uint32_t(m_Wide[i]) >> 8;
                to[3 * i] = uint8_t(v);
                to[3 * i + 1] = uint8_t(v >> 8);
                to[3 * i + 2] = uint8_t(v >> 16);
            }
        } else {
            std::memcpy(to, m_Wide.data(), samples * 4);
        }
    }
    return got > 0 ? size_t(got) : 0;
}
