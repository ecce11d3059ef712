/*
 * Wraps CoreAudio property calls behind static methods that share no state between calls. Each
 * builds an address from a selector, a scope and an element, then gets or sets the value on a
 * device or on the system object. Name and model UID reads go through one string helper, and the
 * channel counts of both scopes combine into a device's direction. FindDevice is the one
 * multi-step search: it matches USB services by id, takes a CAudioDeviceList snapshot and compares
 * names.
 */
#include "mac/coreaudiotools/AudioDeviceTools.h"

#include <IOKit/IOKitLib.h>

#include <cstring>
#include <vector>

#include "mac/coreaudiotools/AudioDeviceList.h"
#include "mac/common/Log.h"

namespace audio_device_tools_detail {

// Element 0 addresses the device as a whole; the volume methods pass a channel number here
// instead.
AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope, uint32_t element = 0) {
    return AudioObjectPropertyAddress{selector, scope, element};
}

AudioObjectPropertyScope InOut(bool input) {
    return input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
}

// Reads a CFString property and converts it to UTF-8 in the caller's buffer. The buffer is emptied
// first, so every early return leaves a valid empty string. A null text or zero capacity is
// accepted and just reports whether the property can be read.
OSStatus ReadString(char* text, size_t capacity, AudioDeviceID device,
                    AudioObjectPropertySelector selector) {
    if (text != nullptr && capacity > 0)
        text[0] = 0;
    const AudioObjectPropertyAddress address = Address(selector, kAudioObjectPropertyScopeGlobal);
    uint32_t size = 0;
    OSStatus status = AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size);
    if (status != 0)
        return status;
    CFStringRef string = nullptr;
    // The value transferred is the CFStringRef pointer itself, so its size is that of a pointer,
    // not of the text.
    size = sizeof(string);
    status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &string);
    if (status != 0)
        return status;
    // A successful status can still come with no string; this turns it into an error so that the
    // conversion and CFRelease below get a real object.
    if (string == nullptr)
        return kAudioHardwareUnspecifiedError;
    // Conversion fails when the text and its terminator do not fit: a 64-byte name needs a
    // capacity of 65. The text is then emptied, yet the status stays 0, so callers must check for
    // an empty string as well as the status.
    if (text != nullptr && capacity > 0 &&
        !CFStringGetCString(string, text, CFIndex(capacity), kCFStringEncodingUTF8))
        text[0] = 0;
    // CoreAudio gives the caller a reference to the string, which has to be released here,
    // converted or not.
    CFRelease(string);
    return 0;
}

}  // namespace audio_device_tools_detail

// The default device belongs to the system object, not to a device, so this changes the output for
// the whole system.
OSStatus CAudioDeviceTools::SetDefaultOutputDevice(AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal);
    return AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr,
                                      sizeof(device), &device);
}

OSStatus CAudioDeviceTools::GetDefaultOutputDevice(AudioDeviceID* device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal);
    // The size goes in as the capacity of the destination. CoreAudio writes straight through the
    // device pointer, so it must point to a real AudioDeviceID.
    uint32_t size = sizeof(AudioDeviceID);
    return AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                      device);
}

OSStatus CAudioDeviceTools::GetDefaultInputDevice(AudioDeviceID* device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal);
    uint32_t size = sizeof(AudioDeviceID);
    return AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                      device);
}

OSStatus CAudioDeviceTools::GetName(char* text, size_t capacity, AudioDeviceID device) {
    return audio_device_tools_detail::ReadString(text, capacity, device, kAudioObjectPropertyName);
}

OSStatus CAudioDeviceTools::GetModelUID(char* text, size_t capacity, AudioDeviceID device) {
    return audio_device_tools_detail::ReadString(text, capacity, device,
                                                 kAudioDevicePropertyModelUID);
}

// Unlike ReadString, this does not release the string: the reference obtained from CoreAudio
// passes on to the caller.
CFStringRef CAudioDeviceTools::GetModelUIDString(AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyModelUID, kAudioObjectPropertyScopeGlobal);
    CFStringRef string = nullptr;
    uint32_t size = sizeof(string);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &string) != 0)
        return nullptr;
    return string;
}

// Adds up the channels of all streams in one scope. A failed or too short reply counts as 0
// channels, and the total is both returned and, when count is not null, stored there.
uint64_t CAudioDeviceTools::CountChannels(AudioDeviceID device, bool input, uint64_t* count) {
    uint64_t total = 0;
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyStreamConfiguration, audio_device_tools_detail::InOut(input));
    uint32_t size = 0;
    // The reply must at least reach the first buffer entry; otherwise the unsigned subtraction
    // further down would wrap to a huge value.
    if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) == 0 &&
        size >= offsetof(AudioBufferList, mBuffers)) {
        // Storage is made of 64-bit words because AudioBuffer contains a pointer and needs that
        // alignment. The byte size is rounded up: 24 bytes take 3 words, 28 would take 4.
        std::vector<uint64_t> storage((size + 7) / 8, 0);
        auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
        if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, list) == 0 &&
            size >= offsetof(AudioBufferList, mBuffers)) {
            // The loop is bounded by both the declared buffer count and the entries that fit in
            // the bytes received. Two streams of 2 and 6 channels give 8 + 2 * 16 = 40 bytes, so
            // fit is 2 and the total is 8.
            const size_t fit = (size - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer);
            const size_t buffers = list->mNumberBuffers < fit ? list->mNumberBuffers : fit;
            for (size_t i = 0; i < buffers; ++i)
                total += list->mBuffers[i].mNumberChannels;
        }
    }
    if (count != nullptr)
        *count = total;
    return total;
}

CAudioDeviceTools::EDeviceDirection CAudioDeviceTools::GetDeviceDirection(AudioDeviceID device) {
    const uint64_t out = CountChannels(device, false, nullptr);
    const uint64_t in = CountChannels(device, true, nullptr);
    // The bits line up with EDeviceDirection: input channels set 1 and output channels set 2, so a
    // device with both gives 3 and one with neither gives 0.
    return EDeviceDirection((in > 0 ? 1u : 0u) | (out > 0 ? 2u : 0u));
}

// Only the size of the active sub-device list is queried. A device without that property yields
// false together with the error status, while an empty list yields false with status 0.
OSStatus CAudioDeviceTools::IsAggregate(bool* flag, AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioAggregateDevicePropertyActiveSubDeviceList, kAudioObjectPropertyScopeGlobal);
    uint32_t size = 0;
    const OSStatus status = AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size);
    if (flag != nullptr)
        *flag = status == 0 && size > 0;
    return status;
}

bool CAudioDeviceTools::AJackIsConnected(bool* /*flag*/, AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyJackIsConnected, kAudioObjectPropertyScopeOutput);
    uint32_t value = 0;
    uint32_t size = sizeof(value);
    // A failed query and an unplugged jack both give false, so the caller cannot tell them apart.
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value) != 0)
        return false;
    return value != 0;
}

OSStatus CAudioDeviceTools::SetChannelLayout(EChannelLayout /*kind*/, AudioDeviceID device) {
    // AudioChannelLayout declares room for just one description, so the eight-entry record is
    // built in a raw byte array, aligned for the struct that is laid over it.
    alignas(AudioChannelLayout) unsigned char record[kLayoutSize] = {};
    auto* layout = reinterpret_cast<AudioChannelLayout*>(record);
    // This tag makes CoreAudio take the layout from the descriptions, which leaves the bitmap
    // unused.
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout->mChannelBitmap = 0;
    layout->mNumberChannelDescriptions = 8;
    for (uint32_t i = 0; i < 8; ++i) {
        AudioChannelDescription description{};
        description.mChannelLabel = kLayoutLabels[i];
        // Descriptions follow the 12-byte header at 20-byte steps: the first starts at byte 12,
        // the last at 12 + 20 * 7 = 152 and ends at 172, exactly kLayoutSize. Flags and
        // coordinates stay zero from the initializer.
        std::memcpy(record + 12 + 20 * i, &description, sizeof(description));
    }
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyPreferredChannelLayout, kAudioObjectPropertyScopeOutput);
    return AudioObjectSetPropertyData(device, &address, 0, nullptr, kLayoutSize, record);
}

// The channel number becomes the property element, so each channel has its own volume. The scalar
// scale runs from 0.0 to 1.0 and no clamping is done here.
OSStatus CAudioDeviceTools::SetVolume(float volume, uint32_t channel, AudioDeviceID device,
                                      bool input) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyVolumeScalar, audio_device_tools_detail::InOut(input), channel);
    return AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(volume), &volume);
}

OSStatus CAudioDeviceTools::SetMasterVolume(float volume, AudioDeviceID device, bool input) {
    // Element 0 is the master control. A device that offers only per-channel volumes answers with
    // an error, which is returned as it is.
    return SetVolume(volume, 0, device, input);
}

OSStatus CAudioDeviceTools::GetVolume(float* volume, uint32_t channel, AudioDeviceID device,
                                      bool input) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyVolumeScalar, audio_device_tools_detail::InOut(input), channel);
    // Reading into a local keeps a failed call from leaving a stale value with the caller, and
    // lets volume be null.
    float value = 0.0f;
    uint32_t size = sizeof(value);
    const OSStatus status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value);
    if (volume != nullptr)
        *volume = status == 0 ? value : 0.0f;
    return status;
}

OSStatus CAudioDeviceTools::GetMasterVolume(float* volume, AudioDeviceID device, bool input) {
    return GetVolume(volume, 0, device, input);
}

OSStatus CAudioDeviceTools::SetMute(bool mute, AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
    // CoreAudio represents mute as a 32-bit integer, so a one-byte bool cannot be passed directly.
    const uint32_t value = mute ? 1 : 0;
    return AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(value), &value);
}

OSStatus CAudioDeviceTools::GetMute(bool* mute, AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
    uint32_t value = 0;
    uint32_t size = sizeof(value);
    const OSStatus status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value);
    if (mute != nullptr)
        *mute = status == 0 && value != 0;
    return status;
}

OSStatus CAudioDeviceTools::GetSampleRate(float* rate, AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal);
    // The nominal rate is a 64-bit float in CoreAudio and is narrowed only after the read; passing
    // the caller's float would give too small a destination.
    double value = 0.0;
    uint32_t size = sizeof(value);
    const OSStatus status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value);
    if (rate != nullptr)
        *rate = status == 0 ? float(value) : 0.0f;
    return status;
}

// Reads the current input-scope stream format, replaces only the rate and writes the whole record
// back, so the sample type and channel count stay as they were. When the read fails nothing is
// written.
OSStatus CAudioDeviceTools::SetSampleRate(float rate, AudioDeviceID device) {
    const AudioObjectPropertyAddress address = audio_device_tools_detail::Address(
        kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput);
    AudioStreamBasicDescription format{};
    uint32_t size = sizeof(format);
    const OSStatus read = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &format);
    if (read != 0)
        return read;
    format.mSampleRate = rate;
    return AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(format), &format);
}

AudioDeviceID CAudioDeviceTools::FindDevice(uint64_t vendorId, uint64_t productId) {
    CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
    if (matching == nullptr) {
        Common::Log(Common::eLogLevel_Trace, Common::kLogTag, "IOServiceMatching returned NULL");
        return 0;
    }
    // The matching values are 32-bit numbers, so only the low half of each id counts: 0x100002F70
    // would search for 0x2F70.
    const int32_t vendor = int32_t(uint32_t(vendorId));
    const int32_t product = int32_t(uint32_t(productId));
    CFNumberRef vendorNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &vendor);
    CFNumberRef productNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &product);
    CFStringRef vendorKey = CFStringCreateWithCString(nullptr, kUSBVendorID, kCFStringEncodingUTF8);
    CFStringRef productKey =
        CFStringCreateWithCString(nullptr, kUSBProductID, kCFStringEncodingUTF8);
    CFDictionarySetValue(matching, vendorKey, vendorNumber);
    CFDictionarySetValue(matching, productKey, productNumber);
    // The dictionary retains its keys and values, so the local references can be dropped at once.
    CFRelease(vendorKey);
    CFRelease(productKey);
    CFRelease(vendorNumber);
    CFRelease(productNumber);

    io_iterator_t iterator = IO_OBJECT_NULL;
    // This call consumes the reference to the matching dictionary even when it fails, so matching
    // must not be released on either path.
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator) !=
            kIOReturnSuccess ||
        iterator == IO_OBJECT_NULL) {
        Common::Log(Common::eLogLevel_Trace, Common::kLogTag,
                    "IOServiceGetMatchingServices returned NULL");
        return 0;
    }
    // One snapshot serves all USB matches, so every name is compared with the same set of devices.
    CAudioDeviceList snapshot;
    const std::vector<CAudioDeviceList::Device> devices = snapshot.GetList();
    AudioDeviceID found = 0;
    // Takes matching USB devices one by one until a name equals that of an audio device. Among
    // audio devices with equal names, the first in the system's order wins.
    while (found == 0) {
        io_object_t usb = IOIteratorNext(iterator);
        if (usb == IO_OBJECT_NULL)
            break;
        io_name_t name = {};
        if (IORegistryEntryGetName(usb, name) != kIOReturnSuccess)
            name[0] = 0;
        name[sizeof(name) - 1] = 0;
        for (const CAudioDeviceList::Device& device : devices) {
            if (std::strcmp(device.name, name) == 0) {
                found = device.id;
                // Leaves only the inner loop, so the USB object is still released before the outer
                // condition ends the search.
                break;
            }
        }
        IOObjectRelease(usb);
    }
    IOObjectRelease(iterator);
    return found;
}
