// AudioToolbox's audio queues: output queues of 16-bit integer or 32-bit float linear PCM on the
// default output device, at the device's rate.
#pragma once

#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CoreFoundation.h>

typedef struct OpaqueAudioQueue* AudioQueueRef;

// Linear PCM packets are all one size, so enqueueing PCM needs none of these: a count of 0 and a
// null pointer will do.
struct AudioStreamPacketDescription {
    int64_t mStartOffset;
    uint32_t mVariableFramesInPacket;
    uint32_t mDataByteSize;
};
// 8 + 4 + 4 bytes, no padding. Callers pass arrays of this record, so another size would misplace
// every element after the first.
static_assert(sizeof(AudioStreamPacketDescription) == 16);

// The const members are fixed at initialization, which also makes the record non-assignable: a
// client can fill the memory but not repoint or resize it.
struct AudioQueueBuffer {
    const uint32_t mAudioDataBytesCapacity;
    void* const mAudioData;
    // Valid bytes, set by the client before enqueueing and no more than the capacity: 256 frames
    // of 16-bit stereo are 256 * 2 * 2 = 1024.
    uint32_t mAudioDataByteSize;
    void* mUserData;
    const uint32_t mPacketDescriptionCapacity;
    AudioStreamPacketDescription* const mPacketDescriptions;
    uint32_t mPacketDescriptionCount;
};
typedef AudioQueueBuffer* AudioQueueBufferRef;

// Hands a played buffer back. Whatever inUserData points to must outlive the queue, and needs a
// lock if other threads use it.
typedef void (*AudioQueueOutputCallback)(void* inUserData, AudioQueueRef inAQ,
                                         AudioQueueBufferRef inBuffer);

constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_BufferEmpty = -66686;
constexpr OSStatus kAudioQueueErr_DisposalPending = -66685;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66682;
constexpr OSStatus kAudioQueueErr_InvalidDevice = -66680;
constexpr OSStatus kAudioFormatUnsupportedDataFormatError = OSStatus(HxFourCC("fmt?"));

extern "C" {

// Patchable: begins with an entry stub like CoreAudio's.
HX_COREAUDIO_EXPORT OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* inFormat,
                                                 AudioQueueOutputCallback inCallbackProc,
                                                 void* inUserData, CFRunLoopRef inCallbackRunLoop,
                                                 CFStringRef inCallbackRunLoopMode,
                                                 uint32_t inFlags, AudioQueueRef* outAQ);
HX_COREAUDIO_EXPORT OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, uint32_t inBufferByteSize,
                                                      AudioQueueBufferRef* outBuffer);
// inBuffer must come from AudioQueueAllocateBuffer; a record the client made itself gets
// kAudioQueueErr_InvalidBuffer.
HX_COREAUDIO_EXPORT OSStatus
AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, uint32_t inNumPacketDescs,
                        const AudioStreamPacketDescription* inPacketDescs);
HX_COREAUDIO_EXPORT OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp* inStartTime);
HX_COREAUDIO_EXPORT OSStatus AudioQueueStop(AudioQueueRef inAQ, Boolean inImmediate);
HX_COREAUDIO_EXPORT OSStatus AudioQueueDispose(AudioQueueRef inAQ, Boolean inImmediate);
}
