// The pass-through in step mode: devices of the process's HAL driven one IO cycle at a time.
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>
#include <gtest/gtest.h>

#include <vector>

#include "mac/coreaudiotools/AudioThru.h"

namespace {

// out counts the output channels of all streams together: out 4 with outStreams 2 gives two
// buffers of two channels each. The input has one stream whatever its width. A count of 0 leaves
// that direction without channels, which is how the tests make a plain microphone or plain phones.
CoreAudioServer::HalDeviceConfig ThruDevice(const char* name, uint32_t out, uint32_t outStreams,
                                            uint32_t in) {
    CoreAudioServer::HalDeviceConfig config;
    config.name = name;
    config.modelUid = std::string(name) + ":uid";
    config.output = {out, outStreams, false, false, -40 * 256, 0};
    config.input = {in, 1, false, false, -20 * 256, 0};
    return config;
}

// The HAL is shared by the whole process, so it is emptied on both sides of a test and no device
// carries over. The pass-through is a member: it is built before SetUp and destroyed after
// TearDown, when the devices are already gone. The tests that start it therefore stop it in their
// own body.
struct AudioThruTest : ::testing::Test {
    void SetUp() override { HxCoreAudioLocalReset(); }
    void TearDown() override { HxCoreAudioLocalReset(); }
    static AudioObjectID Add(const CoreAudioServer::HalDeviceConfig& c) {
        const AudioObjectID id = HxCoreAudioLocalAddDevice(&c);
        EXPECT_NE(id, 0u);
        return id;
    }
    // A captured block whose sample i is (seed + i) / 1000.
    static std::vector<float> Block(uint32_t channels, float seed) {
        std::vector<float> b(CAudioThru::kBlockFrames * channels);
        for (size_t i = 0; i < b.size(); ++i) {
            // The ramp repeats after 997 samples: with seed 3, sample 0 is 0.003, sample 996 is
            // 0.999 and sample 997 is 0.003 again. Neighbours differ, so a swapped channel or a
            // shifted frame fails the comparison.
            b[i] = (seed + static_cast<float>(i % 997)) / 1000.0f;
        }
        return b;
    }
    // One cycle of a device: what its output plays.
    static std::vector<float> Cycle(AudioObjectID device, const std::vector<float>* input,
                                    uint32_t outChannels) {
        // Filled with -7 so that a sample the cycle leaves alone can't pass for silence. A device
        // without outputs still gets room for one channel, so the mix pointer is valid.
        std::vector<float> mix(CAudioThru::kBlockFrames * (outChannels ? outChannels : 1), -7.0f);
        EXPECT_EQ(
            HxCoreAudioLocalCycle(device, input ? input->data() : nullptr, CAudioThru::kBlockFrames,
                                  mix.data(), CAudioThru::kBlockFrames),
            CAudioThru::kBlockFrames);
        return mix;
    }
    NSRef<CAudioThru> thru = NSNew<CAudioThru>();
};

TEST_F(AudioThruTest, TheMarkerSitsWhereThePlugInLooks) {
    EXPECT_TRUE(AudioThruMarkerPlaceMatches(*thru));
    EXPECT_TRUE(AudioThruIsMarked(thru.get()));
    EXPECT_EQ(thru->Gain(), 0.353f);
    EXPECT_FALSE(thru->IsPlaying());
}

TEST_F(AudioThruTest, OneDeviceWithAMonoMicrophonePlaysEachSampleOnBothEars) {
    const AudioObjectID headset = Add(ThruDevice("HX-70 Headset", 2, 1, 1));
    EXPECT_EQ(thru->SetInputDevice_AndOutputDevice(headset, headset), 0);
    ASSERT_EQ(thru->Start(), 0);
    // With one id for both directions a single IOProc captures and plays, and the separate input
    // id stays null.
    EXPECT_EQ(thru->InputProcID(), nullptr);
    const std::vector<float> in = Block(1, 3);
    const std::vector<float> out = Cycle(headset, &in, 2);
    for (uint32_t k = 0; k < CAudioThru::kBlockFrames; ++k) {
        ASSERT_FLOAT_EQ(out[2 * k], in[k] * 0.353f) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], in[k] * 0.353f) << k;
    }
    EXPECT_TRUE(thru->IsPlaying());
    // Stop answers the destruction's status; a second stop finds nothing to destroy.
    EXPECT_EQ(thru->Stop(), 0);
    EXPECT_FALSE(HxCoreAudioIsRunning(headset, nullptr));
    EXPECT_NE(thru->Stop(), 0);
}

TEST_F(AudioThruTest, TwoDevicesPlayTheLatestBlockSilenceBeforeAndAfterTheDevicesAreSetAgain) {
    const AudioObjectID mic = Add(ThruDevice("Mic", 0, 1, 2));
    const AudioObjectID phones = Add(ThruDevice("Phones", 2, 1, 0));
    thru->SetInputDevice_AndOutputDevice(mic, phones);
    ASSERT_EQ(thru->Start(), 0);
    ASSERT_NE(thru->InputProcID(), nullptr);
    // Output before any input: left as CoreAudio gave it (zeroed).
    for (float s : Cycle(phones, nullptr, 2)) {
        ASSERT_EQ(s, 0.0f);
    }
    // Seeds 1 and 500 keep the blocks apart: sample 0 is 0.001 in one and 0.5 in the other. Two
    // captures with no output between them show that a new block replaces the last one instead of
    // queueing behind it.
    const std::vector<float> first = Block(2, 1), second = Block(2, 500);
    Cycle(mic, &first, 0);
    Cycle(mic, &second, 0);
    std::vector<float> out = Cycle(phones, nullptr, 2);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_FLOAT_EQ(out[i], second[i] * 0.353f) << i;
    }
    // Played again while no new block came.
    EXPECT_EQ(Cycle(phones, nullptr, 2), out);

    // Called while both IOProcs run, with no Stop before and no Start after: the silent buffer
    // takes over at once, and the next capture is played without a restart.
    thru->SetInputDevice_AndOutputDevice(mic, phones);
    EXPECT_FALSE(thru->IsPlaying());
    for (float s : Cycle(phones, nullptr, 2)) {
        ASSERT_EQ(s, 0.0f);
    }
    Cycle(mic, &first, 0);
    out = Cycle(phones, nullptr, 2);
    // Sample 7 is the second channel of frame 3: 0.008 × 0.353 = 0.002824.
    EXPECT_FLOAT_EQ(out[7], first[7] * 0.353f);
    EXPECT_EQ(thru->Stop(), 0);
    EXPECT_FALSE(HxCoreAudioIsRunning(mic, nullptr));
    EXPECT_FALSE(HxCoreAudioIsRunning(phones, nullptr));
}

TEST_F(AudioThruTest, ChannelCountsComeFromTheBuffersThemselves) {
    // Two output streams of two channels: only the first stream's buffer is written, and
    // within its own size.
    const AudioObjectID twoStreams = Add(ThruDevice("Two streams", 4, 2, 1));
    thru->SetInputDevice_AndOutputDevice(twoStreams, twoStreams);
    ASSERT_EQ(thru->Start(), 0);
    const std::vector<float> mono = Block(1, 9);
    std::vector<float> out = Cycle(twoStreams, &mono, 4);
    for (uint32_t k = 0; k < CAudioThru::kBlockFrames; ++k) {
        ASSERT_FLOAT_EQ(out[4 * k], mono[k] * 0.353f) << k;
        ASSERT_FLOAT_EQ(out[4 * k + 1], mono[k] * 0.353f) << k;
        // Samples 4k + 2 and 4k + 3 come from the second stream's buffer, which keeps the zeros it
        // was handed.
        ASSERT_EQ(out[4 * k + 2], 0.0f) << k;
        ASSERT_EQ(out[4 * k + 3], 0.0f) << k;
    }
    EXPECT_EQ(thru->Stop(), 0);

    // An input of more channels than the output: each frame keeps to its own frame.
    const AudioObjectID wideMic = Add(ThruDevice("Four-channel mic", 0, 1, 4));
    const AudioObjectID phones = Add(ThruDevice("Phones", 2, 1, 0));
    thru->SetInputDevice_AndOutputDevice(wideMic, phones);
    ASSERT_EQ(thru->Start(), 0);
    const std::vector<float> wide = Block(4, 2);
    Cycle(wideMic, &wide, 0);
    out = Cycle(phones, nullptr, 2);
    for (uint32_t k = 0; k < CAudioThru::kBlockFrames; ++k) {
        // Frame 1 must read wide[4] and wide[5]; a plain run through the samples would give
        // wide[2] and wide[3]. The microphone's last two channels are dropped.
        ASSERT_FLOAT_EQ(out[2 * k], wide[4 * k] * 0.353f) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], wide[4 * k + 1] * 0.353f) << k;
    }
    EXPECT_EQ(thru->Stop(), 0);
}

TEST_F(AudioThruTest, ABlockLargerThanTheBlockBufferIsCutToIt) {
    // 4096 frames of 16 channels: twice the block buffer.
    const AudioObjectID big = Add(ThruDevice("Big", 16, 1, 16));
    thru->SetInputDevice_AndOutputDevice(big, big);
    ASSERT_EQ(thru->Start(), 0);
    const uint32_t frames = 4096;
    const AudioObjectPropertyAddress fsiz{kAudioDevicePropertyBufferFrameSize,
                                          kAudioObjectPropertyScopeOutput, 0};
    // The frame size grows after Start, when the block buffer already has its fixed size: 4096 ×
    // 16 = 65536 samples meet room for 32768.
    ASSERT_EQ(AudioObjectSetPropertyData(big, &fsiz, 0, nullptr, sizeof(frames), &frames), 0);
    std::vector<float> in(frames * 16, 1.0f), mix(frames * 16, -7.0f);
    ASSERT_EQ(HxCoreAudioLocalCycle(big, in.data(), frames, mix.data(), frames), frames);
    // 32768 / 16 = 2048 frames are kept. Index 2047 × 16 + 15 = 32767 is the last sample played,
    // and index 32768, the first one cut, is silent.
    const uint32_t kept = CAudioThru::kBlockSamples / 16;
    EXPECT_FLOAT_EQ(mix[(kept - 1) * 16 + 15], 0.353f);
    EXPECT_EQ(mix[kept * 16], 0.0f);
    EXPECT_EQ(thru->Stop(), 0);
}

}  // namespace
