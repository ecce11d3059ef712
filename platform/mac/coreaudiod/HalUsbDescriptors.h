// The Mac's USB audio driver reading a headset's descriptors: the streaming interfaces' channel
// counts, sample sizes and rates, the feature units' volume and mute controls, and the product
// string as the device's name. Audio Class 1.0 and 2.0; a 2.0 device's rates come from its clock
// source (a RANGE request the driver makes), so its configuration is left without them.
#pragma once

#include "HalObjectModel.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace CoreAudioServer {

// Where the driver sends the class requests of a device's controls.
struct HalUsbTopology {
    uint8_t controlInterface = 0xFF;
    uint8_t outputFeatureUnit = 0;  // 0: none
    uint8_t inputFeatureUnit = 0;
    uint8_t outputChannelsWithVolume = 0;  // bit c: channel c (0 = master) has a volume control
    uint8_t inputChannelsWithVolume = 0;
    bool uac20 = false;
    uint8_t clockSource = 0;  // Audio Class 2.0: the clock source whose frequency sets the rate
};

// False (and `out` untouched) when the descriptors hold no usable audio function or are
// malformed: every length is checked before a field is read. An Audio Class 2.0 function gives
// a configuration without rates (topology->uac20 set).
bool HalConfigFromDescriptors(std::span<const uint8_t> device,
                              std::span<const uint8_t> configuration, const std::u16string* product,
                              HalDeviceConfig* out, HalUsbTopology* topology = nullptr);

// A headset kept in a file (a descriptor blob): its device descriptor (18 bytes), its
// configuration descriptor (wTotalLength bytes), then its product string as text of at most 255
// bytes (the rest). False, with the reason naming `name`, when the blob is not framed so.
constexpr size_t kHalBlobMaxBytes = 18 + 65535 + 255;
bool HalSplitDescriptorBlob(std::span<const uint8_t> blob, const std::string& name,
                            std::vector<uint8_t>* device, std::vector<uint8_t>* configuration,
                            std::u16string* product, std::string* why);

}  // namespace CoreAudioServer
