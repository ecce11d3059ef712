// Command line of hx70-render: every option is parsed here, into one record the stages read.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/audiofile/AudioBuffer.h"
#include "tools/hx70-render/DemoSignal.h"
#include "tools/hx70-render/FilterRender.h"

struct RenderOptions {
    // WAV files to read, each its own stream; empty with --demo.
    std::vector<std::string> inputs;
    // Every input (or the demo) plays as this many streams, each starting streamOffset
    // seconds after the one before.
    int streams = 1;
    double streamOffset = 0.25;
    std::string output;  // WAV file to write
    bool demo = false;   // synthesise the input instead of reading one
    // The input is the alsa-utils announcements, each from the channel it names (7.1).
    bool announcements = false;
    std::string announcementFolder = "/usr/share/sounds/alsa";
    double demoSeconds = 4.0;
    double toneHz = 0;  // the demo is a stereo sine of this frequency at -6 dBFS (0: 5.1 mix)
    ToneImage toneImage = ToneImage::Centre;  // where the stereo sine is panned
    bool help = false;
    // Only the software format chain, not the whole effects filter.
    bool formatChainOnly = false;
    // Target format; 0 / Same keep the input's.
    unsigned long rate = 48000;
    int channels = 0;
    SampleKind sample = SampleKind::Same;
    // Frames handed to the format chain per call, as a stream pipe would (0: 10 ms of input).
    unsigned long blockFrames = 0;
    bool quiet = false;
    // Progress on stderr: -1 when stderr is a terminal, 0 never, 1 always.
    int progress = -1;
    // The simulated computer's clock runs in real time (else it starts at a fixed time and
    // moves with the audio rendered, so that every run gives the same output).
    bool realClock = false;
    // Checks of the output (the exit status is 3 when one fails): its frame count, and its
    // peak and RMS levels in dBFS within 0.5 dB.
    long expectFrames = -1;
    double expectPeakDb = 1.0;  // above 0: no check
    double expectRmsDb = 1.0;
    double expectBelowDb = 1.0;  // the peak must stay below this (above 0: no check)
    // Output channels (by position in the output file) that must carry at least 80% of its
    // energy; empty: no check.
    std::vector<int> expectLoudest;
    // The frequency of output channel 0 over the output's second half, by its zero
    // crossings, within 1% (0: no check).
    double expectPitchHz = 0;
    // The RMS level of the --tail part must reach this many dBFS (above 0: no check).
    double expectTailDb = 1.0;
    // The effects filter's speaker configuration (0: from the channel count) and effects.
    FilterTarget filter;
};

// Parses argv; false with a message in *error for anything it does not accept.
bool ParseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error);
void PrintRenderUsage(std::FILE* to);
