#include <ipp.h>

#include <cmath>

#include "mac/engine/blocks/RoutingBlocks.h"

namespace HalvionQRT2::SBP {

namespace {
// The normalisation factor over `count` channels.
float NormalizationFactor(const Mix::StaticSettings* settings, size_t count) {
    if (settings == nullptr || count == 0) {
        return 1.0f;
    }
    switch (settings->eNormalization) {
        case 2:
            return 1.0f / float(count);
        case 1:
            return 1.0f / std::sqrt(float(count));
        default:
            return 1.0f;
    }
}
EErrorHolder RoutingLayoutError(const char* block) {
    return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                            "Signal layout incompatible with %s block processor", block);
}
}  // namespace

namespace Mix {

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nOutChans != 1 || specs.nInChans < 1 || specs.nInWidth != specs.nOutWidth) {
        return RoutingLayoutError("Mix");
    }
    return eResult_NoError;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    static_cast<UnitInstanceData*>(state.pUnitInstance)->fFactor =
        NormalizationFactor(GetStaticSettings(state), state.nInChans);
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(SatMul(4, specs.audioSpecs.nBlockFrames), specs.nInWidth);
}

void CProcessor::Process(const SBPCallData& call) const {
    const int n = int(call.audioSpecs.nBlockFrames * call.nInWidth);
    const float g = *call.pGain * static_cast<const UnitInstanceData*>(call.pUnitInstance)->fFactor;
    const size_t m = call.nInChans;
    float* out = call.out.apChans[0];
    const bool overwrite = call.apBufferStates[0]->TakeFirstWrite();
    if (g == 1.0f || overwrite) {
        size_t first = 0;
        if (overwrite) {
            ippsCopy_32f(call.in.apChans[0], out, n);
            first = 1;
        }
        for (size_t k = first; k < m; ++k) {
            ippsAdd_32f_I(call.in.apChans[k], out, n);
        }
        if (g != 1.0f) {
            ippsMulC_32f_I(g, out, n);
        }
        return;
    }
    float* sum = static_cast<float*>(call.pWorkBuffer->GetPtr());
    ippsCopy_32f(call.in.apChans[0], sum, n);
    for (size_t k = 1; k < m; ++k) {
        ippsAdd_32f_I(call.in.apChans[k], sum, n);
    }
    ippsAddProductC_32f(sum, g, out, n);
}

}  // namespace Mix

namespace Dispatch {

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != 1 || specs.nOutChans < 1 || specs.nInWidth != specs.nOutWidth) {
        return RoutingLayoutError("Dispatch");
    }
    return eResult_NoError;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    static_cast<UnitInstanceData*>(state.pUnitInstance)->fFactor =
        NormalizationFactor(GetStaticSettings(state), state.nOutChans);
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(SatMul(4, specs.audioSpecs.nBlockFrames), specs.nInWidth);
}

void CProcessor::Process(const SBPCallData& call) const {
    const size_t n = call.audioSpecs.nBlockFrames * call.nInWidth;
    const float g = *call.pGain * static_cast<const UnitInstanceData*>(call.pUnitInstance)->fFactor;
    const float* in = call.in.apChans[0];
    if (g != 1.0f) {
        float* scaled = static_cast<float*>(call.pWorkBuffer->GetPtr());
        ippsMulC_32f(in, g, scaled, int(n));
        in = scaled;
    }
    for (size_t k = 0; k < call.nOutChans; ++k) {
        WriteChannel(call.out.apChans[k], in, n, 1.0f, call.apBufferStates[k]->TakeFirstWrite());
    }
}

}  // namespace Dispatch

}  // namespace HalvionQRT2::SBP
