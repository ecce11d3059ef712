// Signals, measurements and a runner shared by the enhancement engine tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <wdm.h>

namespace enginetest {

constexpr double kPi = 3.14159265358979323846;
constexpr float kFullScale = 32768.0f;

using Channels = std::vector<std::vector<float>>;

inline std::vector<float> Sine(size_t n, double hz, double rate, double amplitude,
                               double phase = 0.0) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = float(amplitude * std::sin(2.0 * kPi * hz * double(i) / rate + phase));
    }
    return x;
}

// A small deterministic generator, so every run sees the same "random" signal.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    float Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return float(int32_t(state_)) / 2147483648.0f;
    }

private:
    uint32_t state_;
};

inline std::vector<float> Noise(size_t n, double amplitude, uint32_t seed) {
    Lcg g(seed);
    std::vector<float> x(n);
    for (auto& v : x) {
        v = float(amplitude * g.Next());
    }
    return x;
}

// Music-like stereo material: a bass line, a few chord partials with a slow envelope, a
// centred voice-band melody and a little noise, around -12 dBFS.
inline Channels MusicLike(size_t n, double rate, int channels = 2) {
    Channels ch(static_cast<size_t>(channels), std::vector<float>(n));
    Lcg g(12345);
    const double notes[] = {110.0, 146.8, 164.8, 220.0};
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double note = notes[size_t(t * 2.0) % 4];
        const double env = 0.6 + 0.4 * std::sin(2.0 * kPi * 0.5 * t);
        const double bass = 0.25 * std::sin(2.0 * kPi * note / 2.0 * t);
        const double chordL =
            0.08 * (std::sin(2.0 * kPi * note * 2.0 * t) + std::sin(2.0 * kPi * note * 3.0 * t));
        const double chordR = 0.08 * (std::sin(2.0 * kPi * note * 2.5 * t) +
                                      std::sin(2.0 * kPi * note * 4.0 * t + 1.0));
        const double voice =
            0.1 * std::sin(2.0 * kPi * (440.0 + 60.0 * std::sin(2.0 * kPi * 5.0 * t)) * t);
        const double noise = 0.01 * g.Next();
        const double l = env * (bass + chordL) + voice + noise;
        const double r = env * (bass + chordR) + voice - noise;
        for (int c = 0; c < channels; ++c) {
            ch[size_t(c)][i] = float(kFullScale * (c % 2 == 0 ? l : r) * (c < 2 ? 1.0 : 0.5));
        }
    }
    return ch;
}

// Amplitude of the component at hz in x[from, from + count).
inline double ToneAmplitude(const std::vector<float>& x, size_t from, size_t count, double hz,
                            double rate) {
    double s = 0.0, c = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 2.0 * kPi * hz * double(from + i) / rate;
        s += x[from + i] * std::sin(w);
        c += x[from + i] * std::cos(w);
    }
    return 2.0 * std::sqrt(s * s + c * c) / double(count);
}

inline double Rms(const std::vector<float>& x, size_t from, size_t count) {
    double e = 0.0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) {
        e += double(x[i]) * x[i];
    }
    return std::sqrt(e / double(count));
}

// |H(e^jw)| of b0..bN over 1 + a1 z^-1 + ... (a holds a1..aN).
inline double Magnitude(const float* b, int nb, const float* a, int na, double hz, double rate) {
    const double w = 2.0 * kPi * hz / rate;
    double nr = 0, ni = 0, dr = 1, di = 0;
    for (int k = 0; k < nb; ++k) {
        nr += b[k] * std::cos(w * k);
        ni -= b[k] * std::sin(w * k);
    }
    for (int k = 0; k < na; ++k) {
        dr += a[k] * std::cos(w * (k + 1));
        di -= a[k] * std::sin(w * (k + 1));
    }
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

// Streams in-place channel buffers through an engine's Process in chunks of `chunk` frames.
template <class Engine>
void RunInPlace(Engine* engine, Channels& ch, size_t chunk) {
    const size_t n = ch[0].size();
    std::vector<float*> ptr(ch.size());
    for (size_t done = 0; done < n; done += chunk) {
        const size_t len = done + chunk <= n ? chunk : n - done;
        for (size_t c = 0; c < ch.size(); ++c) {
            ptr[c] = ch[c].data() + done;
        }
        engine->Process(ptr.data(), INT(ch.size()), ptr.data(), INT(ch.size()), INT(len));
    }
}

// The engines run on the render path: at DISPATCH_LEVEL, where the verifier bug-checks a wait
// or a paged allocation.
class AtDispatch {
public:
    AtDispatch() { KeRaiseIrql(DISPATCH_LEVEL, &old_); }
    ~AtDispatch() { KeLowerIrql(old_); }
    AtDispatch(const AtDispatch&) = delete;
    AtDispatch& operator=(const AtDispatch&) = delete;

private:
    KIRQL old_;
};

}  // namespace enginetest
