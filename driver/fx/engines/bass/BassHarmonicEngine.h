// Virtual Bass mode 0: the time-domain harmonic generator on the block frame. Every channel is
// delayed by the generator's latency; channel 0's generator makes the bass that goes onto the
// front pair.
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/AudioApp.h"

class CBassHarmonicGenerator;
class CHistoryBuffer;

constexpr INT BASS_ENGINE_BLOCK = 256;

class CBassHarmonicEngine : public CAudioApp {
public:
    CBassHarmonicEngine(INT rate, INT block, INT inputChannels, INT outputChannels,
                        float fullScale);
    ~CBassHarmonicEngine() override;

    INT Init(INT rate, INT inputChannels, INT outputChannels, INT block);
    // A level on the object's scale: the output factor is level / 10.
    void SetLevel(float level);
    void SetCutoff(INT cutoff);
    // 0 is taken as 1.0.
    void SetMixGain(float gain) { m_fMixGain = gain != 0.0f ? gain : 1.0f; }

    void ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                      INT blockLength) override;
    void Reset() override;

    bool IsComplete() const { return m_bOk != 0 && !m_bFrameOutOfMemory; }
    INT Latency() const;
    float MixGain() const { return m_fMixGain; }
    INT Cutoff() const { return m_nCutoff; }

private:
    void FreeParts();
    bool BuildDelayLines(INT latency);
    bool PartsComplete() const;

    float m_fMixGain;
    float m_fLevel;
    INT m_nCutoff;
    float* m_pMono;  // two blocks: the mono mix and the bass
    CHistoryBuffer* m_pDelay[AUDIOAPP_MAX_CHANNELS];
    CBassHarmonicGenerator* m_pGenerator[AUDIOAPP_MAX_CHANNELS];
    INT m_nExtraDelay;
    INT m_bOk;
    INT m_bFrameOutOfMemory;
};
