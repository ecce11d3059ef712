/*
 * Turns stored durations into frame counts and derives two values from the sample rate and block
 * size: a smoothing weight per block and a transform bin. Conversions go through two helpers that
 * truncate and clamp, one for floats and one for ratios. Signal type helpers stand beside them.
 * Nothing here keeps state.
 */
#include "mac/engine/core/AudioDuration.h"

#include <cmath>
#include <limits>

namespace HalvionQRT2 {

size_t GetSigWidth(ESignalType type) {
    switch (type) {
        case kSig_AnyType:
            return 0;
        case kSig_Wave:
            return 1;
        case kSig_FreqReal:
        case kSig_FreqComplex:
            return 2;
    }
    return ~size_t(0);
}

// The first concrete type fills an open target; later ones leave it alone. A conflict is not
// reported, so a caller has to compare the returned type with its own.
ESignalType AffectSigType(ESignalType type, ESignalType& target) {
    if (target == kSig_AnyType) {
        target = type;
    }
    return target;
}

namespace DSP {

namespace {
// A float count truncated towards zero, clamped to [0, limit]; NaN gives 0.
uint64_t FloatFrames(float value, uint64_t limit) {
    if (!(value > 0.0f)) {
        return 0;
    }
    // Compared as double because the largest 64-bit limit rounds up to 2^64 there. A value that
    // passes is below 2^64 and fits the cast.
    if (double(value) >= double(limit)) {
        return limit;
    }
    return uint64_t(value);
}
// numerator × m ÷ denominator truncated, as a count of at most `limit`.
uint64_t RatioFrames(int64_t numerator, int64_t denominator, uint64_t m, uint64_t limit) {
    if (denominator <= 0 || numerator < 0) {
        return 0;
    }
    // The 128-bit product cannot overflow and is divided last to keep precision: 1/7 s at 48000 Hz
    // gives 48000 / 7 = 6857 frames.
    const unsigned __int128 q = (unsigned __int128)uint64_t(numerator) * m / uint64_t(denominator);
    return q > limit ? limit : uint64_t(q);
}
}  // namespace

uint64_t CAudioDuration::GetNumFrames(const SBPAudioSpecs& specs) const {
    constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t kI32 = uint64_t(std::numeric_limits<int32_t>::max());
    if (m_base == eDuration_Frames) {
        switch (m_value.m_kind) {
            case CFlexType::eKind_Unsigned:
                return m_value.m_value.u;
            case CFlexType::eKind_Float:
                return FloatFrames(m_value.m_value.f, kU32);
            case CFlexType::eKind_Ratio:
                return RatioFrames(m_value.m_value.i, m_value.m_denominator, 1, kU32);
            default:
                return 0;
        }
    }
    if (m_base != eDuration_Seconds && m_base != eDuration_Blocks) {
        return 0;
    }
    // Seconds and blocks differ just in the frames per unit: 0.5 s at 48000 Hz is 24000 frames,
    // 0.5 blocks of 512 is 256.
    const uint64_t m = m_base == eDuration_Seconds ? specs.uAudioFrequency : specs.nBlockFrames;
    switch (m_value.m_kind) {
        case CFlexType::eKind_Unsigned:
            // A 32-bit product, as the settings files have always been read.
            return uint32_t(uint32_t(m) * m_value.m_value.u);
        case CFlexType::eKind_Float:
            return FloatFrames(float(m) * m_value.m_value.f, std::numeric_limits<uint64_t>::max());
        case CFlexType::eKind_Ratio:
            return RatioFrames(m_value.m_value.i, m_value.m_denominator, m, kI32);
        default:
            return 0;
    }
}

float GetSmoothCoef(float seconds, const SBPUnitSpecs& specs) {
    if (!(seconds > 0.0f) || specs.audioSpecs.nBlockFrames == 0 ||
        specs.audioSpecs.uAudioFrequency == 0) {
        return 1.0f;
    }
    const float blocks =
        seconds * float(specs.audioSpecs.uAudioFrequency) / float(specs.audioSpecs.nBlockFrames);
    // After `blocks` steps exp(-3), about 5 %, of a step remains. One second at 48000 Hz with
    // 480-frame blocks is 100 blocks, a weight of 1 - exp(-0.03), about 0.0296.
    return 1.0f - std::exp(-3.0f / blocks);
}

uint64_t GetFreqIndex(uint64_t frequency, const SBPUnitSpecs& specs, uint64_t multiple) {
    const uint64_t fs = specs.audioSpecs.uAudioFrequency;
    const unsigned __int128 n = (unsigned __int128)multiple * specs.audioSpecs.nBlockFrames;
    if (fs == 0) {
        return 0;
    }
    // Adding fs / 2 rounds to the nearest bin: 1000 Hz at 48000 Hz with n = 1024 gives (1024000 +
    // 24000) / 48000 = 21.
    const unsigned __int128 bin = (frequency * n + fs / 2) / fs;
    const unsigned __int128 top = n / 2 + 1;
    const unsigned __int128 r = bin < top ? bin : top;
    return r > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                    : uint64_t(r);
}

}  // namespace DSP
}  // namespace HalvionQRT2
