// A headset described by a file: the raw descriptors a device returns (its 18-byte device
// descriptor, then the whole configuration descriptor), or the text `lsusb -v` prints for one
// device. The readers check every length and count; the generic device model answers from the
// descriptors alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/devices/UsbDeviceModel.h"

namespace HxUsb {

struct SDescriptorSet {
    std::vector<uint8_t> device;                // 18 bytes
    std::vector<uint8_t> configuration;         // wTotalLength bytes
    std::map<uint8_t, std::u16string> strings;  // from the listing, where it gives them
};

// Both readers answer false with `error` saying what is wrong, and leave `out` alone then.
bool ReadRawDescriptors(std::span<const uint8_t> bytes, SDescriptorSet* out, std::string* error);
bool ReadLsusbText(std::string_view text, SDescriptorSet* out, std::string* error);
// Either form: raw when the file starts with a device descriptor's two header bytes.
bool ReadDescriptorFile(std::span<const uint8_t> bytes, SDescriptorSet* out, std::string* error);

// The generic device model of a descriptor set: standard requests (strings from the set, else
// generated), every declared class control with a plausible range, a stall for every other,
// isochronous data at each endpoint's format, HID reports taken and ignored.
std::shared_ptr<CUsbDeviceModel> MakeGenericModel(const SDescriptorSet& set, std::string name);

// "file:PATH" names a headset file.
constexpr std::string_view kHeadsetFilePrefix = "file:";
bool IsHeadsetFile(std::string_view name);
// The model of a headset file; null with `error` set when it cannot be read.
std::shared_ptr<CUsbDeviceModel> LoadHeadsetFile(std::string_view name, std::string* error);

}  // namespace HxUsb
