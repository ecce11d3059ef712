// Voroz Evovaru: makes speech stand out. On stereo material the voice in the centre of the mix
// (what the sum explains and the difference does not, below 3400 Hz) is extracted, kept at a
// steady level and mixed back with a voice-band emphasis of the sum; on multichannel material
// the centre channel is emphasised. Optionally a spectral noise suppressor per output channel
// removes stationary noise.
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/EngineInterfaces.h"
#include "driver/fx/engines/primitives/AudioApp.h"

class CIirFilter;
class CSpectralProcessor;

constexpr INT VOICECLARITY_BLOCK = 256;
constexpr INT VOICECLARITY_MAX_LEVEL = 10;

class CVoiceClarity : public CAudioApp, public IVoiceClarity {
public:
    CVoiceClarity(INT rate, INT block, INT inputChannels, INT outputChannels, float fullScale);
    ~CVoiceClarity() override;

    // IVoiceClarity
    INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) override;
    void SetLevel(INT level) override;
    void SetNoiseSuppression(INT level) override;
    INT GetLevel() override { return m_nLevel; }
    INT GetNoiseSuppression() override { return m_nNoiseSuppression; }
    void Process(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                 INT frames) override;
    void Destroy() override;

    // CAudioApp: the block operation and the engine's setup.
    void ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                      INT blockLength) override;
    void Reset() override;

    // Every part was built; an engine that is not complete passes its input through.
    bool IsComplete() const { return m_bOk != 0 && !m_bFrameOutOfMemory; }
    float VoiceGain() const { return m_fCurrentGain; }

private:
    enum Buffer {
        kVoice,
        kSum,
        kDifference,
        kLeftOut,
        kRightOut,
        kEmphasis,
        kDelayLeft,
        kDelayRight,
        kLeftMix,
        kRightMix,
        kDelayRear0,  // the rear pair of four-channel input, aligned with the front
        kDelayRear1,
        kBufferCount
    };

    void Enhance(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount);
    void SuppressNoise(float* const* outputs, INT outputCount, float* const* inputs,
                       INT inputCount);
    void ControlVoiceLevel(const float* sum, const float* voice);
    void DesignEmphasis();
    void FreeParts();
    float* Buf(Buffer b) const { return m_pWorking + SIZE_T(b) * EachChannelSampleCntMax; }

    INT m_bOk;
    INT m_bFrameOutOfMemory;
    float m_fNoiseFloor;
    INT m_nBlockLength;
    INT m_nDirectDelay;
    float* m_pWorking;
    CSpectralProcessor* m_pSuppressor[2];
    CSpectralProcessor* m_pCentre;
    CIirFilter* m_pEmphasisBand;
    CIirFilter* m_pVoiceHighPass;
    CIirFilter* m_pEmphasis[2];
    float m_fEmphasisW[2];
    float m_fEmphasisGainDesign[2];
    float m_fEmphasisQ[2];
    float m_fEmphasisCoeffs[2][6];  // b0, b1, b2, 1, a1, a2
    float m_fSumScale;
    float m_fFoldGain;
    float m_fEmphasisGain;
    float m_fDirectGain;
    float m_fVoiceGain;
    float m_fCentreGain;
    INT m_nMaxLevel;
    INT m_nLevel;
    INT m_bEnhance;
    float m_fUpperLimit;
    float m_fLowerLimit;
    float m_fCurrentGain;
    float m_fStepDown;
    float m_fStepUp;
    float m_fRatioDb;
    float m_fThresholdDb;
    float m_fSumEnergy;
    float m_fVoiceEnergy;
    INT m_nSlowTimeBase;
    INT m_nFastTimeBase;
    INT m_bLevelControl;
    INT m_bSuppress;
    INT m_nNoiseSuppression;
};
