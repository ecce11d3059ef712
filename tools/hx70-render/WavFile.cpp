/*
 * Moves whole WAV files between disk and an interleaved AudioBuffer through libsndfile. Reading
 * picks the buffer's sample kind from the file's encoding, and writing picks the encoding from the
 * sample kind, so 16-, 24- and 32-bit integers pass through without a float stage. libsndfile has
 * no packed 24-bit type in its typed calls, so S24 travels as left-justified 32-bit integers and
 * is packed to three bytes after a read and unpacked before a write.
 */
#include "tools/hx70-render/WavFile.h"

#include <cstring>
#include <limits>
#include <vector>

#include <sndfile.h>

namespace {

// Closes the file on every return path; the null test covers a failed sf_open. For a written file,
// closing also brings the header up to date.
struct FileCloser {
    SNDFILE* file;
    ~FileCloser() {
        if (file)
            sf_close(file);
    }
};

// Keeps the upper 24 bits of each sample, low byte first: 0x12345600 becomes 56 34 12. The shift
// is done unsigned, and a negative sample keeps its sign in the third byte.
void Pack24(const std::vector<int32_t>& wide, uint8_t* out) {
    for (size_t i = 0; i < wide.size(); ++i) {
        const uint32_t v = uint32_t(wide[i]) >> 8;
        out[3 * i] = uint8_t(v);
        out[3 * i + 1] = uint8_t(v >> 8);
        out[3 * i + 2] = uint8_t(v >> 16);
    }
}

}  // namespace

// *audio is assigned only on success, so a failed read leaves the caller's buffer as it was.
bool ReadWav(const std::string& path, AudioBuffer* audio, std::string* error) {
    SF_INFO info;
    // libsndfile wants format to be 0 when it opens a non-raw file for reading.
    std::memset(&info, 0, sizeof(info));
    FileCloser f{sf_open(path.c_str(), SFM_READ, &info)};
    if (!f.file) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.frames < 0 || info.samplerate < 1) {
        *error = path + ": no audio";
        return false;
    }
    const sf_count_t frames = info.frames;
    // Worked out in double so the product cannot wrap before the comparison; 4 is the widest
    // sample in bytes.
    if (double(frames) * info.channels * 4 > double(std::numeric_limits<size_t>::max() / 2)) {
        *error = path + ": too long";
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
    // A file that ends early still succeeds, trimmed to the frames that arrived, so no zero-filled
    // end is taken for audio.
    if (got < frames)
        a.data.resize(size_t(got) * size_t(info.channels) * a.BytesPerSample());
    *audio = std::move(a);
    return true;
}

bool WriteWav(const std::string& path, const AudioBuffer& audio, std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = int(audio.rate);
    info.channels = audio.channels;
    int subtype = SF_FORMAT_FLOAT;
    if (audio.sample == SampleKind::S16)
        subtype = SF_FORMAT_PCM_16;
    if (audio.sample == SampleKind::S24)
        subtype = SF_FORMAT_PCM_24;
    if (audio.sample == SampleKind::S32)
        subtype = SF_FORMAT_PCM_32;
    info.format = SF_FORMAT_WAV | subtype;
    FileCloser f{sf_open(path.c_str(), SFM_WRITE, &info)};
    if (!f.file) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t frames = sf_count_t(audio.Frames());
    const size_t samples = audio.Frames() * size_t(audio.channels);
    sf_count_t put = 0;
    if (audio.sample == SampleKind::S16) {
        put = sf_writef_short(f.file, reinterpret_cast<const short*>(audio.data.data()), frames);
    } else if (audio.sample == SampleKind::F32) {
        put = sf_writef_float(f.file, reinterpret_cast<const float*>(audio.data.data()), frames);
    } else {
        std::vector<int32_t> wide(samples);
        if (audio.sample == SampleKind::S24) {
            for (size_t i = 0; i < samples; ++i) {
                const uint8_t* q = audio.data.data() + 3 * i;
                // Undoes Pack24: 56 34 12 becomes 0x12345600, with the sign bit back at bit 31,
                // where sf_writef_int expects full scale.
                wide[i] = int32_t((uint32_t(q[0]) << 8) | (uint32_t(q[1]) << 16) |
                                  (uint32_t(q[2]) << 24));
            }
        } else {
            std::memcpy(wide.data(), audio.data.data(), samples * 4);
        }
        put = sf_writef_int(f.file, wide.data(), frames);
    }
    // The message is fetched while the handle is still open; f closes it on return.
    if (put != frames) {
        *error = path + ": " + sf_strerror(f.file);
        return false;
    }
    return true;
}
