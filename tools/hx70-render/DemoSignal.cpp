#include "tools/hx70-render/DemoSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

AudioBuffer MakeDemoSignal(double seconds) {
    AudioBuffer a;
    a.rate = 44100;
    a.channels = 6;
    a.sample = SampleKind::S16;
    const size_t frames = std::max<size_t>(1, size_t(seconds * a.rate));
    a.data.resize(frames * 6 * 2);
    const double amplitude = 0.25 * 32767;  // -12 dBFS
    const double rate = a.rate;
    const double tones[4] = {440, 660, 880, 55};
    const double f0 = 100, f1 = 18000, length = double(frames) / rate;
    const double k = std::log(f1 / f0);
    const double fade = 0.01 * rate;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        double v[6];
        for (int ch = 0; ch < 4; ++ch)
            v[ch] = std::sin(2 * M_PI * tones[ch] * t);
        // Logarithmic sweep: the phase is the integral of f0 * exp(k t / length).
        v[4] = std::sin(2 * M_PI * f0 * length / k * (std::exp(k * t / length) - 1));
        v[5] = std::fmod(t, 0.5) < 0.25 ? std::sin(2 * M_PI * 1000 * t) : 0.0;
        for (int ch = 0; ch < 6; ++ch) {
            const int16_t s = int16_t(std::lround(amplitude * envelope * v[ch]));
            std::memcpy(&a.data[(i * 6 + ch) * 2], &s, 2);
        }
    }
    return a;
}

AudioBuffer MakeToneSignal(double seconds, double hz, ToneImage image) {
    AudioBuffer a;
    a.rate = 48000;
    a.channels = 2;
    a.sample = SampleKind::S16;
    const size_t frames = std::max<size_t>(1, size_t(seconds * a.rate));
    a.data.resize(frames * 2 * 2);
    const double amplitude = 0.5 * 32767;
    const double fade = 0.01 * a.rate;
    for (size_t i = 0; i < frames; ++i) {
        const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        const int16_t s = int16_t(
            std::lround(amplitude * envelope * std::sin(2 * M_PI * hz * double(i) / a.rate)));
        const int16_t left = image == ToneImage::Right ? 0 : s;
        const int16_t right = image == ToneImage::Left   ? 0
                              : image == ToneImage::Rear ? int16_t(-s)
                                                         : s;
        std::memcpy(&a.data[i * 4], &left, 2);
        std::memcpy(&a.data[i * 4 + 2], &right, 2);
    }
    return a;
}
