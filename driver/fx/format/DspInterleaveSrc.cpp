#include "driver/fx/format/DspInterleaveSrc.h"

#include <algorithm>
#include <cstring>

CDspInterleaveSrc::CDspInterleaveSrc()
    : CDspSrcChain("CDspInterleaveSrc::SetFormat", "m_pSplit", true) {
    m_bInitialised = false;
}

CDspInterleaveSrc::~CDspInterleaveSrc() {
    if (m_pFloatBuffer)
        ExFreePool(m_pFloatBuffer);
}

bool CDspInterleaveSrc::Init() {
    if (m_bInitialised)
        return false;
    if (!CreateStages(true))
        return false;
    const size_t bytes = sizeof(float) * kFloatBufferSamples;
    m_pFloatBuffer = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kDspObjectTag));
    if (!m_pFloatBuffer) {
        DeleteStages();
        return false;
    }
    std::memset(m_pFloatBuffer, 0, bytes);
    m_bInitialised = true;
    return true;
}

bool CDspInterleaveSrc::SetFormat(const WAVEFORMATEXTENSIBLE* inFormat,
                                  const WAVEFORMATEXTENSIBLE* outFormat) {
    return SetFormatCommon(inFormat, outFormat) != SetFormatResult::Refused;
}

// Writes up to `space` frames of what the last stage holds into the output. The float buffer
// takes at most kFloatBufferSamples / nChannels frames at a time, and a last stage can hold up
// to a full buffer of 7680 frames when output was pending over many calls, so the step is cut
// into pieces that fit.
ULONG CDspInterleaveSrc::Deliver(BYTE* output, ULONG space) {
    CDspStage* last = LastStage();
    const int channels = m_OutFormat.Format.nChannels;
    const int frames = int(std::min<ULONG>(ULONG(last->Fill(channels - 1)), space));
    const int piece = kFloatBufferSamples / channels;
    for (int done = 0; done < frames; done += piece) {
        const int n = std::min(piece, frames - done);
        for (int ch = 0; ch < channels; ++ch)
            m_pOutChannel[ch] = last->Buffer(ch) + done;
        ippsInterleave_32f(m_pOutChannel, channels, n, m_pFloatBuffer);
        DspFloatToSamples(m_pFloatBuffer, output, n * channels, m_OutFormat);
        output += size_t(n) * m_OutFormat.Format.nBlockAlign;
    }
    for (int ch = 0; ch < channels; ++ch)
        last->Consume(ch, frames);
    return ULONG(frames);
}

bool CDspInterleaveSrc::Process(const void* input, ULONG* inputFrames, void* output,
                                ULONG* outputFrames) {
    ULONG left = *inputFrames;
    ULONG space = *outputFrames;
    ULONG consumed = 0;
    ULONG produced = 0;
    if (m_bInitialised && m_pChain[0]) {
        const BYTE* in = static_cast<const BYTE*>(input);
        BYTE* out = static_cast<BYTE*>(output);
        const int channels = m_OutFormat.Format.nChannels;
        while (left > 0 && space > 0) {
            const int step = int(std::min<ULONG>(left, CDspStage::kCapacity));
            const int taken = m_pFormatStage->ProcessInterleaved(in, step, m_pFloatBuffer);
            left -= ULONG(taken);
            consumed += ULONG(taken);
            in += size_t(taken) * m_InFormat.Format.nBlockAlign;
            RunRateStages(channels);
            const ULONG delivered = Deliver(out, space);
            out += size_t(delivered) * m_OutFormat.Format.nBlockAlign;
            space -= delivered;
            produced += delivered;
            if (taken == 0 && delivered == 0)
                break;  // every stage is full: nothing can move
        }
    }
    *inputFrames = consumed;
    *outputFrames = produced;
    return true;
}
