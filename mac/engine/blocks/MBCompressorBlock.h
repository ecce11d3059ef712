// The multiband compressor: up to 8 bands split by fourth-order crossovers with all-pass phase
// compensation, one compressor gain per band over all channels, summed back through a
// squared-sine window with 50 % overlap-add (the output is one block late).
#pragma once

#include <ipp.h>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::MBCompressor {

inline constexpr size_t kMaxBands = 8;

struct CompressorSettings {
    static constexpr float DEF_REFERENCE = -21.0f;
    static constexpr float DEF_THRESHOLD = -30.0f;
    static constexpr float DEF_RATIO = 1.0f;
    static constexpr float DEF_ATTACK = 0.1f;
    static constexpr float DEF_RELEASE = 0.1f;

    float fReferencedB = DEF_REFERENCE;
    float fThresholddB = DEF_THRESHOLD;
    float fRatio = DEF_RATIO;
    float fAttack = DEF_ATTACK;
    float fRelease = DEF_RELEASE;
    float fPreGain = 1.0f;
    float fPostGain = 1.0f;
};

struct UserSettings {
    static constexpr float DEF_FREQ_BOUNDS[3] = {172.0f, 1150.0f, 7000.0f};

    uint64_t nBands = 4;
    CompressorSettings aCompressor[kMaxBands];
    float afFreqBounds[kMaxBands - 1] = {DEF_FREQ_BOUNDS[0], DEF_FREQ_BOUNDS[1],
                                         DEF_FREQ_BOUNDS[2]};
    bool bChanAvgLevel = false;

    // Code 11: the band count, then every used band's settings, then the used bounds.
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};

struct CompressorInstance {
    float fAttackCoef;
    float fReleaseCoef;
    float fBelowGain;
    float fLevel;
    float fApplied;
    float fSmoothed;
};

struct UnitInstanceData {
    CompressorInstance aBands[kMaxBands];
    // Per crossover: two low-pass sections, then two high-pass sections.
    SignalPrimitives::CBiQuadTaps aCrossover[kMaxBands - 1][4];
    // Record k: the all-pass section at afFreqBounds[k + 1].
    SignalPrimitives::CBiQuadTaps aAllPass[21];
    float fNormalizer;
    uint8_t bInitialized;
    uint64_t nBuiltBands;
};

}  // namespace HalvionQRT2::SBP::MBCompressor

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::MBCompressor::CompressorSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::MBCompressor::CompressorSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::MBCompressor::CompressorSettings;
        RTTP_REGISTER_MEMBER(T, fReferencedB, self);
        RTTP_REGISTER_MEMBER(T, fThresholddB, self);
        RTTP_REGISTER_MEMBER(T, fRatio, self);
        RTTP_REGISTER_MEMBER(T, fAttack, self);
        RTTP_REGISTER_MEMBER(T, fRelease, self);
        RTTP_REGISTER_MEMBER(T, fPreGain, self);
        RTTP_REGISTER_MEMBER(T, fPostGain, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::MBCompressor::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::MBCompressor::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::MBCompressor::UserSettings;
        RTTP_REGISTER_MEMBER(T, nBands, self);
        RTTP_REGISTER_MEMBER(T, aCompressor, self);
        RTTP_REGISTER_MEMBER(T, afFreqBounds, self);
        RTTP_REGISTER_MEMBER(T, bChanAvgLevel, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::MBCompressor {

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_Wave, kSig_Wave, 1, 0, 0>, void, UserSettings,
                     UnitInstanceData, IppsIIRState_32f*, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    void Bypass(const SBPCallData& call) const override;
    size_t GetNumSavedFrames(const SBPUnitSpecs& specs) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;
    void GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                           DSP::CHelper::CFeatureSet& needs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    void Process(const SBPCallData& call, bool bypass) const;
    void MakeBands(const SBPCallData& call, bool bypass) const;
    void UpdateGains(const SBPCallData& call, bool bypass) const;
    void GetLevels(const SBPCallData& call, float* work) const;
    static float GetGain(float level, const CompressorSettings& settings,
                         const CompressorInstance* instance, float& coef);
    // Index of a channel's crossover state (chain < nBands - 1, side 0 low-pass, 1 high-pass)
    // or, with allPass, of its all-pass chain `chain`.
    static size_t GetIIRIndex(size_t bands, size_t channels, size_t channel, size_t chain,
                              size_t side, bool allPass);

private:
    void IIRMakeTaps(const SBPStateData& state) const;
    void IIRInit(const SBPStateData& state, size_t bands) const;
    void IIRUpdateTaps(const SBPStateData& state, size_t bands) const;
};

}  // namespace HalvionQRT2::SBP::MBCompressor
