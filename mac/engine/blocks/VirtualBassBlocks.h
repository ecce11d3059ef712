// The virtual bass blocks: harmonics from a fixed polynomial. VirtualBassBoost maps every sample
// through a degree-6 power series of an exponential curve; VBBCompressor normalises each 2N-sample
// frame, applies a degree-7 series, undoes the normalisation and compresses the result with
// squared-sine overlap-add (its output is one block late and holds only the harmonics signal).
#pragma once

#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::VirtualBassBoost {

struct UserSettings {
    float fA = 1.0f;
    float fB = 1.5f;

    // Code 11 "Invalid VirtualBassBoost settings" unless both are finite and above 0 and the
    // curve's coefficients are finite (fB = 1 has none).
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};

struct UnitInstanceData {
    float afCoef[7];

    UnitInstanceData() = default;
    explicit UnitInstanceData(const UserSettings& settings);
};

}  // namespace HalvionQRT2::SBP::VirtualBassBoost

namespace HalvionQRT2::SBP::VBBCompressor {

struct VBBSettings {
    float fNormdB = -10.0f;
    float fFloordB = -60.0f;
};

struct CompressorSettings {
    float fReferencedB = Compressor::CompressorSettings::DEF_REFERENCE;
    float fThresholddB = Compressor::CompressorSettings::DEF_THRESHOLD;
    float fRatio = Compressor::CompressorSettings::DEF_RATIO;
    float fAttack = Compressor::CompressorSettings::DEF_ATTACK;
    float fRelease = Compressor::CompressorSettings::DEF_RELEASE;
};

using NoiseGateSettings = Compressor::NoiseGateSettings;

struct LimiterSettings {
    // 1 - MIN_SAMPLE, set when the library's constants are.
    static const float DEF_LIN_LEVEL;

    float fLinLevel = DEF_LIN_LEVEL;
};

struct UserSettings {
    VBBSettings vbb;
    CompressorSettings compressor;
    NoiseGateSettings noiseGate;
    LimiterSettings limiter;

    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};

struct UnitInstanceData {
    float fGain;
    float fNormPower;
    float fInvFloor;
    float fAttackCoef;
    float fReleaseCoef;
    float fBelowGain;
    float fGateAttackCoef;
    float fGateReleaseCoef;
    float fGateAttn;
    float fLimiterPeak;
    uint8_t bInitialized;

    // The 2N-point window, at the first 32-byte boundary behind the fields.
    float* Window() {
        return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(this + 1) + 31) &
                                        ~uintptr_t(31));
    }
};

}  // namespace HalvionQRT2::SBP::VBBCompressor

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::VirtualBassBoost::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VirtualBassBoost::UserSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::VirtualBassBoost::UserSettings, fA, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::VirtualBassBoost::UserSettings, fB, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VBBCompressor::VBBSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VBBCompressor::VBBSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::VBBCompressor::VBBSettings, fNormdB, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::VBBCompressor::VBBSettings, fFloordB, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VBBCompressor::CompressorSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VBBCompressor::CompressorSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VBBCompressor::CompressorSettings;
        RTTP_REGISTER_MEMBER(T, fReferencedB, self);
        RTTP_REGISTER_MEMBER(T, fThresholddB, self);
        RTTP_REGISTER_MEMBER(T, fRatio, self);
        RTTP_REGISTER_MEMBER(T, fAttack, self);
        RTTP_REGISTER_MEMBER(T, fRelease, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VBBCompressor::LimiterSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VBBCompressor::LimiterSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::VBBCompressor::LimiterSettings, fLinLevel, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VBBCompressor::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VBBCompressor::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VBBCompressor::UserSettings;
        RTTP_REGISTER_MEMBER(T, vbb, self);
        RTTP_REGISTER_MEMBER(T, compressor, self);
        RTTP_REGISTER_MEMBER(T, noiseGate, self);
        RTTP_REGISTER_MEMBER(T, limiter, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::VirtualBassBoost {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_Wave, kSig_Wave, 1, 0, 0>, void,
                                UserSettings, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
};

}  // namespace HalvionQRT2::SBP::VirtualBassBoost

namespace HalvionQRT2::SBP::VBBCompressor {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_Wave, kSig_Wave, 1, 0, 0>, void,
                                UserSettings, UnitInstanceData, float, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    static const float sc_afVBBCoef[7];

    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    // As the Compressor's: the saved half-windows are the input under the window's second half.
    void Bypass(const SBPCallData& call) const override;
    size_t GetNumPrevFrames(const SBPUnitSpecs& specs) const override;
    size_t GetNumSavedFrames(const SBPUnitSpecs& specs) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    void VBBStep(const SBPCallData& call) const;
    void CompressorStep(const SBPCallData& call) const;
    static float GetGain(float level, const UserSettings* settings,
                         const UnitInstanceData* instance, float& coef);
};

}  // namespace HalvionQRT2::SBP::VBBCompressor
