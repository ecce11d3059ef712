// Debug output and the kernel run-time library the driver uses.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ntdef.h>

// Appends the formatted text to the debug output that tests read (HxDebugOutput) and, when the
// environment variable HX_DBGPRINT is set, to standard error. Returns STATUS_SUCCESS.
ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
ULONG vDbgPrintEx(ULONG ComponentId, ULONG Level, PCCH Format, va_list ap);
#define DPFLTR_IHVAUDIO_ID 0x4D
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_INFO_LEVEL 3

// The kernel run-time's linear congruential generator (RAND_MAX 0x7FFF), with its own seed so
// that a test can make it repeatable with srand.
int KeCrtRand();
void KeCrtSrand(unsigned int Seed);
// Standard headers included later name std::rand; under the macros that must still resolve.
namespace std {
using ::KeCrtRand;
using ::KeCrtSrand;
}  // namespace std
#define rand KeCrtRand
#define srand KeCrtSrand
#undef RAND_MAX
#define RAND_MAX 0x7FFF

// Bounded formatting: always terminated, truncating; returns -1 when truncated (as the kernel
// run-time does), else the number of characters written.
int _vsnprintf(char* Buffer, size_t Count, const char* Format, va_list ap);
int _snprintf(char* Buffer, size_t Count, const char* Format, ...)
    __attribute__((format(printf, 3, 4)));
