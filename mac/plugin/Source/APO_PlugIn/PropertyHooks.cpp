// The property hooks: the headset's output side is shown with four times its channels, formats
// written to it are divided by four, its preferred layout is the plug-in's own, and the
// nominal rate and per-IOProc stream usage are followed.
#include <algorithm>
#include <cstring>

#include "mac/coreaudiotools/AudioDeviceTools.h"
#include "mac/common/Log.h"
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"
#include "mac/plugin/Source/APO_PlugIn/TervelAudioPlugin.h"

namespace property_hooks_detail {

constexpr uint32_t kFormatSize = sizeof(AudioStreamBasicDescription);   // 40
constexpr uint32_t kRangedSize = sizeof(AudioStreamRangedDescription);  // 56
// A 12-byte header plus eight descriptions of 20 bytes.
constexpr uint32_t kLayoutSize = 172;

// The legacy calls of the CoreAudio library reach its public property functions: inside one,
// the object hooks pass through so that nothing is adjusted twice.
thread_local int t_legacyDepth = 0;

// A depth rather than a flag: a legacy call made inside another keeps the count above zero until
// the outermost scope ends, and the destructor lowers it on whatever path leaves the block.
struct LegacyScope {
    LegacyScope() { ++t_legacyDepth; }
    ~LegacyScope() { --t_legacyDepth; }
};

// Scales the fields that grow with the channel count and leaves the rate, frames per packet and
// bits per channel alone: 2 channels at 8 bytes a frame become 8 channels at 32.
void TimesFour(AudioStreamBasicDescription& f) {
    f.mBytesPerPacket *= 4;
    f.mBytesPerFrame *= 4;
    f.mChannelsPerFrame *= 4;
}

// The reverse of TimesFour, for a format the application writes back: 8 channels at 32 bytes a
// frame become 2 channels at 8.
void DividedByFour(AudioStreamBasicDescription& f) {
    f.mChannelsPerFrame /= 4;
    f.mBytesPerFrame /= 4;
    f.mBytesPerPacket /= 4;
}

// Limits the learnt count to the whole elements the reply holds, so the adjustment stays inside
// it. With 5 learnt and a 120-byte reply of 40-byte formats the answer is 3; a count of zero or
// less is taken as 1.
uint32_t ElementCount(int learnt, uint32_t size, uint32_t elementSize) {
    const uint32_t wanted = learnt <= 0 ? 1u : uint32_t(learnt);
    return std::min(wanted, size / elementSize);
}

// The stride is separate from the type because a ranged description starts with its plain format:
// stepping 56 bytes while editing the first 40 leaves the sample-rate range behind it untouched.
template <class T>
void AdjustArray(void* data, uint32_t count, uint32_t stride) {
    auto* bytes = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        T element;
        // Copying out and back avoids assuming that the caller's buffer is aligned for T.
        std::memcpy(&element, bytes + size_t(i) * stride, sizeof(element));
        TimesFour(element);
        std::memcpy(bytes + size_t(i) * stride, &element, sizeof(element));
    }
}

// Picks how many channels the reported layout describes: 2 in the Finder, otherwise the channel
// count of the last output queue, or 8 when no queue or plug-in object has set one. A queue of 6
// gives 6, one of 12 is cut to 8.
uint32_t LayoutCount() {
    TervelAudioPlugin* p = plugin.load();
    const int queue = p ? p->m_queueChannelNumber.load() : 0;
    const bool finder = BundleIdIs("com.apple.finder");
    uint32_t n = 8;
    if (queue != 0 && !finder) {
        n = uint32_t(std::max(queue, 0));
        Common::MacLog(Common::eMacLog_Info, NSSTR("set channel descritption: %i"), queue);
    } else if (finder) {
        n = 2;
    }
    return std::min(n, 8u);
}

// Only the input scope counts as input, so the global and output scopes both get the output-side
// adjustments.
bool IsInputScope(const AudioObjectPropertyAddress* address) {
    return address->mScope == kAudioObjectPropertyScopeInput;
}

}  // namespace property_hooks_detail

using namespace property_hooks_detail;

// Writes the layout as raw bytes: tag, channel bitmap and description count in the first 12, then
// one 20-byte description per channel. Labels come from the default table, not from the mapping a
// write may have stored in g_ChannelMap.
void BuildChannelLayout(uint8_t (&layout)[172], uint32_t count) {
    // Clearing first leaves the flags and coordinates of the descriptions, and the unused ones
    // past `count`, at zero.
    std::memset(layout, 0, sizeof(layout));
    count = std::min(count, 8u);
    const uint32_t header[3] = {kAudioChannelLayoutTag_UseChannelDescriptions, 0, count};
    std::memcpy(layout, header, sizeof(header));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t label = CChannelMap::kDefaultLabels[i];
        // The label is the first word of its description; for i = 2 it lands at byte 52.
        std::memcpy(layout + 12 + 20 * i, &label, sizeof(label));
    }
}

// Edits the reply in place. `size` bounds the cases that scale what CoreAudio wrote; `capacity`
// bounds the layout, which is built here and may be longer than CoreAudio's own reply.
void HookGetProperty(uint32_t selector, void* data, uint32_t size, uint32_t capacity) {
    if (data == nullptr)
        return;
    switch (selector) {
        // This size is in bytes, so it grows with the channels while the frame count stays: 4096
        // bytes, 512 frames of 2 float channels, become 16384 for 8 channels.
        case kAudioDevicePropertyBufferSize:
            if (size >= 4) {
                uint32_t v;
                std::memcpy(&v, data, 4);
                v *= 4;
                std::memcpy(data, &v, 4);
            }
            break;
        case kAudioDevicePropertyBufferSizeRange:
            if (size >= sizeof(AudioValueRange)) {
                AudioValueRange r;
                std::memcpy(&r, data, sizeof(r));
                // Only the upper limit is scaled; the minimum stays as the device reported it.
                r.mMaximum *= 4.0;
                std::memcpy(data, &r, sizeof(r));
            }
            break;
        case kAudioDevicePropertyStreamConfiguration:
            if (size >= offsetof(AudioBufferList, mBuffers)) {
                auto* list = static_cast<AudioBufferList*>(data);
                // Counts the whole buffer records behind the list header. On a 64-bit build the
                // header takes 8 bytes and a record 16, so a 40-byte reply holds 2; the smaller of
                // this and the list's own count is used.
                const uint32_t fit =
                    (size - uint32_t(offsetof(AudioBufferList, mBuffers))) / sizeof(AudioBuffer);
                const uint32_t n = std::min(list->mNumberBuffers, fit);
                for (uint32_t i = 0; i < n; ++i) {
                    list->mBuffers[i].mNumberChannels *= 4;
                    list->mBuffers[i].mDataByteSize *= 4;
                }
            }
            break;
        case kAudioStreamPropertyPhysicalFormat:
        case kAudioDevicePropertyStreamFormat:
            // A reply shorter than one format gives a count of 0 and is left unchanged.
            AdjustArray<AudioStreamBasicDescription>(data, size >= kFormatSize ? 1 : 0,
                                                     kFormatSize);
            break;
        // The four list cases take their count from the size query that HookGetPropertyInfo saw
        // for the same selector, limited to what this reply holds.
        case kAudioStreamPropertyPhysicalFormats:
            AdjustArray<AudioStreamBasicDescription>(data, ElementCount(pftdies, size, kFormatSize),
                                                     kFormatSize);
            break;
        case kAudioDevicePropertyStreamFormats:
            AdjustArray<AudioStreamBasicDescription>(data, ElementCount(sfmdies, size, kFormatSize),
                                                     kFormatSize);
            break;
        case kAudioStreamPropertyAvailablePhysicalFormats:
            AdjustArray<AudioStreamBasicDescription>(data, ElementCount(pfta, size, kRangedSize),
                                                     kRangedSize);
            break;
        case kAudioStreamPropertyAvailableVirtualFormats:
            AdjustArray<AudioStreamBasicDescription>(data, ElementCount(sfma, size, kRangedSize),
                                                     kRangedSize);
            break;
        case kAudioDevicePropertyPreferredChannelLayout: {
            uint8_t layout[172];
            // No more descriptions than the caller's buffer holds.
            uint32_t count = LayoutCount();
            // A 100-byte buffer has room for (100 - 12) / 20 = 4 descriptions. Below 12 bytes the
            // count is 0 and only the part of the header that fits is copied.
            if (capacity < kLayoutSize)
                count = std::min(count, capacity >= 12 ? (capacity - 12) / 20 : 0u);
            BuildChannelLayout(layout, count);
            std::memcpy(data, layout, std::min(capacity, kLayoutSize));
            break;
        }
        default:
            break;
    }
}

// Runs after a successful size query. For the format lists it only remembers the element count for
// the later read, 120 bytes of plain formats giving 3; for the preferred layout it replaces the
// size with the one the plug-in reports.
void HookGetPropertyInfo(uint32_t selector, uint32_t* size) {
    if (size == nullptr)
        return;
    switch (selector) {
        case kAudioStreamPropertyPhysicalFormats:
            pftdies = int(*size / kFormatSize);
            break;
        case kAudioDevicePropertyStreamFormats:
            sfmdies = int(*size / kFormatSize);
            break;
        case kAudioStreamPropertyAvailablePhysicalFormats:
            pfta = int(*size / kRangedSize);
            break;
        case kAudioStreamPropertyAvailableVirtualFormats:
            sfma = int(*size / kRangedSize);
            break;
        case kAudioDevicePropertyPreferredChannelLayout:
            *size = kLayoutSize;
            Common::MacLog(Common::eMacLog_Info, NSSTR("srnd"));
            break;
        default:
            break;
    }
}

// The returned pointer is either the caller's `data` or the storage of `copy`, so `copy` must stay
// alive and unchanged until the CoreAudio call that receives the pointer has returned.
const void* HookSetProperty(uint32_t selector, const void* data, uint32_t size, bool isInput,
                            uint32_t object, std::vector<uint8_t>& copy) {
    if (data == nullptr)
        return data;
    switch (selector) {
        case kAudioDevicePropertyIOProcStreamUsage: {
            // The IOProc, the stream count, then one word per stream: a record without a first
            // word changes nothing.
            AudioHardwareIOProcStreamUsage usage;
            // The structure is declared with one stream word, so this size check also covers the
            // read of mStreamIsOn[0] below.
            if (size < sizeof(usage))
                break;
            std::memcpy(&usage, data, sizeof(usage));
            if (usage.mNumberStreams < 1)
                break;
            // The record is looked up by IOProc and device together. Without a plug-in object or a
            // matching record no flag changes, and the write still goes on to CoreAudio.
            TervelAudioPlugin* p = plugin.load();
            CIOProcData* w = p ? p->m_pIOProcDataCollection->GetIOProcData(
                                     reinterpret_cast<AudioDeviceIOProcID>(usage.mIOProc), object)
                               : nullptr;
            // The first stream's word alone decides whether this direction of the IOProc is on;
            // words for further streams are not looked at.
            if (w != nullptr) {
                if (isInput)
                    w->m_bInputOn = usage.mStreamIsOn[0] != 0;
                else
                    w->m_bOutputOn = usage.mStreamIsOn[0] != 0;
            }
            break;
        }
        case kAudioDevicePropertyPreferredChannelLayout: {
            if (size < 12)
                break;
            // The description count is the third word of the header, after the tag and the bitmap.
            uint32_t described;
            std::memcpy(&described, static_cast<const uint8_t*>(data) + 8, 4);
            // No more than the map holds and the caller wrote.
            const uint32_t n = std::min({described, CChannelMap::kCount, (size - 12) / 20});
            // Takes the labels the application wrote into the plug-in's channel map, at the same
            // 12 + 20 * i offsets that BuildChannelLayout writes. The layout itself is passed on
            // as it came.
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t label;
                std::memcpy(&label, static_cast<const uint8_t*>(data) + 12 + 20 * i, 4);
                Common::MacLog(Common::eMacLog_Info, NSSTR("%i ->     %i"), int(i), int(label));
                g_ChannelMap[i] = label;
            }
            // Saved once after the loop, so the stored mapping has the whole set of new labels.
            g_ChannelMap.SaveMapping();
            break;
        }
        case kAudioStreamPropertyPhysicalFormat:
        case kAudioDevicePropertyStreamFormat:
        case kAudioStreamPropertyPhysicalFormats:
        case kAudioDevicePropertyStreamFormats: {
            // Input formats are not multiplied when read, so they must not be divided when
            // written.
            if (isInput || size < kFormatSize)
                break;
            // The division is made on a copy: the caller's record stays as written.
            copy.assign(static_cast<const uint8_t*>(data),
                        static_cast<const uint8_t*>(data) + size);
            // Only the first format in the buffer is divided; bytes after it are passed on as
            // copied, and the size given to CoreAudio does not change.
            AudioStreamBasicDescription f;
            std::memcpy(&f, copy.data(), sizeof(f));
            DividedByFour(f);
            std::memcpy(copy.data(), &f, sizeof(f));
            return copy.data();
        }
        default:
            break;
    }
    return data;
}

namespace property_hooks_detail {

// The nominal rate follows a write that the device took.
void FollowRate(uint32_t selector, OSStatus result, uint32_t size, const void* data) {
    // A refused write leaves the known rate alone, as does a value too short to hold a double.
    if (result != 0 || selector != kAudioDevicePropertyNominalSampleRate || data == nullptr ||
        size < sizeof(double))
        return;
    double rate;
    std::memcpy(&rate, data, sizeof(rate));
    g_fsampleRate = float(rate);
}

}  // namespace property_hooks_detail

// Lets CoreAudio answer first and then scales the reply for the headset's device or streams. The
// preferred layout is the exception: it is answered here without asking the device.
OSStatus _new_AudioObjectGetPropertyData(AudioObjectID object,
                                         const AudioObjectPropertyAddress* address,
                                         uint32_t qualifierSize, const void* qualifier,
                                         uint32_t* ioSize, void* data) {
    // Inside a legacy call the outer hook adjusts the final reply; scaling here as well would turn
    // 2 channels into 32 instead of 8.
    if (t_legacyDepth > 0 || address == nullptr)
        return _old_AudioObjectGetPropertyData(object, address, qualifierSize, qualifier, ioSize,
                                               data);
    const bool device = g_TargetDevices.TestDevice(object);
    // The stream test is skipped once the object is known to be the device.
    const bool stream = !device && g_TargetDevices.TestStream(object);
    const bool output = !IsInputScope(address);
    if (device && output && address->mSelector == kAudioDevicePropertyPreferredChannelLayout) {
        if (ioSize == nullptr || data == nullptr)
            return kAudioHardwareBadPropertySizeError;
        // CoreAudio has not been called, so *ioSize still holds the caller's capacity and serves
        // as both bounds. It is lowered to the bytes really written only afterwards.
        HookGetProperty(address->mSelector, data, *ioSize, *ioSize);
        *ioSize = std::min(*ioSize, kLayoutSize);
        return 0;
    }
    // Must be read before the call, which overwrites *ioSize with the reply's size.
    const uint32_t capacity = ioSize ? *ioSize : 0;
    const OSStatus result =
        _old_AudioObjectGetPropertyData(object, address, qualifierSize, qualifier, ioSize, data);
    if (result == 0 && (device || stream) && output && ioSize != nullptr)
        HookGetProperty(address->mSelector, data, *ioSize, capacity);
    return result;
}

// The counts learnt here are what a later read of the same list uses, which fits the usual order
// of asking for the size, allocating and then reading.
OSStatus _new_AudioObjectGetPropertyDataSize(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             uint32_t qualifierSize, const void* qualifier,
                                             uint32_t* outSize) {
    const OSStatus result =
        _old_AudioObjectGetPropertyDataSize(object, address, qualifierSize, qualifier, outSize);
    if (t_legacyDepth > 0 || address == nullptr || result != 0 || IsInputScope(address))
        return result;
    if (g_TargetDevices.TestDevice(object) || g_TargetDevices.TestStream(object))
        HookGetPropertyInfo(address->mSelector, outSize);
    return result;
}

// The legacy form of the property read. The unpatched function runs inside a LegacyScope, so if it
// reaches the object hooks on this thread they pass its reply through, and the adjustment happens
// once, below.
OSStatus _new_AudioDeviceGetProperty(AudioDeviceID device, uint32_t channel, Boolean isInput,
                                     AudioDevicePropertyID property, uint32_t* ioSize, void* data) {
    const uint32_t capacity = ioSize ? *ioSize : 0;
    OSStatus result;
    {
        LegacyScope scope;
        result = _old_AudioDeviceGetProperty(device, channel, isInput, property, ioSize, data);
    }
    // The scope has closed by now, so a depth of zero means this is the outermost legacy call; a
    // nested one leaves the adjustment to its caller.
    if (t_legacyDepth == 0 && !isInput && ioSize != nullptr && g_TargetDevices.TestDevice(device)) {
        // The layout is built whatever the unpatched call returned, so a device without one still
        // gets an answer. `capacity` is used because the call may have changed *ioSize.
        if (property == kAudioDevicePropertyPreferredChannelLayout && data != nullptr) {
            HookGetProperty(property, data, capacity, capacity);
            *ioSize = std::min(capacity, kLayoutSize);
            return 0;
        }
        if (result == 0)
            HookGetProperty(property, data, *ioSize, capacity);
    }
    return result;
}

// Same order as the legacy read: the call runs in its own scope, which closes before the depth
// test. Only a successful query for the output side is adjusted or learnt from.
OSStatus _new_AudioDeviceGetPropertyInfo(AudioDeviceID device, uint32_t channel, Boolean isInput,
                                         AudioDevicePropertyID property, uint32_t* outSize,
                                         Boolean* outWritable) {
    OSStatus result;
    {
        LegacyScope scope;
        result = _old_AudioDeviceGetPropertyInfo(device, channel, isInput, property, outSize,
                                                 outWritable);
    }
    if (t_legacyDepth == 0 && result == 0 && !isInput && g_TargetDevices.TestDevice(device))
        HookGetPropertyInfo(property, outSize);
    return result;
}

// This call has no direction argument, so the target-stream test alone decides whether the reply
// is scaled.
OSStatus _new_AudioStreamGetProperty(AudioStreamID stream, uint32_t channel,
                                     AudioDevicePropertyID property, uint32_t* ioSize, void* data) {
    const uint32_t capacity = ioSize ? *ioSize : 0;
    OSStatus result;
    {
        LegacyScope scope;
        result = _old_AudioStreamGetProperty(stream, channel, property, ioSize, data);
    }
    if (t_legacyDepth == 0 && result == 0 && ioSize != nullptr &&
        g_TargetDevices.TestStream(stream))
        HookGetProperty(property, data, *ioSize, capacity);
    return result;
}

// Changes the data before the write and follows the rate after it, because the rate may only
// change once the device has accepted it.
OSStatus _new_AudioObjectSetPropertyData(AudioObjectID object,
                                         const AudioObjectPropertyAddress* address,
                                         uint32_t qualifierSize, const void* qualifier,
                                         uint32_t size, const void* data) {
    if (t_legacyDepth > 0 || address == nullptr)
        return _old_AudioObjectSetPropertyData(object, address, qualifierSize, qualifier, size,
                                               data);
    // Declared here so that it outlives the call below, which may be reading from it through
    // `passOn`.
    std::vector<uint8_t> copy;
    const void* passOn = data;
    const bool headset = g_TargetDevices.TestDevice(object) || g_TargetDevices.TestStream(object);
    if (headset)
        passOn =
            HookSetProperty(address->mSelector, data, size, IsInputScope(address), object, copy);
    const OSStatus result =
        _old_AudioObjectSetPropertyData(object, address, qualifierSize, qualifier, size, passOn);
    // Reads the caller's own data, which is still as written.
    if (headset)
        FollowRate(address->mSelector, result, size, data);
    return result;
}

// The write is adjusted before the scope opens. Any object write the legacy function then makes on
// this thread passes through, so a format is not divided a second time, which would turn 8
// channels into 0.
OSStatus _new_AudioDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp* when,
                                     uint32_t channel, Boolean isInput,
                                     AudioDevicePropertyID property, uint32_t size,
                                     const void* data) {
    std::vector<uint8_t> copy;
    const void* passOn = data;
    // Kept in a variable because the same decision governs both the change before the call and the
    // rate after it.
    const bool headset = t_legacyDepth == 0 && g_TargetDevices.TestDevice(device);
    if (headset)
        passOn = HookSetProperty(property, data, size, isInput, device, copy);
    OSStatus result;
    {
        LegacyScope scope;
        result =
            _old_AudioDeviceSetProperty(device, when, channel, isInput, property, size, passOn);
    }
    if (headset)
        FollowRate(property, result, size, data);
    return result;
}

// With no direction argument the write is handled as output, so formats are divided. The nominal
// rate is not followed here, unlike in the device and object hooks.
OSStatus _new_AudioStreamSetProperty(AudioStreamID stream, const AudioTimeStamp* when,
                                     uint32_t channel, AudioDevicePropertyID property,
                                     uint32_t size, const void* data) {
    std::vector<uint8_t> copy;
    const void* passOn = data;
    if (t_legacyDepth == 0 && g_TargetDevices.TestStream(stream))
        passOn = HookSetProperty(property, data, size, false, stream, copy);
    // Opened after the depth test above, which would otherwise see its own scope and skip the
    // adjustment; it stays open until the call has returned.
    LegacyScope scope;
    return _old_AudioStreamSetProperty(stream, when, channel, property, size, passOn);
}

// Only observes: it stores the queue's channel count for LayoutCount and passes the arguments on
// unchanged. The count is stored before the queue exists, so layout queries made during its
// creation already see it.
OSStatus _new_AudioQueueNewOutput(const AudioStreamBasicDescription* format,
                                  AudioQueueOutputCallback callback, void* userData,
                                  CFRunLoopRef runLoop, CFStringRef runLoopMode, uint32_t flags,
                                  AudioQueueRef* outQueue) {
    Common::MacLog(Common::eMacLog_Info, NSSTR("_new_AudioQueueNewOutput"));
    if (format != nullptr) {
        // Without a plug-in object the count is dropped, and the layout keeps its default of 8
        // channels, or 2 in the Finder.
        if (TervelAudioPlugin* p = plugin.load())
            p->m_queueChannelNumber = int(format->mChannelsPerFrame);
    }
    return _old_AudioQueueNewOutput(format, callback, userData, runLoop, runLoopMode, flags,
                                    outQueue);
}
