/*
 * Brightens the first one or two channels by adding harmonics and a boosted high shelf to the dry
 * signal, and only delays further input channels so that they stay in step. The harmonics come
 * from band-passing the input, rectifying it and high-passing the result. Construction and Init
 * both run Configure and then Reset, which frees and rebuilds every filter and delay line for the
 * current rate, whereas SetLevel changes only the gains and the shelf. Reset sets m_bOk once
 * everything is built; until then, ProcessBlock copies its input through unchanged.
 */
#include "driver/fx/engines/enhance/AudioBrilliant.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/LinearPhaseIIR.h"
#include "driver/fx/engines/primitives/SimpleSampleDelay.h"

namespace {

using engine_constants::kPi;
constexpr INT kOverlap = 64;
// Below this rate Reset builds no filters or delay lines, and ProcessBlock copies the channels.
constexpr INT kLowestRate = 32000;

// Each row must keep highB0 = (1 - highA1) / 2, which gives the high-pass a gain of 1 at half the
// sample rate. At 44100 Hz, for instance, (1 - 0.069568887) / 2 = 0.46521556.
struct BrilliantRow {
    float bandNum[5];
    float bandDen[5];
    float highB0;
    float highA1;
};

// Band-pass (fourth order) and the 12 kHz high-pass (first order) by rate: 32000, 44100, 48000,
// 96000, and 192000 for every other rate.
const BrilliantRow kBrilliantRows[5] = {
    {{0.31178033f, 1e-15f, -0.61105901f, -1e-15f, 0.31178033f},
     {1.0f, -1e-15f, -0.0675498f, 1e-15f, 0.31771627f},
     0.29289323f,
     0.41421357f},
    {{0.19287792f, -0.0092121083f, -0.36261925f, -0.0092121083f, 0.19287792f},
     {1.0f, -1.2433923f, 0.96296889f, -0.59902936f, 0.3506912f},
     0.46521556f,
     0.069568887f},
    {{0.16963324f, -0.011549674f, -0.31259364f, -0.011549674f, 0.16963324f},
     {1.0f, -1.5188876f, 1.2976114f, -0.79104710f, 0.36967155f},
     0.5f,
     0.0f},
    {{0.058966827f, -0.026138762f, -0.065344274f, -0.026138762f, 0.058966827f},
     {1.0f, -2.9961150f, 3.6852694f, -2.2316375f, 0.57366812f},
     0.70710677f,
     -0.41421357f},
    {{0.023318185f, -0.03351127f, 0.020408958f, -0.03351127f, 0.023318185f},
     {1.0f, -3.5919051f, 4.9516721f, -3.1103487f, 0.75286061f},
     0.83408934f,
     -0.66817862f},
};

const BrilliantRow& RowFor(INT rate) {
    switch (rate) {
        case 32000:
            return kBrilliantRows[0];
        case 44100:
            return kBrilliantRows[1];
        case 48000:
            return kBrilliantRows[2];
        case 96000:
            return kBrilliantRows[3];
        default:
            return kBrilliantRows[4];
    }
}

// Taking the absolute value creates the new frequencies: a 7 kHz sine turns into a constant offset
// plus even multiples, beginning at 14 kHz. The high-pass that follows removes the offset.
void Rectify(float* x, INT n) {
    for (INT i = 0; i < n; ++i) {
        x[i] = std::fabs(x[i]);
    }
}

// m_nLevel keeps the caller's raw value, so every formula that uses the level has to pass it
// through here first.
INT ClampLevel(INT level) {
    return level < 0 ? 0 : (level > AUDIOBRILLIANT_MAX_LEVEL ? AUDIOBRILLIANT_MAX_LEVEL : level);
}

}  // namespace

// Designs a first-order shelf by the bilinear transform, with a gain of 0.25 at 0 Hz and 1 at half
// the sample rate; raising the level lowers the corner by 400 Hz a step. Level 5 at 48000 Hz gives
// a corner of 10000 Hz, t = 0.767, a1 = -0.132, b0 = 0.674 and b1 = -0.457, and (b0 + b1) / (1 +
// a1) is again 0.25.
AudioBrilliantShelf DesignAudioBrilliantShelf(INT level, INT rate) {
    const double l = ClampLevel(level);
    const double corner = 12000.0 - l / 10.0 * 4000.0;
    const double w = corner * 2.0 * kPi / (rate > 0 ? rate : 48000);
    const double t = std::tan(w / 2.0);
    const double e = (t - 1.0) / (t + 1.0);
    return {float(corner), float((1.25 - 0.75 * e) / 2.0), float((1.25 * e - 0.75) / 2.0),
            float(e)};
}

CAudioBrilliant::CAudioBrilliant(INT rate, INT block, INT inputChannels, INT outputChannels,
                                 float fullScale)
    : CAudioApp(rate, block, inputChannels, outputChannels, fullScale),
      m_bOk(0),
      m_bFrameOutOfMemory(0),
      m_fHarmonicGain(0.0f),
      m_channel{},
      m_pDelay{},
      m_shelf{},
      m_fShelfGain(0.25f),
      m_fBoostGain(1.0f),
      m_nLevel(5),
      m_bOn(1) {
    // The level's gains first; the setup then designs the shelf for it.
    SetLevel(m_nLevel);
    // Has to follow SetLevel's first call, which finds no filters yet and so only computes gains
    // and coefficients; Reset, run from here, creates the filters and loads the shelf into them.
    Configure(rate, inputChannels, outputChannels, block);
}

CAudioBrilliant::~CAudioBrilliant() {
    FreeParts();
}

// Ends the object's life and returns its own memory, so the object must come from the matching Fx
// allocator and must not be touched after this call.
void CAudioBrilliant::Destroy() {
    this->~CAudioBrilliant();
    FxFree(this);
}

INT CAudioBrilliant::Init(INT rate, INT inputChannels, INT outputChannels, INT block) {
    Configure(rate, inputChannels, outputChannels, block);
    return 1;
}

// The caller's block size is ignored, because the filters and delay lines are sized for
// AUDIOBRILLIANT_BLOCK. The rate and channel counts must be stored before Reset, which reads them
// to decide what to build.
void CAudioBrilliant::Configure(INT rate, INT inputChannels, INT outputChannels, INT block) {
    UNREFERENCED_PARAMETER(block);
    m_nDeviceRate = rate;
    m_nInternalRate = rate;
    m_nInputChannels = inputChannels;
    m_nOutputChannels = outputChannels;
    m_nDataLen = AUDIOBRILLIANT_BLOCK;
    m_bFrameOutOfMemory = Prepare() == E_OUTOFMEMORY ? 1 : 0;
    Reset();
}

// Puts each Channel back to its empty state after freeing it, so that Reset and the destructor can
// both call this without freeing a part twice.
void CAudioBrilliant::FreeParts() {
    for (Channel& ch : m_channel) {
        FxFree(ch.pHarmonic);
        FxFree(ch.pShelf);
        FxDelete(ch.pBandPass);
        FxDelete(ch.pHighPass);
        FxDelete(ch.pShelfFilter);
        FxDelete(ch.pShelfDelay);
        FxDelete(ch.pDryDelay);
        ch = Channel{};
    }
    for (CHistoryBuffer*& d : m_pDelay) {
        FxDelete(d);
    }
}

INT CAudioBrilliant::ProcessedChannels() const {
    return m_nInputChannels >= 2 ? 2 : (m_nInputChannels == 1 ? 1 : 0);
}

// Rebuilds everything from the stored format. Any early return leaves m_bOk at 0 with some parts
// possibly built; they stay owned by the members until the next FreeParts.
void CAudioBrilliant::Reset() {
    m_bOk = 0;
    FreeParts();
    const INT n = AUDIOBRILLIANT_BLOCK;
    if (m_nDeviceRate >= kLowestRate) {
        const BrilliantRow& row = RowFor(m_nDeviceRate);
        // Opposite coefficients of equal size put a zero at 0 Hz, which cancels the offset that
        // rectifying leaves.
        const float highNum[2] = {row.highB0, -row.highB0};
        const float highDen[2] = {1.0f, row.highA1};
        for (INT c = 0; c < ProcessedChannels(); ++c) {
            Channel& ch = m_channel[c];
            ch.pHarmonic = FxAllocFloats(n);
            ch.pShelf = FxAllocFloats(n);
            ch.pBandPass = FxNew<CBlockFilter>(kOverlap);
            ch.pHighPass = FxNew<CBlockFilter>(kOverlap);
            ch.pShelfFilter = FxNew<CBlockFilter>(kOverlap);
            if (ch.pHarmonic == nullptr || ch.pShelf == nullptr || ch.pBandPass == nullptr ||
                ch.pHighPass == nullptr || ch.pShelfFilter == nullptr ||
                !ch.pBandPass->SetCoefficients(row.bandNum, 5, row.bandDen, 5) ||
                !ch.pHighPass->SetCoefficients(highNum, 2, highDen, 2)) {
                return;
            }
            // The harmonics pass through two filters in series, the shelf through one. The dry
            // signal is therefore delayed by the shelf filter's latency first, and their sum by
            // the remainder, so all three paths meet at the same sample.
            const INT latency = ch.pBandPass->Delay() + ch.pHighPass->Delay();
            ch.pDryDelay = FxNew<CHistoryBuffer>(ch.pShelfFilter->Delay(), n);
            ch.pShelfDelay = FxNew<CHistoryBuffer>(latency - ch.pShelfFilter->Delay(), n);
            if (ch.pDryDelay == nullptr || !ch.pDryDelay->IsOk() || ch.pShelfDelay == nullptr ||
                !ch.pShelfDelay->IsOk()) {
                return;
            }
        }
        // These channels have no filters, so AUDIOBRILLIANT_LATENCY must equal the latency summed
        // above for them to stay aligned with the first pair.
        for (INT c = 2; c < m_nInputChannels && c < AUDIOAPP_MAX_CHANNELS; ++c) {
            m_pDelay[c] = FxNew<CHistoryBuffer>(AUDIOBRILLIANT_LATENCY, n);
            if (m_pDelay[c] == nullptr || !m_pDelay[c]->IsOk()) {
                return;
            }
        }
        SetEngineDelay(AUDIOBRILLIANT_LATENCY);
    }
    LoadShelf();
    // The check is skipped at low rates, where no shelf filters exist and it would fail for any
    // processed channel.
    if (m_nDeviceRate >= kLowestRate && !ShelvesReady()) {
        return;
    }
    m_bOk = 1;
    ClearBuffers();
    for (Channel& ch : m_channel) {
        // One pointer is enough to test: a channel that got this far has all of its parts, since a
        // missing one would have returned above.
        if (ch.pBandPass != nullptr) {
            ch.pBandPass->Reset();
            ch.pHighPass->Reset();
            ch.pShelfFilter->Reset();
            ch.pDryDelay->Clear();
            ch.pShelfDelay->Clear();
        }
    }
    for (CHistoryBuffer* d : m_pDelay) {
        if (d != nullptr) {
            d->Clear();
        }
    }
}

// Also clears the shelf filter's history, so each call during playback restarts the shelf path
// while the harmonic path and the delay lines carry on.
void CAudioBrilliant::LoadShelf() {
    m_shelf = DesignAudioBrilliantShelf(m_nLevel, m_nDeviceRate);
    const float num[2] = {m_shelf.b0, m_shelf.b1};
    const float den[2] = {1.0f, m_shelf.a1};
    // A shelf that cannot be rebuilt leaves its filter not ready; the block then goes through
    // unprocessed until a later level or format change builds it.
    for (Channel& ch : m_channel) {
        if (ch.pShelfFilter != nullptr && ch.pShelfFilter->SetCoefficients(num, 2, den, 2)) {
            ch.pShelfFilter->Reset();
        }
    }
}

// Asked again for every block, because a level change can leave a shelf unbuilt after Reset has
// already set m_bOk.
bool CAudioBrilliant::ShelvesReady() const {
    for (INT c = 0; c < ProcessedChannels(); ++c) {
        if (m_channel[c].pShelfFilter == nullptr || !m_channel[c].pShelfFilter->IsReady()) {
            return false;
        }
    }
    return true;
}

// Zero or less turns the effect off. Otherwise the harmonics gain 2 dB and the shelf 1.2 dB per
// level: level 5 gives +2 dB (1.122) and +6 dB (1.995).
void CAudioBrilliant::SetLevel(INT level) {
    m_nLevel = level;
    m_bOn = level > 0 ? 1 : 0;
    if (m_bOn) {
        const INT l = ClampLevel(level);
        m_fHarmonicGain = float(std::pow(10.0, (2.0 * l - 8.0) / 20.0));
        m_fBoostGain = float(std::pow(10.0, 1.2 * l / 20.0));
        LoadShelf();
    } else {
        // The shelf gain can keep its old value, because ProcessBlock leaves the shelf out while
        // m_bOn is 0.
        m_fHarmonicGain = 0.0f;
    }
}

void CAudioBrilliant::Process(float* const* outputs, INT outputCount, float* const* inputs,
                              INT inputCount, INT frames) {
    CAudioApp::Process(outputs, outputCount, inputs, inputCount, frames);
}

// Inputs and outputs must be separate buffers: the high-passed harmonics are written to the
// outputs before the inputs are read for the dry delay.
void CAudioBrilliant::ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                                   INT inputCount, INT blockLength) {
    const INT n = blockLength;
    if (!m_bOk || m_nDeviceRate < kLowestRate || n != AUDIOBRILLIANT_BLOCK || !ShelvesReady()) {
        CopyChannels(outputs, outputCount, inputs, inputCount, n);
        return;
    }
    // Stereo input with a single output falls to 1 here, so only the first channel is processed,
    // through the mono branch.
    const INT channels = ProcessedChannels() < outputCount ? ProcessedChannels() : outputCount;
    // The rectified band's harmonics above 12 kHz; the two channels of a pair share each pass.
    if (channels == 2) {
        Channel& l = m_channel[0];
        Channel& r = m_channel[1];
        CBlockFilter::ProcessReversedPair(*l.pBandPass, l.pHarmonic, inputs[0], *r.pBandPass,
                                          r.pHarmonic, inputs[1], n);
        Rectify(l.pHarmonic, n);
        Rectify(r.pHarmonic, n);
        // The high-passes and the shelves are first-order filters of one overlap: one pass.
        CBlockFilter* const firstOrder[4] = {l.pHighPass, r.pHighPass, l.pShelfFilter,
                                             r.pShelfFilter};
        // The outputs serve as scratch space for the harmonics until the final mix scales them in
        // place.
        float* const to[4] = {outputs[0], outputs[1], l.pShelf, r.pShelf};
        const float* const from[4] = {l.pHarmonic, r.pHarmonic, inputs[0], inputs[1]};
        CBlockFilter::ProcessReversedLanes(firstOrder, to, from, 4, n);
    } else if (channels == 1) {
        Channel& ch = m_channel[0];
        ch.pBandPass->ProcessReversed(ch.pHarmonic, inputs[0], n);
        Rectify(ch.pHarmonic, n);
        ch.pHighPass->ProcessReversed(outputs[0], ch.pHarmonic, n);
        ch.pShelfFilter->ProcessReversed(ch.pShelf, inputs[0], n);
    }
    for (INT c = 0; c < channels; ++c) {
        Channel& ch = m_channel[c];
        const float* x = inputs[c];
        float* out = outputs[c];
        // Shelf path plus the dry signal, both brought to the harmonics' latency.
        float* s = ch.pShelf;
        ch.pDryDelay->Push(x, n);
        const float* d = ch.pDryDelay->Buffer();
        if (m_bOn) {
            for (INT i = 0; i < n; ++i) {
                s[i] = s[i] * m_fBoostGain + d[i];
            }
        } else {
            // When off, the dry signal still goes through both delays, so the latency is the same
            // as when the effect is on.
            memcpy(s, d, SIZE_T(n) * sizeof(float));
        }
        ch.pShelfDelay->Push(s, n);
        const float* delayed = ch.pShelfDelay->Buffer();
        for (INT i = 0; i < n; ++i) {
            out[i] = m_fHarmonicGain * out[i] + delayed[i];
        }
    }
    for (INT c = 2; c < outputCount && c < inputCount; ++c) {
        if (m_pDelay[c] != nullptr) {
            m_pDelay[c]->Push(inputs[c], n);
            memcpy(outputs[c], m_pDelay[c]->Buffer(), SIZE_T(n) * sizeof(float));
        }
    }
}
