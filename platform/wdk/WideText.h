// Character handling shared by the Rtl string routines, the formatter, the file sandbox and the
// registry: the ANSI code page (1252), the upper-case table that names are compared with, and
// UTF-8 for host file names.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include <ntdef.h>

namespace hx::wdk {

WCHAR AnsiToWide(unsigned char c);
// '?' for a character the code page cannot hold.
char WideToAnsi(WCHAR c);

// Names compare equal when their upper-cased forms are equal (RtlUpcaseUnicodeChar).
std::u16string UpcaseName(std::u16string_view s);
bool NamesEqual(std::u16string_view a, std::u16string_view b);

// False on an unpaired surrogate (UTF-16) or a malformed sequence (UTF-8).
bool Utf16ToUtf8(std::u16string_view s, std::string* out);
bool Utf8ToUtf16(std::string_view s, std::u16string* out);

// The wide printf of the kernel run-time: %s and %ls/%ws are wide strings, %S and %hs narrow
// ones, %c wide and %C/%hc narrow characters, %wZ a UNICODE_STRING and %Z an ANSI_STRING; the
// integer conversions d i u x X o, %p, the floating conversions e f g a, flags - + space # 0,
// width and precision (also *), and the sizes h hh l (32-bit, as on Windows) ll I64 I32 I z.
// Writes at most cchDest - 1 characters and a terminator (nothing when cchDest is 0); *needed
// receives the full length without the terminator. False on a malformed or unsupported format.
bool FormatWide(PWSTR dest, size_t cchDest, PCWSTR format, va_list ap, size_t* needed);

}  // namespace hx::wdk
