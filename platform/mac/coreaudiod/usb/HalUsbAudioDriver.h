// The sound server's driver of one USB headset: reads the device's descriptors and its volume
// range (GET_MIN/GET_MAX of the feature unit), and sends volume and mute as SET_CUR class
// requests of the feature unit.
#pragma once

#include "platform/mac/coreaudiod/HalUsbDescriptors.h"
#include "platform/usb/devices/UsbDeviceModel.h"

#include <memory>
#include <utility>
#include <vector>

namespace CoreAudioServer {

class CHalUsbAudioDriver {
public:
    explicit CHalUsbAudioDriver(std::shared_ptr<HxUsb::CUsbDeviceModel> device)
        : m_device(std::move(device)) {}

    // Reads the device; false when it has no usable audio function.
    bool Start(HalDeviceConfig* config);
    // Sends one control ('volm' in 1/256 dB on an element, 'mute' 0/1); false when the device
    // refused it or has no such control.
    bool SendControl(AudioObjectPropertyScope scope, uint32_t element,
                     AudioObjectPropertySelector control, int32_t value);
    const HalUsbTopology& Topology() const { return m_topology; }
    // The channels of the started OUT and IN settings (0 when not started): what PlayOutput
    // reads and CaptureInput writes per frame.
    uint32_t OutputChannels() const { return m_out ? m_out->channels : 0; }
    uint32_t InputChannels() const { return m_in ? m_in->channels : 0; }

    // Selects the OUT streaming setting and sets its sampling frequency (the endpoint control).
    bool StartOutput(double rate);
    void StopOutput();
    // Sends interleaved float frames of the device's output channels to the OUT endpoint in its
    // integer format, one packet per frame of the bus (the rate's frames per millisecond).
    void PlayOutput(const float* frames, uint32_t count);
    // Selects the IN streaming setting; then reads one bus frame's packet of the microphone at a
    // time into interleaved float frames of the input channels. Answers the frames captured.
    bool StartInput();
    uint32_t CaptureInput(float* frames, uint32_t capacity);
    // The integer a float sample becomes on the wire (clamped, rounded).
    static int32_t ToInteger(float sample, uint32_t bits);

private:
    bool ReadVolume(uint8_t unit, uint8_t request, int16_t* value);
    // Audio Class 2.0: the RANGE of a control (the triplets' width in bytes), as (min, max) pairs.
    bool ReadRange(uint8_t entity, uint8_t selector, uint8_t channel, uint32_t width,
                   std::vector<std::pair<int64_t, int64_t>>* ranges);
    bool SetRate(double rate);
    std::shared_ptr<HxUsb::CUsbDeviceModel> m_device;
    HalUsbTopology m_topology;
    const HxUsb::SAlternate* m_out = nullptr;
    uint8_t m_outEndpoint = 0;
    double m_rate = 0;
    double m_carry = 0;
    const HxUsb::SAlternate* m_in = nullptr;
    uint8_t m_inEndpoint = 0;
    uint32_t m_inPacketBytes = 0;
    uint32_t m_frame = 0;
};

}  // namespace CoreAudioServer
