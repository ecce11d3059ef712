// The Accelerate stand-in: the vector functions the Mac code calls.
#pragma once

// z[i] = x[i] raised to y[i], for the *n elements (nothing for a count of zero or less).
void vvpowf(float* z, const float* y, const float* x, const int* n);
