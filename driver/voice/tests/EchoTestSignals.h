// Signals for the echo and noise tests: far-end speech from the alsa-utils announcements, a
// known room response, stationary noise and the measurements the tests state their limits in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/voice/dsp/VoiceToolbox.h"

namespace echotest {

// The announcements of alsa-utils (48000 Hz mono 16-bit), as float at 16-bit scale. Empty when
// the file is missing or not such a WAV file.
std::vector<float> LoadAnnouncement(const std::string& name);
// Every spoken announcement, one after another, at 48000 Hz; repeated to at least `seconds`.
// Empty when the files are missing.
std::vector<float> FarEndSpeech48k(double seconds);
// One announcement repeated with pauses, for the near end of double talk.
std::vector<float> NearEndSpeech48k(double seconds);
// 48000 -> 16000 Hz through the engine's own decimator.
std::vector<float> To16k(const std::vector<float>& x48);

// A room response at `rate` whose main path arrives after delayMs: the direct path and a few
// reflections over the following 12 ms, with a decaying diffuse tail.
std::vector<float> RoomResponse(double delayMs, int rate, float gain = 0.5f);
std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h);
// Stationary noise: a deterministic Gaussian sequence through a gentle low-pass.
std::vector<float> StationaryNoise(size_t count, double rms, uint32_t seed);

std::vector<float> Add(const std::vector<float>& a, const std::vector<float>& b);
std::vector<float> Scaled(const std::vector<float>& a, double gain);
// Mean square over [from, to).
double Power(const std::vector<float>& x, size_t from, size_t to);
double Db(double powerRatio);

// Samples of x that lie in 20 ms frames where the reference signal is active (above
// thresholdDb below its own peak frame) or inactive.
struct Activity {
    std::vector<uint8_t> Active;  // one flag per frame
    size_t Frame = 0;
};
Activity FrameActivity(const std::vector<float>& reference, int rate, double thresholdDb);
// Mean square of x over the frames marked (active == want), from sample `from` on, with x
// lagging the reference by `lag` samples.
double PowerWhere(const std::vector<float>& x, const Activity& activity, bool want, size_t from,
                  size_t lag = 0);

// A near talker's SNR in a canceller's output (dB): the best fit of out[n + lag] by the talker
// through `taps` taps centred on the lag (so that a short delay or a gentle spectral shaping
// counts as the talker), against what the fit leaves (echo left over, and what the canceller
// did to the talker that no filter explains), over n in [from, to).
double LinearFitSnr(const std::vector<float>& talker, const std::vector<float>& out, size_t lag,
                    size_t from, size_t to, int taps = 64);
// The talker as a voice module hears it: through the module's high-pass pre-filter.
std::vector<float> PreFiltered(const std::vector<float>& x, int rate = 16000);

// Power spectra of x: square-root-Hann-windowed frames of `window` samples every `hop`, K =
// window / 2 + 1 bins each.
std::vector<std::vector<float>> PowerFrames(CVoiceToolbox& tools, const std::vector<float>& x,
                                            int window, int hop);

// The announcements' folder; tests fail with this in their message when it is missing.
constexpr const char* kAnnouncementFolder = "/usr/share/sounds/alsa";

}  // namespace echotest
