// Decibel attenuation to linear gain, with integer arithmetic only (any IRQL).
#pragma once

#include <wdm.h>

// The 101 gains of 0 to 100 dB attenuation at 24-bit full scale (entry 100 is silence).
extern const ULONG g_aulDbToLinearGain[101];

// Both arguments are attenuations in signed 16.16 fixed-point decibels (-65536 is -1 dB); the
// result is the linear gain of their sum, 0 to 0xFFFF, interpolated in 1/256 dB steps. Either
// one, or the sum, at or below -100 dB gives 0.
ULONG DbToLinearGain(LONG lFirst, LONG lSecond);
