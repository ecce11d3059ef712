// Bounded string routines: every result is terminated; a result that does not fit is
// truncated and reported with STATUS_BUFFER_OVERFLOW. Cb counts bytes, Cch characters.
// The wide forms take wide formats in which %s and %ls are wide strings, %S and %hs narrow
// ones, and %c, %d, %i, %u, %x, %X, %p with flags, width and precision as in printf.
#pragma once

#include <cstdarg>

#include <ntdef.h>

NTSTATUS RtlStringCbCopyA(PSTR Dest, size_t cbDest, PCSTR Src);
NTSTATUS RtlStringCbCopyW(PWSTR Dest, size_t cbDest, PCWSTR Src);
NTSTATUS RtlStringCchCopyW(PWSTR Dest, size_t cchDest, PCWSTR Src);
NTSTATUS RtlStringCchCopyA(PSTR Dest, size_t cchDest, PCSTR Src);
NTSTATUS RtlStringCbCatW(PWSTR Dest, size_t cbDest, PCWSTR Src);
NTSTATUS RtlStringCchCatW(PWSTR Dest, size_t cchDest, PCWSTR Src);
NTSTATUS RtlStringCbLengthW(PCWSTR Psz, size_t cbMax, size_t* pcbLength);
NTSTATUS RtlStringCchLengthW(PCWSTR Psz, size_t cchMax, size_t* pcchLength);
NTSTATUS RtlStringCbLengthA(PCSTR Psz, size_t cbMax, size_t* pcbLength);
NTSTATUS RtlStringCbPrintfA(PSTR Dest, size_t cbDest, PCSTR Format, ...)
    __attribute__((format(printf, 3, 4)));
NTSTATUS RtlStringCbVPrintfA(PSTR Dest, size_t cbDest, PCSTR Format, va_list ap);
NTSTATUS RtlStringCchPrintfA(PSTR Dest, size_t cchDest, PCSTR Format, ...)
    __attribute__((format(printf, 3, 4)));
NTSTATUS RtlStringCbPrintfW(PWSTR Dest, size_t cbDest, PCWSTR Format, ...);
NTSTATUS RtlStringCchPrintfW(PWSTR Dest, size_t cchDest, PCWSTR Format, ...);
NTSTATUS RtlStringCchVPrintfW(PWSTR Dest, size_t cchDest, PCWSTR Format, va_list ap);

// Wide-string helpers of the kernel run-time.
size_t wcslen16(PCWSTR s);
int wcsicmp16(PCWSTR a, PCWSTR b);
