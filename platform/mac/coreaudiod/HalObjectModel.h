// The sound server's audio object model: the system object, the devices and their streams, and
// every property's layout. Object ids come from one counter: a device, then its input streams,
// then its output streams. Each request's object, selector, scope, element and data size is
// checked against the property's layout before anything is read or written.
#pragma once

#include <CoreAudio/CoreAudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace CoreAudioServer {

struct HalScopeConfig {
    uint32_t channels = 0;   // 0: the device has no stream in this scope
    uint32_t streams = 1;    // streams of this scope, the channels split evenly
    bool hasVolume = false;  // feature-unit volume on element 0 and each channel
    bool hasMute = false;
    int16_t minDb256 = -60 * 256;  // the feature unit's range, in 1/256 dB
    int16_t maxDb256 = 0;
};

struct HalDeviceConfig {
    std::string name;
    std::string modelUid;
    std::vector<double> rates{48000.0};
    uint32_t physicalBits = 16;  // the integer format the device takes on its wire
    bool jackConnected = true;
    HalScopeConfig input;
    HalScopeConfig output;
};

// A feature-unit control reached a device: scope input or output, element, 'volm' (value in
// 1/256 dB) or 'mute' (0 or 1).
using HalControlSink =
    std::function<void(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t element,
                       AudioObjectPropertySelector control, int32_t value)>;
// A property changed (the listeners of every process hear of it).
using HalChangeSink =
    std::function<void(AudioObjectID object, const AudioObjectPropertyAddress& address)>;

class CHalObjectModel {
public:
    static constexpr uint32_t kMinFrameSize = 32;
    static constexpr uint32_t kMaxFrameSize = 4096;
    static constexpr uint32_t kDefaultFrameSize = 512;
    static constexpr uint32_t kMaxChannelDescriptions = 64;
    static constexpr uint32_t kMaxStreamsPerScope = 16;
    static constexpr uint32_t kMaxChannelsPerScope = 64;

    CHalObjectModel() = default;

    // Adds a device (0 when its configuration is unusable: no rate, no stream, too many channels).
    AudioObjectID AddDevice(const HalDeviceConfig& config);
    // The device is gone: its id and its streams' ids are refused from now on. Its volumes and
    // mutes are remembered for its model and name, and a device of the same model, name and
    // channels added later starts with them, as the Mac keeps a device's volume over a replug.
    bool RemoveDevice(AudioObjectID device);
    // Sends the remembered controls a device started with to the control sink (its feature
    // units); false when it started fresh.
    bool SendRestoredControls(AudioObjectID device);
    bool RenameDevice(AudioObjectID device, const std::string& name);
    // Makes a device the default output and/or input (a newly plugged headset, as on the Mac).
    void PreferDefault(AudioObjectID device, bool output, bool input);

    // IOProcs the server knows for 'suse' (ids are the client's own values).
    bool AddIOProc(AudioObjectID device, uint64_t procId);
    bool RemoveIOProc(AudioObjectID device, uint64_t procId);
    // Whether stream `index` of the scope carries data for the IOProc (true when unknown).
    bool StreamIsOn(AudioObjectID device, uint64_t procId, bool input, uint32_t index) const;

    void SetControlSink(HalControlSink sink) { m_controlSink = std::move(sink); }
    void SetChangeSink(HalChangeSink sink) { m_changeSink = std::move(sink); }

    bool HasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    OSStatus IsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                bool* settable) const;
    OSStatus GetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 uint32_t qualifierSize, const void* qualifier,
                                 uint32_t* size) const;
    // CFString properties give a string the caller releases.
    OSStatus GetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             uint32_t qualifierSize, const void* qualifier, uint32_t* ioSize,
                             void* data) const;
    OSStatus SetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             uint32_t qualifierSize, const void* qualifier, uint32_t size,
                             const void* data);

    // Inspection for the server and its tests.
    std::vector<AudioObjectID> Devices() const;
    std::vector<AudioObjectID> Streams(AudioObjectID device, AudioObjectPropertyScope scope) const;
    bool IsDevice(AudioObjectID object) const { return m_devices.count(object) != 0; }
    bool IsStream(AudioObjectID object) const { return m_streams.count(object) != 0; }
    // The channels of each stream of a scope, in stream order.
    std::vector<uint32_t> StreamChannels(AudioObjectID device, bool input) const;
    double NominalRate(AudioObjectID device) const;
    uint32_t FrameSize(AudioObjectID device) const;
    int32_t ControlValue(AudioObjectID device, bool input, uint32_t element,
                         AudioObjectPropertySelector control) const;
    std::string Name(AudioObjectID device) const;

    struct Scope {
        HalScopeConfig config;
        std::vector<AudioObjectID> streams;
        std::vector<float> volume;  // element 0 and each channel, as scalars
        uint32_t mute = 0;
        std::vector<AudioChannelLabel> layout;
    };
    struct Device {
        HalDeviceConfig config;
        double rate = 0;
        uint32_t frameSize = kDefaultFrameSize;
        Scope input;
        Scope output;
        std::map<uint64_t, std::vector<uint32_t>> inputUsage;
        std::map<uint64_t, std::vector<uint32_t>> outputUsage;
    };
    struct Stream {
        AudioObjectID device = 0;
        bool input = false;
        uint32_t channels = 0;
    };

private:
    AudioObjectID m_nextId = 2;
    std::map<AudioObjectID, Device> m_devices;
    std::map<AudioObjectID, Stream> m_streams;
    std::vector<AudioObjectID> m_order;
    AudioObjectID m_defaultOutput = 0;
    AudioObjectID m_defaultInput = 0;
    HalControlSink m_controlSink;
    HalChangeSink m_changeSink;
    struct RememberedControls {
        std::vector<float> inputVolume, outputVolume;
        uint32_t inputMute = 0, outputMute = 0;
    };
    std::map<std::string, RememberedControls> m_remembered;  // by model and name
    std::map<AudioObjectID, bool> m_restored;

    static std::string ControlsKey(const HalDeviceConfig& config);

    void Changed(AudioObjectID object, AudioObjectPropertySelector selector,
                 AudioObjectPropertyScope scope, uint32_t element);
    void ChooseDefaults();
};

// The layout-checked scalar to feature-unit mapping: the scalar runs linearly over the dB range.
int16_t HalScalarToDb256(float scalar, int16_t minDb256, int16_t maxDb256);

}  // namespace CoreAudioServer
