/*
 * Works out from a USB audio device's descriptors what the object model needs: channels, sample
 * width, rates, and which direction has volume or mute. One function cuts a single blob into the
 * device descriptor, configuration and product string that the other takes. The parser makes one
 * pass over the configuration, reading each descriptor in the light of those before it: the
 * control interface sets the protocol version, terminals give feature units their direction, and a
 * format waits for its endpoint to show which way it runs.
 */
#include "HalUsbDescriptors.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace CoreAudioServer {

namespace {

constexpr uint8_t kDescInterface = 4;
constexpr uint8_t kDescEndpoint = 5;
constexpr uint8_t kDescCsInterface = 0x24;
constexpr uint8_t kAudioClass = 1;
constexpr uint8_t kSubclassControl = 1;
constexpr uint8_t kSubclassStreaming = 2;
// Subtype numbers repeat between the two subclasses: 2 is an input terminal on a control interface
// and a format type on a streaming one, so a subtype is tested together with the subclass.
constexpr uint8_t kAcInputTerminal = 2;
constexpr uint8_t kAcFeatureUnit = 6;
constexpr uint8_t kAsFormatType = 2;
constexpr uint8_t kAsGeneral = 1;
constexpr uint8_t kAcClockSource = 0x0A;
constexpr uint8_t kProtocolUac20 = 0x20;
// The terminal type for audio arriving from the host, so a feature unit fed by such a terminal
// sits on the playback path.
constexpr uint16_t kUsbStreamingTerminal = 0x0101;
constexpr uint32_t kMaxRates = 32;

struct UsbSide {
    bool found = false;
    uint32_t channels = 0;
    uint32_t bits = 0;
    std::vector<double> rates;
    bool volume = false;
    bool mute = false;
};

// Little-endian, as USB sends it: 80 BB 00 gives 0x00BB80, 48000 Hz.
uint32_t Rate24(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Each UTF-16 unit is encoded by itself: U+00E9 gives C3 A9, while a character outside the basic
// plane is two surrogates and gives two question marks.
std::string Utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c < 0xE000) {
            out += '?';  // surrogates are not paired here
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

bool HalConfigFromDescriptors(std::span<const uint8_t> device,
                              std::span<const uint8_t> configuration, const std::u16string* product,
                              HalDeviceConfig* out, HalUsbTopology* topology) {
    // Results collect in locals and reach the caller only at the end, so a false return leaves
    // both outputs untouched.
    HalUsbTopology found;
    if (out == nullptr || device.size() < 18 || device[1] != 1)
        return false;
    const uint16_t vendor = uint16_t(device[8] | device[9] << 8);
    const uint16_t productId = uint16_t(device[10] | device[11] << 8);

    UsbSide input, output;
    std::map<uint8_t, uint16_t> terminalTypes;
    uint8_t interfaceClass = 0, interfaceSubclass = 0, alternate = 0;
    UsbSide pending;  // the format of the current streaming alternate setting
    size_t at = 0;
    while (at < configuration.size()) {
        const size_t remaining = configuration.size() - at;
        if (remaining < 2)
            return false;
        const uint8_t length = configuration[at];
        const uint8_t type = configuration[at + 1];
        // A length of 0 would keep the loop in place for ever, and one past the end would let the
        // reads below leave the buffer.
        if (length < 2 || length > remaining)
            return false;
        const uint8_t* d = configuration.data() + at;
        if (type == kDescInterface && length >= 9) {
            interfaceClass = d[5];
            interfaceSubclass = d[6];
            if (interfaceClass == kAudioClass && interfaceSubclass == kSubclassControl) {
                found.controlInterface = d[2];
                found.uac20 = d[7] == kProtocolUac20;
            }
            alternate = d[3];
            // Starting clean at each alternate setting keeps a format that met no endpoint from
            // being paired with an endpoint of the next one.
            pending = UsbSide{};
        } else if (type == kDescCsInterface && length >= 3 && interfaceClass == kAudioClass) {
            const uint8_t subtype = d[2];
            const bool v2 = found.uac20;
            if (interfaceSubclass == kSubclassControl && subtype == kAcInputTerminal &&
                length >= (v2 ? 17 : 12)) {
                terminalTypes[d[3]] = uint16_t(d[4] | d[5] << 8);
            } else if (v2 && interfaceSubclass == kSubclassControl && subtype == kAcClockSource &&
                       length >= 8) {
                if (found.clockSource == 0)
                    found.clockSource = d[3];
            } else if (v2 && interfaceSubclass == kSubclassControl && subtype == kAcFeatureUnit &&
                       length >= 10) {
                // bmaControls of the master and each channel, 4 bytes each, two bits a control.
                const size_t count = (length - 6u) / 4u;
                // An 18-byte unit gives (18 - 6) / 4 = 3 entries, the master and two channels. In
                // each, bits 0-1 are mute and bits 2-3 volume. The channel mask holds entries 0 to
                // 7, though a later entry still sets the volume flag.
                bool mute = false, volume = false;
                uint8_t volumeChannels = 0;
                for (size_t c = 0; c < count; ++c) {
                    const uint32_t bits = uint32_t(d[5 + 4 * c]) | uint32_t(d[6 + 4 * c]) << 8;
                    mute = mute || (bits & 0x3) != 0;
                    if ((bits & 0xC) != 0) {
                        volume = true;
                        if (c < 8)
                            volumeChannels |= uint8_t(1u << c);
                    }
                }
                auto terminal = terminalTypes.find(d[4]);
                const bool isOutput =
                    terminal != terminalTypes.end() && terminal->second == kUsbStreamingTerminal;
                UsbSide& side = isOutput ? output : input;
                (isOutput ? found.outputFeatureUnit : found.inputFeatureUnit) = d[3];
                (isOutput ? found.outputChannelsWithVolume : found.inputChannelsWithVolume) =
                    volumeChannels;
                side.mute = side.mute || mute;
                side.volume = side.volume || volume;
            } else if (v2 && interfaceSubclass == kSubclassStreaming && alternate != 0 &&
                       subtype == kAsGeneral && length >= 16) {
                pending.channels = d[10];
            } else if (v2 && interfaceSubclass == kSubclassStreaming && alternate != 0 &&
                       subtype == kAsFormatType && length >= 6) {
                pending.bits = d[5];
                // The channel count comes from the general descriptor, so that one must come
                // before this. No rates are read, as a 2.0 format lists none.
                pending.found = d[3] == 1 && pending.channels != 0 && d[4] >= 1 && d[4] <= 4;
            } else if (v2) {
                // Other 2.0 descriptors carry nothing the Mac's driver reads.
            } else if (interfaceSubclass == kSubclassControl && subtype == kAcFeatureUnit &&
                       length >= 7) {
                const uint8_t source = d[4];
                const uint8_t controlSize = d[5];
                if (controlSize == 0)
                    return false;
                // The control size is a divisor here, hence the refusal of 0. With 1-byte entries
                // a 10-byte unit has (10 - 7) / 1 = 3: the master at byte 6 and two channels at 7
                // and 8.
                const size_t count = (length - 7u) / controlSize;
                uint32_t bits = 0;
                uint8_t volumeChannels = 0;
                for (size_t c = 0; c < count; ++c) {
                    bits |= d[6 + c * controlSize];
                    if ((d[6 + c * controlSize] & 2) != 0 && c < 8)
                        volumeChannels |= uint8_t(1u << c);
                }
                auto terminal = terminalTypes.find(source);
                const bool isOutput =
                    terminal != terminalTypes.end() && terminal->second == kUsbStreamingTerminal;
                UsbSide& side = isOutput ? output : input;
                (isOutput ? found.outputFeatureUnit : found.inputFeatureUnit) = d[3];
                (isOutput ? found.outputChannelsWithVolume : found.inputChannelsWithVolume) =
                    volumeChannels;
                side.mute = side.mute || (bits & 1) != 0;
                side.volume = side.volume || (bits & 2) != 0;
            } else if (interfaceSubclass == kSubclassStreaming && alternate != 0 &&
                       subtype == kAsFormatType && length >= 8 && d[3] == 1) {
                pending.channels = d[4];
                pending.bits = d[6];
                const uint8_t rateCount = d[7];
                // A count of 0 means a continuous range, of which just the lowest and highest rate
                // are listed. Otherwise the rates follow at 3 bytes each, so two of them need 8 +
                // 3 * 2 = 14 bytes.
                if (rateCount == 0) {
                    if (length < 14)
                        return false;
                    pending.rates = {double(Rate24(d + 8)), double(Rate24(d + 11))};
                } else {
                    if (rateCount > kMaxRates || length < 8u + 3u * rateCount)
                        return false;
                    for (uint8_t r = 0; r < rateCount; ++r)
                        pending.rates.push_back(double(Rate24(d + 8 + 3 * r)));
                }
                pending.found = pending.channels != 0 && !pending.rates.empty();
            }
        } else if (type == kDescEndpoint && length >= 7 && interfaceClass == kAudioClass &&
                   interfaceSubclass == kSubclassStreaming && pending.found) {
            // The first alternate setting of each direction gives the device's format.
            UsbSide& side = (d[2] & 0x80) ? input : output;
            if (!side.found) {
                // The assignment replaces the whole side, so flags that a feature unit has already
                // set are carried across it.
                const bool volume = side.volume, mute = side.mute;
                side = pending;
                side.volume = volume;
                side.mute = mute;
            }
            // A format serves one endpoint. A playback setting may carry a second, inbound
            // endpoint for rate feedback, which would otherwise be taken for a capture stream.
            pending.found = false;
        }
        at += length;
    }
    if (!input.found && !output.found)
        return false;
    // Feature units seen before the streaming interfaces keep their flags on a side found later.
    HalDeviceConfig config;
    char uid[32];
    std::snprintf(uid, sizeof(uid), "USB:%04x:%04x", vendor, productId);
    config.modelUid = uid;
    config.name = product && !product->empty() ? Utf8(*product) : std::string("USB Audio Device");
    const UsbSide& main = output.found ? output : input;
    // This replaces the 48000 default even with an empty list, which is what a 2.0 device leaves.
    // The caller has to fill in a rate before AddDevice, which takes no device without one.
    config.rates = main.rates;
    if (!found.uac20 && config.rates.empty())
        return false;
    // Only equal neighbours are dropped by unique, so the sort must come first: 48000, 44100,
    // 48000 becomes 44100, 48000.
    std::sort(config.rates.begin(), config.rates.end());
    config.rates.erase(std::unique(config.rates.begin(), config.rates.end()), config.rates.end());
    config.physicalBits = main.bits == 24 ? 24 : main.bits == 32 ? 32 : 16;
    auto scope = [](const UsbSide& side) {
        HalScopeConfig s;
        // Zero channels tells the model there is no stream; any volume or mute flag of that side
        // is dropped with it.
        if (!side.found)
            return s;
        s.channels = std::min<uint32_t>(side.channels, CHalObjectModel::kMaxChannelsPerScope);
        s.hasVolume = side.volume;
        s.hasMute = side.mute;
        return s;
    };
    config.output = scope(output);
    config.input = scope(input);
    *out = std::move(config);
    if (topology)
        *topology = found;
    return true;
}

// The blob holds an 18-byte device descriptor, a configuration of the length it declares, and the
// product string in the bytes left over. With 130 bytes and a declared total of 100, 12 are left
// for the name. The three parts are written only once the checks have passed, and the reason only
// on failure.
bool HalSplitDescriptorBlob(std::span<const uint8_t> blob, const std::string& name,
                            std::vector<uint8_t>* device, std::vector<uint8_t>* configuration,
                            std::u16string* product, std::string* why) {
    if (blob.size() < 18 + 9 || blob[0] != 18 || blob[1] != 1 || blob[18 + 1] != 2) {
        *why = name + " does not begin with a device and a configuration descriptor";
        return false;
    }
    const size_t total = size_t(blob[18 + 2] | blob[18 + 3] << 8);
    if (total < 9 || total > blob.size() - 18) {
        *why = "the configuration's total length runs past the end of " + name;
        return false;
    }
    // The subtraction cannot wrap, as the total was just checked against the same bound.
    if (blob.size() - 18 - total > 255) {
        *why = "the product string of " + name + " is too long";
        return false;
    }
    device->assign(blob.begin(), blob.begin() + 18);
    configuration->assign(blob.begin() + 18, blob.begin() + ptrdiff_t(18 + total));
    product->clear();
    // With no bytes left over the product stays empty, and HalConfigFromDescriptors then uses its
    // generic name.
    for (size_t i = 18 + total; i < blob.size(); ++i)
        *product += char16_t(blob[i] < 0x80 ? blob[i] : '?');
    return true;
}

}  // namespace CoreAudioServer
