// Shared pieces of the software format chain: limits, pool tags, the pool-object base and the
// helpers that read a 40-byte format record.
#pragma once

#include <cstddef>

#include <wdm.h>

#define MAX_SOFTWARE_DSP_PROCESS_CHANNELS 8

// Stage objects, the channel conversion and the interleaved float buffer.
constexpr ULONG kDspObjectTag = HX_TAG("DSPS");
// Per-channel sample buffers and filter states of a stage.
constexpr ULONG kDspBufferTag = HX_TAG("SRCX");

// Objects of the chain come zeroed from non-paged pool under "DSPS". `new` answers null when
// the pool is exhausted (the constructor then does not run).
struct CDspPoolObject {
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
};

// wFormatTag, or the first 16 bits of SubFormat for WAVE_FORMAT_EXTENSIBLE.
WORD DspEffectiveTag(const WAVEFORMATEXTENSIBLE& format);
bool DspIsFloat(const WAVEFORMATEXTENSIBLE& format);
// The record with the same channels, rate and mask, as 32-bit float.
WAVEFORMATEXTENSIBLE DspFloatTwin(const WAVEFORMATEXTENSIBLE& format);
// Bytes of one sample of one channel: 4 for float, else wBitsPerSample / 8.
int DspBytesPerSample(const WAVEFORMATEXTENSIBLE& format);
// One of the six rates the chain converts between.
bool DspIsSupportedRate(ULONG rate);

// Sample conversion of one run of `samples` values between a record's sample format and float at
// full scale 1.0: integer PCM by bit depth (16-bit x 2^-15, packed 24-bit / 8388608.0, 32-bit x
// 2^-31; back with scale factors -15, -23, -31, rounding toward zero for 16 and 32 bits,
// saturating), float by copying.
void DspSamplesToFloat(const void* src, float* dst, int samples,
                       const WAVEFORMATEXTENSIBLE& format);
void DspFloatToSamples(const float* src, void* dst, int samples,
                       const WAVEFORMATEXTENSIBLE& format);
