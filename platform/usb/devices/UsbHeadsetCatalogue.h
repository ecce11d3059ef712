// The simulated headsets: one model per device family, each with the project's own vendor and
// product ids and product strings.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/usb/devices/UsbDeviceModel.h"

namespace HxUsb {

struct SCatalogueEntry {
    const char* name;
    const char* description;
    std::shared_ptr<CUsbDeviceModel> (*make)();
};

std::span<const SCatalogueEntry> HeadsetCatalogue();
// A new model of the named headset, or of the descriptors of "file:PATH" (UsbDescriptorFile.h);
// null for an unknown name or a file that cannot be read.
std::shared_ptr<CUsbDeviceModel> MakeHeadset(std::string_view name);

// The vendor id every catalogue headset uses.
constexpr uint16_t kCatalogueVendorId = 0x2F70;
// The string descriptor whose text names the model (model group texts, docs/architecture.md).
constexpr uint8_t kModelStringIndex = 0x50;

}  // namespace HxUsb
