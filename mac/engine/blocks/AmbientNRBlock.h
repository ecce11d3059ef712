// Ambient noise reduction on one channel's 2N-point spectrum: the noise power of each bin is
// tracked by minimum statistics (the least smoothed power over a statistics period), a spectral
// subtraction gain with over-subtraction, a floor and a strength exponent shapes the spectrum,
// and the estimated noise level is written to the settings and reported through a callback.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::AmbientNR {

inline constexpr float DEF_NPWAVG_TIME = 0.1f;
inline constexpr float DEF_SNRAVG_TIME = 0.1f;
inline constexpr float DEF_FLOOR = 0.01f;
inline constexpr float DEF_OVER_FACTOR = 25.0f;
inline constexpr float DEF_LEVEL = 1.0f;
inline constexpr float DEF_STAT_SECONDS = 1.0f;
inline constexpr float DEF_NOTIF_THRESHOLD_dB = 3.0f;
inline constexpr uint64_t kDefaultSpanFrames = 96000;
inline constexpr uint64_t kMinSpanFrames = 256;

struct NotificationData {
    float fNoiseLeveldB;
};

using NotifCallback = void (*)(void*, const NotificationData*);

inline DSP::CAudioDuration DefaultStatPeriod() {
    DSP::CAudioDuration d;
    d.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(DEF_STAT_SECONDS));
    return d;
}

struct UserSettings {
    float fNsyPowAvgTime = DEF_NPWAVG_TIME;
    float fSNRAvgTime = DEF_SNRAVG_TIME;
    float fFloor = DEF_FLOOR;
    float fOverFactor = DEF_OVER_FACTOR;
    float fLevel = DEF_LEVEL;
    DSP::CAudioDuration statPeriod = DefaultStatPeriod();
    NotifCallback notifCallback = nullptr;
    float fNotifThreshold_dB = DEF_NOTIF_THRESHOLD_dB;
    float fNoiseLeveldB = 0.0f;

    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 56 && alignof(UserSettings) == 8);

struct StaticSettings {
    SBPStaticSettingsBase header;
    uint64_t nMaxSpanFrames;
};
static_assert(sizeof(StaticSettings) == 16);

struct UnitInstanceData {
    float fNoisyCoef;
    float fNoiseCoef;
    uint64_t nRingPos;
    uint64_t nFilled;
    uint64_t nRecords;
    float fEnergyNorm;
    float fLastLeveldB;
};

}  // namespace HalvionQRT2::SBP::AmbientNR

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::AmbientNR::NotificationData> {
    static constexpr const char* name = "HalvionQRT2::SBP::AmbientNR::NotificationData";
    static void Register(const ITypeProperties*) {}
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::AmbientNR::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::AmbientNR::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::AmbientNR::UserSettings;
        RTTP_REGISTER_MEMBER(T, fNsyPowAvgTime, self);
        RTTP_REGISTER_MEMBER(T, fSNRAvgTime, self);
        RTTP_REGISTER_MEMBER(T, fFloor, self);
        RTTP_REGISTER_MEMBER(T, fOverFactor, self);
        RTTP_REGISTER_MEMBER(T, fLevel, self);
        RTTP_REGISTER_MEMBER(T, statPeriod, self);
        RTTP_REGISTER_MEMBER(T, notifCallback, self);
        RTTP_REGISTER_MEMBER(T, fNotifThreshold_dB, self);
        RTTP_REGISTER_MEMBER(T, fNoiseLeveldB, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::AmbientNR {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<1, 0, kSig_FreqReal, kSig_FreqReal, 1, 0, 0>,
                                StaticSettings, UserSettings, UnitInstanceData, float, float, void,
                                void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;
    void GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                           DSP::CHelper::CFeatureSet& needs) const override;

    // The history's floats at its limit and the record count R for the current settings.
    static void GetRecordSize(const SBPStateData& state, size_t& historyFloats, size_t& records);
    // (L / N) × (N + 1), L the span limit raised to a multiple of N.
    static size_t GetRecBufLimit(const SBPUnitSpecs& specs);

private:
    static size_t RecordLimit(const SBPUnitSpecs& specs);
    static void TakeSettings(const SBPStateData& state, UnitInstanceData* inst);
};

}  // namespace HalvionQRT2::SBP::AmbientNR
