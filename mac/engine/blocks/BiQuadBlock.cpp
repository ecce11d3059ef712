/*
 * Filters waveform channels through a cascade of second-order IIR sections using IPP. The static
 * settings fix the number of sections and the form of the user settings, and so decide the size of
 * nearly everything else. UpdateTaps turns the user settings into one set of taps in the block
 * instance, which the channels share; the unit instance holds a separate IPP state for each
 * channel. Initialize builds those states and must precede Process, which later swaps in new taps
 * through ApplyUserSettings when the settings have changed. The functions at the end copy
 * parameter records for clients.
 */
#include "mac/engine/blocks/BiQuadBlock.h"

#include <ipp.h>

#include <cmath>
#include <cstring>

#include "mac/common/SysMem.h"

namespace HalvionQRT2 {

namespace SBP::BiQuad {

namespace {

using SignalPrimitives::BiQuadParameters;
using SignalPrimitives::CBiQuadTaps;

EErrorHolder BiQuadLayoutError() {
    return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                            "Signal layout incompatible with %s block processor", "BiQuad");
}

// NaN or infinity in a tap would enter the recursive delay line and stay there, spoiling later
// blocks too.
bool FiniteTaps(const CBiQuadTaps& t) {
    return std::isfinite(t.b0) && std::isfinite(t.b1) && std::isfinite(t.b2) &&
           std::isfinite(t.a0) && std::isfinite(t.a1) && std::isfinite(t.a2);
}

// Fills a fresh QRTAlloc block with count equal records and reports its length in both sizes. If
// the allocation fails, the outputs keep the null and zeros that InitAllocUserSettings gave them.
template <typename Record>
EErrorHolder AllocDefaults(uint64_t count, const Record& value, void*& settings, size_t& nBytes,
                           size_t& nBaseBytes) {
    const size_t bytes = SatMul(size_t(count), sizeof(Record));
    auto* records = static_cast<Record*>(QRTAlloc(bytes));
    if (records == nullptr) {
        return Common::NewError("InitAllocUserSettings", eResult_OutOfMemory, nullptr);
    }
    for (uint64_t i = 0; i < count; ++i) {
        records[i] = value;
    }
    settings = records;
    nBytes = nBaseBytes = bytes;
    return eResult_NoError;
}

}  // namespace

EErrorHolder StaticSettings::Validate() const {
    // A static record is outside input: the count sizes the settings, the taps and the states.
    if (nBiQuads == 0 || nBiQuads > kMaxBiQuads) {
        return Common::NewError("Validate", eResult_InvalidParameter, "Invalid number of Biquads.");
    }
    if (eTapsMode >= 2) {
        return Common::NewError("Validate", eResult_InvalidParameter, "Invalid bi-quad type.");
    }
    return eResult_NoError;
}

const StaticSettings* CProcessor::GetStatic(const SBPInitSpecs& specs) {
    return specs.pStaticSettings != nullptr ? specs.pStaticSettings->GetSettingsAs<StaticSettings>()
                                            : nullptr;
}

// All bits set means "no such state": a count of 0, one above 1048576, or a refusal by IPP.
// ValidateSpecs tests for that value. The limit also keeps the cast to int in range for callers
// that have not run Validate.
size_t CProcessor::GetStateBytes(uint64_t nBiQuads) {
    int bytes = 0;
    if (nBiQuads == 0 || nBiQuads > (1u << 20) ||
        ippsIIRGetStateSize_BiQuad_32f(int(nBiQuads), &bytes) != ippStsNoErr) {
        return ~size_t(0);
    }
    return size_t(bytes);
}

// The exact length ValidateSettings demands. In parameter mode a record is 20 bytes, so three
// sections need 60; without static settings the length is 0.
size_t CProcessor::GetUserSettingsBytes(const SBPInitSpecs& specs) const {
    const StaticSettings* s = GetStatic(specs);
    if (s == nullptr) {
        return 0;
    }
    return SatMul(size_t(s->nBiQuads),
                  s->eTapsMode == eTapsMode_Taps ? sizeof(CBiQuadTaps) : sizeof(BiQuadParameters));
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStatic(specs);
    if (s == nullptr) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Static settings are mandatory for bi-quads");
    }
    // Checked before the state size is asked for, so a bad count gets its own message rather than
    // the general layout error.
    if (EErrorHolder e = s->Validate()) {
        return e;
    }
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 1 || specs.nOutWidth != 1 ||
        GetStateBytes(s->nBiQuads) == ~size_t(0)) {
        return BiQuadLayoutError();
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                          size_t bytes) const {
    const StaticSettings* s = GetStatic(specs);
    if (s == nullptr) {
        return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                "Static settings are mandatory for bi-quads");
    }
    if (EErrorHolder e = s->Validate()) {
        return e;
    }
    // The size must match exactly, because the loops below index nBiQuads records without another
    // bounds check.
    if (settings == nullptr || bytes != GetUserSettingsBytes(specs)) {
        return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                "Invalid size of %s block processor user settings", "BiQuad");
    }
    if (s->eTapsMode == eTapsMode_Taps) {
        const auto* taps = static_cast<const CBiQuadTaps*>(settings);
        for (uint64_t i = 0; i < s->nBiQuads; ++i) {
            // A zero a0 cannot be normalised, and UpdateTaps also reads a0 == 0 as "section not
            // set yet", so such a record must not get in.
            if (taps[i].a0 == 0.0f || taps[i].b0 == 0.0f || !FiniteTaps(taps[i])) {
                return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                        "Invalid BiQuad taps");
            }
        }
        return eResult_NoError;
    }
    const auto* params = static_cast<const BiQuadParameters*>(settings);
    for (uint64_t i = 0; i < s->nBiQuads; ++i) {
        // Validate designs the taps: a non-finite parameter or tap is refused there.
        if (EErrorHolder e = params[i].Validate(double(specs.audioSpecs.uAudioFrequency))) {
            return e;
        }
        // Looks at the raw fields as well, so a non-finite value is refused even if the designed
        // taps came out finite.
        if (!std::isfinite(params[i].frequency) || !std::isfinite(params[i].width) ||
            !std::isfinite(params[i].gain)) {
            return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                    "BiQuad parameters out of supported range");
        }
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings,
                                               size_t& nBytes, size_t& nBaseBytes) const {
    // Cleared first, so that every error return below leaves a null pointer with zero sizes.
    settings = nullptr;
    nBytes = nBaseBytes = 0;
    const StaticSettings* s = GetStatic(specs);
    if (s == nullptr) {
        return Common::NewError("InitAllocUserSettings", eResult_InvalidParameter,
                                "Static settings are mandatory for bi-quads");
    }
    if (EErrorHolder e = s->Validate()) {
        return e;
    }
    // The default taps give y = x: b0 = a0 = 1 and the other four are 0, so an unconfigured
    // cascade changes nothing.
    if (s->eTapsMode == eTapsMode_Taps) {
        return AllocDefaults(s->nBiQuads, CBiQuadTaps{1, 0, 0, 1, 0, 0}, settings, nBytes,
                             nBaseBytes);
    }
    return AllocDefaults(s->nBiQuads, BiQuadParameters{0, 0.0f, 0.70710677f, 0.0f, 1}, settings,
                         nBytes, nBaseBytes);
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(4, specs.audioSpecs.nBlockFrames);
}

// One leading byte, then an 8-byte handle and a state buffer per channel, as UnitInstanceData lays
// them out. With 2 channels and 200-byte states that is 2 * 208 + 1 = 417 bytes; channel 1's
// buffer starts at 1 + 16 + 200 = 217 and ends at 417. The saturating sums keep an oversized
// request huge instead of wrapping to a small one.
size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStatic(specs);
    if (s == nullptr) {
        return 0;
    }
    return SatAdd(SatMul(specs.nInChans, SatAdd(GetStateBytes(s->nBiQuads), 8)), 1);
}

size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStatic(specs);
    return s == nullptr ? 0 : SatMul(size_t(s->nBiQuads), sizeof(CBiQuadTaps));
}

// Answers the first five properties from the table, indexed by the property's value, and leaves
// the others to the base class.
int64_t CProcessor::GetProperty(ESBPProperty property) const {
    static constexpr int64_t values[5] = {1, 0, kSig_Wave, kSig_AnyType, 1};
    if (property >= 0 && property < 5) {
        return values[property];
    }
    return ASignalBlockProcessor::GetProperty(property);
}

// Rewrites the shared taps from the current settings but does not touch the IPP states, which take
// them up only through ippsIIRInit or ippsIIRSetTaps. IPP reads the array as plain floats, so
// CBiQuadTaps must stay six packed floats in the order b0, b1, b2, a0, a1, a2.
void CProcessor::UpdateTaps(const SBPStateData& state) const {
    const StaticSettings* s = GetStatic(state);
    auto* taps = static_cast<CBiQuadTaps*>(state.pBlockInstance);
    const void* settings = state.pUserSettingsHandler->GetRWPtr();
    if (s == nullptr || taps == nullptr || settings == nullptr) {
        return;
    }
    for (uint64_t i = 0; i < s->nBiQuads; ++i) {
        // A section that never had valid taps passes its input.
        if (taps[i].a0 == 0.0f) {
            taps[i] = CBiQuadTaps{1, 0, 0, 1, 0, 0};
        }
    }
    if (s->eTapsMode == eTapsMode_Taps) {
        SysMem::Copy(taps, settings, s->nBiQuads * sizeof(CBiQuadTaps));
        return;
    }
    const auto* params = static_cast<const BiQuadParameters*>(settings);
    for (uint64_t i = 0; i < s->nBiQuads; ++i) {
        // Designed into a local first: if GenTaps fails, the section keeps its earlier taps or the
        // pass-through set above, not a half-written record.
        CBiQuadTaps t;
        if (params[i].GenTaps(double(state.audioSpecs.uAudioFrequency), t) == eResult_NoError) {
            taps[i] = t;
        }
    }
}

// Loads the same new taps into the state of each channel and leaves the delay lines alone, so the
// sound continues without a restart.
void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UpdateTaps(state);
    IppsIIRState_32f** states = UnitInstanceData::GetStates(state.pUnitInstance);
    for (size_t k = 0; k < state.nInChans; ++k) {
        IppsIIRState_32f* st = nullptr;
        // The handles start one byte into the unit instance and are therefore unaligned; memcpy
        // reads them without an aligned pointer access. The other handle accesses do the same.
        std::memcpy(&st, &states[k], sizeof st);
        if (st != nullptr) {
            ippsIIRSetTaps_32f(static_cast<const float*>(state.pBlockInstance), st);
        }
    }
}

void CProcessor::Initialize(const SBPStateData& state) const {
    const StaticSettings* s = GetStatic(state);
    if (s == nullptr || state.pUnitInstance == nullptr) {
        return;
    }
    // Has to come first, because ippsIIRInit reads the taps while it builds a state.
    UpdateTaps(state);
    const size_t stateBytes = GetStateBytes(s->nBiQuads);
    IppsIIRState_32f** states = UnitInstanceData::GetStates(state.pUnitInstance);
    for (size_t k = 0; k < state.nInChans; ++k) {
        IppsIIRState_32f* st = nullptr;
        // The null delay line starts the filter from silence. The returned handle points into the
        // buffer passed here, so it needs no separate free, but it becomes stale if the unit
        // instance moves, and Initialize must then run again.
        ippsIIRInit_BiQuad_32f(&st, static_cast<const float*>(state.pBlockInstance),
                               int(s->nBiQuads), nullptr,
                               UnitInstanceData::GetIIRStateBuffer(state.pUnitInstance,
                                                                   state.nInChans, stateBytes, k));
        std::memcpy(&states[k], &st, sizeof st);
    }
}

void CProcessor::Process(const SBPCallData& call) const {
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        // Cleared before the settings are read, so a change flagged while they are applied is
        // still pending at the next block.
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    if (call.out.apChans == nullptr || call.pUnitInstance == nullptr) {
        return;
    }
    const int n = int(call.audioSpecs.nBlockFrames);
    const float g = *call.pGain;
    IppsIIRState_32f** states = UnitInstanceData::GetStates(call.pUnitInstance);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    for (size_t k = 0; k < call.nInChans; ++k) {
        IppsIIRState_32f* st = nullptr;
        std::memcpy(&st, &states[k], sizeof st);
        float* out = call.out.apChans[k];
        const bool overwrite = call.apBufferStates[k]->TakeFirstWrite();
        // The first writer filters straight into the output and scales it there. Later writers
        // must not disturb what is already mixed, so they filter into the work buffer and add:
        // with g = 0.5 a filtered sample of 0.8 adds 0.4. The gain comes after the filter in both
        // cases and does not enter the delay line.
        if (overwrite) {
            ippsIIR_32f(call.in.apChans[k], out, n, st);
            if (g != 1.0f) {
                ippsMulC_32f_I(g, out, n);
            }
        } else {
            ippsIIR_32f(call.in.apChans[k], work, n, st);
            ippsAddProductC_32f(work, g, out, n);
        }
    }
}

}  // namespace SBP::BiQuad

namespace GatheredCopy {

namespace {
// Copies into memory the caller supplies and returns it typed. A null destination gives null,
// which is how a failed allocation in Duplicate reaches its caller.
template <size_t N>
SBP::BiQuad::UserSettings_Parametric<N>* CopyParametric(
    const SBP::BiQuad::UserSettings_Parametric<N>& source, void* destination) {
    if (destination == nullptr) {
        return nullptr;
    }
    auto* d = static_cast<SBP::BiQuad::UserSettings_Parametric<N>*>(destination);
    for (size_t i = 0; i < N; ++i) {
        d->params[i].type = source.params[i].type;
        d->params[i].frequency = source.params[i].frequency;
        d->params[i].width = source.params[i].width;
        d->params[i].gain = source.params[i].gain;
        d->params[i].flags = source.params[i].flags;
    }
    return d;
}
}  // namespace

template <>
SBP::BiQuad::UserSettings_Parametric<1>* Copy(const SBP::BiQuad::UserSettings_Parametric<1>& source,
                                              void* destination) {
    return CopyParametric(source, destination);
}
template <>
SBP::BiQuad::UserSettings_Parametric<2>* Copy(const SBP::BiQuad::UserSettings_Parametric<2>& source,
                                              void* destination) {
    return CopyParametric(source, destination);
}
// The literal sizes here and below, 20 and 40 bytes, are those the header asserts for one and two
// records; a change to the record has to change them too.
template <>
SBP::BiQuad::UserSettings_Parametric<1>* Duplicate(
    const SBP::BiQuad::UserSettings_Parametric<1>& source) {
    return Copy(source, QRTAlloc(20));
}
template <>
SBP::BiQuad::UserSettings_Parametric<2>* Duplicate(
    const SBP::BiQuad::UserSettings_Parametric<2>& source) {
    return Copy(source, QRTAlloc(40));
}

}  // namespace GatheredCopy

}  // namespace HalvionQRT2
