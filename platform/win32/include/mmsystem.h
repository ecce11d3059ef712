// winmm's time.
#pragma once

#include <winnt.h>

DWORD timeGetTime();  // milliseconds of the clock, as GetTickCount
