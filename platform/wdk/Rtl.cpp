// Run-time library: counted ANSI and Unicode strings, case mapping and integer conversion.
#include <wdk/rtl.h>

#include <wdk/ex.h>

#include "platform/wdk/WideText.h"
#include "platform/wdk/ZwStatus.h"

namespace {

// Converts, copies, joins, compares and upper-cases counted strings, and turns integers into text
// and back. Lengths are byte counts that leave out the terminator, so a Unicode string of three
// characters has Length 6. Conversions check their input first, then either allocate a buffer
// under one pool tag, which the two free routines hand back, or write into the caller's buffer. A
// terminator is a courtesy added when space is left, so callers must go by Length. Both
// text-to-integer routines feed one template parser, and case-insensitive comparison uses the same
// per-character mapping as the upper-casing of whole strings.
constexpr ULONG kStringTag = HX_TAG("Strg");
// The largest even number a USHORT length can hold. Code that also needs a terminator subtracts
// one WCHAR, which leaves 0xFFFC bytes of text.
constexpr size_t kMaxUnicodeBytes = 0xFFFE;

// A null Buffer is accepted only together with Length 0, so callers may index Buffer for Length /
// 2 characters without another null test. An odd Length is refused because it would end in half a
// character.
bool ValidUnicode(PCUNICODE_STRING s) {
    return s && (s->Length % 2) == 0 && s->Length <= s->MaximumLength &&
           (s->Buffer || s->Length == 0);
}

bool ValidAnsi(PCANSI_STRING s) {
    return s && s->Length <= s->MaximumLength && (s->Buffer || s->Length == 0);
}

// Terminates a counted string when its buffer has room after the text.
void TerminateIfRoom(PUNICODE_STRING s) {
    // The sum is computed in size_t, so a Length of 0xFFFE gives 0x10000 and fails the test
    // instead of wrapping round to 0.
    if (s->Buffer && s->Length + sizeof(WCHAR) <= s->MaximumLength)
        s->Buffer[s->Length / 2] = 0;
}

// Letters count on past 9 in either case, up to 35 for z. The 99 for everything else exceeds every
// accepted base, so the caller's single comparison with the base rejects both non-digits and
// digits too large for it.
int DigitValue(WCHAR c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Shared by the ANSI and Unicode parsers: optional white space, sign, and with base 0 a prefix
// 0x, 0o or 0b; digits up to the first character that is not one. A string without a digit is
// refused and leaves *Value alone.
template <typename Ch>
NTSTATUS ParseInteger(const Ch* s, size_t n, ULONG base, PULONG value) {
    if (!value)
        return STATUS_INVALID_PARAMETER;
    if (base != 0 && base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    size_t i = 0;
    // Everything from 1 up to the space counts as white space, control characters included; a zero
    // ends the text.
    while (i < n && static_cast<ULONG>(s[i]) <= ' ' && s[i] != 0)
        ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Only base 0 looks for a prefix. With an explicit base 16, "0x1F" yields 0, because parsing
    // stops at the x. A leading zero alone does not mean octal: "010" with base 0 is 10.
    if (base == 0) {
        base = 10;
        if (i + 1 < n && s[i] == '0') {
            Ch p = s[i + 1];
            if (p == 'x' || p == 'X')
                base = 16;
            if (p == 'o' || p == 'O')
                base = 8;
            if (p == 'b' || p == 'B')
                base = 2;
            if (base != 10)
                i += 2;
        }
    }
    ULONG result = 0;
    bool any = false;
    for (; i < n && s[i] != 0; ++i) {
        int d = DigitValue(WCHAR(static_cast<ULONG>(s[i]) & 0xFFFF));
        // The first test catches characters wider than 16 bits, whose masked low half could pass
        // for a digit: 0x10031 would otherwise read as '1'.
        if (static_cast<ULONG>(s[i]) > 0xFFFF || d >= int(base))
            break;
        result = result * base + ULONG(d);  // wraps as the kernel's does
        any = true;
    }
    // Reached with no digit for empty text, a lone sign or a bad first character. Otherwise a
    // minus sign is applied modulo 2^32, so "-1" stores 0xFFFFFFFF and "-0x10" with base 0 stores
    // 0xFFFFFFF0.
    if (!any)
        return STATUS_INVALID_PARAMETER;
    *value = negative ? ULONG(0u - result) : result;
    return STATUS_SUCCESS;
}

}  // namespace

// Returns how many leading bytes match, not an ordering as memcmp does: equal blocks give Length,
// and a difference in the first byte gives 0.
SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length) {
    auto a = static_cast<const UCHAR*>(Source1);
    auto b = static_cast<const UCHAR*>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        ++i;
    return i;
}

// Nothing is copied: Destination points into Source, which must outlive it and must not be given
// to RtlFreeUnicodeString. A null Source gives an empty string with no buffer.
void RtlInitUnicodeString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (!Destination)
        return;
    if (!Source) {
        Destination->Length = Destination->MaximumLength = 0;
        Destination->Buffer = nullptr;
        return;
    }
    size_t bytes = 0;
    // Stops at 0xFFFC bytes so that MaximumLength, two more, still fits a USHORT; longer text is
    // cut silently. "AB" gives Length 4 and MaximumLength 6.
    while (Source[bytes / 2] != 0 && bytes < kMaxUnicodeBytes - sizeof(WCHAR))
        bytes += 2;
    Destination->Length = USHORT(bytes);
    Destination->MaximumLength = USHORT(bytes + sizeof(WCHAR));
    Destination->Buffer = const_cast<PWSTR>(Source);
}

void RtlInitAnsiString(PANSI_STRING Destination, PCSTR Source) {
    if (!Destination)
        return;
    if (!Source) {
        Destination->Length = Destination->MaximumLength = 0;
        Destination->Buffer = nullptr;
        return;
    }
    size_t n = std::strlen(Source);
    // The cap keeps n + 1 within 0xFFFF, the most MaximumLength can hold.
    if (n > 0xFFFE)
        n = 0xFFFE;
    Destination->Length = USHORT(n);
    Destination->MaximumLength = USHORT(n + 1);
    Destination->Buffer = const_cast<PCHAR>(Source);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING Destination, PCANSI_STRING Source,
                                      BOOLEAN AllocateDestinationString) {
    if (!Destination || !ValidAnsi(Source))
        return STATUS_INVALID_PARAMETER;
    size_t bytes = size_t(Source->Length) * sizeof(WCHAR);
    // Each byte becomes a two-byte character, so the longest accepted source is 32766 bytes
    // (0xFFFC once widened); one more is refused.
    if (bytes > kMaxUnicodeBytes - sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER_2;
    // An allocated buffer replaces whatever Destination->Buffer held without freeing it, and the
    // caller releases it with RtlFreeUnicodeString. A caller's own buffer needs room for the text
    // only, not the terminator. Both failures return before Destination is changed.
    if (AllocateDestinationString) {
        auto buffer =
            static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
        if (!buffer)
            return STATUS_NO_MEMORY;
        Destination->Buffer = buffer;
        Destination->MaximumLength = USHORT(bytes + sizeof(WCHAR));
    } else if (bytes > Destination->MaximumLength || !Destination->Buffer) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (USHORT i = 0; i < Source->Length; ++i)
        Destination->Buffer[i] = hx::wdk::AnsiToWide(static_cast<unsigned char>(Source->Buffer[i]));
    Destination->Length = USHORT(bytes);
    TerminateIfRoom(Destination);
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING Destination, PCUNICODE_STRING Source,
                                      BOOLEAN AllocateDestinationString) {
    if (!Destination || !ValidUnicode(Source))
        return STATUS_INVALID_PARAMETER;
    // One output byte is produced per 16-bit unit, so the size is known before converting and at
    // most 0x7FFF, and chars + 1 fits MaximumLength.
    size_t chars = Source->Length / sizeof(WCHAR);
    if (AllocateDestinationString) {
        auto buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, kStringTag));
        if (!buffer)
            return STATUS_NO_MEMORY;
        Destination->Buffer = buffer;
        Destination->MaximumLength = USHORT(chars + 1);
    } else if (chars > Destination->MaximumLength || !Destination->Buffer) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < chars; ++i)
        Destination->Buffer[i] = hx::wdk::WideToAnsi(Source->Buffer[i]);
    Destination->Length = USHORT(chars);
    if (chars < Destination->MaximumLength)
        Destination->Buffer[chars] = 0;
    return STATUS_SUCCESS;
}

// Only for buffers the allocating conversions made, since the pool tag given here is theirs.
// Clearing the fields makes a second call on the same string harmless.
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (!UnicodeString)
        return;
    if (UnicodeString->Buffer)
        ExFreePoolWithTag(UnicodeString->Buffer, kStringTag);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING AnsiString) {
    if (!AnsiString)
        return;
    if (AnsiString->Buffer)
        ExFreePoolWithTag(AnsiString->Buffer, kStringTag);
    AnsiString->Buffer = nullptr;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    if (!Destination)
        return;
    // A missing or malformed source empties the destination, as there is no status to return.
    if (!Source || !ValidUnicode(Source) || !Destination->Buffer) {
        Destination->Length = 0;
        return;
    }
    // Text that does not fit is truncated rather than refused. Rounding down keeps whole
    // characters: a 10-byte source into a MaximumLength of 7 copies 6 bytes.
    USHORT n = Source->Length < Destination->MaximumLength
                   ? Source->Length
                   : USHORT(Destination->MaximumLength & ~1u);
    std::memmove(Destination->Buffer, Source->Buffer, n);
    Destination->Length = n;
    TerminateIfRoom(Destination);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (!Destination)
        return STATUS_INVALID_PARAMETER;
    // Appending a null pointer succeeds and changes nothing.
    if (!Source)
        return STATUS_SUCCESS;
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, Source);
    return RtlAppendUnicodeStringToString(Destination, &s);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    if (!ValidUnicode(Destination) || !ValidUnicode(Source))
        return STATUS_INVALID_PARAMETER;
    // Returning early also means that a destination without a buffer never reaches the copy below.
    if (Source->Length == 0)
        return STATUS_SUCCESS;
    // All or nothing: when the joined text does not fit, the destination keeps its old contents.
    // The terminator is not counted, so an exact fit succeeds without one.
    if (size_t(Destination->Length) + Source->Length > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<UCHAR*>(Destination->Buffer) + Destination->Length,
                 Source->Buffer, Source->Length);
    Destination->Length = USHORT(Destination->Length + Source->Length);
    TerminateIfRoom(Destination);
    return STATUS_SUCCESS;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive) {
    // A null string compares as an empty one.
    size_t n1 = String1 ? String1->Length / 2 : 0, n2 = String2 ? String2->Length / 2 : 0;
    size_t n = n1 < n2 ? n1 : n2;
    for (size_t i = 0; i < n; ++i) {
        WCHAR a = String1->Buffer[i], b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        // The sign gives the order by 16-bit code value, not by language rules. 'a' against 'B'
        // gives 31 when case matters, but -1 once both are upper-cased.
        if (a != b)
            return LONG(a) - LONG(b);
    }
    // With a common prefix the shorter string sorts first: "ab" against "abc" gives -1.
    return LONG(n1) - LONG(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) {
    size_t n1 = String1 ? String1->Length : 0, n2 = String2 ? String2->Length : 0;
    // Unequal lengths settle the answer without reading the text, which works because case mapping
    // never changes a string's length.
    return n1 == n2 && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING Destination, PCUNICODE_STRING Source,
                                BOOLEAN AllocateDestinationString) {
    if (!Destination || !ValidUnicode(Source))
        return STATUS_INVALID_PARAMETER;
    if (AllocateDestinationString) {
        auto buffer = static_cast<PWSTR>(
            ExAllocatePoolWithTag(PagedPool, Source->Length + sizeof(WCHAR), kStringTag));
        if (!buffer)
            return STATUS_NO_MEMORY;
        Destination->Buffer = buffer;
        Destination->MaximumLength = USHORT(Source->Length + sizeof(WCHAR));
    } else if (Source->Length > Destination->MaximumLength || !Destination->Buffer) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // Each character maps to exactly one, so the result has the source's length, and without
    // allocation a string can be upper-cased in place.
    for (size_t i = 0; i < Source->Length / 2u; ++i)
        Destination->Buffer[i] = RtlUpcaseUnicodeChar(Source->Buffer[i]);
    Destination->Length = Source->Length;
    TerminateIfRoom(Destination);
    return STATUS_SUCCESS;
}

// The upper-case mapping of the scripts names are written in: Latin, Greek, Cyrillic,
// Armenian and the full-width forms. Everything else maps to itself.
WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
    if (c < 'a')
        return c;
    // The tests run in ascending order and rely on the earlier returns, so a new range has to go
    // in at its place.
    if (c <= 'z')
        return WCHAR(c - 0x20);
    if (c < 0xE0)
        return c;
    // 0xF7 is the division sign, which sits among the letters but has no case.
    if (c <= 0xFE)
        return c == 0xF7 ? c : WCHAR(c - 0x20);
    if (c == 0xFF)
        return 0x178;
    // Here capitals are even and the small letter follows, so clearing the low bit gives the
    // capital: 0x101 becomes 0x100.
    if (c >= 0x100 && c <= 0x137)
        return WCHAR(c & ~1u);
    // In this stretch the capitals are the odd codes, so an even code steps back by one: 0x13A
    // becomes 0x139.
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? c : WCHAR(c - 1);
    if (c >= 0x14A && c <= 0x177)
        return WCHAR(c & ~1u);
    if (c >= 0x179 && c <= 0x17E)
        return (c & 1) ? c : WCHAR(c - 1);
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return WCHAR(c - 0x25);
    // 0x3C2 is the final sigma. It shares the capital 0x3A3 with the ordinary sigma 0x3C3, whereas
    // subtracting 0x20 would give the unassigned 0x3A2.
    if (c >= 0x3B1 && c <= 0x3CB)
        return c == 0x3C2 ? WCHAR(0x3A3) : WCHAR(c - 0x20);
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return WCHAR(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F)
        return WCHAR(c - 0x20);
    if (c >= 0x450 && c <= 0x45F)
        return WCHAR(c - 0x50);
    // The gap from 0x482 to 0x489 holds a sign and combining marks, which have no case.
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF))
        return WCHAR(c & ~1u);
    if (c >= 0x561 && c <= 0x586)
        return WCHAR(c - 0x30);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return WCHAR(c - 0x20);
    return c;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
    if (!String)
        return STATUS_INVALID_PARAMETER;
    if (Base == 0)
        Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    // Base 2 needs the most digits, 32 for a 32-bit value.
    WCHAR digits[33];
    size_t n = 0;
    // Digits come out lowest first and are reversed when copied: 26 in base 16 yields 'A', then
    // '1', and is stored as "1A". Testing at the end makes 0 produce one digit.
    do {
        ULONG d = Value % Base;
        digits[n++] = WCHAR(d < 10 ? '0' + d : 'A' + d - 10);
        Value /= Base;
    } while (Value != 0);
    // Checked once the digit count is known and before anything is written, so a short buffer
    // leaves String as it was.
    if (!String->Buffer || n * sizeof(WCHAR) > String->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < n; ++i)
        String->Buffer[i] = digits[n - 1 - i];
    String->Length = USHORT(n * sizeof(WCHAR));
    TerminateIfRoom(String);
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
    if (!ValidUnicode(String))
        return STATUS_INVALID_PARAMETER;
    return ParseInteger(String->Buffer, String->Length / 2u, Base, Value);
}

NTSTATUS RtlCharToInteger(PCSZ String, ULONG Base, PULONG Value) {
    if (!String)
        return STATUS_INVALID_PARAMETER;
    // Going through unsigned char keeps bytes from 0x80 up as 0x80 to 0xFF where plain char is
    // signed, instead of sign-extending them in the parser.
    return ParseInteger(reinterpret_cast<const unsigned char*>(String), std::strlen(String), Base,
                        Value);
}
