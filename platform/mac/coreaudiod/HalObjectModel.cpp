/*
 * Holds the table of audio devices with their streams and answers property requests on them by
 * object id. Reads go through HalReader, which picks the system, device or stream function and
 * returns a HalValue of plain bytes; the existence, size and data calls build on it. A write first
 * passes IsPropertySettable, which itself asks HasProperty, so the code that stores a value can
 * rely on the address being valid. Changes go out through m_changeSink, and volume and mute also
 * through m_controlSink, both called in the middle of the operation. Nothing here takes a lock, so
 * callers have to keep calls apart.
 */
#include "HalObjectModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace CoreAudioServer {

namespace {

// Decides how GetPropertyData treats a short buffer: Whole and String must fit completely, Array
// is cut to whole elements. String also means that the bytes are only a placeholder until the
// reference is created.
enum class HalValueKind { Whole, Array, String };

// The result of any property read. When status is not kAudioHardwareNoError the other fields carry
// nothing.
struct HalValue {
    OSStatus status = kAudioHardwareNoError;
    HalValueKind kind = HalValueKind::Whole;
    uint32_t elementSize = 0;  // Array: the size of one element
    std::vector<uint8_t> bytes;
    std::string text;  // String
};

HalValue HalFail(OSStatus status) {
    HalValue value;
    value.status = status;
    return value;
}

// Copies the object's memory as it is, so T must be trivially copyable. No alignment is added
// between items; a structure with padding needs its padding appended by hand.
template <typename T>
void HalAppend(std::vector<uint8_t>& bytes, const T& item) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &item, sizeof(T));
}

template <typename T>
HalValue HalWhole(const T& item) {
    HalValue value;
    HalAppend(value.bytes, item);
    return value;
}

template <typename T>
HalValue HalArray(const std::vector<T>& items) {
    HalValue value;
    value.kind = HalValueKind::Array;
    // Set even when the list is empty, because GetPropertyData divides by it.
    value.elementSize = sizeof(T);
    for (const T& item : items)
        HalAppend(value.bytes, item);
    return value;
}

// Only the text is kept here. The bytes are sized like a CFStringRef so that a size query gets the
// right answer without creating a reference that somebody would have to release.
HalValue HalString(const std::string& text) {
    HalValue value;
    value.kind = HalValueKind::String;
    value.text = text;
    value.bytes.resize(sizeof(CFStringRef));
    return value;
}

// True for the two real sides of a device. Volume, mute and the stream layout exist per side, so
// the global scope is not enough to address them.
bool HalIsInOut(AudioObjectPropertyScope scope) {
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

bool HalIsKnownScope(AudioObjectPropertyScope scope) {
    return HalIsInOut(scope) || scope == kAudioObjectPropertyScopeGlobal;
}

// Interleaved 32-bit float, with one frame to a packet: two channels give 8 bytes for both the
// frame and the packet.
AudioStreamBasicDescription HalVirtualFormat(double rate, uint32_t channels) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    format.mBytesPerPacket = 4 * channels;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4 * channels;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

AudioStreamBasicDescription HalPhysicalFormat(double rate, uint32_t channels, uint32_t bits) {
    AudioStreamBasicDescription format{};
    // Rounds up to whole bytes: 24 bits take 3, so a packed stereo frame is 6 bytes long.
    const uint32_t bytes = (bits + 7) / 8;
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = bytes * channels;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = bytes * channels;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = bits;
    return format;
}

// Leaves out the sample rate on purpose; the caller checks that against the device's list of
// rates.
bool HalSameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    return a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

uint32_t HalScopeChannels(const CHalObjectModel::Scope& scope) {
    return scope.config.channels;
}

}  // namespace

// Linear in dB and not in amplitude. With limits of -10240 and 0, a scalar of 0.5 gives -10240 +
// 0.5 * 10240 = -5120, which is -20 dB. A scalar of 0 gives the lower limit, not silence.
int16_t HalScalarToDb256(float scalar, int16_t minDb256, int16_t maxDb256) {
    // Written as a negated comparison so that NaN, for which any comparison is false, also becomes
    // 0.
    if (!(scalar >= 0.0f))
        scalar = 0.0f;
    if (scalar > 1.0f)
        scalar = 1.0f;
    const double db = double(minDb256) + double(scalar) * (double(maxDb256) - double(minDb256));
    // The clamped scalar keeps the result between the two limits, so it fits in 16 bits.
    return int16_t(std::lround(db));
}

// ---------------------------------------------------------------------------------------------
// Devices

AudioObjectID CHalObjectModel::AddDevice(const HalDeviceConfig& config) {
    // The whole configuration is checked before an id is taken or anything is stored, so a
    // refusal, answered with 0, leaves the model as it was. A device needs at least one rate and
    // channels on at least one side.
    if (config.rates.empty() || (config.input.channels == 0 && config.output.channels == 0))
        return 0;
    for (double rate : config.rates) {
        // The negated form refuses NaN along with zero, negative and too high rates.
        if (!(rate > 0.0 && rate <= 768000.0))
            return 0;
    }
    if (config.physicalBits != 16 && config.physicalBits != 24 && config.physicalBits != 32)
        return 0;
    for (const HalScopeConfig* scope : {&config.input, &config.output}) {
        if (scope->channels > kMaxChannelsPerScope)
            return 0;
        // Channels must divide evenly over the streams: 6 channels on 2 streams give 3 each, while
        // 5 on 2 are refused. Later code relies on this when it divides channels by streams.
        if (scope->channels != 0 && (scope->streams == 0 || scope->streams > kMaxStreamsPerScope ||
                                     scope->channels % scope->streams != 0))
            return 0;
        // The limits count only where there is a volume control, and then they must span a real
        // range.
        if (scope->minDb256 >= scope->maxDb256 && (scope->hasVolume))
            return 0;
    }
    // Device and stream ids come from one counter that only moves forward, so a removed id is not
    // given to a later object.
    const AudioObjectID id = m_nextId++;
    Device device;
    device.config = config;
    // The first rate listed is the one the device starts with, so the order of the list matters.
    device.rate = config.rates.front();
    // Input goes first, which fixes the order of the stream ids: a device with id 10 and one
    // stream a side gets 11 for input and 12 for output.
    for (bool input : {true, false}) {
        Scope& scope = input ? device.input : device.output;
        scope.config = input ? config.input : config.output;
        if (scope.config.channels == 0)
            continue;
        const uint32_t perStream = scope.config.channels / scope.config.streams;
        for (uint32_t s = 0; s < scope.config.streams; ++s) {
            const AudioObjectID streamId = m_nextId++;
            scope.streams.push_back(streamId);
            m_streams[streamId] = Stream{id, input, perStream};
        }
        // Element 0 is the whole side and elements 1 to n are its channels, hence one more entry
        // than channels. All start at 1.0, the top of the range. Without a volume control the
        // vector stays empty, which makes each volume element read as unknown.
        if (scope.config.hasVolume)
            scope.volume.assign(scope.config.channels + 1, 1.0f);
        // The default layout labels the channels 1, 2 and so on in order.
        for (uint32_t c = 0; c < scope.config.channels; ++c)
            scope.layout.push_back(c + 1);
    }
    // A device of the same model and name that was removed earlier gets its volume and mute back.
    // This replaces the 1.0 values set above, so it must follow the loop.
    if (auto kept = m_remembered.find(ControlsKey(config)); kept != m_remembered.end()) {
        const RememberedControls& r = kept->second;
        // Only what still fits: a device whose channels changed starts fresh.
        if (r.inputVolume.size() == device.input.volume.size() &&
            r.outputVolume.size() == device.output.volume.size()) {
            device.input.volume = r.inputVolume;
            device.output.volume = r.outputVolume;
            // Mute has no size to compare, so it is taken over only if this side has a mute
            // control now.
            device.input.mute = device.input.config.hasMute ? r.inputMute : 0;
            device.output.mute = device.output.config.hasMute ? r.outputMute : 0;
            // Marks the device for SendRestoredControls; nothing is sent to the hardware from
            // here.
            m_restored[id] = true;
        }
    }
    // The device has to be in both the map and the order list before ChooseDefaults runs, since
    // that walks the list and looks each id up in the map.
    m_devices[id] = std::move(device);
    m_order.push_back(id);
    ChooseDefaults();
    // Reported last, so that a sink which reads the model back finds the new device complete.
    Changed(kAudioObjectSystemObject, kAudioHardwarePropertyDevices,
            kAudioObjectPropertyScopeGlobal, 0);
    return id;
}

// Answers false for an unknown id and changes nothing in that case.
bool CHalObjectModel::RemoveDevice(AudioObjectID id) {
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return false;
    // The streams go together with their device. A stream left behind would make HalReader look up
    // a device that no longer exists.
    for (const Scope* scope : {&it->second.input, &it->second.output}) {
        for (AudioObjectID stream : scope->streams)
            m_streams.erase(stream);
    }
    const Device& gone = it->second;
    // Must happen before the erase below, because the reference points into the map entry.
    // Removing a second device with the same key replaces the record of the first.
    m_remembered[ControlsKey(gone.config)] = RememberedControls{
        gone.input.volume, gone.output.volume, gone.input.mute, gone.output.mute};
    m_restored.erase(id);
    m_devices.erase(it);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
    // The slots are cleared before ChooseDefaults, which fills only those that are 0 and would
    // otherwise keep the dead id.
    if (m_defaultOutput == id)
        m_defaultOutput = 0;
    if (m_defaultInput == id)
        m_defaultInput = 0;
    ChooseDefaults();
    Changed(kAudioObjectSystemObject, kAudioHardwarePropertyDevices,
            kAudioObjectPropertyScopeGlobal, 0);
    return true;
}

// Model and name together, parted by a newline. RenameDevice changes the name in the
// configuration, so a renamed device is remembered under its new name.
std::string CHalObjectModel::ControlsKey(const HalDeviceConfig& config) {
    return config.modelUid + '\n' + config.name;
}

// Sends the present volume and mute values of a device whose controls were restored when it was
// added, and answers whether it is such a device. The mark stays until the device is removed, so a
// second call sends them again. Without a sink the answer is still true.
bool CHalObjectModel::SendRestoredControls(AudioObjectID id) {
    auto it = m_devices.find(id);
    if (it == m_devices.end() || m_restored.count(id) == 0)
        return false;
    if (!m_controlSink)
        return true;
    for (bool input : {false, true}) {
        const Scope& scope = input ? it->second.input : it->second.output;
        const AudioObjectPropertyScope which =
            input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
        // Starts at element 0 and covers each channel after it. The loop does nothing for a side
        // without a volume control, whose vector is empty.
        for (uint32_t e = 0; e < scope.volume.size(); ++e)
            m_controlSink(
                id, which, e, kAudioDevicePropertyVolumeScalar,
                HalScalarToDb256(scope.volume[e], scope.config.minDb256, scope.config.maxDb256));
        if (scope.config.hasMute)
            m_controlSink(id, which, 0, kAudioDevicePropertyMute, int32_t(scope.mute));
    }
    return true;
}

bool CHalObjectModel::RenameDevice(AudioObjectID id, const std::string& name) {
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return false;
    it->second.config.name = name;
    // Sent on each successful call, even if the name is the same as before.
    Changed(id, kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0);
    return true;
}

// Moves a default to this device for the directions asked for. A side without channels, a device
// that is already the default and an unknown id are all passed over without a notification.
void CHalObjectModel::PreferDefault(AudioObjectID id, bool output, bool input) {
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return;
    if (output && it->second.output.config.channels != 0 && m_defaultOutput != id) {
        m_defaultOutput = id;
        Changed(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
                kAudioObjectPropertyScopeGlobal, 0);
    }
    if (input && it->second.input.config.channels != 0 && m_defaultInput != id) {
        m_defaultInput = id;
        Changed(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                kAudioObjectPropertyScopeGlobal, 0);
    }
}

// Fills only empty slots, with the earliest added device that has channels on that side, so a
// default already chosen is left alone when more devices arrive. A slot stays 0 when no device
// fits.
void CHalObjectModel::ChooseDefaults() {
    for (AudioObjectID id : m_order) {
        const Device& device = m_devices.at(id);
        if (m_defaultOutput == 0 && device.output.config.channels != 0)
            m_defaultOutput = id;
        if (m_defaultInput == 0 && device.input.config.channels != 0)
            m_defaultInput = id;
    }
}

// Calls the sink directly, on the caller's thread and before the caller returns. The callers
// therefore update their own state first.
void CHalObjectModel::Changed(AudioObjectID object, AudioObjectPropertySelector selector,
                              AudioObjectPropertyScope scope, uint32_t element) {
    if (m_changeSink)
        m_changeSink(object, AudioObjectPropertyAddress{selector, scope, element});
}

// Registers the IOProc with all streams switched on. Both sides get an entry even if the device
// has no streams there, and the two maps are filled and emptied together, so looking in the output
// map alone is enough to detect a duplicate. Id 0 is refused.
bool CHalObjectModel::AddIOProc(AudioObjectID id, uint64_t procId) {
    auto it = m_devices.find(id);
    if (it == m_devices.end() || procId == 0 || it->second.outputUsage.count(procId) != 0)
        return false;
    it->second.inputUsage[procId].assign(it->second.input.streams.size(), 1);
    it->second.outputUsage[procId].assign(it->second.output.streams.size(), 1);
    return true;
}

bool CHalObjectModel::RemoveIOProc(AudioObjectID id, uint64_t procId) {
    auto it = m_devices.find(id);
    // The erase doubles as the check: it removes nothing, and the call fails, when the IOProc was
    // not registered on this device.
    if (it == m_devices.end() || it->second.outputUsage.erase(procId) == 0)
        return false;
    it->second.inputUsage.erase(procId);
    return true;
}

// The index is the stream's position within its side, not its object id. Streams are on unless
// switched off, so an unregistered IOProc or an index past the end answers true; only an unknown
// device answers false.
bool CHalObjectModel::StreamIsOn(AudioObjectID id, uint64_t procId, bool input,
                                 uint32_t index) const {
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return false;
    const auto& usage = input ? it->second.inputUsage : it->second.outputUsage;
    auto found = usage.find(procId);
    if (found == usage.end() || index >= found->second.size())
        return true;
    return found->second[index] != 0;
}

std::vector<AudioObjectID> CHalObjectModel::Devices() const {
    return m_order;
}

std::vector<AudioObjectID> CHalObjectModel::Streams(AudioObjectID id,
                                                    AudioObjectPropertyScope scope) const {
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return {};
    // The global scope passes both tests below and yields the input streams followed by the output
    // streams.
    std::vector<AudioObjectID> result;
    if (scope != kAudioObjectPropertyScopeOutput)
        result = it->second.input.streams;
    if (scope != kAudioObjectPropertyScopeInput)
        result.insert(result.end(), it->second.output.streams.begin(),
                      it->second.output.streams.end());
    return result;
}

// One entry per stream, in the order of the side's stream list, so the index matches the one
// StreamIsOn takes.
std::vector<uint32_t> CHalObjectModel::StreamChannels(AudioObjectID id, bool input) const {
    std::vector<uint32_t> channels;
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return channels;
    for (AudioObjectID stream : (input ? it->second.input : it->second.output).streams)
        channels.push_back(m_streams.at(stream).channels);
    return channels;
}

// Answers 0.0 for an unknown device, which cannot be mistaken for a rate because AddDevice takes
// only positive ones.
double CHalObjectModel::NominalRate(AudioObjectID id) const {
    auto it = m_devices.find(id);
    return it == m_devices.end() ? 0.0 : it->second.rate;
}

uint32_t CHalObjectModel::FrameSize(AudioObjectID id) const {
    auto it = m_devices.find(id);
    return it == m_devices.end() ? 0 : it->second.frameSize;
}

std::string CHalObjectModel::Name(AudioObjectID id) const {
    auto it = m_devices.find(id);
    return it == m_devices.end() ? std::string() : it->second.config.name;
}

// Mute is kept once per side, so the element is ignored for it; any other selector is treated as
// volume. An unknown device or element gives 0, which is also the valid value for 0 dB, so the
// caller has to know that the control exists.
int32_t CHalObjectModel::ControlValue(AudioObjectID id, bool input, uint32_t element,
                                      AudioObjectPropertySelector control) const {
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return 0;
    const Scope& scope = input ? it->second.input : it->second.output;
    if (control == kAudioDevicePropertyMute)
        return int32_t(scope.mute);
    if (element >= scope.volume.size())
        return 0;
    return HalScalarToDb256(scope.volume[element], scope.config.minDb256, scope.config.maxDb256);
}

// ---------------------------------------------------------------------------------------------
// Reading properties

namespace {

struct HalTarget {
    OSStatus status = kAudioHardwareNoError;
    const CHalObjectModel::Device* device = nullptr;
    const CHalObjectModel::Stream* stream = nullptr;
};

}  // namespace

// Any scope other than input picks the output side, the global scope included. Code for which the
// side matters must check the scope itself.
#define HAL_SCOPE_OF(device, scope) \
    ((scope) == kAudioObjectPropertyScopeInput ? (device).input : (device).output)

// The system object has only these three properties, all on element 0. A default reads as 0 while
// no device fills that role.
static HalValue HalReadSystem(const std::vector<AudioObjectID>& order, AudioObjectID defaultOutput,
                              AudioObjectID defaultInput,
                              const AudioObjectPropertyAddress& address) {
    if (!HalIsKnownScope(address.mScope) || address.mElement != 0)
        return HalFail(kAudioHardwareUnknownPropertyError);
    switch (address.mSelector) {
        case kAudioHardwarePropertyDevices:
            return HalArray(order);
        case kAudioHardwarePropertyDefaultOutputDevice:
            return HalWhole(defaultOutput);
        case kAudioHardwarePropertyDefaultInputDevice:
            return HalWhole(defaultInput);
        default:
            return HalFail(kAudioHardwareUnknownPropertyError);
    }
}

// One format per supported rate, in the order of the configuration.
static std::vector<AudioStreamBasicDescription> HalFormatList(const CHalObjectModel::Device& device,
                                                              uint32_t channels, bool physical) {
    std::vector<AudioStreamBasicDescription> formats;
    for (double rate : device.config.rates) {
        formats.push_back(physical ? HalPhysicalFormat(rate, channels, device.config.physicalBits)
                                   : HalVirtualFormat(rate, channels));
    }
    return formats;
}

// Rates are single values and not spans, so the lower and upper end of each range are the same.
static std::vector<AudioStreamRangedDescription> HalRangedList(
    const CHalObjectModel::Device& device, uint32_t channels, bool physical) {
    std::vector<AudioStreamRangedDescription> ranged;
    for (const AudioStreamBasicDescription& format : HalFormatList(device, channels, physical)) {
        ranged.push_back(
            AudioStreamRangedDescription{format, {format.mSampleRate, format.mSampleRate}});
    }
    return ranged;
}

// The format properties of one stream (of the device's first stream of a scope, on the device).
static HalValue HalReadFormat(const CHalObjectModel::Device& device, uint32_t channels,
                              AudioObjectPropertySelector selector) {
    switch (selector) {
        case kAudioStreamPropertyVirtualFormat:
            return HalWhole(HalVirtualFormat(device.rate, channels));
        case kAudioStreamPropertyPhysicalFormat:
            return HalWhole(HalPhysicalFormat(device.rate, channels, device.config.physicalBits));
        case kAudioDevicePropertyStreamFormats:
            return HalArray(HalFormatList(device, channels, false));
        case kAudioStreamPropertyPhysicalFormats:
            return HalArray(HalFormatList(device, channels, true));
        case kAudioStreamPropertyAvailableVirtualFormats:
            return HalArray(HalRangedList(device, channels, false));
        case kAudioStreamPropertyAvailablePhysicalFormats:
            return HalArray(HalRangedList(device, channels, true));
        default:
            return HalFail(kAudioHardwareUnknownPropertyError);
    }
}

// Must list the same selectors as the switch in HalReadFormat: one that is missing here never gets
// there.
static bool HalIsFormatSelector(AudioObjectPropertySelector selector) {
    switch (selector) {
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat:
        case kAudioDevicePropertyStreamFormats:
        case kAudioStreamPropertyPhysicalFormats:
        case kAudioStreamPropertyAvailableVirtualFormats:
        case kAudioStreamPropertyAvailablePhysicalFormats:
            return true;
        default:
            return false;
    }
}

// The order of the checks carries the rules: volume first, as the only property with elements
// beyond 0, then what holds for the whole device, then what needs an input or output scope, and
// last what needs channels on that side. The incoming size and data matter for the stream usage
// alone.
static HalValue HalReadDevice(AudioObjectID id, const CHalObjectModel::Device& device,
                              const AudioObjectPropertyAddress& address, uint32_t ioSize,
                              const void* data) {
    const AudioObjectPropertySelector selector = address.mSelector;
    if (!HalIsKnownScope(address.mScope))
        return HalFail(kAudioHardwareUnknownPropertyError);
    const bool inOut = HalIsInOut(address.mScope);
    // For the global scope this is the output side, so nothing is read from it until the scope has
    // been checked.
    const CHalObjectModel::Scope& scope = HAL_SCOPE_OF(device, address.mScope);

    if (selector == kAudioDevicePropertyVolumeScalar) {
        if (!inOut || address.mElement >= scope.volume.size())
            return HalFail(kAudioHardwareUnknownPropertyError);
        return HalWhole(scope.volume[address.mElement]);
    }
    if (address.mElement != 0)
        return HalFail(kAudioHardwareUnknownPropertyError);

    switch (selector) {
        case kAudioObjectPropertyName:
            return HalString(device.config.name);
        case kAudioDevicePropertyModelUID:
            return HalString(device.config.modelUid);
        // An empty list is a success of length 0, unlike an unknown property.
        case kAudioAggregateDevicePropertyActiveSubDeviceList:
            return HalArray(std::vector<AudioObjectID>{});
        case kAudioDevicePropertyNominalSampleRate:
            return HalWhole(device.rate);
        case kAudioDevicePropertyAvailableNominalSampleRates: {
            std::vector<AudioValueRange> ranges;
            // Each fixed rate becomes a range whose two ends are equal, such as 44100 to 44100.
            for (double rate : device.config.rates)
                ranges.push_back({rate, rate});
            return HalArray(ranges);
        }
        // A constant is enough, because a removed device is no longer in the map and its id gives
        // a bad-object error instead.
        case kAudioDevicePropertyDeviceIsAlive:
            return HalWhole(uint32_t(1));
        case kAudioDevicePropertyBufferFrameSize:
            return HalWhole(device.frameSize);
        case kAudioDevicePropertyBufferFrameSizeRange:
            return HalWhole(AudioValueRange{double(CHalObjectModel::kMinFrameSize),
                                            double(CHalObjectModel::kMaxFrameSize)});
        case kAudioDevicePropertyStreams: {
            std::vector<AudioObjectID> streams;
            if (address.mScope != kAudioObjectPropertyScopeOutput)
                streams = device.input.streams;
            if (address.mScope != kAudioObjectPropertyScopeInput)
                streams.insert(streams.end(), device.output.streams.begin(),
                               device.output.streams.end());
            return HalArray(streams);
        }
        default:
            break;
    }

    // The rest are properties of one side of the device.
    if (!inOut)
        return HalFail(kAudioHardwareUnknownPropertyError);
    const uint32_t channels = HalScopeChannels(scope);
    switch (selector) {
        // Stands before the check for channels, so a side without any answers with an empty buffer
        // list instead of an error.
        case kAudioDevicePropertyStreamConfiguration: {
            HalValue value;
            const uint32_t count = uint32_t(scope.streams.size());
            HalAppend(value.bytes, count);
            // Fills the gap before the first AudioBuffer, which holds a pointer and so starts at
            // offset 8 on a 64-bit platform.
            HalAppend(value.bytes, uint32_t(0));
            const uint32_t perStream = count ? channels / count : 0;
            for (uint32_t s = 0; s < count; ++s) {
                // Describes the shape of a cycle, so the data pointer is null. Two channels in one
                // stream at 512 frames give 2 * 4 * 512 = 4096 bytes.
                AudioBuffer buffer{perStream, perStream * 4 * device.frameSize, nullptr};
                HalAppend(value.bytes, buffer);
            }
            return value;
        }
        case kAudioDevicePropertyIOProcStreamUsage: {
            // The caller names the IOProc and the stream count in the data it passes.
            if (data == nullptr || ioSize < offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn))
                return HalFail(kAudioHardwareBadPropertySizeError);
            uint64_t procId = 0;
            uint32_t count = 0;
            // The record starts with the 8-byte proc id, has the count at offset 8 and the flags
            // from offset 12. It is copied out because the caller's buffer need not be aligned.
            std::memcpy(&procId, data, sizeof(procId));
            std::memcpy(&count, static_cast<const uint8_t*>(data) + 8, sizeof(count));
            const auto& usage = address.mScope == kAudioObjectPropertyScopeInput
                                    ? device.inputUsage
                                    : device.outputUsage;
            auto found = usage.find(procId);
            if (found == usage.end())
                return HalFail(kAudioHardwareIllegalOperationError);
            // The count has to equal the number of streams on this side; a smaller one is not
            // answered in part.
            if (count != found->second.size())
                return HalFail(kAudioHardwareBadPropertySizeError);
            HalValue value;
            HalAppend(value.bytes, procId);
            HalAppend(value.bytes, count);
            for (uint32_t on : found->second)
                HalAppend(value.bytes, on);
            return value;
        }
        default:
            break;
    }
    // From here on the side has channels, and AddDevice made sure that it then has at least one
    // stream.
    if (channels == 0)
        return HalFail(kAudioHardwareUnknownPropertyError);
    switch (selector) {
        case kAudioDevicePropertyMute:
            if (!scope.config.hasMute)
                return HalFail(kAudioHardwareUnknownPropertyError);
            return HalWhole(scope.mute);
        case kAudioDevicePropertyJackIsConnected:
            return HalWhole(uint32_t(device.config.jackConnected ? 1 : 0));
        case kAudioDevicePropertyBufferSize:
            return HalWhole(uint32_t(device.frameSize * 4 * channels));
        case kAudioDevicePropertyBufferSizeRange:
            // The frame limits turned into bytes for this side, with 4 bytes for each sample of
            // each channel.
            return HalWhole(AudioValueRange{double(CHalObjectModel::kMinFrameSize * 4 * channels),
                                            double(CHalObjectModel::kMaxFrameSize * 4 * channels)});
        // Three 32-bit words, namely the tag, a bitmap of 0 and the count, then 20 bytes for each
        // description. A stereo side gives 12 + 2 * 20 = 52 bytes.
        case kAudioDevicePropertyPreferredChannelLayout: {
            HalValue value;
            HalAppend(value.bytes, uint32_t(kAudioChannelLayoutTag_UseChannelDescriptions));
            HalAppend(value.bytes, uint32_t(0));
            HalAppend(value.bytes, uint32_t(scope.layout.size()));
            for (AudioChannelLabel label : scope.layout)
                HalAppend(value.bytes, AudioChannelDescription{label, 0, {0, 0, 0}});
            return value;
        }
        default:
            break;
    }
    if (HalIsFormatSelector(selector)) {
        // Not a division by zero, given the check for channels above. All streams of a side have
        // the same width, so the first stands for any of them.
        const uint32_t firstChannels = channels / uint32_t(scope.streams.size());
        (void)id;
        return HalReadFormat(device, firstChannels, selector);
    }
    return HalFail(kAudioHardwareUnknownPropertyError);
}

static HalValue HalReadStream(const CHalObjectModel::Device& device,
                              const CHalObjectModel::Stream& stream,
                              const AudioObjectPropertyAddress& address) {
    if (!HalIsKnownScope(address.mScope) || address.mElement != 0)
        return HalFail(kAudioHardwareUnknownPropertyError);
    // 1 is an input stream and 0 an output stream.
    if (address.mSelector == kAudioStreamPropertyDirection)
        return HalWhole(uint32_t(stream.input ? 1 : 0));
    // The format follows the stream's own channel count, while the rate comes from the device and
    // is shared by all its streams.
    if (HalIsFormatSelector(address.mSelector))
        return HalReadFormat(device, stream.channels, address.mSelector);
    return HalFail(kAudioHardwareUnknownPropertyError);
}

#define HAL_READ(object, address, ioSize, data) ReadValue(object, address, ioSize, data)

}  // namespace CoreAudioServer

namespace CoreAudioServer {

namespace {

// A view of the model's tables for a single read. It holds references to the maps, so it must not
// outlive the model or be kept across a change; the two defaults are copies.
struct HalReader {
    const std::map<AudioObjectID, CHalObjectModel::Device>& devices;
    const std::map<AudioObjectID, CHalObjectModel::Stream>& streams;
    const std::vector<AudioObjectID>& order;
    AudioObjectID defaultOutput;
    AudioObjectID defaultInput;

    HalValue Read(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t ioSize,
                  const void* data) const {
        // Ids come from one counter, so an id is in the device map or the stream map but not both,
        // and the order of the lookups does not change the answer.
        if (object == kAudioObjectSystemObject)
            return HalReadSystem(order, defaultOutput, defaultInput, address);
        auto device = devices.find(object);
        if (device != devices.end())
            return HalReadDevice(object, device->second, address, ioSize, data);
        auto stream = streams.find(object);
        // The lookup cannot miss, because RemoveDevice erases a device's streams along with it.
        if (stream != streams.end())
            return HalReadStream(devices.at(stream->second.device), stream->second, address);
        return HalFail(kAudioHardwareBadObjectError);
    }
};

}  // namespace

// Builds the reader from the members of the calling object, so it works only inside methods of
// CHalObjectModel.
#define HAL_READER()                                                   \
    HalReader {                                                        \
        m_devices, m_streams, m_order, m_defaultOutput, m_defaultInput \
    }

bool CHalObjectModel::HasProperty(AudioObjectID object,
                                  const AudioObjectPropertyAddress& address) const {
    // Reading the stream usage needs a proc id from the caller and would fail with the null data
    // used below, so its existence is judged from the address alone.
    if (address.mSelector == kAudioDevicePropertyIOProcStreamUsage) {
        return m_devices.count(object) != 0 && HalIsInOut(address.mScope) && address.mElement == 0;
    }
    return HAL_READER().Read(object, address, 0, nullptr).status == kAudioHardwareNoError;
}

OSStatus CHalObjectModel::IsPropertySettable(AudioObjectID object,
                                             const AudioObjectPropertyAddress& address,
                                             bool* settable) const {
    if (settable == nullptr)
        return kAudioHardwareIllegalOperationError;
    if (!HasProperty(object, address)) {
        *settable = false;
        // Tells a property that is missing on a real object from an object that does not exist.
        return object == kAudioObjectSystemObject || IsDevice(object) || m_streams.count(object)
                   ? kAudioHardwareUnknownPropertyError
                   : kAudioHardwareBadObjectError;
    }
    // A selector in this list also needs a case in SetPropertyData. The rest exist but are
    // read-only, such as the device list and the name.
    switch (address.mSelector) {
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultInputDevice:
        case kAudioDevicePropertyNominalSampleRate:
        case kAudioDevicePropertyPreferredChannelLayout:
        case kAudioDevicePropertyVolumeScalar:
        case kAudioDevicePropertyMute:
        case kAudioDevicePropertyBufferSize:
        case kAudioDevicePropertyBufferFrameSize:
        case kAudioDevicePropertyIOProcStreamUsage:
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat:
            *settable = true;
            break;
        default:
            *settable = false;
            break;
    }
    return kAudioHardwareNoError;
}

OSStatus CHalObjectModel::GetPropertyDataSize(AudioObjectID object,
                                              const AudioObjectPropertyAddress& address,
                                              uint32_t qualifierSize, const void* qualifier,
                                              uint32_t* size) const {
    // A qualifier size without a qualifier is refused; apart from that the qualifier has no effect
    // here.
    if (size == nullptr || (qualifierSize != 0 && qualifier == nullptr))
        return kAudioHardwareIllegalOperationError;
    // Worked out from the address because a full read would need the proc id. The id is not asked
    // for, so the size is the same for any IOProc.
    if (address.mSelector == kAudioDevicePropertyIOProcStreamUsage) {
        auto device = m_devices.find(object);
        if (device == m_devices.end())
            return kAudioHardwareBadObjectError;
        if (!HalIsInOut(address.mScope) || address.mElement != 0)
            return kAudioHardwareUnknownPropertyError;
        // The header is 12 bytes and each stream adds 4, so a side with one stream needs 16.
        const Scope& scope = HAL_SCOPE_OF(device->second, address.mScope);
        *size = uint32_t(offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn) +
                         4 * scope.streams.size());
        return kAudioHardwareNoError;
    }
    // Builds the full value just to measure it, which keeps the size in step with what
    // GetPropertyData copies for a large enough buffer.
    const HalValue value = HAL_READER().Read(object, address, 0, nullptr);
    if (value.status != kAudioHardwareNoError)
        return value.status;
    *size = uint32_t(value.bytes.size());
    return kAudioHardwareNoError;
}

OSStatus CHalObjectModel::GetPropertyData(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          uint32_t qualifierSize, const void* qualifier,
                                          uint32_t* ioSize, void* data) const {
    // The size goes in as the room in the buffer and comes out as the bytes written; on an error
    // it is left as it was.
    if (ioSize == nullptr || data == nullptr || (qualifierSize != 0 && qualifier == nullptr))
        return kAudioHardwareIllegalOperationError;
    // The caller's buffer is passed in as well, since for the stream usage it names the IOProc
    // before it receives the answer.
    const HalValue value = HAL_READER().Read(object, address, *ioSize, data);
    if (value.status != kAudioHardwareNoError)
        return value.status;
    uint32_t length = uint32_t(value.bytes.size());
    // With room for 10 bytes and three 4-byte ids, 10 / 4 * 4 leaves 8 bytes, so two ids are
    // copied and the call succeeds.
    if (value.kind == HalValueKind::Array) {
        // A shorter buffer takes as many whole elements as fit.
        length = std::min(length, *ioSize / value.elementSize * value.elementSize);
    } else if (*ioSize < length) {
        return kAudioHardwareBadPropertySizeError;
    }
    if (value.kind == HalValueKind::String) {
        // Created at the last moment, after the size check, so that a refused request leaves no
        // string behind. The caller owns the reference it receives.
        CFStringRef text =
            CFStringCreateWithCString(nullptr, value.text.c_str(), kCFStringEncodingUTF8);
        if (text == nullptr)
            return kAudioHardwareUnspecifiedError;
        std::memcpy(data, &text, sizeof(text));
    } else if (length != 0) {
        std::memcpy(data, value.bytes.data(), length);
    }
    *ioSize = length;
    return kAudioHardwareNoError;
}

// ---------------------------------------------------------------------------------------------
// Writing properties

OSStatus CHalObjectModel::SetPropertyData(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          uint32_t qualifierSize, const void* qualifier,
                                          uint32_t size, const void* data) {
    // Checks the pointers first, then whether the property exists and can be written, then the
    // size and the value of the particular property. State is changed only after these checks, so
    // a failed write leaves the model untouched.
    if ((size != 0 && data == nullptr) || (qualifierSize != 0 && qualifier == nullptr))
        return kAudioHardwareIllegalOperationError;
    bool settable = false;
    // This rules out unknown objects, scopes and elements. The lookups and the volume index below
    // depend on it.
    const OSStatus known = IsPropertySettable(object, address, &settable);
    if (known != kAudioHardwareNoError)
        return known;
    if (!settable)
        return kAudioHardwareIllegalOperationError;
    const auto* bytes = static_cast<const uint8_t*>(data);

    if (object == kAudioObjectSystemObject) {
        AudioObjectID id = 0;
        if (size != sizeof(id))
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(&id, bytes, sizeof(id));
        auto device = m_devices.find(id);
        if (device == m_devices.end())
            return kAudioHardwareBadDeviceError;
        // Only the two default-device selectors are settable on the system object, so anything
        // that is not output means input.
        const bool output = address.mSelector == kAudioHardwarePropertyDefaultOutputDevice;
        // A device without channels in a direction cannot be its default, the same rule as in
        // ChooseDefaults and PreferDefault.
        if ((output ? device->second.output : device->second.input).config.channels == 0)
            return kAudioHardwareIllegalOperationError;
        AudioObjectID& slot = output ? m_defaultOutput : m_defaultInput;
        // Choosing the current default again succeeds without a notification.
        if (slot != id) {
            slot = id;
            Changed(object, address.mSelector, kAudioObjectPropertyScopeGlobal, 0);
        }
        return kAudioHardwareNoError;
    }

    Device* device = nullptr;
    const Stream* stream = nullptr;
    AudioObjectID deviceId = object;
    // A write to a stream is carried out on the device that owns it, and the notification names
    // that device.
    if (auto it = m_streams.find(object); it != m_streams.end()) {
        stream = &it->second;
        deviceId = stream->device;
    }
    device = &m_devices.at(deviceId);
    // For a stream the side comes from the stream itself, whatever scope the address gives.
    Scope& scope = stream ? (stream->input ? device->input : device->output)
                          : HAL_SCOPE_OF(*device, address.mScope);

    switch (address.mSelector) {
        case kAudioDevicePropertyNominalSampleRate: {
            double rate = 0;
            if (size != sizeof(rate))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&rate, bytes, sizeof(rate));
            // The rate must equal a listed one exactly; nothing near it is accepted.
            if (std::find(device->config.rates.begin(), device->config.rates.end(), rate) ==
                device->config.rates.end())
                return kAudioDeviceUnsupportedFormatError;
            if (device->rate != rate) {
                device->rate = rate;
                Changed(deviceId, address.mSelector, kAudioObjectPropertyScopeGlobal, 0);
            }
            return kAudioHardwareNoError;
        }
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat: {
            AudioStreamBasicDescription format{};
            if (size != sizeof(format))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&format, bytes, sizeof(format));
            // On the device the format is that of one stream of the addressed side, so its
            // channels are divided by the streams: 6 channels on 2 streams expect a format of 3.
            const uint32_t channels =
                stream ? stream->channels : scope.config.channels / uint32_t(scope.streams.size());
            // The expected format borrows the caller's rate, which leaves the rate itself to be
            // judged by the search further down.
            const AudioStreamBasicDescription expected =
                address.mSelector == kAudioStreamPropertyVirtualFormat
                    ? HalVirtualFormat(format.mSampleRate, channels)
                    : HalPhysicalFormat(format.mSampleRate, channels, device->config.physicalBits);
            if (!HalSameFormat(format, expected))
                return kAudioDeviceUnsupportedFormatError;
            if (std::find(device->config.rates.begin(), device->config.rates.end(),
                          format.mSampleRate) == device->config.rates.end())
                return kAudioDeviceUnsupportedFormatError;
            // The rate is the only part of a format that can change, and it belongs to the device.
            // A change made through one stream therefore moves them all and is reported as a
            // change of the nominal rate.
            if (device->rate != format.mSampleRate) {
                device->rate = format.mSampleRate;
                Changed(deviceId, kAudioDevicePropertyNominalSampleRate,
                        kAudioObjectPropertyScopeGlobal, 0);
            }
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyBufferFrameSize:
        case kAudioDevicePropertyBufferSize: {
            uint32_t value = 0;
            if (size != sizeof(value))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&value, bytes, sizeof(value));
            uint32_t frames = value;
            // A size in bytes is turned into frames and must divide evenly. On a stereo side a
            // frame is 8 bytes, so 4096 gives 512 frames and 4100 is refused.
            if (address.mSelector == kAudioDevicePropertyBufferSize) {
                const uint32_t frameBytes = 4 * scope.config.channels;
                if (frameBytes == 0 || value % frameBytes != 0)
                    return kAudioHardwareIllegalOperationError;
                frames = value / frameBytes;
            }
            // The limits apply to frames, so both selectors obey the same range.
            if (frames < kMinFrameSize || frames > kMaxFrameSize)
                return kAudioHardwareIllegalOperationError;
            if (device->frameSize != frames) {
                device->frameSize = frames;
                // Reported under the frame size even if it was set in bytes. There is one frame
                // count for the device, so setting it through one side changes the other as well.
                Changed(deviceId, kAudioDevicePropertyBufferFrameSize,
                        kAudioObjectPropertyScopeGlobal, 0);
            }
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyVolumeScalar: {
            float value = 0;
            if (size != sizeof(value))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&value, bytes, sizeof(value));
            // Out of range is an error here, not clamped as in HalScalarToDb256. NaN fails both
            // comparisons and is refused too.
            if (!(value >= 0.0f && value <= 1.0f))
                return kAudioHardwareIllegalOperationError;
            // The element is within the vector, because HasProperty has already turned away larger
            // ones.
            scope.volume[address.mElement] = value;
            if (m_controlSink)
                m_controlSink(
                    deviceId, address.mScope, address.mElement, kAudioDevicePropertyVolumeScalar,
                    HalScalarToDb256(value, scope.config.minDb256, scope.config.maxDb256));
            // Sent even if the value is the same as before, and after the control sink has been
            // given the new dB value.
            Changed(deviceId, address.mSelector, address.mScope, address.mElement);
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyMute: {
            uint32_t value = 0;
            if (size != sizeof(value))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&value, bytes, sizeof(value));
            // Any nonzero value counts as muted and is stored as 1, so a read gives back 0 or 1.
            scope.mute = value != 0 ? 1 : 0;
            if (m_controlSink)
                m_controlSink(deviceId, address.mScope, 0, kAudioDevicePropertyMute,
                              int32_t(scope.mute));
            Changed(deviceId, address.mSelector, address.mScope, 0);
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyPreferredChannelLayout: {
            // Tag, bitmap and count, 12 bytes in all, with the count at offset 8.
            constexpr uint32_t header = offsetof(AudioChannelLayout, mChannelDescriptions);
            if (size < header)
                return kAudioHardwareBadPropertySizeError;
            uint32_t count = 0;
            std::memcpy(&count, bytes + 8, sizeof(count));
            // The limit on the count comes before the vector is sized from it, so the caller's
            // number cannot ask for an unbounded allocation. The size must then match exactly,
            // with no spare bytes.
            if (count > kMaxChannelDescriptions ||
                size != header + count * sizeof(AudioChannelDescription))
                return kAudioHardwareBadPropertySizeError;
            std::vector<AudioChannelLabel> labels(count);
            for (uint32_t i = 0; i < count; ++i) {
                AudioChannelDescription description{};
                std::memcpy(&description, bytes + header + i * sizeof(description),
                            sizeof(description));
                // Only the label is kept; flags and coordinates read back as 0, and so does the
                // bitmap.
                labels[i] = description.mChannelLabel;
            }
            scope.layout = std::move(labels);
            Changed(deviceId, address.mSelector, address.mScope, 0);
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyIOProcStreamUsage: {
            constexpr uint32_t header = offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn);
            if (size < header)
                return kAudioHardwareBadPropertySizeError;
            uint64_t procId = 0;
            uint32_t count = 0;
            std::memcpy(&procId, bytes, sizeof(procId));
            std::memcpy(&count, bytes + 8, sizeof(count));
            auto& usage = address.mScope == kAudioObjectPropertyScopeInput ? device->inputUsage
                                                                           : device->outputUsage;
            // The IOProc must have been registered with AddIOProc on this device, which also fixes
            // how many flags it has.
            auto found = usage.find(procId);
            if (found == usage.end())
                return kAudioHardwareIllegalOperationError;
            // A caller's padded record may be longer; the words past the count are not read.
            if (count != found->second.size() || size < header + 4 * uint64_t(count))
                return kAudioHardwareBadPropertySizeError;
            // The words are stored as given and read back the same, while StreamIsOn takes any
            // nonzero one as on. No notification is sent for this property.
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(&found->second[i], bytes + header + 4 * i, 4);
            return kAudioHardwareNoError;
        }
        // Reached if a selector is listed as settable in IsPropertySettable but has no case above.
        default:
            return kAudioHardwareIllegalOperationError;
    }
}

}  // namespace CoreAudioServer
