/*
 * Gives the base block its defaults, a block size of 128 and 16-bit stereo PCM, and sets both
 * entries of each pair together.
 */
#include "driver/voice/dsp/ProcessingBlock.h"

namespace {
WAVEFORMATEX DefaultFormat() {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    // 44100 frames of 4 bytes each, two 2-byte channels.
    f.nAvgBytesPerSec = 176400;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    return f;
}
}  // namespace

CProcessingBlock::CProcessingBlock() : m_BlockSize{128, 128} {
    m_Format[0] = m_Format[1] = DefaultFormat();
}

void CProcessingBlock::SetBlockSize(int size) {
    m_BlockSize[0] = m_BlockSize[1] = size;
}

void CProcessingBlock::SetFormat(const WAVEFORMATEX& format) {
    m_Format[0] = m_Format[1] = format;
}
