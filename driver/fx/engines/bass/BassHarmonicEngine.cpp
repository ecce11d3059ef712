/*
 * Adds generated bass to the signal while keeping the dry channels in step with it. Init picks the
 * internal rate and band split, prepares the block frame and calls Reset, which builds the
 * generators, the delay lines and the scratch blocks. m_bOk is set once all of these exist; until
 * then ProcessBlock copies input to output. A cut-off change can alter the generator's latency, so
 * SetCutoff also refits the delay lines and, with a band split, the frame's own delay.
 */
#include "driver/fx/engines/bass/BassHarmonicEngine.h"

#include <cstring>

#include "driver/fx/engines/bass/BassHarmonicGenerator.h"
#include "driver/fx/engines/bass/BassHarmonicRows.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/SimpleSampleDelay.h"

CBassHarmonicEngine::CBassHarmonicEngine(INT rate, INT block, INT inputChannels, INT outputChannels,
                                         float fullScale)
    : CAudioApp(rate, block, inputChannels, outputChannels, fullScale),
      m_fMixGain(2.0f),
      m_fLevel(0.5f),
      m_nCutoff(200),
      m_pMono(nullptr),
      m_pDelay{},
      m_pGenerator{},
      m_nExtraDelay(0),
      m_bOk(0),
      m_bFrameOutOfMemory(0) {
    // Init and the Reset inside it read the cut-off and level, so the initialisers above must
    // already have set them.
    Init(rate, inputChannels, outputChannels, block);
}

CBassHarmonicEngine::~CBassHarmonicEngine() {
    FreeParts();
}

void CBassHarmonicEngine::FreeParts() {
    // Covers every slot and not just m_nInputChannels, because Init stores the new channel count
    // before the old parts are freed.
    for (INT c = 0; c < AUDIOAPP_MAX_CHANNELS; ++c) {
        FxDelete(m_pDelay[c]);
        FxDelete(m_pGenerator[c]);
    }
    FxFree(m_pMono);
    m_pMono = nullptr;
}

INT CBassHarmonicEngine::Init(INT rate, INT inputChannels, INT outputChannels, INT block) {
    UNREFERENCED_PARAMETER(block);
    m_nDeviceRate = rate;
    m_nInputChannels = inputChannels;
    m_nOutputChannels = outputChannels;
    m_nFilterOption = 1;
    m_bBandSplit = 0;
    m_nEngineDelay = 0;
    switch (rate) {
        case 8000:
        case 16000:
            // Up to 32000 Hz with the plain filters: no added delay.
            m_nInternalRate = 32000;
            m_nFilterOption = 0;
            break;
        case 11025:
        case 22050:
            m_nInternalRate = 44100;
            m_nFilterOption = 0;
            break;
        case 96000:
        case 192000:
        case 88200:
        case 176400: {
            // The generator runs on the band below the base rate's Nyquist frequency; the band
            // above goes around it, delayed by the generator's latency.
            m_nInternalRate = rate % 44100 == 0 ? 44100 : 48000;
            m_bBandSplit = 1;
            const BassHarmonicRow* row = BassHarmonicRowFor(m_nCutoff, m_nInternalRate);
            m_nEngineDelay = row != nullptr ? row->nLatency : 0;
            break;
        }
        default:
            m_nInternalRate = rate;
            break;
    }
    m_nExtraDelay = m_nEngineDelay;
    m_nDataLen = BASS_ENGINE_BLOCK;
    // Kept apart from m_bOk, which Reset rewrites on the next line; IsComplete needs both to be
    // good.
    m_bFrameOutOfMemory = Prepare() == E_OUTOFMEMORY ? 1 : 0;
    Reset();
    // Returned whatever happened above; a failure shows in IsComplete.
    return 1;
}

INT CBassHarmonicEngine::Latency() const {
    return m_pGenerator[0] != nullptr ? m_pGenerator[0]->Latency() : 0;
}

bool CBassHarmonicEngine::PartsComplete() const {
    if (m_pMono == nullptr) {
        return false;
    }
    for (INT c = 0; c < m_nInputChannels && c < AUDIOAPP_MAX_CHANNELS; ++c) {
        if (m_pGenerator[c] == nullptr || !m_pGenerator[c]->IsOk() || m_pDelay[c] == nullptr ||
            !m_pDelay[c]->IsOk()) {
            return false;
        }
    }
    // Without this test, zero channels would skip the loop and count as complete.
    return m_nInputChannels >= 1;
}

// Replaces the lines one by one. After a failure the later channels may still hold lines of the
// old delay, so the callers leave m_bOk at 0.
bool CBassHarmonicEngine::BuildDelayLines(INT latency) {
    for (INT c = 0; c < m_nInputChannels && c < AUDIOAPP_MAX_CHANNELS; ++c) {
        FxDelete(m_pDelay[c]);
        m_pDelay[c] = FxNew<CHistoryBuffer>(latency, BASS_ENGINE_BLOCK);
        if (m_pDelay[c] == nullptr || !m_pDelay[c]->IsOk()) {
            return false;
        }
    }
    return true;
}

void CBassHarmonicEngine::Reset() {
    // Cleared first, so that each early return below leaves the engine passing the signal through.
    m_bOk = 0;
    FreeParts();
    if (m_nInputChannels < 1 || m_nInputChannels > AUDIOAPP_MAX_CHANNELS) {
        return;
    }
    for (INT c = 0; c < m_nInputChannels; ++c) {
        m_pGenerator[c] =
            FxNew<CBassHarmonicGenerator>(m_nInternalRate, m_fFullScale, BASS_ENGINE_BLOCK);
        if (m_pGenerator[c] == nullptr || !m_pGenerator[c]->IsOk()) {
            return;
        }
        // A new generator starts with its own defaults, so the stored settings are applied again.
        // The cut-off must come before BuildDelayLines, since it determines Latency().
        m_pGenerator[c]->SetCutoff(m_nCutoff);
        m_pGenerator[c]->SetOutputFactor(m_fLevel * 0.1f);
    }
    m_pMono = FxAllocFloats(2 * SIZE_T(BASS_ENGINE_BLOCK));
    if (m_pMono == nullptr || !BuildDelayLines(Latency())) {
        return;
    }
    ClearBuffers();
    m_bOk = 1;
}

// The level is stored as well as passed on, so a later Reset can reapply it. A level of 0.5 gives
// an output factor of 0.05.
void CBassHarmonicEngine::SetLevel(float level) {
    m_fLevel = level;
    for (CBassHarmonicGenerator* g : m_pGenerator) {
        if (g != nullptr) {
            g->SetOutputFactor(level * 0.1f);
        }
    }
}

void CBassHarmonicEngine::SetCutoff(INT cutoff) {
    // Stored even when no generator exists yet; the next Reset picks it up.
    m_nCutoff = cutoff;
    if (m_pGenerator[0] == nullptr) {
        return;
    }
    for (CBassHarmonicGenerator* g : m_pGenerator) {
        if (g != nullptr) {
            g->SetCutoff(cutoff);
        }
    }
    // The dry path follows the generator's new latency. Without its delay lines the engine
    // passes the signal through until the next cut-off change or format change builds them.
    const INT latency = Latency();
    // When the latency is unchanged the lines stay as they are, and the dry signal runs on without
    // a gap.
    if (m_pDelay[0] == nullptr || m_pDelay[0]->Delay() != latency) {
        m_bOk = BuildDelayLines(latency) && PartsComplete() ? 1 : 0;
    }
    m_nExtraDelay = latency;
    // The high band goes around the generator, so its delay has to follow the same latency.
    if (m_bBandSplit && !SetEngineDelay(latency)) {
        // The frame could not rebuild its high-band delay lines: it passes the signal through
        // until the next format change.
        m_bFrameOutOfMemory = 1;
    }
}

void CBassHarmonicEngine::ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                                       INT inputCount, INT blockLength) {
    // Only full blocks of BASS_ENGINE_BLOCK samples are processed; other lengths are copied
    // through undelayed.
    const INT n = blockLength;
    if (!m_bOk || n != BASS_ENGINE_BLOCK) {
        CopyChannels(outputs, outputCount, inputs, inputCount, n);
        return;
    }
    // The bass first: in-place callers lose their inputs to the dry copies below.
    float* mono = m_pMono;
    float* bass = m_pMono + BASS_ENGINE_BLOCK;
    float mix = 1.0f;
    bool haveBass = true;
    switch (inputCount) {
        case 1:
            m_pGenerator[0]->Generate(bass, inputs[0], nullptr, n);
            break;
        case 2:
            m_pGenerator[0]->Generate(bass, inputs[0], inputs[1], n);
            break;
        case 4:
        case 6:
        case 8:
            for (INT i = 0; i < n; ++i) {
                float s = 0.0f;
                for (INT c = 0; c < inputCount; ++c) {
                    s += inputs[c][i];
                }
                // Four channels at 0.25 each sum to 1.0 and give 0.5 here. m_fMixGain is applied
                // later, when the bass is mixed in.
                mono[i] = 0.5f * s;
            }
            m_pGenerator[0]->Generate(bass, mono, nullptr, n);
            mix = m_fMixGain;
            break;
        default:
            // Other channel counts get no bass, but are still delayed below.
            haveBass = false;
            break;
    }
    for (INT c = 0; c < inputCount && c < AUDIOAPP_MAX_CHANNELS; ++c) {
        // Pushed even for a channel without an output, so each input's line stays current. The
        // input is taken in before the copy may overwrite it.
        m_pDelay[c]->Push(inputs[c], n);
        if (c < outputCount) {
            memcpy(outputs[c], m_pDelay[c]->Buffer(), SIZE_T(n) * sizeof(float));
        }
    }
    if (haveBass) {
        // Limited by both counts: six inputs and two outputs get bass on both outputs, a single
        // input on the first only.
        for (INT c = 0; c < 2 && c < outputCount && c < inputCount; ++c) {
            MultiplyAdd(bass, outputs[c], mix, outputs[c], n);
        }
    }
}
