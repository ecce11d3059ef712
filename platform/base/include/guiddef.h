// GUID with comparison, a compile-time literal and the braced text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

namespace hx::detail {
consteval uint32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
    throw "bad hex digit in GUID literal";
}
consteval uint32_t Hex(const char* s, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 4) | HexDigit(s[i]);
    return v;
}
}  // namespace hx::detail

// HX_GUID("3D74C154-6823-418C-985F-FA3D78C97C61"), evaluated at compile time.
consteval GUID HX_GUID(const char (&s)[37]) {
    using hx::detail::Hex;
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID literal";
    GUID g{};
    g.Data1 = Hex(s, 8);
    g.Data2 = uint16_t(Hex(s + 9, 4));
    g.Data3 = uint16_t(Hex(s + 14, 4));
    g.Data4[0] = uint8_t(Hex(s + 19, 2));
    g.Data4[1] = uint8_t(Hex(s + 21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(Hex(s + 24 + 2 * i, 2));
    return g;
}

#define DEFINE_GUIDSTRUCT_HX(name, text) inline constexpr GUID name = HX_GUID(text)

// The braced upper-case text form.
std::string GuidToString(REFGUID g);
// Parses the braced (or bare) text form; false on anything else, leaving *out alone.
bool GuidFromString(const char* text, GUID* out);
