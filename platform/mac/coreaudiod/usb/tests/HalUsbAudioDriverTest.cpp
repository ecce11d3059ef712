#include "platform/mac/coreaudiod/usb/HalUsbAudioDriver.h"
#include "platform/usb/UsbHeadsetCatalogue.h"

#include <gtest/gtest.h>

using namespace CoreAudioServer;

TEST(HalUsbAudioDriver, HalfVolumeReachesTheFeatureUnitAsTheDecibelsItMapsTo) {
    auto headset = HxUsb::MakeHeadset("uac1-generic");
    ASSERT_TRUE(headset);
    CHalUsbAudioDriver driver(headset);
    HalDeviceConfig config;
    ASSERT_TRUE(driver.Start(&config));
    ASSERT_TRUE(config.output.hasVolume);
    ASSERT_NE(driver.Topology().outputFeatureUnit, 0);

    CHalObjectModel model;
    model.SetControlSink([&](AudioObjectID, AudioObjectPropertyScope scope, uint32_t element,
                             AudioObjectPropertySelector control, int32_t value) {
        EXPECT_TRUE(driver.SendControl(scope, element, control, value));
    });
    const AudioObjectID device = model.AddDevice(config);
    ASSERT_NE(device, 0u);
    const float half = 0.5f;
    ASSERT_EQ(model.SetPropertyData(
                  device, {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0}, 0,
                  nullptr, sizeof(half), &half),
              kAudioHardwareNoError);
    const HxUsb::SControlKey key{false, driver.Topology().outputFeatureUnit, 0x02, 0};
    ASSERT_TRUE(headset->controls.count(key));
    const int64_t expected = HalScalarToDb256(0.5f, config.output.minDb256, config.output.maxDb256);
    EXPECT_EQ(headset->controls.at(key).cur, expected);
    EXPECT_EQ(config.output.minDb256, headset->controls.at(key).min);
    EXPECT_EQ(config.output.maxDb256, headset->controls.at(key).max);
}
