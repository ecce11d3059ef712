// The audio-class objects' assertion: the checked build's report, then a stop.
#pragma once

#include <wdm.h>

constexpr ULONG kUacAssertionBugCheck = 0x000000E8;  // INVALID_CANCEL_OF_FILE_OPEN's neighbour

// The loop form makes the macro a single statement, so it can stand in an if with an else. The
// condition is evaluated in each build. The report must come first, because KeBugCheckEx does not
// return.
#define UAC_ASSERT(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            DbgPrint("*** Assertion failed: %s\n***   Source File: %s, line %d\n", #condition, \
                     __FILE__, __LINE__);                                                      \
            KeBugCheckEx(kUacAssertionBugCheck, 0, 0, 0, 0);                                   \
        }                                                                                      \
    } while (0)
