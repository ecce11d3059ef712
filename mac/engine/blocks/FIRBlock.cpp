#include "mac/engine/blocks/FIRBlock.h"

#include <ipp.h>

namespace HalvionQRT2::SBP::FIR {

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != 1 || specs.nOutChans != 1 || specs.nInWidth != 2 ||
        specs.nOutWidth != 2) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "FIR");
    }
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(8, specs.audioSpecs.nBlockFrames);
}

void CProcessor::Process(const SBPCallData& call) const {
    if (call.out.apChans == nullptr || call.in.apChans == nullptr) {
        return;
    }
    const int n = int(2 * call.audioSpecs.nBlockFrames);
    const float g = *call.pGain;
    float* out = call.out.apChans[0];
    const float* in = call.in.apChans[0];
    const auto* filter = static_cast<const float*>(call.pFilterData);
    const bool overwrite = call.apBufferStates[0]->TakeFirstWrite();
    if (filter == nullptr) {
        // No filter data: this partition contributes nothing.
        if (overwrite) {
            ippsZero_32f(out, n);
        }
        return;
    }
    if (overwrite) {
        ippsMulPerm_32f(in, filter, out, n);
        if (g != 1.0f) {
            ippsMulC_32f_I(g, out, n);
        }
        return;
    }
    float* product = static_cast<float*>(call.pWorkBuffer->GetPtr());
    ippsMulPerm_32f(in, filter, product, n);
    ippsAddProductC_32f(product, g, out, n);
}

void CProcessor::Bypass(const SBPCallData& call) const {
    if (call.iBlock != 0 || call.out.apChans == nullptr || call.in.apChans == nullptr) {
        return;
    }
    const int n = int(2 * call.audioSpecs.nBlockFrames);
    const bool overwrite = call.apBufferStates[0]->TakeFirstWrite();
    if (overwrite) {
        ippsCopy_32f(call.in.apChans[0], call.out.apChans[0], n);
    } else {
        ippsAdd_32f_I(call.in.apChans[0], call.out.apChans[0], n);
    }
}

}  // namespace HalvionQRT2::SBP::FIR
