/*
 * Drives the CoreAudio C calls against a HAL that lives in the test process and checks what comes
 * back: properties through the current and the legacy calls, listeners, IOProcs, unplugging and
 * the samples of an IO cycle. The fixture plugs in one headset for each of its tests and clears
 * the HAL on both sides of it. Listeners run on a notification thread, so a test flushes before it
 * looks at what was heard. Audio moves when a test asks for a cycle, which makes the call counts
 * and sample values exact. One test stands outside the fixture and compares the first bytes of the
 * patchable functions with their declared shapes.
 */
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalEntryStubs.h>
#include <CoreAudio/HalLocal.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The numbers in the tests follow from this device: stereo output from -40 dB to 0 dB, mono input
// from -20 dB to 10 dB, one stream a side, and 44100 as the first and therefore the starting rate.
// Limits are in 1/256 dB, so -40 * 256 is -40 dB.
CoreAudioServer::HalDeviceConfig Headset() {
    CoreAudioServer::HalDeviceConfig config;
    config.name = "HX-70 Headset";
    config.modelUid = "HX70:0d8c:0102";
    config.rates = {44100.0, 48000.0};
    config.output = {2, 1, true, true, -40 * 256, 0};
    config.input = {1, 1, true, true, -20 * 256, 10 * 256};
    return config;
}

// Resetting before as well as after keeps devices, IOProcs and listeners of another test out of
// this one. The assertion on the id stops a test early when the configuration is refused, since 0
// is the answer for that.
struct ClientFixture : ::testing::Test {
    AudioObjectID headset = 0;
    void SetUp() override {
        HxCoreAudioLocalReset();
        const CoreAudioServer::HalDeviceConfig config = Headset();
        headset = HxCoreAudioLocalAddDevice(&config);
        ASSERT_NE(headset, 0u);
        HxCoreAudioFlushNotifications();  // the plug of the headset is heard before any listener
    }
    void TearDown() override { HxCoreAudioLocalReset(); }
};

// An IOProc that touches none of its buffers, for tests that look at registration and running
// state and never ask for a cycle.
OSStatus Noop(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
              AudioBufferList*, const AudioTimeStamp*, void*) {
    return 0;
}

// Must outlive the listener registration, because the listener gets a bare pointer to it as client
// data.
struct Heard {
    std::vector<AudioObjectPropertySelector> selectors;
    std::thread::id thread;
};

// One call may carry several changed addresses, so each selector is recorded on its own. Nothing
// is locked here: the tests read the vector after HxCoreAudioFlushNotifications has waited for the
// listeners to finish.
OSStatus Listen(AudioObjectID, uint32_t count, const AudioObjectPropertyAddress* addresses,
                void* data) {
    for (uint32_t i = 0; i < count; ++i)
        static_cast<Heard*>(data)->selectors.push_back(addresses[i].mSelector);
    return 0;
}

}  // namespace

// Looks each function up by name at run time and compares the code found there with the table, so
// a stub whose first instructions change fails under its function's name.
TEST(CoreAudioEntries, EachEntryBeginsWithTheBytesItsStubDeclares) {
    for (const CoreAudioEntries::EntryRow& row : CoreAudioEntries::kPatchableEntries) {
        SCOPED_TRACE(row.function);
        void* entry = dlsym(RTLD_DEFAULT, row.function);
        ASSERT_NE(entry, nullptr);
        // Only the fixed bytes are compared; for a jump that is the opcode, and its displacement
        // is checked separately below.
        EXPECT_EQ(std::memcmp(entry, row.shape->bytes, row.shape->length), 0);
        if (row.shape == &CoreAudioEntries::kJumpRel32) {
            // The displacement lands inside this library, on the function's body.
            int32_t displacement = 0;
            // The displacement follows the one-byte opcode and so may be unaligned, which is why
            // it is copied out instead of read through an int32_t pointer.
            std::memcpy(&displacement, static_cast<uint8_t*>(entry) + 1, 4);
            Dl_info from{}, to{};
            ASSERT_NE(dladdr(entry, &from), 0);
            // A rel32 jump counts from the end of its own instruction, which is 5 bytes long: 1 of
            // opcode and 4 of displacement. Without the 5 the address would fall short of the real
            // target.
            ASSERT_NE(dladdr(static_cast<uint8_t*>(entry) + 5 + displacement, &to), 0);
            EXPECT_STREQ(from.dli_fname, to.dli_fname);
        }
    }
}

// Reads and writes the same device through the AudioObject calls and the older AudioDevice,
// AudioHardware and AudioStream calls, and checks the error each kind of bad request gives.
TEST_F(ClientFixture, PropertiesThroughThePublicAndLegacyCalls) {
    AudioObjectPropertyAddress address{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal,
                                       0};
    uint32_t size = 0;
    ASSERT_EQ(AudioObjectGetPropertyDataSize(headset, &address, 0, nullptr, &size),
              kAudioHardwareNoError);
    // A string property is handed over as a reference, so its size is that of a pointer and not
    // the length of the name.
    EXPECT_EQ(size, sizeof(CFStringRef));
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioObjectGetPropertyData(headset, &address, 0, nullptr, &size, &name),
              kAudioHardwareNoError);
    char text[64] = {};
    ASSERT_TRUE(CFStringGetCString(name, text, sizeof(text), kCFStringEncodingUTF8));
    EXPECT_STREQ(text, "HX-70 Headset");
    // The reference that came out of the property read belongs to the caller, who has to release
    // it.
    CFRelease(name);

    double rate = 48000.0;
    EXPECT_EQ(AudioDeviceSetProperty(headset, nullptr, 0, false,
                                     kAudioDevicePropertyNominalSampleRate, 8, &rate),
              kAudioHardwareNoError);
    // Cleared first, so that the 48000 checked below can only have come from the device.
    rate = 0;
    size = 8;
    EXPECT_EQ(AudioDeviceGetProperty(headset, 0, false, kAudioDevicePropertyNominalSampleRate,
                                     &size, &rate),
              kAudioHardwareNoError);
    EXPECT_EQ(rate, 48000.0);
    // The headset lists 44100 and 48000, and a rate outside that list is refused instead of being
    // rounded to a near one.
    rate = 12345.0;
    EXPECT_EQ(AudioDeviceSetProperty(headset, nullptr, 0, false,
                                     kAudioDevicePropertyNominalSampleRate, 8, &rate),
              kAudioDeviceUnsupportedFormatError);

    // A value that is neither 0 nor 1 shows that the call really wrote the flag.
    Boolean writable = 9;
    EXPECT_EQ(AudioDeviceGetPropertyInfo(headset, 1, true, kAudioDevicePropertyVolumeScalar, &size,
                                         &writable),
              kAudioHardwareNoError);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(writable, 1);
    // The input has one channel, so its volume elements are 0 for the whole side and 1 for the
    // channel; element 2 does not exist.
    EXPECT_EQ(AudioDeviceGetPropertyInfo(headset, 2, true, kAudioDevicePropertyVolumeScalar, &size,
                                         &writable),
              kAudioHardwareUnknownPropertyError);

    // There is room for four ids, 16 bytes, yet the size comes back as 4 because a single device
    // is plugged in.
    AudioObjectID devices[4] = {};
    size = sizeof(devices);
    ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices),
              kAudioHardwareNoError);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(devices[0], headset);
    AudioObjectID output = 0;
    size = 4;
    ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &output),
              kAudioHardwareNoError);
    EXPECT_EQ(output, headset);

    // The streams take the ids right after their device, input first: headset + 1 is the
    // microphone stream with direction 1, and headset + 2 is the output stream.
    uint32_t direction = 7;
    size = 4;
    EXPECT_EQ(
        AudioStreamGetProperty(headset + 1, 0, kAudioStreamPropertyDirection, &size, &direction),
        kAudioHardwareNoError);
    EXPECT_EQ(direction, 1u);
    AudioStreamBasicDescription format{};
    // One byte too few. A single structure is refused when it does not fit, unlike an array, which
    // is cut to whole elements.
    size = sizeof(format) - 1;
    EXPECT_EQ(
        AudioStreamGetProperty(headset + 2, 0, kAudioStreamPropertyVirtualFormat, &size, &format),
        kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(AudioStreamGetPropertyInfo(headset + 2, 0, kAudioStreamPropertyPhysicalFormats, &size,
                                         nullptr),
              kAudioHardwareNoError);
    // Two rates give two formats of 40 bytes each.
    EXPECT_EQ(size, 80u);
    EXPECT_TRUE(AudioObjectHasProperty(headset, &address));
    address.mSelector = HxFourCC("zzzz");
    EXPECT_FALSE(AudioObjectHasProperty(headset, &address));
}

// Follows one volume change both ways out of the HAL: to the device's control as a dB value and to
// the listener as a notification, which must match the element as well as the selector.
TEST_F(ClientFixture, VolumeReachesTheFeatureUnitAndListenersHearIt) {
    Heard heard;
    const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar,
                                            kAudioObjectPropertyScopeOutput, 1};
    ASSERT_EQ(AudioObjectAddPropertyListener(headset, &volume, Listen, &heard),
              kAudioHardwareNoError);
    const float half = 0.5f;
    ASSERT_EQ(AudioObjectSetPropertyData(headset, &volume, 0, nullptr, sizeof(half), &half),
              kAudioHardwareNoError);
    // Halfway along the output range of -40 dB to 0 dB is -20 dB, here in 1/256 dB: -10240 + 0.5 *
    // 10240 = -5120.
    EXPECT_EQ(HxCoreAudioLocalControl(headset, false, 1, kAudioDevicePropertyVolumeScalar),
              -20 * 256);
    HxCoreAudioFlushNotifications();
    EXPECT_EQ(heard.selectors,
              std::vector<AudioObjectPropertySelector>{kAudioDevicePropertyVolumeScalar});
    // Element 2 changed: the element-1 listener stays quiet.
    const AudioObjectPropertyAddress right{kAudioDevicePropertyVolumeScalar,
                                           kAudioObjectPropertyScopeOutput, 2};
    ASSERT_EQ(AudioObjectSetPropertyData(headset, &right, 0, nullptr, sizeof(half), &half),
              kAudioHardwareNoError);
    // The flush matters for a negative check too: without it a wrong notification could arrive
    // after the size was compared.
    HxCoreAudioFlushNotifications();
    EXPECT_EQ(heard.selectors.size(), 1u);
    ASSERT_EQ(AudioObjectRemovePropertyListener(headset, &volume, Listen, &heard),
              kAudioHardwareNoError);
    // Removing a listener that is no longer registered is an error and not a silent success.
    EXPECT_EQ(AudioObjectRemovePropertyListener(headset, &volume, Listen, &heard),
              kAudioHardwareIllegalOperationError);
}

// Covers the ways to name an IOProc: the id from a create call, the bare proc pointer of the
// legacy calls, a block, and null for the device itself.
TEST_F(ClientFixture, IOProcsByIdByProcPointerAndTheDeviceItself) {
    AudioDeviceIOProcID first = nullptr, second = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, Noop, nullptr, &first), kAudioHardwareNoError);
    // The same proc and client data may be created twice. The two ids differ and are started and
    // stopped independently.
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, Noop, nullptr, &second), kAudioHardwareNoError);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(AudioDeviceStart(headset, first), kAudioHardwareNoError);
    EXPECT_TRUE(HxCoreAudioIsRunning(headset, first));
    EXPECT_FALSE(HxCoreAudioIsRunning(headset, second));
    // A null proc id starts the device on its own account, which is tracked apart from any IOProc.
    EXPECT_EQ(AudioDeviceStart(headset, nullptr), kAudioHardwareNoError);
    EXPECT_TRUE(HxCoreAudioIsRunning(headset, nullptr));
    EXPECT_EQ(AudioDeviceStop(headset, nullptr), kAudioHardwareNoError);
    EXPECT_FALSE(HxCoreAudioIsRunning(headset, nullptr));
    EXPECT_EQ(AudioDeviceDestroyIOProcID(headset, first), kAudioHardwareNoError);
    EXPECT_FALSE(HxCoreAudioIsRunning(headset, first));
    // Once destroyed, the id is refused both for starting and for a second destroy.
    EXPECT_EQ(AudioDeviceStart(headset, first), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(headset, first), kAudioHardwareIllegalOperationError);

    // A legacy IOProc is known by its proc pointer, once per device.
    ASSERT_EQ(AudioDeviceAddIOProc(headset, Noop, nullptr), kAudioHardwareNoError);
    EXPECT_EQ(AudioDeviceAddIOProc(headset, Noop, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceStart(headset, Noop), kAudioHardwareNoError);
    EXPECT_TRUE(HxCoreAudioIsRunning(headset, Noop));
    EXPECT_EQ(AudioDeviceRemoveIOProc(headset, Noop), kAudioHardwareNoError);
    EXPECT_EQ(AudioDeviceRemoveIOProc(headset, Noop), kAudioHardwareIllegalOperationError);

    // The stream usage of a created IOProc.
    struct Usage {
        // The record is the proc id in 8 bytes, the stream count in 4, then one 32-bit flag per
        // stream, 16 bytes in all for the one output stream.
        void* proc;
        uint32_t count;
        uint32_t on[1];
    } usage{reinterpret_cast<void*>(second), 1, {0}};
    const AudioObjectPropertyAddress suse{kAudioDevicePropertyIOProcStreamUsage,
                                          kAudioObjectPropertyScopeOutput, 0};
    EXPECT_EQ(AudioObjectSetPropertyData(headset, &suse, 0, nullptr, sizeof(usage), &usage),
              kAudioHardwareNoError);
    // A read takes the proc and the count from the caller's buffer, so both have to be filled in
    // beforehand. The 9 shows that the flag was overwritten.
    Usage read{reinterpret_cast<void*>(second), 1, {9}};
    uint32_t size = sizeof(read);
    EXPECT_EQ(AudioObjectGetPropertyData(headset, &suse, 0, nullptr, &size, &read),
              kAudioHardwareNoError);
    EXPECT_EQ(read.on[0], 0u);

    static const AudioDeviceIOBlockLiteral block{
        [](const AudioDeviceIOBlockLiteral*, const AudioTimeStamp*, const AudioBufferList*,
           const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*) {},
        nullptr};
    AudioDeviceIOProcID blockId = nullptr;
    EXPECT_EQ(AudioDeviceCreateIOProcIDWithBlock(&blockId, headset, nullptr, &block),
              kAudioHardwareNoError);
    EXPECT_NE(blockId, nullptr);
    // No device has this id, and the device is looked up even though the block itself is fine.
    EXPECT_EQ(AudioDeviceCreateIOProcIDWithBlock(&blockId, headset + 50, nullptr, &block),
              kAudioHardwareBadDeviceError);
}

// Checks that removal takes effect at once for running state, reaches listeners of the device
// list, and leaves the old id dead even after an identical headset comes back.
TEST_F(ClientFixture, UnplugStopsIOProcsFiresTheDeviceListAndRefusesTheOldId) {
    Heard heard;
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices,
                                          kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &list, Listen, &heard),
              kAudioHardwareNoError);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, Noop, nullptr, &proc), kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStart(headset, proc), kAudioHardwareNoError);
    ASSERT_TRUE(HxCoreAudioLocalRemoveDevice(headset));
    EXPECT_FALSE(HxCoreAudioIsRunning(headset, proc));
    HxCoreAudioFlushNotifications();
    EXPECT_EQ(heard.selectors.size(), 1u);
    double rate = 0;
    uint32_t size = 8;
    EXPECT_EQ(AudioDeviceGetProperty(headset, 0, false, kAudioDevicePropertyNominalSampleRate,
                                     &size, &rate),
              kAudioHardwareBadObjectError);
    // The IO calls answer a dead id with a bad-device error, while the property call above answers
    // with a bad-object error.
    EXPECT_EQ(AudioDeviceStop(headset, proc), kAudioHardwareBadDeviceError);
    const CoreAudioServer::HalDeviceConfig config = Headset();
    const AudioObjectID again = HxCoreAudioLocalAddDevice(&config);
    // Ids are not handed out again, so a client that kept the old one cannot reach the new device
    // by accident.
    EXPECT_GT(again, headset);
    HxCoreAudioFlushNotifications();
    // One notification for the unplug and one for the replug.
    EXPECT_EQ(heard.selectors.size(), 2u);
    size = 8;
    EXPECT_EQ(AudioDeviceGetProperty(again, 0, false, kAudioDevicePropertyNominalSampleRate, &size,
                                     &rate),
              kAudioHardwareNoError);
    EXPECT_EQ(rate, 44100.0);
}

namespace {

// What one IOProc saw in its latest cycle, plus running facts: calls counts up, and outputWasZero
// stays false once a single nonzero sample has been met.
struct Capture {
    std::vector<float> input;
    bool outputWasZero = true;
    float value = 0;
    uint32_t calls = 0;
    uint32_t outBuffers = 0;
    bool outNull = false;
};

// Records the input it is given and writes +value to even samples and -value to odd ones, so on
// stereo output the left channel is positive and the right negative. It reads the first input
// buffer without a check and therefore needs a device with an input stream.
OSStatus Writer(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*, void* data) {
    auto* capture = static_cast<Capture*>(data);
    ++capture->calls;
    const auto* samples = static_cast<const float*>(in->mBuffers[0].mData);
    capture->input.assign(samples, samples + in->mBuffers[0].mDataByteSize / 4);
    capture->outBuffers = out->mNumberBuffers;
    auto* o = static_cast<float*>(out->mBuffers[0].mData);
    // A null data pointer is how a stream that is switched off for this IOProc shows itself; the
    // buffer entry is still there.
    capture->outNull = o == nullptr;
    if (!o)
        return 0;
    for (uint32_t i = 0; i < out->mBuffers[0].mDataByteSize / 4; ++i) {
        // The check has to come before the write below, which replaces the sample.
        if (o[i] != 0.0f)
            capture->outputWasZero = false;
        o[i] = capture->value * float(i % 2 ? -1 : 1);
    }
    return 0;
}

}  // namespace

// Runs cycles by hand with two IOProcs and checks the captured input, the cleared output and the
// sum, then the same after a stream is switched off and after both IOProcs have gone quiet.
TEST_F(ClientFixture, CyclesGiveTheMicrophoneAndZeroedOutputAndSumTheIOProcs) {
    const AudioObjectPropertyAddress fsiz{kAudioDevicePropertyBufferFrameSize,
                                          kAudioObjectPropertyScopeGlobal, 0};
    uint32_t frames = 0, size = 4;
    ASSERT_EQ(AudioObjectGetPropertyData(headset, &fsiz, 0, nullptr, &size, &frames),
              kAudioHardwareNoError);
    EXPECT_EQ(frames, 512u);
    frames = 256;
    ASSERT_EQ(AudioObjectSetPropertyData(headset, &fsiz, 0, nullptr, 4, &frames),
              kAudioHardwareNoError);

    Capture a, b;
    // Both values are exact in binary floating point, so the sum 0.25 + 0.125 = 0.375 can be
    // compared for equality.
    a.value = 0.25f;
    b.value = 0.125f;
    AudioDeviceIOProcID ida = nullptr, idb = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, Writer, &a, &ida), kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, Writer, &b, &idb), kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStart(headset, ida), kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStart(headset, idb), kAudioHardwareNoError);
    std::vector<float> mic(256);
    for (size_t i = 0; i < mic.size(); ++i)
        mic[i] = float(i) / 256.0f;
    // 256 frames of two channels make 512 samples. The 9.0 filling would show up if the cycle
    // added to old contents instead of replacing them.
    std::vector<float> mix(512, 9.0f);
    ASSERT_EQ(HxCoreAudioLocalCycle(headset, mic.data(), 256, mix.data(), 256), 256u);
    EXPECT_EQ(a.input, mic);
    EXPECT_TRUE(a.outputWasZero);
    // The second IOProc must also find zeros, which means each gets its own cleared buffer and not
    // the output of the one before.
    EXPECT_TRUE(b.outputWasZero);
    EXPECT_EQ(mix[0], 0.375f);
    EXPECT_EQ(mix[1], -0.375f);
    EXPECT_EQ(mix[511], -0.375f);

    // The output stream switched off for one IOProc carries nothing of it.
    struct Usage {
        void* proc;
        uint32_t count;
        uint32_t on[1];
    } usage{reinterpret_cast<void*>(idb), 1, {0}};
    const AudioObjectPropertyAddress suse{kAudioDevicePropertyIOProcStreamUsage,
                                          kAudioObjectPropertyScopeOutput, 0};
    ASSERT_EQ(AudioObjectSetPropertyData(headset, &suse, 0, nullptr, sizeof(usage), &usage),
              kAudioHardwareNoError);
    ASSERT_EQ(HxCoreAudioLocalCycle(headset, nullptr, 0, mix.data(), 256), 256u);
    EXPECT_TRUE(b.outNull);
    EXPECT_EQ(mix[0], 0.25f);
    // This sample was 5/256 in the first cycle; a null input gives silence instead of the old
    // capture.
    EXPECT_EQ(a.input[5], 0.0f);

    // Destroyed or stopped, an IOProc is not called again.
    ASSERT_EQ(AudioDeviceDestroyIOProcID(headset, ida), kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStop(headset, idb), kAudioHardwareNoError);
    const uint32_t callsA = a.calls, callsB = b.calls;
    ASSERT_EQ(HxCoreAudioLocalCycle(headset, nullptr, 0, mix.data(), 256), 256u);
    EXPECT_EQ(a.calls, callsA);
    EXPECT_EQ(b.calls, callsB);
    // With no IOProc left running the cycle still answers its frames and writes silence over the
    // previous mix.
    EXPECT_EQ(mix[0], 0.0f);
    // Room for 100 frames is less than the 256 of a cycle, so nothing is run and 0 comes back.
    EXPECT_EQ(HxCoreAudioLocalCycle(headset, nullptr, 0, mix.data(), 100), 0u);
}
