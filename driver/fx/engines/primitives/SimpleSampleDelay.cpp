/*
 * Delays a sample stream by a fixed count, one block at a time, and adds one scaled vector to
 * another. The line keeps its history in front of the newest block, so after Push a reader finds
 * the delayed block at the start of the buffer. A constructor that got no memory, or Free, leaves
 * the line refusing pushes.
 */
#include "driver/fx/engines/primitives/SimpleSampleDelay.h"

#include <cstring>

#include "driver/fx/support/FxMemory.h"

CHistoryBuffer::CHistoryBuffer(INT delay, INT bufSize)
    : m_bOk(0), m_nBufSize(bufSize), m_pBuffer(nullptr), m_nDelay(delay) {
    if (delay < 0 || bufSize < 0) {
        return;
    }
    // Widening before the addition keeps two large INTs from overflowing; a total of zero still
    // asks for one element.
    const SIZE_T total = SIZE_T(delay) + SIZE_T(bufSize);
    m_pBuffer = FxAllocFloats(total > 0 ? total : 1);
    m_bOk = m_pBuffer != nullptr ? 1 : 0;
}

CHistoryBuffer::~CHistoryBuffer() {
    Free();
}

INT CHistoryBuffer::Push(const float* samples, INT n) {
    if (!m_bOk || samples == nullptr || n < 0 || n > m_nBufSize) {
        return 0;
    }
    // The newest `delay` samples go to the front, the block behind them; the first n samples
    // are then the oldest ones of the line.
    memmove(m_pBuffer, m_pBuffer + n, SIZE_T(m_nDelay) * sizeof(float));
    memcpy(m_pBuffer + m_nDelay, samples, SIZE_T(n) * sizeof(float));
    return n;
}

void CHistoryBuffer::Clear() {
    if (m_pBuffer != nullptr) {
        memset(m_pBuffer, 0, (SIZE_T(m_nDelay) + SIZE_T(m_nBufSize)) * sizeof(float));
    }
}

void CHistoryBuffer::Free() {
    FxFree(m_pBuffer);
    m_pBuffer = nullptr;
    m_bOk = 0;
}

void MultiplyAdd(const float* a, const float* b, float scale, float* out, INT n) {
    if (a == nullptr || b == nullptr || out == nullptr) {
        return;
    }
    INT i = 0;
    for (; i + 4 <= n; i += 4) {
        out[i] = scale * a[i] + b[i];
        out[i + 1] = scale * a[i + 1] + b[i + 1];
        out[i + 2] = scale * a[i + 2] + b[i + 2];
        out[i + 3] = scale * a[i + 3] + b[i + 3];
    }
    for (; i < n; ++i) {
        out[i] = scale * a[i] + b[i];
    }
}
