// A linked look-ahead peak limiter for planar float audio of up to eight channels: a make-up gain
// on every channel, the result kept under a ceiling. The signal runs through two 128-sample
// blocks (256 samples of delay); every channel follows the lowest gain that any channel needs.
// No lock: each owner runs one limiter from one context at a time. All memory is non-paged.
#pragma once

#include <mmreg.h>
#include <wdm.h>

class CStreamPeakLimiter {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kBlock = 128;
    static constexpr ULONG kHistory = 200;
    static constexpr ULONG kWindow = 20;
    static constexpr ULONG kBlockTag = HX_TAG("DSPs");

    // The owner allocates the object zero-filled from non-paged pool under its tag, then Init.
    CStreamPeakLimiter* Init();
    // 1 success, 0 failure; 1 at once when already allocated.
    ULONG Allocate();
    void SetFormat(const WAVEFORMATEXTENSIBLE* Format);
    void Reset();
    void Flush() { Reset(); }
    void MarkAllDirty();
    void SetGain(float Gain);
    void SetLevel(float Ceiling);
    // Limits nChannels buffers in place (at most eight, whatever the format says).
    void Process(float* const* Buffers, ULONG Frames);
    // Frees every block that exists, then the object itself.
    static void Destroy(CStreamPeakLimiter* Limiter);
    // An owner's limiter from non-paged pool under Tag, allocated, with the make-up gain and
    // the ceiling set; null when memory runs out (nothing is left behind).
    static CStreamPeakLimiter* Create(ULONG Tag, float Gain, float Ceiling);

    // Read by tests.
    float CurrentGain(ULONG Channel) const { return m_CurrentGain[Channel]; }
    float Target(ULONG Channel) const { return m_Target[Channel]; }
    float WindowPeak(ULONG Channel) const { return m_WindowPeak[Channel]; }
    bool IsAllocated() const { return m_Allocated != 0; }
    ULONG ChannelCount() const;

private:
    void ProcessBlock();
    float BlockPeak(const float* Block) const;

    WAVEFORMATEXTENSIBLE m_Format;
    float* m_pInput[kMaxChannels];
    float* m_pOutput[kMaxChannels];
    LONG m_CurrentHalf;
    LONG m_InputPosition;
    LONG m_OutputPosition;
    float m_MakeUpGain[kMaxChannels];
    float m_CurrentGain[kMaxChannels];
    float m_Target[kMaxChannels];
    float m_WindowPeak[kMaxChannels];
    float m_PeakHistory[kMaxChannels][kHistory];
    LONG m_HistoryPosition;
    LONG m_FastRelease[kMaxChannels];
    float m_Ceiling;
    LONG m_Allocated;
};

struct SStreamLimiterOps;
// The limiter as the pipes use it (gains 1.0, ceiling 1.0).
const SStreamLimiterOps* StreamPeakLimiterOps();
