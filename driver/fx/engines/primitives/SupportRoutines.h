// Small shared operations of the reverb and 3D classes: the vector normaliser of the 3D
// parameters and the system-time read that seeds the reverb's random generator.
#pragma once

#include <ntdef.h>

// The seed word that ReadSystemTime fills.
extern ULONGLONG g_ullRandomSeed;

// The unit vector of (x, y, z) into vector[0..2] and its length; (0, 0, 0) gives (0, 0, 0)
// and 0.
double SetVector3(float* vector, double x, double y, double z);
// The system time (100 ns units) from the shared user data page, stored in the seed word.
ULONGLONG ReadSystemTime();
