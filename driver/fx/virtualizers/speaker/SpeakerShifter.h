// CSpeakerShifter: moves every channel of the render chain's mix to an azimuth of the user's
// choice. Each input is panned with constant-power gains between the two output speakers that
// enclose its azimuth and scaled by its own gain; the LFE keeps its channel, or is folded into
// the front pair when the output has none. A change is crossfaded over the next block.
//
// Inputs in the shifter's numbering: 0 front left, 1 front right, 2 surround left, 3 surround
// right, 4 centre, 5 back left, 6 back right, 7 LFE. Chain channels 0..4 are inputs 0..4,
// chain channels 6 and 7 inputs 5 and 6, chain channel 5 the LFE. Output speaker k goes to
// chain channel k for k < 5 and to k + 1 for speakers 5 and 6.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CSpeakerShifter : public CAlignedNew {
public:
    static constexpr ULONG kMaxFrames = 128;
    static constexpr ULONG kPanned = 7;
    static constexpr ULONG kLfeInput = 7;

    struct PanEntry {
        ULONG nLower;
        ULONG nUpper;
        ULONG nPrevLower;
        ULONG nPrevUpper;
        float fLower;
        float fUpper;
        float fPrevLower;
        float fPrevUpper;
    };

    CSpeakerShifter();
    ~CSpeakerShifter() { FreeBuffers(); }

    // Records the panned input count (mix channels - 1) and the output layout of a speaker
    // configuration code (1, 3 to 7, 19, 20; 2 is taken as 4), and sets every input to go
    // unchanged to the speaker of its own index. Null for a code outside those or a mix
    // count outside 1..8.
    CSpeakerShifter* Init(ULONG mixChannels, LONG speakerCode);
    // The eight 128-float copies; the default input azimuths, LFE gains 1.
    // 0 (nothing kept) when the pool is exhausted.
    int AllocBuffers();
    void FreeBuffers();

    // Input `index` (0..7) to `azimuth` degrees with linear `gain`; the next block crossfades to
    // it. 0 and nothing changed for an index above 7 or a non-finite azimuth or gain.
    int SetChannelAngle(ULONG index, float azimuth, float gain);

    // In place on the chain's eight channel pointers, at most kMaxFrames frames; 0 and nothing
    // touched for a longer block or before AllocBuffers succeeded.
    int Process(float* const* channels, ULONG frames);

    ULONG PannedInputs() const { return m_nPanned; }
    ULONG OutputSpeakers() const { return m_nSpeakers; }
    float SpeakerAzimuth(ULONG k) const { return m_afSpeakerAzimuth[k]; }
    float InputAzimuth(ULONG i) const { return m_afInputAzimuth[i]; }
    const PanEntry& Pan(ULONG i) const { return m_aPan[i]; }
    float LfeGain() const { return m_fLfeGain; }
    bool HasNoLfe() const { return m_bNoLfe != 0; }

private:
    ULONG m_nPanned;
    ULONG m_nSpeakers;
    float m_afSpeakerAzimuth[kPanned];
    float m_afInputAzimuth[kPanned + 1];
    float* m_apInput[kPanned];
    float* m_pLfe;
    float m_fLfeGain;
    float m_fPrevLfeGain;
    PanEntry m_aPan[kPanned];
    LONG m_bNoLfe;
    LONG m_bLfeInput;  // the mix has an LFE channel (chain channel 5)
    volatile LONG m_bChanged;
};

// A shifter for the chain's mix channel count and speaker code, Init run; null when the code
// or count is not one the shifter serves or the pool is exhausted.
CSpeakerShifter* CreateSpeakerShifter(ULONG mixChannels, LONG speakerCode);
