/*
 * Measures the level of an audio buffer and turns sample formats into sizes and text. Peak and Rms
 * walk all channels' samples as one run through Sample, and Describe takes its format name from
 * SampleKindName.
 */
#include "tools/audiofile/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

size_t BytesPerSample(SampleKind kind) {
    switch (kind) {
        case SampleKind::U8:
            return 1;
        case SampleKind::S16:
            return 2;
        case SampleKind::S24:
            return 3;
        // S32 and F32 both land here.
        default:
            return 4;
    }
}

size_t AudioBuffer::BytesPerSample() const {
    // The leading :: is needed, as the member's own name hides the free function.
    return ::BytesPerSample(sample);
}

double AudioBuffer::Peak() const {
    double peak = 0;
    const size_t n = Frames() * size_t(channels);
    for (size_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(Sample(i)));
    }
    return peak;
}

double AudioBuffer::Rms() const {
    const size_t n = Frames() * size_t(channels);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = Sample(i);
        sum += v * v;
    }
    // An empty buffer gives 0 instead of dividing by zero. Samples 0.6 and -0.8 give sqrt(1.0 /
    // 2), about 0.707.
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

const char* SampleKindName(SampleKind kind) {
    switch (kind) {
        case SampleKind::U8:
            return "8-bit";
        case SampleKind::S16:
            return "16-bit";
        case SampleKind::S24:
            return "24-bit";
        case SampleKind::S32:
            return "32-bit";
        case SampleKind::F32:
            return "float";
        default:
            return "same";
    }
}

// Matching is exact and lower-case, and U8 has no spelling here. On failure *kind is left
// untouched.
bool ParseSampleKind(const std::string& text, SampleKind* kind) {
    if (text == "s16")
        *kind = SampleKind::S16;
    else if (text == "s24")
        *kind = SampleKind::S24;
    else if (text == "s32")
        *kind = SampleKind::S32;
    else if (text == "f32")
        *kind = SampleKind::F32;
    else
        return false;
    return true;
}

std::string Describe(const AudioBuffer& audio) {
    return std::to_string(audio.rate) + " Hz, " + std::to_string(audio.channels) +
           (audio.channels == 1 ? " channel, " : " channels, ") + SampleKindName(audio.sample);
}
