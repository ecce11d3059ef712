/*
 * Builds two-microphone test signals and measures what a module made of them. MakeScene places a
 * talker and noise as plane waves through AddSource and FractionalDelay, while HeadsetScene uses
 * short impulse responses instead. A scene keeps the talker and noise as heard at the first
 * microphone, next to the talker's activity frames. Tests find the output's delay with BestLag
 * first, then pass that lag to PowerWhere and KeptFraction.
 */
#include "ArrayScenes.h"

#include <algorithm>
#include <cmath>

#include "driver/voice/dsp/RateFilter.h"

namespace arraytest {

// Splits the delay into a floor and a fraction in [0, 1), which also holds for negative delays:
// -4.2 becomes -5 and 0.8. A 64-tap windowed sinc does the fraction; input outside the signal
// counts as zero and the length is kept.
std::vector<float> FractionalDelay(const std::vector<float>& x, double delay) {
    constexpr int kHalf = 32;
    const int whole = int(std::floor(delay));
    const double fraction = delay - whole;
    // Taps for x[n - whole - j], j = -kHalf + 1 .. kHalf.
    std::vector<double> h;
    for (int j = -kHalf + 1; j <= kHalf; ++j) {
        const double t = double(j) - fraction;
        // The limit at t = 0 avoids 0 / 0. With a whole delay this tap is 1 and the others
        // practically 0, a plain shift.
        const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        const double w =
            0.42 + 0.5 * std::cos(M_PI * t / kHalf) + 0.08 * std::cos(2 * M_PI * t / kHalf);
        h.push_back(std::fabs(t) >= kHalf ? 0.0 : sinc * w);
    }
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n) {
        double s = 0.0;
        for (int j = -kHalf + 1; j <= kHalf; ++j) {
            const long i = long(n) - whole - j;
            if (i >= 0 && i < long(x.size())) {
                s += h[size_t(j + kHalf - 1)] * x[size_t(i)];
            }
        }
        y[n] = float(s);
    }
    return y;
}

// Samples by which the first microphone leads. The full spacing counts at 0 degrees, nothing at
// 90, and the sign flips at 180; 30 mm at 48000 Hz and 343 m/s gives about 4.2.
double PlaneWaveDelay(double spacingMm, double angleDeg, int rate) {
    return rate * spacingMm / 1000.0 * std::cos(angleDeg * M_PI / 180.0) / kSpeedOfSound;
}

// Delays just the microphone that hears the source later. A lead of 4.2 gives delays of 2 and 6.2,
// a lead of -4.2 gives 6.2 and 2.
void AddSource(Scene& s, const std::vector<float>& source, double lead, bool talker) {
    // Both microphones hear the source late enough that either delay is causal.
    const double base = 2.0;
    const std::vector<float> at1 = FractionalDelay(source, base + (lead < 0 ? -lead : 0.0));
    const std::vector<float> at2 = FractionalDelay(source, base + (lead > 0 ? lead : 0.0));
    if (s.Mic1.empty()) {
        s.Mic1.assign(source.size(), 0.0f);
        s.Mic2.assign(source.size(), 0.0f);
    }
    s.Mic1 = echotest::Add(s.Mic1, at1);
    s.Mic2 = echotest::Add(s.Mic2, at2);
    if (talker) {
        s.Talker1 = at1;
    } else {
        s.Noise1 = at1;
    }
}

// An unsupported rate or absent speech gives an empty scene, which callers detect by an empty
// Mic1. Both leads are in samples at the given rate.
Scene MakeScene(double seconds, double talkerLead, double noiseLead, double noiseRms, int rate) {
    Scene s;
    if (rate != kRate && rate != 48000) {
        return s;
    }
    std::vector<float> talker = echotest::FarEndSpeech48k(seconds);
    if (rate == kRate) {
        talker = echotest::To16k(talker);
    }
    if (talker.empty()) {
        return s;
    }
    AddSource(s, talker, talkerLead, true);
    if (noiseRms > 0.0) {
        AddSource(s, echotest::StationaryNoise(talker.size(), noiseRms, 77u), noiseLead, false);
    } else {
        // Keeps Noise1 as long as the talker when there is no noise.
        s.Noise1.assign(talker.size(), 0.0f);
    }
    s.Talk = echotest::FrameActivity(talker, rate, 30.0);
    return s;
}

Scene HeadsetScene(double seconds, double noiseDb, const float* path, int taps) {
    Scene s;
    const std::vector<float> talker = echotest::To16k(echotest::FarEndSpeech48k(seconds));
    if (talker.empty()) {
        return s;
    }
    const std::vector<float> h(path, path + taps);
    // The second microphone gets this noise directly and the first gets it through the room;
    // noiseDb is relative to 32768, so -20 means an RMS of about 3277.
    const std::vector<float> noise =
        echotest::StationaryNoise(talker.size(), 32768.0 * std::pow(10.0, noiseDb / 20.0), 31u);
    std::vector<float> room(40, 0.0f);
    room[3] = 0.7f;
    room[9] = -0.25f;
    room[21] = 0.12f;
    room[37] = -0.05f;
    s.Talker1 = talker;
    s.Noise1 = echotest::Convolve(noise, room);
    s.Mic1 = echotest::Add(talker, s.Noise1);
    s.Mic2 = echotest::Add(echotest::Convolve(talker, h), noise);
    s.Talk = echotest::FrameActivity(talker, kRate, 30.0);
    return s;
}

std::vector<float> To48k(const std::vector<float>& x16) {
    // One history serves all blocks, so the filter runs on across the 1024-sample borders without
    // a seam.
    RateFilterHistory h;
    h.Reset();
    std::vector<float> out(3 * x16.size());
    for (size_t i = 0; i < x16.size(); i += 1024) {
        const size_t n = std::min<size_t>(1024, x16.size() - i);
        Interpolate3(h, x16.data() + i, out.data() + 3 * i, int(n));
    }
    return out;
}

// Here from is in scene time; adding the lag turns it into output time.
double PowerWhere(const Scene& s, const std::vector<float>& x, bool want, size_t from, size_t lag) {
    return echotest::PowerWhere(x, s.Talk, want, from + lag, lag);
}

// Takes the largest signed correlation, so an inverted copy does not win, and a tie keeps the
// smaller lag. ref must hold at least to samples, as only out is bounds-checked.
size_t BestLag(const std::vector<float>& out, const std::vector<float>& ref, size_t from, size_t to,
               size_t maxLag) {
    size_t best = 0;
    double bestCorr = -1e300;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double c = 0.0;
        for (size_t i = from; i < to && i + lag < out.size(); ++i) {
            c += double(out[i + lag]) * ref[i];
        }
        if (c > bestCorr) {
            bestCorr = c;
            best = lag;
        }
    }
    return best;
}

// Least-squares gain of ref within out over the talker's active frames: out = 0.7 * ref plus
// uncorrelated noise gives about 0.7. Counting starts at the frame that contains from.
double KeptFraction(const Scene& s, const std::vector<float>& out, const std::vector<float>& ref,
                    size_t from, size_t lag) {
    double cross = 0.0;
    double power = 0.0;
    const size_t frame = s.Talk.Frame;
    for (size_t f = from / frame; f < s.Talk.Active.size(); ++f) {
        if (!s.Talk.Active[f]) {
            continue;
        }
        for (size_t i = f * frame; i < (f + 1) * frame && i + lag < out.size(); ++i) {
            cross += double(out[i + lag]) * ref[i];
            power += double(ref[i]) * ref[i];
        }
    }
    // Without an active frame or any reference power the result is 0, not a division by zero.
    return power > 0.0 ? cross / power : 0.0;
}

}  // namespace arraytest
