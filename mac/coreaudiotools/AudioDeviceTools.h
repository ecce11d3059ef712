// Stateless CoreAudio device operations: each reads or writes one property (selector, scope,
// element, no qualifier) and passes CoreAudio's status on unchanged; getters give 0, 0.0 or
// false when the read fails. FindDevice links a USB headset to its audio device by name.
#pragma once

#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

class CAudioDeviceTools {
public:
    enum EDeviceDirection : uint32_t {
        eDirection_None = 0,
        eDirection_Input = 1,
        eDirection_Output = 2,
        eDirection_InputOutput = 3,
    };
    enum EChannelLayout : uint32_t {
        eChannelLayout_Stereo = 0,
        eChannelLayout_71 = 1,
    };

    static OSStatus SetDefaultOutputDevice(AudioDeviceID device);
    static OSStatus GetDefaultOutputDevice(AudioDeviceID* device);
    static OSStatus GetDefaultInputDevice(AudioDeviceID* device);
    static OSStatus GetName(char* text, size_t capacity, AudioDeviceID device);
    static OSStatus GetModelUID(char* text, size_t capacity, AudioDeviceID device);
    // A string the caller releases; null when the model UID cannot be read.
    static CFStringRef GetModelUIDString(AudioDeviceID device);
    static uint64_t CountChannels(AudioDeviceID device, bool input, uint64_t* count);
    static EDeviceDirection GetDeviceDirection(AudioDeviceID device);
    static OSStatus IsAggregate(bool* flag, AudioDeviceID device);
    // The flag argument is not written: the jack state is the result.
    static bool AJackIsConnected(bool* flag, AudioDeviceID device);
    // Writes the eight-channel layout whatever kind is asked for.
    static OSStatus SetChannelLayout(EChannelLayout kind, AudioDeviceID device);
    static OSStatus SetVolume(float volume, uint32_t channel, AudioDeviceID device, bool input);
    static OSStatus SetMasterVolume(float volume, AudioDeviceID device, bool input);
    static OSStatus GetVolume(float* volume, uint32_t channel, AudioDeviceID device, bool input);
    static OSStatus GetMasterVolume(float* volume, AudioDeviceID device, bool input);
    static OSStatus SetMute(bool mute, AudioDeviceID device);
    static OSStatus GetMute(bool* mute, AudioDeviceID device);
    static OSStatus GetSampleRate(float* rate, AudioDeviceID device);
    static OSStatus SetSampleRate(float rate, AudioDeviceID device);
    // The audio device of the USB device with these ids (low 32 bits), 0 when none.
    static AudioDeviceID FindDevice(uint64_t vendorId, uint64_t productId);

    // The labels of the eight-channel layout, in order.
    static constexpr uint32_t kLayoutLabels[8] = {1, 2, 3, 4, 5, 6, 33, 34};
    static constexpr uint32_t kLayoutSize = 12 + 8 * 20;  // 172 bytes
};
