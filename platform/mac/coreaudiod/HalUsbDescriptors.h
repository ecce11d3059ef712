// The Mac's USB audio driver reading a headset's descriptors: the streaming interfaces' channel
// counts, sample sizes and rates, the feature units' volume and mute controls, and the product
// string as the device's name. Audio Class 1.0 only.
#pragma once

#include "HalObjectModel.h"

#include <cstdint>
#include <span>
#include <string>

namespace CoreAudioServer {

// False (and `out` untouched) when the descriptors hold no usable audio function or are
// malformed: every length is checked before a field is read.
bool HalConfigFromDescriptors(std::span<const uint8_t> device, std::span<const uint8_t> configuration,
                              const std::u16string* product, HalDeviceConfig* out);

}  // namespace CoreAudioServer
