// Adaptive Volume: a look-ahead automatic gain control driven by loudness measures (K-weighted
// momentary, short-term and gated integrated loudness). Quiet passages are raised towards the
// target, sudden loud passages pulled down quickly, and steady material classed as music by
// the low-energy ratio of four bands is not raised: its boost is held, then returned to 0 dB.
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/EngineInterfaces.h"
#include "driver/fx/engines/enhance/LoudnessRoutines.h"
#include "driver/fx/engines/primitives/AudioApp.h"

constexpr INT ADAPTIVEVOLUME_BLOCK = 256;

class CAdaptiveVolume : public CAudioApp, public IAdaptiveVolume {
public:
    CAdaptiveVolume(INT rate, INT block, INT inputChannels, INT outputChannels, float fullScale);
    ~CAdaptiveVolume() override;

    // IAdaptiveVolume
    INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) override;
    // Level 0..100 (clamped) sets the target offset T = 0.2 x level - 37 dB.
    void SetLevel(float level) override;
    void SetMode(INT mode) override { m_nMode = mode; }
    float GetLevel() override { return (m_fTarget + 37.0f) * 100.0f / 20.0f; }
    INT GetMode() override { return m_nMode; }
    void Process(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                 INT frames) override;
    void Destroy() override;

    // CAudioApp: the block operation and the analysis reset.
    void ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                      INT blockLength) override;
    void Reset() override;

    bool IsComplete() const { return m_bReady != 0 && !m_bFrameOutOfMemory; }
    // The look-ahead of the analysis (3 frames), in samples.
    INT Delay() const { return 3 * m_nFrameLength; }
    INT FrameLength() const { return m_nFrameLength; }
    float CurrentGainDb() const { return m_fGainDb; }
    float IntegratedLoudness() const;
    INT MusicFrames() const { return m_nMusicFrames; }
    INT OnsetFrames() const { return m_nOnsetFrames; }

private:
    enum History {
        kMeanSquare,
        kLevel,
        kHeldLevel,
        kMomentaryMs,
        kMomentary,
        kMomentarySlope,
        kHeldMomentarySlope,
        kShortTerm,
        kShortTermSlope,
        kIntegrated,
        kLowEnergyRatio,
        kBand1,
        kBand2,
        kBand3,
        kBand4,
        kHistoryCount
    };
    enum Ramp { kUp6, kDown6, kUp3, kDown3, kRampCount };
    struct Biquad {
        BiquadCoeffs c;
        float s0, s1;
    };

    bool Setup(INT rate);
    void FreeAnalysis();
    void SampleLoop(float* const* channels, INT nc, INT n);
    void ProcessFrame();
    void GainStep(float t, float G, INT d);
    float LowEnergyRatio(INT band, LONGLONG d, double* mean);
    void RebuildPeakHold();
    float& H(History h, LONGLONG frame) const;
    float MaxOver(History h, LONGLONG from, LONGLONG to) const;

    INT m_bReady;
    INT m_bFrameOutOfMemory;
    INT m_nMode;
    float m_fTarget;

    INT m_nFrameLength;
    INT m_nLookAhead;
    INT m_nMomentaryFrames;
    INT m_nShortTermFrames;
    INT m_nLerFrames;
    INT m_nHistory;
    INT m_nLongest;
    float m_fDecay;

    float* m_pRows;  // 4F rows of 8 slots
    float* m_pMono;  // 4F
    float* m_pBand[4];
    float* m_pHistory[kHistoryCount];
    float* m_pRamp[kRampCount];
    Biquad m_filter[8];

    LONGLONG m_nFrame;  // absolute number of the current frame c
    INT m_nWrite;
    INT m_nRead;
    INT m_nAnalysisStart;
    INT m_nGainStart;
    INT m_nFill;  // samples written since the analysis-frame start
    LONGLONG m_nIntegrationStart;
    LONGLONG m_nIntegrationFloor;
    LONGLONG m_nPeakRose;
    INT m_nMusicFrames;
    INT m_nFallingFrames;
    INT m_nOnsetFrames;
    double m_fDipSum;
    INT m_nDipCount;
    LONGLONG m_nDipFrame;  // -1: none
    float m_fDipLevel;
    float m_fPreOnset;
    INT m_bOnsetReset;
    float m_fGain;
    float m_fGainDb;
};
