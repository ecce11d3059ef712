#include "HalUsbAudioDriver.h"

namespace CoreAudioServer {

namespace {

constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;
constexpr uint8_t kMuteControl = 0x01;
constexpr uint8_t kVolumeControl = 0x02;

}  // namespace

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

bool CHalUsbAudioDriver::Start(HalDeviceConfig* config) {
    if (!m_device || config == nullptr)
        return false;
    const auto device = m_device->DeviceDescriptor();
    const uint8_t productIndex = device.size() >= 18 ? device[15] : 0;
    auto product = m_device->strings.find(productIndex);
    HalDeviceConfig read;
    if (!HalConfigFromDescriptors(
            device, m_device->Configuration(),
            productIndex && product != m_device->strings.end() ? &product->second : nullptr, &read,
            &m_topology))
        return false;
    for (bool input : {false, true}) {
        HalScopeConfig& scope = input ? read.input : read.output;
        const uint8_t unit = input ? m_topology.inputFeatureUnit : m_topology.outputFeatureUnit;
        int16_t low = 0, high = 0;
        if (scope.hasVolume && unit != 0 && ReadVolume(unit, kGetMin, &low) &&
            ReadVolume(unit, kGetMax, &high) && low < high) {
            scope.minDb256 = low;
            scope.maxDb256 = high;
        }
    }
    *config = std::move(read);
    return true;
}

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

}  // namespace CoreAudioServer
