// CVsBassHarmonics: the side stage that adds synthetic harmonics of the low band (odd powers
// of the band below 250 Hz and even powers of it 90 samples earlier) and a lift of the band
// 100..800 Hz to the two outputs of a virtual surround core.
#pragma once

#include <ntdef.h>

#include "driver/fx/virtualizers/surround/VsIirSection.h"
#include "driver/fx/virtualizers/surround/VsLimiter.h"

class CVsBassHarmonics {
public:
    static constexpr ULONG kStamp = 0x30003000;
    static constexpr ULONG kBlock = 512;
    static constexpr ULONG kLag = 90;

    // Clears the stage and sets its modes; the gains are held to 0..2. Scale flag 1: full scale
    // 8388608, else 32768.
    void Init(LONG scale24, LONG limiter, float gainLeft, float gainRight);
    // The gains as the engine takes them at every call.
    void SetGains(float left, float right) {
        m_afGain[0] = left;
        m_afGain[1] = right;
    }
    // One block from the input buffers into the output buffers.
    void Process();

    float* Input(ULONG ear) { return m_afInput[ear & 1]; }
    const float* Output(ULONG ear) const { return m_afOutput[ear & 1]; }
    float FullScale() const { return m_fFullScale; }
    bool IsInitialised() const { return m_nStamp == kStamp; }

private:
    ULONG m_nStamp;
    LONG m_bScale24;
    LONG m_bLimiter;
    float m_afGain[2];
    float m_fFullScale;
    float m_afHistory[2][kLag];
    VsIirState m_aLowPass4[2];
    VsIirState m_aHighPass[2];
    VsIirState m_aLowPass[2];
    VsIirState m_aDc[2];
    CVsLimiter m_Limiter;
    float m_afInput[2][kBlock];
    float m_afBand[kBlock];
    float m_afLow[kLag + kBlock];
    float m_afLimiterIn[2][kBlock + CVsLimiter::kLookAhead];
    float m_afOutput[2][kBlock];
};
