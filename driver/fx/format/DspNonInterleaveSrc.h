// One buffer per channel in, one buffer per channel out, through the software format chain:
// bit depth, rate and channel count. The virtual headphone unit uses two of them around the
// surround-headphone engine; the driver core runs Process in a loop over rings of per-channel
// buffers.
#pragma once

#include "driver/fx/format/DspSrcChain.h"

class CDspNonInterleaveSrc : public CDspSrcChain {
public:
    CDspNonInterleaveSrc();
    // Deletes the format stage (with its channel conversion), then the 44.1/48, x4 and x2
    // stages. Objects from `new` free themselves through the class's operator delete.
    ~CDspNonInterleaveSrc();

    bool Init();
    // As CDspInterleaveSrc::SetFormat; the channel counts may differ. Identical records give an
    // empty chain, which copies.
    bool SetFormat(const WAVEFORMATEXTENSIBLE* inFormat, const WAVEFORMATEXTENSIBLE* outFormat);
    // `inputs` holds nChannels input buffers, `outputs` nChannels output buffers of the
    // respective formats; the pointer tables are not changed. On return the counts are the
    // frames consumed and produced. While the last stage still holds output from an earlier
    // call, a call only delivers that and consumes nothing: callers loop on output space.
    bool Process(const void* const* inputs, ULONG* inputFrames, void* const* outputs,
                 ULONG* outputFrames);

    int StageCount() const { return m_nStageCount; }

private:
    ULONG Deliver(BYTE** outputs, ULONG space);

    int m_nStageCount = 0;  // 0 for identical formats, else 1 to 3
};
