/*
 * Checks the audio device helpers against a HAL and an IOKit registry that live inside the test
 * process. Device describes an audio device, the fixture's Add registers it, and the static
 * helpers are then asked about the id it returns. Looking up a headset by its USB ids needs both
 * sides, so those tests also plug entries into the registry. The block buffer and the table of
 * allowed devices depend on neither and are tested without the fixture.
 */
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>
#include <IOKit/IOKitRegistry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mac/coreaudiotools/AllowedDeviceTable.h"
#include "mac/coreaudiotools/AudioBuffer.h"
#include "mac/coreaudiotools/AudioDeviceList.h"
#include "mac/coreaudiotools/AudioDeviceTools.h"

namespace {

// The output gets both flags set and the input both clear; PropertyOperations finds mute and
// volume on the output and no volume on the input. The model UID is derived from the name, and the
// single rate leaves no doubt which one the device runs at.
CoreAudioServer::HalDeviceConfig Device(const std::string& name, uint32_t outChannels,
                                        uint32_t outStreams, uint32_t inChannels,
                                        double rate = 48000.0) {
    CoreAudioServer::HalDeviceConfig config;
    config.name = name;
    config.modelUid = name + ":uid";
    config.rates = {rate};
    config.output = {outChannels, outStreams, true, true, -40 * 256, 0};
    config.input = {inChannels, 1, false, false, -20 * 256, 0};
    return config;
}

// Both stores are process-wide and FindDevice joins them by name, so a leftover entry in either
// could give a later test a false match.
struct ToolsFixture : ::testing::Test {
    void SetUp() override {
        HxCoreAudioLocalReset();
        MacIOKit::RegistryClear();
    }
    void TearDown() override {
        HxCoreAudioLocalReset();
        MacIOKit::RegistryClear();
    }
    AudioObjectID Add(const CoreAudioServer::HalDeviceConfig& config) {
        const AudioObjectID id = HxCoreAudioLocalAddDevice(&config);
        EXPECT_NE(id, 0u);
        return id;
    }
};

}  // namespace

TEST_F(ToolsFixture, FindDeviceLinksTheUsbDeviceToTheAudioDeviceOfItsName) {
    Add(Device("Built-in Output", 2, 1, 0));
    const AudioObjectID second = Add(Device("HX-70 Headset B", 2, 1, 1));
    // Two USB devices with the ids: only the second has an audio device of its name.
    MacIOKit::RegistryPlug(0x2F70, 0x0701, "HX-70 Headset A");
    MacIOKit::RegistryPlug(0x2F70, 0x0701, "HX-70 Headset B");
    // Headset A is plugged in first and matches the ids but has no audio device, so the search has
    // to go on to the next USB match instead of giving up.
    EXPECT_EQ(CAudioDeviceTools::FindDevice(0x2F70, 0x0701), second);
    // The vendor id is matched on its low 32 bits.
    EXPECT_EQ(CAudioDeviceTools::FindDevice(0x100002F70ull, 0x0701), second);
    EXPECT_EQ(CAudioDeviceTools::FindDevice(0x2F70, 0x0702), 0u);
    // Counted after the failed lookup as well, so handles must be released on the path that finds
    // nothing too.
    EXPECT_EQ(MacIOKit::RegistryOpenHandles(), 0u);
}

TEST_F(ToolsFixture, FindDeviceGivesNothingForARenamedAudioDevice) {
    Add(Device("My Own Name", 2, 1, 1));
    MacIOKit::RegistryPlug(0x2F70, 0x0703, "HX-70 Headset");
    EXPECT_EQ(CAudioDeviceTools::FindDevice(0x2F70, 0x0703), 0u);
}

TEST_F(ToolsFixture, ChannelCountsAndDirections) {
    const AudioObjectID both = Add(Device("Both", 4, 2, 1));
    const AudioObjectID inOnly = Add(Device("Mic", 0, 1, 1));
    const AudioObjectID outOnly = Add(Device("Speaker", 2, 1, 0));
    // 99 is a value no device here has, which shows that the call writes the count as well as
    // returning it. The flag picks the side: false is output, where two streams add up to 4, and
    // true is input.
    uint64_t count = 99;
    EXPECT_EQ(CAudioDeviceTools::CountChannels(both, false, &count), 4u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(CAudioDeviceTools::CountChannels(both, true, &count), 1u);
    EXPECT_EQ(CAudioDeviceTools::GetDeviceDirection(both),
              CAudioDeviceTools::eDirection_InputOutput);
    EXPECT_EQ(CAudioDeviceTools::GetDeviceDirection(inOnly), CAudioDeviceTools::eDirection_Input);
    EXPECT_EQ(CAudioDeviceTools::GetDeviceDirection(outOnly), CAudioDeviceTools::eDirection_Output);
    EXPECT_EQ(CAudioDeviceTools::GetDeviceDirection(12345), CAudioDeviceTools::eDirection_None);
}

TEST_F(ToolsFixture, PropertyOperations) {
    const AudioObjectID device = Add(Device("HX-70 Headset", 2, 1, 1, 44100.0));
    float rate = 0;
    EXPECT_EQ(CAudioDeviceTools::GetSampleRate(&rate, device), 0);
    EXPECT_EQ(rate, 44100.0f);
    EXPECT_EQ(CAudioDeviceTools::SetMute(true, device), 0);
    // Read straight from the HAL, so that SetMute isn't proved by GetMute alone.
    EXPECT_EQ(HxCoreAudioLocalControl(device, false, 0, kAudioDevicePropertyMute), 1);
    bool mute = false;
    EXPECT_EQ(CAudioDeviceTools::GetMute(&mute, device), 0);
    EXPECT_TRUE(mute);
    // The input side has no volume control.
    float volume = 0.5f;
    EXPECT_NE(CAudioDeviceTools::GetVolume(&volume, 1, device, true), 0);
    // A failed read clears the result: the 0.5 put in before is gone.
    EXPECT_EQ(volume, 0.0f);
    EXPECT_EQ(CAudioDeviceTools::SetMasterVolume(0.25f, device, false), 0);
    EXPECT_EQ(CAudioDeviceTools::GetMasterVolume(&volume, device, false), 0);
    EXPECT_NEAR(volume, 0.25f, 0.01f);
    char name[64];
    EXPECT_EQ(CAudioDeviceTools::GetName(name, sizeof(name), device), 0);
    EXPECT_STREQ(name, "HX-70 Headset");
    EXPECT_EQ(CAudioDeviceTools::GetModelUID(name, sizeof(name), device), 0);
    EXPECT_STREQ(name, "HX-70 Headset:uid");
    CFStringRef uid = CAudioDeviceTools::GetModelUIDString(device);
    ASSERT_NE(uid, nullptr);
    // The caller owns the returned string and releases it. An unknown device gives null, which
    // CFRelease doesn't accept, so check before releasing.
    CFRelease(uid);
    EXPECT_EQ(CAudioDeviceTools::GetModelUIDString(777), nullptr);
    EXPECT_TRUE(CAudioDeviceTools::AJackIsConnected(nullptr, device));
    // Starts as true so that the false below must have been written by the call.
    bool aggregate = true;
    CAudioDeviceTools::IsAggregate(&aggregate, device);
    EXPECT_FALSE(aggregate);
    EXPECT_EQ(CAudioDeviceTools::SetDefaultOutputDevice(device), 0);
    AudioDeviceID out = 0;
    EXPECT_EQ(CAudioDeviceTools::GetDefaultOutputDevice(&out), 0);
    EXPECT_EQ(out, device);
}

TEST_F(ToolsFixture, DeviceListKeepsOrderAndEmptiesNamesThatDoNotFit) {
    const AudioObjectID a = Add(Device("First", 2, 1, 0));
    // 64 characters need 65 bytes with the terminator and come back as an empty name, while 63 fit
    // exactly. The device stays in the list with its id, so positions don't shift.
    const AudioObjectID b = Add(Device(std::string(64, 'n'), 2, 1, 0));
    const AudioObjectID c = Add(Device(std::string(63, 'm'), 2, 1, 0));
    CAudioDeviceList list;
    const auto devices = list.GetList();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].id, a);
    EXPECT_STREQ(devices[0].name, "First");
    EXPECT_EQ(devices[1].id, b);
    EXPECT_STREQ(devices[1].name, "");
    EXPECT_EQ(devices[2].id, c);
    EXPECT_EQ(std::strlen(devices[2].name), 63u);
}

TEST(AudioBuffer, SizingZeroesAndFlushStaysInside) {
    CAudioBuffer buffer(4);
    ASSERT_NE(buffer.GetBuffer(), nullptr);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(buffer.GetBuffer()[i], 0.0f);
        buffer.GetBuffer()[i] = 1.0f;
    }
    // The ones written above make the zeroing visible; 100 exceeds the four samples held.
    buffer.Flush(100);  // bounded by the size
    EXPECT_EQ(buffer.GetBuffer()[3], 0.0f);
    buffer.SetBufferSize(0);
    EXPECT_EQ(buffer.GetBuffer(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST(AllowedDevices, TheSimulatedHeadsetsAreAllowed) {
    for (const SAllowedDevice& device : AllowedDeviceTable)
        EXPECT_EQ(device.vendorId, 0x2F70);
    EXPECT_EQ(AllowedDeviceTable[0].productId, 0x0701);
    // Positions are fixed here, so reordering the table fails the test. The product ids have gaps:
    // index 8 holds 0x070B, not 0x0701 + 8 = 0x0709.
    EXPECT_EQ(AllowedDeviceTable[8].productId, 0x070B);
}
