// Interleaved PCM <-> planar float at full scale 1.0, for the isochronous pipes: one block of up
// to eight channels through an interleaved float scratch of frames x nChannels floats.
#pragma once

#include <wdm.h>

// Converts frames x nChannels samples of the interleaved input by wBitsPerSample (16-bit x 2^-15,
// packed 24-bit / 8388608.0, 32-bit x 2^-31; the tag is not looked at) into the scratch, then
// splits the scratch into the nChannels arrays of `channels`. Any other width, and a channel
// count outside 1..8 (the table has eight entries), leaves everything untouched.
void ConvertPcmToPlanarFloat(const void* pcm, float* const* channels, float* scratch, ULONG frames,
                             const WAVEFORMATEXTENSIBLE* format);

// Interleaves nChannels arrays of frames samples into the scratch, then converts them into the
// output by wBitsPerSample with saturation: 16-bit and 32-bit rounding toward zero (scale factors
// -15 and -31), packed 24-bit with scale factor -23. Any other width writes nothing.
void ConvertPlanarFloatToPcm(void* pcm, const float* const* channels, float* scratch, ULONG frames,
                             const WAVEFORMATEXTENSIBLE* format);
