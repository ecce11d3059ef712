// Checks the DirectSound3D listener and buffer parameter blocks share.
#pragma once

#include <cmath>

#include "driver/fx/engines/positional/Ds3dRecords.h"

namespace ds3d {

// The DirectSound3D value of pi, to the float precision its angles are given in.
inline constexpr double kDs3dPi = 3.1415927;

inline bool Finite3(FLOAT x, FLOAT y, FLOAT z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

inline bool SameVector(const D3DVECTOR& a, const D3DVECTOR& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace ds3d
