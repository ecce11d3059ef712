// CVsHeadphoneCore: five channels (front left, front right, surround left, surround right,
// centre, the LFE folded into the fronts) convolved with 1024-tap left- and right-ear
// responses by two-partition FFT convolution over the engine's transform, then a small
// ambience network of two shifting delay lines that adds a diffuse tail, and an optional
// limiter. One block of 512 samples per call.
#pragma once

#include <ntdef.h>

#include "driver/fx/virtualizers/surround/VsIirSection.h"
#include "driver/fx/virtualizers/surround/VsLimiter.h"
#include "driver/fx/virtualizers/surround/VsTransform.h"

class CVsHeadphoneCore {
public:
    static constexpr ULONG kStamp = 0x10001000;
    static constexpr ULONG kBlock = 512;
    static constexpr ULONG kConvolved = 5;
    static constexpr ULONG kLine = 2048;
    static constexpr ULONG kSaved = 20;
    static constexpr ULONG kSubBlock = 128;
    // Input buffers.
    enum { kFrontLeft, kFrontRight, kCentre, kLfe, kSurroundLeft, kSurroundRight, kInputs };

    // Clears the core, sets its modes and points its tables at the generated responses.
    // `transform` is the engine's (borrowed).
    void Init(CVsTransform* transform, LONG scale24, LONG limiter);
    void Process();

    float* Input(ULONG i) { return m_afInput[i < kInputs ? i : 0]; }
    const float* Output(ULONG ear) const { return m_afOutput[ear & 1]; }
    // The ear signals of the last block as the convolution left them, before the ambience
    // (for tests and dumps).
    const float* EarSignal(ULONG ear) const { return m_afEar[ear & 1]; }
    bool IsInitialised() const { return m_nStamp == kStamp; }

private:
    void RunAmbience(float* const ear[2], float* const out[2]);

    ULONG m_nStamp;
    LONG m_bScale24;
    LONG m_bLimiter;
    LONG m_nChannels;
    float m_afInput[kInputs][kBlock];
    float m_afPrevious[kConvolved][2 * kVsBins];
    const float* m_apTable[kConvolved][2];
    float m_afAcc[2][2 * kVsBins];
    float m_afOverlap[2][kVsFftSize];
    float m_afLine[2][kLine + kSaved];
    VsIirState m_aFeed[2];
    CVsLimiter m_Limiter;
    float m_afLimiterIn[2][kBlock + CVsLimiter::kLookAhead];
    float m_afOutput[2][kBlock];
    float m_afEar[2][kBlock];
    CVsTransform* m_pTransform;
};
