/*
 * Runs the headset driver against device models from the headset catalogue and compares what the
 * host side asked for with what the model ended up holding. Start comes first for a driver,
 * because it fills the configuration and the topology that the later calls and expectations use.
 * Volume, mute and rate are then looked up in the model's controls, played frames in its OUT
 * record, and captured frames against a source buffer given to the model.
 */
#include "platform/mac/coreaudiod/usb/HalUsbAudioDriver.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>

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
    // The sink joins the two halves under test: a property set on the object model comes out here
    // and goes on to the driver as a control request. It holds driver by reference, so the driver
    // has to outlive its use by the model.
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
    // Selector 0x02 is the volume control of a feature unit and channel 0 its master channel, the
    // counterpart of element 0 in the property address above.
    const HxUsb::SControlKey key{false, driver.Topology().outputFeatureUnit, 0x02, 0};
    ASSERT_TRUE(headset->controls.count(key));
    // The expectation is worked out from the range Start read, not from a fixed number, so it
    // holds for whatever range the catalogue gives this headset.
    const int64_t expected = HalScalarToDb256(0.5f, config.output.minDb256, config.output.maxDb256);
    EXPECT_EQ(headset->controls.at(key).cur, expected);
    EXPECT_EQ(config.output.minDb256, headset->controls.at(key).min);
    EXPECT_EQ(config.output.maxDb256, headset->controls.at(key).max);
}

#include <IOKit/IOKitLib.h>
#include <IOKit/IOKitRegistry.h>

TEST(HalUsbAudioDriver, ADeviceWithTheHeadsetsIdsButNoAudioFunctionIsMatchedButMakesNoAudioDevice) {
    auto headset = HxUsb::MakeHeadset("uac1-generic");
    ASSERT_TRUE(headset);
    const uint16_t vendor = headset->VendorId(), product = headset->ProductId();
    // The same ids, one vendor-specific interface and nothing of the audio class.
    const std::vector<uint8_t> config = {9, 2, 18, 0, 1, 1,    0, 0x80, 50,
                                         9, 4, 0,  0, 0, 0xFF, 0, 0,    0};
    // The device descriptor is copied from the headset, so both devices have the same ids and the
    // same string indexes; only the configuration differs.
    auto plain = std::make_shared<HxUsb::CUsbDeviceModel>(
        std::vector<uint8_t>(headset->DeviceDescriptor().begin(),
                             headset->DeviceDescriptor().end()),
        config, false);
    // The copied descriptor still refers to strings by index, and the lookup with at() below would
    // throw if this device had none.
    plain->strings = headset->strings;

    CHalObjectModel model;
    MacIOKit::RegistryClear();
    for (const auto& device : {headset, plain}) {
        // Byte 15 of a USB device descriptor is the index of the product string, so both entries
        // are plugged under the same name.
        const auto& name = device->strings.at(device->DeviceDescriptor()[15]);
        MacIOKit::RegistryPlug(device->VendorId(), device->ProductId(),
                               std::string(name.begin(), name.end()));
        CHalUsbAudioDriver driver(device);
        HalDeviceConfig read;
        if (driver.Start(&read))
            model.AddDevice(read);
    }
    EXPECT_EQ(model.Devices().size(), 1u);

    CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
    // The ids are widened to int64_t because CFNumberCreate reads eight bytes through the pointer
    // for kCFNumberSInt64Type.
    for (auto [key, value] :
         {std::pair{kUSBVendorID, int64_t(vendor)}, std::pair{kUSBProductID, int64_t(product)}}) {
        CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        CFDictionarySetValue(matching, name, number);
        // The matching dictionary retains what is put into it, so the local references can be
        // dropped at once.
        CFRelease(number);
        CFRelease(name);
    }
    io_iterator_t iterator = IO_OBJECT_NULL;
    // This call consumes the reference to matching, which is why no CFRelease of the dictionary
    // follows.
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator),
              kIOReturnSuccess);
    int matched = 0;
    while (io_object_t entry = IOIteratorNext(iterator)) {
        io_name_t name;
        ASSERT_EQ(IORegistryEntryGetName(entry, name), kIOReturnSuccess);
        // The order of the matches does not matter, since either entry must have the name of the
        // one audio device.
        EXPECT_EQ(std::string(name), model.Name(model.Devices()[0]));
        IOObjectRelease(entry);
        ++matched;
    }
    IOObjectRelease(iterator);
    EXPECT_EQ(matched, 2);  // both are matched; only one of them is an audio device of that name
    MacIOKit::RegistryClear();
}

TEST(HalUsbAudioDriver, WhatTheIOProcsMixedReachesTheOutSinkAfterTheIntegerConversion) {
    auto headset = HxUsb::MakeHeadset("uac1-generic");
    ASSERT_TRUE(headset);
    CHalUsbAudioDriver driver(headset);
    HalDeviceConfig config;
    ASSERT_TRUE(driver.Start(&config));
    // The first rate will do, as the comparison below is by frame and not by packet. At 48000 Hz,
    // for instance, the 480 frames would make ten packets of 48.
    ASSERT_TRUE(driver.StartOutput(config.rates.front()));
    const uint32_t channels = config.output.channels;
    std::vector<float> mix(size_t(480) * channels);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = float(std::sin(double(i) * 0.01)) * 0.9f;
    // The sine stays within 0.9, so this is the one sample beyond full scale. It is the first
    // channel of frame 0, where the record can show it.
    mix[0] = 1.5f;  // clamped
    driver.PlayOutput(mix.data(), 480);
    const HxUsb::SOutRecord& record = headset->OutRecord(0x01);
    EXPECT_EQ(record.malformed, 0u);
    ASSERT_EQ(record.samples, 480u);
    ASSERT_EQ(record.firstChannel.size(), 480u);
    // The record keeps the first channel only, so frame f is compared with mix[f * channels]; in
    // stereo, frame 3 is mix[6].
    for (uint32_t f = 0; f < 480; ++f)
        ASSERT_EQ(record.firstChannel[f],
                  CHalUsbAudioDriver::ToInteger(mix[size_t(f) * channels], 16))
            << f;
    EXPECT_EQ(record.firstChannel[0], 32767);
    // Full scale is 32768: -1.0 reaches the lowest 16-bit value, while positive samples have to
    // stop at 32767.
    EXPECT_EQ(CHalUsbAudioDriver::ToInteger(-1.0f, 16), -32768);
    EXPECT_EQ(CHalUsbAudioDriver::ToInteger(0.5f, 16), 16384);
    driver.StopOutput();
}

TEST(HalUsbAudioDriver, TheMicrophonesFramesArriveAsFloat) {
    auto headset = HxUsb::MakeHeadset("uac1-generic");
    ASSERT_TRUE(headset);
    CHalUsbAudioDriver driver(headset);
    HalDeviceConfig config;
    ASSERT_TRUE(driver.Start(&config));
    ASSERT_GE(config.input.channels, 1u);
    ASSERT_TRUE(driver.StartInput());
    const uint32_t channels = config.input.channels;
    std::vector<int32_t> source(size_t(64) * channels);
    // The ramp covers both signs and stays within 16 bits: in stereo it runs from -9000 through 0
    // at index 30 to 29100 at index 127.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = int32_t(i * 300) - 9000;
    uint8_t endpoint = 0;
    // Finds the microphone's endpoint by its descriptors: class 1 with subclass 2 is an audio
    // streaming interface, and endpoint type 1 is isochronous.
    for (const auto& alternate : headset->Alternates())
        for (const auto& e : alternate.endpoints)
            if (alternate.cls == 1 && alternate.subclass == 2 && e.IsIn() && e.Type() == 1)
                endpoint = e.address;
    ASSERT_NE(endpoint, 0);
    headset->SetSourceBuffer(endpoint, source);
    // No 16-bit sample converts to 7.0, so a frame counted in the result but never written would
    // fail the comparison.
    std::vector<float> frames(size_t(256) * channels, 7.0f);
    const uint32_t got = driver.CaptureInput(frames.data(), 256);
    ASSERT_GT(got, 0u);
    // The source is expected to repeat when it runs out, hence the modulo: in stereo, sample 128
    // is source[0] again, -9000 / 32768.
    for (uint32_t i = 0; i < got * channels; ++i)
        ASSERT_EQ(frames[i], float(source[i % source.size()]) / 32768.0f) << i;
}

TEST(HalUsbAudioDriver, AnAudioClass2HeadsetTakesItsRatesFromTheClockAndItsRangeFromTheUnit) {
    auto headset = HxUsb::MakeHeadset("uac2-headset");
    ASSERT_TRUE(headset);
    CHalUsbAudioDriver driver(headset);
    HalDeviceConfig config;
    ASSERT_TRUE(driver.Start(&config));
    EXPECT_TRUE(driver.Topology().uac20);
    EXPECT_EQ(config.name, "HX Studio Headset 2");
    EXPECT_EQ(config.rates, (std::vector<double>{44100, 48000, 96000}));
    EXPECT_EQ(config.output.channels, 2u);
    EXPECT_EQ(config.input.channels, 2u);
    EXPECT_TRUE(config.output.hasVolume);
    EXPECT_TRUE(config.output.hasMute);
    // The limits are in 1/256 dB: -0x7F00 is -127 dB, and the microphone's -0x1000 and 0x1000 are
    // -16 dB and +16 dB.
    EXPECT_EQ(config.output.minDb256, -0x7F00);
    EXPECT_EQ(config.output.maxDb256, 0);
    EXPECT_EQ(config.input.minDb256, -0x1000);
    EXPECT_EQ(config.input.maxDb256, 0x1000);

    // The rate goes to the clock source; a channel's volume to the feature unit.
    const uint8_t clock = driver.Topology().clockSource;
    ASSERT_NE(clock, 0);
    ASSERT_TRUE(driver.StartOutput(96000));
    // Selector 0x01 of a clock source is its sampling frequency, held in Hz. On the feature unit
    // below, the same number selects mute.
    EXPECT_EQ(headset->controls.at({false, clock, 0x01, 0}).cur, 96000);
    const uint8_t unit = driver.Topology().outputFeatureUnit;
    ASSERT_TRUE(driver.SendControl(kAudioObjectPropertyScopeOutput, 1,
                                   kAudioDevicePropertyVolumeScalar, -0x1000));
    EXPECT_EQ(headset->controls.at({false, unit, 0x02, 1}).cur, -0x1000);
    EXPECT_TRUE(
        driver.SendControl(kAudioObjectPropertyScopeOutput, 0, kAudioDevicePropertyMute, 1));
    EXPECT_EQ(headset->controls.at({false, unit, 0x01, 0}).cur, 1);

    // Its stereo 16-bit output reaches the OUT endpoint.
    std::vector<float> frames(2 * 96, 0.25f);
    // 96 frames are one millisecond at the 96000 Hz set above.
    driver.PlayOutput(frames.data(), 96);
    EXPECT_GT(headset->OutRecord(0x01).samples, 0u);
}
