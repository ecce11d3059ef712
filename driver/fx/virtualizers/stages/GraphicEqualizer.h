// CGraphicEqualizer: the render chain's ten-band graphic equaliser and the source of the ten
// band levels that the control program shows as a spectrum. Every channel passes ten
// second-order band resonators at octave spacing; with the equaliser on each band's output is
// added back to the channel at its lane gain, and in every case the band outputs feed a peak
// meter whose ten 16.16 dB results go to the parameter block.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CEffectParamBlock;
class IEffectContext;

class CGraphicEqualizer : public CAlignedNew {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kBands = 10;
    static constexpr ULONG kLanes = 12;  // the bands and two spare lanes of the vector core
    static constexpr ULONG kMeterHistory = 20;
    static constexpr ULONG kLfeChannel = 5;

    CGraphicEqualizer();

    // Binds the chain's eight channel pointers (the first `count`, at most 8, are processed),
    // the parameter block, the coefficient set of the processing rate (96000, 192000, or the
    // one for every other rate) and the core (vector 1: four lanes at a time, LFE included;
    // 0: one band at a time, LFE left out). Marks every processed row's gains dirty and
    // clears the resonators.
    void Init(float* const* channels, ULONG count, CEffectParamBlock* params, ULONG rate,
              LONG vector);
    // The filter's form: its parameter block, processing (internal) rate and vector flag.
    void Init(float* const* channels, ULONG count, IEffectContext* filter, LONG vector);
    // Every meter entry and level to -96 dB.
    void Reset();
    // One block of `frames` samples in place on the bound channels.
    void Process(ULONG frames);

    float LaneGain(ULONG ch, ULONG band) const { return m_aafLaneGain[ch][band]; }
    LONG Level(ULONG band) const { return m_anLevel[band]; }
    const float* A1() const { return m_pA1; }
    const float* A2() const { return m_pA2; }
    const float* Scale() const { return m_pScale; }

private:
    void TakeGains();
    void ProcessScalar(ULONG frames, bool equalise, float* peak, ULONG* peakChannel);
    void ProcessVector(ULONG frames, bool equalise, float* peak, ULONG* peakChannel);
    void Meter(bool equalise, float* peak, const ULONG* peakChannel);

    ULONG m_nChannels;
    float m_aafLaneGain[kMaxChannels][kLanes];
    float m_aafZ1[kMaxChannels][kLanes];
    float m_aafZ2[kMaxChannels][kLanes];
    float* m_apChannel[kMaxChannels];
    LONG m_aanHistory[kBands][kMeterHistory];
    LONG m_anLevel[kBands];
    ULONG m_nHistoryPos;
    LONG m_bVector;
    const float* m_pA1;
    const float* m_pA2;
    const float* m_pScale;
    IEffectContext* m_pFilter;
    CEffectParamBlock* m_pParams;
};
