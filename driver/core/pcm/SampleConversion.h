// Sample conversion between a format record's sample format and float at full scale 1.0, below
// both the stream engine's pipes and the effects filter's format chain.
#pragma once

#include <wdm.h>

// wFormatTag, or the first 16 bits of SubFormat for WAVE_FORMAT_EXTENSIBLE.
WORD DspEffectiveTag(const WAVEFORMATEXTENSIBLE& format);
bool DspIsFloat(const WAVEFORMATEXTENSIBLE& format);

// One run of `samples` values: integer PCM by bit depth (16-bit x 2^-15, packed 24-bit /
// 8388608.0, 32-bit x 2^-31; back with scale factors -15, -23, -31, rounding toward zero for 16
// and 32 bits, saturating), float by copying.
void DspSamplesToFloat(const void* src, float* dst, int samples,
                       const WAVEFORMATEXTENSIBLE& format);
void DspFloatToSamples(const float* src, void* dst, int samples,
                       const WAVEFORMATEXTENSIBLE& format);
