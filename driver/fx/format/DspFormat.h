// Shared pieces of the software format chain: limits, pool tags, the pool-object base and the
// helpers that read a 40-byte format record (the sample conversion sits below, in driver/core/pcm).
#pragma once

#include <cstddef>

#include <wdm.h>

#include "driver/core/pcm/SampleConversion.h"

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

// The record with the same channels, rate and mask, as 32-bit float.
WAVEFORMATEXTENSIBLE DspFloatTwin(const WAVEFORMATEXTENSIBLE& format);
// Bytes of one sample of one channel: 4 for float, else wBitsPerSample / 8.
int DspBytesPerSample(const WAVEFORMATEXTENSIBLE& format);
// One of the six rates the chain converts between.
bool DspIsSupportedRate(ULONG rate);
