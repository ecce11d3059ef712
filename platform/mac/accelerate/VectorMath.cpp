/*
 * Computes elementwise powers, taking exponents before bases; any null pointer means no work.
 */
#include <Accelerate/Accelerate.h>

#include <cmath>

void vvpowf(float* z, const float* y, const float* x, const int* n) {
    if (!z || !y || !x || !n) {
        return;
    }
    for (int i = 0; i < *n; ++i) {
        z[i] = std::pow(x[i], y[i]);
    }
}
