// Text for TinyXML, checked before the library sees it. The library steps over a UTF-8
// sequence by its lead byte before it looks at the bytes stepped over, so a lead byte near the
// end of the text takes it past the terminator. Text of whole, well-formed UTF-8 sequences with
// no NUL before its terminator never lets it step outside the buffer.
#pragma once

#include <cstddef>

namespace MacSystem {

// True when `text` holds `length` bytes of well-formed UTF-8 (no overlong form, no surrogate,
// nothing beyond U+10FFFF), none of them NUL, and text[length] is the terminating NUL.
inline bool XmlTextIsSafe(const char* text, size_t length) {
    if (text == nullptr || text[length] != '\0') {
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const unsigned lead = p[i];
        if (lead == 0) {
            return false;
        }
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned low = 0x80, high = 0xBF;  // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (length - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned c = p[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace MacSystem
