// WAV files in and out through libsndfile. Multichannel files are in WAV order: FL FR FC LFE BL
// BR SL SR (5.1: FL FR FC LFE BL BR, quad: FL FR BL BR); a file's channel mask, when it has
// one, puts its channels in that order, and every file written with more than two channels
// carries the mask (WAVEFORMATEXTENSIBLE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/audiofile/AudioBuffer.h"

// What reading found that the caller should say.
struct WavReadNotes {
    bool truncated = false;      // the data chunk claims more than the file holds
    size_t declaredFrames = 0;   // what it claims (when truncated)
    size_t nonFinite = 0;        // float samples that were NaN or infinite: played as silence
    size_t beyondFullScale = 0;  // float samples beyond +-1: clipped
    bool reordered = false;      // the channel mask put the channels into WAV order
    uint32_t channelMask = 0;    // the extensible format's channel mask (0 without one)
};

// 16-bit, 24-bit and 32-bit integer files keep their sample format; every other encoding is
// read as float. Unsigned 8-bit buffers are written as such. False with a message for a file that
// cannot be read or holds no frame.
bool ReadWav(const std::string& path, AudioBuffer* audio, std::string* error,
             WavReadNotes* notes = nullptr);
bool WriteWav(const std::string& path, const AudioBuffer& audio, std::string* error);
