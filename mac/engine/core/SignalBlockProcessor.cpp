/*
 * Supplies the neutral defaults of a signal block processor, the conversions between system and
 * unit-local channel numbers, and the pass-through processor. Size queries default to zero and the
 * optional hooks do nothing, so a processor overrides only what it needs. Bypass builds on the
 * virtual latency and saved-frame queries, so overriding those also changes what it writes and
 * keeps. Bypass and the pass-through Process both take a channel's first-write flag once and hand
 * the answer to WriteChannel, which is how several writers share one output buffer.
 */
#include "mac/engine/core/SignalBlockProcessor.h"

#include <ipp.h>

namespace HalvionQRT2 {

EErrorHolder ASignalBlockProcessor::ValidateSettings(const SBPPersistentSpecs&, const void*,
                                                     size_t) const {
    return eResult_NoError;
}
EErrorHolder ASignalBlockProcessor::InitAllocUserSettings(const SBPInitSpecs&, void*& settings,
                                                          size_t& nBytes,
                                                          size_t& nBaseBytes) const {
    settings = nullptr;
    nBytes = 0;
    nBaseBytes = 0;
    return eResult_NoError;
}
// Leaves the result argument as it came in, so the caller's initial value is what it reads back.
EErrorHolder ASignalBlockProcessor::InitAllocExternalBuffer(const SBPExtMemAllocSpecs&, const void*,
                                                            void*&) const {
    return eResult_NoError;
}
void ASignalBlockProcessor::FreeExternalBuffer(void*) const {}
void ASignalBlockProcessor::Initialize(const SBPStateData&) const {}
void ASignalBlockProcessor::Flush(const SBPStateData&) const {}
size_t ASignalBlockProcessor::GetNumBlocks(const SBPClippingSpecs&) const {
    return 0;
}
size_t ASignalBlockProcessor::GetNumPrevFrames(const SBPUnitSpecs&) const {
    return 0;
}
size_t ASignalBlockProcessor::GetNumSavedFrames(const SBPUnitSpecs&) const {
    return 0;
}
size_t ASignalBlockProcessor::GetWorkBufferBytes(const SBPUnitSpecs&) const {
    return 0;
}
size_t ASignalBlockProcessor::GetUnitInstanceBytes(const SBPUnitSpecs&) const {
    return 0;
}
size_t ASignalBlockProcessor::GetBlockInstanceBytes(const SBPUnitSpecs&) const {
    return 0;
}
// Goes through the virtual GetNumPrevFrames, so a processor that overrides only that query also
// reports a matching latency, which Bypass then reproduces as its delay.
size_t ASignalBlockProcessor::GetNumLatencyFrames(const SBPUnitSpecs& specs) const {
    return GetNumPrevFrames(specs);
}
void ASignalBlockProcessor::GetDSPHelperNeeds(const SBPUnitSpecs&,
                                              DSP::CHelper::CFeatureSet&) const {}
void ASignalBlockProcessor::PrintState(CStatePrinter* printer, const void* settings,
                                       size_t bytes) const {
    PrintStateDetails(printer, settings, bytes);
}
// Although pure virtual, this body is reached by overrides that call it by its qualified name. Its
// -1 counts as true in the header's helpers that compare with 0, such as HasGain.
int64_t ASignalBlockProcessor::GetProperty(ESBPProperty property) const {
    return property == eSBPProp_FilterInputType || property == eSBPProp_IsMonitor ? 0 : -1;
}
void ASignalBlockProcessor::PrintStateDetails(CStatePrinter*, const void*, size_t) const {}

// For example, Frames(3, 2, 16) with 5 block frames gives 5 × 3 = 15, 15 / 2 = 7 and 7 + 16 = 23
// bytes. Multiplying before dividing loses less to rounding.
size_t ASignalBlockProcessor::GetItemNumBytes(const USizeDesc& desc, const SBPUnitSpecs& specs) {
    if ((desc.word & 0x80000000u) == 0) {
        return desc.word;
    }
    const size_t numerator = (desc.word >> 24) & 0x7F;
    const size_t denominator = (desc.word >> 16) & 0x7F;
    const size_t constant = desc.word & 0xFFFF;
    const size_t frames = specs.audioSpecs.nBlockFrames;
    // Tested before the denominator, so with no frames the constant is the answer even when the
    // denominator is 0.
    if (frames == 0) {
        return constant;
    }
    if (denominator == 0) {
        return ~size_t(0);  // no size; the allocation fails
    }
    const size_t product = SatMul(frames, numerator);
    // A saturated product is returned undivided; dividing it would turn the overflow mark into an
    // ordinary-looking size that an allocation might accept.
    return product == ~size_t(0) ? product : SatAdd(product / denominator, constant);
}

namespace {
// A missing mask reads as empty, so the conversions below then find no channels instead of
// dereferencing null.
const ChanMask& UnitMaskOf(const SBPStateData& state, bool output) {
    const ChanMask* m = output ? state.pOutChanMask : state.pInChanMask;
    return m != nullptr ? *m : SBPIOSpecs::EMPTY_CHAN_MASK;
}
}  // namespace

// Local bit k stands for the k-th set bit of the unit's mask, counted from 0. With unit channels
// 1, 4 and 6, local bits 0 and 2 become system bits 1 and 6, which is 0x42.
uint64_t ASignalBlockProcessor::SysMaskFromLocalMask(const ChanMask& local,
                                                     const SBPStateData& state, bool output) {
    const ChanMask& unit = UnitMaskOf(state, output);
    size_t positions[64];
    size_t count = 0;
    for (size_t p = 0; p < 64; ++p) {
        if (unit.test(p)) {
            positions[count++] = p;
        }
    }
    uint64_t result = 0;
    for (size_t k = 0; k < 64; ++k) {
        if (!local.test(k)) {
            continue;
        }
        if (k >= count) {
            break;  // the unit has no k-th channel
        }
        result |= uint64_t(1) << positions[k];
    }
    return result;
}

// The reverse of SysMaskFromLocalMask; system channels outside the unit are dropped. With unit
// channels 1, 4 and 6, system bits 4 and 5 give local bit 1 alone, which is 0x2.
uint64_t ASignalBlockProcessor::LocalMaskFromSysMask(const ChanMask& system,
                                                     const SBPStateData& state, bool output) {
    const ChanMask& unit = UnitMaskOf(state, output);
    uint64_t result = 0;
    size_t number = 0;
    for (size_t p = 0; p < 64; ++p) {
        if (unit.test(p)) {
            if (system.test(p)) {
                result |= uint64_t(1) << number;
            }
            // Advances for every unit channel, selected or not, since the local number is the
            // position within the unit.
            ++number;
        }
    }
    return result;
}

// The local number is the count of unit channels below the given one: with unit channels 1, 4 and
// 6, system channel 6 is local 2. All bits set means the channel is not the unit's.
size_t ASignalBlockProcessor::LocalChanFromSysChan(size_t systemChannel, const SBPStateData& state,
                                                   bool output) {
    const ChanMask& unit = UnitMaskOf(state, output);
    if (systemChannel >= 64 || !unit.test(systemChannel)) {
        return ~size_t(0);
    }
    size_t number = 0;
    for (size_t p = 0; p < systemChannel; ++p) {
        number += unit.test(p) ? 1 : 0;
    }
    return number;
}

// A gain of exactly 1 skips the multiplication. When overwriting, the old content of the output is
// not read, so it may hold stale samples. The count is narrowed to the int length IPP takes and
// must fit it.
void WriteChannel(float* out, const float* in, size_t n, float g, bool overwrite) {
    if (g == 1.0f) {
        if (overwrite) {
            ippsCopy_32f(in, out, int(n));
        } else {
            ippsAdd_32f_I(in, out, int(n));
        }
    } else if (overwrite) {
        ippsMulC_32f(in, g, out, int(n));
    } else {
        ippsAddProductC_32f(in, g, out, int(n));
    }
}

// Writes the input delayed by the processor's latency, so switching to bypass keeps the timing.
// The input pointers must therefore have at least that many earlier frames readable before the
// block. Only channels present on both sides are written; further outputs keep their samples and
// their first-write flags.
void ASignalBlockProcessor::Bypass(const SBPCallData& call) const {
    const size_t latency = GetNumLatencyFrames(call);
    const size_t w = call.nInWidth;
    const size_t frames = call.audioSpecs.nBlockFrames;
    const size_t n = frames * w;
    const size_t channels = call.nInChans < call.nOutChans ? call.nInChans : call.nOutChans;
    if (call.in.apChans == nullptr || call.out.apChans == nullptr) {
        return;
    }
    for (size_t k = 0; k < channels; ++k) {
        // Taking the flag also changes it, so it is done once per channel and directly before the
        // write it decides.
        const bool overwrite = call.apBufferStates[k]->TakeFirstWrite();
        WriteChannel(call.out.apChans[k], call.in.apChans[k] - latency * w, n, 1.0f, overwrite);
    }
    const size_t saved = GetNumSavedFrames(call);
    // The saved frames are the last S frames the bypass wrote; beyond a block they would lie
    // outside the kept input.
    if (saved == 0 || saved > frames || call.apSavedFrames == nullptr) {
        return;
    }
    // Signed arithmetic, because the start may lie before the block. With 512 frames, latency 64,
    // 32 saved frames and width 1 it is 416, and frames 416 to 447 are the last the bypass wrote;
    // with latency 500 it is -20.
    const ptrdiff_t from =
        (ptrdiff_t(frames) - ptrdiff_t(latency) - ptrdiff_t(saved)) * ptrdiff_t(w);
    for (size_t k = 0; k < channels; ++k) {
        if (call.apSavedFrames[k] != nullptr) {
            ippsCopy_32f(call.in.apChans[k] + from, call.apSavedFrames[k], int(saved * w));
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace SBP::PassThrough {

// Process loops over the input channels and uses the input width for both sides, so unequal
// layouts would make it index or write the outputs wrongly.
EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != specs.nOutWidth) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor",
                                "PassThrough");
    }
    return eResult_NoError;
}

// With a gain of 1 this writes the same samples as Bypass, since this processor keeps the default
// latency of 0. The gain pointer is read without a test, so it must not be null.
void CProcessor::Process(const SBPCallData& call) const {
    const size_t n = call.audioSpecs.nBlockFrames * call.nInWidth;
    const float g = *call.pGain;
    for (size_t k = 0; k < call.nInChans; ++k) {
        const bool overwrite = call.apBufferStates[k]->TakeFirstWrite();
        WriteChannel(call.out.apChans[k], call.in.apChans[k], n, g, overwrite);
    }
}

int64_t CProcessor::GetProperty(ESBPProperty property) const {
    switch (property) {
        case eSBPProp_HasGain:
            return 1;
        case eSBPProp_ForceChannels:
            return 0;
        case eSBPProp_SigTypeIn:
        case eSBPProp_SigTypeOut:
            // Samples are only copied, added or scaled here, so the signal's type makes no
            // difference.
            return kSig_AnyType;
        case eSBPProp_Bypassable:
            return 1;
        default:
            return ASignalBlockProcessor::GetProperty(property);
    }
}

}  // namespace SBP::PassThrough

}  // namespace HalvionQRT2
