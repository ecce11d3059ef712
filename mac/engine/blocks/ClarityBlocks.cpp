/*
 * Provides two independent blocks. Clarity multiplies packed spectra by a table of gains that is
 * rebuilt from the user settings at initialisation and when they change. ClickSuppressor delays
 * waveform channels by a short fade length, which leaves it old samples to fade out when the
 * channel layout changes. Its Process picks between a plain delay and the fading variant from the
 * stream counters. Both variants refresh the same histories, so either can follow the other, and
 * Initialize must have set the fade length before they run.
 */
#include "mac/engine/blocks/ClarityBlocks.h"

#include <ipp.h>

#include <cmath>

#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/SpectralBlockHelpers.h"
#include "mac/common/SysMem.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP {

namespace clarity_blocks_detail {
using namespace SpectralHelpers;
}  // namespace clarity_blocks_detail

// ---------------------------------------------------------------------------------------------

namespace Clarity {

using namespace clarity_blocks_detail;

// The low cut-off must be above 0 because ComputeGains divides by it and takes logarithms of the
// ratio. Equal cut-offs are accepted.
EErrorHolder UserSettings::Validate(const SBPPersistentSpecs&) const {
    if (!std::isfinite(fLowCutoff) || !std::isfinite(fHighCutoff) || fLowCutoff <= 0.0f ||
        fLowCutoff > fHighCutoff) {
        return Common::NewError("Validate", eResult_InvalidParameter, "Invalid cut-off frequency");
    }
    if (!std::isfinite(fVoiceGain) || !std::isfinite(fHighGain)) {
        return Common::NewError("Validate", eResult_InvalidParameter, "Invalid gain");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 2 || specs.nOutWidth != 2) {
        return LayoutError("Clarity");
    }
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(8, specs.audioSpecs.nBlockFrames);
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatMul(8, specs.audioSpecs.nBlockFrames);
}

// fHighGain is the extra rise in dB reached at the high cut-off. With cut-offs of 1000 and 10000
// Hz and fHighGain = 6, k is 0.3: the curve adds 0 dB at 1000 Hz, 3 dB near 3162 Hz and 6 dB at
// 10000 Hz. Bins outside the band keep gain 1.
void CProcessor::ComputeGains(const UserSettings& u, const SBPAudioSpecs& audio, float* gains) {
    const size_t n = audio.nBlockFrames;
    // Equal cut-offs have no slope: the one bin on that frequency gets the voice gain. In dB the
    // curve is fVoiceGain + 20 k log10(f / fLowCutoff); its gains are capped at +240 dB so that
    // extreme settings give no infinite gain.
    const double k = u.fHighCutoff == u.fLowCutoff
                         ? 0.0
                         : double(u.fHighGain) /
                               (20.0 * std::log10(double(u.fHighCutoff) / double(u.fLowCutoff)));
    for (size_t i = 0; i <= n; ++i) {
        // Bin i of a 2n-point transform: at 48000 Hz and n = 512, bin 1 lies at 46.875 Hz and bin
        // n at 24000 Hz.
        const double f = double(i) * double(audio.uAudioFrequency) / double(2 * n);
        if (double(u.fLowCutoff) <= f && f <= double(u.fHighCutoff)) {
            const double dB =
                double(u.fVoiceGain) + 20.0 * k * std::log10(f / double(u.fLowCutoff));
            gains[i] = LinearFromdBCapped(float(dB));
        } else {
            gains[i] = 1.0f;
        }
    }
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    float* gains = static_cast<float*>(state.pUnitInstance);
    if (gains == nullptr) {
        return;
    }
    const UserSettings* u = SettingsOf<UserSettings>(state);
    const UserSettings defaults{};
    const size_t n = state.audioSpecs.nBlockFrames;
    ComputeGains(u != nullptr ? *u : defaults, state.audioSpecs, gains);
    // Spreads the n + 1 bin gains in place over 2n factors, so that Process can multiply the
    // spectrum float by float. The table must therefore be rebuilt before this runs again.
    SignalPrimitives::Intel::RGainToXGain_I(gains, 2 * n);
}

void CProcessor::Initialize(const SBPStateData& state) const {
    ApplyUserSettings(state);
}

void CProcessor::Process(const SBPCallData& call) const {
    if (TakeChanged(call)) {
        ApplyUserSettings(call);
    }
    const float* gains = static_cast<const float*>(call.pUnitInstance);
    const size_t n = 2 * size_t(call.audioSpecs.nBlockFrames);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    const float g = *call.pGain;
    for (size_t k = 0; k < call.nInChans; ++k) {
        const bool overwrite = call.apBufferStates[k]->TakeFirstWrite();
        MultiplyInto(call.in.apChans[k], gains, call.out.apChans[k], work, n, g, overwrite, false);
    }
}

}  // namespace Clarity

// ---------------------------------------------------------------------------------------------

namespace ClickSuppressor {

using namespace clarity_blocks_detail;

// The fade length that the sizes, the latency and Initialize all rely on. Without static settings
// it is 5 ms, about 240 frames at 48000 Hz, before the limits apply.
size_t CProcessor::GetNumFadeFrames(const SBPUnitSpecs& specs) {
    const StaticSettings* s = GetStaticSettings(specs);
    uint64_t f = 0;
    if (s != nullptr) {
        f = s->fadeTime.GetNumFrames(specs.audioSpecs);
    } else {
        f = uint64_t(float(specs.audioSpecs.uAudioFrequency) * 0.005f);
    }
    return size_t(f < kMinFade ? kMinFade : f > kMaxFade ? kMaxFade : f);
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    const size_t n = specs.audioSpecs.nBlockFrames;
    // A reconfigured block holds a fade-out and a fade-in one after the other, so it needs at
    // least two fade lengths.
    if (n < 32 || n < 2 * GetNumFadeFrames(specs)) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Click suppressor does not support such block size");
    }
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 1 || specs.nOutWidth != 1) {
        return LayoutError("ClickSuppressor");
    }
    return eResult_NoError;
}

// 264 bytes per fade frame are 66 floats: 2 for the two fade curves and 64 for the histories. More
// than 64 slots would not fit.
size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatMul(264, GetNumFadeFrames(specs));
}

size_t CProcessor::GetNumLatencyFrames(const SBPUnitSpecs& specs) const {
    return GetNumFadeFrames(specs);
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    float* block = static_cast<float*>(state.pBlockInstance);
    if (inst == nullptr || block == nullptr) {
        return;
    }
    const size_t f = GetNumFadeFrames(state);
    // The histories belong to the block instance; their places follow it.
    for (size_t s = 0; s < kSlots; ++s)
        inst->apHistories[s] = block + 2 * f + s * f;
    if (inst->nFade == f) {
        return;  // the histories survive
    }
    inst->nFade = f;
    // Clears curves and histories together, so it has to come before the curves are written.
    SysMem::Zero(block, 264 * f);
    // One run of cos^2 gives both curves. The first f values fall from 1 through 0.5 at f / 2
    // towards 0; the next f start at 0 and rise back towards 1.
    for (size_t i = 0; i < 2 * f; ++i) {
        const float c = std::cos(float(i) * 1.5707964f / float(f));
        block[i] = c * c;
    }
    for (size_t s = 0; s < kSlots; ++s) {
        const size_t local = LocalChanFromSysChan(s, state, false);
        inst->anLocal[s] = local < state.nInChans ? int64_t(local) : -1;
    }
}

// Maps each system channel slot to its place in the current layout, or to -1 if the layout lacks
// it. Histories stay with the slot, so they follow a channel whose local index changes.
void CProcessor::RefreshBinding(const SBPCallData& call, UnitInstanceData* inst) {
    size_t values[kSlots];
    if (call.pInBinding != nullptr) {
        call.pInBinding->GetBinding(values);
    } else {
        for (size_t s = 0; s < kSlots; ++s)
            values[s] = LocalChanFromSysChan(s, call, false);
    }
    for (size_t s = 0; s < kSlots; ++s) {
        inst->anLocal[s] = values[s] < call.nInChans ? int64_t(values[s]) : -1;
    }
}

// A pure delay of f frames. With n = 512 and f = 240 the output is the 240 saved frames followed
// by input 0 to 271; input 272 to 511 becomes the new history.
void CProcessor::Process_Standard(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const size_t n = call.audioSpecs.nBlockFrames;
    const size_t f = inst->nFade;
    for (size_t s = 0; s < kSlots; ++s) {
        if (inst->anLocal[s] < 0) {
            continue;
        }
        const size_t o = size_t(inst->anLocal[s]);
        float* h = inst->apHistories[s];
        const float* in = call.in.apChans[o];
        float* out = call.out.apChans[o];
        const bool overwrite = call.apBufferStates[o]->TakeFirstWrite();
        WriteChannel(out, h, f, 1.0f, overwrite);
        WriteChannel(out + f, in, n - f, 1.0f, overwrite);
        ippsCopy_32f(in + n - f, h, int(f));
    }
}

// Keeps the same delay but fades the old samples out to silence and the new input in from silence.
// With n = 512 and f = 240, output 0 to 239 is the fading history, 240 to 479 the rising input,
// and 480 to 511 is input 240 to 271 unchanged. A standard block can follow without a jump.
void CProcessor::Process_Reconfigured(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const float* fadeOut = static_cast<const float*>(call.pBlockInstance);
    const size_t n = call.audioSpecs.nBlockFrames;
    const size_t f = inst->nFade;
    const float* fadeIn = fadeOut + f;
    for (size_t s = 0; s < kSlots; ++s) {
        float* h = inst->apHistories[s];
        if (inst->anLocal[s] < 0) {
            ippsZero_32f(h, int(f));  // a channel that left starts silent when it returns
            continue;
        }
        const size_t o = size_t(inst->anLocal[s]);
        const float* in = call.in.apChans[o];
        float* out = call.out.apChans[o];
        if (call.apBufferStates[o]->TakeFirstWrite()) {
            ippsMul_32f(h, fadeOut, out, int(f));
            ippsMul_32f(in, fadeIn, out + f, int(f));
            ippsCopy_32f(in + f, out + 2 * f, int(n - 2 * f));
        } else {
            ippsAddProduct_32f(h, fadeOut, out, int(f));
            ippsAddProduct_32f(in, fadeIn, out + f, int(f));
            ippsAdd_32f_I(in + f, out + 2 * f, int(n - 2 * f));
        }
        ippsCopy_32f(in + n - f, h, int(f));
    }
}

void CProcessor::Process(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    if (inst == nullptr || inst->nFade == 0) {
        return;
    }
    const StreamCounters* c = call.pStreamCounters;
    // Equal counters mark the block where the layout changed. The binding is refreshed even at
    // block 0, but nothing has played before it, so there is nothing to fade out and the plain
    // delay is used.
    if (c != nullptr && c->nBlocks == c->nBlocksAtChange) {
        RefreshBinding(call, inst);
        if (c->nBlocks != 0) {
            Process_Reconfigured(call);
            return;
        }
    }
    Process_Standard(call);
}

}  // namespace ClickSuppressor
}  // namespace HalvionQRT2::SBP
