// The wide C run-time on WCHAR (char16_t) with Windows' semantics, as overloads beside the host
// library's wchar_t functions. Formatting shares the kernel stand-in's wide formatter: %s is a
// wide string, %S a narrow one, %d %ld %u %x are 32-bit, %I64d 64-bit, %f %.2f, %%, widths and *.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include <winnt.h>

typedef int errno_t;

// Files through the sandbox ("C:\..." as CreateFileW resolves it); the result is the host's
// FILE, for fread, fwrite, fgets, fputs, fseek, ftell and fclose.
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
errno_t _wfopen_s(FILE** pFile, const WCHAR* filename, const WCHAR* mode);
int _wremove(const WCHAR* filename);

// Formatting. The counted forms write at most count - 1 characters and always a terminator;
// on truncation they return -1. _vscwprintf answers the length the text needs.
int _vscwprintf(const WCHAR* format, va_list argptr);
int _scwprintf(const WCHAR* format, ...);
int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr);
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// Numbers: leading white space, one sign, the base's prefix (0x for 16 and base 0), stop at the
// first character that does not fit; *endptr at it (the start when nothing was read);
// saturation at the 32-bit limits.
long wcstol(const WCHAR* str, WCHAR** endptr, int base);
unsigned long wcstoul(const WCHAR* str, WCHAR** endptr, int base);
double wcstod(const WCHAR* str, WCHAR** endptr);
int _wtoi(const WCHAR* str);
long _wtol(const WCHAR* str);
double _wtof(const WCHAR* str);
WCHAR* _itow(int value, WCHAR* buffer, int radix);
errno_t _itow_s(int value, WCHAR* buffer, size_t size, int radix);

// Strings.
size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t maxCount);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find);
WCHAR* wcsstr(WCHAR* s, const WCHAR* find);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
WCHAR* wcscpy(WCHAR* dest, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dest, const WCHAR* src, size_t count);
WCHAR* wcscat(WCHAR* dest, const WCHAR* src);
WCHAR* _wcsdup(const WCHAR* s);
WCHAR* _wcslwr(WCHAR* s);
WCHAR* _wcsupr(WCHAR* s);
// The secure forms: EINVAL for null arguments, ERANGE (and an empty destination) when the text
// does not fit; _TRUNCATE as count truncates instead and answers STRUNCATE.
#define _TRUNCATE ((size_t)-1)
#define STRUNCATE 80
errno_t wcscpy_s(WCHAR* dest, size_t destSize, const WCHAR* src);
errno_t wcsncpy_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count);
errno_t wcscat_s(WCHAR* dest, size_t destSize, const WCHAR* src);
template <size_t N>
errno_t wcscpy_s(WCHAR (&dest)[N], const WCHAR* src) {
    return wcscpy_s(dest, N, src);
}
template <size_t N>
errno_t wcscat_s(WCHAR (&dest)[N], const WCHAR* src) {
    return wcscat_s(dest, N, src);
}

// Character classes on UTF-16 units (Latin-1 and the common letters beyond).
int iswalnum(WCHAR c);
int iswalpha(WCHAR c);
int iswdigit(WCHAR c);
int iswxdigit(WCHAR c);
int iswspace(WCHAR c);
int iswupper(WCHAR c);
int iswlower(WCHAR c);
int iswpunct(WCHAR c);
WCHAR towupper(WCHAR c);
WCHAR towlower(WCHAR c);
