// The built-in test signal: 5.1 at 44100 Hz, 16-bit. Front left 440 Hz, front right 660 Hz,
// centre 880 Hz, LFE 55 Hz, left surround a logarithmic sweep from 100 Hz to 18 kHz, right
// surround 1 kHz tone bursts; each at -12 dBFS with 10 ms fades at the ends.
#pragma once

#include <string>

#include "tools/audiofile/AudioBuffer.h"

AudioBuffer MakeDemoSignal(double seconds);

// Where a stereo source sits: in one channel, in both, or in both in anti-phase (behind).
enum class ToneImage { Centre, Left, Right, Rear };

// A stereo sine of `hz` at 48000 Hz, 16-bit, at -6 dBFS on the channels of its image (10 ms
// fades).
AudioBuffer MakeToneSignal(double seconds, double hz, ToneImage image = ToneImage::Centre);

// The announcements of alsa-utils ("Front_Left.wav" and the others in `folder`, 48000 Hz mono)
// as one 7.1 scene at 48000 Hz, 16-bit, in WAV order: each announcement in the channel it
// names, one after another going round the listener (front left, centre, front right, side
// right, rear right, rear centre, rear left, side left), 0.4 s apart; the rear centre plays
// in both back channels at -3 dB. False with a message when a file cannot be read.
bool MakeAnnouncementScene(const std::string& folder, AudioBuffer* scene, std::string* error);
