// An owned buffer of 32-bit float samples.
#pragma once

#include <cstdint>

class CAudioBuffer {
public:
    explicit CAudioBuffer(uint32_t count = 0);
    ~CAudioBuffer();
    CAudioBuffer(const CAudioBuffer&) = delete;
    CAudioBuffer& operator=(const CAudioBuffer&) = delete;

    // Frees the old samples and allocates count samples of 0.0.
    void SetBufferSize(uint32_t count);
    float* GetBuffer() const { return m_pfBuffer; }
    uint32_t GetSize() const { return m_uiSize; }
    // Zeroes the first count samples (at most the buffer's size).
    void Flush(uint32_t count);

private:
    float* m_pfBuffer = nullptr;
    uint32_t m_uiSize = 0;
};
