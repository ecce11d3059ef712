// The BiQuad block: a cascade of second-order IIR sections on each time-domain channel, with
// coefficients given as taps or as filter parameters. Every channel keeps its delay line from
// call to call; new settings change the taps only.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::BiQuad {

// The most sections a cascade may have.
inline constexpr uint64_t kMaxBiQuads = 1024;

struct StaticSettings {
    SBPStaticSettingsBase header;
    uint32_t eTapsMode;  // 0 taps, 1 parameters
    uint64_t nBiQuads;

    EErrorHolder Validate() const;
};
static_assert(sizeof(StaticSettings) == 24);

enum ETapsMode : uint32_t {
    eTapsMode_Taps = 0,
    eTapsMode_Parameters = 1,
};

// What clients build in parameter mode: N consecutive parameter records.
template <size_t N>
struct UserSettings_Parametric {
    SignalPrimitives::BiQuadParameters params[N];
};
static_assert(sizeof(UserSettings_Parametric<1>) == 20 && sizeof(UserSettings_Parametric<2>) == 40);

// A leading byte, one IIR state handle per channel, then one state buffer per channel.
struct UnitInstanceData {
    uint8_t bReserved;
    static IppsIIRState_32f** GetStates(void* unit) {
        return reinterpret_cast<IppsIIRState_32f**>(static_cast<uint8_t*>(unit) + 1);
    }
    static uint8_t* GetIIRStateBuffer(void* unit, size_t nChans, size_t stateBytes, size_t k) {
        return static_cast<uint8_t*>(unit) + 1 + 8 * nChans + k * stateBytes;
    }
};

class CProcessor : public ASignalBlockProcessor {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    EErrorHolder ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                  size_t bytes) const override;
    EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings, size_t& nBytes,
                                       size_t& nBaseBytes) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;
    int64_t GetProperty(ESBPProperty property) const override;

    virtual size_t GetUserSettingsBytes(const SBPInitSpecs& specs) const;

    void UpdateTaps(const SBPStateData& state) const;
    void ApplyUserSettings(const SBPStateData& state) const;

    static const StaticSettings* GetStatic(const SBPInitSpecs& specs);
    static size_t GetStateBytes(uint64_t nBiQuads);
};

}  // namespace HalvionQRT2::SBP::BiQuad

namespace HalvionQRT2::GatheredCopy {
template <>
SBP::BiQuad::UserSettings_Parametric<1>* Duplicate(
    const SBP::BiQuad::UserSettings_Parametric<1>& source);
template <>
SBP::BiQuad::UserSettings_Parametric<2>* Duplicate(
    const SBP::BiQuad::UserSettings_Parametric<2>& source);
template <>
SBP::BiQuad::UserSettings_Parametric<1>* Copy(const SBP::BiQuad::UserSettings_Parametric<1>& source,
                                              void* destination);
template <>
SBP::BiQuad::UserSettings_Parametric<2>* Copy(const SBP::BiQuad::UserSettings_Parametric<2>& source,
                                              void* destination);
}  // namespace HalvionQRT2::GatheredCopy
