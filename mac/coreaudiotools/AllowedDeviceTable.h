// The USB (vendor id, product id) pairs of the maker's headsets, tried in table order. The
// plug-in and the control application search for the headset with the same table.
#pragma once

#include <cstdint>

struct SAllowedDevice {
    int64_t vendorId;
    int64_t productId;
};

inline constexpr SAllowedDevice AllowedDeviceTable[9] = {
    {0x2F70, 0x0701}, {0x2F70, 0x0702}, {0x2F70, 0x0703}, {0x2F70, 0x0706}, {0x2F70, 0x0707},
    {0x2F70, 0x0708}, {0x2F70, 0x0709}, {0x2F70, 0x070A}, {0x2F70, 0x070B},
};
