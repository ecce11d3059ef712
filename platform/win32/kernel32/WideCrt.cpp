// The wide C run-time on WCHAR with Windows' semantics. Formatting is the kernel stand-in's
// wide formatter, so that user and kernel mode format alike.
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <corecrt_wide.h>
#include <strsafe.h>
#include <windows.h>

#include <wdk/rtl.h>

#include "platform/wdk/WideText.h"
#include "platform/win32/kernel32/Win32File.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/kernel32/Win32Path.h"

namespace hx::win32 {
namespace crt_detail {

// Latin-1 and the letters of the code page's upper half count as letters; digits are 0-9.
bool Alpha(WCHAR c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return true;
    // The two ordinal signs and the micro sign lie apart from the run of letters that starts at
    // 0xC0.
    if (c == 0xAA || c == 0xB5 || c == 0xBA)
        return true;
    // The multiplication and division signs sit in the middle of the accented letters and must be
    // cut out.
    if (c >= 0xC0 && c <= 0x24F)
        return c != 0xD7 && c != 0xF7;
    if (c >= 0x370 && c <= 0x3FF)
        return c != 0x37E && c != 0x387;  // Greek
    // 0x482 to 0x489 hold a number sign and combining marks, not letters.
    if (c >= 0x400 && c <= 0x52F)
        return c < 0x482 || c > 0x489;  // Cyrillic
    return false;
}

// Besides the ASCII blanks this takes the next-line character 0x85, the no-break spaces and the
// Unicode spaces. The number parsers skip leading text by this same test, so a change here also
// changes what they accept.
bool Space(WCHAR c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0x85;
}

// Gives the digit's value, or -1 when it is no digit of that base: 'f' is 15 in base 16 and -1 in
// base 10. The -1 is what ends the parsing loop.
int Digit(WCHAR c, int base) {
    int d;
    if (c >= u'0' && c <= u'9')
        d = c - u'0';
    else if (c >= u'a' && c <= u'z')
        d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z')
        d = c - u'A' + 10;
    else
        return -1;
    return d < base ? d : -1;
}

// Parses the integer part shared by wcstol and wcstoul: the magnitude saturated at `limit`.
const WCHAR* ParseInteger(const WCHAR* s, int base, bool* negative, unsigned long long* value,
                          bool* overflow, bool* any) {
    *negative = false;
    *value = 0;
    *overflow = false;
    *any = false;
    while (Space(*s))
        ++s;
    if (*s == u'+' || *s == u'-') {
        *negative = *s == u'-';
        ++s;
    }
    // The prefix is taken only when a hex digit follows. "0x1F" goes on at the 1, while "0xg" is
    // read as the number 0 and ends at the x.
    if ((base == 0 || base == 16) && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') &&
        Digit(s[2], 16) >= 0) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        // The leading zero is not skipped, so a lone "0" still counts as a digit read; "010" gives
        // 8.
        base = s[0] == u'0' ? 8 : 10;
    }
    // A null return tells the callers that the base is unusable; they treat it as text without a
    // number.
    if (base < 2 || base > 36)
        return nullptr;
    for (int d; (d = Digit(*s, base)) >= 0; ++s) {
        *any = true;
        // Dividing the limit avoids an overflow in the test itself. Once the value is saturated
        // the test stays true, and the loop runs on so that the end pointer passes all the digits
        // of the number.
        if (*value > (ULLONG_MAX - ULONGLONG(d)) / ULONGLONG(base)) {
            *overflow = true;
            *value = ULLONG_MAX;
        } else if (!*overflow) {
            *value = *value * ULONGLONG(base) + ULONGLONG(d);
        }
    }
    return s;
}

// Returns the length of the whole text without its terminator, even when the buffer was too small;
// -1 means that the formatter failed or the length exceeds an int. Truncation is reported
// separately because the callers judge it differently. The terminator needs a place too: five
// characters in a buffer of five count as truncated.
int Format(WCHAR* buffer, size_t count, const WCHAR* format, va_list ap, bool* truncated) {
    size_t needed = 0;
    va_list copy;
    // Formatting consumes the list, so it works on a copy and the caller's list stays usable.
    va_copy(copy, ap);
    const bool ok = hx::wdk::FormatWide(buffer, count, format, copy, &needed);
    va_end(copy);
    *truncated = needed >= count;
    if (!ok)
        return -1;
    return needed > size_t(INT_MAX) ? -1 : int(needed);
}

}  // namespace crt_detail
}  // namespace hx::win32

using namespace hx::win32;
using namespace hx::win32::crt_detail;

// --- Files ------------------------------------------------------------------------------------
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
    if (!filename || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    // Only the letters kept here reach the host's fopen. "r,ccs=UTF-8" skips the comma and both
    // c's, stops at the s and opens with "r"; "rtS" also becomes "r".
    std::string m;
    for (const WCHAR* p = mode; *p; ++p) {
        if (*p == u'r' || *p == u'w' || *p == u'a' || *p == u'+' || *p == u'b')
            m += char(*p);
        else if (*p != u't' && *p != u'S' && *p != u'R' && *p != u'T' && *p != u'D' &&
                 *p != u'N' && *p != u'c' && *p != u',')
            break;  // ccs= and the rest are not taken
    }
    // The first letter kept decides how the file is opened, so "tr" is accepted and "+r" is not.
    if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    ResolvedPath path;
    DWORD e = ResolvePath(filename, &path);
    // A missing file is an error for "r" and "r+" alone, since the w and a modes create it.
    if (e != ERROR_SUCCESS || path.directory || (m[0] == 'r' && !path.exists)) {
        // The resolver's own code comes first; with a resolved path, a folder gives access denied
        // and what remains is the missing file.
        SetError(e != ERROR_SUCCESS ? e : path.directory ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        errno = path.directory ? EACCES : ENOENT;
        return nullptr;
    }
    // A file or a folder its owner may not write to stays so, whoever runs the simulated
    // computer (as CreateFileW has it).
    if (m.find_first_of("wa+") != std::string::npos) {
        // Creating a file writes to its folder, so for a new file the folder's permission counts:
        // "/d/a.txt" is judged by "/d". An existing file is judged by its own.
        const size_t slash = path.host.rfind('/');
        const std::string locked = path.exists ? path.host
                                   : slash != std::string::npos && slash > 0
                                       ? path.host.substr(0, slash)
                                       : std::string();
        struct stat st;
        // The owner's write bit is read directly, because fopen would succeed for a privileged
        // host user whatever the bit says. If stat fails, fopen decides.
        if (!locked.empty() && stat(locked.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) {
            SetError(ERROR_ACCESS_DENIED);
            errno = EACCES;
            return nullptr;
        }
    }
    FILE* f = std::fopen(path.host.c_str(), m.c_str());
    // errno keeps the value that fopen gave it; only the Win32 error has to be set.
    if (!f)
        SetError(ERROR_ACCESS_DENIED);
    return f;
}

// Relies on each failing path of _wfopen leaving errno set, as errno becomes the result. On
// failure *pFile is null.
errno_t _wfopen_s(FILE** pFile, const WCHAR* filename, const WCHAR* mode) {
    if (!pFile)
        return EINVAL;
    *pFile = _wfopen(filename, mode);
    return *pFile ? 0 : errno;
}

int _wremove(const WCHAR* filename) { return DeleteFileW(filename) ? 0 : -1; }

// --- Formatting -------------------------------------------------------------------------------
int _vscwprintf(const WCHAR* format, va_list argptr) {
    if (!format)
        return -1;
    // With no buffer and a count of 0 the formatter only measures. The result leaves out the
    // terminator, so a caller must allocate one character more.
    size_t needed = 0;
    va_list copy;
    va_copy(copy, argptr);
    const bool ok = hx::wdk::FormatWide(nullptr, 0, format, copy, &needed);
    va_end(copy);
    return ok && needed <= size_t(INT_MAX) ? int(needed) : -1;
}

int _scwprintf(const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = _vscwprintf(format, ap);
    va_end(ap);
    return n;
}

// Truncation is a failure here, not a shortened success: "abcd" with a count of 4 returns -1, with
// a count of 5 it returns 4. The other functions of the printf family that take a count come
// through here.
int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr) {
    if (!buffer || !format || count == 0)
        return -1;
    bool truncated = false;
    const int n = Format(buffer, count, format, argptr, &truncated);
    return truncated ? -1 : n;
}

int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = vswprintf(buffer, count, format, ap);
    va_end(ap);
    return n;
}

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr) {
    return vswprintf(buffer, count, format, argptr);
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = vswprintf(buffer, count, format, ap);
    va_end(ap);
    return n;
}

int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vswprintf(buffer, count, format, ap);
    va_end(ap);
    // A null buffer and a zero count also come back as -1, so both are tested before the
    // terminator is written.
    if (n < 0 && buffer && count)
        buffer[0] = 0;  // the secure form leaves nothing of a text that did not fit
    return n;
}

HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    // The destination is known to be usable by now, so it is left as an empty string instead of
    // keeping old text.
    if (!pszFormat) {
        pszDest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    bool truncated = false;
    const int n = Format(pszDest, cchDest, pszFormat, argList, &truncated);
    // Tested before truncation, because a failed format can have the truncated flag set as well.
    if (n < 0) {
        pszDest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    // Text that was cut stays in the buffer, unlike in swprintf_s; the caller learns of it from
    // the result alone.
    return truncated ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    const HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, ap);
    va_end(ap);
    return hr;
}

HRESULT StringCbPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    // The size is in bytes and rounds down: 7 bytes hold 3 characters. A size of 0 or 1 becomes 0
    // and is refused as an invalid parameter.
    const HRESULT hr = StringCchVPrintfW(pszDest, cbDest / sizeof(WCHAR), pszFormat, ap);
    va_end(ap);
    return hr;
}

// Copies up to cchToCopy characters and terminates whatever fits. With room for 4 and the source
// "abcdef", a cchToCopy of 3 succeeds with "abc", while 5 leaves the same "abc" but reports an
// insufficient buffer.
HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    if (!pszSrc) {
        pszDest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    size_t i = 0;
    // i + 1 keeps the last place free for the terminator.
    for (; i + 1 < cchDest && i < cchToCopy && pszSrc[i]; ++i)
        pszDest[i] = pszSrc[i];
    pszDest[i] = 0;
    // The count is tested before the character is read, so a source without a terminator is not
    // read past cchToCopy.
    return (i < cchToCopy && pszSrc[i]) ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
    // The largest size allowed serves as no limit: the destination can't be larger, so its end or
    // the source's is reached first.
    return StringCchCopyNW(pszDest, cchDest, pszSrc, STRSAFE_MAX_CCH);
}

HRESULT StringCbCopyW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc) {
    return StringCchCopyW(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}

HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    const size_t used = wcsnlen(pszDest, cchDest);
    if (used == cchDest)
        return STRSAFE_E_INVALID_PARAMETER;  // the destination is not terminated
    // The copy starts on the old terminator and gets the room that is left. With "abc" in a buffer
    // of 8 that is 5: four characters and a new terminator.
    return StringCchCopyW(pszDest + used, cchDest - used, pszSrc);
}

HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength) {
    if (!psz || cchMax > STRSAFE_MAX_CCH) {
        if (pcchLength)
            *pcchLength = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    const size_t n = wcsnlen(psz, cchMax);
    // n equal to cchMax means that no terminator was found within the limit. That is a failure
    // with length 0, and so is a cchMax of 0.
    if (pcchLength)
        *pcchLength = n < cchMax ? n : 0;
    return n < cchMax ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}

// --- Numbers ----------------------------------------------------------------------------------
long wcstol(const WCHAR* str, WCHAR** endptr, int base) {
    bool negative, overflow, any;
    unsigned long long v;
    const WCHAR* end = str ? ParseInteger(str, base, &negative, &v, &overflow, &any) : nullptr;
    // Without digits nothing counts as consumed: the end pointer goes back to the start of the
    // text, before any blanks and sign, which lets a caller tell "  -x" from a real 0.
    if (!end || !any) {
        if (endptr)
            *endptr = const_cast<WCHAR*>(str);
        return 0;
    }
    if (endptr)
        *endptr = const_cast<WCHAR*>(end);
    // Windows' long is 32 bits: saturate there.
    if (!negative && (overflow || v > ULONGLONG(INT32_MAX))) {
        errno = ERANGE;
        return INT32_MAX;
    }
    // The negative side reaches one further, so "-2147483648" is a valid value and leaves errno
    // alone.
    if (negative && (overflow || v > ULONGLONG(INT32_MAX) + 1)) {
        errno = ERANGE;
        return INT32_MIN;
    }
    // The negation is done in 64 bits, where the magnitude 2147483648 still fits.
    return negative ? long(-LONGLONG(v)) : long(v);
}

unsigned long wcstoul(const WCHAR* str, WCHAR** endptr, int base) {
    bool negative, overflow, any;
    unsigned long long v;
    const WCHAR* end = str ? ParseInteger(str, base, &negative, &v, &overflow, &any) : nullptr;
    if (!end || !any) {
        if (endptr)
            *endptr = const_cast<WCHAR*>(str);
        return 0;
    }
    if (endptr)
        *endptr = const_cast<WCHAR*>(end);
    // The range check looks at the magnitude before the sign is applied. "-1" passes and becomes
    // 4294967295, while "-4294967296" is out of range.
    if (overflow || v > ULONGLONG(UINT32_MAX)) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    // A minus sign negates in 32 bits, as the C library does.
    return negative ? (unsigned long)(uint32_t(-uint32_t(v))) : (unsigned long)(v);
}

double wcstod(const WCHAR* str, WCHAR** endptr) {
    if (!str) {
        if (endptr)
            *endptr = nullptr;
        return 0;
    }
    const WCHAR* s = str;
    while (Space(*s))
        ++s;
    // The number's characters are ASCII: parse a narrow copy with the host's C locale rules.
    std::string narrow;
    const WCHAR* p = s;
    // One narrow character stands for one wide one, which lets an offset in the copy serve as an
    // offset in the source. The first character outside ASCII ends the copy.
    for (; *p && *p < 0x80; ++p)
        narrow += char(*p);
    if (narrow.size() >= 3 && (narrow.compare(0, 3, "inf") == 0 || narrow.compare(0, 3, "nan") == 0 ||
                               narrow.compare(1, 3, "inf") == 0 || narrow.compare(1, 3, "nan") == 0)) {
        // Windows' wcstod reads "inf" and "nan" as the C library does; so do we.
    }
    char* end = nullptr;
    const double v = std::strtod(narrow.c_str(), &end);
    // For two blanks and "2.5" strtod uses 3 characters, so the end pointer is str + 5. With 0
    // used it is str itself, before the blanks.
    const size_t used = size_t(end - narrow.c_str());
    if (endptr)
        *endptr = const_cast<WCHAR*>(used ? s + used : str);
    return v;
}

// wcstol already saturates at 32 bits, so the cast to int loses nothing; null gives 0.
int _wtoi(const WCHAR* str) { return int(wcstol(str, nullptr, 10)); }
long _wtol(const WCHAR* str) { return wcstol(str, nullptr, 10); }
double _wtof(const WCHAR* str) { return wcstod(str, nullptr); }

errno_t _itow_s(int value, WCHAR* buffer, size_t size, int radix) {
    if (!buffer || size == 0 || radix < 2 || radix > 36)
        return EINVAL;
    // Base 2 needs the most digits, 32, and a sign is written in base 10 alone, so 40 places are
    // enough.
    WCHAR digits[40];
    size_t n = 0;
    // Other bases show the bit pattern: -1 is "-1" in base 10 and "ffffffff" in base 16.
    const bool negative = radix == 10 && value < 0;
    // Subtracting in unsigned arithmetic gives INT_MIN its magnitude 2147483648, which an int
    // can't hold.
    unsigned v = negative ? 0u - unsigned(value) : unsigned(value);
    // The digits come out lowest first and are turned round when copied to the buffer. The test at
    // the end of the loop makes 0 yield one digit.
    do {
        const unsigned d = v % unsigned(radix);
        digits[n++] = WCHAR(d < 10 ? u'0' + d : u'a' + d - 10);
        v /= unsigned(radix);
    } while (v);
    if (negative)
        digits[n++] = u'-';
    // The terminator is counted: "-12" needs a size of 4.
    if (n + 1 > size) {
        buffer[0] = 0;
        return ERANGE;
    }
    for (size_t i = 0; i < n; ++i)
        buffer[i] = digits[n - 1 - i];
    buffer[n] = 0;
    return 0;
}

WCHAR* _itow(int value, WCHAR* buffer, int radix) {
    // The caller gives no size, so 34 is assumed, enough for 32 binary digits and the terminator.
    // The caller must own room for the result. A radix outside 2 to 36 leaves the buffer
    // untouched, and it is returned all the same.
    _itow_s(value, buffer, 34, radix);
    return buffer;
}

// --- Strings ----------------------------------------------------------------------------------
size_t wcslen(const WCHAR* s) { return std::char_traits<char16_t>::length(s); }

size_t wcsnlen(const WCHAR* s, size_t maxCount) {
    size_t n = 0;
    // The limit is tested before the read, so s[maxCount] is never touched. A result equal to
    // maxCount means that no terminator was found.
    while (n < maxCount && s[n])
        ++n;
    return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    for (;; ++a, ++b) {
        // Compares unsigned code units, not letters of a language. A string that is the start of
        // the other sorts first, since its terminator is the lowest value.
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        // Both strings end here; going on would read past their terminators.
        if (!a[i])
            return 0;
    }
    return 0;
}

// The C run-time compares lower-cased characters.
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The choice of lower case shows in the order of signs between 'Z' and 'a': '_' sorts
        // before 'A' here, and would sort after it in upper case.
        const WCHAR x = towlower(a[i]), y = towlower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
    return 0;
}

// The count can't run out before a string does, so the terminator ends the comparison.
int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find) {
    const std::u16string_view hay(s), needle(find);
    // An empty needle is found at 0, which returns s itself.
    const size_t at = hay.find(needle);
    return at == std::u16string_view::npos ? nullptr : s + at;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* find) {
    // The cast selects the const overload; without it the function would call itself without end.
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), find));
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; ++s) {
        // The match is tested before the end, so searching for 0 returns the terminator and not
        // null.
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* last = nullptr;
    for (;; ++s) {
        // Again tested before the end: a search for 0 gives the terminator.
        if (*s == c)
            last = s;
        if (!*s)
            return last;
    }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c));
}

// No size is known here, so dest must have room for the source and its terminator, and the two
// must not overlap.
WCHAR* wcscpy(WCHAR* dest, const WCHAR* src) {
    size_t i = 0;
    for (; src[i]; ++i)
        dest[i] = src[i];
    dest[i] = 0;
    return dest;
}

WCHAR* wcsncpy(WCHAR* dest, const WCHAR* src, size_t count) {
    size_t i = 0;
    for (; i < count && src[i]; ++i)
        dest[i] = src[i];
    // Fills the rest with zeros up to count. A source of count characters or more leaves no
    // terminator: "abcd" with a count of 3 writes just a, b and c.
    for (; i < count; ++i)
        dest[i] = 0;
    return dest;
}

WCHAR* wcscat(WCHAR* dest, const WCHAR* src) {
    wcscpy(dest + wcslen(dest), src);
    return dest;
}

// The copy comes from malloc, so the caller releases it with free. Null is returned for a null
// source and when memory runs out.
WCHAR* _wcsdup(const WCHAR* s) {
    if (!s)
        return nullptr;
    const size_t n = wcslen(s) + 1;
    auto* out = static_cast<WCHAR*>(std::malloc(n * sizeof(WCHAR)));
    if (out)
        std::memcpy(out, s, n * sizeof(WCHAR));
    return out;
}

WCHAR* _wcslwr(WCHAR* s) {
    // Each character maps to one character, so the text keeps its length and can be changed in
    // place; null passes through.
    for (WCHAR* p = s; p && *p; ++p)
        *p = towlower(*p);
    return s;
}

WCHAR* _wcsupr(WCHAR* s) {
    for (WCHAR* p = s; p && *p; ++p)
        *p = towupper(*p);
    return s;
}

errno_t wcsncpy_s(WCHAR* dest, size_t destSize, const WCHAR* src, size_t count) {
    if (!dest || destSize == 0)
        return EINVAL;
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    size_t i = 0;
    for (; i < count && src[i]; ++i) {
        // One more character is due but only the terminator's place is left. For "abcd" and a size
        // of 4 this happens at i = 3: _TRUNCATE keeps "abc", and other counts above 3 empty the
        // destination. A count of 3 never gets here and succeeds.
        if (i + 1 >= destSize) {
            if (count == _TRUNCATE) {
                dest[i] = 0;
                return STRUNCATE;
            }
            dest[0] = 0;
            return ERANGE;
        }
        dest[i] = src[i];
    }
    dest[i] = 0;
    return 0;
}

errno_t wcscpy_s(WCHAR* dest, size_t destSize, const WCHAR* src) {
    if (!dest || destSize == 0)
        return EINVAL;
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    const size_t n = wcslen(src);
    // A length equal to the size leaves no place for the terminator. The destination is emptied so
    // that old text can't be taken for the result.
    if (n >= destSize) {
        dest[0] = 0;
        return ERANGE;
    }
    std::memcpy(dest, src, (n + 1) * sizeof(WCHAR));
    return 0;
}

errno_t wcscat_s(WCHAR* dest, size_t destSize, const WCHAR* src) {
    if (!dest || destSize == 0)
        return EINVAL;
    const size_t used = wcsnlen(dest, destSize);
    // used equal to destSize means that the destination has no terminator, so there is no place to
    // append at.
    if (used == destSize || !src) {
        dest[0] = 0;
        return EINVAL;
    }
    const size_t n = wcslen(src);
    // With 3 characters present and 4 to add, a size of 8 just holds them and the terminator; 7
    // does not.
    if (used + n >= destSize) {
        dest[0] = 0;
        return ERANGE;
    }
    std::memcpy(dest + used, src, (n + 1) * sizeof(WCHAR));
    return 0;
}

// --- Character classes ------------------------------------------------------------------------
int iswalpha(WCHAR c) { return Alpha(c) ? 1 : 0; }
int iswdigit(WCHAR c) { return c >= u'0' && c <= u'9' ? 1 : 0; }
int iswxdigit(WCHAR c) { return Digit(c, 16) >= 0 ? 1 : 0; }
int iswalnum(WCHAR c) { return Alpha(c) || iswdigit(c) ? 1 : 0; }
int iswspace(WCHAR c) { return Space(c) ? 1 : 0; }
// Case is found by mapping: a letter is upper case if lower-casing changes it. A letter that
// neither mapping changes is neither upper nor lower.
int iswupper(WCHAR c) { return Alpha(c) && towlower(c) != c ? 1 : 0; }
int iswlower(WCHAR c) { return Alpha(c) && towupper(c) != c ? 1 : 0; }
int iswpunct(WCHAR c) {
    return (c > 0x20 && c < 0x7F && !iswalnum(c)) || (c >= 0xA1 && c <= 0xBF) || c == 0xD7 ||
                   c == 0xF7
               ? 1
               : 0;
}

WCHAR towupper(WCHAR c) {
    // The capital of this letter lies outside Latin-1; towlower has the matching way back.
    if (c == 0xFF)
        return 0x178;
    if (c == 0xB5)
        return c;
    return RtlUpcaseUnicodeChar(c);
}

WCHAR towlower(WCHAR c) {
    if (c >= u'A' && c <= u'Z')
        return WCHAR(c + 32);
    // Skips the multiplication sign, which lies among the capitals at 0xD7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return WCHAR(c + 32);
    if (c == 0x178)
        return 0xFF;
    // Pairs in this block are neighbours, capital first, but some start on even codes and others
    // on odd ones. So the next character is asked for its capital: 0x101 maps back to 0x100, which
    // makes 0x100 a capital. The three codes left out don't follow the pattern.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 &&
        RtlUpcaseUnicodeChar(WCHAR(c + 1)) == c)
        return WCHAR(c + 1);
    // 0x3A2 is an unassigned gap in the Greek capitals.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return WCHAR(c + 32);
    if (c >= 0x410 && c <= 0x42F)
        return WCHAR(c + 32);
    // These Cyrillic capitals have their small letters 80 places on, at 0x450 to 0x45F, unlike the
    // main alphabet's 32.
    if (c >= 0x400 && c <= 0x40F)
        return WCHAR(c + 80);
    return c;
}
