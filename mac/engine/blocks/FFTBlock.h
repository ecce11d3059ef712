// Kinds 4 to 15: time-domain blocks to spectra of twice the block length and back, over three
// framings (zero-padded with overlap-add, overlapping with overlap-save, sine-windowed overlapping
// with overlap-add). Real spectra are IPP's Perm layout; complex spectra take channel pairs as
// real and imaginary parts and split the result over the same pair.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::FFT {

enum EFFTSense : uint32_t { eSense_Forward = 0, eSense_Reverse = 1 };
enum EWindowing : uint32_t { eWindowing_ZeroPad = 0, eWindowing_Overlap = 1, eWindowing_Sine = 2 };

template <EFFTSense Sense, ESignalType Spectrum, EWindowing Windowing>
class CProcessor : public ASignalBlockProcessor {
public:
    static constexpr bool kComplex = Spectrum == kSig_FreqComplex;
    static constexpr ESignalType kTypeIn = Sense == eSense_Forward ? kSig_Wave : Spectrum;
    static constexpr ESignalType kTypeOut = Sense == eSense_Forward ? Spectrum : kSig_Wave;

    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetNumPrevFrames(const SBPUnitSpecs& specs) const override;
    size_t GetNumSavedFrames(const SBPUnitSpecs& specs) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
    int64_t GetProperty(ESBPProperty property) const override;

private:
    void FFTForward(const SBPCallData& call) const;
    void FFTReverse(const SBPCallData& call) const;
};

#define HX_FFT_KINDS(X)                                     \
    X(eSense_Forward, kSig_FreqReal, eWindowing_ZeroPad)    \
    X(eSense_Reverse, kSig_FreqReal, eWindowing_ZeroPad)    \
    X(eSense_Forward, kSig_FreqReal, eWindowing_Overlap)    \
    X(eSense_Reverse, kSig_FreqReal, eWindowing_Overlap)    \
    X(eSense_Forward, kSig_FreqReal, eWindowing_Sine)       \
    X(eSense_Reverse, kSig_FreqReal, eWindowing_Sine)       \
    X(eSense_Forward, kSig_FreqComplex, eWindowing_ZeroPad) \
    X(eSense_Reverse, kSig_FreqComplex, eWindowing_ZeroPad) \
    X(eSense_Forward, kSig_FreqComplex, eWindowing_Overlap) \
    X(eSense_Reverse, kSig_FreqComplex, eWindowing_Overlap) \
    X(eSense_Forward, kSig_FreqComplex, eWindowing_Sine)    \
    X(eSense_Reverse, kSig_FreqComplex, eWindowing_Sine)

#define HX_FFT_EXTERN(s, t, w) extern template class CProcessor<s, t, w>;
HX_FFT_KINDS(HX_FFT_EXTERN)
#undef HX_FFT_EXTERN

}  // namespace HalvionQRT2::SBP::FFT
