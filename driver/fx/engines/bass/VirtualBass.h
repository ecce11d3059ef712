// Virtual Bass: makes low bass audible on headphones that cannot reproduce it by adding
// harmonics of the content below a cut-off to the delayed signal. The object holds both
// engines; the mode picks the one that runs (0 time-domain, 1 spectral, any other none).
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/EngineInterfaces.h"

class CBassHarmonicEngine;
class CBassSpectralEngine;

class CVirtualBass : public IVirtualBass {
public:
    // Mode 0, level 5, cut-off 150 Hz; both engines are built for the rate and take the level
    // and the cut-off, so what the getters report is what runs.
    CVirtualBass(INT rate, INT channels);
    ~CVirtualBass();

    CVirtualBass(const CVirtualBass&) = delete;
    CVirtualBass& operator=(const CVirtualBass&) = delete;

    INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) override;
    void SetMode(INT mode) override { m_nMode = mode; }
    void SetLevel(INT level) override;
    void SetFrequency(INT cutoff) override;
    void SetLevelF(float level) override;
    void SetMixGain(float gain) override;
    INT GetMode() override { return m_nMode; }
    INT GetLevel() override { return m_nLevel; }
    INT GetFrequency() override { return m_nCutoff; }
    float GetLevelF() override { return m_fLevel; }
    void Process(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                 INT frames) override;
    void Destroy() override;

    // Both engines exist and are complete.
    bool IsComplete() const;
    CBassHarmonicEngine* HarmonicEngine() const { return m_pHarmonic; }
    CBassSpectralEngine* SpectralEngine() const { return m_pSpectral; }

private:
    INT m_nMode;
    INT m_nLevel;
    INT m_nCutoff;
    float m_fLevel;
    CBassHarmonicEngine* m_pHarmonic;
    CBassSpectralEngine* m_pSpectral;
};
