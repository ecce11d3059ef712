// Blocks that route channels without filtering them: Mix (all inputs to one output), Delay
// (each input delayed by a settable duration), Dispatch (one input to many outputs) and
// GainMatrix (every output a weighted sum of the inputs).
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

// The settings records first: their type descriptions are registered before the processors use
// them.
namespace HalvionQRT2::SBP {

namespace Mix {
// eNormalization: 2 divides by the number of summed channels, 1 by its square root.
struct StaticSettings {
    SBPStaticSettingsBase header;
    uint32_t eNormalization;
};
static_assert(sizeof(StaticSettings) == 16);
struct UnitInstanceData {
    float fFactor;
};
}  // namespace Mix

namespace Delay {
struct StaticSettings {
    SBPStaticSettingsBase header;
    DSP::CAudioDuration maxDelay;
    DSP::CAudioDuration defaultDelay;
};
static_assert(sizeof(StaticSettings) == 40);

struct UserSettings {
    DSP::CAudioDuration delay;

    // Code 11 when the delay exceeds the static maximum.
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 16 && alignof(UserSettings) == 4);

struct UnitInstanceData {
    uint64_t nDelayFrames;
};
}  // namespace Delay

namespace GainMatrix {
struct StaticSettings {
    SBPStaticSettingsBase header;
    uint64_t nMaxInputs;
    uint64_t nMaxOutputs;
    uint8_t bSystemChannels;
};
static_assert(sizeof(StaticSettings) == 32);

// No unit has more channels than a channel mask holds.
inline constexpr uint64_t kMaxMatrixChannels = 64;
// The top bit of a source's nInputs asks for the identity matrix (the source then has no gains).
inline constexpr uint64_t kIdentityFlag = uint64_t(1) << 63;

// The header; nOutputs × nInputs gains follow it inline, row after row.
struct UserSettingsBase : HasGatheredCopy {
    uint64_t nInputs;
    uint64_t nOutputs;

    UserSettingsBase() : nInputs(0), nOutputs(0) {}
    UserSettingsBase(uint64_t inputs, uint64_t outputs) : nInputs(inputs), nOutputs(outputs) {}
    // Builds the record at `this` from `source`: counts without their flags, then the gains
    // (or the identity). The gains lie right behind the header; `cursor` is left as it is.
    UserSettingsBase(const UserSettingsBase& source, uint8_t*& cursor);

    float* Gains() { return reinterpret_cast<float*>(this + 1); }
    const float* Gains() const { return reinterpret_cast<const float*>(this + 1); }
    bool AsksIdentity() const { return (nInputs & kIdentityFlag) != 0; }
    // 4 × the gains, saturated; the counts' flags are left out.
    size_t GetArrayBytes() const;
};
static_assert(sizeof(UserSettingsBase) == 16 && alignof(UserSettingsBase) == 8);
}  // namespace GainMatrix

}  // namespace HalvionQRT2::SBP

namespace HalvionQRT2::GatheredCopy {
// 16 for an empty matrix, else 4 × the gains + 32 + 16 (saturated).
template <>
size_t GetNumBytes<SBP::GainMatrix::UserSettingsBase>(
    const SBP::GainMatrix::UserSettingsBase& source);
}  // namespace HalvionQRT2::GatheredCopy

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::DSP::CAudioDuration> {
    static constexpr const char* name = "HalvionQRT2::DSP::CAudioDuration";
    static void Register(const ITypeProperties* self) {}
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::Delay::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Delay::UserSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::Delay::UserSettings, delay, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::GainMatrix::UserSettingsBase> {
    static constexpr const char* name = "HalvionQRT2::SBP::GainMatrix::UserSettingsBase";
    static void Register(const ITypeProperties* self) {}
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP {

namespace Mix {
using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_AnyType, kSig_AnyType, 0, 0, 0>,
                     StaticSettings, NoData, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
};
}  // namespace Mix

namespace Dispatch {
using StaticSettings = Mix::StaticSettings;
using UnitInstanceData = Mix::UnitInstanceData;
using Traits = Mix::Traits;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
};
}  // namespace Dispatch

namespace Delay {
using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_Wave, kSig_AnyType, 1, 0, 0>, StaticSettings,
                     UserSettings, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                  size_t bytes) const override;
    EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings, size_t& nBytes,
                                       size_t& nBaseBytes) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetNumPrevFrames(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
};
}  // namespace Delay

namespace GainMatrix {
using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<1, 1, kSig_AnyType, kSig_AnyType, 0, 0, 0>,
                     StaticSettings, UserSettingsBase, NoData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                  size_t bytes) const override;
    EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings, size_t& nBytes,
                                       size_t& nBaseBytes) const override;
    void Process(const SBPCallData& call) const override;
};
}  // namespace GainMatrix

}  // namespace HalvionQRT2::SBP
