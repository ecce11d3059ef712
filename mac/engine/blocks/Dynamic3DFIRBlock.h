// The dynamic 3D FIR block: every input channel placed at a direction of its own, filtered with
// the responses a 3D base holds for that direction (one filter per output), all inputs summed
// into the outputs. A partitioned overlap-save convolution: frequency-domain inputs of 2B
// floats, time-domain outputs of B samples, one signal block per filter partition. A changed
// direction cross-fades linearly over one block from the old filter to the new one.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/engine/core/StatePrinter.h"
#include "mac/engine/spatial/FreqWin3DBase.h"
#include "mac/engine/spatial/ImpulseResponse.h"

namespace HalvionQRT2::SBP::Dynamic3DFIR {

inline constexpr size_t kMaxChannels = 64;

struct UserSettings {
    SphericalCoord aStreamCoordinates[kMaxChannels];
    UserSettings() {
        for (SphericalCoord& c : aStreamCoordinates) {
            c = SphericalCoord{1.0f, 0.0f, 0.0f};
        }
    }
};
static_assert(sizeof(UserSettings) == 768 && alignof(UserSettings) == 4);

struct StaticSettings {
    SBPStaticSettingsBase header;
    uint8_t bUseBaseChannelMask;
};

// A slot of the slot table and a block's current-filter record: a window group and the
// identifier it was acquired under.
struct Slot {
    FreqWin3DBase::CPointWindowLC** pGroup;
    uint32_t uID;
};

struct CUnitInstanceData {
    SphericalCoord* pLastCoords;
    uint8_t* pWinLCs;
    FreqWin3DBase::CPointWindowLC** ppWinLCs;
    uint64_t nRing;
    Slot* pSlots;
    float* apAccumulators[3];
    uint64_t auWritten[3];
    uint64_t anMapping[kMaxChannels];
    uint64_t nWindows;
    uint64_t nWinLCBytes;

    void Initialize(const SBPStateData& state, const FreqWin3DBase::AFreqWin3DBase* base);
    Slot* ShiftWinLCSlots(const SBPStateData& state);
    const float* GetFadeCoefBuffer(const SBPStateData& state, int accumulator) const;
};

struct CBlockInstanceData {
    Slot* pCurrent;
    float* pFilters;
};

using Traits = ProcessorTraitsT<ProcessorPropertiesT<0, 1, kSig_FreqReal, kSig_Wave, 0, 2, 0>,
                                StaticSettings, UserSettings, CUnitInstanceData, CBlockInstanceData,
                                float, FreqWin3DBase::AFreqWin3DBase, void, void>;

class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                  size_t bytes) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;
    void GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                           DSP::CHelper::CFeatureSet& features) const override;

    // The process-wide identifier counter (pre-incremented: the first identifier is 1).
    static uint32_t s_uID;

private:
    static const FreqWin3DBase::AFreqWin3DBase* Base(const SBPUnitSpecs& specs);
    static uint64_t WindowCapacity(const SBPUnitSpecs& specs);
    void AcquireWindowLCs(const SBPStateData& state, Slot* row, bool force) const;
    void Process_Pre(const SBPCallData& call) const;
    void FilterTo(const SBPCallData& call, size_t input, size_t output, const float* filter,
                  int accumulator) const;
    void BuildFilter(const SBPCallData& call, const FreqWin3DBase::CPointWindowLC* lc,
                     float* filter) const;
    void Process_Post(const SBPCallData& call) const;
};

}  // namespace HalvionQRT2::SBP::Dynamic3DFIR

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SphericalCoord> {
    static constexpr const char* name = "HalvionQRT2::SphericalCoord";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SphericalCoord, fRadius, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SphericalCoord, fAzimuth, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SphericalCoord, fZenith, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::Dynamic3DFIR::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::Dynamic3DFIR::UserSettings";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBP::Dynamic3DFIR::UserSettings, aStreamCoordinates,
                             self);
    }
};
}  // namespace RunTimeTypeProperties
