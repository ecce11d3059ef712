// Code page 1252, the name upper-case table and UTF-8 conversion.
#include "platform/wdk/WideText.h"

#include <wdk/rtl.h>

namespace hx::wdk {
namespace {

// 0x80..0x9F of code page 1252; the five unassigned bytes map to the C1 controls.
constexpr char16_t kAnsiHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

WCHAR AnsiToWide(unsigned char c) {
    // Outside this range the code page and Unicode agree, so 0xE9 stays 0x00E9, while 0x80 becomes
    // 0x20AC.
    if (c >= 0x80 && c < 0xA0)
        return kAnsiHigh[c - 0x80];
    return WCHAR(c);
}

char WideToAnsi(WCHAR c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    // Searches the table backwards: 0x20AC is entry 0 and gives 0x80. U+0081 is found as itself,
    // but U+0080 is not in the table and ends as '?', which a caller can't tell from a real
    // question mark.
    for (int i = 0; i < 32; ++i) {
        if (kAnsiHigh[i] == c)
            return char(0x80 + i);
    }
    return '?';
}

// Works on single UTF-16 units, so the length never changes.
std::u16string UpcaseName(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        c = RtlUpcaseUnicodeChar(c);
    return out;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Upper-casing is needed only where the raw units differ. The result matches comparing the
        // UpcaseName of both, without building copies.
        if (a[i] != b[i] && RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
            return false;
    }
    return true;
}

// Fails on an unpaired surrogate. The text is built in a local string and moved out at the end, so
// *out keeps its old value on failure.
bool Utf16ToUtf8(std::u16string_view s, std::string* out) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i then
            // skips the low half, which would otherwise be refused as unpaired.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            r += char(cp);
        } else if (cp < 0x800) {
            r += char(0xC0 | (cp >> 6));
            r += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // 0x20AC is split into 4, 6 and 6 bits and becomes E2 82 AC.
            r += char(0xE0 | (cp >> 12));
            r += char(0x80 | ((cp >> 6) & 0x3F));
            r += char(0x80 | (cp & 0x3F));
        } else {
            r += char(0xF0 | (cp >> 18));
            r += char(0x80 | ((cp >> 12) & 0x3F));
            r += char(0x80 | ((cp >> 6) & 0x3F));
            r += char(0x80 | (cp & 0x3F));
        }
    }
    *out = std::move(r);
    return true;
}

// The lead byte sets the sequence length and each further byte adds six bits. As above, *out
// changes only on success; empty input succeeds with an empty result.
bool Utf8ToUtf16(std::string_view s, std::u16string* out) {
    std::u16string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the input before its missing bytes are read.
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past the last plane are not UTF-8.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by sequence length: C0 80 decodes to 0 in two bytes, below 0x80, and is
        // refused.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            // The reverse of the joining above: 0x1F600 leaves 0xF600, whose top and low ten bits
            // give D83D and DE00.
            cp -= 0x10000;
            r += char16_t(0xD800 + (cp >> 10));
            r += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            r += char16_t(cp);
        }
        i += n;
    }
    *out = std::move(r);
    return true;
}

}  // namespace hx::wdk
