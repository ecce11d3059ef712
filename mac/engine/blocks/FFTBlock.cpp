/*
 * Turns blocks of B samples into spectra of 2B-point transforms and back. The size queries and the
 * later steps share one memory plan: the unit instance holds an optional window, a spec pointer
 * and the IPP spec, while the work buffer holds whole frames followed by IPP's scratch. Initialize
 * has to fill the unit instance before Process reads it, and both rely on the power-of-two block
 * that ValidateSpecs demands. Process picks the forward or reverse path at compile time. The
 * reverse path with overlap-add also carries half a frame from call to call in the saved frames.
 */
#include "mac/engine/blocks/FFTBlock.h"

#include <ipp.h>

#include <cmath>
#include <cstring>

namespace HalvionQRT2::SBP::FFT {

namespace FFTInternal {
// The inverse divides by the transform length, so a forward and an inverse transform together have
// unity gain. Sizes and specs must be made with the same flag and hint.
constexpr int kBlockFFTFlag = IPP_FFT_DIV_INV_BY_N;
constexpr IppHintAlgorithm kBlockFFTHint = ippAlgHintAccurate;
// IPP's largest transform; the block's transform is of order log2(B) + 1.
constexpr unsigned long kMaxBlockLog2 = 19;

struct FFTSizes {
    bool valid;
    size_t spec, init, work;
};

// Asks IPP for the three buffer sizes of a 2B-point transform. A block that is too large or a
// refused query gives valid == false, which the callers turn into the largest size_t.
FFTSizes FFTSizesOf(bool complex, const SBPAudioSpecs& audio) {
    FFTSizes s{false, 0, 0, 0};
    if (audio.nLog2BlockSize > kMaxBlockLog2) {
        return s;
    }
    const int order = int(audio.nLog2BlockSize) + 1;
    int spec = 0, init = 0, work = 0;
    const IppStatus st =
        complex ? ippsFFTGetSize_C_32f(order, kBlockFFTFlag, kBlockFFTHint, &spec, &init, &work)
                : ippsFFTGetSize_R_32f(order, kBlockFFTFlag, kBlockFFTHint, &spec, &init, &work);
    if (st != ippStsNoErr) {
        return s;
    }
    return {true, size_t(spec), size_t(init), size_t(work)};
}
}  // namespace FFTInternal
using namespace FFTInternal;

// The block must be a power of two that agrees with its logarithm, e.g. 512 frames with 9. The
// logarithm is bounded first, which keeps the shift in range. Complex spectra also need an even
// channel count, because channels are used in pairs.
template <EFFTSense S, ESignalType T, EWindowing W>
EErrorHolder CProcessor<S, T, W>::ValidateSpecs(const SBPUnitSpecs& specs) const {
    const SBPAudioSpecs& a = specs.audioSpecs;
    const bool blockOk = a.nLog2BlockSize <= kMaxBlockLog2 && a.nBlockFrames != 0 &&
                         a.nBlockFrames == (1ul << a.nLog2BlockSize);
    if (specs.nInChans != specs.nOutChans || (kComplex && (specs.nInChans & 1) != 0) ||
        specs.nInWidth != GetSigWidth(kTypeIn) || specs.nOutWidth != GetSigWidth(kTypeOut) ||
        !blockOk) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "FFT");
    }
    return eResult_NoError;
}

// The forward frame begins one block before the current input, so B earlier frames must lie
// directly in front of it.
template <EFFTSense S, ESignalType T, EWindowing W>
size_t CProcessor<S, T, W>::GetNumPrevFrames(const SBPUnitSpecs& specs) const {
    return S == eSense_Forward ? specs.audioSpecs.nBlockFrames : 0;
}

// Overlap-add keeps the second half of each inverse frame for the next call; overlap-save drops
// half a frame instead and needs no memory.
template <EFFTSense S, ESignalType T, EWindowing W>
size_t CProcessor<S, T, W>::GetNumSavedFrames(const SBPUnitSpecs& specs) const {
    return S == eSense_Reverse && W != eWindowing_Overlap ? specs.audioSpecs.nBlockFrames : 0;
}

// Process needs the frame (two for complex, real then imaginary) plus IPP's scratch. For B = 512
// the frames take 4096 bytes real or 8192 complex.
template <EFFTSense S, ESignalType T, EWindowing W>
size_t CProcessor<S, T, W>::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    const FFTSizes s = FFTSizesOf(kComplex, specs.audioSpecs);
    if (!s.valid) {
        return ~size_t(0);
    }
    const size_t n = SatMul(2, specs.audioSpecs.nBlockFrames);
    const size_t frame = SatMul(n, kComplex ? 8 : 4);
    const size_t total = SatAdd(frame, s.work);
    // Initialize borrows the same buffer for IPP's init memory, at a different time from Process,
    // so the larger of the two needs is enough.
    return s.init > total ? s.init : total;
}

// Must match the layout in FFTInstanceOf: 2B window floats (8B bytes) for sine windowing, 8 bytes
// for the spec pointer, then the spec.
template <EFFTSense S, ESignalType T, EWindowing W>
size_t CProcessor<S, T, W>::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    const FFTSizes s = FFTSizesOf(kComplex, specs.audioSpecs);
    if (!s.valid) {
        return ~size_t(0);
    }
    const size_t window = W == eWindowing_Sine ? SatMul(8, specs.audioSpecs.nBlockFrames) : 0;
    return SatAdd(SatAdd(window, 8), s.spec);
}

template <EFFTSense S, ESignalType T, EWindowing W>
int64_t CProcessor<S, T, W>::GetProperty(ESBPProperty property) const {
    switch (property) {
        case eSBPProp_HasGain:
        case eSBPProp_ForceChannels:
        case eSBPProp_Bypassable:
        case eSBPProp_FilterInputType:
        case eSBPProp_IsMonitor:
            return 0;
        case eSBPProp_SigTypeIn:
            return kTypeIn;
        case eSBPProp_SigTypeOut:
            return kTypeOut;
        default:
            return ASignalBlockProcessor::GetProperty(property);
    }
}

namespace FFTInternal {
// The unit instance: [window of N floats, sine windowing only][spec pointer][spec memory].
struct FFTInstance {
    float* window;
    // IPP returns the spec's address inside specMemory, which need not be its first byte, so that
    // address is stored here. It is absolute: the instance can't be moved without initializing
    // again.
    void** specSlot;
    uint8_t* specMemory;
};
// Computes the parts' addresses without touching the memory; n is the full frame length 2B, not
// the block length.
FFTInstance FFTInstanceOf(void* unit, size_t n, bool windowed) {
    uint8_t* p = static_cast<uint8_t*>(unit);
    FFTInstance i{};
    i.window = windowed ? reinterpret_cast<float*>(p) : nullptr;
    p += windowed ? n * sizeof(float) : 0;
    i.specSlot = reinterpret_cast<void**>(p);
    i.specMemory = p + 8;
    return i;
}
template <typename Spec>
const Spec* SpecOf(const FFTInstance& i) {
    void* spec = nullptr;
    std::memcpy(&spec, i.specSlot, sizeof(spec));
    return static_cast<const Spec*>(spec);
}
}  // namespace FFTInternal
using namespace FFTInternal;

template <EFFTSense S, ESignalType T, EWindowing W>
void CProcessor<S, T, W>::Initialize(const SBPStateData& state) const {
    const size_t b = state.audioSpecs.nBlockFrames;
    const size_t n = 2 * b;
    const FFTInstance inst = FFTInstanceOf(state.pUnitInstance, n, W == eWindowing_Sine);
    if (W == eWindowing_Sine) {
        for (size_t k = 0; k < n; ++k) {
            // This is sin(pi k / 2B). Squares half a frame apart add up to one, so windowing
            // before the forward and after the inverse transform restores the signal. For B = 4,
            // entries 2 and 6 are both 0.7071, and 0.5 + 0.5 = 1.
            inst.window[k] = std::sin(float(k) * 1.5707964f / float(b));
        }
    }
    const int order = int(state.audioSpecs.nLog2BlockSize) + 1;
    Ipp8u* init = static_cast<Ipp8u*>(state.pWorkBuffer->GetPtr());
    void* spec = nullptr;
    if constexpr (kComplex) {
        IppsFFTSpec_C_32f* s = nullptr;
        ippsFFTInit_C_32f(&s, order, kBlockFFTFlag, kBlockFFTHint, inst.specMemory, init);
        spec = s;
    } else {
        IppsFFTSpec_R_32f* s = nullptr;
        ippsFFTInit_R_32f(&s, order, kBlockFFTFlag, kBlockFFTHint, inst.specMemory, init);
        spec = s;
    }
    std::memcpy(inst.specSlot, &spec, sizeof(spec));
}

template <EFFTSense S, ESignalType T, EWindowing W>
void CProcessor<S, T, W>::Process(const SBPCallData& call) const {
    if constexpr (S == eSense_Forward) {
        FFTForward(call);
    } else {
        FFTReverse(call);
    }
}

// Builds each channel's 2B-sample frame in the work buffer and transforms it straight into the
// output channel.
template <EFFTSense S, ESignalType T, EWindowing W>
void CProcessor<S, T, W>::FFTForward(const SBPCallData& call) const {
    const size_t b = call.audioSpecs.nBlockFrames;
    const int n = int(2 * b);
    const FFTInstance inst = FFTInstanceOf(call.pUnitInstance, size_t(n), W == eWindowing_Sine);
    float* frames = static_cast<float*>(call.pWorkBuffer->GetPtr());
    Ipp8u* work = reinterpret_cast<Ipp8u*>(frames + (kComplex ? 2 * n : n));
    // The frame of one channel from x - B: the previous block, then zeros or the current block.
    auto frame = [&](const float* x, float* f) {
        // Reaches back into the previous block. Zero padding transforms that block alone, which
        // makes the output one block late but leaves B samples of room for a filter's tail.
        const float* from = x - b;
        if (W == eWindowing_ZeroPad) {
            ippsCopy_32f(from, f, int(b));
            ippsZero_32f(f + b, int(b));
        } else if (W == eWindowing_Overlap) {
            ippsCopy_32f(from, f, n);
        } else {
            ippsMul_32f(from, inst.window, f, n);
        }
    };
    if constexpr (kComplex) {
        const IppsFFTSpec_C_32f* spec = SpecOf<IppsFFTSpec_C_32f>(inst);
        for (size_t k = 0; k + 1 < call.nInChans; k += 2) {
            frame(call.in.apChans[k], frames);
            frame(call.in.apChans[k + 1], frames + n);
            // The first channel of the pair is the real part and the second the imaginary part, on
            // input as well as output.
            ippsFFTFwd_CToC_32f(frames, frames + n, call.out.apChans[k], call.out.apChans[k + 1],
                                spec, work);
        }
    } else {
        const IppsFFTSpec_R_32f* spec = SpecOf<IppsFFTSpec_R_32f>(inst);
        for (size_t k = 0; k < call.nInChans; ++k) {
            frame(call.in.apChans[k], frames);
            ippsFFTFwd_RToPerm_32f(frames, call.out.apChans[k], spec, work);
        }
    }
}

// Inverts each spectrum into the work buffer, then lets emit join the frame to the output
// according to the windowing.
template <EFFTSense S, ESignalType T, EWindowing W>
void CProcessor<S, T, W>::FFTReverse(const SBPCallData& call) const {
    const size_t b = call.audioSpecs.nBlockFrames;
    const int n = int(2 * b);
    const FFTInstance inst = FFTInstanceOf(call.pUnitInstance, size_t(n), W == eWindowing_Sine);
    float* frames = static_cast<float*>(call.pWorkBuffer->GetPtr());
    Ipp8u* work = reinterpret_cast<Ipp8u*>(frames + (kComplex ? 2 * n : n));
    // One inverse-transformed frame y of output channel k to its output block.
    auto emit = [&](size_t k, float* y) {
        const bool overwrite = call.apBufferStates[k]->TakeFirstWrite();
        if (W == eWindowing_Overlap) {
            // Circular convolution wraps its tail into the first half of the frame, so
            // overlap-save outputs the second half alone.
            WriteChannel(call.out.apChans[k], y + b, b, 1.0f, overwrite);
            return;
        }
        if (W == eWindowing_Sine) {
            ippsMul_32f_I(inst.window, y, n);
        }
        float* saved = call.apSavedFrames[k];
        // The first half plus the tail kept from the last call is the finished block. The saved
        // tail must be added before the copy below replaces it with this frame's second half.
        ippsAdd_32f_I(saved, y, int(b));
        WriteChannel(call.out.apChans[k], y, b, 1.0f, overwrite);
        ippsCopy_32f(y + b, saved, int(b));
    };
    if constexpr (kComplex) {
        const IppsFFTSpec_C_32f* spec = SpecOf<IppsFFTSpec_C_32f>(inst);
        for (size_t k = 0; k + 1 < call.nInChans; k += 2) {
            ippsFFTInv_CToC_32f(call.in.apChans[k], call.in.apChans[k + 1], frames, frames + n,
                                spec, work);
            emit(k, frames);
            emit(k + 1, frames + n);
        }
    } else {
        const IppsFFTSpec_R_32f* spec = SpecOf<IppsFFTSpec_R_32f>(inst);
        for (size_t k = 0; k < call.nInChans; ++k) {
            ippsFFTInv_PermToR_32f(call.in.apChans[k], frames, spec, work);
            emit(k, frames);
        }
    }
}

// Emits the twelve kinds that the header declares as extern templates. A new kind has to enter
// HX_FFT_KINDS, or its members have no definition to link against.
#define HX_FFT_INSTANTIATE(s, t, w) template class CProcessor<s, t, w>;
HX_FFT_KINDS(HX_FFT_INSTANTIATE)
#undef HX_FFT_INSTANTIATE

}  // namespace HalvionQRT2::SBP::FFT
