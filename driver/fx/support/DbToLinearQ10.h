// Level conversion of the render path.
#pragma once

#include <ntdef.h>

// A 16.16 fixed-point level in dB as a Q10 linear gain (1024 = 0 dB): 0 at -100 dB and below,
// 14464 at 23 dB and above, interpolated between whole dB in 1/256 dB steps.
USHORT DbToLinearQ10(LONG level);
