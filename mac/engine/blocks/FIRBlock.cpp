/*
 * Multiplies one input spectrum by one partition's filter spectrum and adds the product, scaled by
 * the gain, to a shared output spectrum. Process settles whether this call replaces or accumulates
 * and hands the work to the kernel chosen for the processor. Bypass passes a single partition's
 * input through unfiltered.
 */
#include "mac/engine/blocks/FIRBlock.h"

#include <ipp.h>

#include "mac/engine/blocks/FIRBlockKernels.h"

namespace HalvionQRT2::SBP::FIR {

// The portable kernel. The first two floats are separate real terms; the rest are complex pairs,
// e.g. (1, 2) times (3, 4) gives (-5, 10) at unity gain.
void MulPermAddScalar(const float* in, const float* filter, float* out, int n, float g,
                      bool overwrite) {
    const float dc = in[0] * filter[0] * g, nyquist = in[1] * filter[1] * g;
    out[0] = overwrite ? dc : out[0] + dc;
    out[1] = overwrite ? nyquist : out[1] + nyquist;
    for (int i = 2; i + 1 < n; i += 2) {
        const float ar = in[i], ai = in[i + 1], br = filter[i], bi = filter[i + 1];
        const float re = (ar * br - ai * bi) * g, im = (ar * bi + ai * br) * g;
        out[i] = overwrite ? re : out[i] + re;
        out[i + 1] = overwrite ? im : out[i + 1] + im;
    }
}

// Tests the widest instruction set first, because a processor with AVX-512 also reports AVX2.
MulPermFn SelectMulPermAdd() {
    const Ipp64u f = ippGetEnabledCpuFeatures();
    if (f & ippCPUID_AVX512F)
        return MulPermAddAvx512;
    // The primitives' AVX2 level includes FMA.
    if (f & ippCPUID_AVX2)
        return MulPermAddAvx2Fma;
    return MulPermAddScalar;
}

// A width of 2 means two floats per frame, so one channel holds the 2B floats of a packed
// spectrum.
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
    // Taken before the filter test: the first writer has to define the output even when it has
    // nothing to add, or old data would remain.
    const bool overwrite = call.apBufferStates[0]->TakeFirstWrite();
    if (filter == nullptr) {
        // No filter data: this partition contributes nothing.
        if (overwrite) {
            ippsZero_32f(out, n);
        }
        return;
    }
    // One pass over the spectra: the partitions' products accumulate in the output, which the
    // unit's partitions share and so stays in the first-level cache.
    SelectMulPermAdd()(in, filter, out, n, g, overwrite);
}

// Block 0 alone passes its input on. If each partition did so, the output would be a sum of
// differently delayed copies.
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
