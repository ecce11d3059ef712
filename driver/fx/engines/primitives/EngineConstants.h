// Constants and small helpers that several engines share. The engines bring them into their own
// files with using-declarations, so one definition serves every file of the library.
#pragma once

#include <wdm.h>

namespace engine_constants {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kSqrtHalf = 0.707106781;
// Added to feedback paths so that decaying signals never reach denormal floats.
inline constexpr float kDenormalGuard = 1e-12f;

// The enhancement engines' frame: 256-frame internal blocks at full scale 32768.
inline constexpr INT kEngineBlock = 256;
inline constexpr float kEngineFullScale = 32768.0f;

inline float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace engine_constants
