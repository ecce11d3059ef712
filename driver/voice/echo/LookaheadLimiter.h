// Keeps the automatic gain control's output below 0.85 of full scale: the signal waits in a short
// delay line while a held peak envelope (fast attack, slower release) rises to meet its peaks, and
// leaves it scaled by ceiling / envelope.
#pragma once

#include <ntdef.h>

class CLookaheadLimiter {
public:
    static constexpr int kDelayLength = 1024;

    CLookaheadLimiter(int rate, float fullScale);
    virtual ~CLookaheadLimiter();

    CLookaheadLimiter(const CLookaheadLimiter&) = delete;
    CLookaheadLimiter& operator=(const CLookaheadLimiter&) = delete;

    // Nothing in the engine changes the construction values; the setters refuse values that do
    // not fit the delay line.
    virtual NTSTATUS SetCeiling(float ceiling);
    virtual NTSTATUS SetHoldTime(float ms);
    virtual NTSTATUS SetReleaseTime(float ms);
    virtual float GetCeiling() const { return m_Ceiling; }
    virtual float GetHoldTime() const { return m_HoldMs; }
    virtual float GetReleaseTime() const { return m_ReleaseMs; }
    virtual int GetHoldLength() const { return m_HoldLength; }

    // In place.
    void Process(float* block, int length);

    bool IsStarted() const { return m_Started != 0; }
    float GetEnvelope() const { return m_Envelope; }

private:
    int m_Rate = 0;
    float m_FullScale = 0.0f;
    float m_Ceiling = 0.0f;
    float m_HoldMs = 1.0f;
    int m_HoldLength = 0;
    float m_Attack = 0.0f;
    float m_ReleaseMs = 10.0f;
    float m_Release = 0.0f;
    float m_HeldPeak = 0.0f;
    float m_Envelope = 0.0f;
    int m_HoldCounter = 0;
    float* m_pDelay = nullptr;
    int m_WriteIndex = 0;
    int m_Started = 0;
};
