// Beam forming: two closely spaced microphones into one channel. The second microphone's spectrum
// gets a real gain per bin from the smoothed correlation between it and the equalised difference
// of the two (a first-order differential post-filter); sine-windowed 2N-point frames with 50 %
// overlap-add, so the output is one block late.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::BeamForming {

struct UserSettings {
    float fMicDist = 0.04f;
    float fSmoothT1 = 0.1f;
    float fSmoothT2 = 0.1f;

    // Code 11 "Invalid Beam Forming settings" unless all three are finite and above 0.
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};

// Four arrays of 2N floats in the engine work buffer.
struct WorkBuffer {
    float* W[4];
};

// The fixed fields; the seven arrays of 2N floats (A, Bm, Cm, D, E, F, Gs) follow at the first
// 32-byte boundary.
struct UnitInstanceData {
    enum EArray { eA, eBm, eCm, eD, eE, eF, eGs, eArrays };

    float fA1;
    float fA2;
    WorkBuffer work;
    uint64_t nStatFrames;  // the block size of D, E, F and Gs (0: never set)

    float* Array(EArray which, size_t frames) {
        uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(this + 1) + 31) &
                                                   ~uintptr_t(31));
        return reinterpret_cast<float*>(base) + 2 * frames * size_t(which);
    }
};

}  // namespace HalvionQRT2::SBP::BeamForming

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::BeamForming::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::BeamForming::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::BeamForming::UserSettings;
        RTTP_REGISTER_MEMBER(T, fMicDist, self);
        RTTP_REGISTER_MEMBER(T, fSmoothT1, self);
        RTTP_REGISTER_MEMBER(T, fSmoothT2, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::BeamForming {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<1, 1, kSig_Wave, kSig_Wave, 0, 0, 0>, void,
                                UserSettings, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetNumPrevFrames(const SBPUnitSpecs& specs) const override;
    size_t GetNumSavedFrames(const SBPUnitSpecs& specs) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
    void GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                           DSP::CHelper::CFeatureSet& needs) const override;

    // The equaliser and masks from the microphone distance, and the smoothing coefficients.
    void ApplyUserSettings(const SBPStateData& state) const;
};

}  // namespace HalvionQRT2::SBP::BeamForming
