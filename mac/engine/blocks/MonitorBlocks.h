// The monitor blocks: they read their inputs, write nothing and report to the host through a
// callback of their static settings, on the processing thread. VUMeter gives each channel's peak
// and mean level per update period; ChannelDetector the smallest known layout covering the
// channel groups that carry sound.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::VUMeter {

using Callback = void (*)(void* host, const float* peaksDB, const float* meansDB);

struct StaticSettings {
    SBPStaticSettingsBase header;
    Callback pfnCallback;
    float fMinDB;
    DSP::CAudioDuration defaultPeriod;
};
static_assert(sizeof(StaticSettings) == 40);

struct UserSettings {
    DSP::CAudioDuration updatePeriod;
};
static_assert(sizeof(UserSettings) == 16 && alignof(UserSettings) == 4);

// The head; n peak powers and n summed powers follow.
struct UnitInstanceData {
    uint64_t nFramesLeft;
    uint64_t nPeriod;
    float fPowerFloor;
    uint8_t bInitialized;

    float* Peaks() { return reinterpret_cast<float*>(this + 1); }
    float* Sums(size_t channels) { return Peaks() + channels; }
};
static_assert(sizeof(UnitInstanceData) == 24);

inline constexpr uint64_t kMinPeriod = 16;

}  // namespace HalvionQRT2::SBP::VUMeter

namespace HalvionQRT2::SBP::ChannelDetector {

using Callback = void (*)(void* host, uint64_t layout);

struct StaticSettings {
    SBPStaticSettingsBase header;
    Callback pfnCallback;
    DSP::CAudioDuration defaultZeroDetectionTime;
    float fZeroValue;
    const uint64_t* pKnownFormats;
    uint64_t nKnownFormats;

    EErrorHolder Validate(const SBPAudioSpecs& audio) const;
};
static_assert(sizeof(StaticSettings) == 56);

struct UserSettings {
    DSP::CAudioDuration zeroDetectionTime;
    uint64_t chCurrentFormat = 0;

    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 24 && alignof(UserSettings) == 8);

inline constexpr size_t kKnownBuses = 13;
extern const uint64_t achKnownBuses[kKnownBuses];
extern const uint64_t achKnownFormats[12];

struct Group {
    uint64_t localMask;
    uint64_t lowestLocal;
    uint64_t systemMask;
    uint64_t silentFrames;  // all bits set: never heard
};

struct UnitInstanceData {
    uint64_t lastLayout;
    uint64_t nZeroFrames;
    uint64_t nGroups;
    alignas(32) Group aGroups[kKnownBuses];
};
static_assert(sizeof(UnitInstanceData) == 448);

}  // namespace HalvionQRT2::SBP::ChannelDetector

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::VUMeter::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VUMeter::UserSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::VUMeter::UserSettings, updatePeriod, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::ChannelDetector::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::ChannelDetector::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::ChannelDetector::UserSettings;
        RTTP_REGISTER_MEMBER(T, zeroDetectionTime, self);
        RTTP_REGISTER_MEMBER(T, chCurrentFormat, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::VUMeter {

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<0, 1, kSig_Wave, kSig_AnyType, 1, 0, 1>, StaticSettings,
                     UserSettings, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings, size_t& nBytes,
                                       size_t& nBaseBytes) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    static void UpdateMaxAndSum(const SBPStateData& state, size_t channel, const float* squares,
                                size_t count);
};

}  // namespace HalvionQRT2::SBP::VUMeter

namespace HalvionQRT2::SBP::ChannelDetector {

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<0, 1, kSig_Wave, kSig_Wave, 0, 0, 1>, StaticSettings,
                     UserSettings, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings, size_t& nBytes,
                                       size_t& nBaseBytes) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    // The first layout of the list (the built-in one when it is null or empty) holding every
    // channel of `active`; `active` itself when none does.
    static uint64_t GetCommonFormat(uint64_t active, const uint64_t* list, size_t count);
};

}  // namespace HalvionQRT2::SBP::ChannelDetector
