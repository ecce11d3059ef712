/*
 * Brings input samples into the chain: converts them to float, appends them to the per-channel
 * buffers and changes the channel count in place. CreateChannelConversion must succeed before
 * SetFormat, and both must precede processing. The two process calls differ only in how they fill
 * the buffers; Room limits the frames beforehand and Finish mixes them and updates the fill
 * counts.
 */
#include "driver/fx/format/DspFormatStage.h"

#include <algorithm>

CDspFormatStage::~CDspFormatStage() {
    delete m_pChannelConversion;
}

bool CDspFormatStage::CreateChannelConversion() {
    if (m_pChannelConversion)
        return false;
    m_pChannelConversion = new CChannelConversion;
    if (!m_pChannelConversion || m_pChannelConversion->m_bInitialised)
        return false;
    m_pChannelConversion->m_bInitialised = true;
    return true;
}

bool CDspFormatStage::SetFormat(const WAVEFORMATEXTENSIBLE* inFormat,
                                const WAVEFORMATEXTENSIBLE* outFormat) {
    if (!m_pChannelConversion)
        return false;
    m_InFormat = *inFormat;
    m_OutFormat = *outFormat;
    // The conversion accepts float records only, and by the time it runs the samples are already
    // float, whatever the stream formats are.
    const WAVEFORMATEXTENSIBLE inTwin = DspFloatTwin(m_InFormat);
    const WAVEFORMATEXTENSIBLE outTwin = DspFloatTwin(m_OutFormat);
    return m_pChannelConversion->SetFormat(&inTwin, &outTwin);
}

int CDspFormatStage::Room(int frames) const {
    // At 48000 Hz the limit is 480 frames, so with 100 still held 380 more fit. Channel 0 can
    // speak for all outputs because Finish gives them the same fill.
    const int room = int(m_InFormat.Format.nSamplesPerSec / 100) - m_nFill[0];
    return std::max(0, std::min(frames, room));
}

// Runs the channel conversion on the `frames` new samples at `offset`. Output channels that
// have no input behind them start from silence, so that pairs without a mix rule never pass on
// stale buffer contents; afterwards exactly the output channels hold the new samples.
void CDspFormatStage::Finish(int offset, int frames) {
    const int in = InputChannels();
    const int out = OutputChannels();
    float* channels[kChannels];
    for (int ch = 0; ch < kChannels; ++ch)
        channels[ch] = m_pBuffer[ch] + offset;
    for (int ch = in; ch < out; ++ch)
        ippsZero_32f(channels[ch], frames);
    m_pChannelConversion->Process(channels, frames);
    // Input channels folded away by the mix drop to a fill of 0: with six in and two out, channels
    // 2 to 5 count as empty.
    for (int ch = 0; ch < kChannels; ++ch)
        m_nFill[ch] = ch < out ? offset + frames : 0;
}

int CDspFormatStage::ProcessInterleaved(const BYTE* input, int frames, float* scratch) {
    const int n = Room(frames);
    if (n == 0)
        return 0;
    // The new samples go behind those not yet consumed; Finish needs this same offset to mix only
    // the new part.
    const int offset = m_nFill[0];
    const int in = InputChannels();
    DspSamplesToFloat(input, scratch, n * in, m_InFormat);
    float* dst[kChannels];
    for (int ch = 0; ch < in; ++ch)
        dst[ch] = m_pBuffer[ch] + offset;
    ippsDeinterleave_32f(scratch, in, n, dst);
    Finish(offset, n);
    return n;
}

int CDspFormatStage::ProcessPlanar(const BYTE* const* inputs, int frames) {
    const int n = Room(frames);
    if (n == 0)
        return 0;
    const int offset = m_nFill[0];
    for (int ch = 0; ch < InputChannels(); ++ch)
        DspSamplesToFloat(inputs[ch], m_pBuffer[ch] + offset, n, m_InFormat);
    Finish(offset, n);
    return n;
}
