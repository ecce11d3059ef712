// The CoreAudio HAL as Mac programs see it: the audio object model (objects, properties and
// their addresses), the stream formats, the IOProc types and the status codes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

// OSStatus is signed while the ids and codes below are unsigned 32-bit, which is why the status
// constants need a cast from HxFourCC. The id, selector, scope and element names are aliases of
// one integer type, so the compiler accepts a stream id for a device id or a swapped selector and
// scope.
typedef int32_t OSStatus;
typedef uint32_t AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef AudioObjectID AudioStreamID;
typedef uint32_t AudioObjectPropertySelector;
typedef uint32_t AudioObjectPropertyScope;
typedef uint32_t AudioObjectPropertyElement;
// The same integer type as AudioObjectPropertySelector, so the kAudioDeviceProperty constants
// serve both the address-based calls and the older AudioDevice calls.
typedef uint32_t AudioDevicePropertyID;
typedef uint32_t AudioHardwarePropertyID;
typedef uint32_t AudioFormatID;
typedef uint32_t AudioFormatFlags;
typedef uint32_t AudioChannelLabel;
typedef uint32_t AudioChannelLayoutTag;
typedef uint32_t AudioChannelBitmap;
typedef uint32_t AudioChannelFlags;

// Packs four characters into an integer, first character in the top byte: "dev#" gives 0x64657623.
// The parameter is a reference to five chars, four plus the terminator, so a literal of another
// length does not compile, and short codes are padded with a space.
constexpr uint32_t HxFourCC(const char (&code)[5]) {
    // Each char goes through uint8_t first, since a signed char above 0x7F would otherwise
    // sign-extend and set the bits of the characters before it.
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Names one property of an object. Listeners receive a counted array of these, so the size is also
// the array's stride.
struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};
static_assert(sizeof(AudioObjectPropertyAddress) == 12);

struct AudioValueRange {
    double mMinimum;
    double mMaximum;
};
static_assert(sizeof(AudioValueRange) == 16);

// The packet, frame and bit counts must agree with each other and with the flags. Packed
// interleaved stereo 32-bit float has 32 bits per channel, 2 channels, 8 bytes per frame, 1 frame
// per packet and 8 bytes per packet; non-interleaved, the byte counts cover one channel and drop
// to 4.
struct AudioStreamBasicDescription {
    double mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};
// One double and eight 32-bit words: 8 + 32 = 40, with mReserved filling the tail that the
// double's alignment would otherwise leave as padding.
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// A format plus the span of sample rates it is offered at; 40 + 16 bytes, so the number of entries
// in a returned array is its byte size divided by 56.
struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};
static_assert(sizeof(AudioStreamRangedDescription) == 56);

struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel;
    AudioChannelFlags mChannelFlags;
    float mCoordinates[3];
};
static_assert(sizeof(AudioChannelDescription) == 20);

// A variable-length record: the array is declared with one element but holds
// mNumberChannelDescriptions of them. Two descriptions take 12 + 2 * 20 = 52 bytes, and none takes
// 12, less than sizeof, so sizes are computed from the offset of the array.
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag;
    AudioChannelBitmap mChannelBitmap;
    uint32_t mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[1];
};
static_assert(offsetof(AudioChannelLayout, mChannelDescriptions) == 12);

// mDataByteSize counts bytes, not frames or samples. The 16 bytes asserted below rest on an 8-byte
// pointer, so a 32-bit build stops at the assertion.
struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};
static_assert(sizeof(AudioBuffer) == 16);

// Variable-length like the channel layout, with mNumberBuffers entries in the array. Two buffers
// take 8 + 2 * 16 = 40 bytes, while sizeof covers just one; copying the struct by value loses the
// second buffer.
struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};
// The count is 4 bytes, but the pointer in AudioBuffer forces 8-byte alignment, so 4 bytes of
// padding come before the array.
static_assert(offsetof(AudioBufferList, mBuffers) == 8);

struct SMPTETime {
    int16_t mSubframes;
    int16_t mSubframeDivisor;
    uint32_t mCounter;
    uint32_t mType;
    uint32_t mFlags;
    int16_t mHours;
    int16_t mMinutes;
    int16_t mSeconds;
    int16_t mFrames;
};
static_assert(sizeof(SMPTETime) == 24);

// mFlags tells which of the time fields are valid, so it is read before any of them is relied on.
// The size is four 8-byte fields, 24 bytes of SMPTE time and two 32-bit words: 32 + 24 + 8 = 64.
struct AudioTimeStamp {
    double mSampleTime;
    uint64_t mHostTime;
    double mRateScalar;
    uint64_t mWordClockTime;
    SMPTETime mSMPTETime;
    uint32_t mFlags;
    uint32_t mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64);

// The callback that moves audio: it reads captured data from inInputData and fills the buffers of
// outOutputData. The three time stamps are separate: now, the time of the input data and the time
// the output is meant for. inClientData is the pointer given at registration.
typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                      const AudioBufferList* inInputData,
                                      const AudioTimeStamp* inInputTime,
                                      AudioBufferList* outOutputData,
                                      const AudioTimeStamp* inOutputTime, void* inClientData);
// An id has the very type of the callback, so AudioDeviceStart and AudioDeviceStop compile with
// either a created id or the function given to AudioDeviceAddIOProc.
typedef AudioDeviceIOProc AudioDeviceIOProcID;
typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID,
                                                    uint32_t inNumberAddresses,
                                                    const AudioObjectPropertyAddress* inAddresses,
                                                    void* inClientData);

// One on/off word per stream follows the count, so three streams take 12 + 3 * 4 = 24 bytes.
// mIOProc is a void pointer, so the callback whose usage is meant has to be cast to it.
struct AudioHardwareIOProcStreamUsage {
    void* mIOProc;
    uint32_t mNumberStreams;
    uint32_t mStreamIsOn[1];
};
static_assert(offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn) == 12);

// Objects, scopes and elements.
constexpr AudioObjectID kAudioObjectUnknown = 0;
// The fixed id that hardware-wide properties, such as the device list and the default devices, are
// asked of.
constexpr AudioObjectID kAudioObjectSystemObject = 1;
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = HxFourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = HxFourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = HxFourCC("outp");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = HxFourCC("****");
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeOutput =
    kAudioObjectPropertyScopeOutput;
// Master and Main are two names for element 0, so a switch cannot have a case for both.
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMaster = 0;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
// All ones rather than zero, because zero is already the main element.
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;

// Selectors.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = HxFourCC("dev#");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = HxFourCC("dOut");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = HxFourCC("dIn ");
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = HxFourCC("lnam");
constexpr AudioObjectPropertySelector kAudioDevicePropertyModelUID = HxFourCC("muid");
constexpr AudioObjectPropertySelector kAudioAggregateDevicePropertyActiveSubDeviceList =
    HxFourCC("agrp");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = HxFourCC("nsrt");
// The value is an array of AudioValueRange, so the count is the byte size divided by 16.
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates =
    HxFourCC("nsr#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyJackIsConnected = HxFourCC("jack");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelLayout = HxFourCC("srnd");
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = HxFourCC("volm");
constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = HxFourCC("mute");
// The value is an AudioBufferList, whose length depends on the number of streams; ask for its size
// before allocating.
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = HxFourCC("slay");
// Measured in bytes, whereas kAudioDevicePropertyBufferFrameSize counts frames: 512 frames of 8
// bytes are 4096 here.
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferSize = HxFourCC("bsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferSizeRange = HxFourCC("bsz#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = HxFourCC("fsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange = HxFourCC("fsz#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIOProcStreamUsage = HxFourCC("suse");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat = HxFourCC("sfmt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormats = HxFourCC("sfm#");
// The same code as kAudioDevicePropertyStreamFormat, "sfmt", so the selector alone does not tell
// them apart; the object asked, device or stream, does. A switch cannot list both.
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = HxFourCC("sfmt");
// Not interchangeable with the "sfm#" list: this one yields AudioStreamRangedDescription entries
// of 56 bytes, that one plain 40-byte descriptions.
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailableVirtualFormats =
    HxFourCC("sfma");
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = HxFourCC("pft ");
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormats = HxFourCC("pft#");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats =
    HxFourCC("pfta");
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = HxFourCC("sdir");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = HxFourCC("stm#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = HxFourCC("livn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = HxFourCC("goin");

// Formats.
constexpr AudioFormatID kAudioFormatLinearPCM = HxFourCC("lpcm");
constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
// With this bit set each channel has its own AudioBuffer, and mBytesPerFrame describes a single
// channel.
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
// Bits 0 and 3, so the value is 9. The big-endian bit stays clear, which makes this the native
// form on little-endian processors only.
constexpr AudioFormatFlags kAudioFormatFlagsNativeFloatPacked =
    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

// Channel labels and layout tags.
constexpr AudioChannelLabel kAudioChannelLabel_Unknown = 0xFFFFFFFF;
constexpr AudioChannelLabel kAudioChannelLabel_Left = 1;
constexpr AudioChannelLabel kAudioChannelLabel_Right = 2;
constexpr AudioChannelLabel kAudioChannelLabel_Center = 3;
// With this tag the layout is spelled out by the mChannelDescriptions array rather than implied by
// the tag.
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelDescriptions = 0;

// Status codes.
constexpr OSStatus kAudioHardwareNoError = 0;
// The codes are ASCII, so their top bit is clear and they stay positive as OSStatus: "stop" is
// 0x73746F70. Failure must be tested as not equal to kAudioHardwareNoError; a test for below zero
// would miss each of them.
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(HxFourCC("stop"));
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(HxFourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(HxFourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(HxFourCC("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(HxFourCC("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(HxFourCC("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(HxFourCC("!dev"));
constexpr OSStatus kAudioHardwareBadStreamError = OSStatus(HxFourCC("!str"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(HxFourCC("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(HxFourCC("!dat"));
constexpr OSStatus kAudioDevicePermissionsError = OSStatus(HxFourCC("!hog"));

// ---------------------------------------------------------------------------------------------
// The HAL's functions. The IOProc and property functions a plug-in may patch begin with small
// entry stubs of known shapes (EntryStubs.cpp); the rest are ordinary exports.

#define HX_COREAUDIO_EXPORT __attribute__((visibility("default")))

// The struct is only declared, so a queue can be passed along here but not looked into.
typedef struct dispatch_queue_s* dispatch_queue_t;

// A block IOProc: what the caller's block holds (its function and captured context), the
// stand-in's form of a block literal.
struct AudioDeviceIOBlockLiteral {
    // The block passes itself as the first argument, which is how the function reaches context.
    // Compared with AudioDeviceIOProc there is no device, no client data and no status to return.
    void (*invoke)(const AudioDeviceIOBlockLiteral* block, const AudioTimeStamp* inNow,
                   const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime,
                   AudioBufferList* outOutputData, const AudioTimeStamp* inOutputTime);
    void* context;
};
typedef const AudioDeviceIOBlockLiteral* AudioDeviceIOBlock;

extern "C" {

// C linkage and default visibility keep the plain function name in the symbol table, which a
// lookup by name through dlsym, as in PatchReport.cpp, depends on.
HX_COREAUDIO_EXPORT OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice,
                                                       AudioDeviceIOProc inProc, void* inClientData,
                                                       AudioDeviceIOProcID* outIOProcID);
HX_COREAUDIO_EXPORT OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice,
                                                        AudioDeviceIOProcID inIOProcID);
// This older pair hands back no id: the function pointer itself identifies the registration when
// it is removed.
HX_COREAUDIO_EXPORT OSStatus AudioDeviceAddIOProc(AudioDeviceID inDevice, AudioDeviceIOProc inProc,
                                                  void* inClientData);
HX_COREAUDIO_EXPORT OSStatus AudioDeviceRemoveIOProc(AudioDeviceID inDevice,
                                                     AudioDeviceIOProc inProc);
HX_COREAUDIO_EXPORT OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
HX_COREAUDIO_EXPORT OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
// The out parameter comes first here, before the device, unlike in AudioDeviceCreateIOProcID where
// it is last.
HX_COREAUDIO_EXPORT OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID,
                                                                AudioObjectID inDevice,
                                                                dispatch_queue_t inDispatchQueue,
                                                                AudioDeviceIOBlock inIOBlock);
HX_COREAUDIO_EXPORT OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                                        const AudioObjectPropertyAddress* inAddress,
                                                        uint32_t inQualifierDataSize,
                                                        const void* inQualifierData,
                                                        uint32_t inDataSize, const void* inData);
// inChannel and isInput take the place of the element and scope in an AudioObjectPropertyAddress.
HX_COREAUDIO_EXPORT OSStatus AudioDeviceSetProperty(
    AudioDeviceID inDevice, const AudioTimeStamp* inWhen, uint32_t inChannel, Boolean isInput,
    AudioDevicePropertyID inPropertyID, uint32_t inPropertyDataSize, const void* inPropertyData);
// Takes no object id, since it concerns the hardware as a whole, which the address-based calls
// reach through kAudioObjectSystemObject.
HX_COREAUDIO_EXPORT OSStatus AudioHardwareSetProperty(AudioHardwarePropertyID inPropertyID,
                                                      uint32_t inPropertyDataSize,
                                                      const void* inPropertyData);
// ioDataSize works both ways: on entry it holds the capacity of outData in bytes, on return the
// bytes written. It must be set again before each call that reuses it.
HX_COREAUDIO_EXPORT OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                                        const AudioObjectPropertyAddress* inAddress,
                                                        uint32_t inQualifierDataSize,
                                                        const void* inQualifierData,
                                                        uint32_t* ioDataSize, void* outData);
// Used before AudioObjectGetPropertyData for values of varying length. A device list of 12 bytes
// holds 12 / 4 = 3 ids; the list can change between the two calls, so the size returned by the
// second one counts.
HX_COREAUDIO_EXPORT OSStatus AudioObjectGetPropertyDataSize(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
    uint32_t inQualifierDataSize, const void* inQualifierData, uint32_t* outDataSize);
HX_COREAUDIO_EXPORT OSStatus AudioDeviceGetProperty(AudioDeviceID inDevice, uint32_t inChannel,
                                                    Boolean isInput,
                                                    AudioDevicePropertyID inPropertyID,
                                                    uint32_t* ioPropertyDataSize,
                                                    void* outPropertyData);
// Answers in one call what the address-based interface splits between
// AudioObjectGetPropertyDataSize and AudioObjectIsPropertySettable.
HX_COREAUDIO_EXPORT OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID inDevice, uint32_t inChannel,
                                                        Boolean isInput,
                                                        AudioDevicePropertyID inPropertyID,
                                                        uint32_t* outSize, Boolean* outWritable);
HX_COREAUDIO_EXPORT OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID inPropertyID,
                                                      uint32_t* ioPropertyDataSize,
                                                      void* outPropertyData);
HX_COREAUDIO_EXPORT OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID inPropertyID,
                                                          uint32_t* outSize, Boolean* outWritable);
// The stream calls have no isInput argument, because a stream runs in one direction, given by
// kAudioStreamPropertyDirection.
HX_COREAUDIO_EXPORT OSStatus AudioStreamGetPropertyInfo(AudioStreamID inStream, uint32_t inChannel,
                                                        AudioDevicePropertyID inPropertyID,
                                                        uint32_t* outSize, Boolean* outWritable);
HX_COREAUDIO_EXPORT OSStatus AudioStreamGetProperty(AudioStreamID inStream, uint32_t inChannel,
                                                    AudioDevicePropertyID inPropertyID,
                                                    uint32_t* ioPropertyDataSize,
                                                    void* outPropertyData);
HX_COREAUDIO_EXPORT OSStatus AudioStreamSetProperty(
    AudioStreamID inStream, const AudioTimeStamp* inWhen, uint32_t inChannel,
    AudioDevicePropertyID inPropertyID, uint32_t inPropertyDataSize, const void* inPropertyData);

// Returns a Boolean, not a status: nonzero means the property exists, the reverse of the OSStatus
// calls, where zero is success.
HX_COREAUDIO_EXPORT Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                                                   const AudioObjectPropertyAddress* inAddress);
HX_COREAUDIO_EXPORT OSStatus AudioObjectIsPropertySettable(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, Boolean* outIsSettable);
HX_COREAUDIO_EXPORT OSStatus AudioObjectAddPropertyListener(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
    AudioObjectPropertyListenerProc inListener, void* inClientData);
// Takes the same four values as the registration, client data included, so a caller has to keep
// that pointer to be able to remove its listener.
HX_COREAUDIO_EXPORT OSStatus AudioObjectRemovePropertyListener(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
    AudioObjectPropertyListenerProc inListener, void* inClientData);

}  // extern "C"
