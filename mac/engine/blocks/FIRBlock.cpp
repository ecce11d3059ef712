#include "mac/engine/blocks/FIRBlock.h"

#include <ipp.h>

#include <cstdint>
#include <cstring>

#include "mac/engine/blocks/FIRBlockKernels.h"

namespace HalvionQRT2::SBP::FIR {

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

void MulPermAccScalar(const float* const* filter, int partitions, const float* const* window,
                      float* const* acc, int count, int n) {
    for (int d = 0; d < count; ++d) {
        for (int p = 0; p < partitions; ++p) {
            const float* x = window[p - d + count - 1];
            const float* h = filter[p];
            acc[d][0] += x[0] * h[0];
            acc[d][1] += x[1] * h[1];
            for (int i = 2; i + 1 < n; i += 2) {
                const float ar = x[i], ai = x[i + 1], br = h[i], bi = h[i + 1];
                acc[d][i] += ar * br - ai * bi;
                acc[d][i + 1] += ar * bi + ai * br;
            }
        }
    }
}

MulPermAccFn SelectMulPermAcc() {
    const Ipp64u f = ippGetEnabledCpuFeatures();
    if (f & ippCPUID_AVX512F)
        return MulPermAccAvx512;
    if (f & ippCPUID_AVX2)
        return MulPermAccAvx2Fma;
    return MulPermAccScalar;
}

MulPermFn SelectMulPermAdd() {
    const Ipp64u f = ippGetEnabledCpuFeatures();
    if (f & ippCPUID_AVX512F)
        return MulPermAddAvx512;
    // The primitives' AVX2 level includes FMA.
    if (f & ippCPUID_AVX2)
        return MulPermAddAvx2Fma;
    return MulPermAddScalar;
}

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

namespace {

// The unit's sums of the partitions ahead. Every output block is the sum over the partitions i
// of (the spectrum of the input i blocks old) x (partition i). Of the sum of block m + d, the
// partitions i >= d need only inputs up to block m: one sweep over the filter and the input
// spectra at block m adds them up for the blocks m .. m + D - 1 at once (each spectrum read once
// from memory for D blocks instead of D times), and block m + d adds its d newest partitions.
constexpr size_t kLookahead = 8;
static_assert(kLookahead <= size_t(kMaxAccumulators));

struct Lookahead {
    uint64_t sweptAt;    // the stream's block count at the sweep
    uint64_t change;     // the stream's last change at the sweep
    uint64_t valid;      // the number of blocks the sums cover; 0 before the first sweep
    const float* newest; // the newest input at the sweep, which the history moves on by a slot
                         // a block
    // then: the inputs, the partitions and the partitions of the sweep, nBlocks pointers each;
    // then kLookahead sums of 2 x N floats, on a 64-byte line.
};

size_t PointerBytes(size_t blocks) {
    return SatMul(SatMul(3, blocks), sizeof(const float*));
}

const float** Inputs(Lookahead* l) {
    return reinterpret_cast<const float**>(l + 1);
}

float* Sums(Lookahead* l, size_t blocks) {
    auto* p = reinterpret_cast<uint8_t*>(l + 1) + PointerBytes(blocks);
    return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

}  // namespace

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    const size_t sums = SatMul(SatMul(kLookahead, 8), specs.audioSpecs.nBlockFrames);
    return SatAdd(SatAdd(sizeof(Lookahead), PointerBytes(specs.nBlocks)), SatAdd(sums, 64));
}

void CProcessor::Initialize(const SBPStateData& state) const {
    if (state.pUnitInstance != nullptr)
        static_cast<Lookahead*>(state.pUnitInstance)->valid = 0;
}

void CProcessor::Flush(const SBPStateData& state) const {
    Initialize(state);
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
    const size_t K = call.nBlocks;
    auto* look = static_cast<Lookahead*>(call.pUnitInstance);
    if (look == nullptr || call.pStreamCounters == nullptr || call.iBlock >= K) {
        // Partition by partition, each product added into the output in one pass.
        const bool overwrite = call.apBufferStates[0]->TakeFirstWrite();
        if (filter == nullptr) {
            // No filter data: this partition contributes nothing.
            if (overwrite) {
                ippsZero_32f(out, n);
            }
            return;
        }
        SelectMulPermAdd()(in, filter, out, n, g, overwrite);
        return;
    }
    // The partitions are gathered; the last one of the block writes the output.
    const float** inputs = Inputs(look);
    const float** filters = inputs + K;
    const float** swept = filters + K;
    inputs[call.iBlock] = in;
    filters[call.iBlock] = filter;
    if (call.iBlock + 1 != K) {
        return;
    }
    const StreamCounters& counters = *call.pStreamCounters;
    float* sums = Sums(look, K);
    const MulPermAccFn acc = SelectMulPermAcc();
    size_t d = counters.nBlocks - look->sweptAt;
    bool sweep = counters.nBlocks < look->sweptAt || d == 0 || d >= look->valid ||
                 look->change != counters.nBlocksAtChange || inputs[d] != look->newest;
    for (size_t i = 0; i < K && !sweep; ++i)
        sweep = swept[i] != filters[i];
    // Partitions [first, last) against the inputs of `count` blocks, runs of partitions with
    // data at a time: block k of the sums takes input (partition - k) of the call records.
    auto add = [&](size_t first, size_t last, size_t count, float* const* to) {
        while (first < last) {
            if (filters[first] == nullptr) {
                ++first;
                continue;
            }
            size_t end = first + 1;
            while (end < last && filters[end] != nullptr)
                ++end;
            acc(filters + first, int(end - first), inputs + (first + 1 - count), to, int(count),
                n);
            first = end;
        }
    };
    float* sum;
    if (sweep) {
        const size_t D = K < kLookahead ? K : kLookahead;
        std::memset(sums, 0, sizeof(float) * size_t(n) * D);
        float* to[kLookahead];
        for (size_t k = 0; k < D; ++k)
            to[k] = sums + k * size_t(n);
        // Partition i meets the inputs of the blocks up to i ahead.
        for (size_t i = 0; i + 1 < D; ++i)
            add(i, i + 1, i + 1, to);
        add(D - 1, K, D, to);
        for (size_t i = 0; i < K; ++i)
            swept[i] = filters[i];
        look->sweptAt = counters.nBlocks;
        look->change = counters.nBlocksAtChange;
        look->valid = D;
        look->newest = inputs[0];
        sum = sums;
    } else {
        // Past the block of the sweep: add the d newest partitions.
        sum = sums + d * size_t(n);
        add(0, d < K ? d : K, 1, &sum);
    }
    const bool overwrite = call.apBufferStates[0]->TakeFirstWrite();
    if (overwrite) {
        ippsMulC_32f(sum, g, out, n);
    } else {
        ippsAddProductC_32f(sum, g, out, n);
    }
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
