/*
 * Cuts a sample stream, fed in calls of varying length, into fixed frames and runs the derived
 * module's ProcessBlock on each full one. Process fills the channel frames while it reads the
 * previous result from the same position of the output frame. When a frame is full, RunFrame
 * filters it, halves the rate if that is set, calls ProcessBlock and brings the result back to the
 * input rate. Process does nothing unless the constructor accepted its arguments and made all the
 * buffers and filters.
 */
#include "driver/voice/dsp/VoiceModule.h"

#include "driver/voice/dsp/VoicePool.h"

namespace {
voice_dsp::CIirFilter* MakeFilter(int rate, int kind) {
    voice_dsp::CIirFilter* f = VoicePoolNew<voice_dsp::CIirFilter>(kVoiceTagFrame);
    if (f && !f->Make(rate, kind)) {
        VoicePoolDelete(f);
        f = nullptr;
    }
    return f;
}
}  // namespace

CVoiceModule::CVoiceModule(CVoiceToolbox& tools, int inputRate, int channels, float windowMs,
                           float frameMs, int halfRate, float fullScale)
    : m_Tools(tools) {
    m_InputRate = inputRate;
    m_FullScale = 32768.0f;
    // Only 16000 Hz input can be halved; at other rates the request is dropped and the module
    // works at the input rate.
    m_HalfRate = (halfRate && inputRate == 16000) ? 1 : 0;
    m_WorkingRate = m_HalfRate ? 8000 : inputRate;
    m_RateFactor = m_HalfRate ? 2 : 1;
    // The !(x > 0 && ...) form refuses a NaN length too. A refused module keeps m_Allocated at 0,
    // which stops Process before it divides by the frame length.
    if (channels < 1 || channels > kMaxChannels || inputRate <= 0 || inputRate > 192000 ||
        !(frameMs > 0.0f && frameMs <= 1000.0f) || !(windowMs > 0.0f && windowMs <= 1000.0f)) {
        return;
    }
    m_Channels = channels;
    // For 16000 Hz halved to 8000, a 20 ms frame and a 32 ms window: N = 320, M = 160, W = 256,
    // 129 bins and an overlap of 96.
    m_FrameLength = int(inputRate * frameMs / 1000.0f + 0.5f);
    m_BlockLength = m_FrameLength / m_RateFactor;
    m_WorkingFrameLength = int(m_WorkingRate * frameMs / 1000.0f + 0.5f);
    m_WindowLength = int(m_WorkingRate * windowMs / 1000.0f + 0.5f);
    m_BinCount = m_WindowLength / 2 + 1;
    m_Overlap = m_WindowLength - m_BlockLength;
    if (m_FrameLength < m_RateFactor) {
        return;
    }

    bool ok = true;
    // One buffer more than there are channels, for the output. A failure only clears ok; the
    // destructor releases whatever was made.
    for (int c = 0; c <= channels; ++c) {
        m_pFrame[c] = VoicePoolFloats(m_FrameLength, kVoiceTagFrame);
        ok = ok && m_pFrame[c];
    }
    for (int c = 0; c < channels; ++c) {
        m_pPreFilter[c] = MakeFilter(m_WorkingRate, voice_dsp::CIirFilter::kHighPass);
        ok = ok && m_pPreFilter[c];
    }
    if (m_HalfRate) {
        for (int c = 0; c < channels; ++c) {
            m_pAntiAlias[c] = MakeFilter(inputRate, voice_dsp::CIirFilter::kHalfBand);
            ok = ok && m_pAntiAlias[c];
        }
        for (int c = 0; c <= channels; ++c) {
            // Holds N floats though a block has only M, because the interpolator writes a
            // full-rate frame into the output's buffer.
            m_pHalf[c] = VoicePoolFloats(m_FrameLength, kVoiceTagFrame);
            ok = ok && m_pHalf[c];
        }
        m_pInterpolator = MakeFilter(inputRate, voice_dsp::CIirFilter::kHalfBand);
        m_pUpsample = VoicePoolFloats(m_FrameLength, kVoiceTagFrame);
        ok = ok && m_pInterpolator && m_pUpsample;
    }
    m_Allocated = ok ? 1 : 0;
    m_Ready = m_Allocated;
}

CVoiceModule::~CVoiceModule() {
    for (int c = 0; c <= kMaxChannels; ++c) {
        VoicePoolFree(m_pFrame[c]);
        VoicePoolFree(m_pHalf[c]);
    }
    for (int c = 0; c < kMaxChannels; ++c) {
        VoicePoolDelete(m_pPreFilter[c]);
        VoicePoolDelete(m_pAntiAlias[c]);
    }
    VoicePoolDelete(m_pInterpolator);
    VoicePoolFree(m_pUpsample);
}

float* CVoiceModule::Scratch(int n) {
    float* s = m_Tools.GetScratch(n);
    if (!s) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
    }
    return s;
}

int CVoiceModule::Process(int count, float* output, const float* in0, const float* in1,
                          const float* in2) {
    if (!m_Allocated || count <= 0 || !output) {
        return 0;
    }
    m_pInput[0] = in0;
    m_pInput[1] = in1;
    m_pInput[2] = in2;
    // With N = 160, a first call of 200 completes one frame and leaves 40; a second call of 200
    // makes 240, so one frame again and 80 left.
    const int frames = (count + m_Remainder) / m_FrameLength;
    int remaining = count;
    int b = count < m_FrameLength - m_FramePosition ? count : m_FrameLength - m_FramePosition;
    while (b >= 1) {
        // All channels are stored before any output is written, which is what lets the output be
        // one of the inputs.
        for (int c = 0; c < m_Channels; ++c) {
            float* dst = m_pFrame[c] + m_FramePosition;
            if (m_pInput[c]) {
                VecCopy(dst, m_pInput[c], b);
                m_pInput[c] += b;
            } else {
                VecZero(dst, b);
            }
        }
        VecCopy(output, m_pFrame[m_Channels] + m_FramePosition, b);
        output += b;
        m_FramePosition += b;
        remaining -= b;
        if (m_FramePosition == m_FrameLength) {
            RunFrame();
        }
        b = remaining < m_FrameLength ? remaining : m_FrameLength;
    }
    m_Remainder = (count + m_Remainder) % m_FrameLength;
    return frames;
}

void CVoiceModule::RunFrame() {
    float* in[kMaxChannels] = {};
    if (!m_HalfRate) {
        // Two channels at a time: their recursions run side by side.
        const bool filter = m_PreFilter != 0;
        int c = 0;
        for (; filter && c + 2 <= m_Channels; c += 2) {
            // With three channels, 0 and 1 go as a pair and 2 goes through the single filter
            // below.
            voice_dsp::CIirFilter::FilterPair(*m_pPreFilter[c], m_pFrame[c], *m_pPreFilter[c + 1],
                                              m_pFrame[c + 1], m_FrameLength);
        }
        for (; filter && c < m_Channels; ++c) {
            m_pPreFilter[c]->Filter(m_pFrame[c], m_FrameLength, nullptr);
        }
        for (c = 0; c < m_Channels; ++c) {
            in[c] = m_pFrame[c];
        }
        ProcessBlock(m_pFrame[m_Channels], in[0], in[1], in[2]);
    } else {
        for (int c = 0; c < m_Channels; ++c) {
            // The filter must run before every second sample is dropped, or content above 4000 Hz
            // would fold into the kept band.
            m_pAntiAlias[c]->Filter(m_pFrame[c], m_FrameLength, nullptr);
            for (int i = 0; i < m_BlockLength; ++i) {
                m_pHalf[c][i] = m_pFrame[c][2 * i];
            }
            if (m_PreFilter) {
                m_pPreFilter[c]->Filter(m_pHalf[c], m_BlockLength, nullptr);
            }
            in[c] = m_pHalf[c];
        }
        float* out = m_pHalf[m_Channels];
        ProcessBlock(out, in[0], in[1], in[2]);
        VecZero(m_pUpsample, m_FrameLength);
        for (int i = 0; i < m_BlockLength; ++i) {
            // The block is read out here before the interpolator overwrites the same buffer with
            // the full frame.
            m_pUpsample[2 * i] = out[i];
        }
        m_pInterpolator->Filter(m_pUpsample, m_FrameLength, out);
        // Zeros between the samples halve the signal's level; the factor of 2 restores it.
        VecScaleTo(m_pFrame[m_Channels], out, float(m_RateFactor), m_FrameLength);
    }
    // The next frame starts empty whether or not the module reset the position itself.
    m_FramePosition = 0;
}
