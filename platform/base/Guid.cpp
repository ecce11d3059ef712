/*
 * Converts GUIDs to and from text. Parsing checks length, braces and dashes before reading digits,
 * and fills a local GUID that is copied out only once every group is valid.
 */
#include <guiddef.h>

#include <cctype>
#include <cstdio>

std::string GuidToString(REFGUID g) {
    // 38 characters of text plus the terminating zero.
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0],
                  g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

namespace {
// Shifts in four bits per digit, so n may be at most 8; *v is written only on success.
bool ParseHex(const char* s, int n, uint32_t* v) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isxdigit(c)) return false;
        r = (r << 4) | uint32_t(std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    *v = r;
    return true;
}
}  // namespace

bool GuidFromString(const char* text, GUID* out) {
    if (!text || !out) return false;
    const size_t len = std::strlen(text);
    const char* s = text;
    if (len == 38) {
        if (text[0] != '{' || text[37] != '}') return false;
        // Skipping the brace lets both forms share the offsets below.
        ++s;
    } else if (len != 36) {
        return false;
    }
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    GUID g{};
    uint32_t v = 0;
    if (!ParseHex(s, 8, &v)) return false;
    g.Data1 = v;
    if (!ParseHex(s + 9, 4, &v)) return false;
    g.Data2 = uint16_t(v);
    if (!ParseHex(s + 14, 4, &v)) return false;
    g.Data3 = uint16_t(v);
    for (int i = 0; i < 2; ++i) {
        if (!ParseHex(s + 19 + 2 * i, 2, &v)) return false;
        g.Data4[i] = uint8_t(v);
    }
    for (int i = 0; i < 6; ++i) {
        // Byte pairs start at 24, 26 and so on to 34, ending on the last of the 36 characters.
        if (!ParseHex(s + 24 + 2 * i, 2, &v)) return false;
        g.Data4[2 + i] = uint8_t(v);
    }
    *out = g;
    return true;
}
