// The parametric equaliser: a free gain curve through (frequency, dB) points, turned into a
// minimum-phase filter of N taps whose 2N-point spectrum multiplies every channel's spectrum
// (between a forward and an inverse FFT block). The designed curve goes back to the client in the
// user settings and through an optional callback.
#pragma once

#include "mac/engine/core/ItemArray.h"
#include "mac/engine/core/SignalBlockProcessor.h"

struct HilbertSpec_32f32fc;

namespace HalvionQRT2::SBP::ParametricEQ {

inline constexpr uint64_t kDefaultMaxPoints = 1024;

struct StaticSettings {
    SBPStaticSettingsBase header;
    uint64_t nMaxPoints;
};
static_assert(sizeof(StaticSettings) == 16);

struct FrequencyGain {
    float fFrequency;  // Hz
    float fGain;       // dB
};
static_assert(sizeof(FrequencyGain) == 8);

enum EEQCurveMode : int32_t {};

using CurveCallback = void (*)(void*, const float*, unsigned long);

struct UserSettings : HasGatheredCopy {
    static const FrequencyGain DEFAULT_GAINS[1];

    uint64_t reserved = 0;  // neither read nor copied
    ItemArray<const FrequencyGain> userGains{1, DEFAULT_GAINS};
    ItemArray<const float> gainCurve;
    CurveCallback curveCallback = nullptr;
    EEQCurveMode eCurveMode = EEQCurveMode(0);

    UserSettings() = default;
    UserSettings(const UserSettings& source, uint8_t*& cursor);
    UserSettings& operator=(const UserSettings&) = default;
    size_t GetArrayBytes() const { return userGains.nItems == 0 ? 0 : userGains.GetNumBytes(); }
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 56 && alignof(UserSettings) == 8);

// The unit's external object: the Hilbert transform of the curve's length.
struct ExternalStruct {
    uint64_t nLength;
    HilbertSpec_32f32fc* pSpec;
};

}  // namespace HalvionQRT2::SBP::ParametricEQ

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::ParametricEQ::EEQCurveMode> {
    static constexpr const char* name = "HalvionQRT2::SBP::ParametricEQ::EEQCurveMode";
    static void Register(const ITypeProperties*) {}
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::ParametricEQ::FrequencyGain> {
    static constexpr const char* name = "HalvionQRT2::SBP::ParametricEQ::FrequencyGain";
    static void Register(const ITypeProperties*) {}
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::ParametricEQ::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::ParametricEQ::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::ParametricEQ::UserSettings;
        RTTP_REGISTER_MEMBER(T, userGains, self);
        RTTP_REGISTER_MEMBER(T, gainCurve, self);
        RTTP_REGISTER_MEMBER(T, curveCallback, self);
        RTTP_REGISTER_MEMBER(T, eCurveMode, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::ParametricEQ {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_FreqReal, kSig_FreqReal, 1, 0, 0>,
                                StaticSettings, UserSettings, float, NoData, float, ExternalStruct,
                                void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder InitAllocExternalObj(const SBPExtMemAllocSpecs& specs,
                                      const ExternalStruct* current,
                                      ExternalStruct*& result) const override;
    void FreeExternalObj(ExternalStruct* object) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    // The 2N-float filter spectrum, the dB curve and the linear curve (N/2 + 1 floats each).
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    // The packed N-point response in `spectrum` to the 2N-point packed spectrum of its taps
    // zero-padded to 2N, in `destination` (which may be `spectrum`).
    static void ZeroPad(const float* spectrum, size_t n, float* destination, uint8_t* specMemory,
                        uint8_t* workMemory, float* scratch);

    static uint64_t MaxPoints(const SBPInitSpecs& specs);
    // The linear curve inside the unit instance.
    static float* LinearCurve(void* instance, size_t n) {
        return static_cast<float*>(instance) + 2 * n + (n / 2 + 1);
    }
};

}  // namespace HalvionQRT2::SBP::ParametricEQ
