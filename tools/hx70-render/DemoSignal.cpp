/*
 * Builds three interleaved 16-bit test signals: two computed from sines, one pieced together from
 * recorded WAV files. Each function works out its frame count, sizes the raw byte buffer to match
 * and copies the samples in with memcpy. The scene builder loads and checks every recording before
 * it lays out the first one, and hands over its result only at the end, so a failure leaves the
 * caller's scene untouched.
 */
#include "tools/hx70-render/DemoSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tools/audiofile/WavFile.h"

AudioBuffer MakeDemoSignal(double seconds) {
    AudioBuffer a;
    a.rate = 44100;
    a.channels = 6;
    a.sample = SampleKind::S16;
    // At least one frame is made, so a length of zero still gives a buffer with data in it.
    const size_t frames = std::max<size_t>(1, size_t(seconds * a.rate));
    a.data.resize(frames * 6 * 2);
    const double amplitude = 0.25 * 32767;  // -12 dBFS
    const double rate = a.rate;
    const double tones[4] = {440, 660, 880, 55};
    const double f0 = 100, f1 = 18000, length = double(frames) / rate;
    // The sweep's growth exponent: ln(18000 / 100) is about 5.19, so exp(k t / length) runs from 1
    // to 180.
    const double k = std::log(f1 / f0);
    const double fade = 0.01 * rate;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The fade is 441 frames long, so frame 220 is at about half level; the first and last
        // frames are exactly 0.
        const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        double v[6];
        for (int ch = 0; ch < 4; ++ch)
            v[ch] = std::sin(2 * M_PI * tones[ch] * t);
        // Logarithmic sweep: the phase is the integral of f0 * exp(k t / length).
        v[4] = std::sin(2 * M_PI * f0 * length / k * (std::exp(k * t / length) - 1));
        // A quarter second of tone, then a quarter of silence. Each burst holds 250 whole cycles,
        // so it starts and stops near zero without a click.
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
        // Negating cannot overflow, as half-scale samples stay within 16384 either way.
        const int16_t right = image == ToneImage::Left   ? 0
                              : image == ToneImage::Rear ? int16_t(-s)
                                                         : s;
        std::memcpy(&a.data[i * 4], &left, 2);
        std::memcpy(&a.data[i * 4 + 2], &right, 2);
    }
    return a;
}

bool MakeAnnouncementScene(const std::string& folder, AudioBuffer* scene, std::string* error) {
    struct Part {
        const char* file;
        int channels[2];  // WAV 7.1 positions (-1: none)
    };
    // The order here is the playing order, and the second loop pairs each entry with its recording
    // by index.
    static const Part kParts[] = {
        {"Front_Left.wav", {0, -1}}, {"Front_Center.wav", {2, -1}}, {"Front_Right.wav", {1, -1}},
        {"Side_Right.wav", {7, -1}}, {"Rear_Right.wav", {5, -1}},   {"Rear_Center.wav", {4, 5}},
        {"Rear_Left.wav", {4, -1}},  {"Side_Left.wav", {6, -1}},
    };
    constexpr unsigned long kRate = 48000;
    const size_t gap = kRate * 4 / 10;
    std::vector<std::vector<float>> speech;
    // One gap leads and one follows each recording, so the scene both starts and ends with 19200
    // silent frames.
    size_t frames = gap;
    for (const Part& p : kParts) {
        AudioBuffer in;
        const std::string path = folder + "/" + p.file;
        if (!ReadWav(path, &in, error)) {
            *error += " (scripts/install-deps installs the announcements with alsa-utils)";
            return false;
        }
        if (in.rate != kRate) {
            *error = path + ": expected a 48000 Hz recording";
            return false;
        }
        std::vector<float> mono(in.Frames());
        // Only the first channel of each frame is taken.
        for (size_t i = 0; i < mono.size(); ++i) {
            mono[i] = float(in.Sample(i * size_t(in.channels)));
        }
        frames += mono.size() + gap;
        speech.push_back(std::move(mono));
    }
    AudioBuffer a;
    a.rate = kRate;
    a.channels = 8;
    a.sample = SampleKind::S16;
    a.data.assign(frames * 8 * 2, 0);
    size_t at = gap;
    for (size_t n = 0; n < speech.size(); ++n) {
        const bool pair = kParts[n].channels[1] >= 0;
        const double gain = pair ? 0.70710678 : 1.0;
        for (size_t i = 0; i < speech[n].size(); ++i) {
            // The upper limit is one step below 1, because 1.0 * 32768 would not fit in 16 bits.
            const double v = std::fmax(-1.0, std::fmin(gain * speech[n][i], 32767.0 / 32768.0));
            const int16_t s = int16_t(std::lrint(v * 32768.0));
            for (int c : kParts[n].channels) {
                if (c >= 0) {
                    std::memcpy(&a.data[((at + i) * 8 + size_t(c)) * 2], &s, 2);
                }
            }
        }
        at += speech[n].size() + gap;
    }
    *scene = std::move(a);
    return true;
}
