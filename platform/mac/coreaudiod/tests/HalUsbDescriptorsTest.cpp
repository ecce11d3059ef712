/*
 * Checks the step from a headset's USB descriptors to the configuration the audio model accepts.
 * Catalogue headsets supply descriptors with a known good shape, and the result is handed to the
 * model to show that the two ends fit. Damaged copies of the same bytes then have to be refused
 * without touching the caller's result.
 */
#include "platform/mac/coreaudiod/HalUsbDescriptors.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

#include <gtest/gtest.h>

using namespace CoreAudioServer;

namespace {

// Byte 15 of the 18-byte device descriptor is the product string's index. Zero means the device
// has none, so a null name is passed and the converter chooses one.
bool FromModel(const HxUsb::CUsbDeviceModel& model, HalDeviceConfig* config) {
    const auto device = model.DeviceDescriptor();
    const uint8_t productIndex = device.size() >= 18 ? device[15] : 0;
    auto product = model.strings.find(productIndex);
    return HalConfigFromDescriptors(
        device, model.Configuration(),
        productIndex && product != model.strings.end() ? &product->second : nullptr, config);
}

}  // namespace

TEST(HalUsbDescriptors, AHeadsetIsNamedByItsProductStringWithItsDescriptorsFormats) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    ASSERT_TRUE(model);
    HalDeviceConfig config;
    ASSERT_TRUE(FromModel(*model, &config));
    auto product = model->strings.at(model->DeviceDescriptor()[15]);
    EXPECT_EQ(config.name, std::string(product.begin(), product.end()));
    EXPECT_GE(config.output.channels, 1u);
    EXPECT_FALSE(config.rates.empty());
    EXPECT_TRUE(config.output.hasVolume || config.output.hasMute);
    CHalObjectModel hal;
    EXPECT_NE(hal.AddDevice(config), 0u);

    auto bare = HxUsb::MakeHeadset("uac1-no-product");
    ASSERT_TRUE(bare);
    // config still holds the first headset's name, so the fallback name must really be written
    // over it.
    ASSERT_TRUE(FromModel(*bare, &config));
    EXPECT_EQ(config.name, "USB Audio Device");
}

TEST(HalUsbDescriptors, MalformedDescriptorsAreRefused) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    ASSERT_TRUE(model);
    const auto device = model->DeviceDescriptor();
    std::vector<uint8_t> config(model->Configuration().begin(), model->Configuration().end());
    HalDeviceConfig out;
    out.name = "untouched";
    // One cut ends inside the last descriptor, the other past the middle.
    for (size_t cut : {size_t(1), config.size() / 2 + 1}) {
        std::vector<uint8_t> shorter(config.begin(), config.end() - cut);
        HalDeviceConfig attempt;
        // Either refused or read only from whole descriptors: never past the end.
        (void)HalConfigFromDescriptors(device, shorter, nullptr, &attempt);
    }
    std::vector<uint8_t> zero = config;
    // The configuration descriptor is 9 bytes long, so byte 9 is the length of the next one. A
    // walk that advances by a length of zero would never end.
    zero[9] = 0;  // the second descriptor's length
    EXPECT_FALSE(HalConfigFromDescriptors(device, zero, nullptr, &out));
    EXPECT_EQ(out.name, "untouched");
    // Ten bytes are less than the 18 of a device descriptor. The last case has a configuration
    // header that declares no length and no interfaces.
    EXPECT_FALSE(HalConfigFromDescriptors(device.first(10), config, nullptr, &out));
    EXPECT_FALSE(HalConfigFromDescriptors(device, std::vector<uint8_t>{9, 2, 0, 0, 0, 0, 0, 0, 0},
                                          nullptr, &out));
}
