// A fixed delay line fed and read one block at a time, and the multiply-add vector routine of
// the render-effect primitives.
#pragma once

#include <ntdef.h>

class CHistoryBuffer {
public:
    // Holds back `delay` samples for pushes of at most `bufSize` samples; all zero at first.
    CHistoryBuffer(INT delay, INT bufSize);
    ~CHistoryBuffer();

    CHistoryBuffer(const CHistoryBuffer&) = delete;
    CHistoryBuffer& operator=(const CHistoryBuffer&) = delete;

    // Feeds n samples; the first n samples of Buffer() are then that block delayed by `delay`
    // samples (with the same n on every call). Returns n, or 0 when n is outside 0..bufSize or
    // the line was not allocated (nothing changes then).
    INT Push(const float* samples, INT n);
    void Clear();
    void Free();

    bool IsOk() const { return m_bOk != 0; }
    const float* Buffer() const { return m_pBuffer; }
    INT Delay() const { return m_nDelay; }
    INT BufSize() const { return m_nBufSize; }

private:
    INT m_bOk;
    INT m_nBufSize;
    float* m_pBuffer;  // delay + m_nBufSize samples
    INT m_nDelay;
};

// out[i] = scale * a[i] + b[i]; out may be b.
void MultiplyAdd(const float* a, const float* b, float scale, float* out, INT n);
