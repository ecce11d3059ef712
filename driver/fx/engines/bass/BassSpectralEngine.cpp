/*
 * Adds generated bass to delayed copies of the input channels, one hop at a time. Init picks the
 * hop, window and transform from the rate, then has Reset rebuild the generators, the delays and
 * the scratch buffer. Only a Reset that runs to its end sets m_bOk, and until then ProcessBlock
 * hands its block to CopyChannels. A generator and a delay are built for each input channel, but
 * the bass comes from the first generator alone.
 */
#include "driver/fx/engines/bass/BassSpectralEngine.h"

#include <cstring>

#include "driver/fx/engines/bass/BassSpectralGenerator.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/SimpleSampleDelay.h"

CBassSpectralEngine::CBassSpectralEngine(INT rate, INT block, INT inputChannels, INT outputChannels,
                                         float fullScale)
    : CAudioApp(rate, block, inputChannels, outputChannels, fullScale),
      m_fMixGain(2.0f),
      m_pDelay{},
      m_pGenerator{},
      m_pMono(nullptr),
      m_nCutoff(100),
      m_fLevelFactor(1.0f),
      m_nHop(256),
      m_nWindow(512),
      m_nTransform(1024),
      m_bOk(0),
      m_bFrameOutOfMemory(0) {
    // The part pointers must already be null here, because Init reaches FreeParts through Reset
    // before anything has been allocated.
    Init(rate, inputChannels, outputChannels, block);
}

CBassSpectralEngine::~CBassSpectralEngine() {
    FreeParts();
}

// Walks the whole arrays rather than m_nInputChannels entries, since Init stores the new channel
// count before Reset frees the parts built for the old one.
void CBassSpectralEngine::FreeParts() {
    for (INT c = 0; c < AUDIOAPP_MAX_CHANNELS; ++c) {
        FxDelete(m_pDelay[c]);
        FxDelete(m_pGenerator[c]);
    }
    FxFree(m_pMono);
    m_pMono = nullptr;
}

INT CBassSpectralEngine::Init(INT rate, INT inputChannels, INT outputChannels, INT block) {
    UNREFERENCED_PARAMETER(block);
    m_nDeviceRate = rate;
    m_nInputChannels = inputChannels;
    m_nOutputChannels = outputChannels;
    m_nInternalRate = rate;
    m_bBandSplit = 0;
    m_nEngineDelay = 0;
    m_nFilterOption = 1;
    m_nHop = 256;
    m_nWindow = 512;
    m_nTransform = 1024;
    switch (rate) {
        case 8000:
        case 11025:
            m_nHop = 64;
            m_nWindow = 128;
            m_nTransform = 512;
            break;
        case 16000:
        case 22050:
            m_nHop = 128;
            m_nWindow = 256;
            m_nTransform = 512;
            break;
        // 176400 is a multiple of 44100 and runs at 44100 inside; 96000 leaves a remainder of 7800
        // and runs at 48000.
        case 96000:
        case 192000:
        case 88200:
        case 176400:
            // The band above the base rate's Nyquist frequency goes around the engine.
            m_nInternalRate = rate % 44100 == 0 ? 44100 : 48000;
            m_bBandSplit = 1;
            // Equals the one hop, 256 samples here, by which ProcessBlock delays the channels.
            m_nEngineDelay = m_nHop;
            break;
        default:
            break;
    }
    m_nDataLen = m_nHop;
    m_bFrameOutOfMemory = Prepare() == E_OUTOFMEMORY ? 1 : 0;
    Reset();
    // The result is 1 even if an allocation failed; IsComplete is the way to find out.
    return 1;
}

// Reallocates every part instead of only clearing it. m_bOk drops first, so any early return
// leaves the engine off.
void CBassSpectralEngine::Reset() {
    m_bOk = 0;
    FreeParts();
    if (m_nInputChannels < 1 || m_nInputChannels > AUDIOAPP_MAX_CHANNELS) {
        return;
    }
    for (INT c = 0; c < m_nInputChannels; ++c) {
        m_pGenerator[c] = FxNew<CBassSpectralGenerator>(m_nInternalRate, m_nTransform, m_nWindow,
                                                        m_nHop, m_fFullScale);
        m_pDelay[c] = FxNew<CHistoryBuffer>(m_nHop, m_nHop);
        if (m_pGenerator[c] == nullptr || !m_pGenerator[c]->IsOk() || m_pDelay[c] == nullptr ||
            !m_pDelay[c]->IsOk()) {
            return;
        }
        // A new generator starts with its own cut-off and level factor, so the values recorded by
        // the engine are handed over again.
        m_pGenerator[c]->SetCutoff(m_nCutoff);
        m_pGenerator[c]->SetLevelFactor(m_fLevelFactor);
    }
    m_pMono = FxAllocFloats(2 * SIZE_T(m_nHop));
    if (m_pMono == nullptr) {
        return;
    }
    ClearBuffers();
    for (INT c = 0; c < m_nInputChannels; ++c) {
        m_pGenerator[c]->Reset();
    }
    m_bOk = 1;
}

void CBassSpectralEngine::SetLevel(float level) {
    m_fLevelFactor = level * 0.1f;
    for (CBassSpectralGenerator* g : m_pGenerator) {
        if (g != nullptr) {
            g->SetLevelFactor(m_fLevelFactor);
        }
    }
}

void CBassSpectralEngine::SetCutoff(INT cutoff) {
    m_nCutoff = cutoff;
    for (CBassSpectralGenerator* g : m_pGenerator) {
        if (g != nullptr) {
            g->SetCutoff(cutoff);
        }
    }
}

void CBassSpectralEngine::ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                                       INT inputCount, INT blockLength) {
    const INT n = blockLength;
    // The generator reads and writes exactly one hop, and each half of m_pMono holds one hop, so
    // no other length can be processed.
    if (!m_bOk || n != m_nHop) {
        CopyChannels(outputs, outputCount, inputs, inputCount, n);
        return;
    }
    float* mono = m_pMono;
    float* bass = m_pMono + m_nHop;
    float mix = 1.0f;
    bool haveBass = true;
    switch (inputCount) {
        case 1:
            m_pGenerator[0]->Process(bass, inputs[0], nullptr);
            break;
        case 2:
            m_pGenerator[0]->Process(bass, inputs[0], inputs[1]);
            break;
        case 4:
        case 6:
        case 8:
            // The channels are summed and halved: six channels at 0.1 give a mono sample of 0.3.
            for (INT i = 0; i < n; ++i) {
                float s = 0.0f;
                for (INT c = 0; c < inputCount; ++c) {
                    s += inputs[c][i];
                }
                mono[i] = 0.5f * s;
            }
            m_pGenerator[0]->Process(bass, mono, nullptr);
            mix = m_fMixGain;
            break;
        default:
            // Other counts, such as three channels, are still delayed below but get no bass.
            haveBass = false;
            break;
    }
    for (INT c = 0; c < inputCount && c < AUDIOAPP_MAX_CHANNELS; ++c) {
        // Pushed even when the channel has no output, which keeps its history continuous. The bass
        // has been computed by now, so writing an output cannot disturb the generator's input.
        m_pDelay[c]->Push(inputs[c], n);
        if (c < outputCount) {
            memcpy(outputs[c], m_pDelay[c]->Buffer(), SIZE_T(n) * sizeof(float));
        }
    }
    if (haveBass) {
        // The generator lags by w - h, which is one hop as w = 2h, so the bass lines up with the
        // delayed channels.
        for (INT c = 0; c < 2 && c < outputCount && c < inputCount; ++c) {
            MultiplyAdd(bass, outputs[c], mix, outputs[c], n);
        }
    }
}
