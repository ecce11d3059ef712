/*
 * Adds a simulated headset with two output channels and one input channel, then compares what the
 * hooked CoreAudio property calls show with what the device holds. Output formats and buffer sizes
 * are multiplied by four on reading, and a written format is divided again before it reaches the
 * device. Other writes are watched for their effect on plug-in state: the sample rate, the channel
 * map and the output flag of a single IOProc. Some tests call HookGetProperty or HookSetProperty
 * directly to choose the exact size of a record.
 */
#include <cstring>
#include <vector>

#include "mac/plugin/tests/PlugInTestSupport.h"

using namespace plugin_test_support;

namespace {

struct PropertyFixture : PlugInFixture {
    AudioObjectID headset = 0;
    void SetUp() override {
        PlugInFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be tested here
        // before a device is added.
        if (IsSkipped())
            return;
        headset = AddHeadset(HeadsetConfig("HX-70 Headset", 2, 1, {48000.0, 44100.0}), 0x0701);
        // The hooks are tested on an allowed device; without this check a rejected headset would
        // show up later as wrong channel counts.
        ASSERT_TRUE(g_TargetDevices.TestDevice(headset));
    }
    AudioStreamBasicDescription ReadFormat(AudioObjectPropertyScope scope) {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyStreamFormat, scope, 0};
        AudioStreamBasicDescription f{};
        uint32_t size = sizeof(f);
        EXPECT_EQ(AudioObjectGetPropertyData(headset, &a, 0, nullptr, &size, &f), 0);
        return f;
    }
    // Asks for the size first and then reads that many bytes. The description count is the third
    // 32-bit word of the layout, at offset 8, behind the tag and the bitmap; a reply shorter than
    // the 12-byte header counts as 0.
    uint32_t LayoutDescriptions(uint32_t* size = nullptr) {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyPreferredChannelLayout,
                                           kAudioObjectPropertyScopeOutput, 0};
        uint32_t infoSize = 0;
        EXPECT_EQ(AudioObjectGetPropertyDataSize(headset, &a, 0, nullptr, &infoSize), 0);
        if (size)
            *size = infoSize;
        std::vector<uint8_t> data(infoSize);
        uint32_t got = infoSize;
        EXPECT_EQ(AudioObjectGetPropertyData(headset, &a, 0, nullptr, &got, data.data()), 0);
        uint32_t n = 0;
        if (data.size() >= 12)
            std::memcpy(&n, data.data() + 8, 4);
        return n;
    }
};

}  // namespace

TEST_F(PropertyFixture, TheOutputFormatIsShownFourTimesAndWrittenBackDividedByFour) {
    AudioStreamBasicDescription out = ReadFormat(kAudioObjectPropertyScopeOutput);
    EXPECT_EQ(out.mChannelsPerFrame, 8u);
    // Two float channels take 2 * 4 = 8 bytes a frame, and four times that is 32.
    EXPECT_EQ(out.mBytesPerFrame, 32u);
    EXPECT_EQ(out.mBytesPerPacket, 32u);
    // The input side is not multiplied and keeps the headset's single channel.
    EXPECT_EQ(ReadFormat(kAudioObjectPropertyScopeInput).mChannelsPerFrame, 1u);
    // Through the legacy call too, adjusted once.
    AudioStreamBasicDescription legacy{};
    uint32_t size = sizeof(legacy);
    ASSERT_EQ(
        AudioDeviceGetProperty(headset, 0, false, kAudioDevicePropertyStreamFormat, &size, &legacy),
        0);
    EXPECT_EQ(legacy.mChannelsPerFrame, 8u);

    const AudioObjectPropertyAddress a{kAudioDevicePropertyStreamFormat,
                                       kAudioObjectPropertyScopeOutput, 0};
    // The record just read, with 8 channels, is written back. The hook has to divide a copy,
    // because the caller's record must not change.
    ASSERT_EQ(AudioObjectSetPropertyData(headset, &a, 0, nullptr, sizeof(out), &out), 0);
    EXPECT_EQ(out.mChannelsPerFrame, 8u);  // the caller's record as written
    AudioStreamBasicDescription device{};
    size = sizeof(device);
    // The saved original function bypasses the hook and shows the device's own format: 8 / 4 = 2
    // channels.
    ASSERT_EQ(_old_AudioObjectGetPropertyData(headset, &a, 0, nullptr, &size, &device), 0);
    EXPECT_EQ(device.mChannelsPerFrame, 2u);
}

TEST_F(PropertyFixture, ThePreferredLayoutFollowsTheProcess) {
    uint32_t size = 0;
    EXPECT_EQ(LayoutDescriptions(&size), 8u);
    // The 12-byte header plus eight descriptions of 20 bytes makes 172.
    EXPECT_EQ(size, 172u);
    Plugin()->m_queueChannelNumber = 6;
    EXPECT_EQ(LayoutDescriptions(&size), 6u);
    Plugin()->m_queueChannelNumber = 12;  // more than the layout holds
    EXPECT_EQ(LayoutDescriptions(&size), 8u);
    // The queue number is still 12 here, so the result of 2 shows that the bundle name takes
    // precedence over it.
    g_bundleIDName = NSString::stringWithUTF8String("com.apple.finder");
    EXPECT_EQ(LayoutDescriptions(&size), 2u);
    // The reported size stays that of eight descriptions even when the count is lower.
    EXPECT_EQ(size, 172u);
    // A caller's buffer of 52 bytes gets two descriptions and nothing beyond it.
    g_bundleIDName.reset();
    Plugin()->m_queueChannelNumber = 0;
    const AudioObjectPropertyAddress a{kAudioDevicePropertyPreferredChannelLayout,
                                       kAudioObjectPropertyScopeOutput, 0};
    // 52 bytes hold the header and two descriptions, 12 + 2 * 20. The 8 bytes behind them are
    // filled with 0xEE so that a write past the stated size is noticed.
    std::vector<uint8_t> small(52 + 8, 0xEE);
    uint32_t got = 52;
    ASSERT_EQ(AudioObjectGetPropertyData(headset, &a, 0, nullptr, &got, small.data()), 0);
    uint32_t n = 0;
    std::memcpy(&n, small.data() + 8, 4);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(small[52], 0xEE);
}

TEST_F(PropertyFixture, BufferSizesAreQuadrupledOnTheOutputSide) {
    // A stereo device of 512 frames: 4096 bytes, shown as 16384 on the output side only.
    uint32_t bytes = 0, size = sizeof(bytes);
    ASSERT_EQ(
        AudioDeviceGetProperty(headset, 0, false, kAudioDevicePropertyBufferSize, &size, &bytes),
        0);
    EXPECT_EQ(bytes, 16384u);
    const AudioObjectPropertyAddress a{kAudioDevicePropertyBufferSize,
                                       kAudioObjectPropertyScopeOutput, 0};
    size = sizeof(bytes);
    ASSERT_EQ(AudioObjectGetPropertyData(headset, &a, 0, nullptr, &size, &bytes), 0);
    EXPECT_EQ(bytes, 16384u);
    // The adjustment itself, as for a 2048-byte reply.
    uint32_t reply = 2048;
    HookGetProperty(kAudioDevicePropertyBufferSize, &reply, 4, 4);
    EXPECT_EQ(reply, 8192u);
    AudioValueRange range{64.0, 2048.0};
    HookGetProperty(kAudioDevicePropertyBufferSizeRange, &range, 16, 16);
    EXPECT_EQ(range.mMinimum, 64.0);
    // Only the upper bound is multiplied, 2048 * 4 = 8192; the minimum stays at 64.
    EXPECT_EQ(range.mMaximum, 8192.0);
}

TEST_F(PropertyFixture, TheRateIsFollowedOnlyWhenTheDeviceTakesIt) {
    const AudioObjectPropertyAddress a{kAudioDevicePropertyNominalSampleRate,
                                       kAudioObjectPropertyScopeGlobal, 0};
    g_fsampleRate = 48000.0f;
    const double refused = 12345.0;
    // The headset offers 48000 and 44100 only, so the device rejects this rate and g_fsampleRate
    // has to keep its value.
    EXPECT_NE(AudioObjectSetPropertyData(headset, &a, 0, nullptr, sizeof(refused), &refused), 0);
    EXPECT_EQ(g_fsampleRate.load(), 48000.0f);
    const double taken = 44100.0;
    EXPECT_EQ(AudioObjectSetPropertyData(headset, &a, 0, nullptr, sizeof(taken), &taken), 0);
    EXPECT_EQ(g_fsampleRate.load(), 44100.0f);
}

TEST_F(PropertyFixture, StreamUsageTurnsOffOneIOProcsRendering) {
    auto proc = [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                   const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                   void*) -> OSStatus { return 0; };
    int dataA = 0, dataB = 0;
    AudioDeviceIOProcID a = nullptr, b = nullptr;
    // The same function is registered twice with different client data, so the two wrappers can be
    // told apart only by their IDs.
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, proc, &dataA, &a), 0);
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, proc, &dataB, &b), 0);
    CIOProcData* wa = Plugin()->m_pIOProcDataCollection->GetIOProcData(a, headset);
    CIOProcData* wb = Plugin()->m_pIOProcDataCollection->GetIOProcData(b, headset);
    ASSERT_TRUE(wa && wb);
    const AudioObjectPropertyAddress suse{kAudioDevicePropertyIOProcStreamUsage,
                                          kAudioObjectPropertyScopeOutput, 0};
    // The record names IOProc a and has one stream, switched off. Sent on the output scope, it
    // must clear only that wrapper's output flag.
    AudioHardwareIOProcStreamUsage usage{reinterpret_cast<void*>(a), 1, {0}};
    AudioObjectSetPropertyData(headset, &suse, 0, nullptr, sizeof(usage), &usage);
    EXPECT_FALSE(wa->m_bOutputOn);
    EXPECT_TRUE(wa->m_bInputOn);
    EXPECT_TRUE(wb->m_bOutputOn);
    // A record of no streams, or one too short for its first word, changes nothing.
    AudioHardwareIOProcStreamUsage none{reinterpret_cast<void*>(b), 0, {0}};
    AudioObjectSetPropertyData(headset, &suse, 0, nullptr, sizeof(none), &none);
    EXPECT_TRUE(wb->m_bOutputOn);
    std::vector<uint8_t> copy;
    // In a 64-bit process the pointer and the count fill 12 bytes, so the record ends just before
    // its first stream flag.
    HookSetProperty(kAudioDevicePropertyIOProcStreamUsage, &none, 12, false, headset, copy);
    EXPECT_TRUE(wb->m_bOutputOn);
    AudioDeviceDestroyIOProcID(headset, a);
    AudioDeviceDestroyIOProcID(headset, b);
}

TEST_F(PropertyFixture, AWrittenLayoutSetsAtMostEightLabels) {
    // A 12-byte header and twelve descriptions of 20 bytes, each starting with its label: label
    // 100 + i lies at offset 12 + 20 * i.
    std::vector<uint8_t> layout(12 + 12 * 20, 0);
    const uint32_t count = 12;
    std::memcpy(layout.data() + 8, &count, 4);
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t label = 100 + i;
        std::memcpy(layout.data() + 12 + 20 * i, &label, 4);
    }
    std::vector<uint8_t> copy;
    // Twelve labels are offered, but the map has eight places, so 108 to 111 are dropped.
    HookSetProperty(kAudioDevicePropertyPreferredChannelLayout, layout.data(),
                    uint32_t(layout.size()), false, headset, copy);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(g_ChannelMap[i], 100 + i);
    // A count larger than the data written: only what is there.
    const uint32_t claimed = 8;
    std::memcpy(layout.data() + 8, &claimed, 4);
    const uint32_t label = 7;
    std::memcpy(layout.data() + 12, &label, 4);
    // 32 bytes hold one description although the count says 8. Entry 0 becomes 7, and entry 1
    // keeps 101 from the write before.
    HookSetProperty(kAudioDevicePropertyPreferredChannelLayout, layout.data(), 12 + 20, false,
                    headset, copy);
    EXPECT_EQ(g_ChannelMap[0], 7u);
    EXPECT_EQ(g_ChannelMap[1], 101u);
    // The map is shared by the whole process, so the defaults are put back for the tests that
    // follow.
    g_ChannelMap.SetDefaults();
}

TEST(ChannelMap, DefaultsAndTheFileFormat) {
    CChannelMap map;
    map.SetDefaults();
    const uint32_t defaults[8] = {1, 2, 3, 4, 5, 6, 33, 34};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(map[i], defaults[i]);
    EXPECT_EQ(map.LoadMappingFromText("<ChannelMap map0=\"9\" map1=\"8\" map7=\"70\"/>"), 0);
    EXPECT_EQ(map[0], 9u);
    EXPECT_EQ(map[1], 8u);
    EXPECT_EQ(map[2], 3u);  // missing: its default
    EXPECT_EQ(map[7], 70u);
    // A result of 6 means the text was refused, here for a wrong root element and next for an
    // unfinished one.
    EXPECT_EQ(map.LoadMappingFromText("<Other/>"), 6);
    EXPECT_EQ(map.LoadMappingFromText("<ChannelMap"), 6);
    // Text the XML library would step past its end in, or whose length is not its own.
    EXPECT_EQ(map.LoadMappingFromText("<ChannelMap map0=\"1\"/><a>\xee"), 6);
    // These four bytes would encode 0x110000, one past the last Unicode code point, so they are
    // not valid UTF-8.
    EXPECT_EQ(map.LoadMappingFromText("<ChannelMap map0=\"\xf4\x90\x80\x80\"/>"), 6);
    EXPECT_EQ(map.LoadMappingFromText("<ChannelMap map0=\"1\"/>", 5), 6);
    // The refused texts carried other values for map0, so the 9 shows that a failed load leaves
    // the earlier mapping alone.
    EXPECT_EQ(map[0], 9u);  // kept
}

TEST_F(PropertyFixture, AnAudioQueueOutputSetsTheLayoutsCount) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = 48000;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    format.mChannelsPerFrame = 6;
    format.mBitsPerChannel = 32;
    // Six channels of 4 bytes each.
    format.mBytesPerFrame = 24;
    format.mBytesPerPacket = 24;
    format.mFramesPerPacket = 1;
    AudioQueueRef queue = nullptr;
    auto callback = [](void*, AudioQueueRef, AudioQueueBufferRef) {};
    const OSStatus status =
        AudioQueueNewOutput(&format, callback, nullptr, nullptr, nullptr, 0, &queue);
    // Creating the queue may fail without failing the test: the channel count is expected to be
    // recorded either way, and to remain after the queue is disposed of.
    if (status == 0 && queue != nullptr)
        AudioQueueDispose(queue, true);
    EXPECT_EQ(Plugin()->m_queueChannelNumber.load(), 6);
    EXPECT_EQ(LayoutDescriptions(), 6u);
}
