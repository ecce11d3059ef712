// Clarity: a fixed real gain per bin of a 2N-point spectrum that lifts a voice band and tilts it
// upward towards its top. ClickSuppressor: time-domain channels delayed by a short fade length F;
// on the first block after the engine's channels changed, each system channel's old tail fades
// out while the new sound fades in (cos² windows), so the change makes no click.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::Clarity {

struct UserSettings {
    float fLowCutoff = 200.0f;
    float fHighCutoff = 8000.0f;
    float fVoiceGain = 6.0f;
    float fHighGain = 6.0f;

    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 16 && alignof(UserSettings) == 4);

}  // namespace HalvionQRT2::SBP::Clarity

namespace HalvionQRT2::SBP::ClickSuppressor {

inline constexpr size_t kMinFade = 16;
inline constexpr size_t kMaxFade = 1024;
inline constexpr size_t kSlots = 64;

struct StaticSettings {
    SBPStaticSettingsBase header;
    DSP::CAudioDuration fadeTime;
};
static_assert(sizeof(StaticSettings) == 24);

struct UnitInstanceData {
    uint64_t nFade;  // F in force; 0 before the first initialisation
    float* apHistories[kSlots];
    int64_t anLocal[kSlots];  // -1: the unit does not carry that system channel
};

}  // namespace HalvionQRT2::SBP::ClickSuppressor

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::Clarity::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Clarity::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::Clarity::UserSettings;
        RTTP_REGISTER_MEMBER(T, fLowCutoff, self);
        RTTP_REGISTER_MEMBER(T, fHighCutoff, self);
        RTTP_REGISTER_MEMBER(T, fVoiceGain, self);
        RTTP_REGISTER_MEMBER(T, fHighGain, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::Clarity {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_FreqReal, kSig_FreqReal, 1, 0, 0>,
                                void, UserSettings, float, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    // The N + 1 real gains of the curve (bins of a 2N-point spectrum) into `gains`.
    static void ComputeGains(const UserSettings& u, const SBPAudioSpecs& audio, float* gains);
};

}  // namespace HalvionQRT2::SBP::Clarity

namespace HalvionQRT2::SBP::ClickSuppressor {

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<0, 0, kSig_Wave, kSig_Wave, 1, 0, 0>, StaticSettings,
                     NoData, UnitInstanceData, float, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;
    size_t GetNumLatencyFrames(const SBPUnitSpecs& specs) const override;

    static size_t GetNumFadeFrames(const SBPUnitSpecs& specs);
    void Process_Reconfigured(const SBPCallData& call) const;
    void Process_Standard(const SBPCallData& call) const;

private:
    static void RefreshBinding(const SBPCallData& call, UnitInstanceData* inst);
};

}  // namespace HalvionQRT2::SBP::ClickSuppressor
