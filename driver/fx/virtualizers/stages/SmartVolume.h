// CSmartVolume: the render chain's last gain stage, at the output rate. Mode 0 applies the
// user's per-channel gains and pulls a channel down so that its recent peaks stay under the
// parameter block's level ceiling; any other mode levels loudness: a 101-tap loudness
// weighting measures each channel and the gain moves slowly toward the level that brings the
// weighted peaks of the last 200 blocks to the ceiling, falling fast when peaks would pass it.
// Each channel's applied gain and expected output peak are published in the parameter block.
#pragma once

#include <ipp.h>
#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CEffectParamBlock;

class CSmartVolume : public CAlignedNew {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kHistory = 200;
    static constexpr ULONG kShortWindow = 20;
    static constexpr ULONG kTaps = 101;

    // `channels` is capped at kMaxChannels; `capacity` is the longest block Process takes.
    // A vector flag of 1 selects the four-at-a-time loops (same results as the others).
    CSmartVolume(ULONG channels, LONG capacity, CEffectParamBlock* params, LONG vector);
    ~CSmartVolume() { Release(); }

    // Loads the weighting for `rate` and makes the filters and buffers; once per object (a
    // later call answers 1 at once). 0 when the pool is exhausted or a filter cannot be set
    // up; Process then levels on the raw peaks alone.
    int SetSampleRate(ULONG rate);
    // 0 user gains with peak limiting; anything else levelling. The next two blocks complete
    // every change within the block, and the first ignores the weighted measure.
    void SetMode(LONG mode);
    // Channel-count user gains; a negative (or non-finite) gain counts as 0.
    void SetChannelGains(const float* gains);
    // In place on the chain's output channels. 0 and nothing done when `samples` is 0 or
    // above the capacity.
    int Process(float* const* channels, ULONG samples);
    void Release();

    LONG Mode() const { return m_nMode; }
    float AppliedGain(ULONG ch) const { return m_afApplied[ch]; }
    float TargetGain(ULONG ch) const { return m_afTarget[ch]; }
    float ShortPeak(ULONG ch) const { return m_afShortPeak[ch]; }
    const float* Taps() const { return m_afTaps; }
    bool IsReady() const { return m_bInitialised != 0; }

private:
    float Peak(const float* x, ULONG n) const;
    void AnalyseUserGain(ULONG samples);
    void AnalyseLevelling(ULONG samples);
    void Ramp(ULONG ch, ULONG samples);
    // Largest of the newest `count` raw-peak entries ending at the history position.
    float RecentRawPeak(ULONG ch, ULONG count) const;

    CEffectParamBlock* m_pParams;
    ULONG m_nChannels;
    LONG m_nCapacity;
    float* m_apChannel[kMaxChannels];
    float* m_apWork[kMaxChannels];
    float m_afUserGain[kMaxChannels];
    float m_afPrevUserGain[kMaxChannels];
    float m_afApplied[kMaxChannels];
    float m_afTarget[kMaxChannels];
    float m_afLastTarget[kMaxChannels];
    float m_afLongPeak[kMaxChannels];
    float m_afWeightedPeak[kMaxChannels];
    float m_afShortPeak[kMaxChannels];
    float m_aafRawHistory[kMaxChannels][kHistory];
    float m_aafWeightedHistory[kMaxChannels][kHistory];
    IppsFIRState_32f* m_apFir[kMaxChannels];
    float* m_apDelayLine[kMaxChannels];
    Ipp8u* m_apFirMemory[kMaxChannels];
    volatile LONG m_nSettle;
    LONG m_nHistoryPos;
    LONG m_bVector;
    LONG m_bWide;  // with m_bVector: the AVX2 form of the peak (chosen when made)
    volatile LONG m_nMode;
    volatile LONG m_abFast[kMaxChannels];
    volatile LONG m_bGainsChanged;
    LONG m_bInitialised;
    float m_afTaps[kTaps];
};

// A new stage for the chain's output channels and block capacity; null when the pool is
// exhausted.
CSmartVolume* CreateSmartVolume(ULONG channels, LONG capacity, CEffectParamBlock* params,
                                LONG vector);
