// The FIR block: the multiply stage of a uniformly partitioned fast convolution. Each signal
// block of the unit multiplies the spectrum of its input (as old as its partition) by that
// partition's filter spectrum from the unit filter; the forward and inverse transforms are FFT
// blocks around it.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::FIR {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_FreqReal, kSig_FreqReal, 1, 1, 0>,
                                void, NoData, NoData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Process(const SBPCallData& call) const override;
    void Bypass(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
};

}  // namespace HalvionQRT2::SBP::FIR
