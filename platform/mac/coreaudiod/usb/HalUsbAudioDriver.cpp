/*
 * Drives a USB headset, class 1.0 or 2.0, through control requests and isochronous packets. Start
 * reads the descriptors into m_topology and fills the configuration; SendControl uses the unit and
 * interface numbers kept there, so it depends on Start having succeeded. StartOutput and
 * StartInput each pick a streaming alternate and remember it with its endpoint. PlayOutput and
 * CaptureInput then convert between float frames and the packet layout of that alternate, and do
 * nothing until one has been picked.
 */
#include "HalUsbAudioDriver.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace CoreAudioServer {

namespace {

constexpr uint8_t kSetCur = 0x01;
// The two class versions report limits differently: version 2.0 answers one range request, while
// version 1.0 has separate requests for minimum and maximum.
constexpr uint8_t kRange = 0x02;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;
constexpr uint8_t kMuteControl = 0x01;
constexpr uint8_t kVolumeControl = 0x02;

}  // namespace

// Asks for the master channel only, since the low byte of the request value is 0. The reply is a
// signed 16-bit number in 1/256 dB, low byte first: 00 D8 is -10240, or -40 dB. A reply of any
// length but 2 counts as failure, and value is then left unset.
bool CHalUsbAudioDriver::ReadVolume(uint8_t unit, uint8_t request, int16_t* value) {
    HxUsb::SSetup setup{0xA1, request, uint16_t(kVolumeControl << 8),
                        uint16_t(unit << 8 | m_topology.controlInterface), 2};
    uint8_t data[2] = {};
    uint32_t moved = 0;
    if (m_device->Control(setup, data, &moved) != HxUsb::EReply::Ok || moved != 2)
        return false;
    *value = int16_t(data[0] | data[1] << 8);
    return true;
}

// The reply is a 2-byte count followed by triples of minimum, maximum and resolution, each width
// bytes long. Only the first two are kept. width may be at most 4, which is what the buffer is
// sized for. On failure ranges keeps its old contents.
bool CHalUsbAudioDriver::ReadRange(uint8_t entity, uint8_t selector, uint8_t channel,
                                   uint32_t width,
                                   std::vector<std::pair<int64_t, int64_t>>* ranges) {
    constexpr uint32_t kMaxRanges = 32;
    uint8_t data[2 + kMaxRanges * 3 * 4] = {};
    const uint16_t length = uint16_t(2 + kMaxRanges * 3 * width);
    HxUsb::SSetup setup{0xA1, kRange, uint16_t(selector << 8 | channel),
                        uint16_t(entity << 8 | m_topology.controlInterface), length};
    uint32_t moved = 0;
    if (m_device->Control(setup, std::span<uint8_t>(data, length), &moved) != HxUsb::EReply::Ok ||
        moved < 2 || moved > length)
        return false;
    // The count comes from the device, so it is held against the bytes that arrived. Two volume
    // ranges, for example, need 2 + 2 * 3 * 2 = 14.
    const uint32_t count = uint32_t(data[0] | data[1] << 8);
    // Every sub-range the count names must be in the reply.
    if (count == 0 || count > kMaxRanges || moved < 2 + count * 3 * width)
        return false;
    auto value = [&](size_t at) {
        uint64_t raw = 0;
        for (uint32_t b = 0; b < width; ++b)
            raw |= uint64_t(data[at + b]) << (8 * b);
        if (width == 2)
            return int64_t(int16_t(raw));  // a volume is signed
        return int64_t(raw);
    };
    ranges->clear();
    for (uint32_t r = 0; r < count; ++r) {
        // With 4-byte values the second triple starts at 2 + 12 = 14, its minimum at 14 and its
        // maximum at 18.
        const size_t at = 2 + size_t(r) * 3 * width;
        ranges->emplace_back(value(at), value(at + width));
    }
    return true;
}

// Any fraction of a hertz is dropped. Version 2.0 sends four bytes to the clock source; version
// 1.0 sends three to the output endpoint, so m_outEndpoint has to be chosen first. 48000 goes out
// as 80 BB 00.
bool CHalUsbAudioDriver::SetRate(double rate) {
    uint32_t moved = 0;
    const uint32_t hz = uint32_t(rate);
    if (m_topology.uac20) {
        uint8_t frequency[4] = {uint8_t(hz), uint8_t(hz >> 8), uint8_t(hz >> 16),
                                uint8_t(hz >> 24)};
        HxUsb::SSetup setRate{0x21, kSetCur, 0x0100,
                              uint16_t(m_topology.clockSource << 8 | m_topology.controlInterface),
                              4};
        return m_device->Control(setRate, frequency, &moved) == HxUsb::EReply::Ok;
    }
    uint8_t frequency[3] = {uint8_t(hz), uint8_t(hz >> 8), uint8_t(hz >> 16)};
    HxUsb::SSetup setRate{0x22, kSetCur, 0x0100, m_outEndpoint, 3};
    return m_device->Control(setRate, frequency, &moved) == HxUsb::EReply::Ok;
}

bool CHalUsbAudioDriver::Start(HalDeviceConfig* config) {
    if (!m_device || config == nullptr)
        return false;
    const auto device = m_device->DeviceDescriptor();
    const uint8_t productIndex = device.size() >= 18 ? device[15] : 0;
    auto product = m_device->strings.find(productIndex);
    // Everything is gathered in a local and moved out at the end, so a failed start leaves the
    // caller's configuration as it was.
    HalDeviceConfig read;
    if (!HalConfigFromDescriptors(
            device, m_device->Configuration(),
            productIndex && product != m_device->strings.end() ? &product->second : nullptr, &read,
            &m_topology))
        return false;
    if (m_topology.uac20) {
        // The rates are the clock source's: single values, or the common rates inside a range.
        std::vector<std::pair<int64_t, int64_t>> ranges;
        if (m_topology.clockSource == 0 || !ReadRange(m_topology.clockSource, 0x01, 0, 4, &ranges))
            return false;
        static constexpr double kCommon[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                             48000, 88200, 96000, 176400, 192000};
        // A range of 44100 to 96000 yields 44100, 48000, 88200 and 96000. A single value has equal
        // ends and is kept only if it is in the table.
        for (const auto& [low, high] : ranges) {
            for (double rate : kCommon) {
                if (rate >= double(low) && rate <= double(high))
                    read.rates.push_back(rate);
            }
        }
        // Overlapping ranges add a rate twice, and unique removes only neighbours, so the sort has
        // to come first.
        std::sort(read.rates.begin(), read.rates.end());
        read.rates.erase(std::unique(read.rates.begin(), read.rates.end()), read.rates.end());
        if (read.rates.empty())
            return false;
        for (bool input : {false, true}) {
            HalScopeConfig& scope = input ? read.input : read.output;
            const uint8_t unit = input ? m_topology.inputFeatureUnit : m_topology.outputFeatureUnit;
            const uint8_t mask =
                input ? m_topology.inputChannelsWithVolume : m_topology.outputChannelsWithVolume;
            // Bit n of the mask says that channel n has a volume, with 0 as the master. The first
            // channel that reports a usable range sets the limits for the whole scope. If none
            // does, the limits from the descriptor step remain.
            for (uint8_t channel = 0; scope.hasVolume && unit != 0 && channel < 8; ++channel) {
                if ((mask & (1u << channel)) == 0)
                    continue;
                if (ReadRange(unit, kVolumeControl, channel, 2, &ranges) &&
                    ranges.front().first < ranges.front().second) {
                    scope.minDb256 = int16_t(ranges.front().first);
                    scope.maxDb256 = int16_t(ranges.front().second);
                    break;
                }
            }
        }
        *config = std::move(read);
        return true;
    }
    for (bool input : {false, true}) {
        HalScopeConfig& scope = input ? read.input : read.output;
        const uint8_t unit = input ? m_topology.inputFeatureUnit : m_topology.outputFeatureUnit;
        int16_t low = 0, high = 0;
        // Both reads must succeed and the minimum must lie below the maximum, or the earlier
        // limits stay. An empty range could not be mapped to a scalar.
        if (scope.hasVolume && unit != 0 && ReadVolume(unit, kGetMin, &low) &&
            ReadVolume(unit, kGetMax, &high) && low < high) {
            scope.minDb256 = low;
            scope.maxDb256 = high;
        }
    }
    *config = std::move(read);
    return true;
}

// Any scope but input goes to the output unit, and any control but volume is sent as a mute. The
// element shares a 16-bit field with the selector, hence the limit of 0xFF. A volume of -5120 is
// sent as 00 EC, a mute as its low byte alone.
bool CHalUsbAudioDriver::SendControl(AudioObjectPropertyScope scope, uint32_t element,
                                     AudioObjectPropertySelector control, int32_t value) {
    const bool input = scope == kAudioObjectPropertyScopeInput;
    const uint8_t unit = input ? m_topology.inputFeatureUnit : m_topology.outputFeatureUnit;
    if (unit == 0 || element > 0xFF || m_topology.controlInterface == 0xFF)
        return false;
    const bool volume = control == kAudioDevicePropertyVolumeScalar;
    const uint8_t selector = volume ? kVolumeControl : kMuteControl;
    uint8_t data[2] = {uint8_t(value & 0xFF), uint8_t((value >> 8) & 0xFF)};
    const uint16_t length = volume ? 2 : 1;
    HxUsb::SSetup setup{0x21, kSetCur, uint16_t(selector << 8 | element),
                        uint16_t(unit << 8 | m_topology.controlInterface), length};
    uint32_t moved = 0;
    return m_device->Control(setup, std::span<uint8_t>(data, length), &moved) == HxUsb::EReply::Ok;
}

// bits must be from 1 to 32. For 16 bits, 0.5 becomes 16384 and -1.0 becomes -32768.
int32_t CHalUsbAudioDriver::ToInteger(float sample, uint32_t bits) {
    const double full = double(1u << (bits - 1));
    double value = double(sample);
    if (!(value >= -1.0))
        value = -1.0;  // NaN too
    if (value > 1.0)
        value = 1.0;
    double scaled = std::nearbyint(value * full);
    // Positive full scale would be 32768 in 16 bits, one more than fits, so it is held at 32767.
    if (scaled > full - 1)
        scaled = full - 1;
    return int32_t(scaled);
}

bool CHalUsbAudioDriver::StartOutput(double rate) {
    m_out = nullptr;
    // Alternate 0 of a streaming interface is the idle setting without bandwidth, so it is passed
    // over. The first alternate with an isochronous output endpoint wins. m_out points into the
    // device's list, which must stay in place while output runs.
    for (const HxUsb::SAlternate& alternate : m_device->Alternates()) {
        if (alternate.cls != 1 || alternate.subclass != 2 || alternate.alternate == 0 ||
            alternate.channels == 0)
            continue;
        for (const HxUsb::SEndpoint& endpoint : alternate.endpoints) {
            if (!endpoint.IsIn() && endpoint.Type() == 1) {
                m_out = &alternate;
                m_outEndpoint = endpoint.address;
                break;
            }
        }
        if (m_out)
            break;
    }
    if (m_out == nullptr || m_out->subframeBytes == 0 || m_out->subframeBytes > 4 || !(rate > 0))
        return false;
    uint32_t moved = 0;
    // A standard SET_INTERFACE request, with the alternate as value and the interface number as
    // index.
    HxUsb::SSetup select{0x01, 0x0B, m_out->alternate, m_out->number, 0};
    if (m_device->Control(select, {}, &moved) != HxUsb::EReply::Ok)
        return false;
    SetRate(rate);  // a device without the control keeps its one rate
    m_rate = rate;
    m_carry = 0;
    return true;
}

// Going back to alternate 0 gives up the stream's bandwidth. Clearing m_out makes a second call,
// or a late PlayOutput, return at once.
void CHalUsbAudioDriver::StopOutput() {
    if (m_out == nullptr)
        return;
    uint32_t moved = 0;
    HxUsb::SSetup idle{0x01, 0x0B, 0, m_out->number, 0};
    m_device->Control(idle, {}, &moved);
    m_out = nullptr;
}

// Expects interleaved samples with as many channels per frame as the chosen alternate has.
void CHalUsbAudioDriver::PlayOutput(const float* frames, uint32_t count) {
    if (m_out == nullptr || frames == nullptr)
        return;
    const uint32_t channels = m_out->channels;
    const uint32_t width = m_out->subframeBytes;
    // A bit depth of 0, or one wider than the subframe, falls back to the full subframe. With 24
    // bits in 4 bytes the value is later shifted up by 8.
    const uint32_t bits = std::min<uint32_t>(m_out->bits ? m_out->bits : width * 8, width * 8);
    std::vector<uint8_t> packet;
    uint32_t at = 0;
    while (at < count) {
        // Each packet covers one millisecond and the fraction is carried on. 44100 Hz gives 44.1
        // frames, so most packets take 44 and about every tenth takes 45. StartOutput admits only
        // rates above zero, so this sum always reaches a whole frame and the loop ends.
        m_carry += m_rate / 1000.0;
        uint32_t take = uint32_t(m_carry);
        m_carry -= take;
        take = std::min(take, count - at);
        packet.assign(size_t(take) * channels * width, 0);
        for (uint32_t f = 0; f < take; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                // The sample sits in the high bits of its subframe.
                const int32_t value = ToInteger(frames[size_t(at + f) * channels + c], bits)
                                      << (width * 8 - bits);
                // Bytes are stored low first, as USB audio expects.
                for (uint32_t b = 0; b < width; ++b)
                    packet[(size_t(f) * channels + c) * width + b] =
                        uint8_t(uint32_t(value) >> (8 * b));
            }
        }
        m_device->ConsumeOut(m_outEndpoint, m_frame++, packet);
        at += take;
    }
}

// Chooses the first usable input alternate in the way StartOutput does, but sets no rate. The
// packet size is multiplied by the transactions per interval, so the buffer holds all that one
// interval can deliver.
bool CHalUsbAudioDriver::StartInput() {
    m_in = nullptr;
    for (const HxUsb::SAlternate& alternate : m_device->Alternates()) {
        if (alternate.cls != 1 || alternate.subclass != 2 || alternate.alternate == 0 ||
            alternate.channels == 0)
            continue;
        for (const HxUsb::SEndpoint& endpoint : alternate.endpoints) {
            if (endpoint.IsIn() && endpoint.Type() == 1) {
                m_in = &alternate;
                m_inEndpoint = endpoint.address;
                m_inPacketBytes = endpoint.PacketBytes() * endpoint.Transactions();
                break;
            }
        }
        if (m_in)
            break;
    }
    if (m_in == nullptr || m_in->subframeBytes == 0 || m_in->subframeBytes > 4)
        return false;
    uint32_t moved = 0;
    HxUsb::SSetup select{0x01, 0x0B, m_in->alternate, m_in->number, 0};
    return m_device->Control(select, {}, &moved) == HxUsb::EReply::Ok;
}

// Reads one packet per call and returns the number of frames written. frames needs room for
// capacity times the channel count; whatever the packet holds beyond capacity is dropped.
uint32_t CHalUsbAudioDriver::CaptureInput(float* frames, uint32_t capacity) {
    if (m_in == nullptr || frames == nullptr || m_inPacketBytes == 0)
        return 0;
    std::vector<uint8_t> packet(m_inPacketBytes);
    const uint32_t length =
        std::min<uint32_t>(m_device->ProduceIn(m_inEndpoint, packet), m_inPacketBytes);
    const uint32_t width = m_in->subframeBytes;
    const uint32_t frameBytes = width * m_in->channels;
    // An incomplete frame at the end is ignored: 97 bytes of 16-bit mono give 48 frames.
    // StartInput refused zero channels and zero width, so the divisor is not zero.
    const uint32_t count = std::min(length / frameBytes, capacity);
    for (uint32_t f = 0; f < count; ++f) {
        for (uint32_t c = 0; c < m_in->channels; ++c) {
            uint32_t raw = 0;
            for (uint32_t b = 0; b < width; ++b)
                raw |= uint32_t(packet[size_t(f) * frameBytes + c * width + b]) << (8 * b);
            // Sign-extend the subframe and scale its full range to [-1, 1).
            const int32_t value = int32_t(raw << (32 - 8 * width)) >> (32 - 8 * width);
            // For 2 bytes, 0x8000 becomes -32768 / 32768 = -1.0. Dividing by the subframe's range
            // suits narrower samples too, as they sit in the high bits.
            frames[size_t(f) * m_in->channels + c] =
                float(double(value) / double(1u << (8 * width - 1)));
        }
    }
    return count;
}

}  // namespace CoreAudioServer
