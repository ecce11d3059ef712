// Synthetic two-microphone scenes for the array tests and benchmarks: a talker and an off-axis
// noise source, each reaching the two microphones with its own delay, and the measurements the
// tests state their limits in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "EchoTestSignals.h"
#include "driver/voice/dsp/VoiceModule.h"

namespace arraytest {

constexpr int kRate = 16000;
constexpr double kSpeedOfSound = 342.0;

// A two-microphone module's output over the pair x1, x2, run in calls of 160 samples.
inline std::vector<float> RunPair(CVoiceModule& m, const std::vector<float>& x1,
                                  const std::vector<float>& x2) {
    std::vector<float> out(x1.size());
    for (size_t i = 0; i < x1.size(); i += 160) {
        const int n = int(std::min<size_t>(160, x1.size() - i));
        m.Process(n, &out[i], &x1[i], &x2[i], nullptr);
    }
    return out;
}

// x delayed by `delay` samples (any non-negative value) through a 64-tap windowed sinc.
std::vector<float> FractionalDelay(const std::vector<float>& x, double delay);
// The delay, in samples at `rate`, of a plane wave arriving at angleDeg from the line through
// the microphones, between microphones spacingMm apart.
double PlaneWaveDelay(double spacingMm, double angleDeg, int rate);

// One microphone pair and what each source contributed to the first microphone.
struct Scene {
    std::vector<float> Mic1, Mic2;
    std::vector<float> Talker1;  // the talker at the first microphone
    std::vector<float> Noise1;   // the noise at the first microphone
    echotest::Activity Talk;     // where the talker speaks (20 ms frames)
};

// A source at the first microphone `lead` samples before the second (negative: after).
void AddSource(Scene& scene, const std::vector<float>& source, double lead, bool talker);
// The talker (the announcements at 16000 Hz) reaching the first microphone talkerLead samples
// before the second, and stationary noise of noiseRms reaching it noiseLead samples before; at
// 16000 or 48000 Hz. Empty microphones when the announcements are missing.
Scene MakeScene(double seconds, double talkerLead, double noiseLead, double noiseRms,
                int rate = kRate);

// A headset scene for the environmental noise canceller: the talker close to the first
// microphone and reaching the second through `path` (taps at 16000 Hz, lag 0 first); stationary
// noise of noiseDb full scale at the second microphone and, through a short room path, at the
// first. Empty microphones when the announcements are missing.
Scene HeadsetScene(double seconds, double noiseDb, const float* path, int taps);
// 16000 -> 48000 Hz through the engine's own interpolator.
std::vector<float> To48k(const std::vector<float>& x16);

// Mean square of x over the frames where the talker is silent (want false) or speaks (true),
// from `from` on, x lagging the scene by `lag`.
double PowerWhere(const Scene& s, const std::vector<float>& x, bool want, size_t from, size_t lag);
// The lag (0 .. maxLag) at which out correlates best with ref over [from, to).
size_t BestLag(const std::vector<float>& out, const std::vector<float>& ref, size_t from, size_t to,
               size_t maxLag);
// The part of ref that out keeps over the talker's frames from `from` on: <out, ref> / <ref, ref>
// with out lagging by lag.
double KeptFraction(const Scene& s, const std::vector<float>& out, const std::vector<float>& ref,
                    size_t from, size_t lag);
using echotest::PreFiltered;

}  // namespace arraytest
