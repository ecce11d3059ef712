// A whole-sample delay of a block stream: the delayed block is the start of the buffer after each
// push.
#pragma once

#include <ntdef.h>

class CDelayLine {
public:
    static constexpr int kMaxLength = 1 << 20;

    CDelayLine(int delay, int blockLength);
    ~CDelayLine();

    CDelayLine(const CDelayLine&) = delete;
    CDelayLine& operator=(const CDelayLine&) = delete;

    // Takes n (at most the block length) samples and returns n, or 0 when n does not fit; the
    // first n samples of Output() are then the input delayed by the delay.
    int Push(const float* input, int n);
    float* Output() { return m_pBuffer; }

    bool IsReady() const { return m_pBuffer != nullptr; }
    int GetDelay() const { return m_Delay; }
    int GetBlockLength() const { return m_BlockLength; }

private:
    int m_Delay = 0;
    int m_BlockLength = 0;
    int m_Previous = 0;          // length of the previous push: where the kept history starts
    float* m_pBuffer = nullptr;  // delay + block length
};
