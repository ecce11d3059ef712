#include "driver/voice/dsp/DelayLine.h"

#include <cstring>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagSamples = HX_TAG("SAMP");
}

CDelayLine::CDelayLine(int delay, int blockLength) {
    if (delay < 0 || blockLength < 1 || delay > kMaxLength || blockLength > kMaxLength) {
        return;
    }
    m_pBuffer = VoicePoolFloats(SIZE_T(delay) + SIZE_T(blockLength), kTagSamples);
    if (m_pBuffer) {
        m_Delay = delay;
        m_BlockLength = blockLength;
    }
}

CDelayLine::~CDelayLine() {
    VoicePoolFree(m_pBuffer);
}

int CDelayLine::Push(const float* input, int n) {
    if (!m_pBuffer || !input || n < 1 || n > m_BlockLength) {
        return 0;
    }
    // The last D samples (after the previous block of p samples: p..p+D-1) become the first D;
    // the input follows them.
    std::memmove(m_pBuffer, m_pBuffer + m_Previous, SIZE_T(m_Delay) * sizeof(float));
    m_Previous = n;
    std::memcpy(m_pBuffer + m_Delay, input, SIZE_T(n) * sizeof(float));
    return n;
}
