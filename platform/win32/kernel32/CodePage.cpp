// Code pages: UTF-8 with Windows' rules for invalid input, 1252 as the ANSI and 437 as the OEM
// code page of the simulated computer.
#include <algorithm>
#include <string>

#include <windows.h>

#include "platform/wdk/WideText.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace codepage_detail {

// Converts text between byte code pages and UTF-16 for the Win32 conversion calls. Both public
// functions check their arguments, map the symbolic code pages to real numbers, convert the whole
// input into a local string, and only then look at the caller's buffer. That order lets a size
// query, a short buffer and a full copy share one conversion, and lets invalid input fail before
// any text is written. UTF-8 goes through the two strict-or-replacing coders, while the
// single-byte pages are mapped one character at a time.
constexpr char16_t kReplacement = 0xFFFD;

// 0x80..0xFF of code page 437.
const char16_t kOem437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

char16_t OemToWide(unsigned char c) { return c < 0x80 ? char16_t(c) : kOem437[c - 0x80]; }

// Searches the upper half of the table, so U+00E9 at index 2 gives byte 0x82. On false, *out is
// left unset and the caller must supply a byte.
bool WideToOem(char16_t c, char* out) {
    if (c < 0x80) {
        *out = char(c);
        return true;
    }
    for (int i = 0; i < 128; ++i) {
        if (kOem437[i] == c) {
            *out = char(0x80 + i);
            return true;
        }
    }
    return false;
}

bool WideToAnsiExact(char16_t c, char* out) {
    // A '?' result is read as "no mapping", unless the input was itself a question mark.
    const char a = hx::wdk::WideToAnsi(c);
    if (a == '?' && c != u'?')
        return false;
    *out = a;
    return true;
}

// UTF-8 to UTF-16; each maximal invalid subsequence becomes one U+FFFD. False (with `strict`)
// at the first invalid one.
bool DecodeUtf8(std::string_view s, bool strict, std::u16string* out) {
    // Output is appended. On a strict failure *out keeps what was decoded before the bad sequence,
    // so callers must discard it.
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // A run of ASCII (most text) widens in one step.
            size_t end = i + 1;
            while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80)
                ++end;
            const size_t at = out->size();
            out->resize(at + (end - i));
            std::transform(s.begin() + ptrdiff_t(i), s.begin() + ptrdiff_t(end),
                           out->begin() + ptrdiff_t(at), [](char b) { return char16_t(b); });
            i = end;
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        // Allowed range for the next continuation byte. Some lead bytes narrow it for the first
        // one only; the loop below then restores 0x80..0xBF.
        unsigned char lo = 0x80, hi = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They
        // end up in the last branch with stray continuation bytes and 0xF5..0xFF.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            if (c == 0xE0)
                lo = 0xA0;  // no overlong forms
            if (c == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            if (strict)
                return false;
            out->push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        for (; got < need && j < s.size(); ++got, ++j) {
            const unsigned char t = static_cast<unsigned char>(s[j]);
            // The range check rejects bad forms at the second byte. For ED A0 80, an encoded
            // surrogate, A0 exceeds 0x9F, so ED is replaced alone, and then A0 and 80 each get
            // their own replacement.
            if (t < lo || t > hi)
                break;
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (got < need) {
            if (strict)
                return false;
            out->push_back(kReplacement);
            // Resumes at the byte that did not fit, not after it, since it may start a valid
            // character: E2 82 41 gives one U+FFFD followed by 'A'.
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into a surrogate pair: U+1F600 becomes
            // 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out->push_back(char16_t(0xD800 + (cp >> 10)));
            out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(char16_t(cp));
        }
        i = j;
    }
    return true;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD (false with `strict`).
bool EncodeUtf8(std::u16string_view s, bool strict, std::string* out) {
    out->reserve(out->size() + s.size());  // one byte a unit for the usual ASCII text
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] < 0x80) {
            // A run of ASCII narrows in one step.
            size_t end = i + 1;
            while (end < s.size() && s[end] < 0x80)
                ++end;
            const size_t at = out->size();
            out->resize(at + (end - i));
            std::transform(s.begin() + ptrdiff_t(i), s.begin() + ptrdiff_t(end),
                           out->begin() + ptrdiff_t(at), [](char16_t u) { return char(u); });
            // Stops on the last unit of the run because the loop's ++i moves past it.
            i = end - 1;
            continue;
        }
        char32_t cp = s[i];
        // A high surrogate is combined only when a low one follows within the input: D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra ++i consumes the second unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict)
                return false;
            // The replacement then takes the three-byte path below and comes out as EF BF BD.
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out->push_back(char(cp));
        } else if (cp < 0x800) {
            // The lead byte carries the top bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            out->push_back(char(0xC0 | (cp >> 6)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(char(0xE0 | (cp >> 12)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (cp >> 18)));
            out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

// Replaces the symbolic code pages by numbers, which must agree with GetACP and GetOEMCP below.
// Other values pass through unchanged, and the callers reject those they do not handle.
UINT Resolve(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_THREAD_ACP:
            return 1252;
        case CP_OEMCP:
            return 437;
        default:
            return codePage;
    }
}

}  // namespace codepage_detail

// Decoding of ANSI text for the profile reader and the C run-time.
std::u16string AnsiToWideString(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    // The cast keeps bytes from 0x80 up positive where char is signed. The length is taken from
    // the view, so embedded zeros are converted too.
    for (char c : s)
        out.push_back(hx::wdk::AnsiToWide(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace hx::win32

using namespace hx::win32;
using namespace hx::win32::codepage_detail;

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    const UINT cp = Resolve(CodePage);
    // With -1 the terminator is part of the input, so "abc" returns 4 and the output is
    // terminated. With an explicit count, no terminator is added.
    const size_t length = cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                            : size_t(cbMultiByte);
    const std::string_view in(lpMultiByteStr, length);
    std::u16string out;
    if (cp == CP_UTF8) {
        if ((dwFlags & ~DWORD(MB_ERR_INVALID_CHARS)) != 0)
            return Fail<int>(ERROR_INVALID_FLAGS, 0);
        out.reserve(length);  // never more units than bytes
        if (!DecodeUtf8(in, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &out))
            return Fail<int>(ERROR_NO_UNICODE_TRANSLATION, 0);
    } else if (cp == 1252 || cp == 437 || cp == 20127) {
        out.reserve(length);
        for (char c : in) {
            const auto b = static_cast<unsigned char>(c);
            out.push_back(cp == 437 ? OemToWide(b) : hx::wdk::AnsiToWide(b));
        }
    } else {
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    }
    // The result is returned as an int, so a longer one could not be reported.
    if (out.size() > size_t(INT32_MAX))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    // A size of zero asks for the needed length, and the output pointer may then be null. The
    // conversion has already run, so invalid strict input fails here as well.
    if (cchWideChar == 0)
        return int(out.size());
    if (out.size() > size_t(cchWideChar)) {
        std::copy_n(out.begin(), cchWideChar, lpWideCharStr);  // as much as fits, as Windows
        return Fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
    }
    std::copy(out.begin(), out.end(), lpWideCharStr);
    return int(out.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    const UINT cp = Resolve(CodePage);
    const size_t length = cchWideChar == -1
                              ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                              : size_t(cchWideChar);
    const std::u16string_view in(lpWideCharStr, length);
    std::string out;
    // Cleared before the code page is examined, so the caller's flag is written even when the call
    // then fails on its code page or flags.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    if (cp == CP_UTF8) {
        // UTF-8 has no default character.
        if (lpDefaultChar || lpUsedDefaultChar)
            return Fail<int>(ERROR_INVALID_PARAMETER, 0);
        if ((dwFlags & ~DWORD(WC_ERR_INVALID_CHARS)) != 0)
            return Fail<int>(ERROR_INVALID_FLAGS, 0);
        if (!EncodeUtf8(in, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &out))
            return Fail<int>(ERROR_NO_UNICODE_TRANSLATION, 0);
    } else if (cp == 1252 || cp == 437) {
        // Only the first byte of the caller's default string is used.
        const char fallback = lpDefaultChar ? *lpDefaultChar : '?';
        out.reserve(length);
        // Works on single UTF-16 units. With 437, a surrogate pair therefore yields two fallback
        // bytes, as neither half is in the table.
        for (char16_t c : in) {
            char b;
            const bool ok = cp == 437 ? WideToOem(c, &b) : WideToAnsiExact(c, &b);
            if (!ok) {
                b = fallback;
                if (lpUsedDefaultChar)
                    *lpUsedDefaultChar = TRUE;
            }
            out.push_back(b);
        }
    } else {
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    }
    if (out.size() > size_t(INT32_MAX))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    // As in the other direction, zero returns the needed byte count, including the terminator if
    // the input length was -1.
    if (cbMultiByte == 0)
        return int(out.size());
    if (out.size() > size_t(cbMultiByte)) {
        // The buffer is filled although the call returns 0. The cut is made by byte count, so with
        // UTF-8 it can fall inside a character, and no terminator is added.
        std::copy_n(out.begin(), cbMultiByte, lpMultiByteStr);
        return Fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
    }
    std::copy(out.begin(), out.end(), lpMultiByteStr);
    return int(out.size());
}

UINT GetACP() { return 1252; }
UINT GetOEMCP() { return 437; }
