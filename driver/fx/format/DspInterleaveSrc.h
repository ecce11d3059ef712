// Interleaved PCM to interleaved PCM of the same channel count, through the software format
// chain: bit depth (16, 24, 32-bit integer or 32-bit float) and rate (44100 to 192000 Hz). The
// capture streams use it to bring the device's capture format to the application's.
#pragma once

#include "driver/fx/format/DspSrcChain.h"

class CDspInterleaveSrc : public CDspSrcChain {
public:
    static constexpr int kFloatBufferSamples = 30720;

    CDspInterleaveSrc();
    ~CDspInterleaveSrc();

    // Builds the stages and the float buffer; false when already initialised or when the pool
    // is exhausted.
    bool Init();
    // Checks both formats (messages through DbgPrint), configures the format stage and chooses
    // the chain; false leaves the previous chain in place.
    bool SetFormat(const WAVEFORMATEXTENSIBLE* inFormat, const WAVEFORMATEXTENSIBLE* outFormat);
    // On entry the counts are the input frames available and the output frames of space; on
    // return the frames consumed and produced. At most 10 ms of input enter the chain per step;
    // what the output cannot take stays in the stages for the next call. Always true.
    bool Process(const void* input, ULONG* inputFrames, void* output, ULONG* outputFrames);

private:
    ULONG Deliver(BYTE* output, ULONG space);

    float* m_pFloatBuffer = nullptr;  // kFloatBufferSamples, "DSPS"
};
