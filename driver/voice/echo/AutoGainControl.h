// Levels the echo canceller's output toward a target below full scale: a mean-square tracker
// with fast rise and slow fall per 4 ms sub-block, a smoothed gain that is never raised on
// signals below a gate, and a look-ahead limiter on the result.
#pragma once

#include <ntdef.h>

#include "driver/voice/echo/LookaheadLimiter.h"

class CAutoGainControl {
public:
    static constexpr float kGainSmoothing = 0.985f;
    static constexpr float kGateBelowFullScale = 40.0f;  // dB

    CAutoGainControl(int rate, float blockMs, float targetDb, float fullScale);
    ~CAutoGainControl();

    CAutoGainControl(const CAutoGainControl&) = delete;
    CAutoGainControl& operator=(const CAutoGainControl&) = delete;

    // One block of GetBlockLength() samples; output may be the input.
    void Process(const float* input, float* output);
    void Free();

    bool IsReady() const { return m_Ready != 0; }
    int GetBlockLength() const { return m_Block; }
    int GetSubBlockLength() const { return m_SubBlock; }
    float GetGain() const { return m_Gain; }
    float GetLevel() const { return m_Level; }
    float GetTargetDb() const { return m_Target; }
    float GetGateDb() const { return m_Gate; }
    void SetLimiter(int on) { m_UseLimiter = on; }

private:
    int m_Rate = 0;
    float m_FullScale = 32768.0f;
    float m_FullScaleDb = 0.0f;
    int m_Block = 0;
    int m_SubBlock = 0;
    int m_SubBlocks = 0;
    float m_Target = 0.0f;
    float m_Gate = 0.0f;
    float m_Level = 0.0f;
    float m_Gain = 1.0f;
    float* m_pBuffer = nullptr;  // two blocks: the input copy and a spare
    CLookaheadLimiter* m_pLimiter = nullptr;
    int m_UseLimiter = 1;
    int m_Ready = 0;
};
