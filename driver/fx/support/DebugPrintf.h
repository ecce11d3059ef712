// Debug output of the effects library. Messages are formatted into a 256-byte buffer and
// truncated, never overrun, when longer.
#pragma once

#include <wdm.h>

constexpr size_t kDebugPrintfBuffer = 256;

// Formats into the buffer and hands it to DbgPrint.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The filter's message form: the formatted text without its trailing line feeds, printed as
// "%s:%d$\t%s\r\n" with an empty location and the number 0.
void FilterTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
