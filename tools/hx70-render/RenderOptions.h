// Command line of hx70-render: every option is parsed here, into one record the stages read.
#pragma once

#include <cstdio>
#include <string>

#include "tools/hx70-render/AudioBuffer.h"

struct RenderOptions {
    std::string input;   // WAV file to read; empty with --demo
    std::string output;  // WAV file to write
    bool demo = false;   // synthesise the input instead of reading one
    double demoSeconds = 4.0;
    bool help = false;
    // Target format; 0 / Same keep the input's.
    unsigned long rate = 48000;
    int channels = 0;
    SampleKind sample = SampleKind::Same;
    // Frames handed to the chain per call, as a stream pipe would (0: 10 ms of input).
    unsigned long blockFrames = 0;
    bool quiet = false;
};

// Parses argv; false with a message in *error for anything it does not accept.
bool ParseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error);
void PrintRenderUsage(std::FILE* to);
