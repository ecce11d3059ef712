// The test sound's wave file as the library reads it: PCM (or extensible) 16-bit, 1 to 8
// channels, 8 to 192 kHz, at least one frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

namespace hx::vendor::cfglink {

// The file's samples (interleaved, whole frames only), channel count and rate; false for any
// other file, or one whose chunks run past its end.
bool ParseTestSoundWave(const BYTE* bytes, size_t size, std::vector<int16_t>* samples,
                        ULONG* channels, ULONG* rate);

}  // namespace hx::vendor::cfglink
