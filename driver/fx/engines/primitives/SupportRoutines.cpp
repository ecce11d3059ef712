#include "driver/fx/engines/primitives/SupportRoutines.h"

#include <cmath>
#include <cstring>

#include <wdm.h>

ULONGLONG g_ullRandomSeed = 0;

double SetVector3(float* vector, double x, double y, double z) {
    if (x == 0.0 && y == 0.0 && z == 0.0) {
        vector[0] = vector[1] = vector[2] = 0.0f;
        return 0.0;
    }
    const double r = std::sqrt(x * x + y * y + z * z);
    vector[0] = float(x / r);
    vector[1] = float(y / r);
    vector[2] = float(z / r);
    return r;
}

ULONGLONG ReadSystemTime() {
    // The low 64 bits in one (unaligned) load; the high-part check of the time structure is
    // not needed for a seed.
    const volatile KSYSTEM_TIME* t = &SharedUserData->SystemTime;
    ULONGLONG value;
    memcpy(&value, const_cast<const KSYSTEM_TIME*>(t), sizeof(value));
    g_ullRandomSeed = value;
    return value;
}
