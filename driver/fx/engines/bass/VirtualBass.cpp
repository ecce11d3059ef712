/*
 * Keeps a time-domain and a spectral bass engine side by side and passes audio to the one the mode
 * selects. Settings and Init go to both, so a change of mode finds the other engine already
 * configured. Either pointer may be null after a failed allocation, which is why each use tests it
 * and why IsComplete exists.
 */
#include "driver/fx/engines/bass/VirtualBass.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include "driver/fx/engines/bass/BassHarmonicEngine.h"
#include "driver/fx/engines/bass/BassSpectralEngine.h"
#include "driver/fx/support/FxMemory.h"

namespace {

using engine_constants::kEngineBlock;
using engine_constants::kEngineFullScale;

}  // namespace

CVirtualBass::CVirtualBass(INT rate, INT channels)
    : m_nMode(0),
      m_nLevel(5),
      m_nCutoff(150),
      m_fLevel(0.0f),
      m_pHarmonic(nullptr),
      m_pSpectral(nullptr) {
    m_pHarmonic =
        FxNew<CBassHarmonicEngine>(rate, kEngineBlock, channels, channels, kEngineFullScale);
    m_pSpectral =
        FxNew<CBassSpectralEngine>(rate, kEngineBlock, channels, channels, kEngineFullScale);
    // The render chain pushes a setting only when it differs from what the getters report,
    // so the engines start from the recorded values rather than their own.
    SetLevel(m_nLevel);
    SetFrequency(m_nCutoff);
}

CVirtualBass::~CVirtualBass() {
    FxDelete(m_pHarmonic);
    FxDelete(m_pSpectral);
}

// Runs the destructor by hand and then releases the memory, so the object must come from the
// allocator behind FxFree and must not be touched afterwards.
void CVirtualBass::Destroy() {
    this->~CVirtualBass();
    FxFree(this);
}

bool CVirtualBass::IsComplete() const {
    return m_pHarmonic != nullptr && m_pHarmonic->IsComplete() && m_pSpectral != nullptr &&
           m_pSpectral->IsComplete();
}

// Returns 1 whatever the engines did; IsComplete shows the outcome.
INT CVirtualBass::Init(INT rate, INT inputChannels, INT outputChannels, INT block) {
    if (m_pHarmonic != nullptr) {
        m_pHarmonic->Init(rate, inputChannels, outputChannels, block);
    }
    if (m_pSpectral != nullptr) {
        m_pSpectral->Init(rate, inputChannels, outputChannels, block);
    }
    return 1;
}

void CVirtualBass::SetLevel(INT level) {
    m_nLevel = level;
    if (m_pHarmonic != nullptr) {
        m_pHarmonic->SetLevel(float(level));
    }
    if (m_pSpectral != nullptr) {
        m_pSpectral->SetLevel(float(level));
    }
}

// Recorded apart from the integer level; the engines follow whichever of the two setters ran last.
void CVirtualBass::SetLevelF(float level) {
    m_fLevel = level;
    if (m_pHarmonic != nullptr) {
        m_pHarmonic->SetLevel(level);
    }
    if (m_pSpectral != nullptr) {
        m_pSpectral->SetLevel(level);
    }
}

void CVirtualBass::SetFrequency(INT cutoff) {
    m_nCutoff = cutoff;
    if (m_pHarmonic != nullptr) {
        m_pHarmonic->SetCutoff(cutoff);
    }
    if (m_pSpectral != nullptr) {
        m_pSpectral->SetCutoff(cutoff);
    }
}

// Not recorded here, so it lives only in the engines. The spectral one turns a gain of 0 into 1.
void CVirtualBass::SetMixGain(float gain) {
    if (m_pHarmonic != nullptr) {
        m_pHarmonic->SetMixGain(gain);
    }
    if (m_pSpectral != nullptr) {
        m_pSpectral->SetMixGain(gain);
    }
}

void CVirtualBass::Process(float* const* outputs, INT outputCount, float* const* inputs,
                           INT inputCount, INT frames) {
    // With any other mode, or if the chosen engine is null, the outputs are left unwritten.
    if (m_nMode == 0 && m_pHarmonic != nullptr) {
        m_pHarmonic->Process(outputs, outputCount, inputs, inputCount, frames);
    } else if (m_nMode == 1 && m_pSpectral != nullptr) {
        m_pSpectral->Process(outputs, outputCount, inputs, inputCount, frames);
    }
}
