// The headset devices found in this process, at most 8, with each device's output streams. A
// rebuild is published whole: a hook sees the old list or the new one, never a partial one.
#pragma once

#include <CoreAudio/CoreAudio.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

struct TargetDeviceEntry {
    uint32_t deviceId;
    uint32_t direction;
    int64_t productId;
    int64_t vendorId;
    uint32_t outputStreamCount;
    AudioObjectID outputStreams[16];
};

class CTargetDevices {
public:
    static constexpr size_t kMaxDevices = 8;

    CTargetDevices() = default;

    void ClearList();
    // Appends the device with its direction and output streams; nothing when the list is full.
    void AddDevice(uint32_t deviceId, long productId, long vendorId);
    bool TestDevice(uint32_t id) const;
    // The object is an output stream of a listed device of direction 2 or 3.
    bool TestStream(uint32_t id) const;
    size_t GetSize() const;
    uint32_t GetDeviceAt(size_t i) const;
    int GetProductAndVendorIds(uint32_t deviceId, long* productId, long* vendorId) const;
    // Takes another list's entries in one step.
    void Publish(const CTargetDevices& other);

private:
    mutable std::mutex m_lock;
    TargetDeviceEntry m_entries[kMaxDevices] = {};
    uint64_t m_count = 0;
};
