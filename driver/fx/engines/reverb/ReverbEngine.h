// CReverbEngine: the base of the environmental reverb, a four-line feedback delay network with
// multi-tap early reflections. The base keeps the configuration, the tail countdown and the tap
// placement; CFftReverb adds the delay lines and the signal work. The engine takes its
// parameters as the reverb record (ReverbRecord.h) through SetParameters.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/reverb/ReverbRecord.h"

// Result of Init when a buffer cannot be allocated.
constexpr LONG kReverbEngineNoMemory = 5;

class CReverbEngine : public CAlignedNew {
public:
    static constexpr ULONG kLines = 4;

    CReverbEngine();
    virtual ~CReverbEngine();

    CReverbEngine(const CReverbEngine&) = delete;
    CReverbEngine& operator=(const CReverbEngine&) = delete;

    // The operation table, in order.
    // Stores rate and block, sizes the rings (block x floor(rate / block), about a second),
    // clears positions and seeds the random generator from the system time. 0, or non-zero
    // for a block the rate cannot hold.
    virtual LONG Init(ULONG rate, ULONG block);
    virtual void Free();
    // Consumes the flag bits it handles from *flags and leaves the rest.
    virtual void SetParameters(const ReverbRecord* record, ULONG* flags);
    virtual void Reset();
    // The block step's parts; in the base they do nothing and return 0.
    virtual LONG Input(const float* left, const float* right, BOOL present);
    virtual LONG Mix();
    virtual LONG Feedback();
    virtual LONG LineRead();
    virtual LONG OutputStereo(float* left, float* right);
    virtual LONG Output4(float* frontLeft, float* frontRight, float* rearLeft, float* rearRight);

    // One block: input (null buffers or `present` 0: none), mix and feedback while the tail
    // runs, the four outputs (zero once the tail has run out), line read, taps advance. Returns
    // whether the tail countdown still runs.
    BOOL ProcessBlock(const float* left, const float* right, BOOL present, float* const out[4]);

    ULONG Rate() const { return m_nRate; }
    ULONG BlockLength() const { return m_nBlock; }
    ULONG RingLength() const { return m_nRingLength; }
    ULONG TailBlocks() const { return m_nTailBlocks; }
    ULONG TailCountdown() const { return m_nCountdown; }
    ULONG LastFlags() const { return m_nLastFlags; }

    // Taps, positions in samples.
    struct EarlyTap {
        ULONG nPosition;
        FLOAT fGain;
    };
    struct LateTap {
        ULONG nPosition;
        FLOAT fGain;
    };
    const EarlyTap& LeftTap(ULONG line) const { return m_aLeftTaps[line]; }
    const EarlyTap& RightTap(ULONG line) const { return m_aRightTaps[line]; }
    const LateTap& LateTapOf(ULONG line) const { return m_aLateTaps[line]; }
    ULONG LineReadPosition(ULONG line) const { return m_anLineRead[line]; }
    ULONG LineWritePosition() const { return m_nLineWrite; }
    ULONG RingWritePosition() const { return m_nRingWrite; }

    // Tap spread (pairs per line, samples at 11025 Hz) and line size factors.
    static const ULONG kTapSpread[2 * kLines];
    static const FLOAT kLineSize[kLines];

protected:
    // A fresh jitter in -0.05..0.05 from the run-time's generator.
    static double Jitter();
    // (integer rate / 11025): the spread's scale.
    ULONG SpreadScale() const { return m_nRate / 11025 > 0 ? m_nRate / 11025 : 1; }
    // `position` - `delay` samples, rounded down to a multiple of `align`, modulo `length`.
    static ULONG Behind(ULONG position, double delay, ULONG align, ULONG length);

    ULONG m_nLastFlags;
    ULONG m_nRate;
    ULONG m_nBlock;
    ULONG m_nLines;
    ULONG m_nTailBlocks;
    ULONG m_nCountdown;
    ULONG m_nRingLength;
    ULONG m_nLineLength;
    ULONG m_nRingWrite;
    EarlyTap m_aLeftTaps[kLines];
    EarlyTap m_aRightTaps[kLines];
    LateTap m_aLateTaps[kLines];
    ULONG m_nLineWrite;
    ULONG m_anLineRead[kLines];
    // Set when the tail ran out: the rings then hold old input that the taps must not replay
    // when input resumes.
    BOOL m_bIdle;
};
