// The graphic equaliser: one second-order section per octave band and channel, a low shelf at
// the lowest band, peaking sections between, a high shelf at the top band.
#pragma once

#include <ipp.h>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::Equalizer {

inline constexpr uint64_t kDefaultMaxBands = 8;
inline constexpr uint64_t kLargestMaxBands = 32;

// The band range a new record starts with and the gains a band accepts.
inline constexpr uint64_t DEF_MIN_FREQ = 125;
inline constexpr uint64_t DEF_MAX_FREQ = 20000;
inline constexpr float MIN_dB_GAIN = -12.0f;
inline constexpr float MAX_dB_GAIN = 12.0f;

struct StaticSettings {
    SBPStaticSettingsBase header;
    uint64_t nMaxBands;

    // Code 11 below 2 or above 32 bands.
    EErrorHolder Validate() const;
};
static_assert(sizeof(StaticSettings) == 16);

struct UserSettings {
    uint64_t uMinFreq = DEF_MIN_FREQ;
    uint64_t uMaxFreq = DEF_MAX_FREQ;
    float afDBGain[32] = {};

    // Code 11 "Not enough Equalizer frequency bands" below 2 bands.
    EErrorHolder GetNumBands(const SBPPersistentSpecs& specs, size_t& count) const;
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 144 && alignof(UserSettings) == 8);

// The head of the unit instance; the taps of nMaxBands bands follow it, then one state handle
// per channel right behind the taps of the bands in force, then the state buffers.
struct UnitInstanceData {
    uint64_t nBands;
    uint64_t nChans;
    uint64_t nStateBytes;
    uint8_t bInitialized;
    uint8_t padding[7];

    SignalPrimitives::CBiQuadTaps* Taps() {
        return reinterpret_cast<SignalPrimitives::CBiQuadTaps*>(this + 1);
    }
    IppsIIRState_32f** Handles() { return reinterpret_cast<IppsIIRState_32f**>(Taps() + nBands); }
    uint8_t* StateBuffers() { return reinterpret_cast<uint8_t*>(Handles() + nChans); }
};
static_assert(sizeof(UnitInstanceData) == 32);

}  // namespace HalvionQRT2::SBP::Equalizer

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::Equalizer::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Equalizer::UserSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::Equalizer::UserSettings, uMinFreq, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::Equalizer::UserSettings, uMaxFreq, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::Equalizer::UserSettings, afDBGain, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::Equalizer {

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<0, 0, kSig_Wave, kSig_AnyType, 1, 0, 0>, StaticSettings,
                     UserSettings, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;

    // 8 without static settings; otherwise the validated nMaxBands.
    static EErrorHolder GetMaxBands(const SBPInitSpecs& specs, size_t& count);
    void ComputeTaps(const SBPStateData& state) const;
    void ApplyUserSettings(const SBPStateData& state) const;
};

}  // namespace HalvionQRT2::SBP::Equalizer
