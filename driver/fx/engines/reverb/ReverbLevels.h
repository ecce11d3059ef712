// Level conversions and the listener clamp shared by the reverb parameter objects and clients.
#pragma once

#include <cmath>

#include <ntdef.h>

// Silence in millibels.
constexpr LONG kMillibelFloor = -10000;

// x made whole: x + 0.5 rounded down.
inline LONG RoundHalfUp(double x) {
    return static_cast<LONG>(std::floor(x + 0.5));
}

// 2000 x log10(g) made whole; -10000 for g at or below 0.00001.
inline LONG MillibelsFromGain(double g) {
    if (!(g > 0.00001)) {
        return kMillibelFloor;
    }
    return RoundHalfUp(2000.0 * std::log10(g));
}

// 10^(L / 2000); 0 at -10000 or below.
inline double GainFromMillibels(double level) {
    if (level <= kMillibelFloor) {
        return 0.0;
    }
    return std::pow(10.0, level / 2000.0);
}

// Clamps a listener value to lo..hi in place (a bound crossed is kept). A value that is not a
// number of any size is out of every range: it becomes `inForce`, the value already committed,
// and the caller leaves the record alone. Returns whether the value may be committed.
inline bool ClampListenerValue(FLOAT& value, FLOAT lo, FLOAT hi, FLOAT inForce) {
    if (!std::isfinite(value)) {
        value = inForce;
        return false;
    }
    if (value < lo) {
        value = lo;
    } else if (value > hi) {
        value = hi;
    }
    return true;
}

inline void ClampListenerValue(LONG& value, LONG lo, LONG hi) {
    if (value < lo) {
        value = lo;
    } else if (value > hi) {
        value = hi;
    }
}

// A buffer value inside lo..hi (a non-finite value is in no range).
inline bool InRange(FLOAT value, FLOAT lo, FLOAT hi) {
    return std::isfinite(value) && value >= lo && value <= hi;
}
inline bool InRange(LONG value, LONG lo, LONG hi) {
    return value >= lo && value <= hi;
}
