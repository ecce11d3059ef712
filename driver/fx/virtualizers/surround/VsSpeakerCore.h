// CVsSpeakerCore: the four corner channels through 32-tap head-related filters into two
// outputs, the far-ear paths delayed by the segment offsets (11 samples for the fronts, 21 for
// the surrounds), then a crosstalk canceller for the two real speakers, the centre added 460
// samples late to match the filters' delay, and an optional limiter. One block of 512 samples
// per call.
#pragma once

#include <ntdef.h>

#include "driver/fx/virtualizers/surround/VsLimiter.h"

class CVsSpeakerCore {
public:
    static constexpr ULONG kStamp = 0x20002000;
    static constexpr ULONG kBlock = 512;
    static constexpr ULONG kTaps = 32;
    static constexpr ULONG kSegment = kBlock + kTaps;  // 544
    static constexpr ULONG kCentreDelay = 460;
    enum { kFrontLeft, kFrontRight, kCentre, kLfe, kSurroundLeft, kSurroundRight, kInputs };

    // Clears the core, sets its modes and copies its filters (the crosstalk pair into the
    // core's own working tables).
    void Init(LONG centreLfe, LONG scale24, LONG crosstalk, LONG limiter);
    void SetSpread(float spread) { m_fSpread = spread; }
    void Process();

    float* Input(ULONG i) { return m_afInput[i < kInputs ? i : 0]; }
    const float* Output(ULONG ear) const { return m_afOutput[ear & 1]; }
    bool IsInitialised() const { return m_nStamp == kStamp; }

    // acc[k + t] += filter[t] x[k] for k < 544, t < 32.
    static void VsConvolve32(const float* x, const float* filter, float* acc);
    // 32-tap FIR over 512 samples with 31 samples of history before them (updated).
    static void VsFir32(const float* in, const float* filter, float* history, float* out, bool add);

private:
    ULONG m_nStamp;
    LONG m_bCentreLfe;
    LONG m_bScale24;
    LONG m_bCrosstalk;
    LONG m_bLimiter;
    float m_fSpread;
    const float* m_apFilter[2][4];  // [output][front left, front right, surround l, surround r]
    LONG m_anHistory[4][kBlock];    // the previous block, truncated toward zero
    float m_afInput[kInputs][kBlock];
    float m_afAcc[2][2 * kBlock];
    float m_afCrosstalkHistory[4][kTaps - 1];
    float m_afCentreDelay[kCentreDelay];
    CVsLimiter m_Limiter;
    float m_afCrosstalk[2][kTaps];  // direct, cross
    float m_afSegment[2 * kBlock];
    float m_afLimiterIn[2][kBlock + CVsLimiter::kLookAhead];
    float m_afOutput[2][kBlock];
};
