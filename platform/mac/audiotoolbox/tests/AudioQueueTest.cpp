/*
 * Drives audio queues against an in-process HAL device and compares the mixed output sample by
 * sample. Each fixture test creates a queue, fills and enqueues a buffer, starts the queue and
 * then runs IO cycles by hand, so no real hardware or timing decides what is heard. Played buffers
 * come back through a callback that records them under a lock. A replacement for the public IOProc
 * creation call counts its uses and forwards to the real one, and a last test checks the first
 * bytes of AudioQueueNewOutput.
 */
#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/HalLocal.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

// Interposes the public entry: the queue's IOProc must be created through it.
static int g_publicCreateCalls = 0;
extern "C" OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc,
                                              void* data, AudioDeviceIOProcID* id) {
    ++g_publicCreateCalls;
    using Create = OSStatus (*)(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID*);
    // RTLD_NEXT looks past this definition to the library's own; a plain call by name would
    // recurse into this function. The lookup is done once.
    static auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "AudioDeviceCreateIOProcID"));
    return next(device, proc, data, id);
}

namespace {

// Shared between the test and the queue's callback; lock guards buffers, and done signals each
// addition.
struct Played {
    std::mutex lock;
    std::condition_variable done;
    std::vector<AudioQueueBufferRef> buffers;
};

void OnPlayed(void* data, AudioQueueRef, AudioQueueBufferRef buffer) {
    auto* played = static_cast<Played*>(data);
    std::lock_guard<std::mutex> guard(played->lock);
    played->buffers.push_back(buffer);
    played->done.notify_all();
}

// One frame per packet, so bytes per packet and per frame are equal: 2 channels give 4.
AudioStreamBasicDescription Pcm16(double rate, uint32_t channels) {
    return {rate,
            kAudioFormatLinearPCM,
            kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
            2 * channels,
            1,
            2 * channels,
            channels,
            16,
            0};
}

struct QueueFixture : ::testing::Test {
    AudioObjectID device = 0;
    void SetUp() override {
        // Reset clears devices, IOProcs and listeners an earlier test left, so the device added
        // below is the only one.
        HxCoreAudioLocalReset();
        CoreAudioServer::HalDeviceConfig config;
        config.name = "HX-70 Headset";
        config.rates = {44100.0};
        config.output = {2, 1, true, true, -40 * 256, 0};
        device = HxCoreAudioLocalAddDevice(&config);
        const uint32_t frames = 256;
        const AudioObjectPropertyAddress fsiz{kAudioDevicePropertyBufferFrameSize,
                                              kAudioObjectPropertyScopeGlobal, 0};
        // Fixes the cycle at 256 frames. HxCoreAudioLocalCycle returns 0 when the mix holds fewer
        // frames than the device's size, so the 512-float stereo mixes below depend on this.
        ASSERT_EQ(AudioObjectSetPropertyData(device, &fsiz, 0, nullptr, 4, &frames), 0);
    }
    void TearDown() override { HxCoreAudioLocalReset(); }
};

}  // namespace

TEST_F(QueueFixture, A16BitStereoQueuePlaysThroughTheDefaultDevice) {
    Played played;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription format = Pcm16(44100.0, 2);
    // The counter is never reset between tests, so only the difference counts.
    const int before = g_publicCreateCalls;
    ASSERT_EQ(AudioQueueNewOutput(&format, OnPlayed, &played, nullptr, nullptr, 0, &queue), 0);
    EXPECT_EQ(g_publicCreateCalls, before + 1);
    AudioQueueBufferRef buffer = nullptr;
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 256 * 4, &buffer), 0);
    auto* samples = static_cast<int16_t*>(buffer->mAudioData);
    // A ramp from -32768 at i = 0 to 511 * 97 - 32768 = 16799, different in every slot, so swapped
    // channels or shifted frames would show.
    for (int i = 0; i < 512; ++i)
        samples[i] = int16_t((i * 97) % 65536 - 32768);
    buffer->mAudioDataByteSize = 256 * 4;
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    std::vector<float> mix(512);
    // The cycle calls the started IOProcs on this thread before it returns, so mix is complete
    // here.
    ASSERT_EQ(HxCoreAudioLocalCycle(device, nullptr, 0, mix.data(), 256), 256u);
    // Exact comparison is sound: a 16-bit integer divided by 32768 has an exact float value.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(mix[i], float(samples[i]) / 32768.0f) << i;
    {
        std::unique_lock<std::mutex> guard(played.lock);
        // The predicate also covers a callback that ran before the wait began; the timeout turns a
        // missing one into a failure instead of a hang.
        ASSERT_TRUE(played.done.wait_for(guard, std::chrono::seconds(10),
                                         [&] { return !played.buffers.empty(); }));
        EXPECT_EQ(played.buffers[0], buffer);
    }
    // Nothing queued: silence.
    ASSERT_EQ(HxCoreAudioLocalCycle(device, nullptr, 0, mix.data(), 256), 256u);
    EXPECT_EQ(mix[0], 0.0f);
    EXPECT_EQ(AudioQueueStop(queue, true), 0);
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

TEST_F(QueueFixture, OtherRatesAndFormatsAndForeignBuffersAreRefused) {
    Played played;
    AudioQueueRef queue = nullptr;
    AudioStreamBasicDescription format = Pcm16(48000.0, 2);
    EXPECT_EQ(AudioQueueNewOutput(&format, OnPlayed, &played, nullptr, nullptr, 0, &queue),
              kAudioFormatUnsupportedDataFormatError);
    EXPECT_EQ(queue, nullptr);
    format = Pcm16(44100.0, 2);
    // Only the bit depth changes; the rate is now the device's, so the refusal comes from the
    // format alone.
    format.mBitsPerChannel = 24;
    EXPECT_EQ(AudioQueueNewOutput(&format, OnPlayed, &played, nullptr, nullptr, 0, &queue),
              kAudioFormatUnsupportedDataFormatError);
    // A mono float queue fills device channel 0 only.
    format = {44100.0, kAudioFormatLinearPCM, kAudioFormatFlagsNativeFloatPacked, 4, 1, 4, 1, 32,
              0};
    ASSERT_EQ(AudioQueueNewOutput(&format, OnPlayed, &played, nullptr, nullptr, 0, &queue), 0);
    AudioQueueBufferRef buffer = nullptr;
    // 1024 bytes are 256 mono float frames, exactly one cycle.
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 1024, &buffer), 0);
    std::vector<float> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[i] = float(i) / 512.0f;
    std::memcpy(buffer->mAudioData, ramp.data(), 1024);
    buffer->mAudioDataByteSize = 1024;
    AudioQueueBuffer foreign{16, nullptr, 0, nullptr, 0, nullptr, 0};
    // Refused before the real buffer is queued; the samples checked below show that playback is
    // unaffected.
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, &foreign, 0, nullptr), kAudioQueueErr_InvalidBuffer);
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    std::vector<float> mix(512, 1.0f);
    ASSERT_EQ(HxCoreAudioLocalCycle(device, nullptr, 0, mix.data(), 256), 256u);
    // The mix is interleaved stereo, so frame 100 sits at 200 and 201: 100 / 512 = 0.1953125 on
    // channel 0, silence on channel 1.
    EXPECT_EQ(mix[2 * 100], ramp[100]);
    EXPECT_EQ(mix[2 * 100 + 1], 0.0f);
    // Disposes of the queue while it is still running, with no stop first.
    EXPECT_EQ(AudioQueueDispose(queue, true), 0);
}

TEST(AudioToolboxEntries, NewOutputBeginsWithAFramePushingR15) {
    const uint8_t expected[] = {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57};
    void* entry = dlsym(RTLD_DEFAULT, "AudioQueueNewOutput");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::memcmp(entry, expected, sizeof(expected)), 0);
}
