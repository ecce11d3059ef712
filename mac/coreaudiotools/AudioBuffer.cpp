/*
 * Owns a zero-filled float array; the recorded size becomes nonzero only after an allocation
 * succeeds.
 */
#include "mac/coreaudiotools/AudioBuffer.h"

#include <algorithm>
#include <new>

CAudioBuffer::CAudioBuffer(uint32_t count) {
    SetBufferSize(count);
}

CAudioBuffer::~CAudioBuffer() {
    delete[] m_pfBuffer;
}

void CAudioBuffer::SetBufferSize(uint32_t count) {
    // Resetting both fields first means a zero count or failed allocation leaves an empty buffer.
    delete[] m_pfBuffer;
    m_pfBuffer = nullptr;
    m_uiSize = 0;
    if (count == 0)
        return;
    m_pfBuffer = new (std::nothrow) float[count]();
    if (m_pfBuffer != nullptr)
        m_uiSize = count;
}

void CAudioBuffer::Flush(uint32_t count) {
    if (m_pfBuffer != nullptr)
        std::fill_n(m_pfBuffer, std::min(count, m_uiSize), 0.0f);
}
