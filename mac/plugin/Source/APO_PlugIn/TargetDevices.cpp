/*
 * Keeps a mutex-guarded array of audio devices and answers lookups by device or output stream id.
 * AddDevice asks CoreAudio for a device's details once and stores them in an entry, so later tests
 * only scan memory. Publish copies one list over another, which lets a caller fill a private list
 * slowly and put it in place at once.
 */
#include "mac/plugin/Source/APO_PlugIn/TargetDevices.h"

#include "mac/coreaudiotools/AudioDeviceTools.h"

namespace target_devices_detail {

uint32_t ReadOutputStreams(AudioObjectID device, AudioObjectID* streams, uint32_t capacity) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyStreams,
                                             kAudioObjectPropertyScopeOutput, 0};
    uint32_t size = capacity * uint32_t(sizeof(AudioObjectID));
    // size goes in as the buffer's byte size and comes back as the bytes written, so 8 means 2
    // streams. An error counts as no streams.
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, streams) != 0)
        return 0;
    const uint32_t count = size / uint32_t(sizeof(AudioObjectID));
    return count < capacity ? count : capacity;
}

}  // namespace target_devices_detail

void CTargetDevices::ClearList() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_count = 0;
}

void CTargetDevices::AddDevice(uint32_t deviceId, long productId, long vendorId) {
    TargetDeviceEntry entry{};
    entry.deviceId = deviceId;
    entry.direction = CAudioDeviceTools::GetDeviceDirection(deviceId);
    entry.productId = productId;
    entry.vendorId = vendorId;
    entry.outputStreamCount =
        target_devices_detail::ReadOutputStreams(deviceId, entry.outputStreams, 16);
    // The device queries above run before the lock is taken, so other threads wait only for the
    // append.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_count < kMaxDevices)
        m_entries[m_count++] = entry;
}

bool CTargetDevices::TestDevice(uint32_t id) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (uint64_t i = 0; i < m_count; ++i) {
        if (m_entries[i].deviceId == id)
            return true;
    }
    return false;
}

bool CTargetDevices::TestStream(uint32_t id) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (uint64_t i = 0; i < m_count; ++i) {
        const TargetDeviceEntry& e = m_entries[i];
        if ((e.direction & 2) == 0)
            continue;
        for (uint32_t s = 0; s < e.outputStreamCount; ++s) {
            if (e.outputStreams[s] == id)
                return true;
        }
    }
    return false;
}

size_t CTargetDevices::GetSize() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return size_t(m_count);
}

uint32_t CTargetDevices::GetDeviceAt(size_t i) const {
    std::lock_guard<std::mutex> hold(m_lock);
    // The list may shrink between a caller's GetSize and this call; an index past the end gives 0,
    // not a stale entry.
    return i < m_count ? m_entries[i].deviceId : 0;
}

int CTargetDevices::GetProductAndVendorIds(uint32_t deviceId, long* productId,
                                           long* vendorId) const {
    std::lock_guard<std::mutex> hold(m_lock);
    // Scans from the back, so the later of two entries with one id answers. Without a match the
    // outputs stay untouched and the result is still 0.
    for (uint64_t i = m_count; i > 0; --i) {
        if (m_entries[i - 1].deviceId == deviceId) {
            if (productId)
                *productId = long(m_entries[i - 1].productId);
            if (vendorId)
                *vendorId = long(m_entries[i - 1].vendorId);
            break;
        }
    }
    return 0;
}

void CTargetDevices::Publish(const CTargetDevices& other) {
    if (&other == this)
        return;
    // Going through a local copy means the two locks are never held together, so two lists
    // publishing to each other cannot deadlock.
    TargetDeviceEntry entries[kMaxDevices];
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> hold(other.m_lock);
        count = other.m_count;
        for (uint64_t i = 0; i < count; ++i)
            entries[i] = other.m_entries[i];
    }
    std::lock_guard<std::mutex> hold(m_lock);
    for (uint64_t i = 0; i < count; ++i)
        m_entries[i] = entries[i];
    m_count = count;
}
