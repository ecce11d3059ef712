// The format-chain stage of the renderer: one head of the driver's software format chain over
// a whole buffer, fed in blocks as a stream pipe feeds it. The interleaved head serves equal
// channel counts (as on the capture path), the non-interleaved head channel-count changes.
#pragma once

#include <string>

#include <wdm.h>

#include "tools/audiofile/AudioBuffer.h"

struct FormatChainTarget {
    unsigned long rate = 48000;
    int channels = 2;
    SampleKind sample = SampleKind::F32;
    unsigned long blockFrames = 0;  // 0: 10 ms of input
};

struct FormatChainReport {
    std::string head;   // the class that ran
    std::string chain;  // its stages, in order
    size_t framesIn = 0, framesOut = 0, calls = 0;
    std::string refusal;  // what the chain printed when it refused the formats
};

// The 40-byte record the chain is given for a buffer of this shape: extensible with a speaker
// mask beyond two channels.
WAVEFORMATEXTENSIBLE MakeChainFormat(unsigned long rate, int channels, SampleKind sample);

bool RenderFormatChain(const AudioBuffer& in, const FormatChainTarget& target, AudioBuffer* out,
                       FormatChainReport* report, std::string* error);
