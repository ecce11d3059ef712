// Text forms of driver values shared by the driver link and the device information store.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

// The value text of a buffer by type: the first 32-bit int with "%d" for 0 and 1, the 32-bit
// float with "%f" for 2, the UTF-16 text up to its first NUL (at most `maxChars`) otherwise.
inline std::u16string DriverValueText(const BYTE* buffer, int type, size_t maxChars) {
    std::u16string out;
    if (type == 0 || type == 1 || type == 2) {
        char text[64];
        if (type == 2) {
            float f;
            std::memcpy(&f, buffer, sizeof f);
            std::snprintf(text, sizeof text, "%f", double(f));
        } else {
            int v;
            std::memcpy(&v, buffer, sizeof v);
            std::snprintf(text, sizeof text, "%d", v);
        }
        for (const char* p = text; *p; ++p)
            out.push_back(char16_t(*p));
        return out;
    }
    for (size_t i = 0; i < maxChars; ++i) {
        char16_t c;
        std::memcpy(&c, buffer + i * 2, 2);
        if (!c)
            break;
        out.push_back(c);
    }
    return out;
}

inline bool DriverIsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// A decimal integer as wcstol reads it (base 10, leading white space, stops at the first
// character that does not fit; saturates at the 32-bit limits).
inline int DriverParseInt(const char16_t* s) {
    while (*s && DriverIsSpace(*s))
        ++s;
    bool negative = false;
    if (*s == u'+' || *s == u'-')
        negative = *s++ == u'-';
    long long v = 0;
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        v = v * 10 + (*s - u'0');
        if (v > 0x80000000LL)
            v = 0x80000000LL;
    }
    if (negative)
        v = -v;
    if (v > 0x7FFFFFFFLL)
        v = 0x7FFFFFFFLL;
    return int(v);
}

// An unsigned 32-bit decimal; a text without digits reads 0, a larger number the maximum.
inline ULONG DriverParseUnsigned(const std::u16string& s) {
    size_t i = 0;
    while (i < s.size() && DriverIsSpace(s[i]))
        ++i;
    unsigned long long v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        v = v * 10 + unsigned(s[i] - u'0');
        if (v > 0xFFFFFFFFULL)
            v = 0xFFFFFFFFULL;
    }
    return ULONG(v);
}

// A floating-point number as wcstod reads it, narrowed to float.
inline float DriverParseFloat(const char16_t* s) {
    std::string narrow;
    while (*s && DriverIsSpace(*s))
        ++s;
    for (; *s && narrow.size() < 128; ++s) {
        const char16_t c = *s;
        if (c > 0x7F)
            break;
        narrow.push_back(char(c));
    }
    const double d = std::strtod(narrow.c_str(), nullptr);
    if (d > 3.4028234663852886e38)
        return __builtin_huge_valf();
    if (d < -3.4028234663852886e38)
        return -__builtin_huge_valf();
    return float(d);
}

// The four characters after "vid_" (or "ven_" when absent) and after "pid_" (or "dev_") of a
// device id; false when a prefix is missing or fewer than four characters follow it.
inline bool DriverIdCodes(const std::u16string& id, std::u16string* vendor,
                          std::u16string* product) {
    auto after = [&](const char16_t* first, const char16_t* second, std::u16string* out) {
        size_t at = id.find(first);
        if (at == std::u16string::npos)
            at = id.find(second);
        if (at == std::u16string::npos || id.size() - (at + 4) < 4)
            return false;
        *out = id.substr(at + 4, 4);
        return true;
    };
    return after(u"vid_", u"ven_", vendor) && after(u"pid_", u"dev_", product);
}

// Upper case of a to z only.
inline std::u16string DriverUpper(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return s;
}

// The kind names in the order in which a panel name's beginning is tested.
struct DriverKindNameRow {
    const char16_t* name;
    int kind;
};
inline constexpr DriverKindNameRow kDriverKindNames[] = {
    {u"SpeakerQuarter", 12}, {u"Speaker", 1},     {u"HeadPhone", 7}, {u"SPDIFOut", 4},
    {u"MicIn", 2},           {u"DesktopMic", 10}, {u"LineIn", 3},    {u"SPDIFInRCA", 11},
    {u"SPDIFIn", 104},       {u"StereoMix", 8},   {u"HDMI", 9}};

inline std::u16string DriverKindName(int kind) {
    for (const auto& row : kDriverKindNames)
        if (row.kind == kind)
            return row.name;
    return u"Unknown";
}
