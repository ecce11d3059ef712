// Durations of settings records (frames, seconds or blocks, as an integer, a float or a ratio)
// and the DSP formulas the blocks share.
#pragma once

#include <cstdint>

#include "mac/engine/core/SBPSpecs.h"

namespace HalvionQRT2::DSP {

inline constexpr float SOUND_SPEED = 343.2f;

class CFlexType {
public:
    enum EKind : uint32_t { eKind_Unsigned = 0, eKind_Float = 1, eKind_Ratio = 2 };

    static CFlexType Unsigned(uint32_t v) {
        CFlexType t;
        t.m_kind = eKind_Unsigned;
        t.m_value.u = v;
        return t;
    }
    static CFlexType Float(float v) {
        CFlexType t;
        t.m_kind = eKind_Float;
        t.m_value.f = v;
        return t;
    }
    static CFlexType Ratio(int32_t numerator, int32_t denominator) {
        CFlexType t;
        t.m_kind = eKind_Ratio;
        t.m_value.i = numerator;
        t.m_denominator = denominator;
        return t;
    }

    uint32_t m_kind = eKind_Unsigned;
    union {
        uint32_t u;
        float f;
        int32_t i;
    } m_value{0};
    int32_t m_denominator = 0;
};
static_assert(sizeof(CFlexType) == 12);

enum EAudioDurationBase : uint32_t {
    eDuration_Frames = 0,
    eDuration_Seconds = 1,
    eDuration_Blocks = 2,
};

class CAudioDuration {
public:
    void Set(EAudioDurationBase base, const CFlexType& value) {
        m_base = base;
        m_value = value;
    }
    // Frames of the duration. A NaN, negative or zero-denominator duration gives 0; a product
    // beyond the count's range gives the largest count.
    uint64_t GetNumFrames(const SBPAudioSpecs& specs) const;

    EAudioDurationBase m_base = eDuration_Frames;
    CFlexType m_value;
};
static_assert(sizeof(CAudioDuration) == 16 && alignof(CAudioDuration) == 4);

// The per-block weight of a first-order smoother that covers 95 % of a step in `seconds`;
// 1 for a time of 0, below 0 or not a number.
float GetSmoothCoef(float seconds, const SBPUnitSpecs& specs);
// The nearest bin of `frequency` in a transform of multiple × nBlockFrames points, at most
// N / 2 + 1.
uint64_t GetFreqIndex(uint64_t frequency, const SBPUnitSpecs& specs, uint64_t multiple);

}  // namespace HalvionQRT2::DSP
