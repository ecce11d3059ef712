/*
 * Pins down how the audio object model answers size, read and write calls, using four made-up
 * devices: two headsets with volume and mute, and two built-in ends without. gtest builds a new
 * fixture for each test, so ids, rates and the default device start out the same. Within a test
 * the steps depend on each other, because later expectations count the sink calls and read the
 * state that earlier writes left. One sink hears of changed properties, the other receives control
 * values bound for the hardware. One test goes through serialized requests instead of direct
 * calls, and the last builds its own model with several streams per scope.
 */
#include "platform/mac/coreaudiod/HalObjectModel.h"
#include "platform/mac/coreaudiod/HalRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace CoreAudioServer;

namespace {

constexpr AudioObjectPropertyScope kGlob = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;

// The rate list and the two volume ranges feed later expectations, so changing a number here
// changes them too. Volume limits are in 1/256 dB: the output runs from -40 to 0 dB and the input
// from -20 to +10 dB. Different ranges on the two sides show up a mix-up of scopes.
HalDeviceConfig Uac1Headset() {
    HalDeviceConfig config;
    config.name = "HX-70 Headset";
    config.modelUid = "HX70:0d8c:0102";
    config.rates = {44100.0, 48000.0};
    config.physicalBits = 16;
    config.output = {2, 1, true, true, -40 * 256, 0};
    config.input = {1, 1, true, true, -20 * 256, 10 * 256};
    return config;
}

// Differs from the first headset where the tests need it to: 24-bit physical samples, other rates
// and no input side, so that input properties have a device that must refuse them.
HalDeviceConfig Uac2Headset() {
    HalDeviceConfig config;
    config.name = "HX-70 Headset 2";
    config.modelUid = "HX70:0d8c:0202";
    config.rates = {48000.0, 96000.0};
    config.physicalBits = 24;
    config.output = {2, 1, true, true, -60 * 256, 0};
    return config;
}

// Both control flags are false, which makes this the device whose volume queries must be refused
// although it has output channels.
HalDeviceConfig BuiltInOutput() {
    HalDeviceConfig config;
    config.name = "Built-in Output";
    config.modelUid = "BuiltIn:out";
    config.rates = {44100.0};
    config.output = {2, 1, false, false};
    return config;
}

// Has input channels only, so it can stand in for a device that must not become the default
// output.
HalDeviceConfig BuiltInInput() {
    HalDeviceConfig config;
    config.name = "Built-in Input";
    config.modelUid = "BuiltIn:in";
    config.rates = {44100.0};
    config.input = {2, 1, false, false};
    return config;
}

// Members are initialized in the order they are declared, so model has to stay first and the
// devices have to keep their order. The literal ids 3, 4 and 6 used below depend on it, and so
// does the first headset being the default output.
struct ModelFixture : ::testing::Test {
    CHalObjectModel model;
    AudioObjectID uac1 = model.AddDevice(Uac1Headset());
    AudioObjectID uac2 = model.AddDevice(Uac2Headset());
    AudioObjectID builtOut = model.AddDevice(BuiltInOutput());
    AudioObjectID builtIn = model.AddDevice(BuiltInInput());

    // Returns the status and leaves the byte count in size. The address is built in the order
    // selector, scope, element, and no qualifier is passed.
    OSStatus Size(AudioObjectID object, AudioObjectPropertySelector selector,
                  AudioObjectPropertyScope scope, uint32_t element, uint32_t* size) {
        return model.GetPropertyDataSize(object, {selector, scope, element}, 0, nullptr, size);
    }
    // Offers exactly sizeof(T) bytes and drops the size the model writes back. Checks that need
    // the returned size, or a buffer of another length, call the model directly.
    template <typename T>
    OSStatus Get(AudioObjectID object, AudioObjectPropertySelector selector,
                 AudioObjectPropertyScope scope, uint32_t element, T* value) {
        uint32_t size = sizeof(T);
        return model.GetPropertyData(object, {selector, scope, element}, 0, nullptr, &size, value);
    }
    // The type of value decides how many bytes are sent. A double gives 8 and a float 4, so the
    // literal's suffix matters: 48000.0 fits the rate property, while 44100.0f is refused for its
    // size.
    template <typename T>
    OSStatus Set(AudioObjectID object, AudioObjectPropertySelector selector,
                 AudioObjectPropertyScope scope, uint32_t element, const T& value) {
        return model.SetPropertyData(object, {selector, scope, element}, 0, nullptr, sizeof(T),
                                     &value);
    }
};

// One row of the property table. The size column counts only when status is 0, which equals
// kAudioHardwareNoError; rows that expect a refusal leave it at 0.
struct PropertyCase {
    const char* what;
    int object;  // 0 system, 1 UAC1, 2 UAC2, 3 built-in output, 4 built-in input, 5 UAC1's output
                 // stream
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    uint32_t element;
    OSStatus status;
    uint32_t size;
};

}  // namespace

TEST_F(ModelFixture, StreamIdsFollowTheirDeviceInputsFirst) {
    // Id 1 is the system object, so the first device gets 2. Its input stream takes 3 and its
    // output stream 4, which pushes the second headset to 5 and that one's only stream to 6.
    EXPECT_EQ(uac1, 2u);
    EXPECT_EQ(model.Streams(uac1, kIn), std::vector<AudioObjectID>({3}));
    EXPECT_EQ(model.Streams(uac1, kOut), std::vector<AudioObjectID>({4}));
    EXPECT_EQ(uac2, 5u);
    EXPECT_EQ(model.Streams(uac2, kOut), std::vector<AudioObjectID>({6}));

    uint32_t size = 0;
    // Global scope covers both directions: one input and one output id of 4 bytes each make 8
    // bytes.
    ASSERT_EQ(Size(uac1, kAudioDevicePropertyStreams, kGlob, 0, &size), kAudioHardwareNoError);
    EXPECT_EQ(size, 8u);
    AudioObjectID streams[2] = {};
    uint32_t io = sizeof(streams);
    ASSERT_EQ(model.GetPropertyData(uac1, {kAudioDevicePropertyStreams, kGlob, 0}, 0, nullptr, &io,
                                    streams),
              kAudioHardwareNoError);
    // The combined list has the same order as the ids, input before output.
    EXPECT_EQ(streams[0], 3u);
    EXPECT_EQ(streams[1], 4u);
    // A shorter buffer takes whole ids only.
    io = 7;
    ASSERT_EQ(model.GetPropertyData(uac1, {kAudioDevicePropertyStreams, kGlob, 0}, 0, nullptr, &io,
                                    streams),
              kAudioHardwareNoError);
    // Seven bytes hold one 4-byte id and three bytes over, so one id is written and the size comes
    // back as 4 instead of an error.
    EXPECT_EQ(io, 4u);
    // Starts at a value that is no direction, so the check below proves the model wrote it. Core
    // Audio uses 1 for input and 0 for output.
    uint32_t direction = 9;
    EXPECT_EQ(Get(AudioObjectID(3), kAudioStreamPropertyDirection, kGlob, 0, &direction),
              kAudioHardwareNoError);
    EXPECT_EQ(direction, 1u);
}

TEST_F(ModelFixture, PropertyTableSizesAndRefusals) {
    // Sizes follow from the fixture. Four devices of 4 bytes give 16, and two rate ranges of 16
    // bytes give 32. A channel layout is 12 bytes plus 20 per channel, so stereo is 52 and mono
    // 32. A buffer list is 8 bytes plus 16 per stream, so 24 with one stream and 8 with none. A
    // format takes 40 bytes and a ranged one 56, once per rate: 80 and 112 for two rates, 56 for
    // one.
    const std::vector<PropertyCase> cases = {
        {"device list", 0, kAudioHardwarePropertyDevices, kGlob, 0, 0, 16},
        {"default output", 0, kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0, 0, 4},
        {"default input", 0, kAudioHardwarePropertyDefaultInputDevice, kGlob, 0, 0, 4},
        {"system element", 0, kAudioHardwarePropertyDevices, kGlob, 1,
         kAudioHardwareUnknownPropertyError, 0},
        {"name", 1, kAudioObjectPropertyName, kGlob, 0, 0, 8},
        {"model uid", 1, kAudioDevicePropertyModelUID, kGlob, 0, 0, 8},
        {"aggregate list empty", 1, kAudioAggregateDevicePropertyActiveSubDeviceList, kGlob, 0, 0,
         0},
        {"rate", 1, kAudioDevicePropertyNominalSampleRate, kGlob, 0, 0, 8},
        {"rates", 2, kAudioDevicePropertyAvailableNominalSampleRates, kGlob, 0, 0, 32},
        {"jack", 1, kAudioDevicePropertyJackIsConnected, kOut, 0, 0, 4},
        {"layout output", 1, kAudioDevicePropertyPreferredChannelLayout, kOut, 0, 0, 12 + 2 * 20},
        {"layout input", 1, kAudioDevicePropertyPreferredChannelLayout, kIn, 0, 0, 12 + 20},
        {"volume master", 1, kAudioDevicePropertyVolumeScalar, kOut, 0, 0, 4},
        {"volume right", 1, kAudioDevicePropertyVolumeScalar, kOut, 2, 0, 4},
        {"volume past channels", 1, kAudioDevicePropertyVolumeScalar, kOut, 3,
         kAudioHardwareUnknownPropertyError, 0},
        {"volume in global scope", 1, kAudioDevicePropertyVolumeScalar, kGlob, 0,
         kAudioHardwareUnknownPropertyError, 0},
        {"volume input", 1, kAudioDevicePropertyVolumeScalar, kIn, 1, 0, 4},
        {"no volume control", 3, kAudioDevicePropertyVolumeScalar, kOut, 0,
         kAudioHardwareUnknownPropertyError, 0},
        {"mute output", 1, kAudioDevicePropertyMute, kOut, 0, 0, 4},
        {"mute input", 1, kAudioDevicePropertyMute, kIn, 0, 0, 4},
        {"no input side", 2, kAudioDevicePropertyMute, kIn, 0, kAudioHardwareUnknownPropertyError,
         0},
        {"stream configuration", 1, kAudioDevicePropertyStreamConfiguration, kOut, 0, 0, 24},
        {"no input streams", 3, kAudioDevicePropertyStreamConfiguration, kIn, 0, 0, 8},
        {"buffer bytes", 1, kAudioDevicePropertyBufferSize, kOut, 0, 0, 4},
        {"buffer range", 1, kAudioDevicePropertyBufferSizeRange, kOut, 0, 0, 16},
        {"frame size", 2, kAudioDevicePropertyBufferFrameSize, kGlob, 0, 0, 4},
        {"stream usage", 1, kAudioDevicePropertyIOProcStreamUsage, kOut, 0, 0, 16},
        {"virtual format", 1, kAudioStreamPropertyVirtualFormat, kOut, 0, 0, 40},
        {"physical format", 1, kAudioStreamPropertyPhysicalFormat, kIn, 0, 0, 40},
        {"virtual formats", 1, kAudioDevicePropertyStreamFormats, kOut, 0, 0, 80},
        {"physical formats", 2, kAudioStreamPropertyPhysicalFormats, kOut, 0, 0, 80},
        {"ranged virtual", 1, kAudioStreamPropertyAvailableVirtualFormats, kOut, 0, 0, 112},
        {"ranged physical", 4, kAudioStreamPropertyAvailablePhysicalFormats, kIn, 0, 0, 56},
        {"format in global scope", 1, kAudioStreamPropertyVirtualFormat, kGlob, 0,
         kAudioHardwareUnknownPropertyError, 0},
        {"streams input", 1, kAudioDevicePropertyStreams, kIn, 0, 0, 4},
        {"alive", 1, kAudioDevicePropertyDeviceIsAlive, kGlob, 0, 0, 4},
        {"stream format", 5, kAudioStreamPropertyVirtualFormat, kGlob, 0, 0, 40},
        {"stream ranged", 5, kAudioStreamPropertyAvailablePhysicalFormats, kGlob, 0, 0, 112},
        {"stream has no volume", 5, kAudioDevicePropertyVolumeScalar, kOut, 0,
         kAudioHardwareUnknownPropertyError, 0},
        {"unknown selector", 1, HxFourCC("zzzz"), kGlob, 0, kAudioHardwareUnknownPropertyError, 0},
        {"unknown scope", 1, kAudioDevicePropertyNominalSampleRate, HxFourCC("what"), 0,
         kAudioHardwareUnknownPropertyError, 0},
    };
    // The position in this array is the number in the object column of the table. The last entry
    // is the literal id of the first headset's output stream, which holds only while that headset
    // is added first.
    const AudioObjectID objects[] = {kAudioObjectSystemObject, uac1, uac2, builtOut, builtIn, 4};
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioObjectID object = objects[c.object];
        // An unlikely starting value, so a call that returns success without writing the size
        // fails the comparison below.
        uint32_t size = 12345;
        EXPECT_EQ(Size(object, c.selector, c.scope, c.element, &size), c.status);
        if (c.status != kAudioHardwareNoError) {
            // The existence query and the size query have to agree, or a client that asks first
            // would be told of a property it then cannot read.
            EXPECT_FALSE(model.HasProperty(object, {c.selector, c.scope, c.element}));
            continue;
        }
        EXPECT_EQ(size, c.size);
        EXPECT_TRUE(model.HasProperty(object, {c.selector, c.scope, c.element}));
        // Reading stream usage needs the caller to name its IOProc inside the buffer. The zeroed
        // buffer used here names none, so the read is exercised in a separate test that registers
        // one.
        if (c.selector == kAudioDevicePropertyIOProcStreamUsage)
            continue;
        // A read into the size the query gave succeeds and fills that many bytes.
        std::vector<uint8_t> buffer(size + 1);
        // The buffer has one byte more than the size, so data() points at real storage even for
        // the empty aggregate list, whose size is 0.
        uint32_t io = size;
        ASSERT_EQ(model.GetPropertyData(object, {c.selector, c.scope, c.element}, 0, nullptr, &io,
                                        buffer.data()),
                  kAudioHardwareNoError);
        EXPECT_EQ(io, size);
        // These two reads hand back a CFStringRef that the caller has to release. The pointer is
        // copied out of the byte buffer with memcpy, which needs no alignment and breaks no
        // aliasing rule.
        if (c.selector == kAudioObjectPropertyName || c.selector == kAudioDevicePropertyModelUID) {
            CFStringRef text = nullptr;
            std::memcpy(&text, buffer.data(), sizeof(text));
            CFRelease(text);
        }
        // Fixed layouts refuse a buffer one byte short.
        if (size >= 4 && size != 16 * 1 && c.selector != kAudioHardwarePropertyDevices &&
            c.selector != kAudioDevicePropertyStreams &&
            c.selector != kAudioDevicePropertyAvailableNominalSampleRates &&
            c.selector != kAudioDevicePropertyStreamFormats &&
            c.selector != kAudioStreamPropertyPhysicalFormats &&
            c.selector != kAudioStreamPropertyAvailableVirtualFormats &&
            c.selector != kAudioStreamPropertyAvailablePhysicalFormats) {
            // A sample rate of 8 bytes offered 7 must fail, since half a value is of no use.
            // Selectors that return lists are left out above because a short buffer can still take
            // fewer entries, as the 7-byte stream read did. Properties of 16 bytes are left out as
            // well.
            io = size - 1;
            EXPECT_EQ(model.GetPropertyData(object, {c.selector, c.scope, c.element}, 0, nullptr,
                                            &io, buffer.data()),
                      kAudioHardwareBadPropertySizeError);
        }
    }
    uint32_t size = 0;
    // An id that no object has gives a different status from a property that a known object lacks,
    // so callers can tell the two apart.
    EXPECT_EQ(Size(999, kAudioDevicePropertyNominalSampleRate, kGlob, 0, &size),
              kAudioHardwareBadObjectError);
}

TEST_F(ModelFixture, FormatsAreFloatVirtualAndTheHeadsetsIntegerPhysical) {
    AudioStreamBasicDescription format{};
    ASSERT_EQ(Get(uac1, kAudioStreamPropertyVirtualFormat, kOut, 0, &format),
              kAudioHardwareNoError);
    // 44100 is the first of the two configured rates, and nothing has written a rate yet.
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mFormatFlags, kAudioFormatFlagsNativeFloatPacked);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    // Virtual samples are 4-byte floats, so a stereo frame takes 2 * 4 = 8 bytes whatever the
    // headset's own sample width is.
    EXPECT_EQ(format.mBytesPerFrame, 8u);
    ASSERT_EQ(Get(uac2, kAudioStreamPropertyPhysicalFormat, kOut, 0, &format),
              kAudioHardwareNoError);
    EXPECT_EQ(format.mBitsPerChannel, 24u);
    // Packed 24-bit samples take 3 bytes each, giving 2 * 3 = 6 per frame. Padding them to 4 bytes
    // would give 8 and contradict the packed flag checked next.
    EXPECT_EQ(format.mBytesPerFrame, 6u);
    EXPECT_EQ(format.mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    ASSERT_EQ(Get(uac1, kAudioStreamPropertyPhysicalFormat, kIn, 0, &format),
              kAudioHardwareNoError);
    EXPECT_EQ(format.mChannelsPerFrame, 1u);
    // The input side is mono with 16 bits, so a frame is a single 2-byte sample.
    EXPECT_EQ(format.mBytesPerFrame, 2u);
}

TEST_F(ModelFixture, RatesTheHeadsetHasAreTakenOthersLeaveItAsItWas) {
    std::vector<AudioObjectPropertyAddress> changes;
    // The sink keeps a reference to the local vector, so it must not fire after the test body has
    // returned.
    model.SetChangeSink(
        [&](AudioObjectID, const AudioObjectPropertyAddress& a) { changes.push_back(a); });
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyNominalSampleRate, kGlob, 0, 48000.0),
              kAudioHardwareNoError);
    EXPECT_EQ(model.NominalRate(uac1), 48000.0);
    // One accepted write gives exactly one notice. The same count is checked again after the
    // refused writes, which must stay silent.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].mSelector, kAudioDevicePropertyNominalSampleRate);
    // 32000 is not in the headset's list of 44100 and 48000. The refusal must leave 48000 in place
    // rather than fall to the nearest rate.
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyNominalSampleRate, kGlob, 0, 32000.0),
              kAudioDeviceUnsupportedFormatError);
    EXPECT_EQ(model.NominalRate(uac1), 48000.0);
    // The float holds a rate the headset does have, so only its 4 bytes, where 8 are expected, can
    // cause the refusal.
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyNominalSampleRate, kGlob, 0, 44100.0f),
              kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(changes.size(), 1u);

    // Writing the input format's rate changes the device's rate; another layout is refused.
    AudioStreamBasicDescription format{};
    // The format is read first and then edited, so every field except the one under test matches
    // what the device already uses.
    ASSERT_EQ(Get(uac1, kAudioStreamPropertyVirtualFormat, kIn, 0, &format), kAudioHardwareNoError);
    format.mSampleRate = 44100.0;
    EXPECT_EQ(Set(uac1, kAudioStreamPropertyVirtualFormat, kIn, 0, format), kAudioHardwareNoError);
    EXPECT_EQ(model.NominalRate(uac1), 44100.0);
    // By now the rate in the struct equals the device's rate, which leaves the channel count as
    // the only reason to refuse: the input is mono and 2 is asked for.
    format.mChannelsPerFrame = 2;
    EXPECT_EQ(Set(uac1, kAudioStreamPropertyVirtualFormat, kIn, 0, format),
              kAudioDeviceUnsupportedFormatError);
}

TEST_F(ModelFixture, VolumeReachesTheFeatureUnitInDecibels) {
    struct Control {
        AudioObjectPropertyScope scope;
        uint32_t element;
        AudioObjectPropertySelector control;
        int32_t value;
    };
    // Collects each value the model sends out, in order. Refused writes must add nothing, which
    // the total of three checks at the end.
    std::vector<Control> controls;
    model.SetControlSink([&](AudioObjectID device, AudioObjectPropertyScope scope, uint32_t element,
                             AudioObjectPropertySelector control, int32_t value) {
        EXPECT_EQ(device, uac1);
        controls.push_back({scope, element, control, value});
    });
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyVolumeScalar, kOut, 0, 0.5f), kAudioHardwareNoError);
    ASSERT_EQ(controls.size(), 1u);
    // Scalars map linearly onto the decibel range: -10240 + 0.5 * 10240 = -5120, which is -20 dB
    // in units of 1/256.
    EXPECT_EQ(controls[0].value, -20 * 256);  // half of -40..0 dB
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyVolumeScalar, kIn, 1, 0.25f), kAudioHardwareNoError);
    // The input range spans 30 dB from its minimum, so a quarter gives -5120 + 1920 = -3200, or
    // -12.5 dB. Using the output's range by mistake would give -7680.
    EXPECT_EQ(controls.back().value, -20 * 256 + 30 * 256 / 4);
    // Two kinds of refusal follow. A scalar above 1 on a valid element is an illegal operation,
    // while element 3 on a stereo output is a property that does not exist.
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyVolumeScalar, kOut, 1, 1.5f),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyVolumeScalar, kOut, 3, 0.5f),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyMute, kOut, 0, uint32_t(7)), kAudioHardwareNoError);
    EXPECT_EQ(controls.back().control, kAudioDevicePropertyMute);
    // Any nonzero mute is brought down to 1 before it is sent, so the 7 written above never
    // reaches the hardware.
    EXPECT_EQ(controls.back().value, 1);
    EXPECT_EQ(controls.size(), 3u);
    float volume = -1;
    EXPECT_EQ(Get(uac1, kAudioDevicePropertyVolumeScalar, kOut, 0, &volume), kAudioHardwareNoError);
    // Element 0 still reads 0.5, so neither the refused writes to elements 1 and 3 nor the mute
    // changed it.
    EXPECT_EQ(volume, 0.5f);
    // The ends of the scale must land exactly on the limits, without rounding past what the
    // feature unit accepts.
    EXPECT_EQ(HalScalarToDb256(0.0f, -40 * 256, 0), -40 * 256);
    EXPECT_EQ(HalScalarToDb256(1.0f, -40 * 256, 0), 0);
}

TEST_F(ModelFixture, LayoutsAndStreamUsageCheckTheirCounts) {
    // Has the memory layout of an AudioChannelLayout with two descriptions, 12 + 2 * 20 = 52
    // bytes. The labels are stored as right (2), then left (1), so that reading them back shows
    // the written order.
    struct Layout2 {
        uint32_t tag, bitmap, count;
        AudioChannelDescription d[2];
    } layout{0, 0, 2, {{2, 0, {}}, {1, 0, {}}}};
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyPreferredChannelLayout, kOut, 0, layout),
              kAudioHardwareNoError);
    // Three descriptions would need 12 + 3 * 20 = 72 bytes, but the write still carries 52.
    layout.count = 3;  // claims more descriptions than it carries
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyPreferredChannelLayout, kOut, 0, layout),
              kAudioHardwareBadPropertySizeError);
    // With the largest count the needed size is 12 + 20 * 4294967295, which does not fit in 32
    // bits. The comparison with the real size has to hold there too.
    layout.count = 0xFFFFFFFF;
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyPreferredChannelLayout, kOut, 0, layout),
              kAudioHardwareBadPropertySizeError);
    Layout2 read{};
    ASSERT_EQ(Get(uac1, kAudioDevicePropertyPreferredChannelLayout, kOut, 0, &read),
              kAudioHardwareNoError);
    // The label from the first write is still there, so the two refused writes left the stored
    // layout alone.
    EXPECT_EQ(read.d[0].mChannelLabel, 2u);

    // Usage is kept per IOProc, so one has to be registered before its streams can be switched.
    // The number serves only as a key here and is never called.
    ASSERT_TRUE(model.AddIOProc(uac1, 0x1234));
    // Matches AudioHardwareIOProcStreamUsage with one stream: an 8-byte IOProc pointer, a 4-byte
    // count and one 4-byte flag, 16 bytes in all.
    struct Usage {
        uint64_t proc;
        uint32_t count;
        uint32_t on[1];
    } usage{0x1234, 1, {0}};
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyIOProcStreamUsage, kOut, 0, usage),
              kAudioHardwareNoError);
    // The third argument selects the input side. The write went to the output scope, so the output
    // stream is off while the input stream stays on.
    EXPECT_FALSE(model.StreamIsOn(uac1, 0x1234, false, 0));
    EXPECT_TRUE(model.StreamIsOn(uac1, 0x1234, true, 0));
    // Two flags would need 12 + 2 * 4 = 20 bytes, more than the 16 sent, and the device has only
    // one output stream.
    usage.count = 2;
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyIOProcStreamUsage, kOut, 0, usage),
              kAudioHardwareBadPropertySizeError);
    // The shape is correct this time, but no IOProc was registered under this number, so the
    // status is an illegal operation and not a size error.
    usage = {0x999, 1, {1}};
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyIOProcStreamUsage, kOut, 0, usage),
              kAudioHardwareIllegalOperationError);
    // A read takes the IOProc from the caller's buffer and fills in the flags. The 7 must be
    // replaced by the 0 stored earlier.
    Usage query{0x1234, 1, {7}};
    EXPECT_EQ(Get(uac1, kAudioDevicePropertyIOProcStreamUsage, kOut, 0, &query),
              kAudioHardwareNoError);
    EXPECT_EQ(query.on[0], 0u);
}

TEST_F(ModelFixture, FrameSizeAndBufferBytes) {
    EXPECT_EQ(model.FrameSize(uac1), 512u);
    uint32_t bytes = 0;
    EXPECT_EQ(Get(uac1, kAudioDevicePropertyBufferSize, kOut, 0, &bytes), kAudioHardwareNoError);
    // Buffer bytes are derived from the frame size: 512 frames of stereo float at 8 bytes each
    // make 4096.
    EXPECT_EQ(bytes, 512u * 8);
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyBufferFrameSize, kGlob, 0, uint32_t(256)),
              kAudioHardwareNoError);
    // Writing bytes is a second way to set the frame size: 8192 bytes divided by 8 gives 1024
    // frames, replacing the 256 set just before.
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyBufferSize, kOut, 0, uint32_t(1024 * 8)),
              kAudioHardwareNoError);
    EXPECT_EQ(model.FrameSize(uac1), 1024u);
    // 1023 bytes is not a whole number of 8-byte frames. The next write is whole but asks for
    // 1048576 frames, and after both refusals the size must still be 1024.
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyBufferSize, kOut, 0, uint32_t(1023)),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyBufferFrameSize, kGlob, 0, uint32_t(1 << 20)),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(model.FrameSize(uac1), 1024u);
    // Whether a device is alive can be read but not written by a client.
    EXPECT_EQ(Set(uac1, kAudioDevicePropertyDeviceIsAlive, kGlob, 0, uint32_t(0)),
              kAudioHardwareIllegalOperationError);
}

TEST_F(ModelFixture, RemovedDevicesAreRefusedAndNewOnesGetNewIds) {
    AudioObjectID defaultOut = 0;
    ASSERT_EQ(Get(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0,
                  &defaultOut),
              kAudioHardwareNoError);
    // Nobody has chosen a default, and the first device added that has an output holds the role.
    EXPECT_EQ(defaultOut, uac1);
    // The built-in input exists but has no output, which is an illegal choice. Id 77 belongs to
    // nothing and gets the bad device status instead.
    EXPECT_EQ(
        Set(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0, builtIn),
        kAudioHardwareIllegalOperationError);
    EXPECT_EQ(Set(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0,
                  AudioObjectID(77)),
              kAudioHardwareBadDeviceError);
    int deviceListChanges = 0;
    // Counts only notices about the device list on the system object, because removing the default
    // device may announce other properties too.
    model.SetChangeSink([&](AudioObjectID object, const AudioObjectPropertyAddress& a) {
        if (object == kAudioObjectSystemObject && a.mSelector == kAudioHardwarePropertyDevices)
            ++deviceListChanges;
    });
    ASSERT_TRUE(model.RemoveDevice(uac1));
    EXPECT_EQ(deviceListChanges, 1);
    double rate = 0;
    EXPECT_EQ(Get(uac1, kAudioDevicePropertyNominalSampleRate, kGlob, 0, &rate),
              kAudioHardwareBadObjectError);
    // Streams disappear together with their device. The buffer is an 8-byte double, far too small
    // for a format, so this status also shows that the object is looked up before the size is
    // checked.
    EXPECT_EQ(Get(AudioObjectID(4), kAudioStreamPropertyVirtualFormat, kGlob, 0, &rate),
              kAudioHardwareBadObjectError);
    ASSERT_EQ(Get(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0,
                  &defaultOut),
              kAudioHardwareNoError);
    // The default moves on to the second headset, which still has an output, so clients are not
    // left with the id of a removed device.
    EXPECT_EQ(defaultOut, uac2);
    const AudioObjectID again = model.AddDevice(Uac1Headset());
    // Ids are not reused. A client that still holds the old id gets an error rather than a device
    // it never opened.
    EXPECT_GT(again, builtIn);
    EXPECT_EQ(model.NominalRate(again), 44100.0);
    // One notice came from the removal and one from the new arrival.
    EXPECT_EQ(deviceListChanges, 2);
}

// A headset unplugged and plugged again comes back with its volumes and mutes, and its feature
// units are told them; a fresh headset, or one whose channels changed, starts at full volume.
TEST_F(ModelFixture, AReplugKeepsTheVolume) {
    // Three settings on different scopes and elements, each away from its starting value, so that
    // each can be recognized after the replug.
    ASSERT_EQ(Set(uac1, kAudioDevicePropertyVolumeScalar, kOut, 0, 0.5f), kAudioHardwareNoError);
    ASSERT_EQ(Set(uac1, kAudioDevicePropertyVolumeScalar, kIn, 1, 0.25f), kAudioHardwareNoError);
    ASSERT_EQ(Set(uac1, kAudioDevicePropertyMute, kIn, 0, uint32_t(1)), kAudioHardwareNoError);
    // Nothing has been restored for a device that was added for the first time, so there is
    // nothing to send and the call returns false.
    EXPECT_FALSE(model.SendRestoredControls(uac1));
    ASSERT_TRUE(model.RemoveDevice(uac1));
    float volume = -1;
    EXPECT_EQ(Get(uac1, kAudioDevicePropertyVolumeScalar, kOut, 0, &volume),
              kAudioHardwareBadObjectError);

    std::vector<std::pair<uint32_t, int32_t>> sent;
    // Installed before the headset returns, so the count of 7 checked later would also show any
    // control sent during AddDevice itself.
    model.SetControlSink([&](AudioObjectID, AudioObjectPropertyScope, uint32_t element,
                             AudioObjectPropertySelector, int32_t value) {
        sent.push_back({element, value});
    });
    // The headset returns with the same configuration but a new id, so the saved settings cannot
    // be looked up by the old id.
    const AudioObjectID again = model.AddDevice(Uac1Headset());
    ASSERT_NE(again, 0u);
    EXPECT_EQ(Get(again, kAudioDevicePropertyVolumeScalar, kOut, 0, &volume),
              kAudioHardwareNoError);
    EXPECT_EQ(volume, 0.5f);
    EXPECT_EQ(Get(again, kAudioDevicePropertyVolumeScalar, kIn, 1, &volume), kAudioHardwareNoError);
    EXPECT_EQ(volume, 0.25f);
    uint32_t mute = 0;
    EXPECT_EQ(Get(again, kAudioDevicePropertyMute, kIn, 0, &mute), kAudioHardwareNoError);
    EXPECT_EQ(mute, 1u);
    // Restoring values in the model and telling the feature units are separate steps. After a
    // replug the hardware needs this call before it matches what clients read.
    ASSERT_TRUE(model.SendRestoredControls(again));
    // Output elements 0..2 and its mute, input elements 0..1 and its mute.
    ASSERT_EQ(sent.size(), 7u);
    // The master output comes first, and its 0.5 is converted again to -20 dB instead of being
    // sent as a scalar.
    EXPECT_EQ(sent[0], std::make_pair(0u, int32_t(-20 * 256)));

    HalDeviceConfig wider = Uac2Headset();
    ASSERT_TRUE(model.RemoveDevice(uac2));
    // Same name and model as before, but eight output channels in place of two, so settings kept
    // for the old channel set no longer fit.
    wider.output.channels = 8;
    const AudioObjectID other = model.AddDevice(wider);
    EXPECT_EQ(Get(other, kAudioDevicePropertyVolumeScalar, kOut, 0, &volume),
              kAudioHardwareNoError);
    EXPECT_EQ(volume, 1.0f);
    // False here means the device started fresh, in line with the full volume read just above.
    EXPECT_FALSE(model.SendRestoredControls(other));
}

TEST_F(ModelFixture, RequestsAreCheckedBeforeTheModelSeesThem) {
    // Passes raw request bytes through the server function and splits the reply into its header
    // and the payload behind it. Even a refused request must yield a whole header, because the
    // caller reads the status from there.
    auto serve = [&](const std::vector<uint8_t>& request) {
        std::vector<uint8_t> reply;
        HalServeRequest(model, request.data(), request.size(), reply);
        HalReplyHeader header{};
        EXPECT_GE(reply.size(), sizeof(header));
        std::memcpy(&header, reply.data(), sizeof(header));
        return std::make_pair(header,
                              std::vector<uint8_t>(reply.begin() + sizeof(header), reply.end()));
    };
    HalRequestHeader get{uint32_t(EHalOperation::GetPropertyData),
                         uac1,
                         kAudioObjectPropertyName,
                         kGlob,
                         0,
                         0,
                         0,
                         64};
    auto [nameHeader, name] = serve(HalBuildRequest(get, nullptr, nullptr));
    EXPECT_EQ(nameHeader.status, kAudioHardwareNoError);
    // Over the request path the name arrives as 13 plain characters with no terminator. A direct
    // read returns a string reference, which would mean nothing in another process.
    EXPECT_EQ(std::string(name.begin(), name.end()), "HX-70 Headset");

    HalRequestHeader set{uint32_t(EHalOperation::SetPropertyData),
                         uac1,
                         kAudioDevicePropertyNominalSampleRate,
                         kGlob,
                         0,
                         0,
                         8,
                         0};
    const double rate = 48000.0;
    std::vector<uint8_t> request = HalBuildRequest(set, nullptr, &rate);
    // The header still declares 8 data bytes while only 7 are present. The request must be refused
    // before the model reads a double from it, and so the rate stays at 44100.
    request.pop_back();  // shorter than it declares
    EXPECT_EQ(serve(request).first.status, kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(model.NominalRate(uac1), 44100.0);
    set.dataSize = 0x7FFFFFFF;
    // The same write with all of its 8 bytes succeeds, which shows that the earlier refusal came
    // from the missing byte alone.
    EXPECT_EQ(serve(HalBuildRequest({set.operation, uac1, set.selector, kGlob, 0, 0, 8, 0}, nullptr,
                                    &rate))
                  .first.status,
              kAudioHardwareNoError);
    EXPECT_EQ(model.NominalRate(uac1), 48000.0);
    // 99 names no operation, so the request is refused even though its object and property are
    // valid.
    HalRequestHeader bad{99, uac1, kAudioDevicePropertyNominalSampleRate, kGlob, 0, 0, 0, 0};
    EXPECT_EQ(serve(HalBuildRequest(bad, nullptr, nullptr)).first.status,
              kAudioHardwareIllegalOperationError);

    // The client's check of the server's reply.
    std::vector<uint8_t> reply;
    // A read without qualifier or data consists of the header alone, which is why sizeof(get) is
    // the full length. The temporary vector lives until the end of this statement, long enough for
    // the call.
    HalServeRequest(model, HalBuildRequest(get, nullptr, nullptr).data(), sizeof(get), reply);
    HalReplyHeader header{};
    const uint8_t* payload = nullptr;
    EXPECT_TRUE(HalParseReply(reply.data(), reply.size(), get, &header, &payload));
    // The reply must be exactly as long as its header says. A single extra byte makes the client
    // reject it, just as the server rejects a short request.
    reply.push_back(0);
    EXPECT_FALSE(HalParseReply(reply.data(), reply.size(), get, &header, &payload));
}

// Covers what the headsets cannot, since they have one stream per scope: four output channels
// split over two streams.
TEST(HalObjectModel, ATestDeviceOfSeveralStreams) {
    CHalObjectModel model;
    HalDeviceConfig config;
    config.name = "Test Streams";
    config.rates = {44100.0};
    config.output = {4, 2, false, false};
    config.input = {1, 1, false, false};
    const AudioObjectID device = model.AddDevice(config);
    ASSERT_NE(device, 0u);
    EXPECT_EQ(model.Streams(device, kIn), std::vector<AudioObjectID>({device + 1}));
    // The single input stream takes the id right after the device, and the two output streams
    // follow it.
    EXPECT_EQ(model.Streams(device, kOut), std::vector<AudioObjectID>({device + 2, device + 3}));

    // Matches an AudioBufferList with two buffers. AudioBuffer holds a pointer and so starts on an
    // 8-byte boundary, which the pad field makes explicit: 8 + 2 * 16 = 40 bytes.
    struct List2 {
        uint32_t count, pad;
        AudioBuffer buffers[2];
    } list{};
    uint32_t size = sizeof(list);
    ASSERT_EQ(model.GetPropertyData(device, {kAudioDevicePropertyStreamConfiguration, kOut, 0}, 0,
                                    nullptr, &size, &list),
              kAudioHardwareNoError);
    EXPECT_EQ(size, sizeof(list));
    EXPECT_EQ(list.count, 2u);
    // The four channels are spread over both buffers, so the sum is compared rather than one
    // buffer's count.
    EXPECT_EQ(list.buffers[0].mNumberChannels + list.buffers[1].mNumberChannels, 4u);

    ASSERT_TRUE(model.AddIOProc(device, 7));
    // Two flags need 12 + 2 * 4 = 20 bytes, but the 8-byte member rounds sizeof up to 24. The
    // first write below sends all 24, so a size above the need is accepted.
    struct Usage2 {
        uint64_t proc;
        uint32_t count;
        uint32_t on[2];
    } usage{7, 2, {1, 0}};
    EXPECT_EQ(model.SetPropertyData(device, {kAudioDevicePropertyIOProcStreamUsage, kOut, 0}, 0,
                                    nullptr, sizeof(usage), &usage),
              kAudioHardwareNoError);
    EXPECT_TRUE(model.StreamIsOn(device, 7, false, 0));
    // Flags are matched to streams by position: the first stays on and the second is switched off.
    EXPECT_FALSE(model.StreamIsOn(device, 7, false, 1));
    // One word short of its count.
    EXPECT_EQ(model.SetPropertyData(device, {kAudioDevicePropertyIOProcStreamUsage, kOut, 0}, 0,
                                    nullptr, offsetof(Usage2, on) + 4, &usage),
              kAudioHardwareBadPropertySizeError);
    // Configurations the model cannot hold are refused.
    config.output = {3, 2, false, false};
    // Three channels cannot be shared evenly by two streams. The input side is still valid here,
    // so the output alone causes the refusal, and id 0 reports it.
    EXPECT_EQ(model.AddDevice(config), 0u);
    // With no channels on either side the device would have nothing to play or record.
    config.output = {0, 1, false, false};
    config.input = {0, 1, false, false};
    EXPECT_EQ(model.AddDevice(config), 0u);
}
