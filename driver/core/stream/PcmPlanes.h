// The Windows 8 build's sample-format helper for the stream engine's copy routines: interleaved
// integer PCM into planar floats at full scale 1.0.
#pragma once

#include <wdm.h>

// Converts frames x nChannels interleaved samples by wBitsPerSample into the scratch (16-bit
// samples x 2^-15, packed 24-bit / 8388608.0, 32-bit x 2^-31), then splits the scratch into the
// nChannels arrays of `channels`. Any other width is not converted: the scratch is split as it
// stands. A channel count outside 1..8 or a missing buffer leaves everything untouched.
void SplitPcmIntoPlanes(const void* pcm, float* const* channels, float* scratch, ULONG frames,
                        const WAVEFORMATEXTENSIBLE* format);
