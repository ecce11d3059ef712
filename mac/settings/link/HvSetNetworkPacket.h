// The packets of the settings link: a 4-byte little-endian body length, then a keyed archive
// whose root object is a dictionary of strings and numbers. Both Mac deliverables use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>

#include "mac/settings/SettingTypes.h"

namespace HvSetBonjour {

// The eight VU-meter ids in the order of a VU reply.
constexpr EHalvionSetting aVuMeterArray[8] = {
    static_cast<EHalvionSetting>(221), static_cast<EHalvionSetting>(222),
    static_cast<EHalvionSetting>(223), static_cast<EHalvionSetting>(228),
    static_cast<EHalvionSetting>(226), static_cast<EHalvionSetting>(227),
    static_cast<EHalvionSetting>(224), static_cast<EHalvionSetting>(225),
};
constexpr size_t kVuMeterCount = 8;

// Commands of the "Command" entry.
constexpr int kCommandSetSetting = 0;
constexpr int kCommandVuMeters = 1;

}  // namespace HvSetBonjour

namespace HvSetNetworkPacket {

// The largest body a packet may carry; every packet of the protocol is far below it.
constexpr uint32_t kMaxBodySize = 64 * 1024;
constexpr size_t kLengthSize = 4;

// The whole packet (length and archive) of a dictionary, or null when it cannot be archived or
// its archive is above the limit.
NSRef<NSData> Encode(const NSDictionary* dictionary);
// The dictionary of a body when it decodes to a dictionary holding only strings and numbers
// (keys and values), else null.
NSRef<NSDictionary> DecodeBody(const void* bytes, size_t length);
// The little-endian length at the front of four bytes.
uint32_t ReadLength(const uint8_t* bytes);

}  // namespace HvSetNetworkPacket
