// A direction monitor: no audio out. Each input channel stands at its speaker's angle; every bin
// of the analysed spectra goes to the angular sector (bar) towards which the power-weighted sum of
// the channels' direction vectors points. Per analysis domain (mapper: a frequency weighting and
// a level and frequency mapping) the bars get a level, a peak and a frequency position, reported
// through the static settings' callback at most once per notification interval.
#pragma once

#include "mac/engine/core/ItemArray.h"
#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::VuvazOdizor {

inline constexpr size_t kMaxFilters = 8;
inline constexpr size_t kMaxInputs = 64;

struct BarData {
    float fEnergy;
    float fBinWeightedAmp;
    float fAmp;
    float fLevel;
    float fPeak;
    float fPosition;
};
static_assert(sizeof(BarData) == 24);

using NotifCallback = void (*)(void* context, BarData* const* bars, uint64_t nMappers,
                               uint64_t nBars);

struct StaticSettings {
    SBPStaticSettingsBase header;
    NotifCallback notifCallback;
    uint64_t nMaxMappers;
    uint64_t nMaxBars;

    EErrorHolder Validate() const;
};
static_assert(sizeof(StaticSettings) == 32);

struct BiQuadCoef {
    double a0, a1, a2;  // denominator
    double b0, b1, b2;  // numerator

    // |H(e^jω)|² in double.
    double GetSqrFrequencyGain(double omega) const;
};
static_assert(sizeof(BiQuadCoef) == 48);

// What Preprocess derives from a configuration.
struct MapperDerived {
    float fLowOffset, fLowSlope;
    float fHighOffset, fHighSlope;
    float fLogHotCold;
    float fSmoothCoef;
    float fPeakFall, fPeakRise;
    float fMaskScale, fMaskGain, fMaskOffset, fMaskBias;
};
static_assert(sizeof(MapperDerived) == 48);

struct MapperDomainConfig {
    static const MapperDomainConfig DEFAULT_CONFIG;

    uint64_t nFilters = 0;
    BiQuadCoef filters[kMaxFilters] = {};
    uint64_t uColdFreq = 1000;
    uint64_t uHotFreq = 4000;
    float fMindB = -70.0f;
    float fMaxdB = 0.0f;
    float fRefdB = -40.0f;
    float fRefVal = 0.2f;
    float fTempSmoothTime = 1.0f;
    float fPeakSmoothTime = 1.0f;
    uint32_t discrLvl = 0;
    float fMinVal = 0.0f;
    MapperDerived derived = {};  // the client's copy; the block keeps its own

    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
    // The derived values for a rate, an interval and a block size.
    MapperDerived Preprocess(double rate, uint64_t interval, uint64_t blockFrames) const;
    double GetFrequencyGain(double omega) const;
    // out[i] = GetFrequencyGain(2π i / n), i = 0 .. n/2.
    void GetFrequencyGains(size_t n, float* out) const;
};
static_assert(sizeof(MapperDomainConfig) == 488);

struct UserSettings : HasGatheredCopy {
    static const float DEF_ANGLES[18];

    float afChanAngles[64];
    DSP::CAudioDuration targetNotifInterval;
    ItemArray<const MapperDomainConfig> mappers{1, &MapperDomainConfig::DEFAULT_CONFIG};
    uint64_t nBars = 24;

    UserSettings();
    UserSettings(const UserSettings& source, uint8_t*& cursor);
    UserSettings(const UserSettings&) = default;
    UserSettings& operator=(const UserSettings&) = default;
    size_t GetArrayBytes() const { return mappers.nItems == 0 ? 0 : mappers.GetNumBytes(); }
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 296 && alignof(UserSettings) == 8);

struct UnitInstanceData {
    float afCosSin[kMaxInputs][2];
    uint64_t nInterval;
    uint64_t nLastIndex;
    uint64_t nMappers;  // in force
    BarData** ppBars;   // nMaxMappers pointers, each to nMaxBars bars
    MapperDerived* pDerived;
};

}  // namespace HalvionQRT2::SBP::VuvazOdizor

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor::UserSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VuvazOdizor::UserSettings;
        RTTP_REGISTER_MEMBER(T, afChanAngles, self);
        RTTP_REGISTER_MEMBER(T, targetNotifInterval, self);
        RTTP_REGISTER_MEMBER(T, mappers, self);
        RTTP_REGISTER_MEMBER(T, nBars, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::VuvazOdizor {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<0, 1, kSig_FreqReal, kSig_AnyType, 0, 0, 1>,
                                StaticSettings, UserSettings, UnitInstanceData, float*, float, void,
                                void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings, size_t& nBytes,
                                       size_t& nBaseBytes) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    static void BuildMasks(const SBPStateData& state);
    static void PostProcessBars(const SBPStateData& state, BarData* bars, size_t nBars,
                                size_t mapper);
};

}  // namespace HalvionQRT2::SBP::VuvazOdizor
