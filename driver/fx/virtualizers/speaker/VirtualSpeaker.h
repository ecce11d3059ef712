// CVirtualSpeaker: fits the render chain's speaker output to where the user's speakers really
// stand. Every channel is split at a crossover by a complementary allpass pair; the low band
// goes to the LFE channel (or, without an LFE output, into the bass-capable speakers), each
// channel's default direction is re-panned onto the two real speakers around it, and nearer
// speakers are delayed and attenuated so that all arrive together.
//
// Main channels by layout count N (chain channel numbers): 2: 0, 1; 4: 0..3; 5: 0..4;
// 7: 0..4, 6, 7. The extra channel is the LFE, chain channel 5. Settings come from the
// parameter block's virtual-speaker group through its dirty mask.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CEffectParamBlock;
class CAllpassSection;

class CVirtualSpeaker : public CAlignedNew {
public:
    static constexpr ULONG kMaxFrames = 128;
    static constexpr ULONG kMaxMain = 7;
    static constexpr ULONG kExtra = 7;  // index of the extra channel in the 8-entry arrays

    // The chain passes crossover 100 Hz, its internal rate, the block's two stored option
    // words as the full-band and recombine switches, and pan law 1 (arc-cosine; 0 linear).
    CVirtualSpeaker(CEffectParamBlock* params, ULONG layoutCount, LONG hasLfe, float crossover,
                    float rate, LONG fullBand, LONG recombine, LONG panLaw);
    ~CVirtualSpeaker() { Release(); }

    // 1 when ready (or already ready); 0 for a layout count other than 2, 4, 5, 7, a rate
    // outside 8000..192000 Hz or an exhausted pool, with everything released. Applies every
    // settings group but the positions.
    int Init();
    // In place on the chain's channel pointers, at most kMaxFrames frames (0 and nothing done
    // for a longer block or before Init). Takes the dirty settings first.
    int Process(float* const* channels, ULONG frames);
    void Release();

    // Settings, as the dirty mask brings them (bits of the virtual-speaker mask, applied in
    // ascending order, so delays given in the same pass as positions win).
    void ApplySettings(ULONG mask);
    // Speaker positions in metres, x to the right and y to the front; entry 7 is the LFE,
    // whose distance is x[7]. Refused (nothing changes) when any value is not finite, or a
    // speaker sits at the listener.
    int SetPositionsXY(const float* x, const float* y);
    // Distances (metres) and azimuths (degrees), entry 7 the LFE. Refused when any value is
    // not finite, the distances spread more than 6.86 m (the 20 ms line at 343 m/s) or the
    // nearest is at 0.
    int SetPositions(const float* distances, const float* azimuths);
    // Delays in milliseconds of the centre, the surround pair and the back pair; every output
    // gain goes back to 1 and panning stays off until positions are applied again. Refused
    // when a delay the layout uses lies outside 0..20 ms.
    int SetDelays(LONG centreMs, LONG surroundMs, LONG backMs);

    ULONG MainChannels() const { return m_nMain; }
    ULONG DelayLength() const { return m_nDelayLength; }
    // Samples channel i reads behind the write position.
    ULONG DelayOf(ULONG i) const;
    float DistanceRatio(ULONG i) const { return m_afRatio[i]; }
    float OutputGain(ULONG i) const { return m_afOutGain[i]; }
    float ExtraOutputGain() const { return m_fExtraOutGain; }
    float Azimuth(ULONG i) const { return m_afAzimuth[i]; }
    float Distance(ULONG i) const { return m_afDistance[i]; }
    float WetGain() const { return m_fWet; }
    float Crossover() const { return m_fCrossover; }
    bool IsAllAtDefault() const { return m_bAllDefault != 0; }
    bool IsBassCapable(ULONG i) const { return m_abBass[i] != 0; }
    ULONG LowerSpeaker(ULONG i) const { return m_anLower[i]; }
    ULONG UpperSpeaker(ULONG i) const { return m_anUpper[i]; }
    float LowerGain(ULONG i) const { return m_afLowerGain[i]; }
    float UpperGain(ULONG i) const { return m_afUpperGain[i]; }

private:
    void BuildPanTable();
    void Render(float* const* main, float* extra, ULONG frames);

    CEffectParamBlock* m_pParams;
    LONG m_bEffect;
    LONG m_bDistance;
    LONG m_bFullBand;
    LONG m_bRecombine;
    ULONG m_nMain;
    float m_afDefaultAzimuth[kMaxMain];
    float m_afAzimuth[kMaxMain + 1];
    float m_afDistance[kMaxMain + 1];
    CAllpassSection* m_apSection[kMaxMain + 1];
    LONG m_nPanLaw;
    LONG m_bNoLfeOutput;
    LONG m_abBass[kMaxMain];
    LONG m_bExtra;
    float* m_apHigh[kMaxMain + 1];
    float* m_apLow[kMaxMain + 1];
    float* m_apDelay[kMaxMain];
    ULONG m_nDelayLength;
    ULONG m_nWrite;
    ULONG m_anRead[kMaxMain];
    float m_afRatio[kMaxMain];
    float m_fExtraRatio;
    float m_afChannelGain[kMaxMain];
    float m_fExtraGain;
    float m_fWet;
    float m_afOutGain[kMaxMain];
    float m_fExtraOutGain;
    ULONG m_anLower[kMaxMain];
    ULONG m_anUpper[kMaxMain];
    float m_afLowerGain[kMaxMain];
    float m_afUpperGain[kMaxMain];
    float m_fCrossover;
    float m_fRate;
    LONG m_bAllDefault;
    LONG m_bInitialised;
};

// A new instance (not yet initialised); null when the pool is exhausted.
CVirtualSpeaker* CreateVirtualSpeaker(CEffectParamBlock* params, ULONG layoutCount, LONG hasLfe,
                                      float crossover, float rate, LONG fullBand, LONG recombine,
                                      LONG panLaw);
