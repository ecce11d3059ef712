// The 16-byte identifier of formats and objects, laid out as the published GUID.
#pragma once

#include <cstdint>
#include <cstring>

namespace Common {

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
    friend bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

}  // namespace Common
