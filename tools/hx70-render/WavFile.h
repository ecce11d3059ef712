// WAV files in and out through libsndfile.
#pragma once

#include <string>

#include "tools/hx70-render/AudioBuffer.h"

// 16-bit, 24-bit and 32-bit integer files keep their sample format; every other encoding is
// read as float. False with a message for a file that cannot be read.
bool ReadWav(const std::string& path, AudioBuffer* audio, std::string* error);
bool WriteWav(const std::string& path, const AudioBuffer& audio, std::string* error);
