// Bounded string routines: results are always terminated, and truncation is reported.
#include <ntstrsafe.h>

#include <cstdio>

#include <wdk/rtl.h>

#include "platform/wdk/WideText.h"

namespace {

// Backs the RtlString routines with shared helpers: the exported functions are thin wrappers that
// pass a room in characters to the templates CopyN, CatN and LengthN or to the formatters VPrintfA
// and VPrintfW. The wide Cb forms first divide their byte count by sizeof(WCHAR). For the routines
// that write, the room includes the terminator, and text that does not fit is cut and reported as
// STATUS_BUFFER_OVERFLOW. No state is kept between calls. wcslen16 and wcsicmp16 take no bound, so
// their strings must be terminated.
constexpr size_t kMaxCch = 2147483647;  // the largest count the routines accept

template <typename Ch>
NTSTATUS CopyN(Ch* dest, size_t cch, const Ch* src) {
    if (!dest || cch == 0 || cch > kMaxCch)
        return STATUS_INVALID_PARAMETER;
    // A null source still fails, but leaves an empty string, so a caller that ignores the status
    // does not read stale text.
    if (!src) {
        dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    size_t i = 0;
    // The last slot is kept for the terminator: with cch 4, "abc" fits, while "abcd" stores "abc"
    // and leaves src[3] nonzero, which the return below reads as truncation.
    for (; i + 1 < cch && src[i]; ++i)
        dest[i] = src[i];
    dest[i] = 0;
    return src[i] ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

template <typename Ch>
NTSTATUS CatN(Ch* dest, size_t cch, const Ch* src) {
    if (!dest || cch == 0 || cch > kMaxCch)
        return STATUS_INVALID_PARAMETER;
    size_t used = 0;
    // Bounded by cch, so an unterminated destination is not read past its end.
    while (used < cch && dest[used])
        ++used;
    if (used == cch)
        return STATUS_INVALID_PARAMETER;  // the destination is not terminated
    if (!src)
        return STATUS_INVALID_PARAMETER;
    // used is below cch here, so at least one slot remains. With cch 8 and "abc" in place, CopyN
    // gets 5 slots: four characters and the terminator, the first one overwriting the old
    // terminator.
    return CopyN(dest + used, cch - used, src);
}

template <typename Ch>
NTSTATUS LengthN(const Ch* s, size_t cchMax, size_t* cch) {
    if (!s || cchMax > kMaxCch) {
        if (cch)
            *cch = 0;
        return STATUS_INVALID_PARAMETER;
    }
    size_t n = 0;
    while (n < cchMax && s[n])
        ++n;
    // The terminator itself must lie within cchMax: "abc" has length 3 with a maximum of 4, but
    // fails with 3. A maximum of 0 fails here too.
    if (n == cchMax) {
        if (cch)
            *cch = 0;
        return STATUS_INVALID_PARAMETER;
    }
    if (cch)
        *cch = n;
    return STATUS_SUCCESS;
}

NTSTATUS VPrintfA(PSTR dest, size_t cch, PCSTR format, va_list ap) {
    if (!dest || cch == 0 || cch > kMaxCch)
        return STATUS_INVALID_PARAMETER;
    if (!format) {
        dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    int n = std::vsnprintf(dest, cch, format, ap);
    if (n < 0) {
        dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    // vsnprintf returns the full text's length without the terminator, so equality already means a
    // lost character: "abcd" into 4 slots returns 4 and stores "abc".
    return size_t(n) >= cch ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS VPrintfW(PWSTR dest, size_t cch, PCWSTR format, va_list ap) {
    if (!dest || cch == 0 || cch > kMaxCch)
        return STATUS_INVALID_PARAMETER;
    size_t needed = 0;
    if (!hx::wdk::FormatWide(dest, cch, format, ap, &needed)) {
        dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    return needed >= cch ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlStringCbCopyA(PSTR Dest, size_t cbDest, PCSTR Src) {
    return CopyN(Dest, cbDest, Src);
}
NTSTATUS RtlStringCchCopyA(PSTR Dest, size_t cchDest, PCSTR Src) {
    return CopyN(Dest, cchDest, Src);
}
NTSTATUS RtlStringCbCopyW(PWSTR Dest, size_t cbDest, PCWSTR Src) {
    // The division rounds down: 7 bytes give room for 3 characters, and 1 byte gives 0, which
    // CopyN refuses.
    return CopyN(Dest, cbDest / sizeof(WCHAR), Src);
}
NTSTATUS RtlStringCchCopyW(PWSTR Dest, size_t cchDest, PCWSTR Src) {
    return CopyN(Dest, cchDest, Src);
}
NTSTATUS RtlStringCbCatW(PWSTR Dest, size_t cbDest, PCWSTR Src) {
    return CatN(Dest, cbDest / sizeof(WCHAR), Src);
}
NTSTATUS RtlStringCchCatW(PWSTR Dest, size_t cchDest, PCWSTR Src) {
    return CatN(Dest, cchDest, Src);
}

NTSTATUS RtlStringCbLengthW(PCWSTR Psz, size_t cbMax, size_t* pcbLength) {
    size_t cch = 0;
    // Measured into a local because pcbLength may be null. LengthN leaves 0 there on failure, so
    // the caller then gets 0 bytes.
    NTSTATUS status = LengthN(Psz, cbMax / sizeof(WCHAR), &cch);
    if (pcbLength)
        *pcbLength = cch * sizeof(WCHAR);
    return status;
}
NTSTATUS RtlStringCchLengthW(PCWSTR Psz, size_t cchMax, size_t* pcchLength) {
    return LengthN(Psz, cchMax, pcchLength);
}
NTSTATUS RtlStringCbLengthA(PCSTR Psz, size_t cbMax, size_t* pcbLength) {
    return LengthN(Psz, cbMax, pcbLength);
}

NTSTATUS RtlStringCbPrintfA(PSTR Dest, size_t cbDest, PCSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    NTSTATUS status = VPrintfA(Dest, cbDest, Format, ap);
    va_end(ap);
    return status;
}
NTSTATUS RtlStringCbVPrintfA(PSTR Dest, size_t cbDest, PCSTR Format, va_list ap) {
    return VPrintfA(Dest, cbDest, Format, ap);
}
NTSTATUS RtlStringCchPrintfA(PSTR Dest, size_t cchDest, PCSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    NTSTATUS status = VPrintfA(Dest, cchDest, Format, ap);
    va_end(ap);
    return status;
}

NTSTATUS RtlStringCbPrintfW(PWSTR Dest, size_t cbDest, PCWSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    NTSTATUS status = VPrintfW(Dest, cbDest / sizeof(WCHAR), Format, ap);
    va_end(ap);
    return status;
}
NTSTATUS RtlStringCchPrintfW(PWSTR Dest, size_t cchDest, PCWSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    NTSTATUS status = VPrintfW(Dest, cchDest, Format, ap);
    va_end(ap);
    return status;
}
NTSTATUS RtlStringCchVPrintfW(PWSTR Dest, size_t cchDest, PCWSTR Format, va_list ap) {
    return VPrintfW(Dest, cchDest, Format, ap);
}

size_t wcslen16(PCWSTR s) {
    size_t n = 0;
    if (s) {
        while (s[n])
            ++n;
    }
    return n;
}

int wcsicmp16(PCWSTR a, PCWSTR b) {
    // Null sorts before any string, and two nulls are equal.
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        WCHAR x = RtlUpcaseUnicodeChar(*a), y = RtlUpcaseUnicodeChar(*b);
        if (x != y)
            return int(x) - int(y);
        // x equals y here, so one zero means both strings ended. A shorter string has already
        // differed above, its 0 against the other's character.
        if (!x)
            return 0;
    }
}
