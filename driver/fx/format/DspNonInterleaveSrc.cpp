/*
 * Streams separate channel buffers through the format chain, or copies them straight across when
 * both formats are identical. Init builds the stages and SetFormat sets the stage count by which
 * Process chooses between the two paths. On the chain path the format stage takes input, the rate
 * stages move it on and Deliver writes out what the last stage holds. Output that finds no space
 * stays in that stage and is served first by the next call.
 */
#include "driver/fx/format/DspNonInterleaveSrc.h"

#include <algorithm>
#include <cstring>

CDspNonInterleaveSrc::CDspNonInterleaveSrc()
    : CDspSrcChain("CDspNonInterleaveSrc::SetFormat", "m_pBitDepthConvert", false) {
    m_bInitialised = false;
}

CDspNonInterleaveSrc::~CDspNonInterleaveSrc() = default;

bool CDspNonInterleaveSrc::Init() {
    if (m_bInitialised)
        return false;
    if (!CreateStages(false))
        return false;
    m_bInitialised = true;
    return true;
}

bool CDspNonInterleaveSrc::SetFormat(const WAVEFORMATEXTENSIBLE* inFormat,
                                     const WAVEFORMATEXTENSIBLE* outFormat) {
    // A refusal keeps the previous chain and its stage count together.
    switch (SetFormatCommon(inFormat, outFormat)) {
        case SetFormatResult::Refused:
            return false;
        case SetFormatResult::Identity:
            // A count of zero is what sends Process down its copying path.
            m_nStageCount = 0;
            return true;
        case SetFormatResult::Chain:
            m_nStageCount = ChainLength();
            return true;
    }
    return false;
}

ULONG CDspNonInterleaveSrc::Deliver(BYTE** outputs, ULONG space) {
    CDspStage* last = LastStage();
    // Channel 0's fill stands for all output channels, which are consumed by the same amount
    // below.
    const int frames = int(std::min<ULONG>(ULONG(last->Fill(0)), space));
    const int bytes = DspBytesPerSample(m_OutFormat);
    for (int ch = 0; ch < m_OutFormat.Format.nChannels; ++ch) {
        m_pOutChannel[ch] = last->Buffer(ch);
        DspFloatToSamples(m_pOutChannel[ch], outputs[ch], frames, m_OutFormat);
        // This moves the caller's table on, so successive deliveries follow one another: 441
        // frames of 24-bit output advance each pointer by 1323 bytes.
        outputs[ch] += size_t(frames) * bytes;
        last->Consume(ch, frames);
    }
    return ULONG(frames);
}

bool CDspNonInterleaveSrc::Process(const void* const* inputs, ULONG* inputFrames,
                                   void* const* outputs, ULONG* outputFrames) {
    // The counts are saved first because both are then cleared, which lets the early returns
    // report zero frames without further work.
    ULONG left = *inputFrames;
    ULONG space = *outputFrames;
    *inputFrames = 0;
    *outputFrames = 0;
    const int inChannels = m_InFormat.Format.nChannels;
    const int outChannels = m_OutFormat.Format.nChannels;
    if (!m_bInitialised || inChannels == 0)
        return true;  // no format set yet

    if (m_nStageCount == 0) {
        // With identical formats one byte count fits both sides, and the smaller frame count
        // bounds the copy.
        const ULONG n = std::min(left, space);
        const size_t bytes = size_t(n) * DspBytesPerSample(m_InFormat);
        for (int ch = 0; ch < inChannels; ++ch)
            std::memcpy(outputs[ch], inputs[ch], bytes);
        *inputFrames = n;
        *outputFrames = n;
        return true;
    }

    // Deliver advances the pointers it is given, so it works on this local copy and the caller's
    // table stays as it was.
    BYTE* out[MAX_SOFTWARE_DSP_PROCESS_CHANNELS];
    for (int ch = 0; ch < outChannels; ++ch)
        out[ch] = static_cast<BYTE*>(outputs[ch]);
    // Leftover output goes out before new input is taken, and the consumed count stays at the zero
    // set above.
    if (LastStage()->Fill(0) > 0) {
        *outputFrames = Deliver(out, space);
        return true;
    }

    const BYTE* in[MAX_SOFTWARE_DSP_PROCESS_CHANNELS];
    for (int ch = 0; ch < inChannels; ++ch)
        in[ch] = static_cast<const BYTE*>(inputs[ch]);
    const int inBytes = DspBytesPerSample(m_InFormat);
    ULONG consumed = 0;
    ULONG produced = 0;
    while (left > 0 && space > 0) {
        // The format stage may take fewer frames than offered, so the pointers and counts below
        // advance by what it returns.
        const int step = int(std::min<ULONG>(left, CDspStage::kCapacity));
        const int taken = m_pFormatStage->ProcessPlanar(in, step);
        left -= ULONG(taken);
        consumed += ULONG(taken);
        for (int ch = 0; ch < inChannels; ++ch)
            in[ch] += size_t(taken) * inBytes;
        // The format stage has already changed the channel count, so the rate stages run on the
        // output channels.
        RunRateStages(outChannels);
        const ULONG delivered = Deliver(out, space);
        space -= delivered;
        produced += delivered;
        if (taken == 0 && delivered == 0)
            break;  // every stage is full: nothing can move
    }
    *inputFrames = consumed;
    *outputFrames = produced;
    return true;
}
