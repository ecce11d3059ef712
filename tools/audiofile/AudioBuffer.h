// An interleaved block of audio in one of the sample formats the renderers speak, with its
// level checks.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // Sample i of the interleaved data as a fraction of full scale.
    double Sample(size_t i) const;
    // Peak and RMS over all channels, as fractions of full scale.
    double Peak() const;
    double Rms() const;
};

size_t BytesPerSample(SampleKind kind);
const char* SampleKindName(SampleKind kind);  // "8-bit", "16-bit", "24-bit", "32-bit", "float"
bool ParseSampleKind(const std::string& text, SampleKind* kind);  // s16 s24 s32 f32
std::string Describe(const AudioBuffer& audio);                   // "44100 Hz, 2 channels, 16-bit"
