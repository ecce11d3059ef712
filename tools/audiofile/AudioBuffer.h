// An interleaved block of audio in one of the sample formats the renderers speak, with its
// level checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// U8 is written (unsigned 8-bit files) but never read: such files are read as float.
enum class SampleKind { Same, S16, S24, S32, F32, U8 };

struct AudioBuffer {
    unsigned long rate = 0;
    int channels = 0;
    SampleKind sample = SampleKind::S16;
    std::vector<uint8_t> data;  // interleaved; 24-bit samples packed little-endian

    size_t BytesPerSample() const;
    size_t Frames() const { return channels ? data.size() / (BytesPerSample() * channels) : 0; }
    // Sample i of the interleaved data as a fraction of full scale. Inline: the level checks
    // and conversions call it for every sample, and inlined its format switch leaves the loop.
    double Sample(size_t i) const;
    // Peak and RMS over all channels, as fractions of full scale.
    double Peak() const;
    double Rms() const;
};

size_t BytesPerSample(SampleKind kind);
const char* SampleKindName(SampleKind kind);  // "8-bit", "16-bit", "24-bit", "32-bit", "float"
bool ParseSampleKind(const std::string& text, SampleKind* kind);  // s16 s24 s32 f32
std::string Describe(const AudioBuffer& audio);                   // "44100 Hz, 2 channels, 16-bit"

inline double AudioBuffer::Sample(size_t i) const {
    const uint8_t* p = data.data();
    switch (sample) {
        case SampleKind::U8:
            return (int(p[i]) - 128) / 128.0;
        case SampleKind::S16: {
            int16_t s;
            std::memcpy(&s, p + 2 * i, 2);
            return s / 32768.0;
        }
        case SampleKind::S24: {
            const uint8_t* q = p + 3 * i;
            int32_t s = int32_t(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16);
            if (s & 0x800000)
                s -= 0x1000000;
            return s / 8388608.0;
        }
        case SampleKind::S32: {
            int32_t s;
            std::memcpy(&s, p + 4 * i, 4);
            return s / 2147483648.0;
        }
        default: {
            float s;
            std::memcpy(&s, p + 4 * i, 4);
            return s;
        }
    }
}
