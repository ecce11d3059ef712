// The audio-class objects' assertion: the checked build's report, then a stop.
#pragma once

#include <wdm.h>

// The stop code of a failed assertion: the assertion-failure status.
constexpr ULONG kUacAssertionBugCheck = 0xC0000420;

#define UAC_ASSERT(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            DbgPrint("*** Assertion failed: %s\n***   Source File: %s, line %d\n", #condition, \
                     __FILE__, __LINE__);                                                      \
            KeBugCheckEx(kUacAssertionBugCheck, 0, 0, 0, 0);                                   \
        }                                                                                      \
    } while (0)
