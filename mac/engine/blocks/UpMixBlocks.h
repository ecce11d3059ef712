// Frequency-domain upmixers on 2N-float packed spectra. Both take a centre from the smoothed
// powers of the sum and the difference of a stereo pair: a sound equal in both inputs goes to
// the centre and cancels in the fronts. UpMix3From2 gives left, right and centre; UpMix8FromAny
// fills 7.1 from stereo (centre, its low band, and an ambience from the fronts' magnitude
// difference for the surrounds), from 5.1 or from 7.1.
#pragma once

#include <ipp.h>

#include <array>
#include <cstddef>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/common/VarSizeStruct.h"

namespace HalvionQRT2::SBP::UpMixCommon {

using Entry = Common::VarSizeEntry<USizeDesc>;
// N + 1 floats.
inline constexpr USizeDesc kBinFloats = USizeDesc::Frames(4, 1, 4);

inline constexpr float kHalfSqrt2 = 0.70710677f;

}  // namespace HalvionQRT2::SBP::UpMixCommon

namespace HalvionQRT2::SBP::UpMix3From2 {

struct StaticSettings {
    SBPStaticSettingsBase header;
    uint8_t bCenterFirst;
};
static_assert(sizeof(StaticSettings) == 16);

struct UnitInstanceData {
    uint64_t nLeft, nRight, nCenter;
    float fSmooth;
    float* pSumPower;
    float* pDiffPower;

    static std::array<UpMixCommon::Entry, 2> DescribeVarSize() {
        return {{{offsetof(UnitInstanceData, pSumPower), UpMixCommon::kBinFloats},
                 {offsetof(UnitInstanceData, pDiffPower), UpMixCommon::kBinFloats}}};
    }
    static size_t GetItemNumBytes(const USizeDesc& d, const SBPUnitSpecs& specs) {
        return ASignalBlockProcessor::GetItemNumBytes(d, specs);
    }
};

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<0, 1, kSig_FreqReal, kSig_FreqReal, 1, 0, 0>,
                     StaticSettings, NoData, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    void Bypass(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
};

}  // namespace HalvionQRT2::SBP::UpMix3From2

namespace HalvionQRT2::SBP::UpMix8FromAny {

struct UserSettings {
    float fCoef = 1.0f;
    float fAmbientSmooth = 0.05f;
    float fCenterSmooth = 0.05f;
    uint32_t uSubCutoff = 125;

    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
static_assert(sizeof(UserSettings) == 16 && alignof(UserSettings) == 4);

struct UnitInstanceData {
    float fCoef;
    float fAmbientCoef;
    float fCenterCoef;
    uint32_t uSubCutoff;
    float* pSumPower;
    float* pDiffPower;
    float* pMagSum;
    float* pMagDiff;

    static std::array<UpMixCommon::Entry, 4> DescribeVarSize() {
        return {{{offsetof(UnitInstanceData, pSumPower), UpMixCommon::kBinFloats},
                 {offsetof(UnitInstanceData, pDiffPower), UpMixCommon::kBinFloats},
                 {offsetof(UnitInstanceData, pMagSum), UpMixCommon::kBinFloats},
                 {offsetof(UnitInstanceData, pMagDiff), UpMixCommon::kBinFloats}}};
    }
    static size_t GetItemNumBytes(const USizeDesc& d, const SBPUnitSpecs& specs) {
        return ASignalBlockProcessor::GetItemNumBytes(d, specs);
    }
};

// The work areas of one call, inside 46 N floats of work buffer.
struct Context {
    float* pSum;
    float* pCenter;  // the difference first
    Ipp32fc* pComplex;
    float* pSumPower;
    float* pDiffPower;
    float* pMagLeft;
    float* pMagRight;
    float* pMagSum;
    float* pMagDiff;
    float* pAmbientGain;
    float* pAmbientLeft;
    float* pAmbientRight;
    float* pFrontLeft;
    float* pFrontRight;
    float* pLowFrequency;
};

}  // namespace HalvionQRT2::SBP::UpMix8FromAny

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::UpMix8FromAny::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::UpMix8FromAny::UserSettings";
    static void Register(const ITypeProperties*) {}
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::UpMix8FromAny {

using Traits =
    ProcessorTraitsT<ProcessorPropertiesT<0, 1, kSig_FreqReal, kSig_FreqReal, 1, 0, 0>, void,
                     UserSettings, UnitInstanceData, NoData, float, void, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;

    void ApplyUserSettings(const SBPStateData& state) const;
    static void GetWorkBuffers(const SBPStateData& state, Context& context);
    static void ExtractCenter(const SBPCallData& call, Context& context);
    static void ExtractAmbient(const SBPCallData& call, Context& context);
    static void ExtractSub(const SBPCallData& call, Context& context);
};

}  // namespace HalvionQRT2::SBP::UpMix8FromAny
