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
        default:
            return 4;
    }
}

size_t AudioBuffer::BytesPerSample() const {
    return ::BytesPerSample(sample);
}

double AudioBuffer::Sample(size_t i) const {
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
