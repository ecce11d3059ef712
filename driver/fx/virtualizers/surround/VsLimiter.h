// CVsLimiter: the look-ahead limiter of the virtual surround engines. Two inputs of 544
// samples (the previous block's last 32, then the block) give two outputs of 512, 32 samples
// behind: output i is input i scaled by a gain that follows the peak of samples i..i+32.
#pragma once

#include <ntdef.h>

class CVsLimiter {
public:
    static constexpr ULONG kBlock = 512;
    static constexpr ULONG kLookAhead = 32;
    static constexpr ULONG kInput = kBlock + kLookAhead;

    // Clears the state; scale flag 1 selects the 24-bit threshold (0.85 x 8388608), else
    // 0.85 x 32768.
    void Init(ULONG scale24);
    // `inB` and `outB` may be null (silence in, nothing out). The first call leaves outputs
    // 0..31 at zero.
    void Process(const float* inA, const float* inB, float* outA, float* outB);

    bool Started() const { return m_bStarted != 0; }
    float Threshold() const { return m_fThreshold; }

private:
    ULONG m_bStarted;
    ULONG m_bScale24;
    float m_fMean;
    float m_afRing[kLookAhead];
    float m_fThreshold;
    ULONG m_nBlock;
    ULONG m_nWrite;
    ULONG m_nPrevious;
};
