// CKeyShift: shifts the pitch of up to eight channels by -12..+12 semitones without changing the
// duration. Each block is resampled by the semitone ratio with linear interpolation on 16-bit
// samples; the change of length is undone by inserting or dropping whole pitch periods (found by
// a lag search on channel 0) with a one-period crossfade at every splice. The output starts
// with 2 x block + 2 x maxLag samples of silence, which is the engine's latency.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class IEffectContext;

class CKeyShift : public CAlignedNew {
public:
    static constexpr LONG kMinLevel = -12;
    static constexpr LONG kMaxLevel = 12;
    static constexpr ULONG kMaxChannels = 8;

    // Resampling step (16.16) of a level, clamped to the table.
    static ULONG StepForLevel(LONG level);
    // The period search over lags minLag, minLag + 2, .. maxLag: the first lag whose mean
    // squared difference between x[0 .. lag) and x[lag .. 2 lag), summed in float in order, is
    // the least. x holds 2 maxLag samples.
    static ULONG SearchPitchLag(const SHORT* x, ULONG minLag, ULONG maxLag);

    // The filter (may be null) supplies the stored level at setup.
    explicit CKeyShift(IEffectContext* filter);
    ~CKeyShift() { FreeBuffer(); }
    CKeyShift(const CKeyShift&) = delete;
    CKeyShift& operator=(const CKeyShift&) = delete;

    // 2, 4, 6 or 8 channels of at most `blockFrames` frames per call; mode 1 searches lags of
    // 500..750 samples, any other mode 300..450. Returns 1 on success (and on a second call,
    // which keeps the first configuration), 0 for another channel count, a zero block or a
    // failed allocation.
    ULONG Setup(ULONG channels, ULONG blockFrames, ULONG mode);
    // Clamps to -12..12; takes effect at the next process call.
    void SetKeyShiftLevel(LONG level);
    // In place on planar float channels (full scale 32768.0) or 16-bit channels. Frames beyond
    // the block length are left as they are; returns the frames processed.
    ULONG Process(float** channels, ULONG frames);
    ULONG Process16(SHORT** channels, ULONG frames);
    void FreeBuffer();

    LONG RequestedLevel() const { return m_nRequestedLevel; }
    LONG CurrentLevel() const { return m_nCurrentLevel; }
    ULONG Step() const { return m_nStep; }
    ULONG TimeFactor() const { return m_nTimeFactor; }
    ULONG Channels() const { return m_nChannels; }
    ULONG BlockFrames() const { return m_nBlock; }
    ULONG MinLag() const { return m_nMinLag; }
    ULONG MaxLag() const { return m_nMaxLag; }
    bool IsSetUp() const { return m_bSetUp != 0; }
    // Samples per channel waiting in the output buffer (the latency right after setup).
    ULONG OutputCount() const { return m_nOutputCount; }

private:
    void ApplyRequestedLevel();
    void Resample();
    ULONG FindPitchLag(ULONG start) const;
    void TimeScale();
    ULONG TakeOutput(ULONG frames);
    // Drops the first k queued outputs.
    void DropOutput(ULONG k);

    SHORT* m_pWork = nullptr;
    SHORT* m_apInput[kMaxChannels] = {};  // points past the two guard samples
    SHORT* m_apResampled[kMaxChannels] = {};
    SHORT* m_apOutput[kMaxChannels] = {};
    ULONG m_nChannels = 0;
    ULONG m_nBlock = 0;
    ULONG m_nResampledLength = 0;
    ULONG m_nOutputLength = 0;  // the most the output queue holds
    ULONG m_nOutputSpace = 0;   // the room it slides along
    ULONG m_nOutputHead = 0;    // where it starts in that room
    ULONG m_nWorkLength = 0;
    LONG m_nPhase = 0;
    ULONG m_nInputCount = 0;
    ULONG m_nResampledCount = 0;
    ULONG m_nOutputCount = 0;
    LONG m_nCurrentLevel = 0;
    LONG m_nRequestedLevel = 0;
    ULONG m_nStep = 65536;
    ULONG m_nTimeFactor = 32768;
    ULONG m_nMinLag = 0;
    ULONG m_nMaxLag = 0;
    ULONG m_nSegment = 0;
    ULONG m_nLastLag = 0;
    ULONG m_nStraight = 0;
    IEffectContext* m_pFilter;
    ULONG m_bSetUp = 0;
};

// A new engine for the filter (may be null), not yet set up; null when it cannot be allocated.
CKeyShift* CreateKeyShift(IEffectContext* filter);
