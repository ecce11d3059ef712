/*
 * Asks CoreAudio for the ids of its devices, then pairs each id with a name fetched through
 * CAudioDeviceTools. The constructor fills the list once, GetList hands out a copy, and a later
 * BuildList replaces the contents.
 */
#include "mac/coreaudiotools/AudioDeviceList.h"

#include <cstring>

#include "mac/coreaudiotools/AudioDeviceTools.h"
#include "mac/common/Log.h"

CAudioDeviceList::CAudioDeviceList() {
    BuildList();
}

CAudioDeviceList::~CAudioDeviceList() = default;

Common::EResult CAudioDeviceList::BuildList() {
    // Cleared before the first query, so a failed read leaves an empty list instead of old
    // devices.
    m_devices.clear();
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    uint32_t size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) != 0)
        return Common::NewError("BuildList", Common::EResult(12),
                                "Can't access number of existing devices.");
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    uint32_t read = uint32_t(ids.size() * sizeof(AudioDeviceID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &read,
                                   ids.data()) != 0)
        return Common::NewError("BuildList", Common::EResult(12), "Can't access array of devices.");
    // The read count goes in as capacity and comes back as bytes written, so devices that vanished
    // between the two calls are cut off.
    ids.resize(read / sizeof(AudioDeviceID));
    for (AudioDeviceID id : ids) {
        Device device{};
        device.id = id;
        char name[65] = {};
        // One byte more than the entry holds tells a name that does not fit from one that does.
        if (CAudioDeviceTools::GetName(name, sizeof(name), id) == 0 && std::strlen(name) <= 63)
            std::memcpy(device.name, name, std::strlen(name) + 1);
        m_devices.push_back(device);
    }
    return Common::EResult(0);
}
