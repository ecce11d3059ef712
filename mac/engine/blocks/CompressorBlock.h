// The compressor: one gain per block for all channels, from the windowed block's level through a
// noise gate, a downward compressor with a reference level and a three-block peak limiter,
// applied through a squared-sine window with 50 % overlap-add (the output is one block late).
#pragma once

#include <ipp.h>

#include <cstring>

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::Compressor {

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
    bool bChanAvgLevel = false;
};

struct NoiseGateSettings {
    static constexpr float DEF_THRESHOLD = 0.0f;
    static constexpr float DEF_ATTACK = 0.05f;
    static constexpr float DEF_RELEASE = 0.5f;
    static constexpr float DEF_ATTN = -20.0f;

    float fThresholddB = DEF_THRESHOLD;
    float fAttack = DEF_ATTACK;
    float fRelease = DEF_RELEASE;
    float fAttndB = DEF_ATTN;
};

struct LimiterSettings {
    static constexpr float DEF_LIN_LEVEL = 0x1.fffcp-1f;  // 32767/32768, bits 0x3F7FFE00

    float fLinLevel = DEF_LIN_LEVEL;
};

struct UserSettings {
    CompressorSettings compressor;
    NoiseGateSettings noiseGate;
    LimiterSettings limiter;
    bool bUseLoudness = false;

    // Code 11 for a negative or non-finite value, in the order compressor, gate, limiter.
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};

struct UnitInstanceData {
    float fGain;
    float fPrevPeak;
    uint8_t bLoudness;
    float fAttackCoef;
    float fReleaseCoef;
    float fBelowGain;
    float fNormalizer;
    float fGateAttackCoef;
    float fGateReleaseCoef;
    float fGateAttn;
    float fLimiterPeak;
    uint8_t bInitialized;
};

// Per input channel: the loudness filter's state handle, then room for its two sections.
struct BlockInstanceData {
    IppsIIRState_32f* pState;
};

}  // namespace HalvionQRT2::SBP::Compressor

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::Compressor::CompressorSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Compressor::CompressorSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::Compressor::CompressorSettings;
        RTTP_REGISTER_MEMBER(T, fReferencedB, self);
        RTTP_REGISTER_MEMBER(T, fThresholddB, self);
        RTTP_REGISTER_MEMBER(T, fRatio, self);
        RTTP_REGISTER_MEMBER(T, fAttack, self);
        RTTP_REGISTER_MEMBER(T, fRelease, self);
        RTTP_REGISTER_MEMBER(T, bChanAvgLevel, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::Compressor::NoiseGateSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Compressor::NoiseGateSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::Compressor::NoiseGateSettings;
        RTTP_REGISTER_MEMBER(T, fThresholddB, self);
        RTTP_REGISTER_MEMBER(T, fAttack, self);
        RTTP_REGISTER_MEMBER(T, fRelease, self);
        RTTP_REGISTER_MEMBER(T, fAttndB, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::Compressor::LimiterSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Compressor::LimiterSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::Compressor::LimiterSettings, fLinLevel, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::Compressor::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Compressor::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::Compressor::UserSettings;
        RTTP_REGISTER_MEMBER(T, compressor, self);
        RTTP_REGISTER_MEMBER(T, noiseGate, self);
        RTTP_REGISTER_MEMBER(T, limiter, self);
        RTTP_REGISTER_MEMBER(T, bUseLoudness, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::Compressor {

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_Wave, kSig_Wave, 1, 0, 0>, void, UserSettings,
                     UnitInstanceData, BlockInstanceData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    // The input one block late, as every bypass; the saved half-windows are this block's input
    // under the window's second half, so that processing resumes with a crossfade.
    void Bypass(const SBPCallData& call) const override;
    size_t GetNumPrevFrames(const SBPUnitSpecs& specs) const override;
    size_t GetNumSavedFrames(const SBPUnitSpecs& specs) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;
    void GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                           DSP::CHelper::CFeatureSet& needs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    // The block's level in dB (at least -138.4738).
    float GetLevel(const SBPCallData& call, float* work) const;
    // The target gain of a level and the smoothing weight towards it.
    static float GetGain(float level, const UserSettings* settings,
                         const UnitInstanceData* instance, float& coef);
    // The larger of this block's and the previous block's peak over all channels.
    float GetPeak(const SBPCallData& call) const;

    // The loudness weighting's taps at a rate: a high shelf, then a high-pass.
    static void GetLoudnessTaps(double rate, float taps[12]);
};

}  // namespace HalvionQRT2::SBP::Compressor

namespace HalvionQRT2::SBP {
// 0 below -138.4738 dB, 10^(x / 20) otherwise, at most 10^12 (+240 dB), so that no finite
// setting makes an infinite gain.
float LinearFromdBCapped(float dB);
// The target gain of a block's level through the noise gate and the downward compressor, and the
// smoothing weight towards it; for every block whose settings and instance data carry the
// compressor's fields.
template <class Settings, class Instance>
float GateAndCompressorGain(float level, const Settings& u, const Instance& inst, float& coef) {
    if (u.noiseGate.fThresholddB != 0.0f && level < u.noiseGate.fThresholddB) {
        coef = inst.fGateReleaseCoef;
        return inst.fGateAttn;
    }
    if (u.compressor.fRatio == 1.0f) {
        coef = inst.fGateAttackCoef;
        return 1.0f;
    }
    if (level <= u.compressor.fThresholddB) {
        coef = inst.fReleaseCoef;
        return inst.fBelowGain;
    }
    coef = inst.fAttackCoef;
    return LinearFromdBCapped((u.compressor.fReferencedB - level) * (1.0f - u.compressor.fRatio));
}
// A bool of a settings record that came from outside: any non-zero byte is true.
inline bool SettingsFlag(const bool& flag) {
    uint8_t v;
    std::memcpy(&v, &flag, 1);
    return v != 0;
}
}  // namespace HalvionQRT2::SBP
