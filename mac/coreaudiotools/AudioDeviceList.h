// A snapshot of the system's audio devices with their names, in the system's order.
#pragma once

#include <CoreAudio/CoreAudio.h>

#include <vector>

#include "mac/common/Result.h"

class CAudioDeviceList {
public:
    struct Device {
        char name[64];  // UTF-8, zero-terminated; empty when unreadable or longer than 63 bytes
        AudioDeviceID id;
    };

    CAudioDeviceList();
    ~CAudioDeviceList();
    // Code 12 when the system's device list cannot be read.
    Common::EResult BuildList();
    std::vector<Device> GetList() const { return m_devices; }

private:
    std::vector<Device> m_devices;
};
