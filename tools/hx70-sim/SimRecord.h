// hx70-sim --record: the first capture filter's stream recorded for a number of seconds of
// the computer's clock (test time or real time) while the headset's IN endpoint plays a WAV
// file or its own ramp.
#pragma once

#include <string>

#include "tools/wincomputer/WinComputer.h"
#include "platform/usb/devices/UsbDeviceModel.h"

namespace hx70sim {

struct SRecordOptions {
    std::string Out;
    std::string Mic;  // empty: the headset's own generator
    double Seconds = 5.0;
    // The client format of the capture stream; 0 keeps the device's value.
    ULONG Rate = 0;
    USHORT Channels = 0;
    USHORT Bits = 0;
};

// RATE[:CHANNELS[:BITS]] of --capture-format; false when it is not that.
bool ParseCaptureFormat(const std::string& text, SRecordOptions* options);

// 0 on success; messages on stderr (fewer frames than asked for, or frames of the headset's
// that no transfer took, give 1).
int RecordCapture(win_computer::CComputer& computer, HxUsb::CUsbDeviceModel& model,
                  const SRecordOptions& options);

}  // namespace hx70sim
