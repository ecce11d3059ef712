// Virtual Bass mode 1: the spectral harmonic generator on the block frame. The internal block
// is the generator's hop; every channel is delayed by one hop, and channel 0's generator makes
// the bass that goes onto the front pair.
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/AudioApp.h"

class CBassSpectralGenerator;
class CHistoryBuffer;

class CBassSpectralEngine : public CAudioApp {
public:
    CBassSpectralEngine(INT rate, INT block, INT inputChannels, INT outputChannels,
                        float fullScale);
    ~CBassSpectralEngine() override;

    INT Init(INT rate, INT inputChannels, INT outputChannels, INT block);
    // A level on the object's scale: the level factor is level / 10.
    void SetLevel(float level);
    void SetCutoff(INT cutoff);
    void SetMixGain(float gain) { m_fMixGain = gain != 0.0f ? gain : 1.0f; }

    void ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                      INT blockLength) override;
    void Reset() override;

    bool IsComplete() const { return m_bOk != 0 && !m_bFrameOutOfMemory; }
    INT Hop() const { return m_nHop; }
    INT Transform() const { return m_nTransform; }
    const CBassSpectralGenerator* Generator() const { return m_pGenerator[0]; }

private:
    void FreeParts();

    float m_fMixGain;
    CHistoryBuffer* m_pDelay[AUDIOAPP_MAX_CHANNELS];
    CBassSpectralGenerator* m_pGenerator[AUDIOAPP_MAX_CHANNELS];
    float* m_pMono;  // two hops: the mono mix and the bass
    INT m_nCutoff;
    float m_fLevelFactor;
    INT m_nHop;
    INT m_nWindow;
    INT m_nTransform;
    INT m_bOk;
    INT m_bFrameOutOfMemory;
};
