// Azimuth arithmetic shared by the speaker shifter and the virtual speaker placement.
#pragma once

#include <cmath>

#include <wdm.h>

// The float epsilon both use as their smallest step.
inline constexpr float kAzimuthEpsilon = 1.1920929e-7f;

// Chain channel of main channel k: the LFE channel 5 is skipped.
constexpr ULONG SpeakerChainChannel(ULONG k) {
    return k < 5 ? k : k + 1;
}

// Into -180..180. fmod first, so a large azimuth cannot keep a loop of 360-degree steps going.
inline float WrapAzimuth(float a) {
    a = std::fmod(a, 360.0f);
    if (a > 180.0f) {
        a -= 360.0f;
    } else if (a < -180.0f) {
        a += 360.0f;
    }
    return a;
}

// A difference of azimuths into 0..360: the way round from one to the other in one direction,
// whatever the gap between them.
inline float WrapAzimuthDifference(float d) {
    d = std::fmod(d, 360.0f);
    if (d < 0.0f) {
        d += 360.0f;
    }
    return d >= 360.0f ? d - 360.0f : d;
}
